// Amplifier bias adjustment on the virtual bias boards: every amplifier's search converging on the
// model's current, the coarse and fine edges, a DAC that never becomes ready, a conversion that never
// finishes, bad indices, the LDO order of dual LDOs, and the temperature readers' sign extension.
#include "tests/accessories/drevik/drevik_rig.h"

namespace drevik_test {
namespace {

using nVEXAK000::tDrevikAmpHelper;
using hosthw::heads::zr1::CurrentModel;

class DrevikAmps : public DrevikRig {
  protected:
    // Powers the Tx and Rx dual bias supplies and the L2 supplies on one status, so the single
    // ASSERT catches a failure in any of the three; the log is cleared last so each test's
    // writesAt and bus.log() see only its own accesses.
    void SetUp() override {
        linkAll();
        tStatus s;
        power.powerUpDualBiasSupplies(maps.txBias()->BiasMainPowerSupplyWin, s);
        power.powerUpDualBiasSupplies(maps.rxBias()->BiasMainPowerSupplyWin, s);
        power.powerUpL2BiasSupplies(s);
        ASSERT_EQ(s.getCode(), 0);
        bus.clearLog();
    }
    tDrevikAmpHelper::tTxMap& txMap() { return maps.txBias()->TxBiasAmplifiersWin; }
    // The board base is 0x800 for Tx, 0xA00 for Rx and 0xE00 otherwise, then 0x100 plus the
    // amplifier's LDO offset plus 4, kept to its low 16 bits; Tx amplifier 1 reads 0x800 + 0x100 +
    // 0x20 + 4 = 0x924.
    u32 current(u32 id, size_t amp) {
        return rd((id == kTx ? 0x800 : id == kRx ? 0xA00 : 0xE00) + 0x100 + ldoOffset(id, amp) + 4) & 0xFFFF;
    }
    // Only kL2 computes its offset, 0x10 per amplifier from 0x10; every other id, Rx included,
    // indexes the Tx table, which skips 0xA0 between 0x90 and 0xB0.
    static u32 ldoOffset(u32 id, size_t amp) {
        static const u32 tx[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xB0, 0xC0, 0xD0};
        return id == kL2 ? 0x10 * static_cast<u32>(amp + 1) : tx[amp];
    }
};

TEST_F(DrevikAmps, EveryAdjustedAmplifierEndsInsideItsWindow) {
    struct Kind {
        u32 board;
        const tDrevikAmpHelper::tKind* kind;
        tDrevikAmpHelper::tMap* map;
    };
    const Kind kinds[] = {{kTx, &tDrevikAmpHelper::kTx, &maps.txBias()->TxBiasAmplifiersWin},
                          {kRx, &tDrevikAmpHelper::kRx, &maps.rxBias()->RxBiasAmplifiersWin},
                          {kL2, &tDrevikAmpHelper::kL2, &maps.l2Bias()->L2BiasAmplifiersWin}};
    for (const Kind& k : kinds) {
        // With a fixed first amplifier the loop starts at 1, since adjusting amplifier 0 touches
        // nothing.
        for (u32 a = k.kind->firstFixed ? 1 : 0; a < k.kind->count; ++a) {
            SCOPED_TRACE(testing::Message() << k.board << "/" << a);
            tStatus s;
            // The LDOs go on before the search, on the same status, so the ASSERT below fails on
            // either step.
            tDrevikAmpHelper::setAmpLdos(*k.kind, true, a, *k.map, s);
            tDrevikAmpHelper::adjustAmpBias(*k.kind, a, *k.map, s);
            ASSERT_EQ(s.getCode(), 0);
            // The window is the fine range of the amplifier's target row, inclusive at both ends.
            const auto& row = k.kind->targets[k.kind->amplifiers[a].row];
            const u32 i = current(k.board, a);
            EXPECT_GE(i, row.fineMin);
            EXPECT_LE(i, row.fineMax);
        }
    }
}

TEST_F(DrevikAmps, SearchEdges) {
    struct Case {
        const char* name;
        u32 startCode;
        CurrentModel model;
        i64 code;
        u32 dacWrites;  // -1: not checked
        const char* line;
    };
    // TxLoIn2 (row 5: coarse 0x6060, fine 0x70D1..0x71F4).
    const Case cases[] = {
        {"at the coarse minimum: no coarse step", 0x100, {0x6060 - 0x100, 1, 1}, 0, 0xFFFFFFFF, nullptr},
        {"above 0xFEFF and too low: coarse fails at once", 0xFF00, {0, 0, 1}, nQOAPALS100::kStatusHardwareCheckFailed, 0,
         "Amp coarse adjustment failed. readADC 0x0 < 85% targetADC 0x6060"},
        {"coarse from 0xFE00 writes 0xFF00, then fails", 0xFE00, {0, 0, 1}, nQOAPALS100::kStatusHardwareCheckFailed, 1,
         "Amp coarse adjustment failed."},
        {"high and the code at 4: fine fails at once", 4, {0xF000, 0, 1}, nQOAPALS100::kStatusHardwareCheckFailed, 0,
         "Amp fine adjustment failed. readADC 0xF000 not in range"},
        {"low and the code at 65531: fine fails at once", 65531, {0x6060, 0, 1}, nQOAPALS100::kStatusHardwareCheckFailed,
         0, "Amp fine adjustment failed."},
        {"equal to the fine minimum is inside", 0x200, {0x70D1, 0, 1}, 0, 0, nullptr},
        {"equal to the fine maximum is inside", 0x200, {0x71F4, 0, 1}, 0, 0, nullptr},
        {"never inside: 13107 fine writes", 0x8000, {0x6800, 0, 1}, nQOAPALS100::kStatusHardwareCheckFailed, 0xFFFFFFFF,
         "Amp fine adjustment failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostkal::clearPrintedLines();
        // Amplifier 1 of the Tx board is TxLoIn2, whose gate DAC is written at 0x928.
        board(kTx).setCurrentModel(1, c.model);
        tStatus s;
        tDrevikAmpHelper::setTxAmpLdos(true, 1, maps.txBias()->TxBiasAmplifiersWin, s);
        // The starting code is flushed before the log is cleared, so that write never counts
        // toward dacWrites.
        maps.txBias()->TxBiasAmplifiersWin.TxLoIn2AmpBiasGateVoltageDac.store(c.startCode);
        maps.txBias()->TxBiasAmplifiersWin.TxLoIn2AmpBiasGateVoltageDac.flush(s, true);
        ASSERT_EQ(s.getCode(), 0);
        bus.clearLog();
        tDrevikAmpHelper::adjustTxAmpBias(1, maps.txBias()->TxBiasAmplifiersWin, s);
        EXPECT_EQ(s.getCode(), c.code);
        if (c.dacWrites != 0xFFFFFFFF) {
            EXPECT_EQ(writesAt(0x928).size(), c.dacWrites);
        }
        if (c.line != nullptr) EXPECT_TRUE(printed(c.line));
        // The first write is the start plus one fine step: 0x100 + 5 = 0x105.
        if (std::string(c.name).find("no coarse step") != std::string::npos) {
            ASSERT_FALSE(writesAt(0x928).empty());
            EXPECT_EQ(writesAt(0x928).front() & 0xFFFF, 0x105u);  // a fine step first
        }
        // One coarse step of 0x100 takes 0xFE00 to 0xFF00, above 0xFEFF, where the coarse search
        // gives up after that single write.
        if (std::string(c.name).find("0xFE00") != std::string::npos) {
            EXPECT_EQ(writesAt(0x928), std::vector<u32>{0xFF00});
        }
    }
}

// From 0xFFFF the fine search walks down by 5; 65535 / 5 = 13107 writes reach code 0, below one
// step, where it fails.
TEST_F(DrevikAmps, NeverInsideStopsAfterExactly13107FineSteps) {
    // High at every code above 5 steps, so the fine search walks down without reaching the limit.
    board(kTx).setCurrentModel(1, {0x8000, 0, 1});
    tStatus s;
    tDrevikAmpHelper::setTxAmpLdos(true, 1, txMap(), s);
    maps.txBias()->TxBiasAmplifiersWin.TxLoIn2AmpBiasGateVoltageDac.store(0xFFFF);
    maps.txBias()->TxBiasAmplifiersWin.TxLoIn2AmpBiasGateVoltageDac.flush(s, true);
    bus.clearLog();
    tDrevikAmpHelper::adjustTxAmpBias(1, txMap(), s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_EQ(writesAt(0x928).size(), 13107u);
}

// A stuck DAC is never ready, so the coarse search spends at least 200 ms before reporting a
// register access error.
TEST_F(DrevikAmps, ADacThatNeverBecomesReadyEndsTheSearch) {
    board(kTx).setCurrentModel(1, {0, 1, 2});
    tStatus s;
    tDrevikAmpHelper::setTxAmpLdos(true, 1, txMap(), s);
    board(kTx).setDacStuck(true);
    const u64 start = hostkal::virtualNow();
    tDrevikAmpHelper::adjustTxAmpBias(1, txMap(), s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_GE(hostkal::virtualNow() - start, 200 * kMs);
    EXPECT_TRUE(printed("Amp coarse adjustment failed. Register access error"));
    // A fresh status shows the reset of the gate DAC fails on its own while the DAC stays stuck.
    tStatus reset;
    tDrevikAmpHelper::resetTxAmpGateDac(1, txMap(), reset);
    EXPECT_EQ(reset.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
}

TEST_F(DrevikAmps, AConversionThatNeverFinishesFailsTheFirstReadingWithoutADacWrite) {
    // With the sense control held at 0 and its reads failing, the first current reading fails
    // before amplifier 2's DAC at 0x800 + 0x100 + 0x30 + 8 = 0x938 is written.
    head.board(kTx)->setState(Zr1BiasBoard::kSenseControl, 0);
    bus.failAt(kBase + 0x800 + Zr1BiasBoard::kSenseControl, -51000, false);
    tStatus s;
    tDrevikAmpHelper::adjustTxAmpBias(2, txMap(), s);
    EXPECT_TRUE(s.isFatal());
    EXPECT_TRUE(writesAt(0x938).empty());
}

TEST_F(DrevikAmps, BadIndicesAndTheFixedFirstAmplifierTouchNothing) {
    struct Case {
        const tDrevikAmpHelper::tKind* kind;
        u32 index;
        i64 code;
    };
    // Tx index 12 is one past the twelve entries of the Tx LDO table; every kind is given the Tx
    // map, and the bus log is never cleared here, so its emptiness at the end shows the index
    // check comes before any access.
    const Case cases[] = {{&tDrevikAmpHelper::kTx, 12, nQOAPALS100::kStatusInvalidParameter},
                          {&tDrevikAmpHelper::kRx, 11, nQOAPALS100::kStatusInvalidParameter},
                          {&tDrevikAmpHelper::kL2, 2, nQOAPALS100::kStatusInvalidParameter},
                          {&tDrevikAmpHelper::kG10, 5, nQOAPALS100::kStatusInvalidParameter}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        for (int op = 0; op < 3; ++op) {
            tStatus s;
            if (op == 0) tDrevikAmpHelper::setAmpLdos(*c.kind, true, c.index, txMap(), s);
            if (op == 1) tDrevikAmpHelper::adjustAmpBias(*c.kind, c.index, txMap(), s);
            if (op == 2) tDrevikAmpHelper::resetAmpGateDac(*c.kind, c.index, txMap(), s);
            EXPECT_EQ(s.getCode(), c.code);
        }
    }
    tStatus s;
    // Amplifier 0 of the Tx and Rx kinds is fixed: adjusting or resetting it succeeds without a
    // bus access.
    tDrevikAmpHelper::adjustTxAmpBias(0, txMap(), s);
    tDrevikAmpHelper::resetRxAmpGateDac(0, maps.rxBias()->RxBiasAmplifiersWin, s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(DrevikAmps, DualLdosSwitchVddFirstOnAndVggFirstOff) {
    tStatus s;
    tDrevikAmpHelper::setTxAmpLdos(true, 0, txMap(), s);
    EXPECT_EQ(s.getCode(), 0);
    // Going on writes 0x1 then 0x3, so bit 0 comes up before bit 1; going off writes 0x1 then 0x0,
    // dropping bit 1 first.
    EXPECT_EQ(lowHalves(writesAt(0x910)), (std::vector<u32>{0x1, 0x3}));
    bus.clearLog();
    tDrevikAmpHelper::setTxAmpLdos(false, 0, txMap(), s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(lowHalves(writesAt(0x910)), (std::vector<u32>{0x1, 0x0}));
    EXPECT_FALSE(board(kTx).ldoOn(0));
}

TEST_F(DrevikAmps, AnLdoWithoutPowerGoodFailsAfterASecondAndNamesTheAmplifier) {
    // 0x920 is TxLoIn2's LDO register; failing its reads keeps the power-good readback from
    // arriving, and the failure message names the amplifier.
    bus.failAt(kBase + 0x920, -51000, false);  // the power-good readback never arrives
    tStatus s;
    tDrevikAmpHelper::setTxAmpLdos(true, 1, txMap(), s);
    EXPECT_TRUE(s.isFatal());
    EXPECT_TRUE(printed("Failed to write TxLoIn2 LDOs"));
}

TEST_F(DrevikAmps, SignExtensionAndTemperatureReaders) {
    // Bit 12 is the sign of a 13-bit value: 0x1000 gives -4096 and 0x0FFF stays 4095.
    EXPECT_EQ(tDrevikAmpHelper::signExtend(0x1FFF, 13), -1);
    EXPECT_EQ(tDrevikAmpHelper::signExtend(0x1000, 13), -4096);
    EXPECT_EQ(tDrevikAmpHelper::signExtend(0x0FFF, 13), 4095);
    EXPECT_EQ(tDrevikAmpHelper::signExtend(0x7FF, 11), -1);
    // 0x7F8 as an 11-bit value is 2040 - 2048 = -8; the external register holds 0x1000 in its high
    // half, read as 13 bits to -4096, and 0x320 in its low half.
    board(kTx).setState(0x64, 0x7F8);
    board(kTx).setState(0x68, 0x1000u << 16 | 0x0320);
    tStatus s;
    auto& t = maps.txBias()->TempSenseWin;
    EXPECT_EQ(tDrevikAmpHelper::readBiasInternalTemperature(t, s), -8);
    EXPECT_EQ(tDrevikAmpHelper::readBiasExternalTemperatureLow(t, s), 0x320);
    EXPECT_EQ(tDrevikAmpHelper::readBiasExternalTemperatureHigh(t, s), -4096);
    EXPECT_EQ(s.getCode(), 0);
    // 0x864 is the Tx board's 0x64; with its reads failing the reader returns the cached field and
    // the status turns fatal.
    bus.failAt(kBase + 0x864, -51000, false);
    tStatus failed;
    EXPECT_EQ(tDrevikAmpHelper::readBiasInternalTemperature(t, failed), -8);  // the cached field
    EXPECT_TRUE(failed.isFatal());
}

}  // namespace
}  // namespace drevik_test
