// A reservable primitive's deploy as the end-to-end tests make it: inside one of an open's calls, under
// the device lock, admitted only for a client id attached on the device.
#pragma once

#include <cstdint>

#include "core/basecard/device_reservation.h"
#include "core/basecard/tessor_device.h"
#include "host/harness/harness.h"

namespace reservationclient {

inline nVEXAK000::SessionBrannic* sessionOf(const hostharness::File& f) {
    return static_cast<nVEXAK000::SessionBrannic*>(static_cast<nVEXAK000::nQOAPAL000::tSession*>(f.session));
}

inline nVEXAK000::tDeployGate deployGate(nVEXAK000::tTessorDevice& device,
                                         const nVEXAK000::nQOAPAL000::tEventDescriptor& event) {
    return device.getVexakInterface().getCollection().getDeployGate(event);
}

template <typename T>
int32_t deployInsideCall(nVEXAK000::tTessorDevice& device, const hostharness::File& f,
                         rfvrdreserve::iSettingsReservationPolicy<T>& policy, uint32_t id, const T& value) {
    nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device.getDeviceLock());
    nVEXAK000::nQOAPAL000::tEventDescriptor event{sessionOf(f)};
    nQOAPALS100::tStatus status;
    nVEXAK000::deployAttached(policy, deployGate(device, event), rfvrdreserve::ReservationClientID(id), value,
                              status);
    return static_cast<int32_t>(status.getCode());
}

}  // namespace reservationclient
