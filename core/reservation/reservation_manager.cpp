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

template <typename Act>
ReservationManager::RequestEnd ReservationManager::runRequest(const PolicyIDList& ids, Act&& act, tStatus& status) {
    for (u64 i = 0; i < ids.size(); ++i) {
        ReservableMapNode* node = index_.find(ids[i]);
        if (node == nullptr) {
            QO_SET_STATUS(status, notFoundCode_);
            return {i, i, ids[i], true};
        }
        node->policy->openRequest();
        act(*node->policy, i, status);
        if (status.isFatal()) return {i + 1, i, ids[i], false};
    }
    return {ids.size(), ids.size(), ReservationPolicyID(), false};
}

void ReservationManager::endRequest(const PolicyIDList& ids, const RequestEnd& end, ReservationClientID client,
                                    bool reserves, bool takeBack) {
    // A failed request takes back each act that was granted (the policy puts back what the request
    // changed); then every open ends. Nothing here can fail.
    for (u64 j = 0; takeBack && j < end.granted; ++j) {
        rfvrdreserve::iReservationPolicy* policy = index_.find(ids[j])->policy;
        if (reserves) {
            policy->takeBackReserve(client);
        } else {
            policy->takeBackDeferral(client);
        }
    }
    for (u64 j = 0; j < end.opened; ++j) index_.find(ids[j])->policy->closeRequest();
}

bool ReservationManager::reserveAll(ReservationClientID client, const PolicyIDList& ids,
                                    reservation_ReservationDirtiness* each,
                                    rfvrdreserve::ReserveErrorInfo& errorInfo,
                                    const rfvrdreserve::iRequestLastStep* last, tStatus& status) {
    bool allClean = true;
    ReservationClientID conflicting;
    const RequestEnd end = runRequest(
        ids,
        [&](rfvrdreserve::iReservationPolicy& policy, u64 i, tStatus& s) {
            reservation_ReservationDirtiness local = 1;
            reservation_ReservationDirtiness& dirtiness = each != nullptr ? each[i] : local;
            policy.reserve(client, dirtiness, conflicting, s);
            if (dirtiness == 0) allClean = false;
        },
        status);
    if (status.isFatal()) {
        errorInfo = {end.failed, end.unknown ? ReservationClientID() : conflicting};
        endRequest(ids, end, client, true, true);
        return allClean;
    }
    // The caller's last step (its answer to user space) belongs to the request: when it fails, every
    // reservation of the request goes back.
    if (last != nullptr) last->run(allClean, status);
    endRequest(ids, end, client, true, status.isFatal());
    return allClean;
}

void ReservationManager::reserve(ReservationClientID client, const PolicyIDList& ids,
                                 rfvrdreserve::DirtinessList& dirtinesses,
                                 rfvrdreserve::ReserveErrorInfo& errorInfo, tStatus& status,
                                 const rfvrdreserve::iRequestLastStep* last) {
    if (status.isFatal()) return;
    dirtinesses.resize(ids.size(), 0u, status);
    // Without one dirtiness per id nothing can be reserved.
    if (status.isFatal()) return;
    reserveAll(client, ids, dirtinesses.data(), errorInfo, last, status);
}

bool ReservationManager::reserveList(ReservationClientID client, const PolicyIDList& ids,
                                     rfvrdreserve::ReserveErrorInfo& errorInfo, tStatus& status,
                                     const rfvrdreserve::iRequestLastStep* last) {
    if (status.isFatal()) return true;
    return reserveAll(client, ids, nullptr, errorInfo, last, status);
}

void ReservationManager::release(ReservationClientID client, const PolicyIDList& ids, tStatus& status,
                                 const rfvrdreserve::iRequestLastStep* last) {
    if (status.isFatal()) return;
    // Released id by id up to the first id that names no policy, which answers not-found; the releases
    // before it stand (a release changes nothing another client holds). A release cannot be taken back
    // (a release callback may have been told), so the ids are checked and the caller's answer given
    // before the first is released: that answer is the call's last, not-found included, so a caller is
    // never left holding a success for a call that stopped. A policy's release cannot fail.
    u64 known = 0;
    while (known < ids.size() && index_.find(ids[known]) != nullptr) ++known;
    tStatus answer;
    if (known < ids.size()) QO_SET_STATUS(answer, notFoundCode_);
    if (last != nullptr && (known > 0 || ids.empty())) last->runAnswering(answer, status);
    if (status.isFatal()) return;
    for (u64 i = 0; i < known; ++i) index_.find(ids[i])->policy->release(client);
    status.merge(answer);
}

void ReservationManager::deferReleaseUntilIdle(ReservationClientID client, DeviceActivityContextID context,
                                               const PolicyIDList& ids, tStatus& status,
                                               const rfvrdreserve::iRequestLastStep* last) {
    if (status.isFatal()) return;
    const rfvrdreserve::iDeviceActivityAccess* access = activity_->getDeviceActivityAccess(context, status);
    if (status.isFatal()) return;
    const RequestEnd end = runRequest(
        ids,
        [&](rfvrdreserve::iReservationPolicy& policy, u64, tStatus& s) {
            policy.deferReleaseUntilIdle(client, access, callback_, s);
        },
        status);
    // The callback's notice cannot be taken back: the caller's answer is given first.
    if (last != nullptr && status.isNotFatal()) last->run(true, status);
    if (status.isNotFatal()) callback_(client, false, status);
    // All or nothing: a refusal, an answer or a callback that failed leaves no deferral of this call
    // behind.
    endRequest(ids, end, client, false, status.isFatal());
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
