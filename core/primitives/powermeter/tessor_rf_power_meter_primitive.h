// The basecard's RF power meter: raw readings of ten measurement points, each a ComponentUID of group
// 1024: the detectors of the modem board's IF LO monitors and of the IF board's monitors, and the two
// channels of the ADC of each mmWave LO block of the LO1 board. A reading is bits 15:0 of the register,
// unconverted. Also the request body that moves a sample list to the caller.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/presence.h"
#include "core/platform/status.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/regmaps/basecard/monitor_regmap.h"
#include "core/regmaps/lo1/mmwave_lo_regmap.h"
#include "core/regmaps/modem/if_lo_monitor_regmap.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class CompositePrimitiveManager;

class tTessorRFPowerMeterPrimitive : public cbak::iPrimitive {
  public:
    using IfLoMonitor = nIfLoMonitorRegMap::tIfLoMonitorRegMap;
    using MmWaveLo = nMmWaveLoRegMap::tMmWaveLoRegMap;
    using IfMonitor = nMonitorRegMap::tMonitorRegMap;

    static constexpr u16 kGroup = 1024;
    static constexpr u32 kMessageFamily = 2;  // RF configuration messages
    static constexpr u32 kTargetId = 12;
    static constexpr u32 kPointCount = 10;

    // The maps in field order; appends the ten listener entries.
    tTessorRFPowerMeterPrimitive(IfLoMonitor* transmitIfLo, IfLoMonitor* receiveIfLo, MmWaveLo* mmWaveA,
                                 MmWaveLo* mmWaveB, IfMonitor* transmitIf, IfMonitor* receiveIf,
                                 qohtl::Vector<PrimitiveListenerData>& listeners, tStatus& status);
    ~tTessorRFPowerMeterPrimitive() override = default;

    // Type 8 (initialisation after an FPGA load) runs initBoardAfterFPGALoad; other types do nothing.
    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(const u32& id, const ConfigV1_MessageType& type, tStatus& status) override;
    virtual void initBoardAfterFPGALoad(tStatus& status);
    virtual void getSample(const ConfigV1ki::ComponentUID& uid, u32& value, tStatus& status);
    // Stops at the first failing reading; the values stored before it stay.
    virtual void getSamples(const ConfigV1ki::ComponentUID& uid, u32* values, u32 count, tStatus& status);
    // One register reading; the instance is not looked at.
    void readDetector(const ConfigV1ki::ComponentUID& uid, u32& value, tStatus& status);
    // What confirms a reading of all ones: bits 31:16 of a value register may be set, so all ones may be
    // a reading of 0xFFFF (null: nothing does, and all ones is no answer).
    void setPresence(const iDevicePresence* presence) { presence_ = presence; }

  private:
    IfLoMonitor* transmitIfLo_;
    IfLoMonitor* receiveIfLo_;
    MmWaveLo* mmWaveA_;
    MmWaveLo* mmWaveB_;
    IfMonitor* transmitIf_;
    IfMonitor* receiveIf_;
    const iDevicePresence* presence_ = nullptr;
};

// Samples in one request: the count sizes a kernel buffer and a loop under the device lock.
constexpr u64 kMaxPowerMeterSamples = 65536;

// The sample request's body: count above the cap gives -52005 before anything is allocated; the
// kernel buffer is zeroed, filled through the composite manager and copied out as count words (exactly
// the caller's array, whatever the readings reported; words not read stay zero).
void getSamplesForCaller(CompositePrimitiveManager& composite, const nQOAPAL000::tEventDescriptor& event,
                         u32 instance, u32 selector, const ConfigV1ki::ComponentUID& uid, u64 samples, u32 count,
                         tStatus& status);

}  // namespace nVEXAK000
