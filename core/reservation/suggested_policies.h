// The two suggested-settings policies the basecard's IF switches and the accessory heads' switches,
// filters, attenuators and amplifier paths are made of: the setting is an unsigned value (a position or
// a code), and a value the policy's rule marks as a suggestion stands for another value.
#pragma once

#include "core/reservation/deploy_policies.h"
#include "core/reservation/list_mode_policy.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;
using rfvrdreserve::ReservationClientID;

using SuggestionRule = bool (*)(unsigned int);
using SuggestedValueRule = unsigned int (*)(unsigned int);

// Conflict of two demanded values that differ.
constexpr i32 kSuggestedConflictCode = -1074097770;  // two reservations demand settings that differ

class SuggestedSettingsPolicy final
    : public rfvrdreserve_impl::SharedReservationSuggestedSettingsDeployPolicy<unsigned int, SuggestionRule,
                                                                               SuggestedValueRule> {
  public:
    // Values of 100 and above suggest the value minus 100; every code the general one but the conflict.
    SuggestedSettingsPolicy(const char* descriptor, tStatus& status);
    SuggestedSettingsPolicy(const char* descriptor, SuggestionRule isSuggestion,
                            SuggestedValueRule getSuggestedValue, i32 notReservedCode, i32 nullClientCode,
                            i32 alreadyDeferredCode, i32 notFoundCode, i32 nullArgumentCode, i32 conflictCode,
                            tStatus& status);
    ~SuggestedSettingsPolicy() override;
};

class SuggestedSettingsListModePolicy final
    : public rfvrdreserve_impl::SharedReservationSuggestedSettingsDeployListModePolicy<
          unsigned int, SuggestionRule, SuggestedValueRule> {
  public:
    SuggestedSettingsListModePolicy(const char* descriptor, tStatus& status);
    SuggestedSettingsListModePolicy(const char* descriptor, SuggestionRule isSuggestion,
                                    SuggestedValueRule getSuggestedValue, i32 notReservedCode,
                                    i32 nullClientCode, i32 alreadyDeferredCode, i32 notFoundCode,
                                    i32 nullArgumentCode, i32 conflictCode, tStatus& status);
    ~SuggestedSettingsListModePolicy() override;

    // What a head's commit reads: the suggestion rule and the client records.
    bool isSuggestion(unsigned int value) const { return isSuggestion_(value); }
    unsigned int getSuggestedValue(unsigned int value) const { return getSuggestedValue_(value); }
};

}  // namespace nVEXAK000
