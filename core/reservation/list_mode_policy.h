// The suggested-settings policy for resources a client may drive from a list-mode program: while a
// client's list mode is active every setting it deploys is staged, and reserve arbitrates a client
// against everything the other holders may put on the resource (their settings and every staged one).
// Suggestions stay unresolved until the setting is committed; currentHolder names the client the
// current setting came from.
#pragma once

#include "core/reservation/shared_policy.h"

namespace rfvrdreserve_impl {

template <typename T, typename IsSuggestionFn = bool (*)(T), typename SuggestedValueFn = T (*)(T)>
class SharedReservationSuggestedSettingsDeployListModePolicy : public SettingsPolicyBase<T> {
  public:
    using Core = SharedReservationPolicy<T>;

    SharedReservationSuggestedSettingsDeployListModePolicy(const char* descriptor, IsSuggestionFn isSuggestion,
                                                           SuggestedValueFn getSuggestedValue, i32 notReservedCode,
                                                           i32 nullClientCode, i32 alreadyDeferredCode,
                                                           i32 notFoundCode, i32 nullArgumentCode, i32 conflictCode,
                                                           tStatus& status)
        : SettingsPolicyBase<T>(descriptor, notReservedCode, nullClientCode, alreadyDeferredCode, notFoundCode,
                                nullArgumentCode, conflictCode, status),
          isSuggestion_(isSuggestion),
          getSuggestedValue_(getSuggestedValue) {}

    void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                 ReservationClientID& conflictingClient, tStatus& status) override {
        if (status.isFatal()) return;
        Core::releaseIdleReservations(status);
        if (status.isFatal()) return;
        auto* own = Core::getReservation(client, status);
        if (own == nullptr) return;
        const T& mine = own->settings;
        const bool suggests = isSuggestion_(mine);
        T value = mine;
        ReservationClientID holder = client;
        bool refused = false;
        this->forEachOtherHolder(*own, [&](auto& other) {
            if (!suggests) {
                // Every demand the other holder may put on the resource must agree with ours.
                bool clash = false;
                forEachStaged<T>(other.stagedSettings, [&](const T& staged) {
                    clash = !isSuggestion_(staged) && !settingsAgree(staged, mine);
                    return !clash;
                });
                if (!clash) clash = !isSuggestion_(other.settings) && !settingsAgree(other.settings, mine);
                if (clash) {
                    QO_SET_STATUS(status, this->conflictCode_);
                    conflictingClient = other.id;
                    refused = true;
                    return false;
                }
                return true;
            }
            bool demands = !isSuggestion_(other.settings);
            if (!demands) {
                forEachStaged<T>(other.stagedSettings, [&](const T& staged) {
                    demands = !isSuggestion_(staged);
                    return !demands;
                });
            }
            if (demands) {
                value = other.settings;
                holder = other.id;
            }
            return true;
        });
        if (refused) return;
        this->takeReservation(*own);
        if (this->commitPending) {
            dirtiness = 0;
        } else if (suggests) {
            dirtiness = 1;
        } else {
            dirtiness = settingsAgree(mine, this->committedSettings) ? 1 : 0;
        }
        this->currentSettings = value;
        this->currentHolder = holder;
    }

    // Switches the client's list mode; the staged list starts empty either way. Ending list mode for a
    // client without a record is not an error.
    void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) override {
        Core::setListModeActive(client, active, status);
    }

    // Resolves a suggestion into the value it stands for.
    void markSettingsCommitted(tStatus& status) override {
        if (status.isFatal()) return;
        this->committedSettings = isSuggestion_(this->currentSettings) ? T(getSuggestedValue_(this->currentSettings))
                                                                       : this->currentSettings;
        this->commitPending = false;
    }

    void setCoercedSettings(const T& settings) override {
        this->currentSettings = settings;
        this->currentHolder = ReservationClientID();
    }

  protected:
    IsSuggestionFn isSuggestion_;
    SuggestedValueFn getSuggestedValue_;
};

}  // namespace rfvrdreserve_impl
