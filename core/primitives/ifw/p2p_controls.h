// Thin controls over an engine's register map for its peer-to-peer streaming endpoint and, on the
// generation engine, the user FIFO path. They keep no state beyond the map (not owned). Every field
// update goes through the map's cached register (written when it changed or is still dirty); a strobe
// is a run of such updates, so every edge reaches the hardware; the first error ends a sequence.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/ifw/wqt_acquisition_registers.h"
#include "core/regmaps/ifw/wqt_generation_registers.h"

namespace wqtifwprim {

using nQOAPALS100::tStatus;

class AcqP2PControl : public nQOAPALS100::tHeapObject {
  public:
    using Registers = nWQTAcquisitionRegisters::tWQTAcquisitionRegisters;
    explicit AcqP2PControl(Registers* registers) : registers_(registers) {}
    virtual ~AcqP2PControl() = default;

    virtual void setEnable(bool enable, tStatus& status);
    virtual void strobeControlBit3(tStatus& status);
    virtual u32 readRegister63(tStatus& status);
    virtual void strobeControlBit2(tStatus& status);
    virtual u32 latchAndReadSamplesHigh(tStatus& status);
    virtual void setControlBit1(u32 value, tStatus& status);
    virtual bool readStatusBit(tStatus& status);
    // A negative count is returned and reported with -52005.
    virtual i64 readSignedCount(tStatus& status);
    virtual u32 readSamplesInEndpoint(tStatus& status);
    // A negative count selects a continuous transfer.
    virtual void setSamplesToTransfer(i64 count, tStatus& status);
    virtual bool readEngineFlag(tStatus& status);

  private:
    Registers* registers_;
};

class GenP2PControl : public nQOAPALS100::tHeapObject {
  public:
    using Registers = nWQTGenerationRegisters::tWQTGenerationRegisters;
    explicit GenP2PControl(Registers* registers) : registers_(registers) {}
    virtual ~GenP2PControl() = default;

    virtual void setEnable(bool enable, tStatus& status);
    // Strobes bits 2 and 6, then waits for the P2P FIFO to be empty (-52007 after 1000 us).
    virtual void drain(tStatus& status);
    virtual u32 readRegister64Low(tStatus& status);
    virtual void strobeControlBit1(tStatus& status);
    virtual u32 readRegister65Low(tStatus& status);
    virtual u32 latchAndReadRegister65High(tStatus& status);
    virtual u32 readRegister64High(tStatus& status);
    virtual void setNumberOfSamples(i64 count, tStatus& status);
    // A level above 32 bits is refused (-52005) after the enable bit was written.
    virtual void setFullnessTriggerLevel(const i64& level, tStatus& status);
    virtual bool readStatusBit(tStatus& status);
    // True when the status already holds an error.
    virtual bool readEngineFlag(tStatus& status);

  private:
    Registers* registers_;
};

class UserGenControl : public nQOAPALS100::tHeapObject {
  public:
    using Registers = nWQTGenerationRegisters::tWQTGenerationRegisters;
    // Reads the user status once; every operation then does nothing unless its presence bit was set.
    UserGenControl(Registers* registers, tStatus& status);
    virtual ~UserGenControl() = default;

    virtual void startUserPath(tStatus& status);
    // Strobes bits 1 and 2, waits for the user FIFO to be empty, then clears the path enable.
    virtual void stopUserPath(tStatus& status);
    virtual void readUserStatus(u32& flag, u32& engineFlag, tStatus& status);

  private:
    bool present() const;
    Registers* registers_;
};

}  // namespace wqtifwprim
