// wqtifwprim::GenDataPathControl: the DSP data path of one generation engine: start, stop and flush
// handshakes as numbered actions, the dynamic delay, marker offset and buffer delays, the pipeline and
// group delays, the data-path error check and the idle report for the reservation back end.
#pragma once

#include "core/primitives/ifw/data_path_shared.h"
#include "core/regaccess/listmode/poller.h"
#include "core/regmaps/ifw/wqt_generation_registers.h"

namespace wqtifwprim {

class GenDataPathControl final : public datapathki::DataPathGenControlInterface {
  public:
    using Registers = nWQTGenerationRegisters::tWQTGenerationRegisters;
    static constexpr u16 kDelayStep = 8;

    GenDataPathControl(Registers* registers, u8 subsystemId, u8 engineIndex, RegisterPoller::PollerStore* pollers,
                       StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools,
                       rfvrdreserve::iDeviceActivityAccessRegistry* activityManager, tStatus& status);
    ~GenDataPathControl() override = default;

    // 1 start, 2 stop, 3 wait for done, 4 strobe 0, 5 nothing, 6 flush (the dynamic delay is saved and
    // zeroed), 7 wait for the flush and restore the saved delay (0 when none is saved); others -52005.
    void executeActions(const u32* actions, u32 count, tStatus& status) override;
    void checkStatus(datapathki::DataPathStatus& result, tStatus& status) override;
    void pulseStrobes(const datapathki::DataPathStrobes& strobes, tStatus& status) override;
    bool isIdle(tStatus& status) override;
    void readDSPGroupDelay(Number& delay, tStatus& status) override { shared_.readDSPGroupDelay(delay, status); }
    void readDSPPipelineDelay(u32& delay, tStatus& status) override;
    void getDSPDynamicDelayRange(u32& minimum, u32& maximum, tStatus& status) override;
    void getDSPDynamicDelayRange(u32& minimum, u32& maximum, u32& step, tStatus& status);
    // Clamped to the range; coarse steps of 8 and the rest as the fine part.
    void programDSPDynamicDelay(i32 delay, tStatus& status) override;
    void programControlBit(bool value, tStatus& status) override;
    void getAnalogFrontEndDelayFxpConfig(Configuration& config, tStatus& status) override {
        shared_.getAnalogFrontEndDelayFxpConfig(config, status);
    }
    void programAnalogFrontEndDelay(const Number& delay, tStatus& status) override {
        shared_.programAnalogFrontEndDelay(delay, status);
    }
    void getReportedValueA(Number& value, tStatus& status) override;
    void getReportedValueB(Number& value, tStatus& status) override;
    void unsupportedOperation(u32 argument, tStatus& status) override;
    void markDirty(tStatus& status) override;
    void programEqBypass(bool bypass, tStatus& status) override;
    void getMarkerOffsetFxpConfig(Configuration& config, tStatus& status) override;
    // A smaller offset than the one programmed also pulses the event-control strobe.
    void programMarkerOffset(const Number& offset, tStatus& status) override;
    void getPostRouteEventDelayFxpConfig(Configuration& config, tStatus& status) override;
    void programPostRouteEventDelay(const Number& delay, tStatus& status) override;
    void forceIdleVectorIntoSignalPath(tStatus& status) override;
    void programTxBufferPathDelay(const Number& delay, tStatus& status) override;

    DeviceActivityAccess& activityAccess() { return activity_; }
    bool hasSavedDelay() const { return delaySaved_; }

  private:
    u32 maximumDelay() const { return (u32{coarseLimit_} + 1) * kDelayStep - 1; }

    Registers* registers_;
    u8 subsystemId_;
    RegisterPoller::PollerStore* pollers_;
    StatusRegisterCheck::AutoReservationStatusRegisterCheck check_;
    AcqGenSharedControl<Registers> shared_;
    u16 coarseLimit_;
    u16 delayStep_;
    // The dynamic delay a flush set aside; its own flag, so a saved 0 and a second flush keep it.
    u64 savedDelay_;
    bool delaySaved_;
    Configuration markerOffsetConfig_;
    Configuration postRouteEventDelayConfig_;
    Configuration reportedValueAConfig_;
    Configuration reportedValueBConfig_;
    DeviceActivityAccess activity_;
};

}  // namespace wqtifwprim
