// What the Sulmar head's gain, filter and switch blocks share: component bytes by head position, the
// listener records, the attenuator-ready waits, the first-pass rule of a two-pass commit, and the
// settling timers (a block may be built without a handler or timer service: nothing is then started).
#pragma once

#include "core/accessories/sulmar/sulmar_waits.h"
#include "core/platform/codes/platform_codes.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/rf/rf_commit_support.h"
#include "core/reservation/suggested_policies.h"

namespace nVEXAK000::nSulmarPrimitives {

constexpr u8 kNoComponent = 255;
constexpr u32 kGainPrimitiveId = 4;
constexpr u32 kLoGainPrimitiveId = 3;
constexpr u32 kFilterPrimitiveId = 2;
constexpr u32 kLoFilterPrimitiveId = 5;
constexpr u32 kSwitchPrimitiveId = 13;
constexpr u32 kReadyBit = 1u << 31;
constexpr u64 kAttenuatorReadyTimeoutUs = 10'000;
constexpr u64 kAttenuatorReadyPauseUs = 10;

// The component byte of a head at index 0 or 1; any other index: 255 and -52003.
inline u8 componentFor(u8 headIndex, u8 head0, u8 head1, tStatus& status) {
    if (headIndex == 0) return head0;
    if (headIndex == 1) return head1;
    QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    return kNoComponent;
}

inline bool sameUid(const ConfigV1ki::ComponentUID& a, const ConfigV1ki::ComponentUID& b) {
    return a.group == b.group && a.component == b.component && a.instance == b.instance;
}

// Waits until bit 31 of reg reads 1 (each read refreshes the cache), spinning between reads; an abort
// of aborts ends it with the abort's code.
template <typename TRegister>
void waitAttenuatorReady(TRegister& reg, tStatus& status, const nHeadWaits::tAborts* aborts = nullptr) {
    nHeadWaits::waitReadyBit(reg, kAttenuatorReadyTimeoutUs, kAttenuatorReadyPauseUs, status, aborts);
}

// The same wait with millisecond sleeps between reads, up to the same time-out (the last sleep cut to it).
template <typename TRegister>
void waitAttenuatorReadySleeping(TRegister& reg, tStatus& status, const nHeadWaits::tAborts* aborts = nullptr) {
    nHeadWaits::waitReadyBitSleeping(reg, kAttenuatorReadyTimeoutUs, 1000, status, aborts);
}

// Flushes reg when forced or dirty; false once the status holds an error.
template <typename TRegister>
bool flushIf(TRegister& reg, bool force, tStatus& status) {
    reg.flush(status, force);
    return status.isNotFatal();
}

// The first pass of a two-pass commit (type 6, not forced) moves an attenuator code only upwards...
inline bool stepMoves(bool firstPass, u32 oldCode, u32 newCode) { return !firstPass || newCode >= oldCode; }
// ...and an amplifier path only from mode 1 to mode 0 to mode 2.
inline bool pathMoves(bool firstPass, u32 oldCode, u32 newCode, u32 mode0Code, u32 mode1Code) {
    if (!firstPass) return true;
    return oldCode == mode1Code || (oldCode == mode0Code && newCode != mode1Code) || newCode == oldCode;
}

// The value of field (shift, mask) of a register's cache.
inline u32 fieldOf(u32 value, u32 shift, u32 mask) { return (value >> shift) & mask; }
// The cache with the field replaced (dirty only when that changes it).
template <typename TRegister>
void putField(TRegister& reg, u32 shift, u32 mask, u32 value) {
    reg.store((reg.value & ~(mask << shift)) | ((value & mask) << shift));
}

inline void startHandlerTimers(cbak::SettlingTimerHandler* handler, const ConfigV1ki::ComponentUID& uid,
                               tStatus& status) {
    if (status.isNotFatal() && handler != nullptr) handler->startSettlingTimers(uid, status);
}
// Bank 1 selects the first bank of the shared timers, any other value the second.
inline void startSharedTimer(SharedTimerManager* timers, u32 bank, const ConfigV1ki::ComponentUID& uid,
                             tStatus& status) {
    if (status.isNotFatal() && timers != nullptr) timers->startTimer(bank, uid, status);
}
inline void setSharedTimerCount(SharedTimerManager* timers, u32 engine, const ConfigV1ki::SettlingSetting& setting,
                                tStatus& status) {
    if (status.isNotFatal() && timers != nullptr) timers->setTimerCount(engine != 0 ? 2 : 1, setting, status);
}
inline void setHandlerSettling(cbak::SettlingTimerHandler* handler, const ConfigV1ki::SettlingSetting& setting,
                               tStatus& status) {
    if (status.isNotFatal() && handler != nullptr) handler->setSettlingAfterIO(setting, status);
}
// Adds the identifiers to the shared timers and sorts their table.
inline void addSharedTimers(SharedTimerManager* timers, const ConfigV1ki::ComponentUID* uids, u32 count,
                            tStatus& status) {
    if (status.isFatal() || timers == nullptr) return;
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) timers->addComponent(uids[i], status);
    if (status.isNotFatal()) timers->sortComponents(status);
}
// Gives the identifiers back, errors dropped.
inline void removeSharedTimers(SharedTimerManager* timers, const ConfigV1ki::ComponentUID* uids, u32 count) {
    if (timers == nullptr) return;
    for (u32 i = 0; i < count; ++i) {
        tStatus scratch;
        timers->removeComponent(uids[i], scratch);
    }
}

// Policies: the value they agree on, and the flag that the hardware may not hold what they committed.
inline u32 agreedValue(SuggestedSettingsPolicy* policy) { return policy == nullptr ? 0 : policy->currentSettings; }
inline void setAgreedValue(SuggestedSettingsPolicy* policy, u32 value) {
    if (policy != nullptr) policy->setCoercedSettings(value);
}
inline void markPolicyDirty(SuggestedSettingsPolicy* policy) {
    if (policy != nullptr) policy->commitPending = true;
}
inline void deployTo(SuggestedSettingsPolicy* policy, rfvrdreserve::ReservationClientID client, u32 value,
                     tStatus& status) {
    if (status.isFatal()) return;
    if (policy == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    policy->deploySettings(client, value, status);
}

}  // namespace nVEXAK000::nSulmarPrimitives
