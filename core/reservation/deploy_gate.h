// Which client id a call may deploy settings under. Requests name a client id of their own, but a
// deploy creates a record on every policy it reaches that only that id's release or a device reset
// removes; so only an id attached on the device is admitted (normally the calling open's own), and
// records stay bounded by the opens. An id nobody attached would also leave its records to whichever
// open attaches it later.
#pragma once

#include "core/reservation/shared_policy.h"
#include "core/reservation/tokens.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;
using rfvrdreserve::ReservationClientID;

// Refusal of a deploy under an id not attached on the device.
constexpr i32 kDeployClientNotAttachedCode = rfvrdreserve::kReservationGeneralCode;

class tDeployGate {
  public:
    using tClientIds = rfvrdreserve_impl::ExternalTokenManager<ReservationClientID>;

    // attached: the id the calling open attached successfully, or null when it holds none; device: the
    // device's client-id manager, whose attached ids are admitted too (null: the caller's id only).
    explicit tDeployGate(ReservationClientID attached, tClientIds* device = nullptr)
        : attached_(attached), device_(device) {}

    // True when client is attached (the caller's id or one the device holds); otherwise sets the refusal.
    bool admits(ReservationClientID client, tStatus& status) const {
        if (status.isFatal()) return false;
        if (!client.isNull() && (client == attached_ || (device_ != nullptr && device_->contains(client))))
            return true;
        QO_SET_STATUS(status, kDeployClientNotAttachedCode);
        return false;
    }
    ReservationClientID attached() const { return attached_; }

  private:
    ReservationClientID attached_;
    tClientIds* device_;
};

// A reservable primitive's deploy (switch, gain, filter, reference clock) under the caller's id only.
template <typename T>
void deployAttached(rfvrdreserve::iSettingsReservationPolicy<T>& policy, const tDeployGate& caller,
                    ReservationClientID client, const T& settings, tStatus& status) {
    if (!caller.admits(client, status)) return;
    policy.deploySettings(client, settings, status);
}

}  // namespace nVEXAK000
