// The basecard's reservation policies by name in id order (ids 1-34), and a reservation manager of its
// own in which tests register policy sets and look their names up.
#pragma once

#include "tests/reservation/support.h"

namespace restest {

const char* const kBasecardPolicyNames[34] = {
    "LO1A Synth",
    "LO1B Synth",
    "LO2Tx Synth",
    "LO2Rx Synth",
    "LO1A Common Bridge",
    "LO1B Common Bridge",
    "LO2Tx Common Bridge",
    "LO2Rx Common Bridge",
    "LO1A Path",
    "LO1B Path",
    "LO1A Gate Lag Path",
    "LO1B Gate Lag Path",
    "LO2Tx Path",
    "LO2Rx Path",
    "LO1 Common Switch",
    "LO1 Common Output",
    "LO2 Common Switch",
    "LO2 Common Output",
    "Associated LO",
    "Associated LO Reference Clock Source",
    "IF0 Switch",
    "IF1 Switch",
    "RXCross Switch",
    "TXCross Switch",
    "Aux0 Switch 1",
    "Aux0 Switch 2",
    "Aux0 Switch 3",
    "Aux0 DSA 1",
    "Aux0 DSA 2",
    "Aux0 DSA 3",
    "Aux1 Switch 1",
    "Aux1 Switch 2",
    "Reference Clock Source",
    "Reference Clock Export To Ref Out",
};

struct PolicyRegistry {
    rfvrdreserve_impl::ReservationClientExternalResources resources{kGeneral, kGeneral, kGeneral, kGeneral,
                                                                    kGeneral, kGeneral, false};
    rfvrdreserve_impl::ReservationManager& manager() { return resources.reservationManager(); }
    // The id the manager has for a name, 0 when none.
    u32 idOf(const char* name) {
        tStatus status;
        return manager().findReservationPolicyID(str(name), status).value;
    }
};

}  // namespace restest
