/*
 * Builds and tears down the device's reservation object and routes the "reservation" ioctl group
 * to it, with each open's client kept in its SessionBrannic. buildReservation creates the object,
 * whose constructor registers the two engine contexts, then installs its ioctl implementation in
 * the decoder; destroyReservation removes that implementation before destroying the object. Client
 * creation goes through the device, which reports not-supported while no reservation exists. A
 * session owns its client: setting or dropping one destroys the previous client.
 */
#include "core/basecard/device_reservation.h"

#include "core/basecard/tessor_device.h"

namespace nVEXAK000 {

namespace {

// Guarded calls of "brannic_vexak" come only from its opens, whose sessions are the basecard's.
SessionBrannic* sessionOf(const tEventDescriptor& event) {
    return static_cast<SessionBrannic*>(event.session);
}

}  // namespace

// ---- The device's reservation resources ------------------------------------------------------------

tTessorDeviceReservation::tTessorDeviceReservation(tStatus& status)
    : resources_(kCode, kCode, kCode, kCode, kCode, kCode, false),
      policies_(&resources_.reservationManager(), status),
      acquisition_("Acquisition Engine", status),
      generation_("Generation Engine", status) {
    // The destructor skips any id that is null, so a context whose registration left its id null
    // is not unregistered.
    acquisitionId_ = resources_.activityManager().registerDeviceActivityAccess(&acquisition_, status);
    generationId_ = resources_.activityManager().registerDeviceActivityAccess(&generation_, status);
}

tTessorDeviceReservation::~tTessorDeviceReservation() {
    const rfvrdreserve::DeviceActivityContextID contexts[] = {acquisitionId_, generationId_};
    for (const auto id : contexts) {
        if (id.isNull()) continue;
        // A destructor cannot report, so each unregistration's failure is discarded and cannot
        // stop the next one.
        tStatus local;
        resources_.activityManager().unregisterDeviceActivityAccess(id, local);
    }
}

rfvrdreserve_impl::ReservationClient* tTessorDeviceReservation::createReservationClient(
    const char* descriptor, rfvrdreserve::ReservationClientID id, tStatus& status) {
    // A fatal status on entry returns null without constructing anything.
    if (status.isFatal()) return nullptr;
    return nQOAPALS100::createObject<rfvrdreserve_impl::ReservationClient>(status, descriptor, id, resources_,
                                                                           status);
}

void tTessorDevice::buildReservation(tStatus& status) {
    if (status.isFatal()) return;
    // The status is passed twice: once for the allocation, once to the constructor that registers
    // the contexts.
    auto* reservation = nQOAPALS100::createObject<tTessorDeviceReservation>(status, status);
    if (reservation == nullptr) return;
    if (status.isFatal()) {
        // Whatever registered is unregistered again by the destruction.
        nQOAPALS100::destroyObject(reservation);
        return;
    }
    reservation_ = reservation;
    // The decoder gets the reservation ioctls only after the object is fully built and stored.
    vexakInterface_.getDecoder().setImplementation(
        static_cast<nIoctl::iReservationIoctl*>(&reservation_->ioctl()));
}

void tTessorDevice::destroyReservation() {
    if (reservation_ == nullptr) return;
    // Detaching first means no decoded ioctl reaches the object while or after it is destroyed.
    vexakInterface_.getDecoder().setImplementation(static_cast<nIoctl::iReservationIoctl*>(nullptr));
    nQOAPALS100::destroyObject(reservation_);
    reservation_ = nullptr;
}

rfvrdreserve_impl::ReservationClient* tTessorDevice::createReservationClient(const char* descriptor, u32 id,
                                                                             tStatus& status) {
    if (status.isFatal()) return nullptr;
    // Before buildReservation or after destroyReservation there is nothing to create clients over.
    if (reservation_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return nullptr;
    }
    return reservation_->createReservationClient(descriptor, rfvrdreserve::ReservationClientID(id), status);
}

// ---- The open's reservation client -----------------------------------------------------------------

void SessionBrannic::setReservationClient(rfvrdreserve_impl::ReservationClient* client, u32 id) {
    // Any earlier client is destroyed before the new one is stored.
    dropReservationClient();
    reservationClient_ = client;
    reservationClientId_ = id;
}

u32 SessionBrannic::getAttachedReservationClientId() const {
    // Returns 0 both when there is no client and when the client is not attached.
    if (reservationClient_ == nullptr || !reservationClient_->isAttached()) return 0;
    return reservationClient_->getReservationClientID().value;
}

void SessionBrannic::dropReservationClient() {
    rfvrdreserve_impl::ReservationClient* client = reservationClient_;
    // The fields are cleared before destruction, so the session never points at a client being
    // destroyed.
    reservationClient_ = nullptr;
    reservationClientId_ = 0;
    if (client != nullptr) nQOAPALS100::destroyObject(client);
}

// ---- The "reservation" group -----------------------------------------------------------------------

rfvrdreserve_impl::ReservationClient* tBasecardReservationIoctl::getClient(IoctlCollection*,
                                                                           const tEventDescriptor& event) {
    SessionBrannic* session = sessionOf(event);
    return session != nullptr ? session->getReservationClient() : nullptr;
}

void tBasecardReservationIoctl::setClient(IoctlCollection*, const tEventDescriptor& event,
                                          rfvrdreserve_impl::ReservationClient* client,
                                          rfvrdreserve::ReservationClientID id) {
    SessionBrannic* session = sessionOf(event);
    if (session != nullptr) {
        session->setReservationClient(client, id.value);
    } else if (client != nullptr) {
        nQOAPALS100::destroyObject(client);
    }
}

rfvrdreserve_impl::ReservationClient* tBasecardReservationIoctl::createReservationClient(
    IoctlCollection* collection, const char* descriptor, rfvrdreserve::ReservationClientID id,
    tStatus& status) {
    // The device answers not-supported when its reservation has not been built.
    return collection->getDevice()->createReservationClient(descriptor, id.value, status);
}

rfvrdreserve_impl::ReservationClient* tBasecardReservationIoctl::createReservationClientFromDescriptor(
    IoctlCollection* collection, const char* descriptor, tStatus& status) {
    return static_cast<rfvrdreserve_impl::ReservationClient*>(
        collection->createReservationClientFromDescriptor(descriptor, status));
}

}  // namespace nVEXAK000
