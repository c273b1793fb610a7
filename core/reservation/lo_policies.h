// The LO chain's reservation policies. Every client deploys the setting it wants for one part of the
// chain; reserve agrees one setting among the holders, refuses a client whose definite setting differs
// from another holder's, and reports whether the hardware must be rewritten. A setting is definite when
// it is not a suggestion, immediate-definite when it is also immediate.
//  - tLoReservationPolicy<T>: the plain policy.
//  - tLoReservationSharedListModePolicy<T>: also weighs other holders' list-mode settings and prepares
//    the optional commit of a client's immediate setting.
//  - LoLorvaneReservationPolicy: the external LO, a list-mode suggested-settings policy.
#pragma once

#include "core/reservation/list_mode_policy.h"
#include "core/reservation/lo_settings.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;
using rfvrdreserve::ReservationClientID;

// The conflict of two definite LO settings that disagree.
constexpr i32 kLoConflictCode = -1074097770;  // two reservations demand settings that differ

namespace lo_detail {

template <typename T>
bool isSuggestion(const T& s) {
    return s.isSuggestion != 0;
}
template <typename T>
bool isDefinite(const T& s) {
    return s.isSuggestion == 0;
}
template <typename T>
bool isImmediateDefinite(const T& s) {
    return s.isSuggestion == 0 && s.isImmediate != 0;
}

}  // namespace lo_detail

template <typename T>
class tLoReservationPolicyBase : public rfvrdreserve_impl::SettingsPolicyBase<T> {
  public:
    using Core = rfvrdreserve_impl::SharedReservationPolicy<T>;

    tLoReservationPolicyBase(const char* descriptor, i32 notReservedCode, i32 nullClientCode, i32 alreadyDeferredCode,
                             i32 notFoundCode, i32 nullArgumentCode, tStatus& status, i32 conflictCode)
        : rfvrdreserve_impl::SettingsPolicyBase<T>(descriptor, notReservedCode, nullClientCode, alreadyDeferredCode,
                                                   notFoundCode, nullArgumentCode, conflictCode, status) {}

  protected:
    // Steps shared by both arbitrations once the candidate is known.
    void finishReserve(typename Core::Record& own, T candidate, reservation_ReservationDirtiness& dirtiness) {
        this->takeReservation(own);
        if (this->commitPending) {
            dirtiness = 0;
        } else if (lo_detail::isSuggestion(own.settings)) {
            dirtiness = 1;
        } else {
            dirtiness = settingsAgree(this->committedSettings, own.settings) ? 1 : 0;
        }
        this->currentSettings = candidate;
    }
    // A suggestion left over stands for the committed setting, unless both are immediate.
    bool resolvesToCommitted(const T& candidate) const {
        return lo_detail::isSuggestion(candidate) &&
               !(this->committedSettings.isImmediate != 0 && candidate.isImmediate != 0);
    }
};

template <typename T>
class tLoReservationPolicy : public tLoReservationPolicyBase<T> {
  public:
    tLoReservationPolicy(const char* descriptor, i32 notReservedCode, i32 nullClientCode, i32 alreadyDeferredCode,
                         i32 notFoundCode, i32 nullArgumentCode, tStatus& status, i32 conflictCode = kLoConflictCode)
        : tLoReservationPolicyBase<T>(descriptor, notReservedCode, nullClientCode, alreadyDeferredCode, notFoundCode,
                                      nullArgumentCode, status, conflictCode) {}

    void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                 ReservationClientID& conflictingClient, tStatus& status) override {
        auto* own = rfvrdreserve_impl::beginReserve<T>(*this, client, status);
        if (own == nullptr) return;
        T candidate = own->settings;
        bool refused = false;
        this->forEachOtherHolder(*own, [&](auto& other) {
            if (lo_detail::isSuggestion(candidate) && lo_detail::isDefinite(other.settings)) {
                candidate = other.settings;
            } else if (lo_detail::isDefinite(candidate) && lo_detail::isDefinite(other.settings) &&
                       !settingsAgree(candidate, other.settings)) {
                QO_SET_STATUS(status, this->conflictCode_);
                conflictingClient = other.id;
                refused = true;
                return false;
            }
            return true;
        });
        if (refused) return;
        if (this->resolvesToCommitted(candidate)) candidate = this->committedSettings;
        this->finishReserve(*own, candidate, dirtiness);
    }

    // Unlike the generic list-mode policy, a suggestion is committed as it stands.
    void markSettingsCommitted(tStatus& status) override {
        if (status.isFatal()) return;
        this->committedSettings = this->currentSettings;
        this->commitPending = false;
    }
    void setCoercedSettings(const T& settings) override { this->currentSettings = settings; }
};

template <typename T>
class tLoReservationSharedListModePolicy : public tLoReservationPolicyBase<T> {
  public:
    using Core = rfvrdreserve_impl::SharedReservationPolicy<T>;

    tLoReservationSharedListModePolicy(const char* descriptor, i32 notReservedCode, i32 nullClientCode,
                                       i32 alreadyDeferredCode, i32 notFoundCode, i32 nullArgumentCode, tStatus& status,
                                       i32 conflictCode = kLoConflictCode)
        : tLoReservationPolicyBase<T>(descriptor, notReservedCode, nullClientCode, alreadyDeferredCode, notFoundCode,
                                      nullArgumentCode, status, conflictCode) {}

    void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                 ReservationClientID& conflictingClient, tStatus& status) override {
        auto* own = rfvrdreserve_impl::beginReserve<T>(*this, client, status);
        if (own == nullptr) return;
        T candidate = own->settings;
        ReservationClientID holder = client;
        bool refused = false;
        // Weighs one setting E of holder O against the candidate; false on a conflict.
        auto weigh = [&](const T& e, ReservationClientID o, bool& taken) {
            if (lo_detail::isSuggestion(candidate) && lo_detail::isDefinite(e)) {
                candidate = e;
                holder = o;
                taken = true;
            } else if (lo_detail::isDefinite(candidate) && lo_detail::isDefinite(e)) {
                if (holder == o) {
                    candidate = e;
                    taken = true;
                } else if (!settingsAgree(candidate, e)) {
                    QO_SET_STATUS(status, this->conflictCode_);
                    conflictingClient = o;
                    refused = true;
                    return false;
                }
            }
            return true;
        };
        if (!(own->listModeActive && lo_detail::isImmediateDefinite(own->settings))) {
            this->forEachOtherHolder(*own, [&](auto& other) {
                if (other.listModeActive && lo_detail::isImmediateDefinite(other.settings)) {
                    // Its immediate setting is on the hardware: everyone takes it.
                    candidate = other.settings;
                    holder = other.id;
                    return false;
                }
                bool taken = false;
                rfvrdreserve_impl::forEachStaged<T>(other.stagedSettings, [&](const T& staged) {
                    if (status.isFatal()) {
                        conflictingClient = other.id;
                        refused = true;
                        return false;
                    }
                    return weigh(staged, other.id, taken);
                });
                if (refused) return false;
                if (taken && other.listModeActive && lo_detail::isSuggestion(other.settings)) {
                    candidate = other.settings;
                    holder = other.id;
                    return true;
                }
                if (status.isFatal()) {
                    conflictingClient = other.id;
                    refused = true;
                    return false;
                }
                bool ignored = false;
                return weigh(other.settings, other.id, ignored);
            });
        }
        if (refused) return;
        if (this->resolvesToCommitted(candidate)) {
            candidate = this->committedSettings;
            holder = this->committedHolder;
        }
        this->finishReserve(*own, candidate, dirtiness);
        this->currentHolder = holder;
    }

    void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) override {
        Core::setListModeActive(client, active, status);
    }

    void markSettingsCommitted(tStatus& status) override {
        if (status.isFatal()) return;
        this->committedSettings = this->currentSettings;
        this->committedHolder = this->currentHolder;
        this->commitPending = false;
    }
    // Keeps currentHolder, unlike the generic list-mode policy.
    void setCoercedSettings(const T& settings) override { this->currentSettings = settings; }

    // The setting to write for this part in client's coming LO commit (in out), and whether the part
    // is to be written. A client in list mode with an immediate-definite setting has its own setting
    // written at once, apart from the agreed one.
    bool prepareSettingsToCommitOptionalCommit(T& out, ReservationClientID client, tStatus& status) {
        out = this->currentSettings;
        if (this->currentHolder.isNull()) {
            this->commitPending = true;
            return true;
        }
        if (status.isFatal()) return false;
        auto* holderRecord = Core::getReservation(this->currentHolder, status);
        if (holderRecord == nullptr) return false;
        auto* clientRecord = Core::getReservation(client, status);
        if (clientRecord == nullptr) return false;
        if (!clientRecord->listModeActive) {
            if (holderRecord == clientRecord || !holderRecord->listModeActive) {
                this->commitPending = true;
                return true;
            }
            return false;
        }
        if (lo_detail::isImmediateDefinite(clientRecord->settings)) {
            out = clientRecord->settings;
            return true;
        }
        if (holderRecord == clientRecord) {
            if (lo_detail::isSuggestion(this->currentSettings)) return false;
            this->commitPending = true;
            return true;
        }
        return false;
    }
};

// The external LO: a setting whose isSuggestion byte is set is a suggestion and stands for itself.
class LoLorvaneReservationPolicy final
    : public rfvrdreserve_impl::SharedReservationSuggestedSettingsDeployListModePolicy<
          brannicLo::tLorvaneLoSettings, bool (*)(const brannicLo::tLorvaneLoSettings&),
          const brannicLo::tLorvaneLoSettings& (*)(const brannicLo::tLorvaneLoSettings&)> {
  public:
    LoLorvaneReservationPolicy(const char* descriptor, i32 notReservedCode, i32 nullClientCode,
                               i32 alreadyDeferredCode, i32 notFoundCode, i32 nullArgumentCode, i32 conflictCode,
                               tStatus& status);
    ~LoLorvaneReservationPolicy() override;

    static bool isSuggestion(const brannicLo::tLorvaneLoSettings& settings);
    static const brannicLo::tLorvaneLoSettings& getSuggestedValue(const brannicLo::tLorvaneLoSettings& settings);
};

}  // namespace nVEXAK000
