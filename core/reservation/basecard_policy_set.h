// Every reservation policy of the basecard itself: the LO chain (through its own set, built and
// registered first, so its twenty policies hold ids 1-20 on a fresh device), the two IF switches, the
// receive and transmit cross switches, the auxiliary paths' switches and attenuators, and the reference
// clock's source and export (ids 21-34). The basecard's primitives reach the policies as members.
#pragma once

#include "core/primitives/reference_clock_source_settings.h"
#include "core/reservation/lo_policy_set.h"
#include "core/reservation/suggested_policies.h"

namespace nVEXAK000 {

class tTessorReservationPolicies {
  public:
    static constexpr u32 kPolicyCount = 14;
    // Conflicts of the exclusive switch and attenuator policies and of the reference-clock source.
    static constexpr i32 kExclusiveConflictCode = -1074097852;       // an exclusive switch or attenuator is reserved otherwise
    static constexpr i32 kReferenceClockConflictCode = -1074100463;  // the reference-clock source is reserved otherwise

    tTessorReservationPolicies(rfvrdreserve::iReservationPolicyRegistry* registry, tStatus& status);
    // Unregisters every stored id (each on a fresh status, failures dropped), then the policies and
    // the LO set go.
    ~tTessorReservationPolicies();
    tTessorReservationPolicies(const tTessorReservationPolicies&) = delete;
    tTessorReservationPolicies& operator=(const tTessorReservationPolicies&) = delete;

    rfvrdreserve::ReservationPolicyID id(u32 index) const { return ids_[index]; }
    rfvrdreserve::iReservationPolicy* policy(u32 index) const { return all_[index]; }

  private:
    rfvrdreserve::ReservationPolicyID ids_[kPolicyCount];
    rfvrdreserve::iReservationPolicyRegistry* registry_;

  public:
    using Exclusive = rfvrdreserve_impl::ExclusiveReservationDeployPolicy<unsigned int>;

    tTessorLoReservationPolicies loPolicies;
    // In table order (the registration order).
    SuggestedSettingsListModePolicy if0Switch;
    SuggestedSettingsListModePolicy if1Switch;
    Exclusive rxCrossSwitch;
    Exclusive txCrossSwitch;
    Exclusive aux0Switch1;
    Exclusive aux0Switch2;
    Exclusive aux0Switch3;
    Exclusive aux0Dsa1;
    Exclusive aux0Dsa2;
    Exclusive aux0Dsa3;
    Exclusive aux1Switch1;
    Exclusive aux1Switch2;
    rfvrdreserve_impl::SharedReservationSingleSettingsDeployPolicy<
        BasecardConfigV1ki::ReferenceClockSourceSettings>
        referenceClockSource;
    rfvrdreserve_impl::SharedReservationMultipleSettingsDeployPolicy<bool> referenceClockExport;

  private:
    rfvrdreserve::iReservationPolicy* all_[kPolicyCount];
};

}  // namespace nVEXAK000
