// The monitor ADC reader, the RF power meter and the device-health primitive on the virtual head: the
// request handshake, the acknowledge and its time-out on the virtual clock, the detector table and the
// temperature sums with their bounds.
#include "core/accessories/grovan/primitives/grovan_monitor_adc.h"
#include "host/kal/clock_control.h"
#include "tests/accessories/grovan/primitives/grovan_primitive_rig.h"

namespace grovan_test {
namespace {

using nVEXAK000::readAdcChannel;
using nVEXAK000::tGrovanDeviceHealthPrimitive;
using nVEXAK000::tGrovanRFPowerMeterPrimitive;

class MonitorAdc : public PrimitiveRig {
  protected:
    // Every test starts with a head on port 0.
    void SetUp() override { plug(0); }
};

TEST_F(MonitorAdc, RequestResetsTheHandshakeThenAsksForTheChannel) {
    head().setAdcReading(3, 0xBEEF);
    tStatus status;
    // The result is 0x1BEEF: the 16-bit reading 0xBEEF with bit 16 (0x10000) set on top.
    EXPECT_EQ(readAdcChannel(3, board(), status), 0x1BEEFu);
    EXPECT_EQ(status.getCode(), 0);
    // Each request makes exactly two mailbox writes, 0x100 and then 0x8, and leaves the mailbox's
    // low nine bits clear.
    EXPECT_EQ(head().writesTo(GrovanHead::kAdcMailbox), (std::vector<u32>{0x100, 0x8}));
    EXPECT_EQ(board()->MonitorChMailbox.value & 0x1FFu, 0u);
}

TEST_F(MonitorAdc, ChannelAboveSevenIsRefused) {
    tStatus status;
    EXPECT_EQ(readAdcChannel(8, board(), status), 0u);
    // Channels run from 0 to 7; channel 8 is refused with kBadSize before any mailbox write.
    EXPECT_EQ(status.getCode(), kBadSize);
    EXPECT_TRUE(head().writesTo(GrovanHead::kAdcMailbox).empty());
}

TEST_F(MonitorAdc, NoAcknowledgeTimesOutAfterAHundredMillisecondsOfVirtualTime) {
    head().setAdcSilent(true);
    hostkal::clearPrintedLines();
    const u64 before = hostkal::virtualNow();
    tStatus status;
    EXPECT_EQ(readAdcChannel(1, board(), status), 0u);
    EXPECT_EQ(status.getCode(), kTimedOut);
    const u64 waited = hostkal::virtualNow() - before;
    // The wait lasts at least 100 ms (100000000 virtual units) and stays under 150 ms.
    EXPECT_GE(waited, 100000000u);
    EXPECT_LT(waited, 150000000u);
    EXPECT_TRUE(printed("Power detector ACK register did not read true in time limit."));
}

// The deadline counts timer ticks, and virtual time goes on from test to test: each call starts on a
// tick boundary so both calls make the same number of reads before their deadlines.
void startOnATick() {
    // The tick length in virtual units is timerInterval() * 1000. The clock moves to the next
    // multiple and always moves forward, even from a boundary: with a tick of 1000000 and now at
    // 2500000, it goes to 3000000.
    const uint64_t tick = hostkal::timerInterval() * 1000;
    hostkal::advanceVirtualClockTo((hostkal::virtualNow() / tick + 1) * tick);
}

TEST_F(MonitorAdc, AnAcknowledgeSeenOnlyAtTheReadAfterTheDeadlineIsAccepted) {
    head().setAdcSilent(true);
    tStatus silent;
    startOnATick();
    readAdcChannel(2, board(), silent);
    // The silent call's read count up to its deadline sets when the acknowledge appears in the
    // second call.
    const u32 reads = head().adcResultReads();
    ASSERT_GT(reads, 2u);
    head().setAdcSilent(false);
    head().setAdcReading(2, 0x55);
    // The acknowledge shows only at the read the first call had reached by its deadline, and the
    // result 0x10055 shows it is still accepted.
    head().setAdcAckAfterReads(reads);
    tStatus status;
    startOnATick();
    EXPECT_EQ(readAdcChannel(2, board(), status), 0x10055u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(MonitorAdc, AHeadThatGoesAwayEndsTheWait) {
    head().setAdcSilent(true);
    // With the head uncabled, the wait still ends in kTimedOut within 150 ms.
    card.heads[0]->uncable();
    const u64 before = hostkal::virtualNow();
    tStatus status;
    EXPECT_EQ(readAdcChannel(0, board(), status), 0u);
    // the wait is bounded whatever the head answers
    EXPECT_EQ(status.getCode(), kTimedOut);
    EXPECT_LT(hostkal::virtualNow() - before, 150000000u);
}

TEST_F(MonitorAdc, PowerMeterMapsItsDetectorsToChannels) {
    tStatus status;
    // Meter index 0 registers four listeners.
    tGrovanRFPowerMeterPrimitive meter(0, board(), listeners, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_EQ(listeners.size(), 4u);
    // Each channel reads 0x100 + channel, so a sample's value names its channel: component 213
    // reads channel 0, 214 channel 5, 215 channel 1 and 218 channel 3.
    for (int channel = 0; channel < 8; ++channel) head().setAdcReading(channel, static_cast<u16>(0x100 + channel));
    struct Case {
        UID uid;
        i64 code;
        i32 value;
    };
    // Components 216 and 223 are refused with kInvalid, and a UID whose first field is 1 with
    // kBadSize; on any error, out stays at -1.
    const Case cases[] = {
        {{1024, 213, 0}, 0, 0x100},         {{1024, 214, 0}, 0, 0x105},  {{1024, 215, 0}, 0, 0x101},
        {{1024, 218, 0}, 0, 0x103},         {{1024, 216, 0}, kInvalid, -1}, {{1024, 223, 0}, kInvalid, -1},
        {{1, 213, 0}, kBadSize, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid.component);
        tStatus s;
        i32 out = -1;
        meter.getSample(c.uid, out, s);
        EXPECT_EQ(s.getCode(), c.code);
        EXPECT_EQ(out, c.value);
    }
}

TEST_F(MonitorAdc, PowerMeterSamplesStopAtTheFirstError) {
    tStatus status;
    tGrovanRFPowerMeterPrimitive meter(0, board(), listeners, status);
    i32 buffer[3] = {-1, -1, -1};
    // A count of 0 succeeds and leaves the buffer and the mailbox untouched.
    meter.getSamples({1024, 213, 0}, buffer, 0, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(buffer[0], -1);
    head().setAdcSilent(true);
    // With the ADC silent, the first request times out and the rest are never made: buffer[1]
    // keeps -1 and the mailbox holds only one request's two writes.
    meter.getSamples({1024, 213, 0}, buffer, 3, status);
    EXPECT_EQ(status.getCode(), kTimedOut);
    EXPECT_EQ(buffer[1], -1);
    EXPECT_EQ(head().writesTo(GrovanHead::kAdcMailbox).size(), 2u);
}

TEST_F(MonitorAdc, PowerMeterOfAnotherIndexIsRefused) {
    tStatus status;
    tGrovanRFPowerMeterPrimitive meter(2, board(), listeners, status);
    // Index 2 is refused with kInvalid and registers no listener.
    EXPECT_EQ(status.getCode(), kInvalid);
    EXPECT_EQ(listeners.size(), 0u);
}

struct TemperatureCase {
    const char* name;
    u32 sensor;
    u32 count;
    u16 reading;
    i64 code;
    i32 sum;        // after, from a start of 10
    u32 countOut;   // after, from a start of 99
    // The number of ADC requests expected, each showing as two mailbox writes.
    size_t requests;
};

TEST_F(MonitorAdc, HealthSumsChannelSevenForItsOwnSensors) {
    // Own sensors 46 and 18 add count readings to sum: 10 + 3 × 100 = 310 and 10 + 2 × 7 = 24.
    // Sensors 47 and 20 succeed and change nothing; 45 gives kNotFound. A count of 0 sets countOut
    // to 0 with no request. A count of 65536 × 1 gives 65546, while 65537 gives kBadSize with no
    // request. 65536 × 0xFFFF = 4294901760 exceeds the i32 range, so all 65536 requests are made
    // and then kBadSize leaves sum and count unchanged.
    const TemperatureCase cases[] = {
        {"own sensor", 46, 3, 100, 0, 310, 3, 3},
        {"own low id", 18, 2, 7, 0, 24, 2, 2},
        {"other head", 47, 3, 100, 0, 10, 99, 0},
        {"switch sensor", 20, 3, 100, 0, 10, 99, 0},
        {"unknown sensor", 45, 3, 100, kNotFound, 10, 99, 0},
        {"count zero", 70, 0, 100, 0, 10, 0, 0},
        {"largest count", 46, 65536, 1, 0, 65546, 65536, 65536},
        {"count too large", 46, 65537, 1, kBadSize, 10, 99, 0},
        {"sum beyond 32 bits", 46, 65536, 0xFFFF, kBadSize, 10, 99, 65536},
    };
    for (const TemperatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh primitive for each case, over the same board and bias maps.
        tGrovanDeviceHealthPrimitive health(0, board(), bias());
        head().setAdcReading(7, c.reading);
        const size_t before = head().writesTo(GrovanHead::kAdcMailbox).size();
        i32 sum = 10;
        u32 countOut = 99;
        tStatus status;
        health.getTemperature(c.sensor, c.count, sum, countOut, status);
        EXPECT_EQ(status.getCode(), c.code);
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(countOut, c.countOut);
        EXPECT_EQ(head().writesTo(GrovanHead::kAdcMailbox).size() - before, 2 * c.requests);
    }
}

TEST_F(MonitorAdc, HealthClearsTheMicroCircuitSensorBitEvenForNoReadings) {
    tStatus status;
    // The sensor register is set to 1 and flushed first, so a later 0 can only come from
    // getTemperature.
    bias()->MicroCircuitTempSensor.store(1);
    bias()->MicroCircuitTempSensor.flush(status, true);
    tGrovanDeviceHealthPrimitive health(0, board(), bias());
    i32 sum = 0;
    u32 countOut = 7;
    // Even a count of 0 writes the sensor register back to 0 and reports a count of 0.
    health.getTemperature(46, 0, sum, countOut, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(head().lastWrite(kMicroCircuitTemp), 0u);
    EXPECT_EQ(countOut, 0u);
}

}  // namespace
}  // namespace grovan_test
