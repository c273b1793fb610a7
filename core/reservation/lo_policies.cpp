/*
 * Binds the list-mode suggested-settings policy to the Lorvane LO settings type by passing two
 * static functions. A settings value counts as a suggestion when its isSuggestion field is
 * nonzero. The suggested value is the settings themselves, so committing a suggestion stores it
 * with that flag still set.
 */
#include "core/reservation/lo_policies.h"

namespace nVEXAK000 {

LoLorvaneReservationPolicy::LoLorvaneReservationPolicy(const char* descriptor, i32 notReservedCode, i32 nullClientCode,
                                                       i32 alreadyDeferredCode, i32 notFoundCode, i32 nullArgumentCode,
                                                       i32 conflictCode, tStatus& status)
    : SharedReservationSuggestedSettingsDeployListModePolicy(descriptor, &isSuggestion, &getSuggestedValue,
                                                             notReservedCode, nullClientCode, alreadyDeferredCode,
                                                             notFoundCode, nullArgumentCode, conflictCode, status) {}

LoLorvaneReservationPolicy::~LoLorvaneReservationPolicy() = default;

bool LoLorvaneReservationPolicy::isSuggestion(const brannicLo::tLorvaneLoSettings& settings) {
    return settings.isSuggestion != 0;
}

const brannicLo::tLorvaneLoSettings& LoLorvaneReservationPolicy::getSuggestedValue(
    const brannicLo::tLorvaneLoSettings& settings) {
    // Returned unchanged; markSettingsCommitted copies this into committedSettings.
    return settings;
}

}  // namespace nVEXAK000
