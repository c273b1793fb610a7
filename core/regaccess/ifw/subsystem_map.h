// Discovery of the instruction-framework blocks: the host FPGA publishes a directory in subsystem 0
// (one entry per subsystem, each with its contexts); the map reads it over an instruction target,
// builds one context per block in a flat array and links each to its children. Context 0 is the root.
// The contexts of all entries, ordered by subsystem id, are a pre-order listing of one tree; contexts
// that no other context claims become children of the root.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target.h"

namespace qoifw {

class SubsystemMap : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u64 kSignature = 0x6EA04;
    static constexpr u32 kRequesterVersion = 2;
    static constexpr u32 kRequesterOldestVersion = 2;
    static constexpr u64 kMaxEntries = 255;
    static constexpr i32 kReadyTimeoutMs = 5000;
    // The directory is hardware data (a user bitfile can shape it): it sizes allocations and loops
    // only up to these caps; more is refused with -52003.
    static constexpr u64 kMaxContextsPerEntry = 1024;
    static constexpr u64 kMaxContexts = 4096;

    // Directory registers of subsystem 0, by number.
    enum Register : u64 {
        kRegSignature = 0,
        kRegVersion = 1,
        kRegEntryCount = 2,
        kRegReady = 3,
        kRegEntrySelect = 4,
        kRegEntrySubsystem = 5,
        kRegEntryContextCount = 6,
        kRegContextSelect = 7,
        kRegUid = 8,
        kRegContextVersion = 9,
        kRegOldestVersion = 10,
        kRegInstance = 11,
        kRegChildCount = 12,
        kRegBaseAddress = 13,
    };

    // Reads the directory and builds the tree; the target is used only here. On failure the map holds
    // no context.
    SubsystemMap(InstructionTarget* target, nQOAPALS100::tStatus& status);
    virtual ~SubsystemMap();
    SubsystemMap(const SubsystemMap&) = delete;
    SubsystemMap& operator=(const SubsystemMap&) = delete;

    // Index 0 is the root; -52005 and null at or past the count.
    virtual const ContextInterface* getContext(u32 index, nQOAPALS100::tStatus& status) const;
    // -52005 and 0 for null, for an empty map and for a context that is not one of the map's.
    virtual u64 getContextIndex(const ContextInterface* context, nQOAPALS100::tStatus& status) const;

    u64 getContextCount() const { return count; }

    // What the directory holds while it is read (freed before the constructor returns).
    struct ContextRecord {
        u16 uid;
        u16 version;
        u16 oldestCompatibleVersion;
        u8 instance;
        u8 childCount;
        u64 baseAddress;
    };
    struct DirectoryEntry : nQOAPALS100::tHeapObject {
        u8 subsystemId = 0;
        u64 contextCount = 0;
        ContextRecord* records = nullptr;
        ~DirectoryEntry();
    };

  private:
    void readDirectory(InstructionTarget* target, DirectoryEntry*& entries, u64& entryCount,
                       nQOAPALS100::tStatus& status);
    void readDirectoryEntry(InstructionTarget* target, u64 index, DirectoryEntry& entry, nQOAPALS100::tStatus& status);
    void buildContexts(DirectoryEntry* entries, u64 entryCount, nQOAPALS100::tStatus& status);
    void destroyContexts();

    Context* contexts;
    u64 count;
};

}  // namespace qoifw
