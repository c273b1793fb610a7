// The driver of one list-mode engine through its register map: capabilities read once into the
// traits, two 32-bit list settings deployed and committed, the control bits that commit, initiate and
// abort the list, and the engine's progress and status. Every register change goes into the map's
// cache and is written only when it changed the cache or the register is dirty (all start dirty).
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"
#include "core/regaccess/listmode/assembler.h"
#include "core/regmaps/listmode/wqt_listmode_registers.h"

namespace listmodek {

// The defaults report -52002 (not supported); read operations then answer 0.
class CommandControlInterface : public nQOAPALS100::tHeapObject {
  public:
    virtual ~CommandControlInterface() = default;
    virtual void getTraits(CommandControlTraits* out, nQOAPALS100::tStatus& status);
    virtual void deployListSettings(const u64* values, nQOAPALS100::tStatus& status);
    virtual void writeListSettings(nQOAPALS100::tStatus& status);
    virtual void initiate(nQOAPALS100::tStatus& status);
    virtual void abort(nQOAPALS100::tStatus& status);
    virtual u32 readStepInProgress(nQOAPALS100::tStatus& status);
    virtual u32 readIterationInProgress(nQOAPALS100::tStatus& status);
    virtual bool readListIsDone(nQOAPALS100::tStatus& status);
    virtual bool readIsFifoUnderflow(nQOAPALS100::tStatus& status);
    virtual void pulseControlStrobe(nQOAPALS100::tStatus& status);
    virtual void readDeviceStatus(u32* statusWord, u64* detailLow, u64* detailHigh, nQOAPALS100::tStatus& status);
};

using ListModeRegisters = qowqtlistmoderegmap::tWQTListModeRegisters;

class CommandControl final : public CommandControlInterface {
  public:
    static constexpr u8 kDefaultTickMultiplier = 40;
    static constexpr u64 kAbortTimeoutUs = 10000;
    static constexpr u64 kAbortPollIntervalUs = 10;
    // Register 3: the two start bits.
    static constexpr u64 kStartBits = 0x3;
    static constexpr u64 kRunningBit = 0x10;

    // Reads register 0 into the traits (a failed read leaves the engine absent).
    CommandControl(ListModeRegisters* registers, nQOAPALS100::tStatus& status);
    ~CommandControl() override = default;

    void getTraits(CommandControlTraits* out, nQOAPALS100::tStatus& status) override;
    void deployListSettings(const u64* values, nQOAPALS100::tStatus& status) override;
    void writeListSettings(nQOAPALS100::tStatus& status) override;
    void initiate(nQOAPALS100::tStatus& status) override;
    // As initiate; mayRun tells, after a failure, that a start may have reached the engine and the stop
    // sent after it failed too, so the list may run.
    void initiate(nQOAPALS100::tStatus& status, bool& mayRun);
    // A list of this engine may run: a start may have reached the engine (by any session of the engine)
    // and no stop has landed since.
    bool isListStarted() const { return (map->ListControl.value & kRunningBit) != 0; }
    void abort(nQOAPALS100::tStatus& status) override;
    // As abort; stopped tells that the stop landed (the list reported done after the pulse), so the list
    // has ended, even when clearing the running bit then failed.
    void abort(nQOAPALS100::tStatus& status, bool& stopped);
    u32 readStepInProgress(nQOAPALS100::tStatus& status) override;
    u32 readIterationInProgress(nQOAPALS100::tStatus& status) override;
    bool readListIsDone(nQOAPALS100::tStatus& status) override;
    bool readIsFifoUnderflow(nQOAPALS100::tStatus& status) override;
    void pulseControlStrobe(nQOAPALS100::tStatus& status) override;
    void readDeviceStatus(u32* statusWord, u64* detailLow, u64* detailHigh, nQOAPALS100::tStatus& status) override;

    const CommandControlTraits& traits() const { return engineTraits; }

  private:
    // Clear, flush; set, flush; clear, flush. A failing step ends the pulse and leaves the bit clear in
    // the cache, so no later flush of the register sends it. startSent, when given, is set once a write
    // carrying a start bit (0 or 1) has gone to the bus.
    void pulse(u32 bit, nQOAPALS100::tStatus& status, bool* startSent = nullptr);
    void flushControl(nQOAPALS100::tStatus& status, bool* startSent);
    void setControlBit(u32 bit, bool value);

    CommandControlTraits engineTraits;
    ListModeRegisters* map;
    u64 settings[2];
};

}  // namespace listmodek
