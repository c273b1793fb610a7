/*
 * Builds and looks up per-context register resources for the acquisition and generation engines.
 * Each map member walks the context tree when it is constructed and calls its factory's create for
 * every accepted context. Create records every failure after the first allocation in the new
 * resources' own status, not the walk's, so one bad context leaves a partly built entry while the
 * walk goes on. Every lookup goes through merged, which copies that stored status into the
 * caller's, so a failed context reports its error when it is asked for and yields null. markDirty
 * visits each entry of one subsystem instead.
 */
#include "core/primitives/ifw/register_resources.h"

namespace wqtifwprim {

namespace {

constexpr u32 kWholeWindow = 0xFFFFFFFFu;
// Acquisition contexts go to checkVersion with requester version 3 and oldest 2; generation
// contexts use 2 for both bounds.
constexpr u16 kAcqRequesterVersion = 3;
constexpr u16 kAcqRequesterOldest = 2;
constexpr u16 kGenRequesterVersion = 2;

// The engine index is the root's instance.
u8 engineIndexOf(const qoifw::ContextInterface* root, tStatus& status) {
    // With no root the index is 0 and status is not touched.
    return root != nullptr ? root->getInfo(status).instance : 0;
}

}  // namespace

namespace internal {

// Members are released in the reverse order of creation, because scaleByTwo and dataPath hold the
// registers pointer and registers holds target; a create that stopped early leaves the later
// members null.
AcqRegsSubsystemResources::~AcqRegsSubsystemResources() {
    delete scaleByTwo;
    delete dataPath;
    delete registers;
    nQOAPALS100::destroyObject(target);
}

GenRegsSubsystemResources::~GenRegsSubsystemResources() {
    delete dataPath;
    delete registers;
    nQOAPALS100::destroyObject(target);
}

AcqRegsSubsystemResources* AcqRegsSubsystemResourcesFactory::create(const qoifw::ContextInterface* root,
                                                                    const qoifw::ContextInterface* context,
                                                                    tStatus& status) {
    // Only this allocation uses the caller's status; when it gives null nothing else is built.
    // Every later step uses r->status.
    AcqRegsSubsystemResources* r = new (status, true) AcqRegsSubsystemResources;
    if (r == nullptr) return nullptr;
    tStatus& s = r->status;
    // A failed check stays in r->status, and the first isFatal test below returns r with no target
    // or controls.
    context->checkVersion(kAcqRequesterVersion, kAcqRequesterOldest, true, nullptr, nullptr, s);
    u8 subsystem = 0;
    context->getSubsystemAndOffset(&subsystem, nullptr, s);
    // The engine index comes from the root context, while version is read from this context and
    // goes to the data-path control.
    const u8 engineIndex = engineIndexOf(root, s);
    const u16 version = context->getInfo(s).version;
    // Each early return hands back r only as far as it got, with its error stored; the walk still
    // keeps it as an entry, and merged reports the error on lookup.
    if (s.isFatal()) return r;
    r->target = nQOAPALS100::createObject<qoifw::InstructionTargetMXRM>(s, env_.target, context, true);
    if (s.isFatal()) return r;
    // One register map over the whole window at offset 0; dataPath and scaleByTwo both use it, so
    // r owns it and deletes it after them.
    r->registers = new (s, true) AcqDataPathControl::Registers(r->target, 0, 0, kWholeWindow);
    if (s.isFatal()) return r;
    r->dataPath = new (s, true) AcqDataPathControl(r->registers, subsystem, engineIndex, version, env_.pollers,
                                                   env_.checkPools, env_.activityManager, s);
    if (s.isFatal()) return r;
    r->scaleByTwo = new (s, true) DSPScaleDataByTwoControl(r->registers);
    return r;
}

GenRegsSubsystemResources* GenRegsSubsystemResourcesFactory::create(const qoifw::ContextInterface* root,
                                                                    const qoifw::ContextInterface* context,
                                                                    tStatus& status) {
    GenRegsSubsystemResources* r = new (status, true) GenRegsSubsystemResources;
    if (r == nullptr) return nullptr;
    tStatus& s = r->status;
    // Both bounds are 2, so only version 2 is requested; no version is read because
    // GenDataPathControl takes none.
    context->checkVersion(kGenRequesterVersion, kGenRequesterVersion, true, nullptr, nullptr, s);
    u8 subsystem = 0;
    context->getSubsystemAndOffset(&subsystem, nullptr, s);
    const u8 engineIndex = engineIndexOf(root, s);
    if (s.isFatal()) return r;
    r->target = nQOAPALS100::createObject<qoifw::InstructionTargetMXRM>(s, env_.target, context, true);
    if (s.isFatal()) return r;
    r->registers = new (s, true) GenDataPathControl::Registers(r->target, 0, 0, kWholeWindow);
    if (s.isFatal()) return r;
    r->dataPath = new (s, true) GenDataPathControl(r->registers, subsystem, engineIndex, env_.pollers,
                                                   env_.checkPools, env_.activityManager, s);
    return r;
}

}  // namespace internal

// ---- AcqRegsResources -------------------------------------------------------------------------------

AcqRegsResources::AcqRegsResources(const DataPathEnvironment& environment, const qoifw::ContextInterface* root)
    : factory_(environment), map_(factory_, root) {}

// Null in gives null with status untouched. Otherwise the stored error is merged in: a context
// whose version check failed yields null plus that error, a healthy one comes back as is.
internal::AcqRegsSubsystemResources* AcqRegsResources::merged(internal::AcqRegsSubsystemResources* resources,
                                                              tStatus& status) {
    if (resources == nullptr) return nullptr;
    status.merge(resources->status);
    return status.isFatal() ? nullptr : resources;
}

void AcqRegsResources::markDirty(u8 subsystemId, tStatus& status) {
    // Other subsystems are skipped by comparing subsystemOf, which reads with its own local status
    // so a failed read cannot end the loop; once status is fatal every remaining entry is skipped.
    map_.forEach([&](const qoifw::ContextInterface* context, internal::AcqRegsSubsystemResources* r) {
        if (status.isFatal() || r == nullptr || subsystemOf(context) != subsystemId) return;
        status.merge(r->status);
        // A context whose version check failed has no controls.
        if (r->dataPath != nullptr) r->dataPath->markDirty(status);
        if (r->scaleByTwo != nullptr) r->scaleByTwo->markDirty(status);
    });
}

AcqDataPathControl::Registers* AcqRegsResources::getRegisters(const qoifw::ContextInterface* context,
                                                              tStatus& status) {
    // A context with no entry gives null and -52006; a found entry still passes through merged.
    internal::AcqRegsSubsystemResources* r = merged(map_.find(context, true, status), status);
    return r != nullptr ? r->registers : nullptr;
}

AcqDataPathControl::Registers* AcqRegsResources::getRegisters(const ContextPath& path, tStatus& status) {
    // The path is walked from the map's root first: an empty path gives -52005, and a failing walk
    // gives null with the walk's error.
    internal::AcqRegsSubsystemResources* r = merged(map_.find(path, true, status), status);
    return r != nullptr ? r->registers : nullptr;
}

AcqDataPathControl* AcqRegsResources::getDataPathControl(const ContextPath& path, tStatus& status) {
    internal::AcqRegsSubsystemResources* r = merged(map_.find(path, true, status), status);
    return r != nullptr ? r->dataPath : nullptr;
}

DSPScaleDataByTwoControl* AcqRegsResources::getScaleDataByTwoControl(const ContextPath& path, tStatus& status) {
    internal::AcqRegsSubsystemResources* r = merged(map_.find(path, true, status), status);
    return r != nullptr ? r->scaleByTwo : nullptr;
}

// ---- GenRegsResources -------------------------------------------------------------------------------

GenRegsResources::GenRegsResources(const DataPathEnvironment& environment, const qoifw::ContextInterface* root)
    : factory_(environment), map_(factory_, root) {}

internal::GenRegsSubsystemResources* GenRegsResources::merged(internal::GenRegsSubsystemResources* resources,
                                                              tStatus& status) {
    if (resources == nullptr) return nullptr;
    status.merge(resources->status);
    return status.isFatal() ? nullptr : resources;
}

// Same walk as the acquisition markDirty, but only the data-path control is marked, since
// generation resources hold no scale control.
void GenRegsResources::markDirty(u8 subsystemId, tStatus& status) {
    map_.forEach([&](const qoifw::ContextInterface* context, internal::GenRegsSubsystemResources* r) {
        if (status.isFatal() || r == nullptr || subsystemOf(context) != subsystemId) return;
        status.merge(r->status);
        if (r->dataPath != nullptr) r->dataPath->markDirty(status);
    });
}

GenDataPathControl::Registers* GenRegsResources::getRegisters(const qoifw::ContextInterface* context,
                                                              tStatus& status) {
    // Same reporting as the acquisition lookups: -52006 when absent, the stored error merged when
    // present.
    internal::GenRegsSubsystemResources* r = merged(map_.find(context, true, status), status);
    return r != nullptr ? r->registers : nullptr;
}

GenDataPathControl::Registers* GenRegsResources::getRegisters(const ContextPath& path, tStatus& status) {
    internal::GenRegsSubsystemResources* r = merged(map_.find(path, true, status), status);
    return r != nullptr ? r->registers : nullptr;
}

GenDataPathControl* GenRegsResources::getDataPathControl(const ContextPath& path, tStatus& status) {
    internal::GenRegsSubsystemResources* r = merged(map_.find(path, true, status), status);
    return r != nullptr ? r->dataPath : nullptr;
}

}  // namespace wqtifwprim
