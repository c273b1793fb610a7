// Settings-deploy policies: the shared core made into complete reservable resources that differ only
// in how reserve arbitrates between the clients holding the resource.
//  - Exclusive: one holder at a time.
//  - Single settings: any number of holders, all with equal settings.
//  - Multiple settings: every client's setting counts; the resource takes their OR.
//  - Suggested settings: holders demand a value or only suggest one; demands must agree.
#pragma once

#include "core/reservation/shared_policy.h"

namespace rfvrdreserve_impl {

// One setting for every holder: a reserve is refused (conflict code, naming the holder) by the first other
// holder it may not share with; exclusive policies share with no one, shared ones with holders of equal
// settings.
template <typename T, bool kShareEqualSettings>
class SingleSettingsDeployPolicy : public SettingsPolicyBase<T> {
  public:
    SingleSettingsDeployPolicy(const char* descriptor, i32 notReservedCode, i32 nullClientCode,
                               i32 alreadyDeferredCode, i32 notFoundCode, i32 nullArgumentCode,
                               i32 conflictCode, tStatus& status)
        : SettingsPolicyBase<T>(descriptor, notReservedCode, nullClientCode, alreadyDeferredCode,
                                notFoundCode, nullArgumentCode, conflictCode, status) {}

    void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                 ReservationClientID& conflictingClient, tStatus& status) override {
        auto* own = beginReserve<T>(*this, client, status);
        if (own == nullptr) return;
        bool refused = false;
        this->forEachOtherHolder(*own, [&](auto& other) {
            if (kShareEqualSettings && settingsAgree(other.settings, own->settings)) return true;
            QO_SET_STATUS(status, this->conflictCode_);
            conflictingClient = other.id;
            refused = true;
            return false;
        });
        if (refused) return;
        this->takeReservation(*own);
        dirtiness = !this->commitPending && settingsAgree(own->settings, this->committedSettings) ? 1 : 0;
        this->currentSettings = own->settings;
    }
};

template <typename T>
class ExclusiveReservationDeployPolicy : public SingleSettingsDeployPolicy<T, false> {
  public:
    using SingleSettingsDeployPolicy<T, false>::SingleSettingsDeployPolicy;
};

template <typename T>
class SharedReservationSingleSettingsDeployPolicy : public SingleSettingsDeployPolicy<T, true> {
  public:
    using SingleSettingsDeployPolicy<T, true>::SingleSettingsDeployPolicy;
};

// The resource stands for the OR of every record's setting, also of clients that hold nothing.
template <typename T>
class SharedReservationMultipleSettingsDeployPolicy : public SettingsPolicyBase<T> {
  public:
    SharedReservationMultipleSettingsDeployPolicy(const char* descriptor, i32 notReservedCode, i32 nullClientCode,
                                                  i32 alreadyDeferredCode, i32 notFoundCode, i32 nullArgumentCode,
                                                  tStatus& status)
        : SettingsPolicyBase<T>(descriptor, notReservedCode, nullClientCode, alreadyDeferredCode, notFoundCode,
                                nullArgumentCode, 0, status) {}

    void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness, ReservationClientID&,
                 tStatus& status) override {
        auto* own = beginReserve<T>(*this, client, status);
        if (own == nullptr) return;
        T value = own->settings;
        for (auto* r = this->records().first(); r != nullptr; r = this->records().next(r)) {
            value = static_cast<T>(value | r->settings);
        }
        this->takeReservation(*own);
        dirtiness = !this->commitPending && settingsAgree(own->settings, this->committedSettings) ? 1 : 0;
        this->currentSettings = value;
    }
};

template <typename T, typename IsSuggestionFn = bool (*)(T), typename SuggestedValueFn = T (*)(T)>
class SharedReservationSuggestedSettingsDeployPolicy : public SettingsPolicyBase<T> {
  public:
    SharedReservationSuggestedSettingsDeployPolicy(const char* descriptor, IsSuggestionFn isSuggestion,
                                                   SuggestedValueFn getSuggestedValue, i32 notReservedCode,
                                                   i32 nullClientCode, i32 alreadyDeferredCode, i32 notFoundCode,
                                                   i32 nullArgumentCode, i32 conflictCode, tStatus& status)
        : SettingsPolicyBase<T>(descriptor, notReservedCode, nullClientCode, alreadyDeferredCode, notFoundCode,
                                nullArgumentCode, conflictCode, status),
          isSuggestion_(isSuggestion),
          getSuggestedValue_(getSuggestedValue) {}

    void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                 ReservationClientID& conflictingClient, tStatus& status) override {
        auto* own = beginReserve<T>(*this, client, status);
        if (own == nullptr) return;
        const bool suggests = isSuggestion_(own->settings);
        T value = suggests ? T(getSuggestedValue_(own->settings)) : own->settings;
        bool refused = false;
        this->forEachOtherHolder(*own, [&](auto& other) {
            const bool otherDemands = !isSuggestion_(other.settings);
            if (!suggests) {
                if (otherDemands && !settingsAgree(other.settings, value)) {
                    QO_SET_STATUS(status, this->conflictCode_);
                    conflictingClient = other.id;
                    refused = true;
                    return false;
                }
            } else if (otherDemands) {
                value = other.settings;
            }
            return true;
        });
        if (refused) return;
        this->takeReservation(*own);
        this->currentSettings = value;
        if (this->commitPending) {
            dirtiness = 0;
        } else if (suggests) {
            dirtiness = 1;
        } else {
            dirtiness = settingsAgree(own->settings, this->committedSettings) ? 1 : 0;
        }
    }

  protected:
    IsSuggestionFn isSuggestion_;
    SuggestedValueFn getSuggestedValue_;
};

}  // namespace rfvrdreserve_impl
