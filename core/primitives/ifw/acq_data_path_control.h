// wqtifwprim::AcqDataPathControl: the DSP data path of one acquisition engine: start, stop and flush
// handshakes as numbered actions, trigger delay and offsets, timestamp settings, buffer and front-end
// delays, a three-bit data-path check and the idle report. DSPScaleDataByTwoControl sits beside it
// over the same map.
#pragma once

#include "core/primitives/ifw/data_path_shared.h"
#include "core/regaccess/listmode/poller.h"
#include "core/regmaps/ifw/wqt_acquisition_registers.h"

namespace wqtifwprim {

class AcqDataPathControl final : public datapathki::DataPathAcqControlInterface {
  public:
    using Registers = nWQTAcquisitionRegisters::tWQTAcquisitionRegisters;
    static constexpr u32 kCheckCount = 3;
    // Engines from this version on report timestamp traits 2 and can report asynchronous references.
    static constexpr u16 kTimestampTraitsVersion = 3;

    AcqDataPathControl(Registers* registers, u8 subsystemId, u8 engineIndex, u16 engineVersion,
                       RegisterPoller::PollerStore* pollers,
                       StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools,
                       rfvrdreserve::iDeviceActivityAccessRegistry* activityManager, tStatus& status);
    ~AcqDataPathControl() override = default;

    // 1 start, 2 stop, 3 wait for done, 4 strobes 0-2, 5 strobe of register 0x43, 6 flush, 7 wait for
    // the flush, 8 strobe of register 0x41, 9 nothing; others -52005.
    void executeActions(const u32* actions, u32 count, tStatus& status) override;
    // Errors of checks 0-2; the first flagged check's list words (listFlagged false when none is).
    void checkStatus(datapathki::DataPathStatus& result, tStatus& status) override;
    void pulseStrobes(const datapathki::DataPathStrobes& strobes, tStatus& status) override;
    bool isIdle(tStatus& status) override;
    void readDSPGroupDelay(Number& delay, tStatus& status) override { shared_.readDSPGroupDelay(delay, status); }
    void readDSPPipelineDelay(u32& delay, tStatus& status) override { shared_.readDSPPipelineDelay(delay, status); }
    void getDSPDynamicDelayRange(u32& minimum, u32& maximum, tStatus& status) override;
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
    void markDirty(tStatus& status) override { shared_.markDirty(status); }
    void getPreRouteTriggerDelayFxpConfig(Configuration& config, tStatus& status) override;
    void getTriggerOffsetFxpConfig(Configuration& config, tStatus& status) override;
    void getTimestampTraits(u32& traits, Configuration& config, tStatus& status) override;
    void getPostRouteToTimestampDelay(Number& delay, tStatus& status) override;
    void programPreRouteTriggerDelay(const Number& delay, tStatus& status) override;
    void programStartTriggerOffset(const Number& offset, tStatus& status) override;
    void programReferenceTriggerOffset(const Number& offset, tStatus& status) override;
    void programAdvanceTriggerOffset(const Number& offset, tStatus& status) override;
    void programAsyncReferenceTimestampOffset(const Number& offset, tStatus& status) override;
    void programTimestampPrecision(u32 precision, tStatus& status) override;
    void programReportAyncReferenceTimestamp(bool report, tStatus& status) override;
    void programRxBufferPathDelay(const Number& delay, tStatus& status) override;

    DeviceActivityAccess& activityAccess() { return activity_; }

  private:
    Registers* registers_;
    u8 subsystemId_;
    RegisterPoller::PollerStore* pollers_;
    StatusRegisterCheck::AutoReservationStatusRegisterCheck check0_;
    StatusRegisterCheck::AutoReservationStatusRegisterCheck check1_;
    StatusRegisterCheck::AutoReservationStatusRegisterCheck check2_;
    AcqGenSharedControl<Registers> shared_;
    Configuration preRouteTriggerDelayConfig_;
    Configuration triggerOffsetConfig_;
    Configuration reportedValueAConfig_;
    Configuration reportedValueBConfig_;
    Configuration timestampConfig_;
    Configuration postRouteToTimestampConfig_;
    u16 engineVersion_;
    DeviceActivityAccess activity_;
};

class DSPScaleDataByTwoControl : public nQOAPALS100::tHeapObject {
  public:
    explicit DSPScaleDataByTwoControl(AcqDataPathControl::Registers* registers) : registers_(registers) {}
    virtual ~DSPScaleDataByTwoControl() = default;
    virtual void programScaleDataByTwo(bool enable, tStatus& status);
    virtual void markDirty(tStatus& status);

  private:
    AcqDataPathControl::Registers* registers_;
};

}  // namespace wqtifwprim
