// wqtifwprim::GenTriggerControl: the trigger control of one generation engine over its register map:
// seven trigger inputs (with the start trigger's peer-to-peer fullness mode), minimum export pulse
// widths, four marker outputs, RF blanking and software triggers.
#pragma once

#include "core/primitives/ifw/trigger_control_interface.h"
#include "core/regmaps/ifw/wqt_generation_registers.h"

namespace wqtifwprim {

using trigki::tStatus;

// Implements the trigger-control interface for one generation engine by programming its register
// map. Its state is the map pointer and three fixed-point configurations.
class GenTriggerControl final : public trigki::TriggerControlInterface {
  public:
    using Registers = nWQTGenerationRegisters::tWQTGenerationRegisters;
    // 1023 is 2^10 - 1, the largest value a 10-bit field holds.
    static constexpr u16 kMaxRFBlankingDelay = 1023;

    // Touches no register.
    explicit GenTriggerControl(Registers* registers);

    void configureTrigger(i32 trigger, const trigki::TriggerSettings& settings, tStatus& status) override;
    // Fills the fixed-point format of the value that programMinExportPulseWidth takes.
    void getMinExportPulseWidthFxpConfig(qofxptype::Configuration& config, tStatus& status) override;
    void programMinExportPulseWidth(i32 signal, const qofxptype::Number& value, tStatus& status) override;
    void configureMarkerOutput(i32 marker, const trigki::MarkerOutputSettings& settings, tStatus& status) override;
    void programEngineFlag(bool value, tStatus& status) override;
    void programRFBlankingMarkerMask(u8 value, tStatus& status) override;
    // The low and high RF blanking offsets each have their own fixed-point format, reported by its
    // own get call.
    void getRFBlankingMarkerOffsetLowFxpConfig(qofxptype::Configuration& config, tStatus& status) override;
    void programRFBlankingMarkerOffsetLow(const qofxptype::Number& value, tStatus& status) override;
    void getRFBlankingMarkerOffsetHighFxpConfig(qofxptype::Configuration& config, tStatus& status) override;
    void programRFBlankingMarkerOffsetHigh(const qofxptype::Number& value, tStatus& status) override;
    void programRFBlankingDelay(u16 value, tStatus& status) override;
    // Takes the delay as an unsigned 64-bit value for the trigger given by index.
    void programTriggerDelay(i32 trigger, u64 value, tStatus& status) override;
    void programHoldoffs(u64 startToRef, u64 refToRef, tStatus& status) override;
    void getTriggerTraits(u32& traits, tStatus& status) override;
    void programHoldoffSettings(const trigki::HoldoffSettings& settings, tStatus& status) override;
    void programAdditionalGroupDelay(i32 trigger, bool apply, tStatus& status) override;
    void programTriggerBit(i32 trigger, bool value, tStatus& status) override;
    void sendSoftwareTrigger(i32 trigger, tStatus& status) override;
    void markDirty(tStatus& status) override;

  private:
    // The map every method writes through. The constructor stores it without touching any
    // register.
    Registers* registers_;
    // Fixed-point formats kept by the object, one each for the low offset, the high offset and the
    // minimum export pulse width.
    qofxptype::Configuration offsetLowConfig_;
    qofxptype::Configuration offsetHighConfig_;
    qofxptype::Configuration minExportPulseWidthConfig_;
};

}  // namespace wqtifwprim
