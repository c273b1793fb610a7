// The reservation library's single-holder policy: one client holds the resource, any number of times
// (counted); a holder may defer its release until its activity is idle, and another client that wants
// the resource then takes it over as soon as the holder is idle. It carries no setting.
#pragma once

#include "core/reservation/interfaces.h"

namespace rfvrdreserve_impl {

using rfvrdreserve::ReservationClientID;

class ExclusiveReservationPolicy final : public rfvrdreserve::iReservationPolicy {
  public:
    ExclusiveReservationPolicy(const char* descriptor, i32 conflictCode, i32 notOwnerCode, i32 nullClientCode,
                               i32 alreadyDeferredCode, i32 notReservedCode, i32 nullArgumentCode, tStatus& status);

    // Forces the next reserve to report dirty.
    void markDirty() { commitPending_ = true; }

    void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                 ReservationClientID& conflictingClient, tStatus& status) override;
    void release(ReservationClientID client) override;
    void releaseAll(ReservationClientID client) override;
    void releaseIfIdle(tStatus& status) override;
    void deviceReset() override;
    void deferReleaseUntilIdle(ReservationClientID client, const rfvrdreserve::iDeviceActivityAccess* access,
                               rfvrdreserve::ReleaseCallback callback, tStatus& status) override;
    void setIsListModeActive(ReservationClientID, bool, tStatus&) override {}
    const char* getDescriptor() const override { return descriptor_.c_str(); }
    void openRequest() override { request_.open(); }
    void takeBackReserve(ReservationClientID) override { takeBack(); }
    void takeBackDeferral(ReservationClientID) override { takeBack(); }
    void closeRequest() override { request_.close(); }

    ReservationClientID owner() const { return owner_; }
    u32 reserveCount() const { return reserveCount_; }
    bool releaseDeferred() const { return releaseDeferred_; }

  private:
    // What the acts of one manager request may change, saved at the first of them.
    struct RequestUndo {
        ReservationClientID owner;
        u32 reserveCount;
        bool releaseDeferred;
        const rfvrdreserve::iDeviceActivityAccess* activityAccess;
        rfvrdreserve::ReleaseCallback releaseCallback;
        bool commitPending;
    };

    void finalRelease();
    void saveForTakeBack();
    void takeBack();

    qohtl::String descriptor_;
    ReservationClientID owner_;
    u32 reserveCount_ = 0;
    bool releaseDeferred_ = false;
    i32 conflictCode_;
    i32 notOwnerCode_;
    i32 nullClientCode_;
    i32 alreadyDeferredCode_;
    i32 notReservedCode_;
    i32 nullArgumentCode_;
    const rfvrdreserve::iDeviceActivityAccess* activityAccess_ = nullptr;
    rfvrdreserve::ReleaseCallback releaseCallback_ = nullptr;
    bool commitPending_ = false;
    rfvrdreserve::RequestSavePoint<RequestUndo> request_;
};

}  // namespace rfvrdreserve_impl
