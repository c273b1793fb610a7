// The basecard's reservation resources: the bundle of reservation managers, the basecard policy set
// (with its LO set) registered with it, and the two engine contexts, built with the device and gone with
// it; and the "reservation" ioctl group as this device serves it, with each open's reservation client
// kept in its SessionBrannic.
#pragma once

#include "core/reservation/basecard_policy_set.h"
#include "core/reservation/device_activity.h"
#include "core/reservation/reservation_client.h"
#include "core/reservation/reservation_ioctl_impl.h"

namespace nVEXAK000 {

using nQOAPAL000::tEventDescriptor;

class tBasecardReservationIoctl final : public reservationHal::ReservationIoctlImpl {
  protected:
    rfvrdreserve_impl::ReservationClient* getClient(IoctlCollection* collection,
                                                    const tEventDescriptor& event) override;
    void setClient(IoctlCollection* collection, const tEventDescriptor& event,
                   rfvrdreserve_impl::ReservationClient* client,
                   rfvrdreserve::ReservationClientID id) override;
    rfvrdreserve_impl::ReservationClient* createReservationClient(IoctlCollection* collection,
                                                                  const char* descriptor,
                                                                  rfvrdreserve::ReservationClientID id,
                                                                  tStatus& status) override;
    rfvrdreserve_impl::ReservationClient* createReservationClientFromDescriptor(IoctlCollection* collection,
                                                                                const char* descriptor,
                                                                                tStatus& status) override;
};

class tTessorDeviceReservation : public nQOAPALS100::tHeapObject {
  public:
    // Every code of the back end and of its policies but the conflicts.
    static constexpr i32 kCode = rfvrdreserve::kReservationGeneralCode;

    // The bundle, then the policy set over its manager, then the engine contexts (ids 1 and 2 on a
    // fresh device).
    explicit tTessorDeviceReservation(tStatus& status);
    // The contexts go first, each on a fresh status; then the policy set, then the bundle.
    ~tTessorDeviceReservation();
    tTessorDeviceReservation(const tTessorDeviceReservation&) = delete;
    tTessorDeviceReservation& operator=(const tTessorDeviceReservation&) = delete;

    rfvrdreserve_impl::ReservationClientExternalResources& resources() { return resources_; }
    tTessorReservationPolicies& policies() { return policies_; }
    rfvrdreserve::DeviceActivityContextID acquisitionContextId() const { return acquisitionId_; }
    rfvrdreserve::DeviceActivityContextID generationContextId() const { return generationId_; }
    tBasecardReservationIoctl& ioctl() { return ioctl_; }

    // A client over the bundle that attaches id with the descriptor; returned even when attaching
    // failed, null only when memory was short (-52000).
    rfvrdreserve_impl::ReservationClient* createReservationClient(const char* descriptor,
                                                                  rfvrdreserve::ReservationClientID id,
                                                                  tStatus& status);

  private:
    rfvrdreserve_impl::ReservationClientExternalResources resources_;
    tTessorReservationPolicies policies_;
    rfvrdreserve_impl::DeviceActivityAccessSlave acquisition_;
    rfvrdreserve_impl::DeviceActivityAccessSlave generation_;
    rfvrdreserve::DeviceActivityContextID acquisitionId_;
    rfvrdreserve::DeviceActivityContextID generationId_;
    tBasecardReservationIoctl ioctl_;
};

}  // namespace nVEXAK000
