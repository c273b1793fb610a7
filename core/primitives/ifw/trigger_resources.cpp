/*
 * Builds trigger controls for register contexts and hands them out by context path. The factory
 * accepts a context word only for the configured generation or acquisition instance, and create
 * builds a GenTriggerControl or AcqTriggerControl over the register map that the matching register
 * resources return. Errors from creation go into the factory's own status_, which is never
 * cleared. markDirty and getTriggerControl merge that status into the caller's before doing any
 * work. TriggerResources owns the factory and a context-keyed map built over it and over the root
 * context.
 */
#include "core/primitives/ifw/trigger_resources.h"

namespace wqtifwprim {

namespace internal {

// Decodes the context word and accepts it only when its uid names one of the two register
// subsystems and its instance equals the instance configured for that subsystem. Any other uid
// answers false, and the second argument is ignored.
bool TriggerSubsystemResourcesFactory::matches(u64 info, u8) const {
    const qoifw::ContextInfo context = qoifw::ContextInfo::fromWord(info);
    if (context.uid == GenRegsSubsystemResourcesFactory::kUid) return context.instance == genInstance_;
    if (context.uid == AcqRegsSubsystemResourcesFactory::kUid) return context.instance == acqInstance_;
    return false;
}

// The root argument is unused. A matching uid whose resources pointer is null falls through to the
// else branch and is reported as a missing primitive.
trigki::TriggerControlInterface* TriggerSubsystemResourcesFactory::create(const qoifw::ContextInterface*,
                                                                          const qoifw::ContextInterface* context,
                                                                          tStatus& status) {
    trigki::TriggerControlInterface* control = nullptr;
    const qoifw::ContextInfo info = context->getInfo(status_);
    if (status_.isNotFatal()) {
        if (info.uid == GenRegsSubsystemResourcesFactory::kUid && gen_ != nullptr) {
            GenTriggerControl::Registers* map = gen_->getRegisters(context, status_);
            // No control is built when no register map comes back, and control then stays null.
            if (map != nullptr) control = new (status_, true) GenTriggerControl(map);
        } else if (info.uid == AcqRegsSubsystemResourcesFactory::kUid && acq_ != nullptr) {
            AcqTriggerControl::Registers* map = acq_->getRegisters(context, status_);
            // Unlike the generation control, the acquisition control also takes the shared
            // registers, the context's version and the status.
            if (map != nullptr)
                control = new (status_, true) AcqTriggerControl(map, shared_, info.version, status_);
        } else {
            QO_SET_STATUS(status_, cbak::kPrimitiveMissing);
        }
    }
    // Errors land in status_ first and stay there, so once it holds a fatal error every later
    // create skips building and returns null.
    status.merge(status_);
    return control;
}

}  // namespace internal

TriggerResources::TriggerResources(u8 acqInstance, AcqRegsResources* acq, u8 genInstance, GenRegsResources* gen,
                                   AcqTriggerControl::SharedRegisters* shared, const qoifw::ContextInterface* root)
    : factory_(acqInstance, acq, genInstance, gen, shared), map_(factory_, root) {}

void TriggerResources::markDirty(u8 subsystemId, tStatus& status) {
    if (status.isFatal()) return;
    // The factory's status is merged first, so an earlier creation failure reaches this caller as
    // well.
    status.merge(factory_.status());
    map_.forEach([&](const qoifw::ContextInterface* context, trigki::TriggerControlInterface* control) {
        // forEach visits every entry, so status is checked for each one. Entries whose creation
        // failed hold null and are skipped, as are contexts of another subsystem.
        if (status.isFatal() || control == nullptr || subsystemOf(context) != subsystemId) return;
        control->markDirty(status);
    });
}

trigki::TriggerControlInterface* TriggerResources::getTriggerControl(const ContextPath& path, tStatus& status) {
    if (status.isFatal()) return nullptr;
    status.merge(factory_.status());
    // Checked again because the merge can turn the status fatal.
    if (status.isFatal()) return nullptr;
    if (path.size() == 0) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return nullptr;
    }
    // Resolves the path step by step from the map's root; a null result ends the call.
    const qoifw::ContextInterface* context = walkPath(map_.root(), path, status);
    if (context == nullptr) return nullptr;
    return map_.find(context, true, status);
}

}  // namespace wqtifwprim
