// Instruction-framework contexts: one node per block instance of the host FPGA's instruction
// framework (uid, instance, versions, subsystem, base address, children). A context turns a register
// offset inside its block into an instruction; the subsystem map builds the tree of them from the
// FPGA's directory and owns every node.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qoifw {

struct ReadInstruction {
    u8 subsystemId;
    u64 address;
};

struct WriteInstruction {
    u8 subsystemId;
    u64 address;
    u64 data;
};

struct ContextInfo {
    u16 uid;
    u8 instance;
    u16 version;
    u16 oldestCompatibleVersion;

    // As one word: uid bits 0-15, instance 16-23, zero 24-31, version 32-47, oldest 48-63.
    u64 toWord() const {
        return u64{uid} | u64{instance} << 16 | u64{version} << 32 | u64{oldestCompatibleVersion} << 48;
    }
    static ContextInfo fromWord(u64 word) {
        return {static_cast<u16>(word), static_cast<u8>(word >> 16), static_cast<u16>(word >> 32),
                static_cast<u16>(word >> 48)};
    }
};

// One step of a path below the root: the child with this uid and instance.
struct PathElement {
    u16 uid;
    u8 instance;
};

class ContextInterface;
using ContextVector = qohtl::Vector<const ContextInterface*>;

// What every user of a block's context sees. The defaults report -52002 (not supported).
class ContextInterface : public nQOAPALS100::tHeapObject {
  public:
    virtual ~ContextInterface() = default;
    virtual ReadInstruction contextualizeRead(u64 offset, nQOAPALS100::tStatus& status) const;
    virtual WriteInstruction contextualizeWrite(u64 offset, u64 data, nQOAPALS100::tStatus& status) const;
    virtual ContextInfo getInfo(nQOAPALS100::tStatus& status) const;
    virtual void getSubsystemAndOffset(u8* subsystemId, u64* baseAddress, nQOAPALS100::tStatus& status) const;
    virtual void checkVersion(u16 requesterVersion, u16 requesterOldestCompatibleVersion, bool reportIncompatibility,
                              bool* targetTooOld, bool* requesterTooOld, nQOAPALS100::tStatus& status) const;
    virtual const ContextInterface* getChild(u16 uid, u8 instance, nQOAPALS100::tStatus& status) const;
    virtual void getChildrenWithUid(u16 uid, ContextVector& out, nQOAPALS100::tStatus& status) const;
    virtual void getChildren(ContextVector& out, nQOAPALS100::tStatus& status) const;
};

// The one implementation. Its children array belongs to it; the children themselves live in the
// subsystem map's flat array.
class Context final : public ContextInterface {
  public:
    static constexpr u64 kMaxChildren = 255;

    Context() = default;
    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Takes over children (an array from allocateArray, or null with a count of 0); frees the array
    // held before.
    void initialize(u8 subsystemId, u64 baseAddress, u16 uid, u8 instance, u16 version, u16 oldestCompatibleVersion,
                    const ContextInterface** children, u64 childCount);

    ReadInstruction contextualizeRead(u64 offset, nQOAPALS100::tStatus& status) const override;
    WriteInstruction contextualizeWrite(u64 offset, u64 data, nQOAPALS100::tStatus& status) const override;
    ContextInfo getInfo(nQOAPALS100::tStatus& status) const override;
    void getSubsystemAndOffset(u8* subsystemId, u64* baseAddress, nQOAPALS100::tStatus& status) const override;
    void checkVersion(u16 requesterVersion, u16 requesterOldestCompatibleVersion, bool reportIncompatibility,
                      bool* targetTooOld, bool* requesterTooOld, nQOAPALS100::tStatus& status) const override;
    const ContextInterface* getChild(u16 uid, u8 instance, nQOAPALS100::tStatus& status) const override;
    void getChildrenWithUid(u16 uid, ContextVector& out, nQOAPALS100::tStatus& status) const override;
    void getChildren(ContextVector& out, nQOAPALS100::tStatus& status) const override;

    u64 getChildCount() const { return childCount; }

  private:
    u8 subsystemId = 0;
    u64 baseAddress = 0;
    u16 uid = 0;
    u8 instance = 0;
    u16 version = 0;
    u16 oldestCompatibleVersion = 0;
    const ContextInterface** children = nullptr;
    u64 childCount = 0;
};

// Prints a context tree to the debug log, two spaces per level, at most 255 spaces. Nothing in the
// driver needs it; vexak-sim and tests use it to show what discovery found.
class DebugPrinter {
  public:
    static constexpr u64 kIndentSize = 256;
    static constexpr i32 kLevel = 0x1000;

    DebugPrinter();
    void print(const ContextInterface* root);

    const char* indentation() const { return indent; }
    u64 getDepth() const { return depth; }

  private:
    void printContext(const ContextInterface* context);
    void printInfo(const ContextInterface* context);
    void changeIndent(i64 delta);

    char indent[kIndentSize];
    u64 depth;
    u64 position;
};

}  // namespace qoifw
