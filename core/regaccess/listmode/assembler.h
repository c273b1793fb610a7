// List-mode instructions and their assembler. A list is a program for the list-mode engine: steps,
// each a header and a run of 16-byte instructions (register writes, polls of one bit, status-bit
// checks, delays, trigger waits, events). The assembler keeps the list as 64-bit words, two per
// instruction: the operand (bytes 8-15), then the control word (bytes 0-7: address 0-31, subsystem
// 32-39, flag 40-47, opcode 48-55). Commit snooping turns register traffic into instructions through
// the inserter interface.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace listmodek {

// The engine's traits as the command control reads them from its capability register (24 bytes,
// returned unchanged to user space).
struct CommandControlTraits {
    u64 maxValue;
    u32 isPresent;
    u8 version;
    u8 oldestCompatibleVersion;
    u8 maxTriggerIndex;
    u8 maxEventIndex;
    u8 tickMultiplier;
    u8 unused[7];
};
static_assert(sizeof(CommandControlTraits) == 24);

// Where commit snooping writes instructions. The defaults report -52002 (not supported).
class iListInstructionInserter : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iListInstructionInserter() = default;
    virtual void insertWrite(u8 subsystem, u32 address, u64 value, nQOAPALS100::tStatus& status);
    virtual u64 insertRead(u8 subsystem, u32 address, nQOAPALS100::tStatus& status);
    virtual void insertPoll(u8 subsystem, u32 address, u32 timeout, u64 mask, u64 expected, bool flag,
                            nQOAPALS100::tStatus& status);
    virtual void insertDelay(u32 delay, nQOAPALS100::tStatus& status);
    virtual void insertStatusCheck(u8 subsystem, u32 address, u64 mask, u64 expected, u8 checkIndex, bool flag,
                                   nQOAPALS100::tStatus& status);
    virtual void setPollForNextRead(u32 timeout, u64 mask, u64 expected, bool flag, u64 readValue,
                                    nQOAPALS100::tStatus& status);
    virtual void clearPollForNextRead();
    virtual void setStatusCheckForNextRead(u64 mask, u64 expected, u8 checkIndex, bool flag, u64 readValue,
                                           nQOAPALS100::tStatus& status);
    virtual void clearStatusCheckForNextRead();
};

namespace pcode {

enum Opcode : u8 {
    kOpStepHeader = 0,
    kOpDelay = 1,
    kOpWrite = 2,
    kOpPoll = 3,
    kOpWaitForTrigger = 4,
    kOpGenerateEvent = 5,
    kOpStatusCheck = 6,
    kOpReadyForTrigger = 7,
};

struct Instruction {
    u8 bytes[16];
};

class Assembler final : public iListInstructionInserter {
  public:
    static constexpr u64 kReservedWords = 4096;
    static constexpr u32 kRequesterVersion = 1;
    static constexpr u32 kRequesterOldestVersion = 0;

    // -52000 when the reservation cannot be allocated.
    explicit Assembler(nQOAPALS100::tStatus& status);
    ~Assembler() override = default;

    void insertWrite(u8 subsystem, u32 address, u64 value, nQOAPALS100::tStatus& status) override;
    u64 insertRead(u8 subsystem, u32 address, nQOAPALS100::tStatus& status) override;
    void insertPoll(u8 subsystem, u32 address, u32 timeout, u64 mask, u64 expected, bool flag,
                    nQOAPALS100::tStatus& status) override;
    void insertDelay(u32 delay, nQOAPALS100::tStatus& status) override;
    void insertStatusCheck(u8 subsystem, u32 address, u64 mask, u64 expected, u8 checkIndex, bool flag,
                           nQOAPALS100::tStatus& status) override;
    void setPollForNextRead(u32 timeout, u64 mask, u64 expected, bool flag, u64 readValue,
                            nQOAPALS100::tStatus& status) override;
    void clearPollForNextRead() override;
    void setStatusCheckForNextRead(u64 mask, u64 expected, u8 checkIndex, bool flag, u64 readValue,
                                   nQOAPALS100::tStatus& status) override;
    void clearStatusCheckForNextRead() override;

    void setEngineTraits(const CommandControlTraits& engineTraits);
    const CommandControlTraits& getEngineTraits() const { return traits; }
    void beginCompile(nQOAPALS100::tStatus& status);
    void beginStep(u32 id, nQOAPALS100::tStatus& status);
    void endStep(nQOAPALS100::tStatus& status);
    // Ends compilation even after a failure, so a failed commit never leaves the assembler compiling.
    void endCompile(nQOAPALS100::tStatus& status);
    void insertWaitForListTrigger(u8 index, nQOAPALS100::tStatus& status);
    void insertReadyForListTrigger(u8 index, nQOAPALS100::tStatus& status);
    void insertGenerateListEvent(u8 index, nQOAPALS100::tStatus& status);
    void getBuffer(const u64*& words, u64& length) const;
    // -52000, the list unchanged, when the buffer cannot grow by the whole instruction.
    void appendInstruction(const Instruction& instruction, nQOAPALS100::tStatus& status);

    bool isCompiling() const { return compiling; }
    u64 getStepId() const { return stepId; }

  private:
    struct PollPreset {
        bool isSet;
        u32 timeout;
        u64 mask;
        u64 expected;
        u8 flag;
        u64 readValue;
    };
    struct CheckPreset {
        bool isSet;
        u64 mask;
        u64 expected;
        u8 checkIndex;
        u8 flag;
        u64 readValue;
    };

    void checkEngineVersion(nQOAPALS100::tStatus& status);
    // The bit position of a single-bit mask with an expected value of 0 or the mask; -52005 otherwise.
    static bool checkBit(u64 mask, u64 expected, u8& position, nQOAPALS100::tStatus& status);

    CommandControlTraits traits;
    qohtl::Vector<u64> buffer;
    u64 stepId;
    u64 headerIndex;
    bool compiling;
    PollPreset poll;
    CheckPreset check;
};

}  // namespace pcode
}  // namespace listmodek
