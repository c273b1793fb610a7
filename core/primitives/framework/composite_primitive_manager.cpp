/*
 * Routes device-wide primitive requests to the board managers kept in managers_ and componentMap_.
 * setBasecardManager and addManager fill both containers. refreshAccessoryManagers rebuilds them
 * around the basecard manager alone. The setting methods go through route and findManager, which
 * send each setting to the manager that owns its target. Messages, list listeners and commands go
 * to every manager in list order, reference-clock calls go only to the basecard manager, and
 * settling calls reach the resources' controls through getSettlingControl. Each method that takes
 * a status does nothing further once that status is fatal.
 */
#include "core/primitives/framework/composite_primitive_manager.h"

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/request_caps.h"
#include "core/primitives/framework/settling_control.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/regaccess/listmode/session.h"

namespace nVEXAK000 {

// sharedTimers_ may be null; only shouldWaitUntilSettledInKernel uses it, and it skips the bank
// commit in that case. There is no basecard manager until setBasecardManager is called.
CompositePrimitiveManager::CompositePrimitiveManager(SharedTimerManager* sharedTimers)
    : basecardManager_(nullptr), sharedTimers_(sharedTimers) {}

CompositePrimitiveManager::~CompositePrimitiveManager() = default;

void CompositePrimitiveManager::setBasecardManager(iBasecardPrimitiveManager* manager, tStatus& status) {
    if (status.isFatal()) return;
    // Null forgets the board's manager, which is about to go: no later refresh may add it back.
    basecardManager_ = manager;
    // A non-null manager also joins managers_ and the map through addManager, so it takes part in
    // broadcasts and routing; basecardManager_ is what refreshAccessoryManagers adds back later.
    if (manager != nullptr) addManager(manager, status);
}

// Null is ignored. The manager is appended before its identifiers are mapped. A failed push_back
// maps nothing, while a failure partway through the mapping leaves it listed with only the
// identifiers mapped so far.
void CompositePrimitiveManager::addManager(iPrimitiveManager* manager, tStatus& status) {
    if (status.isFatal() || manager == nullptr) return;
    managers_.push_back(manager, status);
    if (status.isFatal()) return;
    const iPrimitiveManager::ComponentUIDs& uids = manager->getComponentUIDs(status);
    if (status.isFatal()) return;
    for (const ConfigV1ki::ComponentUID& uid : uids) {
        componentMap_.insert_helper(uid, manager, status);
        if (status.isFatal()) return;
    }
}

void CompositePrimitiveManager::refreshAccessoryManagers(tStatus& status) {
    if (status.isFatal()) return;
    // Both containers are emptied before re-adding, so the basecard manager ends up alone and
    // first; with no basecard manager both stay empty, since addManager skips null.
    componentMap_.clear();
    managers_.truncate(0);
    addManager(basecardManager_, status);
}

void CompositePrimitiveManager::setIFWResources(const qohtl::SharedPtr<iEngineSettlingResources>& resources,
                                                tStatus& status) {
    if (status.isFatal()) return;
    ifwResources_ = resources;
}

iPrimitiveManager* CompositePrimitiveManager::findManager(const ConfigV1ki::ComponentUID& uid,
                                                          tStatus& status) const {
    if (status.isFatal()) return nullptr;
    // findValue yields a pointer to the stored manager, or null when no manager registered this
    // identifier.
    iPrimitiveManager* const* owner = componentMap_.findValue(uid);
    if (owner == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return nullptr;
    }
    return *owner;
}

// Shared loop of the setting methods. The null and cap checks run before any setting is touched,
// so a rejected list changes nothing, and a null list is rejected even when count is 0.
template <typename Setting, typename Call>
void CompositePrimitiveManager::route(const Setting* settings, u32 count, Call call, tStatus& status) {
    if (status.isFatal()) return;
    if (settings == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    if (count > cbak::kMaxSettingsPerRequest) {
        QO_SET_STATUS(status, cbak::kPrimitiveAllocationFailed);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        // Each setting is looked up and sent on its own, so one list may reach several managers.
        // The loop stops at the first identifier nobody owns: with three settings whose second
        // target is unknown, the first is applied, the second fails and the third is never sent.
        iPrimitiveManager* owner = findManager(settings[i].target, status);
        if (owner == nullptr) return;
        call(*owner, &settings[i], status);
        if (status.isFatal()) return;
    }
}

void CompositePrimitiveManager::setGains(const ConfigV1ki::GainSetting* settings, u32 count,
                                         rfvrdreserve::ReservationClientID client, tStatus& status) {
    route(
        settings, count,
        [client](iPrimitiveManager& m, const ConfigV1ki::GainSetting* one, tStatus& s) {
            // The reservation client is captured by value and passed with a count of 1 for the
            // single setting.
            m.setGains(one, 1, client, s);
        },
        status);
}

void CompositePrimitiveManager::setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                                            tStatus& status) {
    route(
        settings, count,
        [](iPrimitiveManager& m, const ConfigV1ki::SwitchSetting* one, tStatus& s) {
            m.setSwitches(one, 1, s);
        },
        status);
}

void CompositePrimitiveManager::setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                                                      rfvrdreserve::ReservationClientID client,
                                                      tStatus& status) {
    route(
        settings, count,
        [client](iPrimitiveManager& m, const ConfigV1ki::SwitchSetting* one, tStatus& s) {
            m.setReservableSwitches(one, 1, client, s);
        },
        status);
}

void CompositePrimitiveManager::setFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                                           tStatus& status) {
    route(
        settings, count,
        [](iPrimitiveManager& m, const ConfigV1ki::FilterSetting* one, tStatus& s) {
            m.setFilters(one, 1, s);
        },
        status);
}

void CompositePrimitiveManager::setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                                                     rfvrdreserve::ReservationClientID client,
                                                     tStatus& status) {
    route(
        settings, count,
        [client](iPrimitiveManager& m, const ConfigV1ki::FilterSetting* one, tStatus& s) {
            m.setReservableFilters(one, 1, client, s);
        },
        status);
}

void CompositePrimitiveManager::setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting* settings,
                                                   u32 count, tStatus& status) {
    route(
        settings, count,
        [instance](iPrimitiveManager& m, const ConfigV1ki::SettlingSetting* one, tStatus& s) {
            // The instance is passed unchanged to the owner of every setting.
            m.setSettlingAfterIO(instance, one, 1, s);
        },
        status);
}

void CompositePrimitiveManager::getSamples(u32 instance, u32 selector, const ConfigV1ki::ComponentUID& uid,
                                           u32* buffer, u32 count, tStatus& status) {
    // findManager returns null on a fatal status and sets kPrimitiveNotFound for an unknown
    // identifier, so this method needs no status check of its own.
    iPrimitiveManager* owner = findManager(uid, status);
    if (owner == nullptr) return;
    owner->getSamples(instance, selector, uid, buffer, count, status);
}

void CompositePrimitiveManager::sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count,
                                            const ConfigV1_MessageType& type,
                                            const ConfigV1ki::SessionInformation& session, tStatus& status) {
    if (status.isFatal()) return;
    // The identifier count is capped before any manager sees the message.
    if (count > cbak::kMaxMessageIds) {
        QO_SET_STATUS(status, cbak::kPrimitiveAllocationFailed);
        return;
    }
    // Every non-null manager gets the message in list order through the same status object; the
    // loop does not stop when one of them sets an error.
    for (iPrimitiveManager* manager : managers_) {
        if (manager != nullptr) manager->sendMessage(kind, instance, ids, count, type, session, status);
    }
}

void CompositePrimitiveManager::addListListeners(listmodek::Session& session, tStatus& status) {
    // Without settling resources no engine context can be matched, so the call returns without an
    // error.
    if (status.isFatal() || !ifwResources_) return;
    const u32 context = session.getSubsystemId();
    void (iPrimitiveManager::*engineListeners)(listmodek::Session&, tStatus&) = nullptr;
    // The session's subsystem id picks the engine by matching each engine's list-mode context,
    // acquisition first; the member pointer then selects which engine-specific listener method
    // every manager is asked for.
    if (context == ifwResources_->getListModeContext(iEngineSettlingResources::kAcquisitionEngine)) {
        engineListeners = &iPrimitiveManager::addAcqListListeners;
    } else if (context == ifwResources_->getListModeContext(iEngineSettlingResources::kGenerationEngine)) {
        engineListeners = &iPrimitiveManager::addGenListListeners;
    } else {
        QO_SET_STATUS(status, cbak::kListContextOfNoEngine);
        return;
    }
    // Each manager adds its engine listeners and then its common listeners, both reporting into
    // the caller's status.
    auto ask = [&](iPrimitiveManager* manager) {
        (manager->*engineListeners)(session, status);
        manager->addCommonListListeners(session, status);
    };
    // The basecard's manager first, then every other manager once, in list order.
    if (basecardManager_ != nullptr) ask(basecardManager_);
    for (iPrimitiveManager* manager : managers_) {
        // The basecard manager was already asked above, so it is skipped here even though
        // addManager also placed it in the list.
        if (manager != nullptr && manager != basecardManager_) ask(manager);
    }
}

void CompositePrimitiveManager::executeCommand(const u32* ids, u32 idCount, ConfigV1_MessageType type,
                                               const void* payload, u32 payloadSize, void* reply,
                                               u32 replySize, tStatus& status) {
    if (status.isFatal()) return;
    // Managers report into a local status so that not-supported answers can be recognised and
    // dropped.
    tStatus local;
    bool noneUnderstood = true;
    for (iPrimitiveManager* manager : managers_) {
        if (manager == nullptr) continue;
        manager->executeCommand(ids, idCount, type, payload, payloadSize, reply, replySize, local);
        // A manager understands the command when it answers with any code other than
        // not-supported, whether success or another error. Until that happens, each not-supported
        // answer is cleared so the next manager starts clean; after it, every result stays in
        // local. For the answers not-supported, success, not-supported, the first is cleared and
        // the last two remain for the merge.
        if (!noneUnderstood) continue;
        if (local.getCode() == cbak::kPrimitiveNotSupported) {
            local.clear();
        } else {
            noneUnderstood = false;
        }
    }
    // An empty list, a list of nulls or nothing but not-supported answers all end as
    // not-supported.
    if (noneUnderstood) {
        cbak::reportNotSupported(status);
        return;
    }
    status.merge(local);
}

void CompositePrimitiveManager::setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                              rfvrdreserve::ReservationClientID client,
                                                              bool enable, tStatus& status) {
    if (status.isFatal()) return;
    // Reference-clock and settled-time calls exist only on the basecard manager; without it they
    // fail with kPrimitiveMissing.
    if (basecardManager_ == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    basecardManager_->setReferenceClockOutputEnable(id, client, enable, status);
}

void CompositePrimitiveManager::setReferenceClockSource(
    const u32& id, rfvrdreserve::ReservationClientID client,
    const BasecardConfigV1ki::ReferenceClockSourceSettings* settings, tStatus& status) {
    if (status.isFatal()) return;
    if (basecardManager_ == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    basecardManager_->setReferenceClockSource(id, client, settings, status);
}

void CompositePrimitiveManager::getTimeSettled(const u32& id, u32& time, tStatus& status) {
    if (status.isFatal()) return;
    if (basecardManager_ == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    basecardManager_->getTimeSettled(id, time, status);
}

void CompositePrimitiveManager::checkStatus(tStatus& status) {
    // An already fatal status is left unchanged.
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}
void CompositePrimitiveManager::checkStatusWithContext(tStatus& status) {
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}
void CompositePrimitiveManager::deploySettings(tStatus& status) {
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}

wqtifwprim::SettlingControl* CompositePrimitiveManager::getSettlingControl(u32 engine, u8 selector,
                                                                           tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (!ifwResources_) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return nullptr;
    }
    // Only the two engine constants are accepted, and the selector goes to the resources
    // unchecked. A null result always comes with an error code in status, set either here or by
    // the resources.
    if (engine != iEngineSettlingResources::kAcquisitionEngine &&
        engine != iEngineSettlingResources::kGenerationEngine) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return nullptr;
    }
    wqtifwprim::SettlingControl* control = ifwResources_->getSettlingControl(engine, selector, status);
    // Resources that marked themselves unavailable hand out no control and no error.
    if (control == nullptr && status.isNotFatal()) QO_SET_STATUS(status, cbak::kIfwPartNotBuilt);
    return control;
}

void CompositePrimitiveManager::isSettled(u32 engine, u8 selector, bool* settled, tStatus& status) {
    if (status.isFatal()) return;
    if (settled == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    *settled = false;
    // *settled was set to false just before, so the caller reads false when no control is found.
    wqtifwprim::SettlingControl* control = getSettlingControl(engine, selector, status);
    if (control == nullptr) return;
    *settled = control->isSettled(status);
}

bool CompositePrimitiveManager::shouldWaitUntilSettledInKernel(u32 engine, u8 selector, tStatus& status) {
    if (status.isFatal()) return false;
    if (sharedTimers_ != nullptr) {
        // The shared timer bank is committed before the control is asked: kAcquisitionEngine
        // commits the receive bank and any other engine value commits the transmit bank. The
        // commit happens even if the control lookup below then fails.
        sharedTimers_->commitBank(engine == iEngineSettlingResources::kAcquisitionEngine
                                      ? SharedTimerManager::kReceiveBank
                                      : SharedTimerManager::kTransmitBank,
                                  status);
    }
    wqtifwprim::SettlingControl* control = getSettlingControl(engine, selector, status);
    // With no control found the answer is false.
    if (control == nullptr) return false;
    return control->shouldWaitUntilSettledInKernel(status);
}

void CompositePrimitiveManager::waitUntilSettled(u32 engine, u8 selector, u32 timeoutMs, tStatus& status) {
    if (status.isFatal()) return;
    // The limit keeps the conversion to microseconds within 32 bits: 4294967 ms gives 4294967000
    // us, below 2^32 = 4294967296, while 4294968 ms would give 4294968000 and wrap.
    if (timeoutMs > kMaxSettlingWaitMs) {
        QO_SET_STATUS(status, cbak::kSettlingArgumentOutOfRange);
        return;
    }
    wqtifwprim::SettlingControl* control = getSettlingControl(engine, selector, status);
    if (control == nullptr) return;
    control->waitUntilSettled(timeoutMs * 1000u, 0, status);
}

void CompositePrimitiveManager::configureSettlingIrq(u32 engine, u8 selector, bool enable, u32 count,
                                                     tStatus& status) {
    if (status.isFatal()) return;
    // Disabling needs only the selected control and no count, so neither the count limit nor the
    // silent return below applies; without resources getSettlingControl reports kPrimitiveMissing.
    if (!enable) {
        wqtifwprim::SettlingControl* control = getSettlingControl(engine, selector, status);
        if (control != nullptr) control->disableSettlingIrq(status);
        return;
    }
    // The count is checked before the narrowing to u8 below, so 300 is rejected instead of
    // becoming 44.
    if (count > kMaxSettlingIrqCount) {
        QO_SET_STATUS(status, cbak::kSettlingArgumentOutOfRange);
        return;
    }
    // Unlike the disable path, enabling without resources returns without an error.
    if (!ifwResources_) return;
    wqtifwprim::SettlingControl* first = getSettlingControl(engine, 0, status);
    wqtifwprim::SettlingControl* second = getSettlingControl(engine, 1, status);
    wqtifwprim::SettlingControl* selected = getSettlingControl(engine, selector, status);
    // A lookup returns null only with an error set in status; this single check stands before all
    // three dereferences.
    if (status.isFatal()) return;
    // Both controls of the engine get a timer count of 1 before the selected one, which is one of
    // them, has its interrupt enabled with count.
    first->setTimerCount(1, status);
    second->setTimerCount(1, status);
    selected->enableSettlingIrq(static_cast<u8>(count), status);
}

}  // namespace nVEXAK000
