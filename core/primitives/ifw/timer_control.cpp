/*
 * TimerControl drives one timer-event register map through its own instruction target. configure
 * only caches the settings, and programEvent writes them. A SubsystemResourcesMap uses the inner
 * factory to build one resource per matching context, checking the version before building the
 * control and keeping any error in the resource's status. TimerResourcesFactory looks these
 * resources up by path, or marks every resource of one subsystem dirty; both first merge the
 * stored status into the caller's status.
 */
#include "core/primitives/ifw/timer_control.h"

#include "core/primitives/ifw/register_fields.h"

namespace wqtifwprim {

namespace {

constexpr u32 kWholeWindow = 0xFFFFFFFFu;
constexpr u16 kTimerRequesterVersion = 1;

}  // namespace

TimerControl::TimerControl(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context, tStatus& status)
    : target_(nullptr), registers_(nullptr), config_{} {
    target_ = nQOAPALS100::createObject<qoifw::InstructionTargetMXRM>(status, target, context, true);
    // On failure registers_ stays null, and programEvent and markDirty then report
    // kStatusNoSession.
    if (target_ == nullptr) return;
    registers_ = new (status, true) Registers(target_, 0, 0, kWholeWindow);
}

TimerControl::~TimerControl() {
    // The registers are deleted before the target they go through.
    delete registers_;
    nQOAPALS100::destroyObject(target_);
}

// Reflects only the caller's status, not whether the registers were built.
void TimerControl::isAvailable(bool& available, tStatus& status) { available = status.isNotFatal(); }

void TimerControl::configure(const TimerConfiguration& configuration, tStatus& status) {
    if (status.isFatal()) return;
    config_ = configuration;
}

void TimerControl::programEvent(u32 event, tStatus& status) {
    if (status.isFatal()) return;
    if (registers_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return;
    }
    Registers& r = *registers_;
    switch (event) {
        case 1:
            writeField(r.TimerEventFlag4, 1, 0, config_.mode != 0 ? 1u : 0u, status);  // a one-bit flag: any non-zero sets it
            writeWhole(r.TimerEventWord3, config_.firstValue.getRawBits(), status);
            writeWhole(r.TimerEventWord2, config_.secondValue.getRawBits(), status);
            if (config_.strobeOnProgram != 0) writeField(r.TimerEventCommand, 0x1, 0, 1, status);
            return;
        case 2:
            if (config_.strobeOnTrigger != 0) writeField(r.TimerEventCommand, 0x3, 0, 0x3, status);
            return;
        case 3:
            writeField(r.TimerEventCommand, 0x4, 2, 1, status);
            return;
        default:
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
    }
}

void TimerControl::markDirty(tStatus& status) {
    if (status.isFatal()) return;
    if (registers_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return;
    }
    // Marking both words dirty forces the next event 1 to rewrite them even when the cached value
    // is unchanged.
    registers_->TimerEventWord2.dirty = true;
    registers_->TimerEventWord3.dirty = true;
}

namespace internal {

TimerSubsystemResources* TimerSubsystemResourcesFactory::create(const qoifw::ContextInterface*,
                                                                const qoifw::ContextInterface* context,
                                                                tStatus& status) {
    // The resource is returned even when the version check fails, so the map keeps an entry whose
    // status carries the error; getTimerControl later merges that error and returns null.
    TimerSubsystemResources* resources = new (status, true) TimerSubsystemResources;
    if (resources == nullptr) return nullptr;
    context->checkVersion(kTimerRequesterVersion, kTimerRequesterVersion, true, nullptr, nullptr, resources->status);
    if (resources->status.isNotFatal())
        resources->control = new (resources->status, true) TimerControl(target_, context, resources->status);
    return resources;
}

}  // namespace internal

TimerResourcesFactory::TimerResourcesFactory(qoifw::InstructionTarget* target, const qoifw::ContextInterface* root)
    : factory_(target), map_(factory_, root) {}

TimerControl* TimerResourcesFactory::getTimerControl(const ContextPath& path, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (path.size() == 0) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return nullptr;
    }
    // A null result means no timer block matched the path; this returns null and does not set an
    // error.
    internal::TimerSubsystemResources* resources = map_.find(path, false, status);
    if (resources == nullptr) return nullptr;
    status.merge(resources->status);
    return status.isFatal() ? nullptr : resources->control;
}

void TimerResourcesFactory::markDirty(u8 subsystemId, tStatus& status) {
    map_.forEach([&](const qoifw::ContextInterface* context, internal::TimerSubsystemResources* resources) {
        // Resources of other subsystems are skipped, and so is every later one once the status is
        // fatal.
        if (status.isFatal() || resources == nullptr || subsystemOf(context) != subsystemId) return;
        status.merge(resources->status);
        // A block whose version check failed has no control.
        if (resources->control != nullptr) resources->control->markDirty(status);
    });
}

}  // namespace wqtifwprim
