/*
 * Builds the two suggested-settings policies: each short constructor delegates to its full one
 * with the offset-id rules, the general reservation code for all five error cases and the
 * suggested conflict code, and each full constructor forwards its arguments unchanged to its base.
 */
#include "core/reservation/suggested_policies.h"

#include "core/primitives/offset_ids.h"

namespace nVEXAK000 {

namespace {
// One name for the general code keeps the delegating lists readable; only a conflict gets a code
// of its own.
constexpr i32 kGeneral = rfvrdreserve::kReservationGeneralCode;
}

// The codes must follow the full constructor's order: not-reserved, null-client, already-deferred,
// not-found, null-argument, then conflict.
SuggestedSettingsPolicy::SuggestedSettingsPolicy(const char* descriptor, tStatus& status)
    : SuggestedSettingsPolicy(descriptor, &isOffsetId, &removeIdOffset, kGeneral, kGeneral, kGeneral, kGeneral,
                              kGeneral, kSuggestedConflictCode, status) {}

SuggestedSettingsPolicy::SuggestedSettingsPolicy(const char* descriptor, SuggestionRule isSuggestion,
                                                 SuggestedValueRule getSuggestedValue, i32 notReservedCode,
                                                 i32 nullClientCode, i32 alreadyDeferredCode, i32 notFoundCode,
                                                 i32 nullArgumentCode, i32 conflictCode, tStatus& status)
    : SharedReservationSuggestedSettingsDeployPolicy(descriptor, isSuggestion, getSuggestedValue, notReservedCode,
                                                     nullClientCode, alreadyDeferredCode, notFoundCode,
                                                     nullArgumentCode, conflictCode, status) {}

SuggestedSettingsPolicy::~SuggestedSettingsPolicy() = default;

// Same defaults as the deploy policy, so the list-mode variant reports the same codes for the same
// failures.
SuggestedSettingsListModePolicy::SuggestedSettingsListModePolicy(const char* descriptor, tStatus& status)
    : SuggestedSettingsListModePolicy(descriptor, &isOffsetId, &removeIdOffset, kGeneral, kGeneral, kGeneral,
                                      kGeneral, kGeneral, kSuggestedConflictCode, status) {}

SuggestedSettingsListModePolicy::SuggestedSettingsListModePolicy(
    const char* descriptor, SuggestionRule isSuggestion, SuggestedValueRule getSuggestedValue, i32 notReservedCode,
    i32 nullClientCode, i32 alreadyDeferredCode, i32 notFoundCode, i32 nullArgumentCode, i32 conflictCode,
    tStatus& status)
    : SharedReservationSuggestedSettingsDeployListModePolicy(descriptor, isSuggestion, getSuggestedValue,
                                                             notReservedCode, nullClientCode, alreadyDeferredCode,
                                                             notFoundCode, nullArgumentCode, conflictCode, status) {}

SuggestedSettingsListModePolicy::~SuggestedSettingsListModePolicy() = default;

}  // namespace nVEXAK000
