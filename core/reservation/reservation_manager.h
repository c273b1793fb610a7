// The registry of a device's reservation policies: policies register under their descriptors and get
// policy ids; clients reserve lists of ids all or nothing, release them and defer their release until
// their device activity is idle. The manager keeps no reservation state of its own.
#pragma once

#include "core/reservation/interfaces.h"

namespace rfvrdreserve_impl {

using rfvrdreserve::DeviceActivityContextID;
using rfvrdreserve::PolicyIDList;
using rfvrdreserve::ReservationClientID;
using rfvrdreserve::ReservationPolicyID;

struct ReservableMapNode {
    ReservationPolicyID id;
    rfvrdreserve::iReservationPolicy* policy;
    qoitl_RBNode link;
};

class ReservationManager final : public rfvrdreserve::iReservationPolicyRegistry,
                                 public rfvrdreserve::iReservationManager,
                                 public rfvrdreserve::iReservationPolicyIDLookup {
  public:
    using rfvrdreserve::iReservationPolicyRegistry::operator new;
    using rfvrdreserve::iReservationPolicyRegistry::operator delete;

    ReservationManager(rfvrdreserve::iDeviceActivityAccessProvider* activity, rfvrdreserve::ReleaseCallback callback,
                       i32 duplicateDescriptorCode, i32 notFoundCode, i32 invalidDescriptorCode, i32 exhaustedCode);
    ~ReservationManager() override;
    ReservationManager(const ReservationManager&) = delete;
    ReservationManager& operator=(const ReservationManager&) = delete;

    ReservationPolicyID registerPolicy(rfvrdreserve::iReservationPolicy* policy, tStatus& status) override;
    void unregisterPolicy(ReservationPolicyID id, tStatus& status) override;

    void reserve(ReservationClientID client, const PolicyIDList& ids,
                 rfvrdreserve::DirtinessList& dirtinesses, rfvrdreserve::ReserveErrorInfo& errorInfo,
                 tStatus& status, const rfvrdreserve::iRequestLastStep* last = nullptr) override;
    bool reserveList(ReservationClientID client, const PolicyIDList& ids,
                     rfvrdreserve::ReserveErrorInfo& errorInfo, tStatus& status,
                     const rfvrdreserve::iRequestLastStep* last = nullptr) override;
    void release(ReservationClientID client, const PolicyIDList& ids, tStatus& status,
                 const rfvrdreserve::iRequestLastStep* last = nullptr) override;
    void deferReleaseUntilIdle(ReservationClientID client, DeviceActivityContextID context,
                               const PolicyIDList& ids, tStatus& status,
                               const rfvrdreserve::iRequestLastStep* last = nullptr) override;
    // The fan-outs visit every registered policy in ascending id order and never stop early; those
    // with a status give each policy a fresh one and merge it into the caller's.
    void releaseAll(ReservationClientID client) override;
    void releaseIfIdle(tStatus& status) override;
    void deviceReset() override;
    void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) override;

    void findReservationPolicyIDDescriptor(ReservationPolicyID id, unsigned long maxLength,
                                           qohtl::String& descriptor, tStatus& status) override;
    ReservationPolicyID findReservationPolicyID(const qohtl::String& descriptor, tStatus& status) override;

  private:
    using Index = qoitl::Map<ReservationPolicyID, ReservableMapNode, &ReservableMapNode::id, &ReservableMapNode::link>;

    // How far a request got: ids [0, opened) were opened, [0, granted) acted; failed is the id that
    // refused or is unknown (unknown true), else null.
    struct RequestEnd {
        u64 opened;
        u64 granted;
        ReservationPolicyID failed;
        bool unknown;
    };

    // Opens each policy of ids in order and runs act on it, until the status holds an error.
    template <typename Act>
    RequestEnd runRequest(const PolicyIDList& ids, Act&& act, tStatus& status);
    void endRequest(const PolicyIDList& ids, const RequestEnd& end, ReservationClientID client, bool reserves,
                    bool takeBack);
    // reserve and reserveList: each, when given, receives one dirtiness per id.
    bool reserveAll(ReservationClientID client, const PolicyIDList& ids,
                    reservation_ReservationDirtiness* each, rfvrdreserve::ReserveErrorInfo& errorInfo,
                    const rfvrdreserve::iRequestLastStep* last, tStatus& status);

    Index index_;
    rfvrdreserve::iDeviceActivityAccessProvider* activity_;
    rfvrdreserve::ReleaseCallback callback_;
    i32 duplicateDescriptorCode_;
    i32 notFoundCode_;
    TokenManager<ReservationPolicyID> tokens_;
};

}  // namespace rfvrdreserve_impl
