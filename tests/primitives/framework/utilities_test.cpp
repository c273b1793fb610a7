// The clock buffer's configuration sequence as the SPI words the chip receives over the bridge's
// configuration port, and the small helpers the primitives share.
#include <gtest/gtest.h>

#include "core/bridgechip/cdce18005_accessor.h"
#include "core/bridgechip/config_port_factory.h"
#include "core/primitives/framework/fpga_reference_clock_primitive.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/primitive_utilities.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"
#include "host/hw/lo1/board_bus.h"
#include "host/kal/clock_control.h"
#include "bridgechip/bridge_bar.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::FpgaReferenceClockPrimitive;
using Words = std::vector<uint32_t>;

// SetUp builds the accessor from the factory's base map, SPI map 3 and the bar's clock window,
// then builds the register map over that accessor. Both use placement new with the shared status,
// which is checked once after both are built. The chip log is cleared so each test sees only its
// own words.
class ClockBuffer : public ::testing::Test {
  protected:
    void SetUp() override {
        factory.initialize(&bar.accessor, &core, status);
        accessor = new (status, true) nVEXAK000::TICDCE18005Accessor(
            factory.getBaseRegMap(status), factory.getSpiRegMap(3, status), status, bar.clockWindow());
        map = new (status, true) nVEXAK000::nVYX3::tTICDCE18005RegMap(accessor, 0, 0, 0xFFFFFFFF);
        ASSERT_EQ(status.getCode(), 0);
        bar.ports.clockChip().clearLog();
    }
    // The map is deleted before the accessor it writes through.
    void TearDown() override {
        delete map;
        delete accessor;
    }
    maps_test::BridgeBar bar;
    nVEXAK000::nVYX3::tTallowbyBrigoCoreRegMap core{&bar.accessor, 0, 0, 0xFFFFFFFF};
    nVEXAK000::BrigoConfigPortRegMapFactory factory;
    tStatus status;
    nVEXAK000::TICDCE18005Accessor* accessor = nullptr;
    nVEXAK000::nVYX3::tTICDCE18005RegMap* map = nullptr;
};

TEST_F(ClockBuffer, ConfigurationSendsTheEightWordsInOrderAndThenNothing) {
    FpgaReferenceClockPrimitive clock(map);
    clock.configure(status);
    EXPECT_EQ(status.getCode(), 0);
    // Register 1 goes twice: first switched off with the others, then with its final value.
    EXPECT_EQ(bar.ports.clockChip().words(), (Words{0x00009D65, 0x20010006, 0x80400000, 0x80400001,
                                                    0x80400002, 0x80400004, 0xE9400003, 0x81400001}));
    bar.ports.clockChip().clearLog();
    // Again: only register 1 moves (off, then on again); every other shadow holds its value.
    clock.configure(status);
    EXPECT_EQ(bar.ports.clockChip().words(), (Words{0x80400001, 0x81400001}));
}

// With OutputDivider2 out of its window, configure stops after the fourth word and reports
// kPrimitiveNotFound. Words already sent stay sent.
TEST_F(ClockBuffer, AnUnreachableRegisterEndsTheSequence) {
    map->OutputDivider2.inWindow = false;
    FpgaReferenceClockPrimitive clock(map);
    clock.configure(status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    EXPECT_EQ(bar.ports.clockChip().words(), (Words{0x00009D65, 0x20010006, 0x80400000, 0x80400001}));
}

// With a null map, no operation index from 0 to kOperationCount - 1 is overridden, and configure
// reports kPrimitiveMissing instead of sending anything.
TEST(ClockBufferPrimitive, OverridesNothingAndNeedsItsMap) {
    FpgaReferenceClockPrimitive clock(nullptr);
    for (u32 i = 0; i < cbak::iPrimitive::kOperationCount; ++i) {
        EXPECT_FALSE(clock.overrides(static_cast<cbak::iPrimitive::Operation>(i))) << i;
    }
    tStatus status;
    clock.configure(status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveMissing);
}

// A power-rail status register whose reads come from a script.
struct ScriptedRegister {
    std::vector<u32> reads;
    size_t next = 0;
    u32 value = 0;
    // Takes the scripted values in order and gives 0 past the end. next counts every read, so the
    // tests can check how many reads were taken. A fatal status skips the read.
    void refresh(tStatus& status) {
        if (status.isFatal()) return;
        value = next < reads.size() ? reads[next] : 0;
        ++next;
    }
};

// A read matches when it has both mask bits set: 0x7 and 0xFF match 0x3, and 0x1 does not. A miss
// resets the run. Seven matches, a miss, then eight matches passes on read 16, while a 0 every
// eighth read fails after 100 reads.
TEST(PowerHysteresis, EightMatchesInARowWithinAHundredReads) {
    struct Case {
        const char* name;
        std::vector<u32> reads;
        bool result;
        size_t readsTaken;
    };
    std::vector<u32> sevenMissEight(7, 0x3);
    sevenMissEight.push_back(0x1);
    sevenMissEight.insert(sevenMissEight.end(), 8, 0x7);
    std::vector<u32> neverEight;
    for (int i = 0; i < 100; ++i) neverEight.push_back(i % 8 == 7 ? 0 : 3);
    const Case cases[] = {
        {"seven, a miss, eight", sevenMissEight, true, 16},
        {"never eight in a row", neverEight, false, 100},
        {"at once", std::vector<u32>(8, 0xFF), true, 8},
    };
    for (const Case& c : cases) {
        ScriptedRegister reg{c.reads};
        tStatus status;
        EXPECT_EQ(nVEXAK000::PowerPrimitiveUtilities::powerHysteresisCheck(reg, 0x3, status), c.result)
            << c.name;
        EXPECT_EQ(reg.next, c.readsTaken) << c.name;
    }
    ScriptedRegister reg{std::vector<u32>(8, 3)};
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    // A failed status returns false before any read is taken.
    EXPECT_FALSE(nVEXAK000::PowerPrimitiveUtilities::powerHysteresisCheck(reg, 0x3, failed));
    EXPECT_EQ(reg.next, 0u);
}

// Both rail bits go out as one write of 0x1100 to 0x204, which is 0x4 into the map at 0x200. It is
// followed by a wait of at least 100,000,000 virtual-clock units.
TEST(PowerRails, BothRailBitsInOneWriteThenAHundredMilliseconds) {
    hosthw::boards::BoardBus bus;
    nPrivateRegMap::tPrivateRegMap privateMap(&bus, 0x200, 0, 0x100);
    hostkal::takeSleepRequests();
    const u64 before = hostkal::virtualNow();
    tStatus status;
    nVEXAK000::PowerPrimitiveUtilities::setTallowbyPowerRails(privateMap, true, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.take(), (std::vector<hosthw::boards::BusAccess>{{true, 0x204, 0x1100}}));
    EXPECT_GE(hostkal::virtualNow() - before, 100'000'000u);
    nVEXAK000::PowerPrimitiveUtilities::setTallowbyPowerRails(privateMap, true, status);
    EXPECT_TRUE(bus.take().empty());  // unchanged: not sent again
    nVEXAK000::PowerPrimitiveUtilities::setTallowbyPowerRails(privateMap, false, status);
    EXPECT_EQ(bus.take(), (std::vector<hosthw::boards::BusAccess>{{true, 0x204, 0}}));
}

// The wait follows the write whether the write fails here or is skipped because of an earlier
// error.
TEST(PowerRails, TheWaitFollowsAFailedWriteToo) {
    hosthw::boards::BoardBus bus;
    nPrivateRegMap::tPrivateRegMap privateMap(&bus, 0x200, 0, 0x100);
    privateMap.PowerSetup.inWindow = false;
    const u64 before = hostkal::virtualNow();
    tStatus status;
    nVEXAK000::PowerPrimitiveUtilities::setTallowbyPowerRails(privateMap, true, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    EXPECT_GE(hostkal::virtualNow() - before, 100'000'000u);
    // An error the caller already held: the register is left alone, the rails still get their time.
    privateMap.PowerSetup.inWindow = true;
    bus.take();
    const u64 again = hostkal::virtualNow();
    nVEXAK000::PowerPrimitiveUtilities::setTallowbyPowerRails(privateMap, false, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    EXPECT_TRUE(bus.take().empty());
    EXPECT_GE(hostkal::virtualNow() - again, 100'000'000u);
}

// A value that fills the whole mask decodes as -1, except under 0x0FFF, where 0x0FFF stays 4095.
// Range is checked as low × scale to high × scale: 4095 is outside 0 to 4000, 16 is inside 10 to
// 20, and 9 is below 10.
TEST(AdcFields, DecodeByTheMasksSignClassAndCheckTheRange) {
    using nVEXAK000::DeviceHealthUtilities::decodeAndCheckAdcField;
    struct Case {
        u32 raw;
        u32 mask;
        i32 low;
        i32 high;
        i32 scale;
        i32 value;
        i64 code;
    } cases[] = {
        {0x3FFF, 0x3FFF, -10, 10, 1, -1, 0},
        {0x0FFF, 0x0FFF, 0, 5000, 1, 4095, 0},
        {0x1FFF, 0x1FFF, -10, 10, 1, -1, 0},
        {0x7FFF, 0x7FFF, -10, 10, 1, -1, 0},
        {0xFFFF8000, 0xFFFF, -40000, 0, 1, -32768, 0},
        {0x0FFF, 0x0FFF, 0, 40, 100, 4095, cbak::kPrimitiveCheckOutOfRange},
        {0x0010, 0x0FFF, 1, 2, 10, 16, 0},
        {0x0009, 0x0FFF, 1, 2, 10, 9, cbak::kPrimitiveCheckOutOfRange},
    };
    for (const Case& c : cases) {
        tStatus status;
        EXPECT_EQ(decodeAndCheckAdcField(c.raw, c.mask, c.low, c.high, c.scale, status), c.value)
            << std::hex << c.raw;
        EXPECT_EQ(status.getCode(), c.code) << std::hex << c.raw;
    }
}

TEST(SmallHelpers, SignExtensionBitSwapsAndIdOffsets) {
    using namespace nVEXAK000;
    // With sign bit 0x0800 set, the field extends to 0xFFFFF800. With that bit clear, 0x07FF is
    // kept as it is.
    EXPECT_EQ(DeviceHealthUtilities::signExtendField(0x0800, 0x0800, 0x0FFF), 0xFFFFF800u);
    EXPECT_EQ(DeviceHealthUtilities::signExtendField(0x07FF, 0x0800, 0x0FFF), 0x7FFu);
    // Bits 1 and 3 are exchanged: 0b0010 becomes 0b1000, and 0b1010, with both bits set, is
    // unchanged.
    EXPECT_EQ(swapBits(0b0010, 1, 3), 0b1000u);
    EXPECT_EQ(swapBits(0b1010, 1, 3), 0b1010u);
    EXPECT_EQ(swapBits(1, 0, 63), 0x80000000u);  // positions taken modulo 32
    EXPECT_EQ(removeIdOffset(150), 50u);
    EXPECT_FALSE(isOffsetId(99));
    EXPECT_TRUE(isOffsetId(100));
    EXPECT_TRUE(isLargeOffsetId(10000));
    EXPECT_FALSE(isLargeOffsetId(9999));
    EXPECT_EQ(removeLargeIdOffset(10007), 7u);
}

}  // namespace
