/*
 * Implements the reservation client and the bundle of managers its clients share. A client
 * forwards lookups to its lookup interfaces and reservation calls to its manager, tagging each
 * call with its own id. It also keeps a cache of policy ids that can be reserved, released or
 * deferred as one list. The id token is attached or created at construction and released in the
 * destructor only when that step succeeded, after everything reserved under the id has been
 * released.
 */
#include "core/reservation/reservation_client.h"

namespace rfvrdreserve_impl {

void ignoreIdleStatus(ReservationClientID, bool, tStatus&) {}

// For a null client id, status carries kStatusBadSize into the tracker call.
void setIdleStatus(ReservationClientID client, bool released, tStatus& status) {
    if (client.isNull()) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    rfCompositeIdleTracker_setStatus(client.value, released, status);
}

// Members are built in declaration order, so activity_ exists before reservations_ takes its
// address. The metaresource registry gets code3 for duplicates, code2 for not-found, code5 for a
// too-small buffer and code6 for a null id. useIdleTrackerStatus picks which release callback the
// reservation manager receives.
ReservationClientExternalResources::ReservationClientExternalResources(i32 code1, i32 code2, i32 code3, i32 code4,
                                                                       i32 code5, i32 code6,
                                                                       bool useIdleTrackerStatus)
    : activity_(code1, code2, code3, code4),
      reservations_(&activity_, useIdleTrackerStatus ? &setIdleStatus : &ignoreIdleStatus, code1, code2, code3,
                    code4),
      metaresources_(code3, code2, code5, code6),
      clientIds_(code1, code2, code3, code4) {}

ReservationClient::ReservationClient(const char* descriptor, ReservationClientID id,
                                     rfvrdreserve::iReservationManager* manager,
                                     rfvrdreserve::iReservationPolicyIDLookup* policyLookup,
                                     rfvrdreserve::iMetaresourceLookup* metaresourceLookup,
                                     rfvrdreserve::iTokenManager<ReservationClientID>* clientIds,
                                     rfvrdreserve::iTokenLookup<ReservationClientID>* clientIdLookup,
                                     rfvrdreserve::iDeviceActivityContextIDLookup* contextLookup, tStatus& status)
    : id_(id),
      manager_(manager),
      policyLookup_(policyLookup),
      metaresourceLookup_(metaresourceLookup),
      clientIds_(clientIds),
      clientIdLookup_(clientIdLookup),
      contextLookup_(contextLookup) {
    // With status already fatal the given id is kept but attached_ stays false, so the destructor
    // never releases that token.
    if (status.isFatal()) return;
    clientIds_->attachToken(descriptor, id, status);
    attached_ = status.isNotFatal();
}

ReservationClient::ReservationClient(const char* descriptor, rfvrdreserve::iReservationManager* manager,
                                     rfvrdreserve::iReservationPolicyIDLookup* policyLookup,
                                     rfvrdreserve::iMetaresourceLookup* metaresourceLookup,
                                     rfvrdreserve::iTokenManager<ReservationClientID>* clientIds,
                                     rfvrdreserve::iTokenLookup<ReservationClientID>* clientIdLookup,
                                     rfvrdreserve::iDeviceActivityContextIDLookup* contextLookup, tStatus& status)
    : manager_(manager),
      policyLookup_(policyLookup),
      metaresourceLookup_(metaresourceLookup),
      clientIds_(clientIds),
      clientIdLookup_(clientIdLookup),
      contextLookup_(contextLookup) {
    if (status.isFatal()) return;
    // When creation fails, id_ keeps whatever createToken returned and attached_ is false.
    id_ = clientIds_->createToken(descriptor, status);
    attached_ = status.isNotFatal();
}

// The reservation manager serves as both manager and policy lookup, and the client-id manager
// serves as both token manager and token lookup.
ReservationClient::ReservationClient(const char* descriptor, ReservationClientID id,
                                     ReservationClientExternalResources& resources, tStatus& status)
    : ReservationClient(descriptor, id, &resources.reservationManager(), &resources.reservationManager(),
                        &resources.metaresourceManager(), &resources.clientIdManager(),
                        &resources.clientIdManager(), &resources.activityManager(), status) {}

// releaseAll runs whether or not the token was taken; the token release uses a local status, so a
// failure there is dropped.
ReservationClient::~ReservationClient() {
    manager_->releaseAll(id_);
    if (attached_) {
        tStatus local;
        clientIds_->releaseToken(id_, local);
    }
}

void ReservationClient::findReservationPolicyIDDescriptor(ReservationPolicyID id, unsigned long maxLength,
                                                          qohtl::String& descriptor, tStatus& status) {
    policyLookup_->findReservationPolicyIDDescriptor(id, maxLength, descriptor, status);
}

void ReservationClient::findReservationClientIDDescriptor(ReservationClientID id, unsigned long maxLength,
                                                          qohtl::String& descriptor, tStatus& status) {
    clientIdLookup_->findTokenDescriptor(id, maxLength, descriptor, status);
}

ReservationPolicyID ReservationClient::findReservationPolicyID(const qohtl::String& descriptor, tStatus& status) {
    return policyLookup_->findReservationPolicyID(descriptor, status);
}

DeviceActivityContextID ReservationClient::findDeviceActivityContextID(const qohtl::String& descriptor,
                                                                       tStatus& status) {
    return contextLookup_->findDeviceActivityContextID(descriptor, status);
}

unsigned long ReservationClient::getNumOfReservableChildIDs(ReservationPolicyID id, tStatus& status) {
    return metaresourceLookup_->getNumOfReservableChildIDs(id, status);
}

void ReservationClient::findReservableChildIDs(ReservationPolicyID id, unsigned long maxCount,
                                               PolicyIDList& children, tStatus& status) {
    metaresourceLookup_->findReservableChildIDs(id, maxCount, children, status);
}

void ReservationClient::reserve(const PolicyIDList& ids, rfvrdreserve::DirtinessList& dirtinesses,
                                rfvrdreserve::ReserveErrorInfo& errorInfo, tStatus& status,
                                const rfvrdreserve::iRequestLastStep* last) {
    manager_->reserve(id_, ids, dirtinesses, errorInfo, status, last);
}

void ReservationClient::release(const PolicyIDList& ids, tStatus& status,
                                const rfvrdreserve::iRequestLastStep* last) {
    manager_->release(id_, ids, status, last);
}

void ReservationClient::deferReleaseUntilIdle(DeviceActivityContextID context, const PolicyIDList& ids,
                                              tStatus& status, const rfvrdreserve::iRequestLastStep* last) {
    manager_->deferReleaseUntilIdle(id_, context, ids, status, last);
}

void ReservationClient::setReservationCache(const PolicyIDList& ids, tStatus& status) {
    if (status.isFatal()) return;
    // inside is true when ids lives within the cache's own storage, for example when the cache is
    // passed back in; clearing first would then wipe the source, so that case is copied out like
    // an oversized list.
    const bool inside = !cache_.empty() && ids.data() >= cache_.data() && ids.data() < cache_.data() + cache_.capacity();
    if (ids.size() > cache_.capacity() || inside) {
        // A failed reserve or append returns before the swap, so the old cache stays intact.
        PolicyIDList fresh;
        fresh.reserve(ids.size(), status);
        fresh.append(ids.begin(), ids.end(), status);
        if (status.isFatal()) return;
        cache_.swap(fresh);
        return;
    }
    // Otherwise the existing storage is reused: with capacity 8 and 5 ids the cache is cleared and
    // refilled without a new allocation.
    cache_.clear();
    cache_.append(ids.begin(), ids.end(), status);
}

void ReservationClient::reserveCache(bool& allClean, rfvrdreserve::ReserveErrorInfo& errorInfo,
                                     tStatus& status, const rfvrdreserve::iRequestLastStep* last) {
    // allClean takes reserveList's return value for the whole cache list.
    allClean = manager_->reserveList(id_, cache_, errorInfo, status, last);
}

void ReservationClient::releaseCache(tStatus& status, const rfvrdreserve::iRequestLastStep* last) {
    manager_->release(id_, cache_, status, last);
}

void ReservationClient::deferReleaseCacheUntilIdle(DeviceActivityContextID context, tStatus& status,
                                                   const rfvrdreserve::iRequestLastStep* last) {
    manager_->deferReleaseUntilIdle(id_, context, cache_, status, last);
}

void ReservationClient::setIsListModeActive(bool active, tStatus& status) {
    manager_->setIsListModeActive(id_, active, status);
}

void ReservationClient::releaseIdleResources(tStatus& status) { manager_->releaseIfIdle(status); }

}  // namespace rfvrdreserve_impl
