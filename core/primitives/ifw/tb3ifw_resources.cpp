/*
 * Builds and owns everything reached over one instruction target: a context-tree root, routing and
 * list-mode resources, a register map and trigger control per engine, and a timer register map
 * with two settling controls per engine. Both constructors end in buildOver, which builds the
 * parts in turn. Each part records its failure in its own status and leaves its later members
 * null, so one broken part does not stop the others. Accessors merge the matching part status into
 * the caller's status before handing out a member. The destructor releases controls before the
 * registers and targets they were built over.
 */
#include "core/primitives/ifw/tb3ifw_resources.h"

#include "core/primitives/framework/framework_codes.h"

namespace tb3ifw {

namespace {

constexpr u32 kWholeWindow = 0xFFFFFFFFu;

// Nulls the member after deleting it, so a later destroy of the same member deletes null instead
// of freeing twice.
template <typename T>
void destroy(T*& object) {
    delete object;
    object = nullptr;
}

// The register accessor is no heap object of its own: it goes through the generic pair.
void destroy(qoifw::InstructionTargetMXRM*& object) {
    nQOAPALS100::destroyObject(object);
    object = nullptr;
}

// Only a two-element path with instance 0 on both levels matches, e.g. {2401,0},{2403,0}; a longer
// path or any non-zero instance never selects an engine.
bool isPath(const listmodek::Path& path, u16 engineUid, u16 blockUid) {
    return path.size() == 2 && path[0].uid == engineUid && path[0].instance == 0 && path[1].uid == blockUid &&
           path[1].instance == 0;
}

}  // namespace

// Shared by both engines' default triggers through applyDefaultTriggerSettings.
const trigki::TriggerSettings TB3IFWResources::kDefaultTriggerSettings = {2, 1, 0, 3, 0};

TB3IFWResources::TB3IFWResources(qoifw::InstructionTarget* target, RegisterPoller::PollerStore* pollerStore)
    : target_(target), pollerStore_(pollerStore) {
    if (target_ == nullptr) {
        markUnavailable();
        return;
    }
    // Allocation failure lands in status_ through the placement-new status; the map reads the
    // directory through target_.
    subsystemMap_ = new (status_, true) qoifw::SubsystemMap(target_, status_);
    if (status_.isFatal() || subsystemMap_ == nullptr) {
        markUnavailable();
        return;
    }
    // Context 0 of the map becomes the root; a null result is turned into an error inside
    // buildOver.
    buildOver(subsystemMap_->getContext(0, status_));
}

TB3IFWResources::TB3IFWResources(qoifw::InstructionTarget* target, RegisterPoller::PollerStore* pollerStore,
                                 const qoifw::ContextInterface* discoveredRoot)
    : target_(target), pollerStore_(pollerStore) {
    if (target_ == nullptr) {
        markUnavailable();
        return;
    }
    // No subsystem map is made here, so subsystemMap_ stays null and the destructor's destroy of
    // it deletes null.
    buildOver(discoveredRoot);
}

// The order is subsystem IDs, routing, both engines, both timers, then list mode. Each engine and
// timer build writes only its own part status, so an acquisition failure still lets generation
// build.
void TB3IFWResources::buildOver(const qoifw::ContextInterface* root) {
    root_ = root;
    if (status_.isFatal() || root_ == nullptr) {
        // A null root without an error still gets one, so every later merge of status_ reports the
        // part as unavailable.
        if (status_.isNotFatal()) QO_SET_STATUS(status_, nQOAPALS100::kStatusInvalidParameter);
        // Cleared so walk, which checks root_, stops rather than dereferencing a root that came
        // with a fatal status.
        root_ = nullptr;
        markUnavailable();
        return;
    }
    readSubsystemIds();
    // Routing: its errors only mean there is no host.
    {
        // The local status is dropped: when construction fails routing_ keeps its previous value
        // (null on first build), and getPxiTriggerRoutingHost then returns null.
        tStatus local;
        TB3RoutingResources* routing = new (local, true) TB3RoutingResources(target_, root_);
        if (routing != nullptr) {
            // Any earlier object is deleted before the new one replaces it, so the pointer always
            // owns exactly one object.
            delete routing_;
            routing_ = routing;
        }
    }
    buildAcquisitionEngine();
    buildGenerationEngine();
    buildTimers(kAcquisitionEngineUid, acqTimer_);
    buildTimers(kGenerationEngineUid, genTimer_);
    {
        tStatus local;
        // Same pattern as routing: on failure listMode_ stays null, and createListModeSession then
        // returns null with no error of its own.
        listmodek::ListModeResources* listMode = new (local, true) listmodek::ListModeResources(target_, root_);
        if (listMode != nullptr) {
            delete listMode_;
            listMode_ = listMode;
        }
    }
}

TB3IFWResources::~TB3IFWResources() {
    // Timers go first; within each engine the trigger control goes before the registers it uses,
    // and the registers go before the target they go through.
    destroyTimers(genTimer_);
    destroyTimers(acqTimer_);
    destroy(acq_.triggerControl);
    destroy(acq_.registers);
    destroy(acq_.target);
    destroy(gen_.triggerControl);
    destroy(gen_.registers);
    destroy(gen_.target);
    destroy(listMode_);
    destroy(routing_);
    destroy(subsystemMap_);
}

// The two settling controls hold pointers into the register map's fields, so they are destroyed
// before the registers.
void TB3IFWResources::destroyTimers(TimerPart& part) {
    destroy(part.control1);
    destroy(part.control0);
    destroy(part.registers);
    destroy(part.target);
}

// The engine part statuses are set too, so getAcqTriggerControl and getGenTriggerControl report
// the same error as status_.
void TB3IFWResources::markUnavailable() {
    QO_SET_STATUS(status_, cbak::kIfwPartNotBuilt);
    QO_SET_STATUS(acq_.status, cbak::kIfwPartNotBuilt);
    QO_SET_STATUS(gen_.status, cbak::kIfwPartNotBuilt);
}

// For each engine, looks up its child of instance 0 and reads its subsystem number with a local
// status; the ID is stored only when the lookup and read both succeed, so a missing engine leaves
// its ID at 0.
void TB3IFWResources::readSubsystemIds() {
    struct Engine {
        u16 uid;
        u8* id;
    };
    for (const Engine& engine : {Engine{kGenerationEngineUid, &genSubsystemId_}, Engine{kAcquisitionEngineUid, &acqSubsystemId_}}) {
        tStatus local;
        const qoifw::ContextInterface* context = root_->getChild(engine.uid, 0, local);
        u8 id = 0;
        if (context != nullptr) context->getSubsystemAndOffset(&id, nullptr, local);
        if (local.isNotFatal() && context != nullptr) *engine.id = id;
    }
}

// Walks root, then engine, then block, all at instance 0, and then checks the block version, with
// both limits set to kEngineRequesterVersion. Errors go into the caller's status, which is the
// engine's part status; any fatal status yields null.
const qoifw::ContextInterface* TB3IFWResources::findEngineBlock(u16 engineUid, u16 blockUid, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    const qoifw::ContextInterface* engine = root_->getChild(engineUid, 0, status);
    if (engine == nullptr || status.isFatal()) return nullptr;
    const qoifw::ContextInterface* block = engine->getChild(blockUid, 0, status);
    if (block == nullptr || status.isFatal()) return nullptr;
    block->checkVersion(kEngineRequesterVersion, kEngineRequesterVersion, true, nullptr, nullptr, status);
    return status.isFatal() ? nullptr : block;
}

// For each of the two signals, reads the control's fixed-point configuration, builds the width
// from raw bits in that format, and programs it; the loop stops at the first fatal status or when
// there is no control.
template <typename Control>
void TB3IFWResources::applyExportDefaults(Control* control, const i32 (&signals)[2], tStatus& status) {
    for (i32 signal : signals) {
        if (status.isFatal() || control == nullptr) return;
        qofxptype::Configuration config;
        control->getMinExportPulseWidthFxpConfig(config, status);
        const qofxptype::Number width(kDefaultMinExportPulseWidthBits, config);
        control->programMinExportPulseWidth(signal, width, status);
    }
}

// A chain of target, registers, trigger control, default trigger, then export widths. Each step
// reads acq_.status, so a failure stops the chain and leaves every later member null.
void TB3IFWResources::buildAcquisitionEngine() {
    tStatus& status = acq_.status;
    const qoifw::ContextInterface* block = findEngineBlock(kAcquisitionEngineUid, kAcquisitionRegistersUid, status);
    if (block == nullptr) return;
    acq_.target = nQOAPALS100::createObject<qoifw::InstructionTargetMXRM>(status, target_, block, true);
    if (status.isFatal()) return;
    acq_.registers = new (status, true)
        nWQTAcquisitionRegisters::tWQTAcquisitionRegisters(acq_.target, 0, 0, kWholeWindow);
    if (status.isFatal()) return;
    // The block's own version is handed to the acquisition trigger control; the generation control
    // takes no version.
    const u16 version = block->getInfo(status).version;
    acq_.triggerControl = new (status, true) wqtifwprim::AcqTriggerControl(acq_.registers, nullptr, version, status);
    if (status.isFatal() || acq_.triggerControl == nullptr) return;
    applyDefaultTriggerSettings(acq_.triggerControl, kAcqDefaultTrigger, status);
    applyExportDefaults(acq_.triggerControl, kAcqExportSignals, status);
}

void TB3IFWResources::buildGenerationEngine() {
    tStatus& status = gen_.status;
    const qoifw::ContextInterface* block = findEngineBlock(kGenerationEngineUid, kGenerationRegistersUid, status);
    if (block == nullptr) return;
    gen_.target = nQOAPALS100::createObject<qoifw::InstructionTargetMXRM>(status, target_, block, true);
    if (status.isFatal()) return;
    gen_.registers = new (status, true)
        nWQTGenerationRegisters::tWQTGenerationRegisters(gen_.target, 0, 0, kWholeWindow);
    if (status.isFatal()) return;
    gen_.triggerControl = new (status, true) wqtifwprim::GenTriggerControl(gen_.registers);
    if (status.isFatal() || gen_.triggerControl == nullptr) return;
    applyDefaultTriggerSettings(gen_.triggerControl, kGenDefaultTrigger, status);
    applyExportDefaults(gen_.triggerControl, kGenExportSignals, status);
}

// The tree walk uses its own walkStatus, so lookup errors never reach part.status; a missing
// engine, sub-block or timer block is reported instead as kPrimitiveDuplicate.
void TB3IFWResources::buildTimers(u16 engineUid, TimerPart& part) {
    tStatus& status = part.status;
    const qoifw::ContextInterface* timer = nullptr;
    {
        tStatus walkStatus;
        const qoifw::ContextInterface* engine = root_->getChild(engineUid, 0, walkStatus);
        const qoifw::ContextInterface* sub =
            engine != nullptr ? engine->getChild(kEngineSubBlockUid, 0, walkStatus) : nullptr;
        timer = sub != nullptr ? sub->getChild(kTimerBlockUid, 0, walkStatus) : nullptr;
        if (walkStatus.isFatal()) timer = nullptr;
    }
    if (timer == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
        return;
    }
    // The version check writes into the part status, but the subsystem ID below is still read
    // before that status is tested.
    timer->checkVersion(kTimerRequesterVersion, kTimerRequesterVersion, true, nullptr, nullptr, status);
    {
        // Kept even when the version check failed.
        tStatus local;
        part.subsystemId = timer->contextualizeRead(0, local).subsystemId;
    }
    if (status.isFatal()) return;
    // A separate status keeps allocation errors apart until it is known whether the registers
    // exist.
    tStatus allocation;
    part.target = nQOAPALS100::createObject<qoifw::InstructionTargetMXRM>(allocation, target_, timer, true);
    // Registers are built only over an existing target, so a null part.registers covers both a
    // failed target and failed registers.
    if (part.target != nullptr) part.registers = new (allocation, true) TimerRegisters(part.target, 0, 0, kWholeWindow);
    if (part.registers == nullptr) {
        // Out of memory, not a duplicate: the caller learns the allocation's own code.
        status.merge(allocation);
        if (status.isNotFatal()) QO_SET_STATUS(status, cbak::kPrimitiveAllocationFailed);
        return;
    }
    // Both controls share PllCounter0 and differ only in their timer: control0 uses SettlingTimer1
    // and control1 uses SettlingTimer2. Both are built with the same part status, so an error from
    // the first one carries into the second.
    part.control0 = new (status, true) wqtifwprim::SettlingControl(
        &part.registers->SettlingTimer1, &part.registers->PllCounter0, 0, part.subsystemId, pollerStore_, status);
    part.control1 = new (status, true) wqtifwprim::SettlingControl(
        &part.registers->SettlingTimer2, &part.registers->PllCounter0, 0, part.subsystemId, pollerStore_, status);
}

// Skips null controls; every call writes into the caller's status, so errors from all four
// controls end up in one status.
void TB3IFWResources::bindSettlingControls(tStatus& status) {
    for (TimerPart* part : {&acqTimer_, &genTimer_}) {
        for (wqtifwprim::SettlingControl* control : {part->control0, part->control1}) {
            if (control == nullptr) continue;
            control->setPllLockCheck(true, status);
            control->setPllCount(1, status);
        }
    }
}

qopxiroutingmatrix::PxiTriggerRoutingHost* TB3IFWResources::getPxiTriggerRoutingHost() const {
    return routing_ != nullptr ? routing_->getPxiTriggerRoutingHost() : nullptr;
}

// Merging status_ first makes unavailable resources return their construction error instead of a
// bare null.
listmodek::Session* TB3IFWResources::createListModeSession(const listmodek::Path& path, tStatus& status) {
    if (status.isFatal()) return nullptr;
    status.merge(status_);
    if (status.isFatal() || listMode_ == nullptr) return nullptr;
    return listMode_->createSession(path, status);
}

trigki::TriggerControlInterface* TB3IFWResources::getTriggerControl(const listmodek::Path& path, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (isPath(path, kAcquisitionEngineUid, kAcquisitionRegistersUid)) return getAcqTriggerControl(status);
    if (isPath(path, kGenerationEngineUid, kGenerationRegistersUid)) return getGenTriggerControl(status);
    // Reached for any path that isPath does not accept, including paths with non-zero instances.
    QO_SET_STATUS(status, cbak::kPrimitiveMissing);
    return nullptr;
}

wqtifwprim::AcqTriggerControl* TB3IFWResources::getAcqTriggerControl(tStatus& status) {
    if (status.isFatal()) return nullptr;
    status.merge(acq_.status);
    return status.isFatal() ? nullptr : acq_.triggerControl;
}

wqtifwprim::GenTriggerControl* TB3IFWResources::getGenTriggerControl(tStatus& status) {
    if (status.isFatal()) return nullptr;
    status.merge(gen_.status);
    return status.isFatal() ? nullptr : gen_.triggerControl;
}

// Walks root, engine, kEngineSubBlockUid, then the leaf, each at instance 0; unlike buildTimers,
// lookup errors go into the caller's status.
const qoifw::ContextInterface* TB3IFWResources::walk(u16 engineUid, u16 leafUid, tStatus& status) {
    if (status.isFatal()) return nullptr;
    status.merge(status_);
    if (status.isFatal() || root_ == nullptr) return nullptr;
    const qoifw::ContextInterface* engine = root_->getChild(engineUid, 0, status);
    const qoifw::ContextInterface* sub = engine != nullptr ? engine->getChild(kEngineSubBlockUid, 0, status) : nullptr;
    const qoifw::ContextInterface* leaf = sub != nullptr ? sub->getChild(leafUid, 0, status) : nullptr;
    return status.isFatal() ? nullptr : leaf;
}

const qoifw::ContextInterface* TB3IFWResources::findAcqContext(tStatus& status) {
    return walk(kAcquisitionEngineUid, kAcquisitionSubContextUid, status);
}

const qoifw::ContextInterface* TB3IFWResources::findGenContext(tStatus& status) {
    return walk(kGenerationEngineUid, kGenerationSubContextUid, status);
}

// Only the part status is merged, so a part that built cleanly but has a null control returns null
// without an error.
wqtifwprim::SettlingControl* TB3IFWResources::settlingControl(TimerPart& part, bool second, tStatus& status) {
    if (status.isFatal()) return nullptr;
    status.merge(part.status);
    if (status.isFatal()) return nullptr;
    return second ? part.control1 : part.control0;
}

wqtifwprim::SettlingControl* TB3IFWResources::getAcqSettlingControl0(tStatus& status) {
    return settlingControl(acqTimer_, false, status);
}
wqtifwprim::SettlingControl* TB3IFWResources::getAcqSettlingControl1(tStatus& status) {
    return settlingControl(acqTimer_, true, status);
}
wqtifwprim::SettlingControl* TB3IFWResources::getGenSettlingControl0(tStatus& status) {
    return settlingControl(genTimer_, false, status);
}
wqtifwprim::SettlingControl* TB3IFWResources::getGenSettlingControl1(tStatus& status) {
    return settlingControl(genTimer_, true, status);
}

void TB3IFWResources::applyDefaultTriggerSettings(trigki::TriggerControlInterface* control, i32 trigger,
                                                  tStatus& status) {
    if (status.isFatal() || control == nullptr) return;
    control->configureTrigger(trigger, kDefaultTriggerSettings, status);
}

wqtifwprim::SettlingControl* TB3IFWResources::getSettlingControl(u32 engine, u8 selector, tStatus& status) {
    if (status.isFatal()) return nullptr;
    // Any non-zero selector picks the second control, e.g. selector 2 gives control1.
    if (engine == kAcquisitionEngine) return settlingControl(acqTimer_, selector != 0, status);
    if (engine == kGenerationEngine) return settlingControl(genTimer_, selector != 0, status);
    QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
    return nullptr;
}

u32 TB3IFWResources::getListModeContext(u32 engine) {
    // Any engine value other than kAcquisitionEngine gets the generation ID, with no status to
    // report a bad value; either ID is 0 when readSubsystemIds could not read it.
    return engine == kAcquisitionEngine ? acqSubsystemId_ : genSubsystemId_;
}

}  // namespace tb3ifw
