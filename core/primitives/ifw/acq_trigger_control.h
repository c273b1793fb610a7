// wqtifwprim::AcqTriggerControl: the trigger control of one acquisition engine over its register map
// and, where there is one, the shared register map: five trigger inputs, minimum export pulse widths
// (some kept in the shared map), the reference trigger delay, holdoffs with their counter modes, the
// additional group delay per trigger and software triggers.
#pragma once

#include "core/primitives/ifw/trigger_control_interface.h"
#include "core/regmaps/ifw/wqt_acquisition_registers.h"
#include "core/regmaps/ifw/wqt_shared_registers.h"

namespace wqtifwprim {

using trigki::tStatus;

class AcqTriggerControl final : public trigki::TriggerControlInterface {
  public:
    using Registers = nWQTAcquisitionRegisters::tWQTAcquisitionRegisters;
    using SharedRegisters = nWQTSharedRegisters::tWQTSharedRegisters;
    // Engines from this version on have holdoff counter modes and report trigger traits 2.
    static constexpr u16 kCounterModeVersion = 3;

    // Lets the start trigger take the additional group delay (reference and advance bypass it) and,
    // with a shared map, sets shared register 0x14 to 8.
    AcqTriggerControl(Registers* registers, SharedRegisters* shared, u16 engineVersion, tStatus& status);

    void configureTrigger(i32 trigger, const trigki::TriggerSettings& settings, tStatus& status) override;
    void getMinExportPulseWidthFxpConfig(qofxptype::Configuration& config, tStatus& status) override;
    void programMinExportPulseWidth(i32 signal, const qofxptype::Number& value, tStatus& status) override;
    void configureMarkerOutput(i32 marker, const trigki::MarkerOutputSettings& settings, tStatus& status) override;
    void programEngineFlag(bool value, tStatus& status) override;
    void programRFBlankingMarkerMask(u8 value, tStatus& status) override;
    void getRFBlankingMarkerOffsetLowFxpConfig(qofxptype::Configuration& config, tStatus& status) override;
    void programRFBlankingMarkerOffsetLow(const qofxptype::Number& value, tStatus& status) override;
    void getRFBlankingMarkerOffsetHighFxpConfig(qofxptype::Configuration& config, tStatus& status) override;
    void programRFBlankingMarkerOffsetHigh(const qofxptype::Number& value, tStatus& status) override;
    void programRFBlankingDelay(u16 value, tStatus& status) override;
    void programTriggerDelay(i32 trigger, u64 value, tStatus& status) override;
    void programHoldoffs(u64 startToRef, u64 refToRef, tStatus& status) override;
    void getTriggerTraits(u32& traits, tStatus& status) override;
    void programHoldoffSettings(const trigki::HoldoffSettings& settings, tStatus& status) override;
    void programAdditionalGroupDelay(i32 trigger, bool apply, tStatus& status) override;
    void programTriggerBit(i32 trigger, bool value, tStatus& status) override;
    void sendSoftwareTrigger(i32 trigger, tStatus& status) override;
    void markDirty(tStatus& status) override;

    u16 engineVersion() const { return engineVersion_; }

  private:
    Registers* registers_;
    SharedRegisters* shared_;
    qofxptype::Configuration minExportPulseWidthConfig_;
    u16 engineVersion_;
};

}  // namespace wqtifwprim
