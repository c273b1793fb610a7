// The virtual ZR1B head: rails and their settle times on the virtual clock, the fan and rail faults, the
// TMP122 conversion, the bus-expansion link to a bias board, bias-board supplies, and the amplifiers'
// LDOs, gate DAC, its ready bit and the drain current that follows it.
#include <gtest/gtest.h>

#include "host/hw/heads/zr1/zr1_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/kal/clock_control.h"

namespace {

using hosthw::boards::BoardBus;
using hosthw::heads::zr1::CurrentModel;
using hosthw::heads::zr1::Zr1BiasBoard;
using hosthw::heads::zr1::Zr1Head;
using hosthw::heads::zr1::Zr1HeadConfig;
using hosthw::heads::zr1::Zr1PowerControl;
using nQOAPALS100::tStatus;

// Offsets passed to rd and wr are relative to this base, so 0x800 in a test addresses kBase +
// 0x800 on the bus.
constexpr uint32_t kBase = 0x4000;
// Nanoseconds per millisecond on the virtual clock; after(2 * kMs) advances it by 2 000 000 ns.
constexpr uint64_t kMs = 1'000'000;

class Zr1HeadModel : public ::testing::Test {
  protected:
    Zr1HeadModel() {
        // Each board model the head exposes is attached, so an access at kBase + offset reaches
        // whichever board covers that offset.
        for (auto* model : head.models()) bus.attach(model);
    }
    // A non-zero status fails the test but the value is still returned, so one bad read does not
    // stop the checks that follow.
    uint32_t rd(uint32_t offset) {
        tStatus s;
        const uint32_t v = bus.read32(kBase + offset, s);
        EXPECT_EQ(s.getCode(), 0);
        return v;
    }
    void wr(uint32_t offset, uint32_t value) {
        tStatus s;
        bus.write32(kBase + offset, value, s);
        EXPECT_EQ(s.getCode(), 0);
    }
    // The models' settle, conversion and ready states are computed from this shared virtual clock,
    // so they change only as far as a test advances it.
    static void after(uint64_t ns) { hostkal::advanceVirtualClock(ns); }

    Zr1Head head{kBase, Zr1HeadConfig::drevik()};
    BoardBus bus{0x10000};
};

TEST_F(Zr1HeadModel, EachBoardAnswersWithItsIdentity) {
    EXPECT_EQ(rd(0x000) >> 16, 182u);
    // Each pair is a board's offset in the head and the id expected in the upper 16 bits of that
    // board's first word.
    const std::pair<uint32_t, uint32_t> boards[] = {{0x800, 184}, {0xA00, 183}, {0xC00, 179}, {0xE00, 180}};
    for (const auto& [offset, id] : boards) {
        SCOPED_TRACE(id);
        EXPECT_EQ(rd(offset) >> 16, id);
        EXPECT_LE(rd(offset + 0x8), rd(offset + 0x4));
    }
}

TEST_F(Zr1HeadModel, RailsSettleWithinTwoMillisecondsEachWayAndReadbackBitsIgnoreWrites) {
    EXPECT_EQ(rd(Zr1PowerControl::kSupplyControl), Zr1PowerControl::kRailsOff);
    // The upper 16 bits are read-back bits, so the written 0xFF000000 must not appear; right after
    // the write the upper half still equals kRailsOff.
    wr(Zr1PowerControl::kSupplyControl, Zr1PowerControl::kRailEnables | 0xFF000000u);
    EXPECT_EQ(rd(Zr1PowerControl::kSupplyControl) & 0xFFFF0000u, Zr1PowerControl::kRailsOff);  // not yet
    after(2 * kMs);
    // After the 2 ms settle time the word is exactly kRailsGood | kRailEnables, which shows the
    // written high bits were dropped.
    EXPECT_EQ(rd(Zr1PowerControl::kSupplyControl), Zr1PowerControl::kRailsGood | Zr1PowerControl::kRailEnables);
    // Eight repeated reads return the same upper half, so reading the word does not change its
    // status bits.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rd(Zr1PowerControl::kSupplyControl) >> 16, 0x801Fu);
    wr(Zr1PowerControl::kSupplyControl, 0);
    after(2 * kMs);
    EXPECT_EQ(rd(Zr1PowerControl::kSupplyControl), Zr1PowerControl::kRailsOff);
}

TEST_F(Zr1HeadModel, InjectedRailAndFanFaultsShowInTheSupplyWord) {
    // Holding rail 17 down removes bit 17 from kRailsGood in the expected word below.
    head.powerControl().holdRailDown(17, true);
    head.powerControl().setFanError(true);
    wr(Zr1PowerControl::kSupplyControl, Zr1PowerControl::kRailEnables | Zr1PowerControl::kFanEnable);
    after(2 * kMs);
    const uint32_t word = rd(Zr1PowerControl::kSupplyControl);
    EXPECT_EQ(word & 0xFFFF0000u, (Zr1PowerControl::kRailsGood & ~(1u << 17)) | Zr1PowerControl::kFanError);
    EXPECT_EQ(word & Zr1PowerControl::kFanEnable, Zr1PowerControl::kFanEnable);
}

TEST_F(Zr1HeadModel, Tmp122ConvertsOnEveryWriteWithTheStartBitAndCanHang) {
    // -5 degrees in sixteenths is -80; as a 13-bit two's-complement field, uint32_t(-80) & 0x1FFF
    // = 0x1FB0.
    head.powerControl().setTemperatureSixteenths(-5 * 16);
    EXPECT_NE(rd(Zr1PowerControl::kTmp122) & 0x80000000u, 0u);
    // A write with bit 30 starts a conversion, and bit 31 stays clear until it completes.
    wr(Zr1PowerControl::kTmp122, 1u << 30);
    EXPECT_EQ(rd(Zr1PowerControl::kTmp122) & 0x80000000u, 0u);
    after(2 * kMs);
    const uint32_t done = rd(Zr1PowerControl::kTmp122);
    EXPECT_NE(done & 0x80000000u, 0u);
    EXPECT_EQ(done & 0x1FFFu, uint32_t(-5 * 16) & 0x1FFFu);
    // Once stuck, a started conversion never completes: bit 31 is still clear 600 ms later.
    head.powerControl().setTmp122Stuck(true);
    wr(Zr1PowerControl::kTmp122, 1u << 30);
    after(600 * kMs);
    EXPECT_EQ(rd(Zr1PowerControl::kTmp122) & 0x80000000u, 0u);
}

TEST_F(Zr1HeadModel, AMasterLinksOnlyOnceItsBoardsSlaveIsEnabled) {
    constexpr uint32_t kTxMaster = 0x3E0;
    wr(kTxMaster, 1u | (1u << 13) | (1u << 3));
    after(5 * kMs);
    // Bit 3 reports the link rather than storing the write, so it reads clear until the board's
    // slave is enabled.
    EXPECT_EQ(rd(kTxMaster), 1u | (1u << 13));  // no slave yet; bit 3 is not written
    // Enabling the slave at offset 0x10 of the board at 0x800 sets the master's link bit at once,
    // without advancing the clock.
    wr(0x800 + 0x10, 1);
    EXPECT_EQ(rd(kTxMaster) & (1u << 3), 1u << 3);
    wr(kTxMaster, 1u | (1u << 9));
    EXPECT_EQ(rd(kTxMaster) & (1u << 3), 0u);
    // Both writes to the master register are recorded, in the order they were made.
    EXPECT_EQ(head.powerControl().writesTo(kTxMaster).size(), 2u);
}

TEST_F(Zr1HeadModel, BiasSuppliesReachPowerGoodAndDropIt) {
    constexpr uint32_t kTx = 0x800 + Zr1BiasBoard::kSupplies;
    // At power-on only bit 21 is set; the enables are in bits 0-4 and power-good is in bits 16-20.
    EXPECT_EQ(rd(kTx), 1u << 21);
    wr(kTx, 0x1F);
    EXPECT_EQ(rd(kTx), 0x1Fu | (1u << 21));
    after(950 * kMs);
    EXPECT_EQ(rd(kTx), 0x1Fu | (0x1Fu << 16) | (1u << 21));
    // With rail 1 held down, re-enabling all five gives power-good 0x1D, which is 0x1F without bit
    // 1.
    head.board(184)->holdRailDown(1, true);
    wr(kTx, 0);
    after(1000 * kMs);
    EXPECT_EQ(rd(kTx), 1u << 21);
    wr(kTx, 0x1F);
    after(950 * kMs);
    EXPECT_EQ(rd(kTx) & (0x1Fu << 16), 0x1Du << 16);
}

TEST_F(Zr1HeadModel, AmplifierCurrentFollowsTheGateDacWhileItsLdoIsOn) {
    Zr1BiasBoard& tx = *head.board(184);
    constexpr uint32_t kAmp = 0x800 + Zr1BiasBoard::kAmplifiers;
    constexpr uint32_t kDa1 = kAmp + 0x40;
    // Amplifier 3 is the one at kDa1. The model gives 200 + 3 * code, so the final read is
    // expected to be 200 + 3 * 0x1234 = 14180.
    tx.setCurrentModel(3, CurrentModel{200, 3, 1});
    wr(kDa1 + 0x8, 0x1234);
    // The DAC code is accepted while the LDO is off, but no drain current is reported until the
    // LDO is on.
    EXPECT_EQ(rd(kDa1 + 0x4), 0u);  // LDO off: nothing flows
    EXPECT_EQ(rd(kAmp + 0x4) & 1u, 0u);
    // Bit 0 at kAmp + 0x4 is the ready bit, and it sets 200 ms after the DAC write.
    after(200 * kMs);
    EXPECT_EQ(rd(kAmp + 0x4) & 1u, 1u);
    // LDO enables 0x3 read back at once, but bit 16 appears only after 1000 ms.
    wr(kDa1, 0x3);
    EXPECT_EQ(rd(kDa1) & (1u << 16), 0u);
    after(1000 * kMs);
    EXPECT_EQ(rd(kDa1), 0x3u | (1u << 16));
    wr(kAmp + 0x8, 1);
    // Bit 31 of kAmp + 0x8 reads clear right after the write and sets 100 ms later.
    EXPECT_EQ(rd(kAmp + 0x8) >> 31, 0u);
    after(100 * kMs);
    EXPECT_EQ(rd(kAmp + 0x8) >> 31, 1u);
    EXPECT_EQ(rd(kDa1 + 0x4), 200u + 3u * 0x1234u);
    EXPECT_EQ(rd(kDa1 + 0x8), 0x1234u);
    EXPECT_EQ(tx.dacCode(3), 0x1234u);
    // A DAC write starts the ready wait again.
    wr(kDa1 + 0x8, 0x1235);
    // Ready drops immediately after the new code, before any clock advance.
    EXPECT_EQ(rd(kAmp + 0x4) & 1u, 0u);
}

TEST_F(Zr1HeadModel, AStuckDacNeverReportsReady) {
    // Board 183 sits at offset 0xA00. With its DAC stuck, ready stays clear even after 10 s.
    head.board(183)->setDacStuck(true);
    constexpr uint32_t kAmp = 0xA00 + Zr1BiasBoard::kAmplifiers;
    wr(kAmp + 0x28, 0x100);
    after(10'000 * kMs);
    EXPECT_EQ(rd(kAmp + 0x4) & 1u, 0u);
}

TEST(Zr1CurrentModel, RisesMonotonicallyAndSaturates) {
    // A default-constructed model gives 100 at code 0.
    const CurrentModel m{};
    EXPECT_EQ(m.at(0), 100u);
    uint32_t last = 0;
    // Codes are sampled in steps of 7 up to 65534, and each sample must be at least the one before
    // it.
    for (uint32_t code = 0; code <= 0xFFFF; code += 7) {
        EXPECT_GE(m.at(code), last);
        last = m.at(code);
    }
    // 0xFFF0 + 41 * 0xFFFF would exceed 16 bits, yet the result is 0xFFFF, so the current is
    // clamped at that value.
    EXPECT_EQ((CurrentModel{0xFFF0, 41, 1}.at(0xFFFF)), 0xFFFFu);
}

}  // namespace
