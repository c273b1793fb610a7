// The pieces that let a commit record register traffic instead of executing it:
//   InstructionTargetWithRedirection      forwards to a current target, normally its default;
//   InstructionTargetWithSubsystemRedirection  forwards by the instruction's subsystem id;
//   InstructionTargetSnooper              turns reads and writes into calls of a list inserter;
//   SnoopingListenerForInstructionTarget  points a redirecting target at a snooper for one commit;
//   IoAccessorWithContextualize           a memory-window accessor that makes instructions of addresses.
// No locks: redirection changes only at the start and stop of a commit, inside calls that hold the
// device's recursive lock, like every use of these objects.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/listmode/assembler.h"
#include "core/regaccess/listmode/listeners.h"

namespace nVEXAK000 {

class InstructionTargetWithRedirection : public qoifw::InstructionTarget {
  public:
    explicit InstructionTargetWithRedirection(qoifw::InstructionTarget* target)
        : defaultTarget(target), currentTarget(target) {}
    ~InstructionTargetWithRedirection() override = default;

    // Null restores the default.
    void redirect(qoifw::InstructionTarget* target) { currentTarget = target != nullptr ? target : defaultTarget; }
    qoifw::InstructionTarget* getCurrentTarget() const { return currentTarget; }
    qoifw::InstructionTarget* getDefaultTarget() const { return defaultTarget; }

    void read(const qoifw::ReadInstruction& instruction, u64* value, nQOAPALS100::tStatus& status,
              i32 timeoutMs) override;
    void readBlock(const qoifw::ReadInstruction* instructions, u64 count, u64* values, nQOAPALS100::tStatus& status,
                   i32 timeoutMs) override;
    void write(const qoifw::WriteInstruction& instruction, bool waitForCompletion, nQOAPALS100::tStatus& status,
               i32 timeoutMs) override;
    void writeBlock(const qoifw::WriteInstruction* instructions, u64 count, bool waitForCompletion,
                    nQOAPALS100::tStatus& status, i32 timeoutMs) override;
    // A recording target cannot be brought in step with the hardware: -52002 while redirected.
    void synchronize(nQOAPALS100::tStatus& status) override;

  private:
    qoifw::InstructionTarget* defaultTarget;
    qoifw::InstructionTarget* currentTarget;
};

class InstructionTargetWithSubsystemRedirection : public qoifw::InstructionTarget {
  public:
    explicit InstructionTargetWithSubsystemRedirection(qoifw::InstructionTarget* target);
    ~InstructionTargetWithSubsystemRedirection() override = default;

    // Null restores the default for that id.
    void setTarget(u8 subsystemId, qoifw::InstructionTarget* target) { targets[subsystemId] = target; }

    void read(const qoifw::ReadInstruction& instruction, u64* value, nQOAPALS100::tStatus& status,
              i32 timeoutMs) override;
    // A whole block goes where its first instruction's subsystem goes.
    void readBlock(const qoifw::ReadInstruction* instructions, u64 count, u64* values, nQOAPALS100::tStatus& status,
                   i32 timeoutMs) override;
    void write(const qoifw::WriteInstruction& instruction, bool waitForCompletion, nQOAPALS100::tStatus& status,
               i32 timeoutMs) override;
    void writeBlock(const qoifw::WriteInstruction* instructions, u64 count, bool waitForCompletion,
                    nQOAPALS100::tStatus& status, i32 timeoutMs) override;
    void synchronize(nQOAPALS100::tStatus& status) override;

  private:
    qoifw::InstructionTarget* pick(u8 subsystemId) const {
        return targets[subsystemId] != nullptr ? targets[subsystemId] : defaultTarget;
    }

    qoifw::InstructionTarget* defaultTarget;
    qoifw::InstructionTarget* targets[256];
};

class InstructionTargetSnooper : public qoifw::InstructionTarget {
  public:
    InstructionTargetSnooper() : inserter(nullptr) {}
    ~InstructionTargetSnooper() override = default;

    void read(const qoifw::ReadInstruction& instruction, u64* value, nQOAPALS100::tStatus& status,
              i32 timeoutMs) override;
    void readBlock(const qoifw::ReadInstruction* instructions, u64 count, u64* values, nQOAPALS100::tStatus& status,
                   i32 timeoutMs) override;
    void write(const qoifw::WriteInstruction& instruction, bool waitForCompletion, nQOAPALS100::tStatus& status,
               i32 timeoutMs) override;
    void writeBlock(const qoifw::WriteInstruction* instructions, u64 count, bool waitForCompletion,
                    nQOAPALS100::tStatus& status, i32 timeoutMs) override;
    void synchronize(nQOAPALS100::tStatus& status) override;
    // Null ends recording.
    virtual void setInserter(listmodek::iListInstructionInserter* listInserter) { inserter = listInserter; }
    listmodek::iListInstructionInserter* getInserter() const { return inserter; }

  private:
    listmodek::iListInstructionInserter* inserter;
};

class SnoopingListenerForInstructionTarget : public listmodek::iListSnoopingListener {
  public:
    SnoopingListenerForInstructionTarget(InstructionTargetSnooper* targetSnooper,
                                         InstructionTargetWithRedirection* targetRedirection)
        : snooper(targetSnooper), redirection(targetRedirection) {}
    ~SnoopingListenerForInstructionTarget() override = default;
    void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, nQOAPALS100::tStatus& status) override;
    // Runs whatever the status holds: the default target comes back first, then recording ends.
    void onStopCommitSnooping(nQOAPALS100::tStatus& status) override;

  private:
    InstructionTargetSnooper* snooper;
    InstructionTargetWithRedirection* redirection;
};

class IoAccessorWithContextualize : public qokova::kernel::IIoAccessor {
  public:
    IoAccessorWithContextualize(qoifw::InstructionTarget* instructionTarget, const qoifw::ContextInterface* ctx,
                                u32 baseAddress, u32 shiftBits)
        : target(instructionTarget), context(ctx), base(baseAddress), shift(shiftBits) {}
    IoAccessorWithContextualize(qoifw::InstructionTarget* instructionTarget, const qoifw::ContextInterface* ctx,
                                u32 baseAddress)
        : IoAccessorWithContextualize(instructionTarget, ctx, baseAddress, 0) {}
    ~IoAccessorWithContextualize() override = default;

    // The map's address relative to base (wrapping modulo 2^32), shifted right.
    u32 toOffset(u32 address) const { return shift >= 32 ? 0 : static_cast<u32>(address - base) >> shift; }

    u64 read64(u32 offset, nQOAPALS100::tStatus& status) override;
    u32 read32(u32 offset, nQOAPALS100::tStatus& status) override;
    u16 read16(u32 offset, nQOAPALS100::tStatus& status) override;
    u8 read8(u32 offset, nQOAPALS100::tStatus& status) override;
    // Writes never wait for completion.
    void write64(u32 offset, u64 value, nQOAPALS100::tStatus& status) override;
    void write32(u32 offset, u32 value, nQOAPALS100::tStatus& status) override;
    void write16(u32 offset, u16 value, nQOAPALS100::tStatus& status) override;
    void write8(u32 offset, u8 value, nQOAPALS100::tStatus& status) override;
    // Blocks are not supported: -52002.
    void writeBlock(u32 offset, const void* source, u32 byteCount, u32 elementWidth, u32 stride,
                    nQOAPALS100::tStatus& status) override;
    void readBlock(u32 offset, void* destination, u32 byteCount, u32 elementWidth, u32 stride,
                   nQOAPALS100::tStatus& status) override;
    u64 getSize() override { return 0; }
    u64 getPhysicalAddress() override { return 0; }
    bool isUserMappable() override { return false; }

  private:
    qoifw::InstructionTarget* target;
    const qoifw::ContextInterface* context;
    u32 base;
    u32 shift;
};

}  // namespace nVEXAK000
