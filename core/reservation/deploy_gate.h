// Which client id a call may deploy settings under. Requests name a client id of their own, but a
// deploy creates a record on every policy it reaches that only that id's release or a device reset
// removes; so only the id that the calling open attached is admitted, and records stay bounded by the
// opens.
#pragma once

#include "core/reservation/shared_policy.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;
using rfvrdreserve::ReservationClientID;

// Refusal of a deploy under an id the calling open does not hold.
constexpr i32 kDeployClientNotAttachedCode = rfvrdreserve::kReservationGeneralCode;

class tDeployGate {
  public:
    // attached: the id the calling open attached successfully, or null when it holds none.
    explicit tDeployGate(ReservationClientID attached) : attached_(attached) {}

    // True when client is the calling open's attached id; otherwise sets the refusal.
    bool admits(ReservationClientID client, tStatus& status) const {
        if (status.isFatal()) return false;
        if (!attached_.isNull() && client == attached_) return true;
        QO_SET_STATUS(status, kDeployClientNotAttachedCode);
        return false;
    }
    ReservationClientID attached() const { return attached_; }

  private:
    ReservationClientID attached_;
};

// A reservable primitive's deploy (switch, gain, filter, reference clock) under the caller's id only.
template <typename T>
void deployAttached(rfvrdreserve::iSettingsReservationPolicy<T>& policy, const tDeployGate& caller,
                    ReservationClientID client, const T& settings, tStatus& status) {
    if (!caller.admits(client, status)) return;
    policy.deploySettings(client, settings, status);
}

}  // namespace nVEXAK000
