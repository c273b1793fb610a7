// The temperature monitor on the four virtual monitors: reads by sensor id (the count capped, count 0,
// unknown ids, the plausible range), the thresholds, and the start-up check of four all-good passes
// 250 ms apart on the virtual clock.
#include <gtest/gtest.h>

#include "core/primitives/bringup/tessor_device_health.h"
#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"
#include "primitives/bringup/bringup_fixture.h"

namespace {

using bringuptest::BringupFixture;
using bringuptest::tStatus;
using hosthw::bringup::Sensor;
using hosthw::bringup::TemperatureMonitors;
using nVEXAK000::tTessorDeviceHealthPrimitive;

// The four sensors, in the order that scriptPasses and the all-sensor checks walk them.
constexpr Sensor kAll[] = {Sensor::kTransmitIfLo, Sensor::kReceiveIfLo, Sensor::kTransmitIf,
                           Sensor::kReceiveIf};

class DeviceHealth : public BringupFixture {
  protected:
    void SetUp() override {
        BringupFixture::SetUp();
        tStatus status;
        links.initBoardAfterFPGALoad(status);
        ASSERT_EQ(status.getCode(), 0);
        // Sleeps requested during link setup are drained here, so sleepsOf250 sees only the waits
        // of the check under test.
        hostkal::takeSleepRequests();
        hostkal::clearPrintedLines();
    }
    // A pass script: the same raw word for every sensor in each pass.
    void scriptPasses(const std::vector<uint32_t>& perPass) {
        for (Sensor s : kAll) rig.monitors.script(s, perPass);
    }
    // Only requests of 250000 and more are kept, which drops shorter sleeps and leaves the waits
    // between passes.
    std::vector<uint32_t> sleepsOf250() {
        std::vector<uint32_t> out;
        for (uint32_t request : hostkal::takeSleepRequests()) {
            if (request >= 250000) out.push_back(request);
        }
        return out;
    }

    tStatus scratch;
    nVEXAK000::tTessorQuillonBusPrimitive links{&board, 0, scratch};
    // health takes the four monitor windows from the board's map tree, which the fixture builds
    // before this member.
    tTessorDeviceHealthPrimitive health{modemTransmit().IfTxLoMonitorWin, modemReceive().IfRxLoMonitorWin,
                                        board.ifTransmit->IfTxMonitorWin, board.ifReceive->IfRxMonitorWin};
};

TEST_F(DeviceHealth, ReadsAddCountReadingsOfTheSensorAndReportSixteenthsOfADegree) {
    struct Case {
        uint32_t id;
        Sensor sensor;
    };
    // The ids 10, 12, 13 and 15 each select one sensor.
    const Case cases[] = {{10, Sensor::kTransmitIfLo},
                          {12, Sensor::kTransmitIf},
                          {13, Sensor::kReceiveIfLo},
                          {15, Sensor::kReceiveIf}};
    for (const Case& c : cases) {
        // Every other sensor reads 0x100, so a sum of 4 × 0x550 = 4 × 1360 = 5440 proves the
        // selected sensor was read. The divisor is 4 readings × 16 = 64.
        rig.monitors.setAllReadings(0x100);
        rig.monitors.setReading(c.sensor, 0x550);
        i32 sum = 0;
        u32 divisor = 1;
        tStatus status;
        health.readTemperatures(c.id, 4, sum, divisor, status);
        EXPECT_EQ(status.getCode(), 0) << c.id;
        EXPECT_EQ(sum, 5440) << c.id;
        EXPECT_EQ(divisor, 64u) << c.id;
        // Each sensor is picked once across the cases, so 4 counts only this call's reads.
        EXPECT_EQ(rig.monitors.reads(c.sensor), 4u);
        rig.monitors.setReading(c.sensor, 0x280);
    }
}

TEST_F(DeviceHealth, ReadingsAreSignedAndCheckedAgainstTheRange) {
    struct Case {
        uint32_t raw;
        int64_t code;
        i32 sum;
    };
    // Readings are 13-bit two's complement in sixteenths of a degree: 0x1FF0 − 0x2000 = −16 and
    // 0x1C90 − 0x2000 = −880 (−55 × 16). The accepted range runs from −880 to 2400 (150 × 16).
    const Case cases[] = {
        {0x1FF0, 0, -16},     // -1 degree
        {0x0960, 0, 2400},    // 150 degrees
        {0x0961, -52018, 0},  // just above
        {0x1C90, 0, -880},    // -55 degrees
        {0x1C8F, -52018, 0},  // just below
        {0x10280, 0, 0x280},  // the sensor flag does not count here
        {0xFFFFFFFF, -52018, 0},  // a card gone from the bus, not -1/16 degree
    };
    for (const Case& c : cases) {
        rig.monitors.setReading(Sensor::kTransmitIfLo, c.raw);
        i32 sum = 0;
        // The divisor starts at 7, so a failed read that leaves it untouched is visible, while a
        // good read with count 1 sets it to 16.
        u32 divisor = 7;
        tStatus status;
        health.readTemperatures(10, 1, sum, divisor, status);
        EXPECT_EQ(status.getCode(), c.code) << std::hex << c.raw;
        EXPECT_EQ(sum, c.sum) << std::hex << c.raw;
        EXPECT_EQ(divisor, c.code == 0 ? 16u : 7u) << std::hex << c.raw;
    }
}

TEST_F(DeviceHealth, AReadingOutOfRangeStopsTheReadWithTheSumSoFar) {
    // The third reading, 0x0961, is one above the range. The read stops there with 2 × 0x100 =
    // 0x200 summed and the divisor unchanged, and the remaining seven of the ten are never read.
    rig.monitors.script(Sensor::kReceiveIf, {0x100, 0x100, 0x0961});
    i32 sum = 0;
    u32 divisor = 1;
    tStatus status;
    health.readTemperatures(15, 10, sum, divisor, status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(sum, 0x200);
    EXPECT_EQ(divisor, 1u);
    EXPECT_EQ(rig.monitors.reads(Sensor::kReceiveIf), 3u);
}

TEST_F(DeviceHealth, CountsAndIdsThatCannotBeServed) {
    struct Case {
        uint32_t id;
        uint32_t count;
        int64_t code;
        u32 divisor;
    };
    // 65536 is the largest count served. 1u << 28 would make the divisor 16 × 2^28 = 2^32, which
    // is one past what a u32 holds.
    const Case cases[] = {
        {99, 0, 0, 0},       // count 0: nothing read, divisor 0, the id not examined
        {16, 1, -52005, 5},  // forwarded ids without a sensor
        {17, 1, -52005, 5},
        {10, 65537, -52005, 5},     // above the cap: nothing read
        {10, 1u << 28, -52005, 5},  // would have wrapped the divisor
        {10, 0xFFFFFFFF, -52005, 5},
    };
    for (const Case& c : cases) {
        // sum and divisor start at 11 and 5 so that any write to them shows. Only the count-0 case
        // changes the divisor, to 0.
        i32 sum = 11;
        u32 divisor = 5;
        tStatus status;
        health.readTemperatures(c.id, c.count, sum, divisor, status);
        EXPECT_EQ(status.getCode(), c.code) << c.id << " " << c.count;
        EXPECT_EQ(sum, 11);
        EXPECT_EQ(divisor, c.divisor);
    }
    // None of the cases reads any sensor.
    for (Sensor s : kAll) EXPECT_EQ(rig.monitors.reads(s), 0u);
}

TEST_F(DeviceHealth, TheLargestCountIsServedWithoutOverflow) {
    rig.monitors.setReading(Sensor::kTransmitIf, 0x960);
    i32 sum = 0;
    u32 divisor = 0;
    tStatus status;
    // 65536 × 16 = 1,048,576 fits the u32 divisor, and 2400 × 65536 = 157,286,400 fits the i32
    // sum.
    health.readTemperatures(12, 65536, sum, divisor, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(sum, 2400 * 65536);
    EXPECT_EQ(divisor, 65536u * 16u);
}

TEST_F(DeviceHealth, ThresholdsAreWrittenToAllFourEvenWhenUnchanged) {
    tStatus status;
    health.programThresholds(status);
    EXPECT_EQ(status.getCode(), 0);
    // Each sensor gets exactly one threshold write, and all four get the same word.
    for (Sensor s : kAll) EXPECT_EQ(rig.monitors.thresholdWrites(s), (std::vector<uint32_t>{0x05A00550}));
}

TEST_F(DeviceHealth, AllGoodFromTheStartPassesAfterFourPassesAndThreeWaits) {
    const u64 before = hostkal::virtualNow();
    tStatus status;
    // With the monitors' default readings every pass is good, so the check runs four passes with 3
    // × 250 ms = 750 ms of waits and prints nothing.
    health.checkTemperatureSensors(status);
    EXPECT_EQ(status.getCode(), 0);
    for (Sensor s : kAll) EXPECT_EQ(rig.monitors.reads(s), 4u);
    EXPECT_EQ(sleepsOf250().size(), 3u);
    EXPECT_GE(hostkal::virtualNow() - before, 750'000'000u);
    EXPECT_TRUE(hostkal::printedLines().empty());
}

TEST_F(DeviceHealth, TwoBadPassesThenFourGoodOnesPassAfterSixPasses) {
    // Each sensor reads 0x550 (1360 sixteenths) for two passes and then its default. Two bad
    // passes and four good ones make six reads and five waits.
    scriptPasses({0x550, 0x550});  // exactly 85 degrees is bad
    tStatus status;
    health.checkTemperatureSensors(status);
    EXPECT_EQ(status.getCode(), 0);
    for (Sensor s : kAll) EXPECT_EQ(rig.monitors.reads(s), 6u);
    EXPECT_EQ(sleepsOf250().size(), 5u);
}

TEST_F(DeviceHealth, 1359IsGoodAnd1360IsBad) {
    // 0x54F (1359 sixteenths) passes. In the second check, the receive IF sensor reads 0x550 on
    // its second pass, right after a good first pass, so the check fails at once.
    rig.monitors.setAllReadings(0x54F);
    tStatus good;
    health.checkTemperatureSensors(good);
    EXPECT_EQ(good.getCode(), 0);
    rig.monitors.script(Sensor::kReceiveIf, {0x54F, 0x550});
    tStatus bad;
    health.checkTemperatureSensors(bad);
    EXPECT_EQ(bad.getCode(), -52018);
}

TEST_F(DeviceHealth, ABadPassAfterAGoodOneFailsAtOnce) {
    // raw(40, true) sets the sensor flag, and the check judges that pass bad. With one good pass
    // behind it, the check fails after one wait and prints the message once.
    rig.monitors.script(Sensor::kTransmitIf, {0x280, TemperatureMonitors::raw(40, true)});
    tStatus status;
    health.checkTemperatureSensors(status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(rig.monitors.reads(Sensor::kTransmitIf), 2u);
    EXPECT_EQ(sleepsOf250().size(), 1u);
    EXPECT_EQ(linesWith("Invalid temperatures detected from temperature sensors.").size(), 1u);
}

TEST_F(DeviceHealth, ABoardBelowZeroDegreesFailsAfterTwelveBadPasses) {
    // -1 degree reads as a large unsigned number at start-up, though it is a plausible temperature.
    rig.monitors.setReading(Sensor::kReceiveIfLo, TemperatureMonitors::raw(-1));
    const u64 before = hostkal::virtualNow();
    tStatus status;
    health.checkTemperatureSensors(status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(rig.monitors.reads(Sensor::kReceiveIfLo), 12u);
    EXPECT_EQ(sleepsOf250().size(), 12u);
    EXPECT_GE(hostkal::virtualNow() - before, 3'000'000'000u);
    EXPECT_EQ(linesWith("Invalid temperatures detected from temperature sensors.").size(), 1u);
}

TEST_F(DeviceHealth, AFirstGoodPassLateInTheTwelveStillRunsItsFour) {
    // Passes 1 to 10 are bad and 11 to 14 are good. The first good pass, at 11, starts a run of
    // four that goes past the twelfth pass, so each sensor is read 14 times.
    scriptPasses(std::vector<uint32_t>(10, 0x1000));  // ten bad passes, then good
    tStatus status;
    health.checkTemperatureSensors(status);
    EXPECT_EQ(status.getCode(), 0);
    for (Sensor s : kAll) EXPECT_EQ(rig.monitors.reads(s), 14u);
}

TEST_F(DeviceHealth, AReadErrorKeepsTheCheckGoingOnCachedValuesAndTheErrorStays) {
    // Reads at 0x4A2C fail with -52024. The check keeps that first error in status while it goes
    // on judging the cached value.
    rig.bus.failAt(0x4A2C, -52024, false);  // the receive IF monitor's temperature
    tStatus status;
    health.checkTemperatureSensors(status);
    EXPECT_EQ(status.getCode(), -52024);
    // The cached reading (0) is judged good, so the check runs its four passes.
    EXPECT_EQ(sleepsOf250().size(), 3u);
}

TEST_F(DeviceHealth, AnErrorOnEntryDoesNothing) {
    tStatus status;
    // With an error already set, readTemperatures leaves the divisor at 1 and no threshold is
    // written.
    QO_SET_STATUS(status, -52003);
    i32 sum = 0;
    u32 divisor = 1;
    health.readTemperatures(10, 1, sum, divisor, status);
    health.checkTemperatureSensors(status);
    EXPECT_EQ(divisor, 1u);
    EXPECT_TRUE(rig.monitors.thresholdWrites(Sensor::kTransmitIfLo).empty());
}

}  // namespace
