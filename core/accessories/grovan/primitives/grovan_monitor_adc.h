// The Bravant board's eight-channel monitor ADC and its two users on a Grovan head: the RF power
// meter (four detector channels behind group-1024 components) and the device-health primitive (the
// head's temperature, channel 7). Readings are raw 16-bit codes; their meaning is the caller's.
#pragma once

#include "core/accessories/grovan/primitives/grovan_primitive_support.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace listmodek {
class ListModeRegisterReadResources;
}

namespace nVEXAK000 {

// Requests a conversion of channel (0-7) and waits at most 100 ms for its acknowledge; the final
// content of the channel's result register (bit 16 acknowledge, bits 0-15 the reading). 0 on error:
// channel above 7 -52005, no acknowledge in time -52007, register outside its window -52006. The wait
// also ends, with their code, once the device aborts the waits of `aborts` (removal, stop, reset).
u32 readAdcChannel(u8 channel, tGrovanBoardControlMap* board, tStatus& status,
                   const listmodek::ListModeRegisterReadResources* aborts = nullptr);

class tGrovanRFPowerMeterPrimitive final : public cbak::iPrimitive {
  public:
    static constexpr u32 kDetectorCount = 4;

    tGrovanRFPowerMeterPrimitive(u8 topologyIndex, tGrovanBoardControlMap* board, ListenerVector& listeners,
                                 tStatus& status);
    ~tGrovanRFPowerMeterPrimitive() override = default;

    using cbak::iPrimitive::ConfigV1_sendMessage;
    // Message 8 re-initialises (nothing to do); every other message is ignored.
    void ConfigV1_sendMessage(const u32& id, const ConfigV1_MessageType& type, tStatus& status) override;

    void initBoardAfterFPGALoad(tStatus& status);
    // One raw reading of the detector behind uid: wrong group -52005, unknown component -52003.
    void getSample(const ConfigV1ki::ComponentUID& uid, i32& out, tStatus& status);
    // count readings into buffer, stopping at the first error (later entries untouched).
    void getSamples(const ConfigV1ki::ComponentUID& uid, i32* buffer, u32 count, tStatus& status);
    // What ends the conversion waits early (null: only their deadline).
    void setWaitAborts(const listmodek::ListModeRegisterReadResources* aborts) { aborts_ = aborts; }

  private:
    tGrovanBoardControlMap* board_;
    const listmodek::ListModeRegisterReadResources* aborts_ = nullptr;
    // Component number of each detector, in ascending order, and its ADC channel.
    u8 components_[kDetectorCount];
    u8 channels_[kDetectorCount];
};

class tGrovanDeviceHealthPrimitive final : public nQOAPALS100::tHeapObject {
  public:
    // Any topology index: a sensor id of another accessory is simply not this head's.
    tGrovanDeviceHealthPrimitive(u8 topologyIndex, tGrovanBoardControlMap* board, tGrovanBiasControlMap* bias);
    virtual ~tGrovanDeviceHealthPrimitive() = default;

    // Largest reading count: each reading is a conversion under the device lock.
    static constexpr u64 kMaxReadings = DeviceHealthUtilities::kMaxTemperatureReadings;

    // Adds count readings of channel 7 to sum and sets countOut to count, when sensor belongs to this
    // head; a sensor of another accessory leaves everything untouched. The sum is formed in 64 bits and
    // stored only if it fits (else -52005, outputs untouched). An abort of the device's waits also ends
    // the run between two readings.
    void getTemperature(u32 sensor, u32 count, i32& sum, u32& countOut, tStatus& status);

    // The topology index a sensor id belongs to (6 and -52006 for an unknown id).
    static u8 sensorTopologyIndex(u32 sensor, tStatus& status);
    u8 topologyIndex() const { return topologyIndex_; }
    // What ends the conversion waits early (null: only their deadline).
    void setWaitAborts(const listmodek::ListModeRegisterReadResources* aborts) { aborts_ = aborts; }

  private:
    const listmodek::ListModeRegisterReadResources* aborts_ = nullptr;
    u8 topologyIndex_;
    tGrovanBoardControlMap* board_;
    tGrovanBiasControlMap* bias_;
};

}  // namespace nVEXAK000
