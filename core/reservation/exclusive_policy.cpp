/*
 * Implements the single-holder policy. Reserve counts repeated grants to owner_, and release and
 * releaseAll lower or clear the count, telling the release callback through finalRelease. A
 * deferral stores an activity context and a callback. Reserve and releaseIfIdle consult them to
 * hand the resource on once the holder is idle. Reserve and deferReleaseUntilIdle call
 * saveForTakeBack before changing state. A failed manager request can then restore that state with
 * takeBack, but a save is only recorded between openRequest and closeRequest.
 */
#include "core/reservation/exclusive_policy.h"

namespace rfvrdreserve_impl {

ExclusiveReservationPolicy::ExclusiveReservationPolicy(const char* descriptor, i32 conflictCode, i32 notOwnerCode,
                                                       i32 nullClientCode, i32 alreadyDeferredCode,
                                                       i32 notReservedCode, i32 nullArgumentCode, tStatus& status)
    : conflictCode_(conflictCode),
      notOwnerCode_(notOwnerCode),
      nullClientCode_(nullClientCode),
      alreadyDeferredCode_(alreadyDeferredCode),
      notReservedCode_(notReservedCode),
      nullArgumentCode_(nullArgumentCode) {
    if (descriptor != nullptr && descriptor[0] != '\0') descriptor_.assign(descriptor, status);
}

void ExclusiveReservationPolicy::reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                                         ReservationClientID& conflictingClient, tStatus& status) {
    if (status.isFatal()) return;
    dirtiness = 0;
    // Set before any check, so a refused reserve names the holder as the conflicting client.
    conflictingClient = owner_;
    if (client.isNull()) {
        QO_SET_STATUS(status, nullClientCode_);
        return;
    }
    u32 newCount = 0;
    bool decided = false;
    if (releaseDeferred_) {
        // Reached only with a deferral pending, when deferReleaseUntilIdle has stored a non-null
        // context and callback.
        const bool idle = activityAccess_->isIdle(owner_, status);
        // The callback hears of every re-examination; released carries the idle result, idle or
        // not.
        releaseCallback_(owner_, idle, status);
        if (idle && status.isNotFatal()) {
            // The deferred reservation is given up; whoever asks takes the resource.
            newCount = 1;
            decided = true;
        }
    }
    if (!decided) {
        // An owner whose deferral is pending and who is not idle falls through to the plain rules.
        if (status.isFatal()) return;
        // Example: if owner A holds 2, A reserving gives 3. If B asks instead, B gets
        // conflictCode_ with conflictingClient A and no state changes.
        if (reserveCount_ == 0) {
            newCount = 1;
        } else if (owner_ == client) {
            newCount = reserveCount_ + 1;
        } else {
            QO_SET_STATUS(status, conflictCode_);
            return;
        }
    }
    if (decided) {
        // The holder was told its deferred reservation went: a take-back leaves it gone.
        reserveCount_ = 0;
        releaseDeferred_ = false;
        activityAccess_ = nullptr;
    }
    // The save comes after the decision, so a refused reserve saves nothing. After a handover, the
    // saved state already shows the deferral cleared.
    saveForTakeBack();
    reserveCount_ = newCount;
    releaseDeferred_ = false;
    activityAccess_ = nullptr;
    // A pending commit forces dirty once and is used up here. Otherwise, the same owner reserving
    // again is clean (1) and a new holder is dirty (0).
    if (commitPending_) {
        dirtiness = 0;
        commitPending_ = false;
    } else {
        dirtiness = owner_ == client ? 1 : 0;
    }
    // Updated last because the dirtiness test above compares against the previous owner.
    owner_ = client;
}

void ExclusiveReservationPolicy::finalRelease() {
    releaseDeferred_ = false;
    if (releaseCallback_ != nullptr) {
        // A local status keeps the callback's failures from callers, since release has no status
        // to report into.
        tStatus local;
        releaseCallback_(owner_, true, local);
    }
    activityAccess_ = nullptr;
}

void ExclusiveReservationPolicy::release(ReservationClientID client) {
    // A release by a non-owner, or with nothing held, is ignored silently.
    if (reserveCount_ == 0 || owner_ != client) return;
    // Only the release that brings the count to zero reaches finalRelease.
    if (--reserveCount_ == 0) finalRelease();
}

void ExclusiveReservationPolicy::releaseAll(ReservationClientID client) {
    if (owner_ != client) return;
    reserveCount_ = 0;
    finalRelease();
}

void ExclusiveReservationPolicy::releaseIfIdle(tStatus& status) {
    // No context means no deferral is pending.
    if (activityAccess_ == nullptr) return;
    const bool idle = activityAccess_->isIdle(owner_, status);
    if (!idle) return;
    releaseCallback_(owner_, true, status);
    // If the callback fails, the hold and the pending deferral both stay.
    if (status.isFatal()) return;
    reserveCount_ = 0;
    releaseDeferred_ = false;
    activityAccess_ = nullptr;
}

// Drops the hold and the deferral without telling the callback. owner_ keeps its value, but a
// count of zero lets any client reserve.
void ExclusiveReservationPolicy::deviceReset() {
    reserveCount_ = 0;
    releaseDeferred_ = false;
    activityAccess_ = nullptr;
}

void ExclusiveReservationPolicy::deferReleaseUntilIdle(ReservationClientID client,
                                                       const rfvrdreserve::iDeviceActivityAccess* access,
                                                       rfvrdreserve::ReleaseCallback callback, tStatus& status) {
    if (status.isFatal()) return;
    // The checks run in this order, so a null argument reports nullArgumentCode_ even while a
    // deferral is already pending.
    if (access == nullptr || callback == nullptr) {
        QO_SET_STATUS(status, nullArgumentCode_);
        return;
    }
    if (releaseDeferred_) {
        QO_SET_STATUS(status, alreadyDeferredCode_);
        return;
    }
    if (reserveCount_ == 0) {
        QO_SET_STATUS(status, notReservedCode_);
        return;
    }
    if (owner_ != client) {
        QO_SET_STATUS(status, notOwnerCode_);
        return;
    }
    // Saved before the deferral changes state, so takeBackDeferral can undo it.
    saveForTakeBack();
    releaseDeferred_ = true;
    activityAccess_ = access;
    releaseCallback_ = callback;
}

void ExclusiveReservationPolicy::saveForTakeBack() {
    // save returns null outside an open request, or once this request has already saved, so only
    // the state before the first act is kept.
    RequestUndo* slot = request_.save();
    if (slot == nullptr) return;
    *slot = {owner_, reserveCount_, releaseDeferred_, activityAccess_, releaseCallback_, commitPending_};
}

void ExclusiveReservationPolicy::takeBack() {
    // Put back, not released: a release would tell the callback of a reservation that never went.
    const RequestUndo* saved = request_.takeBack();
    // Null when nothing was saved or it was already taken back, so later take-backs in the same
    // request do nothing.
    if (saved == nullptr) return;
    owner_ = saved->owner;
    reserveCount_ = saved->reserveCount;
    releaseDeferred_ = saved->releaseDeferred;
    activityAccess_ = saved->activityAccess;
    releaseCallback_ = saved->releaseCallback;
    commitPending_ = saved->commitPending;
}

}  // namespace rfvrdreserve_impl
