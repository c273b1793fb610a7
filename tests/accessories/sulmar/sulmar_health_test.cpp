// The Sulmar health primitive, power meter and interrupt primitive over the head's maps: sensor ids by
// head position and board, refusals and the divisor they leave, detector samples of boards not built
// in, and which sensors count as fitted.
#include "core/accessories/sulmar/primitives/sulmar_health.h"
#include "tests/accessories/sulmar/sulmar_head_fixture.h"
#include "tests/platform/fake_presence.h"

namespace sulmartest {
namespace {

using namespace nVEXAK000;

class SulmarHealth : public SulmarHead {
  protected:
    SulmarHealth() { build(0); }
    std::unique_ptr<tSulmarDeviceHealthPrimitive> health(u8 index = 0, bool present = false) {
        tStatus s;
        return std::unique_ptr<tSulmarDeviceHealthPrimitive>(new (s, true) tSulmarDeviceHealthPrimitive(
            index, &maps->pwrCtrl()->BoardControlRegMapWin, &maps->loBias()->LoBiasRegsWin,
            &maps->rxBias()->TempSenseWin, &maps->txBias()->TempSenseWin, &maps->l2Bias()->TempSenseWin, present,
            present, present));
    }
};

TEST_F(SulmarHealth, SensorIdsByPositionAndBoard) {
    auto h = health();
    struct Case {
        u32 sensor;
        u32 count;
        i64 code;
        i32 divisor;  // -1: untouched
    };
    for (const Case& c : {Case{46, 3, 0, 48}, Case{48, 2, -52002, 32}, Case{50, 1, -52002, 16},
                          Case{54, 2, -52002, 16}, Case{58, 1, -52002, 32}, Case{66, 1, -52002, 8},
                          Case{64, 4, -52005, 4}, Case{18, 2, -52005, 2}, Case{47, 1, 0, -1}, Case{20, 1, 0, -1},
                          Case{45, 1, -52006, -1}, Case{72, 1, -52006, -1}, Case{46, 65539, -52005, -1},
                          Case{46, 0, 0, 0}}) {
        SCOPED_TRACE(c.sensor);
        i32 sum = 0, divisor = -1;
        tStatus s;
        h->getTemperature(c.sensor, c.count, sum, divisor, s);
        EXPECT_EQ(s.getCode(), c.code);
        EXPECT_EQ(divisor, c.divisor);
    }
    // Readings add to the sum the caller started.
    pnc().setTemperatureSixteenths(-5 * 16);
    i32 sum = 100, divisor = 0;
    tStatus s;
    h->getTemperature(46, 2, sum, divisor, s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(sum, 100 - 2 * 5 * 16);
}

TEST_F(SulmarHealth, BiasFieldsSignExtend) {
    auto h = health(0, true);
    auto* tx = head.board(0xB2);
    tx->setState(0x60, 0x80000000u);
    tx->setState(0x64, 0x7FFu);                     // -1 in 11 bits
    tx->setState(0x68, (0x1000u << 16) | 0x0FFFu);  // C: -4096, B: 4095
    struct Case {
        u32 sensor;
        i32 sum;
        i32 divisor;
    };
    for (const Case& c : {Case{54, -1, 8}, Case{56, 4095, 32}, Case{58, -4096, 32}}) {
        i32 sum = 0, divisor = 0;
        tStatus s;
        h->getTemperature(c.sensor, 1, sum, divisor, s);
        EXPECT_EQ(s.getCode(), 0) << c.sensor;
        EXPECT_EQ(sum, c.sum) << c.sensor;
        EXPECT_EQ(divisor, c.divisor);
    }
}

// A temperature register of all ones (bits no field uses) is a card that left the bus, not -1/16 degree.
TEST_F(SulmarHealth, ATemperatureOfAllOnesIsNoReading) {
    auto h = health(0, true);
    auto* tx = head.board(0xB2);
    tx->setState(0x60, 0x80000000u);
    for (u32 sensor : {54u, 56u, 58u}) {
        tx->setState(sensor == 54 ? 0x64 : 0x68, 0xFFFFFFFFu);
        i32 sum = 5, divisor = 7;
        tStatus s;
        h->getTemperature(sensor, 1, sum, divisor, s);
        EXPECT_EQ(s.getCode(), -52018) << sensor;
        EXPECT_EQ(sum, 5) << sensor;
    }
}

TEST_F(SulmarHealth, PowerMeterRegistersAndSamples) {
    for (u8 index : {0, 1, 4}) {
        PrimitiveManagerCommon::ListenerEntries entries;
        tStatus s;
        tSulmarRFPowerMeterPrimitive meter(index, &maps->loBias()->LoBiasRegsWin, &maps->rxBias()->RxBiasDetectorsWin,
                                           &maps->txBias()->TxBiasDetectorsWin, &maps->l2Bias()->L2BiasDetectorsWin,
                                           false, false, false, false, entries, s);
        ASSERT_EQ(entries.size(), 17u);
        EXPECT_EQ(entries[0].uid.group, tSulmarRFPowerMeterPrimitive::groupOf(index));
        EXPECT_EQ(entries[16].uid.component, 126);
        EXPECT_EQ(entries[3].settingId, 12u);
    }
    PrimitiveManagerCommon::ListenerEntries entries;
    tStatus s;
    tSulmarRFPowerMeterPrimitive meter(0, &maps->loBias()->LoBiasRegsWin, &maps->rxBias()->RxBiasDetectorsWin,
                                       &maps->txBias()->TxBiasDetectorsWin, &maps->l2Bias()->L2BiasDetectorsWin, false,
                                       false, true, false, entries, s);
    // Boards not built in read 0 with success; a group of no head is refused.
    i32 samples[2] = {-1, -1};
    meter.getSamples({1024, 129, 0}, samples, 2, s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(samples[1], 0);
    tStatus bad;
    meter.getSamples({7, 129, 0}, samples, 1, bad);
    EXPECT_EQ(bad.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus one;
    meter.getSample(one);
    EXPECT_EQ(one.getCode(), nQOAPALS100::kStatusNotFound);
    // A built-in board: one conversion per sample, the upper half of the read register as unsigned.
    auto* tx = head.board(0xB2);
    tx->setState(0x1E0, 0x80000000u);
    tx->setState(0x1EC, 0xFEDC1234u);
    bus.clearLog();
    tStatus t;
    meter.getSamples({1024, 123, 0}, samples, 2, t);
    EXPECT_EQ(t.getCode(), 0);
    EXPECT_EQ(samples[0], 0xFEDC);
    EXPECT_EQ(writesTo(0x9E0).size(), 2u);
}

// Both halves of a detector read register are readings, so a word of all ones is two readings of 0xFFFF
// while the card answers, and no answer (-52018) once it does not or nothing can tell.
TEST_F(SulmarHealth, ADetectorWordOfAllOnesIsTakenOnlyWhileTheCardAnswers) {
    PrimitiveManagerCommon::ListenerEntries entries;
    tStatus built;
    tSulmarRFPowerMeterPrimitive meter(0, &maps->loBias()->LoBiasRegsWin, &maps->rxBias()->RxBiasDetectorsWin,
                                       &maps->txBias()->TxBiasDetectorsWin, &maps->l2Bias()->L2BiasDetectorsWin, false,
                                       false, true, false, entries, built);
    listmodek::ListModeRegisterReadResources resources(built);
    ASSERT_EQ(built.getCode(), 0);
    presencetest::FakePresence presence;
    resources.setPresence(&presence);
    // The head is reached through the card's FPGA logic, which reads all ones once it lost its image
    // while the card answers.
    presencetest::FakePresence logic;
    resources.setLogicPresence(&logic);
    auto* tx = head.board(0xB2);
    tx->setState(0x1E0, 0x80000000u);
    tx->setState(0x1EC, 0xFFFFFFFFu);
    struct Row {
        bool aborts;
        bool there;
        bool loaded;
        i64 code;
        i32 sample;
    } const rows[] = {{true, true, true, 0, 0xFFFF},
                      {true, false, false, -52018, -1},
                      {true, true, false, -52018, -1},
                      {false, true, true, -52018, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "aborts " << row.aborts << " there " << row.there << " loaded "
                                        << row.loaded);
        meter.setWaitAborts(row.aborts ? &resources : nullptr);
        presence.there = row.there;
        logic.there = row.loaded;
        i32 sample = -1;
        tStatus s;
        meter.getSamples({1024, 123, 0}, &sample, 1, s);
        EXPECT_EQ(s.getCode(), row.code);
        EXPECT_EQ(sample, row.sample);
    }
}

TEST_F(SulmarHealth, WhichSensorsAreFitted) {
    auto h = health();
    tSulmarIrqPrimitive irq(h.get(), identity, maps.get());
    struct Case {
        u32 sensor;
        bool fitted;
        bool touchesBus;
    };
    for (const Case& c : {Case{45, false, false}, Case{72, false, false}, Case{46, true, false},
                          Case{61, true, false}, Case{64, false, false}, Case{52, false, false},
                          Case{50, false, true}}) {
        SCOPED_TRACE(c.sensor);
        bus.clearLog();
        tStatus s;
        EXPECT_EQ(irq.isTemperatureSensorPresent(c.sensor, s), c.fitted);
        EXPECT_EQ(!bus.log().empty(), c.touchesBus);
    }
    head.board(0xB3)->setState(0x40, 1u << 17);
    tStatus s;
    EXPECT_TRUE(irq.isTemperatureSensorPresent(51, s));
    tStatus failed;
    QO_SET_STATUS(failed, -52003);
    EXPECT_FALSE(irq.isTemperatureSensorPresent(46, failed));
}

TEST_F(SulmarHealth, AlertInterruptFollowsTheDualLink) {
    auto h = health(0, true);
    tSulmarIrqPrimitive irq(h.get(), identity, maps.get());
    auto* tx = head.board(0xB2);
    tx->setState(0x60, 0x80000000u);
    bus.clearLog();
    tStatus s;
    irq.enableTemperatureAlertInterrupt(s);
    irq.disableTemperatureAlertInterrupt(s);
    EXPECT_EQ(s.getCode(), 0);
    if (!featureToggleZR1LinkDualBias()) {
        EXPECT_TRUE(bus.log().empty());
        return;
    }
    // The limit, the unmasked channel, then the enable strobe; the disable strobe and the mask.
    EXPECT_EQ((writesTo(0x884).front() >> 8) & 0xFF, 70u);
    EXPECT_EQ(writesTo(0x880).front() & (1u << 18), 0u);
    EXPECT_EQ(writesTo(0x898).front() & 0xC, 0x4u);
    EXPECT_EQ(writesTo(0x898).back() & 0xC, 0x8u);
    EXPECT_NE(writesTo(0x880).back() & (1u << 18), 0u);
}

TEST_F(SulmarHealth, AnAlertThatStaysSetIsReportedAndArmedAnyway) {
    auto h = health(0, true);
    tSulmarIrqPrimitive irq(h.get(), identity, maps.get());
    hostkal::clearPrintedLines();
    head.board(0xB2)->setState(0x98, 0x1);
    const u64 start = hostkal::virtualNow();
    tStatus s;
    irq._waitUntilNoSpuriousInterruptsAsserted(maps->txBias()->TxBiasIrqWin.TxIrqReg, s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_GE((hostkal::virtualNow() - start) / kMs, 250u);
    EXPECT_TRUE(printed("Thermal alert detected before IRQ is enabled"));
    // An alert that clears after a few reads: 25 clear reads in a row end the wait.
    head.board(0xB2)->setState(0x98, 0x0);
    bus.clearLog();
    hostkal::clearPrintedLines();
    irq._waitUntilNoSpuriousInterruptsAsserted(maps->txBias()->TxBiasIrqWin.TxIrqReg, s);
    EXPECT_EQ(bus.log().size(), 25u);
    EXPECT_FALSE(printed("Thermal alert detected"));
}

}  // namespace
}  // namespace sulmartest
