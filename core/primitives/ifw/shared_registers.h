// Two self-contained controls over one instruction-framework context each: the shared register block
// and the power-regulation block. Every update writes its register on every call, changed or not.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"
#include "core/regmaps/ifw/wqt_power_regulation_registers.h"
#include "core/regmaps/ifw/wqt_shared_registers.h"

namespace wqtifwprim {

using nQOAPALS100::tStatus;

class SharedRegisters : public nQOAPALS100::tHeapObject {
  public:
    using Registers = nWQTSharedRegisters::tWQTSharedRegisters;
    // Usable only when the status stays clean (the block must be at least version 1 and accept 1).
    SharedRegisters(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context, tStatus& status);
    virtual ~SharedRegisters() = default;
    SharedRegisters(const SharedRegisters&) = delete;
    SharedRegisters& operator=(const SharedRegisters&) = delete;

    // Register 6 bit 0 written 1, then 0.
    virtual void strobeRegister6Bit0(tStatus& status);

    Registers& registers() { return registers_; }

  private:
    qoifw::InstructionTargetMXRM access_;
    Registers registers_;
};

class PowerRegulation : public nQOAPALS100::tHeapObject {
  public:
    using Registers = qowqtpowerregulationregmap::tWQTPowerRegulationRegisters;
    PowerRegulation(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context, tStatus& status);
    virtual ~PowerRegulation() = default;
    PowerRegulation(const PowerRegulation&) = delete;
    PowerRegulation& operator=(const PowerRegulation&) = delete;

    // true: register 2 bit 32 set. false: register 1 cleared, then register 2 bit 32 cleared.
    virtual void setEnable(bool enable, tStatus& status);
    virtual void programRegister2Low(u32 value, tStatus& status);
    virtual void programRegister2Bits40To47(u8 value, tStatus& status);
    virtual void programRegister3Low(u32 value, tStatus& status);
    // All 64 bits; the cached value when the read fails or the status already holds an error.
    virtual u64 readRegister6(tStatus& status);

    Registers& registers() { return registers_; }

  private:
    qoifw::InstructionTargetMXRM access_;
    Registers registers_;
};

}  // namespace wqtifwprim
