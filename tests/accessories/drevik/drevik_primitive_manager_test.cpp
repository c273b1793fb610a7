// The Drevik primitive manager: temperatures by sensor number and accessory position, the sample cap,
// the sensors of each build's switches, creation once (and again after no memory), thermal-alert
// arming and disarming, the spurious-alert wait, and the calls that route by component.
#include "tests/accessories/drevik/drevik_rig.h"

#include "core/accessories/drevik/drevik_primitive_manager.h"
#include "core/platform/features.h"
#include "host/kal/kal_control.h"

namespace drevik_test {
namespace {

using nVEXAK000::tDrevikPrimitiveManager;

// The manager is built over the rig's identity, maps and power primitive. made receives the
// construction status and is never checked.
class DrevikManager : public DrevikRig {
  protected:
    DrevikManager() {
        // Conversions of the bias boards' sensors are always done.
        for (u32 id : {kTx, kRx, kL2}) board(id).setState(0x60, 0x80000000u);
    }
    // initBoardAfterFPGALoad is the step that creates the primitives; temperature reads before it
    // succeed without doing anything.
    void init(tStatus& s) { manager.initBoardAfterFPGALoad(s); }
    // Each write to the TMP122 register with bit 30 set counts as one conversion start.
    size_t tmp122Starts() {
        size_t n = 0;
        for (u32 v : writesAt(Zr1PowerControl::kTmp122)) n += (v >> 30) & 1;
        return n;
    }
    tStatus made;
    tDrevikPrimitiveManager manager{identity, &maps, &power, made};
};

// Sensor 46 reads -40 sixteenths: 4 samples sum to -160, and the scale is 16 per sample, 64.
// Sensor 47 belongs to the other head, so it leaves the status, the bus and the scale untouched. A
// count of 0 succeeds with sum and scale both 0. A count of 65539 is refused before any bus
// access.
TEST_F(DrevikManager, TemperaturesBySensorNumber) {
    head.powerControl().setTemperatureSixteenths(-40);  // -2.5 degrees
    board(kTx).setState(0x64, 0x7F8);                   // -8 eighths
    board(kTx).setState(0x68, (0x40u << 16) | 0x20);
    tStatus s;
    init(s);
    ASSERT_EQ(s.getCode(), 0);
    const bool dual = ::featureToggleZR1LinkDualBias();
    const bool lo = ::featureToggleZR1LinkLoBias();
    struct Case {
        u32 sensor, count;
        i64 code;
        i32 sum, scale;  // scale -1: left as preset
    };
    // Sensors 64 and 18 are refused with kStatusBadSize, yet their scale is set to the count.
    // Sensor 54 reads eighths: 2 samples of -8 give -16, with scale 16. Sensor 56 takes 0x68's low
    // half, so 4 * 0x20 with scale 128; sensor 58 takes the upper half, 0x40 with scale 32. Sensor
    // 48 fails when LO is built in because this fixture never links the boards.
    const Case cases[] = {
        {46, 4, 0, -160, 64},
        {47, 4, 0, 0, -1},  // the other head's sensor: nothing
        {46, 0, 0, 0, 0},
        {46, 65539, nQOAPALS100::kStatusBadSize, 0, -1},
        {64, 3, nQOAPALS100::kStatusBadSize, 0, 3},
        {18, 2, nQOAPALS100::kStatusBadSize, 0, 2},
        {45, 1, nQOAPALS100::kStatusNotFound, 0, -1},
        {48, 4, lo ? nQOAPALS100::kStatusHardwareCheckFailed : nQOAPALS100::kStatusNotSupported, 0, 64},
        {54, 2, dual ? 0 : nQOAPALS100::kStatusNotSupported, dual ? -16 : 0, 16},
        {56, 4, dual ? 0 : nQOAPALS100::kStatusNotSupported, dual ? 4 * 0x20 : 0, 128},
        {58, 1, dual ? 0 : nQOAPALS100::kStatusNotSupported, dual ? 0x40 : 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sensor << " x" << c.count);
        bus.clearLog();
        tStatus t;
        // The scale is preset to -1 so that cases which never write it keep -1.
        i32 sum = 0, scale = -1;
        manager.getTemperature(c.sensor, c.count, &sum, &scale, t);
        EXPECT_EQ(t.getCode(), c.code);
        if (c.code == 0) EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(scale, c.scale);
        // Each sample of sensor 46 starts exactly one conversion.
        if (c.sensor == 46 && c.code == 0) EXPECT_EQ(tmp122Starts(), c.count);
        if (c.sensor == 47 || c.count == 65539) EXPECT_TRUE(bus.log().empty());
    }
}

// A bias board's temperature register of all ones (bits no field uses) is a card that left the bus, not
// a reading of -1.
TEST_F(DrevikManager, ABiasTemperatureOfAllOnesIsNoReading) {
    if (!::featureToggleZR1LinkDualBias()) GTEST_SKIP() << "the dual-bias boards are not built in";
    tStatus s;
    init(s);
    ASSERT_EQ(s.getCode(), 0);
    for (u32 sensor : {54u, 56u, 58u}) {
        // Sensor 54 reads register 0x64; sensors 56 and 58 read 0x68. The sum, preset to 5, must
        // stay 5.
        board(kTx).setState(sensor == 54 ? 0x64 : 0x68, 0xFFFFFFFFu);
        tStatus t;
        i32 sum = 5, scale = -1;
        manager.getTemperature(sensor, 1, &sum, &scale, t);
        EXPECT_EQ(t.getCode(), nQOAPALS100::kStatusHardwareCheckFailed) << sensor;
        EXPECT_EQ(sum, 5) << sensor;
    }
}

// A conversion that never finishes is given up after at least 500 ms with
// kStatusHardwareCheckFailed. The scale is still set to 16 for the single sample.
TEST_F(DrevikManager, AStuckConversionTimesOutAfterHalfASecond) {
    tStatus s;
    init(s);
    head.powerControl().setTmp122Stuck(true);
    i32 sum = 0, scale = 0;
    const u64 ms = elapsedMs([&] { manager.getTemperature(46, 1, &sum, &scale, s); });
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_GE(ms, 500u);
    EXPECT_EQ(scale, 16);
}

// Before initialisation the call succeeds and scale keeps its 7. After initialisation a null sum
// is refused with kStatusBadSize.
TEST_F(DrevikManager, NothingBeforeInitialisationAndNullOutputsRefused) {
    tStatus s;
    i32 sum = 0, scale = 7;
    manager.getTemperature(46, 1, &sum, &scale, s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(scale, 7);
    init(s);
    manager.getTemperature(46, 1, nullptr, &scale, s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusBadSize);
}

// Failing allocations from the first one makes init fail with kStatusMemoryFull and leaves the
// manager uninitialised. A later init creates the primitives, and a further init keeps the same
// health object, so they are created only once.
TEST_F(DrevikManager, PrimitivesAreCreatedOnceAndAgainAfterNoMemory) {
    hostkal::failAllocationsFrom(1);
    tStatus s;
    init(s);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusMemoryFull);
    EXPECT_FALSE(manager.isInitialized());
    tStatus again;
    init(again);
    EXPECT_EQ(again.getCode(), 0);
    ASSERT_TRUE(manager.isInitialized());
    auto* health = manager.health();
    init(again);
    EXPECT_EQ(manager.health(), health);
}

// The manager routes these calls by component and has none. Non-empty settling and filter lists
// get kStatusNotFound. A null settling pointer with count 2 gets kStatusBadSize, while count 0 is
// accepted. Switches and commit succeed. No call touches the bus.
TEST_F(DrevikManager, RoutedCallsFindNothing) {
    tStatus s;
    EXPECT_TRUE(manager.getComponentUIDs(s).empty());
    ConfigV1ki::SettlingSetting settling{};
    manager.setSettlingAfterIO(0, &settling, 1, s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusNotFound);
    tStatus null;
    manager.setSettlingAfterIO(0, nullptr, 2, null);
    EXPECT_EQ(null.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus none;
    manager.setSettlingAfterIO(0, nullptr, 0, none);
    EXPECT_EQ(none.getCode(), 0);
    ConfigV1ki::FilterSetting filter{};
    tStatus f;
    manager.setFilters(&filter, 1, f);
    EXPECT_EQ(f.getCode(), nQOAPALS100::kStatusNotFound);
    tStatus quiet;
    manager.setSwitches(nullptr, 3, quiet);
    manager.commitSettings(quiet);
    EXPECT_EQ(quiet.getCode(), 0);
    EXPECT_TRUE(bus.log().empty());
}

class DrevikThermalAlert : public DrevikManager {
  protected:
    // Builds without dual-bias boards skip these tests; otherwise the boards are linked before
    // each test so arming can reach the Tx board's registers.
    void SetUp() override {
        if (!::featureToggleZR1LinkDualBias()) GTEST_SKIP() << "the thermal alert is armed only with the dual bias boards";
        linkAll();
    }
};

// Arming puts the limit 70 in bits 8 to 15 of 0x884, clears bit 18 of 0x880, and enables with a
// single write of bit 2 to 0x898. Disabling writes bit 3 to 0x898 and sets bit 18 again.
TEST_F(DrevikThermalAlert, ArmingSetsTheLimitWaitsForQuietAndEnables) {
    board(kTx).setState(0x68, 0x190u << 16);
    tStatus s;
    init(s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(writesAt(0x884).back() & 0xFF00, 70u << 8);
    EXPECT_EQ(writesAt(0x880).back() & (1u << 18), 0u);
    EXPECT_EQ(writesAt(0x898), std::vector<u32>{1u << 2});
    bus.clearLog();
    manager.disableInterrupts(s);
    EXPECT_EQ(writesAt(0x898), std::vector<u32>{1u << 3});
    EXPECT_NE(writesAt(0x880).back() & (1u << 18), 0u);
}

TEST_F(DrevikThermalAlert, AnOpenSecondChannelIsNotArmedButTheInterruptIs) {
    // Neither the limit nor 0x880 is written, but the interrupt is still enabled.
    board(kTx).setState(0x68, 0x1000u << 16);  // -4096: open diode
    tStatus s;
    init(s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_TRUE(writesAt(0x884).empty());
    EXPECT_TRUE(writesAt(0x880).empty());
    EXPECT_EQ(writesAt(0x898), std::vector<u32>{1u << 2});
}

TEST_F(DrevikThermalAlert, AnAlertThatNeverClearsIsLoggedAndArmingGoesOn) {
    // State 1 in 0x98 keeps an alert pending. Arming waits at least 250 ms for it to clear, logs
    // it, and goes on; its enable write carries bit 0 alongside bit 2.
    board(kTx).setState(0x98, 1);
    tStatus s;
    EXPECT_GE(elapsedMs([&] { init(s); }), 250u);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_TRUE(printed("Thermal alert detected before IRQ is enabled"));
    EXPECT_EQ(writesAt(0x898), std::vector<u32>{(1u << 2) | 1u});
}

}  // namespace
}  // namespace drevik_test
