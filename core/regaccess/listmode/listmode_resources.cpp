/*
 * Builds and keeps, per list-mode engine, the objects that drive it, and makes sessions on them.
 * createSession checks the path, walks it from the root to a context, and looks that context up by
 * pointer. On first use it builds the engine's register accessor, register map, command control
 * and assembler in that order, each on the one before, and configures the assembler with the
 * command control's traits. Every session for that context then shares them. The destructor drains
 * the map, and allListsDone asks each engine in turn.
 */
#include "core/regaccess/listmode/listmode_resources.h"

#include "core/platform/codes/platform_codes.h"

namespace listmodek {

using nQOAPALS100::tStatus;

ListModeResources::ListModeResources(qoifw::InstructionTarget* instructionTarget,
                                     const qoifw::ContextInterface* treeRoot)
    : target(instructionTarget), root(treeRoot) {}

ListModeResources::~ListModeResources() {
    while (!entries.empty()) {
        SubsystemResources* entry = entries.first();
        // The map node lives inside the entry, so it leaves the map before the entry is freed.
        entries.erase(entry);
        destroyEntry(entry);
    }
}

void ListModeResources::destroyEntry(SubsystemResources* entry) {
    // Freed in reverse of the build order in createSession, since each object was made on the one
    // deleted after it.
    delete entry->assembler;
    delete entry->commandControl;
    delete entry->registers;
    nQOAPALS100::destroyObject(entry->accessor);
    delete entry;
}

u64 ListModeResources::getEntryCount() const {
    u64 n = 0;
    for (SubsystemResources* e = const_cast<EntryMap&>(entries).first(); e != nullptr;
         e = const_cast<EntryMap&>(entries).next(e))
        ++n;
    return n;
}

Session* ListModeResources::createSession(const Path& path, tStatus& status) {
    // A fatal status that is already set passes through, and nothing is built.
    if (status.isFatal()) return nullptr;
    if (path.empty() || path.size() > kMaxPathElements) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return nullptr;
    }
    // The path must end at a list-mode node; either uid is accepted.
    const u16 last = path.back().uid;
    if (last != kListModeUid && last != kListModeUidAlternate) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return nullptr;
    }
    if (root == nullptr) return nullptr;
    const qoifw::ContextInterface* context = root;
    {
        // A separate status, so a path that names no context gives null and leaves the caller's
        // status untouched.
        tStatus walk;
        for (const qoifw::PathElement& element : path) {
            context = context->getChild(element.uid, element.instance, walk);
            if (walk.isFatal() || context == nullptr) return nullptr;
        }
    }

    SubsystemResources* entry = entries.find(context);
    if (entry == nullptr) {
        entry = new (status, true) SubsystemResources();
        if (entry == nullptr) return nullptr;
        entry->key = context;
        // Each build step runs only while status is not fatal. On failure, destroyEntry frees
        // whatever was made and the entry never enters the map.
        entry->accessor = nQOAPALS100::createObject<qoifw::InstructionTargetMXRM>(status, target, context, true);
        if (status.isNotFatal())
            entry->registers = new (status, true) ListModeRegisters(entry->accessor, 0, 0, 0xFFFFFFFF);
        if (status.isNotFatal()) entry->commandControl = new (status, true) CommandControl(entry->registers, status);
        if (status.isNotFatal()) entry->assembler = new (status, true) pcode::Assembler(status);
        if (status.isNotFatal()) {
            CommandControlTraits traits;
            entry->commandControl->getTraits(&traits, status);
            entry->assembler->setEngineTraits(traits);
        }
        if (status.isFatal()) {
            destroyEntry(entry);
            return nullptr;
        }
        entries.insert(entry);
    }

    tStatus scratch;
    // The subsystem id comes from contextualizing a read at offset 0, which later picks the
    // session's pool and poller.
    const u8 subsystemId = context->contextualizeRead(0, scratch).subsystemId;
    Session* session = new (status, true) Session(entry->commandControl, entry->assembler, subsystemId);
    // A session whose construction set a fatal status gets cleanup mode 1 before it is deleted.
    if (session != nullptr && status.isFatal()) {
        session->setCleanupMode(1);
        delete session;
        session = nullptr;
    }
    return session;
}

bool ListModeResources::allListsDone(tStatus& status) {
    if (status.isFatal()) return false;
    for (SubsystemResources* e = entries.first(); e != nullptr; e = entries.next(e)) {
        if (!e->commandControl->readListIsDone(status)) return false;
    }
    return true;
}

}  // namespace listmodek
