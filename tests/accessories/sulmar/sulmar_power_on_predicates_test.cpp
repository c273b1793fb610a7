// The Sulmar head with every board predicate on (the heads build): the bias-board links with their id
// and version checks, power-up and power-down of every board group on the virtual clock, each step
// failed in turn, the amplifier search converging, the best-effort power-down and the re-bias command.
#include <functional>

#include "core/regaccess/ifw/version_compatibility.h"
#include "tests/accessories/sulmar/sulmar_head_fixture.h"

namespace sulmartest {
namespace {

using nVEXAK000::tSulmarAmpHelper;

class SulmarPoweredHead : public SulmarHead {
  public:
    void SetUp() override {
        if (!allHeadPredicates()) GTEST_SKIP() << "the head predicates are off in this build";
        build();
        capabilities.setField(21, 1);
    }
};

void linkAndPowerUp(SulmarRig& t, tStatus& status) {
    t.link->linkBiasBoards(status);
    t.power->powerUp(status);
}

TEST_F(SulmarPoweredHead, LinksPowersUpAdjustsAndPowersDownOnTheVirtualClock) {
    tStatus status;
    link->linkBiasBoards(status);
    ASSERT_EQ(status.getCode(), 0);
    tStatus links;
    link->checkBiasBoardLinks(links);
    EXPECT_EQ(links.getCode(), 0);
    // The LO board's link supply before its link; each master reset, enabled and trained.
    EXPECT_EQ(writes().front(), (std::pair<uint32_t, uint32_t>{0x210, 0x100}));
    for (uint32_t master : {0x3F0u, 0x3E8u, 0x3E0u, 0x3F8u}) {
        SCOPED_TRACE(master);
        const std::vector<uint32_t> w = writesTo(master);
        ASSERT_GE(w.size(), 4u);
        EXPECT_EQ(w[0], 0x3000u);
        EXPECT_NE(w.back() & 0x4, 0u);
    }

    bus.clearLog();
    const uint64_t start = hostkal::virtualNow();
    power->powerUp(status);
    ASSERT_EQ(status.getCode(), 0);
    // Fan 5 s, LO 14 x 15 ms, Tx and Rx 5 x 50 ms each, L2 6 x 50 ms.
    EXPECT_GE(hostkal::virtualNow() - start, (5000 + 210 + 500 + 300) * kMs);
    EXPECT_EQ(writesTo(0xCC8).size() + writesTo(0xC60).size(), 17u);
    EXPECT_EQ(writesTo(0xCC8).back() & 0x70FFF, 0x70FFFu);
    EXPECT_EQ(writesTo(0xC60).back() & 0x3, 0x3u);
    EXPECT_EQ(writesTo(0x184), std::vector<uint32_t>{1});
    EXPECT_EQ(writesTo(0xF30), std::vector<uint32_t>{0x55});
    EXPECT_EQ(writesTo(0xE80).back() & 0x6, 0x6u);
    EXPECT_EQ(writesTo(0x9E0).back() & 0x2, 0x2u);
    EXPECT_EQ(writesTo(0xA80).back() & 0x2, 0x2u);
    // Every adjustable amplifier's current (the code, on this model) lies in its window.
    struct Bank {
        uint32_t board;
        uint32_t count;
        const tSulmarAmpHelper::tTarget* set;
    };
    for (const Bank& bank : {Bank{0xB2, 12, tSulmarAmpHelper::kTargetSetA}, Bank{0xB1, 11, tSulmarAmpHelper::kTargetSetA},
                             Bank{0xB4, 2, tSulmarAmpHelper::kTargetSetB}}) {
        for (uint32_t i = 0; i < bank.count; ++i) {
            SCOPED_TRACE(testing::Message() << std::hex << bank.board << " " << i);
            tSulmarAmpHelper::tAmpRegs regs{};
            if (bank.board == 0xB2) tSulmarAmpHelper::txAmp(maps->txBias()->TxBiasAmplifiersWin, i, regs);
            if (bank.board == 0xB1) tSulmarAmpHelper::rxAmp(maps->rxBias()->RxBiasAmplifiersWin, i, regs);
            if (bank.board == 0xB4) tSulmarAmpHelper::l2Amp(maps->l2Bias()->L2BiasAmplifiersWin, i, regs);
            EXPECT_TRUE(head.board(bank.board)->ldoOn(i));
            if (regs.row < 0) continue;
            const uint32_t code = head.board(bank.board)->dacCode(i);
            EXPECT_GE(code, bank.set[regs.row].fineMin);
            EXPECT_LE(code, bank.set[regs.row].fineMax);
        }
    }
    tStatus check;
    power->checkPowerStatus(check);
    EXPECT_EQ(check.getCode(), 0);

    bus.clearLog();
    const uint64_t downStart = hostkal::virtualNow();
    power->powerDown(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_GE(hostkal::virtualNow() - downStart, (210 + 500 + 300) * kMs);
    EXPECT_EQ(writesTo(0x184), std::vector<uint32_t>{3});
    EXPECT_EQ(writesTo(0xF30), std::vector<uint32_t>{0xAA});
    for (uint32_t board : {0xB2u, 0xB1u, 0xB4u}) {
        for (size_t i = 0; i < head.board(board)->config().amplifiers.size(); ++i) {
            EXPECT_FALSE(head.board(board)->ldoOn(i)) << board << " " << i;
        }
    }
    EXPECT_EQ(writesTo(0x850).back() & 0x1F, 0u);
    EXPECT_EQ(writesTo(0xE50).back() & 0x3F, 0u);
    EXPECT_EQ(writes().back(), (std::pair<uint32_t, uint32_t>{0x210, 0}));
}

TEST_F(SulmarPoweredHead, EachBiasBoardLinkFailureStaysWithItsBoard) {
    struct Case {
        const char* what;
        std::function<void(SulmarRig&)> inject;
        i64 lo, rx, tx, l2;
        const char* message;
    };
    const Case cases[] = {
        {"Tx answers with the LO board's id", [](SulmarRig& t) { t.head.board(0xB2)->setState(0, 0xB3u << 16); }, 0,
         0, -52018, -52018, "Bias board ID: B2 ID check failed."},
        {"Rx firmware too old",
         [](SulmarRig& t) {
             t.head.board(0xB1)->setState(4, 0x21041000);
             t.head.board(0xB1)->setState(8, 0x21040000);
         },
         0,
         ::kStatusAuxHardwareTooOld, ::kStatusAuxHardwareTooOld, ::kStatusAuxHardwareTooOld,
         "Bias board ID: B1 Cpld Version checks failed."},
        {"L2 never links", [](SulmarRig& t) { t.bus.failAt(kHead + 0xE10, -52005); }, 0, 0, 0, -52005, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SulmarRig t;
        t.build();
        c.inject(t);
        hostkal::clearPrintedLines();
        tStatus status;
        t.link->linkBiasBoards(status);
        EXPECT_EQ(t.link->loLinkStatus().getCode(), c.lo);
        EXPECT_EQ(t.link->rxLinkStatus().getCode(), c.rx);
        EXPECT_EQ(t.link->txLinkStatus().getCode(), c.tx);
        EXPECT_EQ(t.link->l2LinkStatus().getCode(), c.l2);
        if (c.message != nullptr) EXPECT_TRUE(printed(c.message)) << c.message;
        tStatus check;
        t.link->checkBiasBoardLinks(check);
        EXPECT_LT(check.getCode(), 0);
    }
}

TEST_F(SulmarPoweredHead, EachPowerStepFailedInTurn) {
    struct Case {
        const char* what;
        std::function<void(SulmarRig&)> inject;
        i64 expected;
        const char* line;  // the group line of the check
    };
    const Case cases[] = {
        {"LO supplies unreachable", [](SulmarRig& t) { t.bus.failAt(kHead + 0xCC8, -52005); }, -52005,
         "Sulmar LoBias power failure"},
        {"Tx supply 2 never good", [](SulmarRig& t) { t.head.board(0xB2)->holdRailDown(2, true); }, -52018,
         "Sulmar DualBias power failure"},
        {"Tx amplifier 3 out of reach",
         [](SulmarRig& t) { t.head.board(0xB2)->setCurrentModel(3, {0, 1, 4}); }, -52018,
         "Sulmar DualBias power failure"},
        {"L2 supply 0 never good", [](SulmarRig& t) { t.head.board(0xB4)->holdRailDown(0, true); }, -52018,
         "Sulmar L2Bias power failure"},
        {"L2 amplifier out of reach", [](SulmarRig& t) { t.head.board(0xB4)->setCurrentModel(1, {0, 1, 4}); },
         -52018, "Sulmar L2Bias power failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SulmarRig t;
        t.build();
        t.capabilities.setField(21, 1);
        c.inject(t);
        tStatus status;
        linkAndPowerUp(t, status);
        EXPECT_EQ(status.getCode(), c.expected);
        EXPECT_TRUE(t.writesTo(0x184).empty());
        hostkal::clearPrintedLines();
        tStatus check;
        t.power->checkPowerStatus(check);
        EXPECT_EQ(check.getCode(), c.expected);
        EXPECT_TRUE(printed(c.line));
        t.bus.clearFailures();
    }
}

TEST_F(SulmarPoweredHead, AFailedTxAmplifierLeavesNoTxAmplifierPoweredAndRxUntouched) {
    head.board(0xB2)->setCurrentModel(3, {0, 1, 4});
    tStatus status;
    linkAndPowerUp(*this, status);
    EXPECT_EQ(status.getCode(), -52018);
    for (size_t i = 0; i < 12; ++i) EXPECT_FALSE(head.board(0xB2)->ldoOn(i)) << i;
    EXPECT_TRUE(writesTo(0xA50).empty());  // the Rx board is never switched
}

TEST_F(SulmarPoweredHead, ASupplyThatFailsIsClearedAgainAndTheEarlierOnesStay) {
    head.board(0xB2)->holdRailDown(2, true);
    tStatus status;
    linkAndPowerUp(*this, status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(writesTo(0x850).back() & 0x1F, 0x3u);
    EXPECT_TRUE(printed("Error during rf0 Dual Bias power on. p5V_PIN_PG is not on."));
}

TEST_F(SulmarPoweredHead, PowerDownRunsEverySubStepAfterAnAmplifierFailure) {
    tStatus status;
    linkAndPowerUp(*this, status);
    ASSERT_EQ(status.getCode(), 0);
    head.board(0xB1)->setDacStuck(true);  // every Rx DAC clear times out
    bus.clearLog();
    tStatus down;
    power->powerDown(down);
    EXPECT_EQ(down.getCode(), -52018);
    for (size_t i = 0; i < 11; ++i) EXPECT_FALSE(head.board(0xB1)->ldoOn(i)) << i;
    for (size_t i = 0; i < 12; ++i) EXPECT_FALSE(head.board(0xB2)->ldoOn(i)) << i;
    EXPECT_EQ(writesTo(0xA50).back() & 0x1F, 0u);
    EXPECT_EQ(writesTo(0x850).back() & 0x1F, 0u);
    EXPECT_EQ(writes().back(), (std::pair<uint32_t, uint32_t>{0x210, 0}));
}

// A bias board whose supplies read all ones at power-down (the card left the bus) switched nothing off
// that the driver can know of: the step ends at its first read, not after each supply's 1 s poll, and
// the power-down says so, while every other step still runs.
TEST_F(SulmarPoweredHead, SuppliesThatReadAllOnesAtPowerDownAreNoPowerDown) {
    tStatus status;
    linkAndPowerUp(*this, status);
    ASSERT_EQ(status.getCode(), 0);
    bus.failAt(kHead + 0x850, 0, false);
    bus.clearLog();
    const uint64_t start = hostkal::virtualNow();
    tStatus down;
    power->powerDown(down);
    EXPECT_EQ(down.getCode(), -52018);
    EXPECT_LT(hostkal::virtualNow() - start, 2000 * kMs);
    EXPECT_EQ(writesTo(0xA50).back() & 0x1F, 0u);
    EXPECT_EQ(writesTo(0xE50).back() & 0x3F, 0u);
    EXPECT_EQ(writes().back(), (std::pair<uint32_t, uint32_t>{0x210, 0}));
    bus.clearFailures();
    tStatus again;
    power->powerDown(again);
    EXPECT_EQ(again.getCode(), 0);
}

// The power-control supplies read all ones at power-up (the card left the bus after the links): the
// step writes nothing, and the register's cache keeps what it held rather than the enables no write
// carried; once the card answers, the power-up runs as before.
TEST_F(SulmarPoweredHead, PnCSuppliesThatReadAllOnesAtPowerUpLeaveTheCacheAsItWas) {
    tStatus linked;
    link->linkBiasBoards(linked);
    ASSERT_EQ(linked.getCode(), 0);
    auto& supply = maps->pwrCtrl()->BoardControlRegMapWin.PwrCtrlPowerSupplyControl;
    const u32 cached = supply.value;
    bus.failAt(kHead + 0x210, 0, false);
    bus.clearLog();
    tStatus status;
    power->powerUp(status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(supply.value, cached);
    EXPECT_TRUE(writesTo(0x210).empty());
    tStatus pnc;
    power->getPnCStatus(pnc);
    EXPECT_EQ(pnc.getCode(), -52018);

    bus.clearFailures();
    tStatus again;
    power->powerUp(again);
    EXPECT_EQ(again.getCode(), 0);
}

TEST_F(SulmarPoweredHead, AFailedLoPowerUpDoesNotFailLaterCleanShutdowns) {
    bus.failAt(kHead + 0xC60, -52005);
    tStatus status;
    linkAndPowerUp(*this, status);
    EXPECT_EQ(status.getCode(), -52005);
    bus.clearFailures();
    tStatus down;
    power->powerDown(down);
    EXPECT_EQ(down.getCode(), 0);
    tStatus again;
    power->powerDown(again);
    EXPECT_EQ(again.getCode(), 0);
}

TEST_F(SulmarPoweredHead, ReadjustingStopsAtTheFirstFailedPassAndNeedsEveryBankPowered) {
    tStatus status;
    linkAndPowerUp(*this, status);
    ASSERT_EQ(status.getCode(), 0);
    tStatus readjust;
    power->readjustAmplifierBias(readjust);
    EXPECT_EQ(readjust.getCode(), 0);

    // A Tx amplifier that can no longer be adjusted: the pass fails, its DAC is cleared, and the Rx
    // and L2 amplifiers are not touched.
    head.board(0xB2)->setCurrentModel(5, {0, 1, 4});
    bus.clearLog();
    tStatus failed;
    power->readjustAmplifierBias(failed);
    EXPECT_EQ(failed.getCode(), -52018);
    EXPECT_EQ(head.board(0xB2)->dacCode(5), 0u);
    for (const auto& [offset, value] : writes()) {
        EXPECT_TRUE(offset < 0xA00 || offset >= 0xC00) << std::hex << offset;
        EXPECT_TRUE(offset < 0xE00) << std::hex << offset;
    }

    // An unreachable board (a failed read, or all ones): not powered, nothing searched.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        bus.clearLog();
        if (way == 0) bus.failAt(kHead + 0xB00, -52005, false);
        if (way == 1) head.board(0xB1)->setState(0x100, 0xFFFFFFFF);
        tStatus unreachable;
        power->readjustAmplifierBias(unreachable);
        EXPECT_EQ(unreachable.getCode(), -52003);
        EXPECT_EQ(bus.writes(), 0u);
        bus.clearFailures();
    }
    head.board(0xB1)->setState(0x100, 1);

    // After a power-down the lock-disable bits are clear: -52003 and nothing else.
    power->powerDown(status);
    bus.clearLog();
    tStatus off;
    power->readjustAmplifierBias(off);
    EXPECT_EQ(off.getCode(), -52003);
    EXPECT_EQ(bus.writes(), 0u);
}

}  // namespace
}  // namespace sulmartest
