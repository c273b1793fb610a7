// The RF power meter on the virtual boards: the ten points and what each reads, the double reads, the
// ADC channel select, errors, and the sample request's cap and zeroed buffer.
#include <algorithm>
#include <deque>

#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/powermeter/tessor_rf_power_meter_primitive.h"
#include "core/regmaps/basecard/if_receive_regmap.h"
#include "core/regmaps/basecard/if_transmit_regmap.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "tests/primitives/framework/fake_managers.h"
#include "tests/platform/fake_presence.h"
#include "tests/primitives/lo/lo_rig.h"

namespace {

using lotest::BusAccess;
using nQOAPALS100::tStatus;
using nVEXAK000::tTessorRFPowerMeterPrimitive;
using UID = ConfigV1ki::ComponentUID;

constexpr uint32_t kTxIfDetector = 0x2A24;
constexpr uint32_t kRxIfDetector = 0x4A24;
constexpr uint32_t kTxIfLo = 0x2320;  // +0 reading 0, +4 reading 1
constexpr uint32_t kRxIfLo = 0x4320;
constexpr uint32_t kAdcSelA = 0x728C;
constexpr uint32_t kAdcSelB = 0x730C;

// The IF board's monitor detectors: each read answers the next scripted word, then the last one again.
class IfDetectors final : public hosthw::boards::DaughterModel {
  public:
    bool covers(uint32_t address) const override { return address == kTxIfDetector || address == kRxIfDetector; }
    uint32_t read(uint32_t address) override {
        std::deque<uint32_t>& s = address == kTxIfDetector ? tx : rx;
        const uint32_t v = s.front();
        if (s.size() > 1) s.pop_front();
        return v;
    }
    void write(uint32_t, uint32_t) override {}
    std::deque<uint32_t> tx{0};
    std::deque<uint32_t> rx{0};
};

class PowerMeter : public lotest::LoRig {
  protected:
    PowerMeter() {
        bus.attach(&detectors);
        meter.reset(new (scratch, true) tTessorRFPowerMeterPrimitive(
            &modemTx.IfTxLoMonitorWin, &modemRx.IfRxLoMonitorWin, &lo1Common.MmWave0_LoWin,
            &lo1Common.MmWave1_LoWin, &ifTx.IfTxMonitorWin, &ifRx.IfRxMonitorWin, listeners, scratch));
    }
    ~PowerMeter() override { bus.detach(&detectors); }
    i64 sample(UID uid, uint32_t& value) {
        tStatus status;
        meter->getSample(uid, value, status);
        return status.getCode();
    }

    IfDetectors detectors;
    nIfTransmitRegMap::tIfTransmitRegMap ifTx{&bus, scratch, 0x2800, 0, 0x800};
    nIfReceiveRegMap::tIfReceiveRegMap ifRx{&bus, scratch, 0x4800, 0, 0x800};
    qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
    std::unique_ptr<tTessorRFPowerMeterPrimitive> meter;
};

TEST_F(PowerMeter, ListensUnderItsTenPointsInOrder) {
    ASSERT_EQ(scratch.getCode(), 0);
    const uint8_t components[] = {241, 243, 211, 221, 212, 222, 216, 217, 226, 227};
    const uint32_t sides[] = {1, 0, 1, 0, 1, 0, 0, 0, 1, 1};
    ASSERT_EQ(listeners.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(listeners[i].uid, (UID{1024, components[i], 0}));
        EXPECT_EQ(listeners[i].kind, 2u);
        EXPECT_EQ(listeners[i].index, sides[i]);
        EXPECT_EQ(listeners[i].settingId, 12u);
    }
}

struct PointCase {
    uint8_t component;
    uint32_t address;  // the value register read
    size_t reads;      // per sample
    uint32_t expected;
};

// Every point with the register it reads and the value that reaches the caller: bits 15:0 only.
TEST_F(PowerMeter, TableOfPointsAndTheirReadings) {
    modem.setPowerReading(0, 0, 0x1111);
    modem.setPowerReading(0, 1, 0x2222);
    modem.setPowerReading(1, 0, 0x3333);
    modem.setPowerReading(1, 1, 0x4444);
    detectors.tx = {0x5555};
    detectors.rx = {0xABCD6666};
    lo1.setAdcSample(0, 1, 0x7777);
    lo1.setAdcSample(0, 2, 0xFFFF8888);
    lo1.setAdcSample(1, 1, 0x9999);
    lo1.setAdcSample(1, 2, 0x0AAA);
    const PointCase cases[] = {
        {211, kTxIfLo, 1, 0x1111},          {212, kTxIfLo + 4, 2, 0x2222},      {221, kRxIfLo, 1, 0x3333},
        {222, kRxIfLo + 4, 2, 0x4444},      {241, kTxIfDetector, 2, 0x5555},    {243, kRxIfDetector, 2, 0x6666},
        {216, 0x7290, 1, 0x7777},           {217, 0x7290, 1, 0x8888},           {226, 0x7310, 1, 0x9999},
        {227, 0x7310, 1, 0x0AAA},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.component));
        clearLog();
        uint32_t value = 0;
        ASSERT_EQ(sample(UID{1024, c.component, 0}, value), 0);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(readsIn(c.address, 4), c.reads);
    }
}

TEST_F(PowerMeter, SamplesOfTheDoubleReadPointsKeepEverySecondReading) {
    detectors.tx = {1, 2, 3, 4, 5, 6, 7};
    uint32_t values[3] = {};
    tStatus status;
    meter->getSamples(UID{1024, 241, 0}, values, 3, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(values[0], 2u);
    EXPECT_EQ(values[1], 4u);
    EXPECT_EQ(values[2], 6u);
    clearLog();
    meter->getSamples(UID{1024, 212, 0}, values, 3, status);
    EXPECT_EQ(readsIn(kTxIfLo + 4, 4), 6u);
    clearLog();
    meter->getSamples(UID{1024, 212, 0}, values, 0, status);
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(PowerMeter, TheAdcSelectIsWrittenOnlyWhenTheChannelChanges) {
    uint32_t value = 0;
    ASSERT_EQ(sample(UID{1024, 216, 0}, value), 0);
    ASSERT_EQ(sample(UID{1024, 216, 0}, value), 0);
    EXPECT_EQ(writesIn(kAdcSelA, 4), (std::vector<BusAccess>{{true, kAdcSelA, 1}}));
    EXPECT_EQ(readsIn(0x7290, 4), 2u);
    clearLog();
    for (uint8_t c : {217, 216, 217}) ASSERT_EQ(sample(UID{1024, c, 0}, value), 0);
    EXPECT_EQ(writesIn(kAdcSelA, 4).size(), 3u);
    // A list abort of the LO1 path marks the block dirty: the next reading rewrites the select.
    clearLog();
    lo1Common.MmWave1_LoWin.Lo1AdcSelReg.store(1);
    lo1Common.MmWave1_LoWin.Lo1AdcSelReg.flush(scratch, true);
    clearLog();
    lo1Common.MmWave1_LoWin.markDirtyRegMap();
    ASSERT_EQ(sample(UID{1024, 226, 0}, value), 0);
    EXPECT_EQ(writesIn(kAdcSelB, 4), (std::vector<BusAccess>{{true, kAdcSelB, 1}}));
}

TEST_F(PowerMeter, Refusals) {
    struct Case {
        UID uid;
        i64 code;
    } cases[] = {{{1, 211, 0}, -52005}, {{1024, 213, 0}, -52005}, {{1024, 211, 5}, 0}};
    modem.setPowerReading(0, 0, 0x42);
    for (const Case& c : cases) {
        uint32_t value = 0xDEAD;
        clearLog();
        EXPECT_EQ(sample(c.uid, value), c.code);
        EXPECT_EQ(value, c.code == 0 ? 0x42u : 0xDEADu);
        if (c.code != 0) {
            EXPECT_TRUE(bus.log().empty());
        }
    }
}

TEST_F(PowerMeter, AFailedReadStopsTheSampleAndTheList) {
    detectors.tx = {0x10, 0x20};
    uint32_t v = 0;
    ASSERT_EQ(sample(UID{1024, 241, 0}, v), 0);
    bus.failAt(kTxIfDetector, -52018);
    clearLog();
    uint32_t values[2] = {0xAA, 0xBB};
    tStatus status;
    meter->getSamples(UID{1024, 241, 0}, values, 2, status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(readsIn(kTxIfDetector, 4), 1u);  // the second reading is not made
    EXPECT_EQ(values[0], 0xAAu);
    EXPECT_EQ(values[1], 0xBBu);
    bus.clearFailures();
    // A select that cannot be written: the ADC value is not read, the old cached bits come back.
    bus.failAt(kAdcSelA, -52018);
    v = 0;
    EXPECT_EQ(sample(UID{1024, 217, 0}, v), -52018);
    EXPECT_EQ(readsIn(0x7290, 4), 0u);
}

// Bits 31:16 of a value register may be set on a card that answers, so a word of all ones is a reading
// of 0xFFFF there; it is no answer only once the card's presence says the card left the bus. Only a
// word of all ones costs the extra look.
TEST_F(PowerMeter, AWordOfAllOnesIsAReadingWhileTheCardAnswers) {
    presencetest::FakePresence presence;
    meter->setPresence(&presence);
    struct Case {
        const char* what;
        uint32_t word;
        bool there;
        i64 code;
        uint32_t value;
        int looks;  // 243 is read twice a sample; a refused first reading ends it
    } const cases[] = {
        {"a reading with its high bits set", 0xFFFF8888, false, 0, 0x8888, 0},
        {"all ones from a card that answers", 0xFFFFFFFF, true, 0, 0xFFFF, 2},
        {"all ones from a card gone from the bus", 0xFFFFFFFF, false, -52018, 0x8888, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        detectors.rx = {0x8888};
        uint32_t value = 0;
        ASSERT_EQ(sample(UID{1024, 243, 0}, value), 0);  // the cache holds 0x8888
        presence.there = c.there;
        presence.asked = 0;
        detectors.rx = {c.word};
        lo1.setAdcSample(1, 2, c.word);
        value = 0;
        EXPECT_EQ(sample(UID{1024, 243, 0}, value), c.code);
        EXPECT_EQ(value, c.value);  // on a refusal, the bits the cache held
        EXPECT_EQ(presence.asked.load(), c.looks);
        presence.asked = 0;
        value = 0;
        EXPECT_EQ(sample(UID{1024, 227, 0}, value), c.code);
        if (c.code == 0) EXPECT_EQ(value, c.value);
        EXPECT_EQ(presence.asked.load(), c.looks == 0 ? 0 : 1);
        presence.there = true;
    }
}

}  // namespace

namespace {

// A basecard manager that hands sample requests to the power meter, as the device's manager does.
class MeterManager final : public primtest::FakeBasecardManager {
  public:
    MeterManager(tTessorRFPowerMeterPrimitive* meter, primtest::Journal* journal)
        : primtest::FakeBasecardManager("base", journal), meter_(meter) {}
    void getSamples(u32, u32, const UID& uid, u32* buffer, u32 count, tStatus& status) override {
        meter_->getSamples(uid, buffer, count, status);
    }

  private:
    tTessorRFPowerMeterPrimitive* meter_;
};

// The sample request's body: the cap, the buffer zeroed first, exactly count words copied out.
class SampleRequest : public PowerMeter {
  protected:
    SampleRequest() : manager(meter.get(), &journal) {
        manager.own(meter.get(), {UID{1024, 241, 0}});
        tStatus status;
        composite.setBasecardManager(&manager, status);
        EXPECT_EQ(status.getCode(), 0);
        hostkal::registerUserRange(samples, sizeof(samples));
    }
    ~SampleRequest() override { hostkal::unregisterUserRange(samples); }
    i64 request(u32 count, u64 address) {
        tStatus status;
        nVEXAK000::getSamplesForCaller(composite, event, 0, 0, UID{1024, 241, 0}, address, count, status);
        return status.getCode();
    }

    primtest::Journal journal;
    MeterManager manager;
    nVEXAK000::CompositePrimitiveManager composite{nullptr};
    nVEXAK000::nQOAPAL000::tEventDescriptor event{nullptr};
    u32 samples[5] = {};
};

TEST_F(SampleRequest, CountsAboveTheCapAreRefusedBeforeAnyAllocation) {
    const u64 allocations = hostkal::allocationStats().totalAllocations;
    EXPECT_EQ(request(65537, 0x10), -52005);
    EXPECT_EQ(request(0xFFFFFFFFu, 0x10), -52005);  // count x 4 would wrap in 32 bits
    EXPECT_EQ(hostkal::allocationStats().totalAllocations, allocations);
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(SampleRequest, ReadingsReachTheCallerAndAnEarlyStopLeavesZeros) {
    detectors.tx = {1, 2, 3, 4, 5, 6, 7, 8};
    std::fill(std::begin(samples), std::end(samples), 0x55u);
    EXPECT_EQ(request(4, reinterpret_cast<u64>(samples)), 0);
    EXPECT_EQ(samples[0], 2u);
    EXPECT_EQ(samples[3], 8u);
    EXPECT_EQ(samples[4], 0x55u);  // never past the caller's count
    // A reading fails midway: the caller gets the readings before it and zeros, never stale memory.
    detectors.tx = {1, 2};
    std::fill(std::begin(samples), std::end(samples), 0x55u);
    bus.clearLog();
    tStatus status;
    u32 one = 0;
    meter->getSample(UID{1024, 241, 0}, one, status);
    bus.failAt(kTxIfDetector, -52018);
    EXPECT_EQ(request(3, reinterpret_cast<u64>(samples)), -52018);
    EXPECT_EQ(samples[0], 0u);
    EXPECT_EQ(samples[1], 0u);
    EXPECT_EQ(samples[2], 0u);
    EXPECT_EQ(samples[3], 0x55u);
}

}  // namespace
