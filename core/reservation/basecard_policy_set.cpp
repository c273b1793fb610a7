/*
 * Builds the basecard's reservation policies, registers them, and unregisters the stored ids when
 * destroyed. Members initialize in declaration order. ids_ is zeroed first, and loPolicies is
 * built and registers its own set before any of the fourteen here. all_ is filled last, once every
 * policy it points to exists. The loop registers all_ in its order, so ids_[i] pairs with all_[i]
 * and with policy(i).
 */
#include "core/reservation/basecard_policy_set.h"

namespace nVEXAK000 {

namespace {
constexpr i32 kGeneral = rfvrdreserve::kReservationGeneralCode;
}

// The five general codes fill the not-reserved, null-client, already-deferred, not-found and
// null-argument slots, in the constructors' parameter order.
#define VEXAK_CODES kGeneral, kGeneral, kGeneral, kGeneral, kGeneral
// An exclusive policy's arguments: its name, the five codes, the exclusive conflict code, and the
// status.
#define VEXAK_EXCLUSIVE(name) name, VEXAK_CODES, kExclusiveConflictCode, status

tTessorReservationPolicies::tTessorReservationPolicies(rfvrdreserve::iReservationPolicyRegistry* registry,
                                                       tStatus& status)
    : ids_{},
      registry_(registry),
      loPolicies(registry, status),
      if0Switch("IF0 Switch", status),
      if1Switch("IF1 Switch", status),
      rxCrossSwitch(VEXAK_EXCLUSIVE("RXCross Switch")),
      txCrossSwitch(VEXAK_EXCLUSIVE("TXCross Switch")),
      aux0Switch1(VEXAK_EXCLUSIVE("Aux0 Switch 1")),
      aux0Switch2(VEXAK_EXCLUSIVE("Aux0 Switch 2")),
      aux0Switch3(VEXAK_EXCLUSIVE("Aux0 Switch 3")),
      aux0Dsa1(VEXAK_EXCLUSIVE("Aux0 DSA 1")),
      aux0Dsa2(VEXAK_EXCLUSIVE("Aux0 DSA 2")),
      aux0Dsa3(VEXAK_EXCLUSIVE("Aux0 DSA 3")),
      aux1Switch1(VEXAK_EXCLUSIVE("Aux1 Switch 1")),
      aux1Switch2(VEXAK_EXCLUSIVE("Aux1 Switch 2")),
      referenceClockSource("Reference Clock Source", VEXAK_CODES, kReferenceClockConflictCode, status),
      referenceClockExport("Reference Clock Export To Ref Out", VEXAK_CODES, status),
      all_{&if0Switch,   &if1Switch,   &rxCrossSwitch, &txCrossSwitch, &aux0Switch1,
           &aux0Switch2, &aux0Switch3, &aux0Dsa1,      &aux0Dsa2,      &aux0Dsa3,
           &aux1Switch1, &aux1Switch2, &referenceClockSource, &referenceClockExport} {
    // After a failure each registration returns the null id and registers nothing.
    for (u32 i = 0; i < kPolicyCount; ++i) ids_[i] = registry_->registerPolicy(all_[i], status);
}

#undef VEXAK_EXCLUSIVE
#undef VEXAK_CODES

tTessorReservationPolicies::~tTessorReservationPolicies() {
    for (u32 i = 0; i < kPolicyCount; ++i) {
        // Skipping null ids covers every policy a failed registration left unregistered.
        if (ids_[i].isNull()) continue;
        tStatus local;
        registry_->unregisterPolicy(ids_[i], local);
    }
}

}  // namespace nVEXAK000
