#include "core/accessories/morvex/morvex_health_primitive.h"

#include "core/platform/presence.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

namespace {
constexpr i32 kLowestDegrees = -40;
constexpr i32 kHighestDegrees = 150;
// The 14-bit reading (bits 15-2 of the read-back) with its sign in bit 13.
constexpr u32 kReadingMask = 0x3FFF;
}  // namespace

i32 tMorvexDeviceHealthPrimitive::positionOfChannel(u32 channel) {
    if (channel == 18) return 0;
    if (channel == 19) return 1;
    if (channel >= 20 && channel <= 23) return static_cast<i32>(channel - 18);
    if (channel >= 46 && channel <= 71) return static_cast<i32>(channel & 1);
    return -1;
}

void tMorvexDeviceHealthPrimitive::getTemperature(u32 channel, u32 count, i32* sum, i32* scale, tStatus& status) {
    if (status.isFatal()) return;
    const i32 position = positionOfChannel(channel);
    if (position < 0) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    if (position != instance_) return;
    if (sum == nullptr || scale == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    // Every reading may reach 150 x 32: a count the i32 sum cannot hold is refused before any sampling.
    if (u64{count} * kHighestDegrees * kScalePerSample > 0x7FFFFFFFull || count > kMaxSamples) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    auto& power = control_->BiasBoardTempSensorPowerControl;
    power.setBits0_7(0);
    power.flush(status, true);
    auto& readback = control_->BiasBoardTempSensorReadback;
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        // The read-back uses bits 2-15 only: all ones is a card that left the bus, not -1/32 degree.
        if (!refreshAnswered(readback, nullptr, status)) break;
        const u32 reading = readback.getBits2_15();
        const i32 value = DeviceHealthUtilities::decodeAndCheckAdcField(
            reading, kReadingMask, kLowestDegrees, kHighestDegrees, static_cast<i32>(kScalePerSample), status);
        if (status.isFatal()) break;
        *sum += value;
    }
    *scale = static_cast<i32>(count * kScalePerSample);
}

}  // namespace nVEXAK000
