/*
 * Keeps one SubsystemSnooper per subsystem id, made on first request, shared by SharedPtr and
 * wired to the manager itself as the redirecting target. attachToSession finds the snooper for the
 * session's subsystem and registers its two listeners with that session. removeSnoopableRegMap
 * drops a single map listener again.
 */
#include "core/regaccess/snoop/snooping_manager.h"

#include "core/platform/codes/platform_codes.h"

namespace SnoopingManager {

using nQOAPALS100::tStatus;

namespace internal {

void SubsystemSnooper::attachToSession(listmodek::Session& session, tStatus& status) {
    // The instruction-target listener is registered before mapSnoopers.
    session.addSnoopingListener(&listenerForInstructionTarget, status);
    session.addSnoopingListener(&mapSnoopers, status);
}

void SubsystemSnooper::removeListener(const qohtl::SharedPtr<listmodek::iListSnoopingListener>& listener) {
    // listeners and mapSnoopers.members are kept index-aligned, so the same index is erased from
    // both; matching is by pointer, and only the first match is removed.
    for (u64 i = 0; i < listeners.size(); ++i) {
        if (listeners[i].get() == listener.get()) {
            mapSnoopers.members.erase(i, i + 1);
            listeners.erase(i, i + 1);
            return;
        }
    }
}

}  // namespace internal

SnoopingManager::SnoopingManager(qoifw::InstructionTarget* defaultTarget, tStatus&)
    : nVEXAK000::InstructionTargetWithRedirection(defaultTarget) {}

qohtl::SharedPtr<internal::SubsystemSnooper> SnoopingManager::findOrMake(u8 id, tStatus& status) {
    if (auto* found = subsystems.findValue(id)) return *found;
    qohtl::SharedPtr<internal::SubsystemSnooper> made =
        qohtl::makeShared<internal::SubsystemSnooper>(status, static_cast<InstructionTargetWithRedirection*>(this));
    // A failed or empty allocation stores nothing and returns an empty pointer, so a later call
    // tries again.
    if (status.isFatal() || !made) return {};
    subsystems.insert_helper(id, made, status);
    if (status.isFatal()) return {};
    return made;
}

void SnoopingManager::attachToSession(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    auto* found = subsystems.findValue(session.getSubsystemId());
    // Only subsystems already made by findOrMake can attach; any other id gets kStatusNoSession.
    if (found == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return;
    }
    (*found)->attachToSession(session, status);
}

void SnoopingManager::removeSnoopableRegMap(const SnoopingListenerAndSubsystem& handle) {
    // A handle with an empty listener or subsystem is a no-op.
    if (handle.listener && handle.subsystem) handle.subsystem->removeListener(handle.listener);
}

qohtl::SharedPtr<internal::SubsystemSnooper> SnoopingManager::findSubsystemSnooper(const u8& subsystemId,
                                                                                   tStatus& status) {
    if (status.isFatal()) return {};
    auto* found = subsystems.findValue(subsystemId);
    // An unknown id gives an empty pointer without setting the status, unlike attachToSession.
    return found != nullptr ? *found : qohtl::SharedPtr<internal::SubsystemSnooper>();
}

}  // namespace SnoopingManager
