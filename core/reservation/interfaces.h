// The interfaces of the reservation back end: reservation policies, device-activity contexts and the
// registries and lookups that the managers offer to policy sets and clients.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/reservation/tokens.h"

// 1 = clean (the hardware still holds what the reservation needs), 0 = dirty.
using reservation_ReservationDirtiness = u32;

namespace rfvrdreserve {

// The general code of the reservation back end; the device configures every manager code with it.
constexpr i32 kReservationGeneralCode = -1074097800;

struct ReserveErrorInfo {
    ReservationPolicyID policyId;
    ReservationClientID conflictingClient;
};
static_assert(sizeof(ReserveErrorInfo) == 8);

// Told when a deferred reservation is finally released (released true) or re-examined.
using ReleaseCallback = void (*)(ReservationClientID client, bool released, tStatus& status);

using PolicyIDList = qohtl::Vector<ReservationPolicyID>;
using DirtinessList = qohtl::Vector<reservation_ReservationDirtiness>;

class iDeviceActivityAccess : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iDeviceActivityAccess() = default;
    // True when the activity of client on this context has ended.
    virtual bool isIdle(ReservationClientID client, tStatus& status) const = 0;
    virtual const char* getDescriptor() const = 0;
};

class iReservationPolicy : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iReservationPolicy() = default;
    virtual void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                         ReservationClientID& conflictingClient, tStatus& status) = 0;
    virtual void release(ReservationClientID client) = 0;
    virtual void releaseAll(ReservationClientID client) = 0;
    virtual void releaseIfIdle(tStatus& status) = 0;
    virtual void deviceReset() = 0;
    virtual void deferReleaseUntilIdle(ReservationClientID client, const iDeviceActivityAccess* access,
                                       ReleaseCallback callback, tStatus& status) = 0;
    virtual void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) = 0;
    // Never null (empty text when the policy has no name).
    virtual const char* getDescriptor() const = 0;

    // The manager's all-or-nothing requests. Before each reserve or deferral a request makes here the
    // manager calls openRequest(); when the request fails it takes back each act this policy granted;
    // it ends every open with closeRequest(). What the acts of one request changed (a count, a deferral,
    // the resource's settings and holder) is saved at the first act after an open and put back on the
    // first take-back; a release the idle pass completed on the way stays completed. The defaults suit
    // a policy whose reserve only counts.
    virtual void openRequest() {}
    virtual void takeBackReserve(ReservationClientID client) { release(client); }
    virtual void takeBackDeferral(ReservationClientID) {}
    virtual void closeRequest() {}
};

// A policy's side of the request protocol above: S is what the policy's acts may change. The first act
// after an open saves it (save returns the slot to fill, else null), the first take-back hands it back
// (takeBack returns it once, else null), and the last close forgets it.
template <typename S>
class RequestSavePoint {
  public:
    void open() { ++opens_; }
    S* save() {
        if (opens_ == 0 || state_ != kNone) return nullptr;
        state_ = kSaved;
        return &saved_;
    }
    const S* takeBack() {
        if (state_ != kSaved) return nullptr;
        state_ = kTakenBack;
        return &saved_;
    }
    void close() {
        if (opens_ > 0 && --opens_ == 0) state_ = kNone;
    }

  private:
    enum State : u8 { kNone, kSaved, kTakenBack };
    u32 opens_ = 0;
    State state_ = kNone;
    S saved_{};
};

class iReservationPolicyRegistry : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iReservationPolicyRegistry() = default;
    virtual ReservationPolicyID registerPolicy(iReservationPolicy* policy, tStatus& status) = 0;
    virtual void unregisterPolicy(ReservationPolicyID id, tStatus& status) = 0;
};

// The step that ends a request with the caller's answer (an ioctl's copy to user space). A reserve or
// deferral runs it once every policy granted (a deferral before it tells the release callback), and
// when it fails the request goes back; a release, which cannot be taken back, runs it once every id is
// checked and before the first is released (the ids before the first unknown one), so when it fails
// nothing is released. allClean: whether every policy of a reserve reported clean (else true).
class iRequestLastStep : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iRequestLastStep() = default;
    virtual void run(bool allClean, tStatus& status) const = 0;
    // As run, for a release whose answer is already known to be answer's refusal although it acts (it
    // stops at an unknown id, the ids before it released): the caller holds that answer, never a
    // success, before the first release.
    virtual void runAnswering(const tStatus& answer, tStatus& status) const = 0;
};

class iReservationManager : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iReservationManager() = default;
    virtual void reserve(ReservationClientID client, const PolicyIDList& ids, DirtinessList& dirtinesses,
                         ReserveErrorInfo& errorInfo, tStatus& status,
                         const iRequestLastStep* last = nullptr) = 0;
    virtual bool reserveList(ReservationClientID client, const PolicyIDList& ids, ReserveErrorInfo& errorInfo,
                             tStatus& status, const iRequestLastStep* last = nullptr) = 0;
    virtual void release(ReservationClientID client, const PolicyIDList& ids, tStatus& status,
                         const iRequestLastStep* last = nullptr) = 0;
    virtual void deferReleaseUntilIdle(ReservationClientID client, DeviceActivityContextID context,
                                       const PolicyIDList& ids, tStatus& status,
                                       const iRequestLastStep* last = nullptr) = 0;
    virtual void releaseAll(ReservationClientID client) = 0;
    virtual void releaseIfIdle(tStatus& status) = 0;
    virtual void deviceReset() = 0;
    virtual void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) = 0;
};

class iReservationPolicyIDLookup : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iReservationPolicyIDLookup() = default;
    virtual void findReservationPolicyIDDescriptor(ReservationPolicyID id, unsigned long maxLength,
                                                   qohtl::String& descriptor, tStatus& status) = 0;
    virtual ReservationPolicyID findReservationPolicyID(const qohtl::String& descriptor, tStatus& status) = 0;
};

class iDeviceActivityAccessRegistry : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iDeviceActivityAccessRegistry() = default;
    virtual DeviceActivityContextID registerDeviceActivityAccess(iDeviceActivityAccess* access,
                                                                 tStatus& status) = 0;
    virtual void unregisterDeviceActivityAccess(DeviceActivityContextID id, tStatus& status) = 0;
};

class iDeviceActivityAccessProvider : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iDeviceActivityAccessProvider() = default;
    virtual iDeviceActivityAccess* getDeviceActivityAccess(DeviceActivityContextID id, tStatus& status) = 0;
};

class iDeviceActivityContextIDLookup : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iDeviceActivityContextIDLookup() = default;
    virtual void findDeviceActivityContextIDDescriptor(DeviceActivityContextID id, unsigned long maxLength,
                                                       qohtl::String& descriptor, tStatus& status) = 0;
    virtual DeviceActivityContextID findDeviceActivityContextID(const qohtl::String& descriptor,
                                                                tStatus& status) = 0;
};

class iMetaresourceRegistry : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iMetaresourceRegistry() = default;
    virtual void registerMetaresource(ReservationPolicyID id, const PolicyIDList& children, tStatus& status) = 0;
    virtual void unregisterMetaresource(ReservationPolicyID id, tStatus& status) = 0;
};

class iMetaresourceLookup : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iMetaresourceLookup() = default;
    virtual unsigned long getNumOfReservableChildIDs(ReservationPolicyID id, tStatus& status) = 0;
    virtual void findReservableChildIDs(ReservationPolicyID id, unsigned long maxCount, PolicyIDList& children,
                                        tStatus& status) = 0;
};

}  // namespace rfvrdreserve
