// Reservation clients (one user-space party's view of the back end, with its own client id and a
// reservation cache) and the bundle of managers a device's clients share.
#pragma once

#include "core/reservation/device_activity.h"
#include "core/reservation/metaresource_manager.h"
#include "core/reservation/reservation_manager.h"

namespace rfvrdreserve_impl {

// Release callbacks of the bundle: the device's does nothing; the other reports the release to the
// idle tracker as the client's idle status.
void ignoreIdleStatus(ReservationClientID client, bool released, tStatus& status);
void setIdleStatus(ReservationClientID client, bool released, tStatus& status);

class ReservationClientExternalResources {
  public:
    ReservationClientExternalResources(i32 code1, i32 code2, i32 code3, i32 code4, i32 code5, i32 code6,
                                       bool useIdleTrackerStatus);
    ReservationClientExternalResources(const ReservationClientExternalResources&) = delete;
    ReservationClientExternalResources& operator=(const ReservationClientExternalResources&) = delete;

    DeviceActivityAccessManager& activityManager() { return activity_; }
    ReservationManager& reservationManager() { return reservations_; }
    ReservationPolicyMetaresourceManager& metaresourceManager() { return metaresources_; }
    ExternalTokenManager<ReservationClientID>& clientIdManager() { return clientIds_; }

  private:
    DeviceActivityAccessManager activity_;
    ReservationManager reservations_;
    ReservationPolicyMetaresourceManager metaresources_;
    ExternalTokenManager<ReservationClientID> clientIds_;
};

class ReservationClient : public nQOAPALS100::tHeapObject {
  public:
    // Attaches id with the descriptor on the client-id manager (one more tracker reference). A
    // failed attach leaves the client usable, but it then never releases the token it did not take.
    ReservationClient(const char* descriptor, ReservationClientID id, rfvrdreserve::iReservationManager* manager,
                      rfvrdreserve::iReservationPolicyIDLookup* policyLookup,
                      rfvrdreserve::iMetaresourceLookup* metaresourceLookup,
                      rfvrdreserve::iTokenManager<ReservationClientID>* clientIds,
                      rfvrdreserve::iTokenLookup<ReservationClientID>* clientIdLookup,
                      rfvrdreserve::iDeviceActivityContextIDLookup* contextLookup, tStatus& status);
    // Takes a new id from the client-id manager.
    ReservationClient(const char* descriptor, rfvrdreserve::iReservationManager* manager,
                      rfvrdreserve::iReservationPolicyIDLookup* policyLookup,
                      rfvrdreserve::iMetaresourceLookup* metaresourceLookup,
                      rfvrdreserve::iTokenManager<ReservationClientID>* clientIds,
                      rfvrdreserve::iTokenLookup<ReservationClientID>* clientIdLookup,
                      rfvrdreserve::iDeviceActivityContextIDLookup* contextLookup, tStatus& status);
    // A client over a bundle (the device's way).
    ReservationClient(const char* descriptor, ReservationClientID id, ReservationClientExternalResources& resources,
                      tStatus& status);
    virtual ~ReservationClient();
    ReservationClient(const ReservationClient&) = delete;
    ReservationClient& operator=(const ReservationClient&) = delete;

    virtual void findReservationPolicyIDDescriptor(ReservationPolicyID id, unsigned long maxLength,
                                                   qohtl::String& descriptor, tStatus& status);
    virtual void findReservationClientIDDescriptor(ReservationClientID id, unsigned long maxLength,
                                                   qohtl::String& descriptor, tStatus& status);
    virtual ReservationPolicyID findReservationPolicyID(const qohtl::String& descriptor, tStatus& status);
    virtual DeviceActivityContextID findDeviceActivityContextID(const qohtl::String& descriptor, tStatus& status);
    virtual ReservationClientID getReservationClientID() { return id_; }
    virtual unsigned long getNumOfReservableChildIDs(ReservationPolicyID id, tStatus& status);
    virtual void findReservableChildIDs(ReservationPolicyID id, unsigned long maxCount, PolicyIDList& children,
                                        tStatus& status);
    // last: a step that ends the request once every policy granted; when it fails, all goes back.
    virtual void reserve(const PolicyIDList& ids, rfvrdreserve::DirtinessList& dirtinesses,
                         rfvrdreserve::ReserveErrorInfo& errorInfo, tStatus& status,
                         const rfvrdreserve::iRequestLastStep* last = nullptr);
    virtual void release(const PolicyIDList& ids, tStatus& status,
                         const rfvrdreserve::iRequestLastStep* last = nullptr);
    virtual void deferReleaseUntilIdle(DeviceActivityContextID context, const PolicyIDList& ids,
                                       tStatus& status, const rfvrdreserve::iRequestLastStep* last = nullptr);
    virtual void setReservationCache(const PolicyIDList& ids, tStatus& status);
    virtual void reserveCache(bool& allClean, rfvrdreserve::ReserveErrorInfo& errorInfo, tStatus& status,
                              const rfvrdreserve::iRequestLastStep* last = nullptr);
    virtual void releaseCache(tStatus& status, const rfvrdreserve::iRequestLastStep* last = nullptr);
    virtual void deferReleaseCacheUntilIdle(DeviceActivityContextID context, tStatus& status,
                                            const rfvrdreserve::iRequestLastStep* last = nullptr);
    virtual void setIsListModeActive(bool active, tStatus& status);
    // Completes every client's deferred releases that are due, not only this client's.
    virtual void releaseIdleResources(tStatus& status);

    bool isAttached() const { return attached_; }
    const PolicyIDList& reservationCache() const { return cache_; }

  private:
    ReservationClientID id_;
    rfvrdreserve::iReservationManager* manager_;
    rfvrdreserve::iReservationPolicyIDLookup* policyLookup_;
    rfvrdreserve::iMetaresourceLookup* metaresourceLookup_;
    rfvrdreserve::iTokenManager<ReservationClientID>* clientIds_;
    rfvrdreserve::iTokenLookup<ReservationClientID>* clientIdLookup_;
    rfvrdreserve::iDeviceActivityContextIDLookup* contextLookup_;
    PolicyIDList cache_;
    // Whether the id's token was taken (attached or created): only then is it released.
    bool attached_ = false;
};

}  // namespace rfvrdreserve_impl
