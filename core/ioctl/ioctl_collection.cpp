// The collection's forwarding operations to the device.
#include "core/basecard/device_reservation.h"
#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_entry.h"

namespace nVEXAK000 {

wqtkova::KovaIoctlImpl* IoctlCollection::getAtomicKovaInterface() {
    return device_->getAtomicKovaInterface();
}

qovisa::VisaDispatcher* IoctlCollection::getVisaDispatcher() {
    return &device_->getVisaDispatcher();
}

listmodek::DeviceListMode* IoctlCollection::getListMode() {
    return device_->getListMode();
}

// Only the current and oldest words reach the device; the two unnamed words are dropped here.
void IoctlCollection::checkPersonalityCompatibility(u32 current, u32 oldest, u32, u32,
                                                    nQOAPALS100::tStatus& status) {
    device_->checkPersonalityCompatibility(current, oldest, status);
}

tDeployGate IoctlCollection::getDeployGate(const nQOAPAL000::tEventDescriptor& event) const {
    // The gate pairs the open's attached client id with the reservation's client-id manager. The
    // id is 0 for an open that is not on this device's instrument interface. The manager is null
    // when the device has no reservation.
    tTessorDeviceReservation* reservation = device_->getReservation();
    return tDeployGate(rfvrdreserve::ReservationClientID(getSessionClientId(event)),
                       reservation != nullptr ? &reservation->resources().clientIdManager() : nullptr);
}

}  // namespace nVEXAK000
