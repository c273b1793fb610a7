// The amplifier helper over the model's bias boards: LDO switching and its power-good wait, the gate
// search converging into each row's window from code 0, the coarse and fine failures, the amplifiers
// that are left alone, and the ADRF5474 control word.
#include <functional>

#include "core/accessories/sulmar/sulmar_amp_helper.h"
#include "tests/accessories/sulmar/sulmar_head_fixture.h"

namespace sulmartest {
namespace {

using hosthw::heads::zr1::CurrentModel;
using nVEXAK000::tSulmarADRF5474Helper;
using nVEXAK000::tSulmarAmpHelper;

class SulmarAmpHelper : public SulmarHead {
  public:
    void SetUp() override { build(); }
    tSulmarAmpHelper::tTxMap& tx() { return maps->txBias()->TxBiasAmplifiersWin; }
    tSulmarAmpHelper::tRxMap& rx() { return maps->rxBias()->RxBiasAmplifiersWin; }
    tSulmarAmpHelper::tL2Map& l2() { return maps->l2Bias()->L2BiasAmplifiersWin; }
    hosthw::heads::zr1::Zr1BiasBoard& txBoard() { return *head.board(0xB2); }
};

TEST_F(SulmarAmpHelper, EveryAdjustableAmplifierConvergesIntoItsRowsWindow) {
    struct Bank {
        const char* name;
        uint32_t board;
        uint32_t count;
        bool flag;
    };
    for (const Bank& bank : {Bank{"Tx A", 0xB2, 12, true}, Bank{"Tx B", 0xB2, 11, false}, Bank{"Rx", 0xB1, 11, true},
                             Bank{"L2", 0xB4, 2, false}}) {
        for (uint32_t i = 0; i < bank.count; ++i) {
            SCOPED_TRACE(testing::Message() << bank.name << " " << i);
            tStatus status;
            tSulmarAmpHelper::tAmpRegs regs{};
            const tSulmarAmpHelper::tTarget* set = nullptr;
            if (bank.board == 0xB2) {
                tSulmarAmpHelper::setTxAmpLdoEnables(true, i, tx(), status);
                tSulmarAmpHelper::clearTxAmpGateBias(i, tx(), status);
                tSulmarAmpHelper::adjustTxAmpGateBias(i, tx(), bank.flag, status);
                tSulmarAmpHelper::txAmp(tx(), i, regs);
                set = bank.flag ? tSulmarAmpHelper::kTargetSetA : tSulmarAmpHelper::kTargetSetB;
            } else if (bank.board == 0xB1) {
                tSulmarAmpHelper::setRxAmpLdoEnables(true, i, rx(), status);
                tSulmarAmpHelper::clearRxAmpGateBias(i, rx(), status);
                tSulmarAmpHelper::adjustRxAmpGateBias(i, rx(), bank.flag, status);
                tSulmarAmpHelper::rxAmp(rx(), i, regs);
                set = tSulmarAmpHelper::kTargetSetA;
            } else {
                tSulmarAmpHelper::setL2AmpLdoEnables(true, i, l2(), status);
                tSulmarAmpHelper::clearL2AmpGateBias(i, l2(), status);
                tSulmarAmpHelper::adjustL2AmpGateBias(i, l2(), status);
                tSulmarAmpHelper::l2Amp(l2(), i, regs);
                set = tSulmarAmpHelper::kTargetSetB;
            }
            EXPECT_EQ(status.getCode(), 0);
            const uint32_t code = head.board(bank.board)->dacCode(i);
            if (regs.row < 0) {
                EXPECT_EQ(code, 0u);  // no DAC: nothing searched
                continue;
            }
            // The model's current equals the code.
            EXPECT_GE(code, set[regs.row].fineMin);
            EXPECT_LE(code, set[regs.row].fineMax);
        }
    }
}

TEST_F(SulmarAmpHelper, AmplifiersWithoutASearchTouchNoRegister) {
    struct Case {
        const char* what;
        std::function<void(SulmarAmpHelper&, tStatus&)> call;
    };
    const Case cases[] = {
        {"Tx 0 adjust", [](SulmarAmpHelper& t, tStatus& s) { tSulmarAmpHelper::adjustTxAmpGateBias(0, t.tx(), true, s); }},
        {"Tx 0 clear", [](SulmarAmpHelper& t, tStatus& s) { tSulmarAmpHelper::clearTxAmpGateBias(0, t.tx(), s); }},
        {"Rx 0 clear", [](SulmarAmpHelper& t, tStatus& s) { tSulmarAmpHelper::clearRxAmpGateBias(0, t.rx(), s); }},
        {"Tx 11 flag clear",
         [](SulmarAmpHelper& t, tStatus& s) { tSulmarAmpHelper::adjustTxAmpGateBias(11, t.tx(), false, s); }},
        {"Rx 5 flag clear",
         [](SulmarAmpHelper& t, tStatus& s) { tSulmarAmpHelper::adjustRxAmpGateBias(5, t.rx(), false, s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus.clearLog();
        tStatus status;
        c.call(*this, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_TRUE(bus.log().empty());
    }
    tStatus beyond;
    tSulmarAmpHelper::adjustL2AmpGateBias(2, l2(), beyond);
    EXPECT_EQ(beyond.getCode(), -52003);
    tStatus ldo;
    tSulmarAmpHelper::setTxAmpLdoEnables(true, 12, tx(), ldo);
    EXPECT_EQ(ldo.getCode(), -52003);
}

TEST_F(SulmarAmpHelper, TheCoarsePhaseStepsBy256AndFailsBelowTheCoarseMinimum) {
    txBoard().setCurrentModel(3, CurrentModel{0, 1, 4});  // a quarter of the code: never reaches 85 %
    tStatus status;
    tSulmarAmpHelper::setTxAmpLdoEnables(true, 3, tx(), status);
    hostkal::clearPrintedLines();
    bus.clearLog();
    tSulmarAmpHelper::adjustTxAmpGateBias(3, tx(), true, status);
    EXPECT_EQ(status.getCode(), -52018);
    const std::vector<uint32_t> dac = writesTo(0x800 + 0x100 + 0x48);
    ASSERT_EQ(dac.size(), 255u);
    EXPECT_EQ(dac.front(), 0x100u);
    EXPECT_EQ(dac.back(), 0xFF00u);
    EXPECT_TRUE(printed("Amp coarse adjustment failed. readADC 0x3FC0 < 85% targetADC 0x44D7"));

    // Starting above 0xFEFF with a low reading fails at once, without a write.
    bus.clearLog();
    tStatus again;
    tSulmarAmpHelper::adjustTxAmpGateBias(3, tx(), true, again);
    EXPECT_EQ(again.getCode(), -52018);
    EXPECT_TRUE(writesTo(0x948).empty());
}

TEST_F(SulmarAmpHelper, TheFinePhaseEndsAtTheCodeLimitsOrAfterItsStepBudget) {
    struct Case {
        const char* what;
        CurrentModel model;
        i64 expected;
    };
    const Case cases[] = {
        // 61 counts per code: the window holds codes 339-341, the fine steps from 512 hit 337 and 342
        // and swing between them until the step budget is spent.
        {"window stepped over", {0, 61, 1}, -52018},
        // Tops out below the fine minimum: steps up until the code limit.
        {"fine minimum out of reach", {20000, 1, 200}, -52018},
        {"reaches the window", {0, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SulmarRig t;
        t.build();
        t.head.board(0xB2)->setCurrentModel(4, c.model);
        auto& map = t.maps->txBias()->TxBiasAmplifiersWin;
        tStatus status;
        tSulmarAmpHelper::setTxAmpLdoEnables(true, 4, map, status);
        tSulmarAmpHelper::adjustTxAmpGateBias(4, map, true, status);
        EXPECT_EQ(status.getCode(), c.expected);
    }
}

TEST_F(SulmarAmpHelper, LdosSwitchWithTheirPowerGoodAndADualSecondLdoOnlyAfterIt) {
    tStatus status;
    tSulmarAmpHelper::setTxAmpLdoEnables(true, 2, tx(), status);  // dual
    EXPECT_EQ(status.getCode(), 0);
    auto enables = [&] {
        std::vector<uint32_t> out;
        for (uint32_t v : writesTo(0x930)) out.push_back(v & 0xFFFF);  // the power-good bit rides along
        return out;
    };
    EXPECT_EQ(enables(), (std::vector<uint32_t>{0x1, 0x3}));
    EXPECT_TRUE(txBoard().ldoOn(2));
    tSulmarAmpHelper::setTxAmpLdoEnables(false, 2, tx(), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(enables(), (std::vector<uint32_t>{0x1, 0x3, 0x1, 0x0}));
    EXPECT_FALSE(txBoard().ldoOn(2));

    // A power-good that never comes: -52018 after 1 s, the second LDO never written, the message.
    bus.failAt(kHead + 0x940, -52005, false);
    hostkal::clearPrintedLines();
    tStatus failed;
    tSulmarAmpHelper::setTxAmpLdoEnables(true, 3, tx(), failed);
    EXPECT_EQ(failed.getCode(), -52005);
    EXPECT_EQ(writesTo(0x940), std::vector<uint32_t>{0x1});
    EXPECT_TRUE(printed("Failed to write TxLoDa1 LDOs"));
    bus.clearFailures();
}

// An LDO register of all ones (a head gone from the bus) is no power-good: the enable answers -52018, and
// the all-ones word kept from that read is never written back to the head once it answers again.
TEST_F(SulmarAmpHelper, AnLdoRegisterOfAllOnesIsNoPowerGood) {
    struct Case {
        const char* name;
        uint32_t amp;
        uint32_t offset;
    };
    for (const Case& c : {Case{"dual", 2, 0x930}, Case{"single", 3, 0x940}}) {
        SCOPED_TRACE(c.name);
        bus.failAt(kHead + c.offset, 0, false);
        tStatus gone;
        tSulmarAmpHelper::setTxAmpLdoEnables(true, c.amp, tx(), gone);
        EXPECT_EQ(gone.getCode(), -52018);
        bus.clearFailures();
        const size_t before = writesTo(c.offset).size();
        tStatus back;
        tSulmarAmpHelper::setTxAmpLdoEnables(false, c.amp, tx(), back);
        EXPECT_EQ(back.getCode(), 0);
        const std::vector<uint32_t> after = writesTo(c.offset);
        for (size_t i = before; i < after.size(); ++i) EXPECT_EQ(after[i] & ~0x10003u, 0u) << std::hex << after[i];
    }
}

// The current-sense ready bit (bit 31 of the sense control) is polled too: a control word of all ones is
// no ready sense and no reading (-52018), and is not written back as the next sense's start word.
TEST_F(SulmarAmpHelper, ASenseControlOfAllOnesIsNoReadySense) {
    tStatus status;
    tSulmarAmpHelper::setTxAmpLdoEnables(true, 3, tx(), status);
    ASSERT_EQ(status.getCode(), 0);
    bus.failAt(kHead + 0x908, 0, false);
    tSulmarAmpHelper::adjustTxAmpGateBias(3, tx(), true, status);
    EXPECT_EQ(status.getCode(), -52018);
    bus.clearFailures();
    const size_t before = writesTo(0x908).size();
    tStatus back;
    tSulmarAmpHelper::adjustTxAmpGateBias(3, tx(), true, back);
    const std::vector<uint32_t> after = writesTo(0x908);
    ASSERT_GT(after.size(), before);
    for (size_t i = before; i < after.size(); ++i) EXPECT_NE(after[i], 0xFFFFFFFFu) << i;
}

TEST(SulmarADRF5474, ControlWordsSkipEightToEleven) {
    const std::pair<uint32_t, uint8_t> cases[] = {{0, 0}, {7, 7}, {8, 12}, {11, 15}};
    for (const auto& [step, word] : cases) {
        tStatus status;
        EXPECT_EQ(tSulmarADRF5474Helper::getControlWord(step, status), word) << step;
        EXPECT_EQ(status.getCode(), 0);
    }
    tStatus status;
    EXPECT_EQ(tSulmarADRF5474Helper::getControlWord(12, status), 15);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_EQ(tSulmarADRF5474Helper::getControlWord(3, status), 15);  // an error already held
}

}  // namespace
}  // namespace sulmartest
