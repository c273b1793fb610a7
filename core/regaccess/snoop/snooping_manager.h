// Commit snooping of one device: the instruction target all its instruction-framework traffic goes
// through (normally on to the register port), and per list-mode subsystem the recording target and the
// snoopers of the register maps registered for it. When a session of that subsystem starts a commit,
// the subsystem's listeners point this target at the recording target and switch every accessor
// pointer of each registered map tree to an accessor that makes instructions. No locks: registration,
// attachment, start and stop all run under the device's recursive lock.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/shared_ptr.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/listmode_codes.h"
#include "core/regaccess/listmode/session.h"
#include "core/regaccess/snoop/redirection.h"

namespace SnoopingManager {

namespace internal {

// One snooped map tree: while a commit of its subsystem is snooped, every accessor pointer of the
// tree (the map's own and each sub-map's, nested ones included) points at the embedded accessor.
template <typename Map>
class RegMapSnooper final : public listmodek::iListSnoopingListener {
  public:
    using Accessor = typename Map::AccessorType;

    RegMapSnooper(Map* snoopedMap, qoifw::InstructionTarget* target, const qoifw::ContextInterface* context,
                  u32 base, u32 shift)
        : map(snoopedMap), savedAccessor(nullptr), switched(false), accessor(target, context, base, shift) {}
    ~RegMapSnooper() override = default;

    void onStartCommitSnooping(listmodek::iListInstructionInserter*, nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        if (switched) {
            QO_SET_STATUS(status, listmodek::kStatusEngineNotPresent);
            return;
        }
        savedAccessor = map->accessor;
        switched = true;
        Accessor* replacement = &accessor;
        map->forEachAccessorSlot([replacement](auto& slot) { slot = replacement; });
    }

    void onStopCommitSnooping(nQOAPALS100::tStatus&) override {
        if (!switched) return;
        Accessor* own = savedAccessor;
        map->forEachAccessorSlot([own](auto& slot) { slot = own; });
        savedAccessor = nullptr;
        switched = false;
    }

    bool isSwitched() const { return switched; }

  private:
    Map* map;
    Accessor* savedAccessor;
    // Kept apart from savedAccessor: a map may have a null accessor of its own.
    bool switched;
    nVEXAK000::IoAccessorWithContextualize accessor;
};

class SubsystemSnooper : public nQOAPALS100::tHeapObject {
  public:
    explicit SubsystemSnooper(nVEXAK000::InstructionTargetWithRedirection* managerTarget)
        : redirection(managerTarget), listenerForInstructionTarget(&instructionTargetSnooper, managerTarget) {}
    ~SubsystemSnooper() = default;
    SubsystemSnooper(const SubsystemSnooper&) = delete;
    SubsystemSnooper& operator=(const SubsystemSnooper&) = delete;

    template <typename Map>
    qohtl::SharedPtr<listmodek::iListSnoopingListener> addSnoopableRegMap(Map& map,
                                                                          const qoifw::ContextInterface& context,
                                                                          u32 base, u32 shift,
                                                                          nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return {};
        auto* snooper = new (status, true) RegMapSnooper<Map>(&map, redirection, &context, base, shift);
        if (snooper == nullptr) return {};
        qohtl::SharedPtr<listmodek::iListSnoopingListener> handle(snooper, status);
        if (status.isFatal()) return {};
        listeners.push_back(handle, status);
        if (status.isFatal()) return {};
        mapSnoopers.members.push_back(snooper, status);
        if (status.isFatal()) {
            listeners.pop_back();
            return {};
        }
        return handle;
    }

    // The listener for the instruction target first, then the map snoopers, in registration order, as
    // registered when each of the session's calls runs: the session holds only objects of this
    // snooper, so a map whose accessory is dropped under an open commit is never reached through it.
    void attachToSession(listmodek::Session& session, nQOAPALS100::tStatus& status);
    void removeListener(const qohtl::SharedPtr<listmodek::iListSnoopingListener>& listener);

    nVEXAK000::InstructionTargetSnooper& getInstructionTargetSnooper() { return instructionTargetSnooper; }
    u64 getListenerCount() const { return listeners.size(); }

  private:
    nVEXAK000::InstructionTargetWithRedirection* redirection;
    nVEXAK000::InstructionTargetSnooper instructionTargetSnooper;
    nVEXAK000::SnoopingListenerForInstructionTarget listenerForInstructionTarget;
    qohtl::Vector<qohtl::SharedPtr<listmodek::iListSnoopingListener>> listeners;
    // The same snoopers as listeners, in the same order, not owned.
    listmodek::CompositeListSnoopingListener mapSnoopers;
};

}  // namespace internal

// What a registrant keeps: the map's snooper and its subsystem snooper (both alive while held).
struct SnoopingListenerAndSubsystem {
    qohtl::SharedPtr<listmodek::iListSnoopingListener> listener;
    qohtl::SharedPtr<internal::SubsystemSnooper> subsystem;
};

class SnoopingManager : public nVEXAK000::InstructionTargetWithRedirection {
  public:
    SnoopingManager(qoifw::InstructionTarget* defaultTarget, nQOAPALS100::tStatus& status);
    ~SnoopingManager() override = default;

    qoifw::InstructionTarget* getInstructionTarget() { return this; }

    // The context chooses the subsystem; addressContext, when given, how the map's addresses become
    // instructions. Empty handle on any failure.
    template <typename Map>
    SnoopingListenerAndSubsystem addSnoopableRegMap(Map& map, const qoifw::ContextInterface& context, u32 base,
                                                    u32 shift, const qoifw::ContextInterface* addressContext,
                                                    nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return {};
        tStatus scratch;
        const u8 id = context.contextualizeRead(0, scratch).subsystemId;
        qohtl::SharedPtr<internal::SubsystemSnooper> subsystem = findOrMake(id, status);
        if (status.isFatal() || !subsystem) return {};
        SnoopingListenerAndSubsystem handle;
        handle.listener = subsystem->addSnoopableRegMap(map, addressContext != nullptr ? *addressContext : context,
                                                        base, shift, status);
        if (!handle.listener) return {};
        handle.subsystem = subsystem;
        return handle;
    }

    // -52010 when nothing was registered for the session's subsystem.
    void attachToSession(listmodek::Session& session, nQOAPALS100::tStatus& status);
    void removeSnoopableRegMap(const SnoopingListenerAndSubsystem& handle);
    // Empty (and no code) when the id is unknown.
    qohtl::SharedPtr<internal::SubsystemSnooper> findSubsystemSnooper(const u8& subsystemId,
                                                                     nQOAPALS100::tStatus& status);

  private:
    using tStatus = nQOAPALS100::tStatus;
    qohtl::SharedPtr<internal::SubsystemSnooper> findOrMake(u8 id, tStatus& status);

    qohtl::Map<u8, qohtl::SharedPtr<internal::SubsystemSnooper>> subsystems;
};

}  // namespace SnoopingManager
