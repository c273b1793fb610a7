// The objects that drive each list-mode engine, made on first use and kept for the life of the
// device: the engine's register accessor and map, its command control and its assembler, keyed by
// the engine's context. Sessions are made for a context named by a path from the root; all sessions
// of one engine share its command control and assembler.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/listmode/session.h"

namespace listmodek {

using Path = qohtl::Vector<qoifw::PathElement>;

class ListModeResources : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u16 kListModeUid = 110;
    static constexpr u16 kListModeUidAlternate = 2404;
    // A path longer than the deepest tree the directory can describe names nothing.
    static constexpr u64 kMaxPathElements = 4096;

    struct SubsystemResources : nQOAPALS100::tHeapObject {
        qoitl_RBNode node;
        const qoifw::ContextInterface* key = nullptr;
        qoifw::InstructionTargetMXRM* accessor = nullptr;
        ListModeRegisters* registers = nullptr;
        CommandControl* commandControl = nullptr;
        pcode::Assembler* assembler = nullptr;
    };

    ListModeResources(qoifw::InstructionTarget* instructionTarget, const qoifw::ContextInterface* treeRoot);
    virtual ~ListModeResources();
    ListModeResources(const ListModeResources&) = delete;
    ListModeResources& operator=(const ListModeResources&) = delete;

    // Owned by the caller; null on failure. A path that names no context gives null and no error.
    virtual Session* createSession(const Path& path, nQOAPALS100::tStatus& status);
    // True when every engine made so far reports its list done (stops at the first that does not).
    virtual bool allListsDone(nQOAPALS100::tStatus& status);

    u64 getEntryCount() const;

  private:
    struct PointerLess {
        bool operator()(const qoifw::ContextInterface* a, const qoifw::ContextInterface* b) const {
            return reinterpret_cast<u64>(a) < reinterpret_cast<u64>(b);
        }
    };
    using EntryMap = qoitl::Map<const qoifw::ContextInterface*, SubsystemResources, &SubsystemResources::key,
                                &SubsystemResources::node, PointerLess>;

    static void destroyEntry(SubsystemResources* entry);

    qoifw::InstructionTarget* target;
    const qoifw::ContextInterface* root;
    EntryMap entries;
};

}  // namespace listmodek
