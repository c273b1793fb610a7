#include "core/reservation/reservation_manager.h"

namespace rfvrdreserve_impl {

ReservationManager::ReservationManager(rfvrdreserve::iDeviceActivityAccessProvider* activity,
                                       rfvrdreserve::ReleaseCallback callback, i32 duplicateDescriptorCode,
                                       i32 notFoundCode, i32 invalidDescriptorCode, i32 exhaustedCode)
    : activity_(activity),
      callback_(callback),
      duplicateDescriptorCode_(duplicateDescriptorCode),
      notFoundCode_(notFoundCode),
      tokens_(invalidDescriptorCode, notFoundCode, duplicateDescriptorCode, exhaustedCode) {
    (void)duplicateDescriptorCode_;
}

ReservationManager::~ReservationManager() {
    // The policies belong to their policy sets; only the entries go.
    detail::clearRegistered(index_);
}

ReservationPolicyID ReservationManager::registerPolicy(rfvrdreserve::iReservationPolicy* policy, tStatus& status) {
    return detail::registerUnderToken<ReservableMapNode>(tokens_, index_, policy, status);
}

void ReservationManager::unregisterPolicy(ReservationPolicyID id, tStatus& status) {
    detail::unregisterToken(tokens_, index_, id, notFoundCode_, status);
}

void ReservationManager::reserveOne(ReservationPolicyID id, ReservationClientID client,
                                    reservation_ReservationDirtiness& dirtiness, ReservationClientID& conflicting,
                                    tStatus& status) {
    if (status.isFatal()) return;
    ReservableMapNode* node = index_.find(id);
    if (node == nullptr) {
        conflicting = ReservationClientID();
        QO_SET_STATUS(status, notFoundCode_);
        return;
    }
    node->policy->reserve(client, dirtiness, conflicting, status);
}

void ReservationManager::releaseOne(ReservationPolicyID id, ReservationClientID client, tStatus& status) {
    ReservableMapNode* node = detail::findRegistered(index_, id, notFoundCode_, status);
    if (node != nullptr) node->policy->release(client);
}

void ReservationManager::rollBack(ReservationClientID client, const PolicyIDList& ids, u64 count) {
    // Every taken reservation goes back, whatever the others report.
    for (u64 j = 0; j < count; ++j) {
        tStatus local;
        releaseOne(ids[j], client, local);
    }
}

void ReservationManager::reserve(ReservationClientID client, const PolicyIDList& ids,
                                 rfvrdreserve::DirtinessList& dirtinesses, rfvrdreserve::ReserveErrorInfo& errorInfo,
                                 tStatus& status) {
    if (status.isFatal()) return;
    dirtinesses.resize(ids.size(), 0u, status);
    // Without one dirtiness per id nothing can be reserved.
    if (status.isFatal()) return;
    ReservationClientID conflicting;
    for (u64 i = 0; i < ids.size(); ++i) {
        reserveOne(ids[i], client, dirtinesses[i], conflicting, status);
        if (status.isFatal()) {
            rollBack(client, ids, i);
            errorInfo = {ids[i], conflicting};
            return;
        }
    }
}

bool ReservationManager::reserveList(ReservationClientID client, const PolicyIDList& ids,
                                     rfvrdreserve::ReserveErrorInfo& errorInfo, tStatus& status) {
    if (status.isFatal()) return true;
    bool allClean = true;
    reservation_ReservationDirtiness dirtiness = 1;
    ReservationClientID conflicting;
    for (u64 i = 0; i < ids.size(); ++i) {
        reserveOne(ids[i], client, dirtiness, conflicting, status);
        if (dirtiness == 0) allClean = false;
        if (status.isFatal()) {
            rollBack(client, ids, i);
            errorInfo = {ids[i], conflicting};
            return allClean;
        }
    }
    return allClean;
}

void ReservationManager::release(ReservationClientID client, const PolicyIDList& ids, tStatus& status) {
    for (u64 i = 0; i < ids.size() && status.isNotFatal(); ++i) releaseOne(ids[i], client, status);
}

void ReservationManager::deferReleaseUntilIdle(ReservationClientID client, DeviceActivityContextID context,
                                               const PolicyIDList& ids, tStatus& status) {
    if (status.isFatal()) return;
    const rfvrdreserve::iDeviceActivityAccess* access = activity_->getDeviceActivityAccess(context, status);
    if (status.isFatal()) return;
    for (u64 i = 0; i < ids.size(); ++i) {
        ReservableMapNode* node = index_.find(ids[i]);
        if (node == nullptr) {
            QO_SET_STATUS(status, notFoundCode_);
            return;
        }
        node->policy->deferReleaseUntilIdle(client, access, callback_, status);
        if (status.isFatal()) return;
    }
    callback_(client, false, status);
}

void ReservationManager::releaseAll(ReservationClientID client) {
    for (ReservableMapNode* node = index_.first(); node != nullptr; node = index_.next(node)) {
        node->policy->releaseAll(client);
    }
}

void ReservationManager::releaseIfIdle(tStatus& status) {
    for (ReservableMapNode* node = index_.first(); node != nullptr; node = index_.next(node)) {
        tStatus local;
        node->policy->releaseIfIdle(local);
        status.merge(local);
    }
}

void ReservationManager::deviceReset() {
    for (ReservableMapNode* node = index_.first(); node != nullptr; node = index_.next(node)) {
        node->policy->deviceReset();
    }
}

void ReservationManager::setIsListModeActive(ReservationClientID client, bool active, tStatus& status) {
    for (ReservableMapNode* node = index_.first(); node != nullptr; node = index_.next(node)) {
        tStatus local;
        node->policy->setIsListModeActive(client, active, local);
        status.merge(local);
    }
}

void ReservationManager::findReservationPolicyIDDescriptor(ReservationPolicyID id, unsigned long maxLength,
                                                           qohtl::String& descriptor, tStatus& status) {
    tokens_.findTokenDescriptor(id, maxLength, descriptor, status);
}

ReservationPolicyID ReservationManager::findReservationPolicyID(const qohtl::String& descriptor, tStatus& status) {
    return tokens_.findToken(descriptor, status);
}

}  // namespace rfvrdreserve_impl
