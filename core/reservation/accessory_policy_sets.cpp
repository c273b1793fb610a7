/*
 * Builds each accessory head's set of reservation policies, names them by head from fixed tables,
 * registers them with the registry in table order and unregisters the stored ids when destroyed.
 * The name helpers set -52003 for a head above 1, and the Morvex helper sets not-found for an
 * instance outside 2-5, yet each policy is still built. The Grovan switch collection also maps
 * primitive component numbers to its twelve switches. For a client's commit it works out each
 * switch's value and whether to write it, and sets that policy's pending-commit flag. Each
 * destructor body unregisters before the member policies are destroyed, so no registered id
 * outlives its policy.
 */
#include "core/reservation/accessory_policy_sets.h"

#include "core/platform/debug.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

namespace {

// Fills the not-reserved, null-client, already-deferred, not-found and null-argument code slots of
// the Morvex policy.
constexpr i32 kGeneral = rfvrdreserve::kReservationGeneralCode;
constexpr i32 kStatusUnknownHead = -52003;  // no policy set for that head

// Unregisters each id on a fresh status; an id that was never registered does no harm.
void unregisterAll(rfvrdreserve::iReservationPolicyRegistry* registry, const ReservationPolicyID* ids,
                   u64 count) {
    for (u64 i = 0; i < count; ++i) {
        // A null id is an entry that never got a registration, so there is nothing to give back. A
        // failed unregistration stays in local, and the loop goes on to the next id.
        if (ids[i].isNull()) continue;
        tStatus local;
        registry->unregisterPolicy(ids[i], local);
    }
}

// ---- Sulmar ----

const char* const kSulmarNames[2][tSulmarReservationPolicies::kPolicyCount] = {
    {"Sulmar Head0 LO Filter 0", "Sulmar Head0 LO Filter 1", "Sulmar Head0 LO DSA 0", "Sulmar Head0 LO DSA 1",
     "Sulmar Head0 LO DSA 2", "Sulmar Head0 Fem Side 0 Sw 1", "Sulmar Head0 Fem Side 0 Sw 2",
     "Sulmar Head0 Fem Side 0 Sw 5", "Sulmar Head0 Fem Side 0 Sw 6", "Sulmar Head0 Fem Side 1 Sw 1",
     "Sulmar Head0 Fem Side 1 Sw 2", "Sulmar Head0 Fem Side 1 Sw 5", "Sulmar Head0 Fem Side 1 Sw 6",
     "Sulmar Head0 Fem P0 AmpPath", "Sulmar Head0 Fem P1 AmpPath"},
    {"Sulmar Head1 LO Filter 0", "Sulmar Head1 LO Filter 1", "Sulmar Head1 LO DSA 0", "Sulmar Head1 LO DSA 1",
     "Sulmar Head1 LO DSA 2", "Sulmar Head1 Fem Side 0 Sw 1", "Sulmar Head1 Fem Side 0 Sw 2",
     "Sulmar Head1 Fem Side 0 Sw 5", "Sulmar Head1 Fem Side 0 Sw 6", "Sulmar Head1 Fem Side 1 Sw 1",
     "Sulmar Head1 Fem Side 1 Sw 2", "Sulmar Head1 Fem Side 1 Sw 5", "Sulmar Head1 Fem Side 1 Sw 6",
     "Sulmar Head1 Fem P0 AmpPath", "Sulmar Head1 Fem P1 AmpPath"},
};

// An unknown head takes head 0's names (and is refused).
const char* sulmarName(unsigned char head, u32 index, tStatus& status) {
    // Falling back to head 0's row keeps the lookup inside the table. The index comes only from
    // the constructor's 0-14, so it stays inside the row.
    if (head > 1) {
        QO_SET_STATUS(status, kStatusUnknownHead);
        head = 0;
    }
    return kSulmarNames[head][index];
}

// ---- Grovan ----

const char* const kGrovanSwitchNames[2 * tGrovanSwitchPolicyCollection::kPolicyCount] = {
    "Head0 RF Switch 1",  "Head0 RF Switch 2",  "Head0 RF Switch 3",  "Head0 RF Switch 4",
    "Head0 RF Switch 5",  "Head0 RF Switch 6",  "Head0 RF Switch 7",  "Head0 RF Switch 20",
    "Head0 RF Switch 21", "Head0 RF Switch 22", "Head0 RF Switch 23", "Head0 RF Switch 24",
    "Head1 RF Switch 1",  "Head1 RF Switch 2",  "Head1 RF Switch 3",  "Head1 RF Switch 4",
    "Head1 RF Switch 5",  "Head1 RF Switch 6",  "Head1 RF Switch 7",  "Head1 RF Switch 20",
    "Head1 RF Switch 21", "Head1 RF Switch 22", "Head1 RF Switch 23", "Head1 RF Switch 24",
};

// An unknown head's policies have no name (and are refused).
const char* grovanSwitchName(unsigned char head, u32 index, tStatus& status) {
    if (head > 1) {
        QO_SET_STATUS(status, kStatusUnknownHead);
        return nullptr;
    }
    // Row-major lookup: head 1, index 7 gives 1 * 12 + 7 = 19, which is "Head1 RF Switch 20".
    return kGrovanSwitchNames[head * tGrovanSwitchPolicyCollection::kPolicyCount + index];
}

const char* grovanLoFilterName(unsigned char head, tStatus& status) {
    if (head > 1) {
        QO_SET_STATUS(status, kStatusUnknownHead);
        return nullptr;
    }
    return head == 0 ? "Head0 LO Filter" : "Head1 LO Filter";
}

// ---- Morvex ----

const char* morvexName(unsigned char instance, tStatus& status) {
    // Only instances 2-5 have a switch. Any other instance is logged and refused with not-found,
    // and the policy is built with a null name.
    switch (instance) {
        case 2:
            return "Morvex RF0Switch0";
        case 3:
            return "Morvex RF0Switch1";
        case 4:
            return "Morvex RF1Switch0";
        case 5:
            return "Morvex RF1Switch1";
        default:
            qosdbg_printfLevel(kQosdbgLevelError, "Unknown Morvex switch instance %d\n",
                               static_cast<int>(instance));
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
            return nullptr;
    }
}

}  // namespace

// ---- tMorvexReservationPolicies ------------------------------------------------------------------

tMorvexReservationPolicies::tMorvexReservationPolicies(unsigned char switchInstance,
                                                       rfvrdreserve::iReservationPolicyRegistry* registry,
                                                       tStatus& status)
    : registry_(registry),
      switchPolicy_(morvexName(switchInstance, status), &isLargeOffsetId, &removeLargeIdOffset, kGeneral,
                    kGeneral, kGeneral, kGeneral, kGeneral, kSuggestedConflictCode, status) {
    // Registered only after the policy is fully built. The returned id is what the destructor
    // gives back.
    switchPolicyId_ = registry_->registerPolicy(&switchPolicy_, status);
}

tMorvexReservationPolicies::~tMorvexReservationPolicies() {
    // Runs before switchPolicy_ is destroyed, so the registry lets go of the id while the policy
    // still exists.
    unregisterAll(registry_, &switchPolicyId_, 1);
}

// ---- tSulmarReservationPolicies ------------------------------------------------------------------

#define VEXAK_SULMAR(i) \
    { sulmarName(head, i, status), status }

tSulmarReservationPolicies::tSulmarReservationPolicies(unsigned char head,
                                                       rfvrdreserve::iReservationPolicyRegistry* registry,
                                                       tStatus& status)
    : registry_(registry),
      policies_{VEXAK_SULMAR(0),  VEXAK_SULMAR(1),  VEXAK_SULMAR(2),  VEXAK_SULMAR(3),  VEXAK_SULMAR(4),
                VEXAK_SULMAR(5),  VEXAK_SULMAR(6),  VEXAK_SULMAR(7),  VEXAK_SULMAR(8),  VEXAK_SULMAR(9),
                VEXAK_SULMAR(10), VEXAK_SULMAR(11), VEXAK_SULMAR(12), VEXAK_SULMAR(13), VEXAK_SULMAR(14)},
      ids_{} {
    // Each policy is registered in table order, so ids_[i] belongs to policies_[i] and to the name
    // at that index.
    for (u32 i = 0; i < kPolicyCount; ++i) ids_[i] = registry_->registerPolicy(&policies_[i], status);
}

#undef VEXAK_SULMAR

tSulmarReservationPolicies::~tSulmarReservationPolicies() {
    unregisterAll(registry_, ids_, kPolicyCount);
}

SuggestedSettingsPolicy* tSulmarReservationPolicies::sideSwitch(u32 firstIndex, unsigned int switchNumber,
                                                                tStatus& status) {
    // Switch numbers map to four consecutive slots. For example, side 1 with switch 5 gives 9 + 2
    // = 11, which is "Fem Side 1 Sw 5".
    switch (switchNumber) {
        case 1:
            return policy(firstIndex);
        case 2:
            return policy(firstIndex + 1);
        case 5:
            return policy(firstIndex + 2);
        case 6:
            return policy(firstIndex + 3);
        default:
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return policy(firstIndex);
    }
}

SuggestedSettingsPolicy* tSulmarReservationPolicies::getFemSide0SwitchPolicy(unsigned int switchNumber,
                                                                             tStatus& status) {
    // Side 0's switches 1, 2, 5 and 6 sit at table slots 5-8.
    return sideSwitch(5, switchNumber, status);
}

SuggestedSettingsPolicy* tSulmarReservationPolicies::getFemSide1SwitchPolicy(unsigned int switchNumber,
                                                                             tStatus& status) {
    // Side 1's switches 1, 2, 5 and 6 sit at table slots 9-12.
    return sideSwitch(9, switchNumber, status);
}

// ---- tGrovanSwitchPolicyCollection ---------------------------------------------------------------

#define VEXAK_GROVAN(i) \
    { grovanSwitchName(head, i, status), status }

tGrovanSwitchPolicyCollection::tGrovanSwitchPolicyCollection(
    rfvrdreserve::iReservationPolicyRegistry* registry, const unsigned char& head, tStatus& status)
    : registry_(registry), policies_{VEXAK_GROVAN(0), VEXAK_GROVAN(1), VEXAK_GROVAN(2),  VEXAK_GROVAN(3),
                                     VEXAK_GROVAN(4), VEXAK_GROVAN(5), VEXAK_GROVAN(6),  VEXAK_GROVAN(7),
                                     VEXAK_GROVAN(8), VEXAK_GROVAN(9), VEXAK_GROVAN(10), VEXAK_GROVAN(11)} {
    // A fatal status from building the policies leaves ids_ empty, so nothing is registered and
    // the destructor unregisters nothing.
    if (status.isFatal()) return;
    // Room for every id before the first registration: an id that could not be kept would never be
    // unregistered, and the manager would call into this policy after it is gone.
    ids_.reserve(kPolicyCount, status);
    if (status.isFatal()) return;
    // Registers in index order, so ids_[i] is the id of getPolicy(i).
    for (u32 i = 0; i < kPolicyCount; ++i)
        ids_.push_back(registry_->registerPolicy(getPolicy(i), status), status);
    // A short id list with no fatal status is reported with -52003 instead of passing as success.
    if (status.isNotFatal() && ids_.size() != kPolicyCount) QO_SET_STATUS(status, kStatusUnknownHead);
}

#undef VEXAK_GROVAN

tGrovanSwitchPolicyCollection::~tGrovanSwitchPolicyCollection() {
    // Gives back only the ids actually pushed. The member policies are destroyed after this body.
    unregisterAll(registry_, ids_.data(), ids_.size());
}

SuggestedSettingsListModePolicy* tGrovanSwitchPolicyCollection::findPolicyForComponent(
    unsigned int component) {
    // Two numberings reach the same twelve switches. Components 44-50 and 51-57 give switches 0-6,
    // and 58-62 and 63-67 give switches 7-11. For example, 60 - 51 = 9 and 65 - 56 = 9.
    if (component >= 44 && component <= 50) return getPolicy(component - 44);
    if (component >= 51 && component <= 57) return getPolicy(component - 51);
    if (component >= 58 && component <= 62) return getPolicy(component - 51);
    if (component >= 63 && component <= 67) return getPolicy(component - 56);
    return nullptr;
}

SuggestedSettingsListModePolicy* tGrovanSwitchPolicyCollection::getPolicy(unsigned long index) {
    return &policies_[index < kPolicyCount ? index : 0];
}

unsigned long tGrovanSwitchPolicyCollection::getSettingToCommit(unsigned int index,
                                                                const ReservationClientID& client,
                                                                tStatus& status) {
    SuggestedSettingsListModePolicy& p = *getPolicy(index);
    // The value to write is the current setting, with a suggestion resolved to its suggested
    // value.
    u32 value = p.currentSettings;
    const bool suggestion = p.isSuggestion(value);
    if (suggestion) value = p.getSuggestedValue(value);
    bool write = false;
    // With no holder the value is always written. Otherwise the client's record is looked up only
    // when the holder's record is found. Without a client record, nothing is written.
    if (p.currentHolder.isNull()) {
        write = true;
    } else if (status.isNotFatal()) {
        auto* holder = p.getReservation(p.currentHolder, status);
        auto* own = holder != nullptr ? p.getReservation(client, status) : nullptr;
        if (own != nullptr) {
            // The holder writes unless it is in list mode and the value is only a suggestion.
            // Another client writes only when neither it nor the holder is in list mode.
            if (holder == own) {
                write = !(own->listModeActive && suggestion);
            } else {
                write = !own->listModeActive && !holder->listModeActive;
            }
        }
    }
    // The pending flag stays set until markAllCommitted runs the policies' commit.
    if (write) p.commitPending = true;
    // Packs the write flag above the 32-bit value. Value 3 to be written gives 3 | 2^32 =
    // 4294967299; value 3 not to be written gives 3.
    return static_cast<unsigned long>(value) | (write ? (1ul << 32) : 0ul);
}

void tGrovanSwitchPolicyCollection::markAllCommitted(tStatus& status) {
    // The policies' own commit resolves a suggestion and clears the pending flag.
    for (auto& p : policies_) p.markSettingsCommitted(status);
}

// ---- tGrovanReservationPolicies ------------------------------------------------------------------

tGrovanReservationPolicies::tGrovanReservationPolicies(unsigned char head,
                                                       rfvrdreserve::iReservationPolicyRegistry* registry,
                                                       tStatus& status)
    : registry_(registry),
      switches_(registry, head, status),
      loFilterPolicy_(grovanLoFilterName(head, status), status) {
    // Registered after switches_ has registered its twelve switches, so the LO filter takes the
    // next free id after theirs.
    loFilterPolicyId_ = registry_->registerPolicy(&loFilterPolicy_, status);
}

tGrovanReservationPolicies::~tGrovanReservationPolicies() {
    // Only the LO filter is unregistered here. switches_ is destroyed after this body and
    // unregisters its own ids.
    unregisterAll(registry_, &loFilterPolicyId_, 1);
}

}  // namespace nVEXAK000
