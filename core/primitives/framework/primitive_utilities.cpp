#include "core/primitives/framework/primitive_utilities.h"

#include "core/platform/time.h"
#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

namespace PowerPrimitiveUtilities {

namespace {
constexpr u32 kMainRailBit = 1u << 12;
constexpr u32 kSecondRailBit = 1u << 8;
constexpr u64 kRailSettleMs = 100;
}  // namespace

void setTallowbyPowerRails(nPrivateRegMap::tPrivateRegMap& privateMap, bool on,
                           nQOAPALS100::tStatus& status) {
    // After an earlier failure the register is left alone, but the rails still get their settling time:
    // a power-down that failed half-way must not let the next power-up find them mid-transition.
    if (status.isNotFatal()) {
        auto& setup = privateMap.PowerSetup;
        setup.store(on ? (setup.value | kMainRailBit) : (setup.value & ~kMainRailBit));
        setup.store(on ? (setup.value | kSecondRailBit) : (setup.value & ~kSecondRailBit));
        setup.flush(status, false);
    }
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterMillisecondSleepForAtLeast<1>, nQOAPAL000::tTimebaseEfficient>
        settle(kRailSettleMs, nQOAPAL200_kTimeUnitMillisecond, true);
    settle.waitForTimeout();
}

}  // namespace PowerPrimitiveUtilities

namespace DeviceHealthUtilities {

i32 decodeAndCheckAdcField(u32 raw, u32 mask, i32 low, i32 high, i32 scale, nQOAPALS100::tStatus& status) {
    u32 value = static_cast<u16>(raw & mask);
    u32 signBit = 0;
    switch (mask & 0xF000u) {
        case 0x1000u:
            signBit = 1u << 12;
            break;
        case 0x3000u:
            signBit = 1u << 13;
            break;
        case 0x7000u:
            signBit = 1u << 14;
            break;
        case 0xF000u:
            signBit = 1u << 15;
            break;
        default:
            break;
    }
    if (signBit != 0 && (value & signBit) != 0) value |= ~mask;
    const i32 decoded = static_cast<i32>(value);
    // The limits are scaled in 64 bits: a wide scale must not wrap a limit into range.
    const i64 lowLimit = static_cast<i64>(low) * scale;
    const i64 highLimit = static_cast<i64>(high) * scale;
    if ((decoded < lowLimit || decoded > highLimit) && status.isNotFatal()) {
        QO_SET_STATUS(status, cbak::kPrimitiveCheckOutOfRange);
    }
    return decoded;
}

}  // namespace DeviceHealthUtilities

}  // namespace nVEXAK000
