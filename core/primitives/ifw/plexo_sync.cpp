/*
 * Implements the Plexo synchronisation stack: register-level element controls, the session that
 * drives them, and the discovery that builds one subsystem per engine context. createResources
 * builds a PlexoSyncResources, and populate walks the context tree depth-first from the root. Each
 * context with uid 2400 or 2401 goes to the subsystem factory, and the walk does not descend below
 * it. Subsystem creation errors collect in creationStatus_, which createPlexoSyncSession merges
 * into the caller's status before looking up the engine by its path. Sessions borrow the
 * subsystem's controls, so the resources must outlive them.
 */
#include "core/primitives/ifw/plexo_sync.h"

#include "core/platform/time.h"

namespace wqtifwprim {

namespace {

constexpr u16 kGenerationEngineUid = 2400;
constexpr u16 kAcquisitionEngineUid = 2401;
constexpr u16 kPlexoBlockUid = 700;
constexpr u16 kPlexoGeneratorUid = 701;
constexpr u16 kSyncPulseUid = 702;
constexpr u16 kTriggerSyncUid = 704;
constexpr u16 kTimeMeasurementUid = 108;

// Sets the same code the header comments give as -52005.
void refuse(tStatus& status) { QO_SET_STATUS(status, cbak::kPrimitiveMissing); }

// Bit 0 written as 1; the hardware clears it, the map's cache drops it after the write.
template <typename Record>
void strobe(Record& record, tStatus& status) {
    writeField(record, 1, 0, 1, status);
}

// A null parent gives a null child without an error. A found child is version-checked, and any
// error in the status turns the result into null.
const qoifw::ContextInterface* checkedChild(const qoifw::ContextInterface* parent, u16 uid, tStatus& status) {
    const qoifw::ContextInterface* child = parent != nullptr ? parent->getChild(uid, 0, status) : nullptr;
    if (child != nullptr) child->checkVersion(0, 0, true, nullptr, nullptr, status);
    return status.isFatal() ? nullptr : child;
}

}  // namespace

// ---- element controls -------------------------------------------------------------------------------

void PlexoGenerator::configure(u32 first, u32 second, tStatus& status) {
    // first fills the upper word and second the lower: first 1, second 2 give 0x0000000100000002.
    writeWhole(registers_->PlexoGenSettings, u64{first} << 32 | second, status);
}

void PlexoGenerator::setEnable(bool enable, tStatus& status) {
    writeField(registers_->PlexoGenEnable, 1, 0, enable ? 1 : 0, status);
}

void PlexoGenerator::reset(tStatus& status) { strobe(registers_->PlexoGenPulse, status); }

void PlexoGenerator::getConfiguration(u32& first, u32& second) {
    const u64 value = registers_->PlexoGenSettings.value;
    first = static_cast<u32>(value >> 32);
    second = static_cast<u32>(value);
}

void PlexoGenerator::coarseAdjust(u32 value, i32 timeoutMs, tStatus& status) {
    if (status.isFatal()) return;
    // -1 stands for no limit, so only values below it are refused.
    if (timeoutMs < -1) {
        refuse(status);
        return;
    }
    // A value of 0 returns before any register is written.
    if (value == 0) return;
    // In 64 bits; "no limit" and anything longer wait the longest a device call may spin.
    u64 limitUs = timeoutMs == -1 ? kMaxCoarseWaitUs : static_cast<u64>(timeoutMs) * 1000u;
    // For example, 5000 ms gives 5,000,000 us, while 20,000 ms gives 20,000,000 us and is clamped
    // to 10,000,000.
    if (limitUs > kMaxCoarseWaitUs) limitUs = kMaxCoarseWaitUs;
    // The value is written before the start strobe so the adjustment starts with it.
    writeWhole(registers_->CoarsePlexoAdjustValue, value, status);
    strobe(registers_->CoarsePlexoAdjustStart, status);
    if (status.isFatal()) return;
    const nVEXAK000::nQOAPAL000::tTimeout<nVEXAK000::nQOAPAL000::tTimeWasterSpin,
                                          nVEXAK000::nQOAPAL000::tTimebaseEfficient>
        deadline(limitUs, nQOAPAL200_kTimeUnitMicrosecond, true);
    for (;;) {
        // The remaining time is taken before the refresh. A done bit seen on the read after the
        // deadline still counts as success, and only a not-done read with nothing left reports the
        // time-out.
        const u64 left = deadline.getRemaining();
        registers_->CoarsePlexoAdjustDone.refresh(status);
        if (status.isFatal() || (registers_->CoarsePlexoAdjustDone.value & 1u) != 0) return;
        if (left == 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusWouldWait);
            return;
        }
    }
}

void SyncPulseGenerator::generatePulse(tStatus& status) { strobe(registers_->SyncPulseStrobe, status); }

void TriggerSynchronizer::setEnable(bool enable, tStatus& status) {
    writeField(registers_->TriggerSyncControl, 1, 0, enable ? 1 : 0, status);
}

void TriggerSynchronizer::setModes(u32 a, u32 b, tStatus& status) {
    if (status.isFatal()) return;
    if (a > 1 || b > 1) {
        refuse(status);
        return;
    }
    // Each bit is set for mode 0: a 0, b 1 gives 0x2, and a 1, b 0 gives 0x4. The 0x6 mask leaves
    // bit 0, the enable bit, untouched.
    const u64 bits = u64{a == 0} << 1 | u64{b == 0} << 2;
    writeField(registers_->TriggerSyncControl, 0x6, 0, bits, status);
}

// ---- session ----------------------------------------------------------------------------------------

void PlexoSyncControl::configureClock(u32 first, u32 second, tStatus& status) {
    if (status.isFatal()) return;
    // The comparison uses the generator's cached words, so an unchanged request after an earlier
    // success costs no hardware access.
    if (clockConfigured_ != 0) {
        u32 currentFirst = 0, currentSecond = 0;
        generator_->getConfiguration(currentFirst, currentSecond);
        if (currentFirst == first && currentSecond == second) return;
    }
    // The order is disable, reset, load the words, enable. The generator is off while its settings
    // change.
    generator_->setEnable(false, status);
    generator_->reset(status);
    generator_->configure(first, second, status);
    generator_->setEnable(true, status);
    // The flag is set only if the whole sequence succeeded, so after any failure the next call
    // reprograms in full.
    clockConfigured_ = status.isNotFatal() ? 1 : 0;
}

void PlexoSyncControl::configureTriggerSynchronization(u32 index, const plexosync_TriggerConfiguration& configuration,
                                                       tStatus& status) {
    triggers_->configureTriggerSynchronization(index, configuration, status);
}

// With no time-measurement engine (for example one built without it), every time-measurement call
// reports kStatusNoSession.
bool PlexoSyncControl::hasTimeMeasurement(tStatus& status) {
    if (status.isFatal()) return false;
    if (timeMeasurement_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return false;
    }
    return true;
}

void PlexoSyncControl::triggerTimeMeasurement(tStatus& status) {
    if (hasTimeMeasurement(status)) timeMeasurement_->pulseCommand1(status);
}

void PlexoSyncControl::clearTimeMeasurement(tStatus& status) {
    if (hasTimeMeasurement(status)) timeMeasurement_->pulseCommand0(status);
}

void PlexoSyncControl::generateSyncPulse(tStatus& status) { syncPulse_->generatePulse(status); }

void PlexoSyncControl::readTimeMeasurement(i32 timeoutMs, qofxptype::Number& first, qofxptype::Number& second,
                                           u64& third, tStatus& status) {
    if (!hasTimeMeasurement(status)) return;
    timeMeasurement_->readMeasurement(timeoutMs, first, second, third, status);
    // After the read, sends the same command as clearTimeMeasurement.
    timeMeasurement_->pulseCommand0(status);
}

void PlexoSyncControl::coarseAdjust(u32 value, i32 timeoutMs, tStatus& status) {
    generator_->coarseAdjust(value, timeoutMs, status);
}

void PlexoSyncControl::applyMediumAdjustment(u32 value, tStatus& status) {
    adjuster_->applyMediumAdjustment(value, status);
}

void PlexoSyncControl::getTimeMeasurementTraits(qoftdc::CommandControlTraits* traits, tStatus& status) {
    if (hasTimeMeasurement(status)) timeMeasurement_->getTraits(traits, status);
}

u32 PlexoSyncControl::getState(tStatus& status) { return status.isFatal() ? 4 : 0; }

// The not-supported report is added only to a clean status, and the result is always 0. The other
// three operations forward here.
u32 PlexoSyncControl::unsupportedOperation0(tStatus& status) {
    if (status.isNotFatal()) cbak::reportNotSupported(status);
    return 0;
}
u32 PlexoSyncControl::unsupportedOperation1(tStatus& status) { return unsupportedOperation0(status); }
u32 PlexoSyncControl::unsupportedOperation2(tStatus& status) { return unsupportedOperation0(status); }
u32 PlexoSyncControl::unsupportedOperation3(tStatus& status) { return unsupportedOperation0(status); }

// ---- discovery --------------------------------------------------------------------------------------

bool PlexoSyncSubsystemFactory::matches(u16 uid) { return uid == kGenerationEngineUid || uid == kAcquisitionEngineUid; }

// Checks the uid, finds the block and its generator and sync-pulse children, gathers every trigger
// synchroniser, and optionally finds the time-measurement engine. It then builds the subsystem
// typed for the matching engine map.
PlexoSyncSubsystemInterface* PlexoSyncSubsystemFactory::createSubsystem(qoifw::InstructionTarget* target,
                                                                        const qoifw::ContextInterface* context,
                                                                        bool withoutTimeMeasurement, tStatus& status) {
    if (status.isFatal()) return nullptr;
    const u16 uid = context->getInfo(status).uid;
    if (status.isFatal()) return nullptr;
    if (!matches(uid)) {
        refuse(status);
        return nullptr;
    }
    const qoifw::ContextInterface* block = checkedChild(context, kPlexoBlockUid, status);
    // If the block was not found, block is null and both children come back null through
    // checkedChild.
    const qoifw::ContextInterface* generator = checkedChild(block, kPlexoGeneratorUid, status);
    const qoifw::ContextInterface* syncPulse = checkedChild(block, kSyncPulseUid, status);
    if (status.isFatal()) return nullptr;
    qoifw::ContextVector triggers;
    // Every 704 child is collected. Their instance numbers become the trigger indices in
    // TriggerSynchronizationControl.
    block->getChildrenWithUid(kTriggerSyncUid, triggers, status);
    const qoifw::ContextInterface* measurement =
        withoutTimeMeasurement ? nullptr : block->getChild(kTimeMeasurementUid, 0, status);
    if (status.isFatal()) return nullptr;
    PlexoSyncSubsystemInterface* subsystem = nullptr;
    if (uid == kGenerationEngineUid) {
        subsystem = new (status, true) PlexoSyncSubsystem<GenerationMap>(generation_, target, generator, syncPulse,
                                                                          triggers, measurement, status);
    } else {
        subsystem = new (status, true) PlexoSyncSubsystem<AcquisitionMap>(acquisition_, target, generator, syncPulse,
                                                                           triggers, measurement, status);
    }
    // The constructor may fail partway, so the object is deleted to free whatever it had built.
    if (status.isFatal()) {
        delete subsystem;
        return nullptr;
    }
    return subsystem;
}

// Each entry's subsystem is deleted with its node. Sessions point into these subsystems and must
// be gone first.
PlexoSyncResources::~PlexoSyncResources() {
    while (!subsystems_.empty()) {
        MapContainer* node = subsystems_.first();
        subsystems_.erase(node);
        delete node->subsystem;
        delete node;
    }
}

void PlexoSyncResources::populate(PlexoSyncSubsystemFactory& factory, qoifw::InstructionTarget* target,
                                  bool withoutTimeMeasurement, tStatus& status) {
    // A null root leaves the map empty without an error.
    if (status.isFatal() || root_ == nullptr) return;
    qoifw::ContextVector work;
    work.push_back(root_, status);
    while (work.size() != 0 && status.isNotFatal()) {
        // Taking from the back makes the walk depth-first, and children pushed in order are
        // visited last-first.
        const qoifw::ContextInterface* context = work[work.size() - 1];
        work.pop_back();
        const u16 uid = context->getInfo(status).uid;
        if (status.isFatal()) return;
        if (factory.matches(uid)) {
            PlexoSyncSubsystemInterface* subsystem =
                factory.createSubsystem(target, context, withoutTimeMeasurement, creationStatus_);
            MapContainer* node = new (status, true) MapContainer;
            // On an allocation failure the subsystem just built is freed and the walk stops.
            if (status.isFatal() || node == nullptr) {
                delete subsystem;
                delete node;
                return;
            }
            node->key = context;
            node->subsystem = subsystem;
            subsystems_.insert(node);
            continue;
        }
        qoifw::ContextVector children;
        context->getChildren(children, status);
        for (u64 i = 0; i < children.size() && status.isNotFatal(); ++i) work.push_back(children[i], status);
    }
}

PlexoSyncControl* PlexoSyncResources::createPlexoSyncSession(const ContextPath& path, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (path.size() == 0) {
        refuse(status);
        return nullptr;
    }
    // Merging the errors recorded while populating comes before the path walk, so such an error
    // reaches the caller and the fatal check that follows the walk.
    status.merge(creationStatus_);
    const qoifw::ContextInterface* context = walkPath(root_, path, status);
    if (status.isFatal()) return nullptr;
    // The lookup uses the context pointer found by the walk, the same key populate stored.
    MapContainer* node = context != nullptr ? subsystems_.find(context) : nullptr;
    if (node == nullptr) {
        refuse(status);
        return nullptr;
    }
    if (node->subsystem == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return nullptr;
    }
    return node->subsystem->createPlexoSyncSession(status);
}

PlexoSyncResources* PlexoSyncResourcesFactory::createResources(qoifw::InstructionTarget* target,
                                                               const qoifw::ContextInterface* root,
                                                               bool withoutTimeMeasurement, tStatus& status) {
    if (status.isFatal()) return nullptr;
    PlexoSyncSubsystemFactory factory(generation_, acquisition_);
    // Returned even when populate fails; the status carries that error.
    PlexoSyncResources* resources = new (status, true) PlexoSyncResources(root);
    if (resources == nullptr) return nullptr;
    resources->populate(factory, target, withoutTimeMeasurement, status);
    return resources;
}

}  // namespace wqtifwprim
