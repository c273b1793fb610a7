// The bookkeeping every shared reservable resource uses: one record per client that deployed a setting
// (its reservation count, a release deferred until its activity is idle, its list-mode flag and the
// settings it staged in list mode), and the resource's current and committed settings with the
// clients they came from. The policies of the deploy, list-mode and LO families build on it.
#pragma once

#include "core/platform/containers/hash_set.h"
#include "core/reservation/interfaces.h"

namespace rfvrdreserve {

// A policy that carries a setting of type T.
template <typename T>
class iSettingsReservationPolicy : public iReservationPolicy {
  public:
    virtual void deploySettings(ReservationClientID client, const T& settings, tStatus& status) = 0;
    virtual void markSettingsCommitted(tStatus& status) = 0;
    virtual void setCoercedSettings(const T& settings) = 0;
};

}  // namespace rfvrdreserve

namespace rfvrdreserve_impl {

using rfvrdreserve::ReservationClientID;

// Conflicts and dirtiness compare settings by this; settings types whose agreement is not their
// equality (the LO records) overload it in their own namespace.
template <typename T>
bool settingsAgree(const T& a, const T& b) {
    return a == b;
}

// Bucket choice of the staged sets: the type's hasher, except that a bool stands for itself.
template <typename T>
struct StagedSettingsHasher {
    u32 operator()(const T& value) const { return qohtl::hasher<T>()(value); }
};
template <>
struct StagedSettingsHasher<bool> {
    u32 operator()(bool value) const { return value ? 1u : 0u; }
};

template <typename T>
using StagedSettings = qohtl::HashSet<T, StagedSettingsHasher<T>>;

// Visits every setting of a staged set in the set's order; stops when visit returns false.
template <typename T, typename F>
void forEachStaged(const StagedSettings<T>& set, F&& visit) {
    if (set.empty()) return;
    for (u32 b = 0; b < set.bucketCount(); ++b) {
        for (auto* node = set.bucketHead(b); node != nullptr; node = node->next) {
            if (!visit(node->key)) return;
        }
    }
}

template <typename T>
struct ReservationClientIDSetNode {
    ReservationClientIDSetNode(ReservationClientID client, tStatus& status) : id(client), stagedSettings(status) {}

    ReservationClientID id;
    u32 reserveCount = 0;
    const rfvrdreserve::iDeviceActivityAccess* activityAccess = nullptr;
    rfvrdreserve::ReleaseCallback releaseCallback = nullptr;
    bool releaseDeferred = false;
    bool listModeActive = false;
    StagedSettings<T> stagedSettings;
    T settings{};
    qoitl_RBNode mapNode{0, nullptr, nullptr};
};

// Distinct settings one client may stage on one policy while its list mode is active (the setting it
// held when the list began included). Every reserve of any client walks them all.
constexpr u32 kMaxStagedSettings = 256;

template <typename T>
class SharedReservationPolicy {
  public:
    using Record = ReservationClientIDSetNode<T>;
    using RecordTree = qoitl::Map<ReservationClientID, Record, &Record::id, &Record::mapNode>;

    SharedReservationPolicy(const char* descriptor, i32 notReservedCode, i32 nullClientCode, i32 alreadyDeferredCode,
                            i32 notFoundCode, i32 nullArgumentCode, tStatus& status)
        : notFoundCode_(notFoundCode),
          notReservedCode_(notReservedCode),
          nullClientCode_(nullClientCode),
          alreadyDeferredCode_(alreadyDeferredCode),
          nullArgumentCode_(nullArgumentCode) {
        if (descriptor != nullptr && descriptor[0] != '\0') descriptor_.assign(descriptor, status);
    }
    ~SharedReservationPolicy() { dropRecords(); }
    SharedReservationPolicy(const SharedReservationPolicy&) = delete;
    SharedReservationPolicy& operator=(const SharedReservationPolicy&) = delete;

    // Records the client's setting (a record is created on first use); while the client's list mode
    // is active the setting is also staged, together with the one it held when the list began.
    void deploySettings(ReservationClientID client, const T& settings, tStatus& status) {
        if (status.isFatal()) return;
        Record* record = records_.find(client);
        if (record == nullptr) {
            if (client.isNull()) {
                QO_SET_STATUS(status, nullClientCode_);
                return;
            }
            record = nQOAPALS100::createObject<Record>(status, client, status);
            if (record == nullptr) return;
            if (status.isFatal()) {
                nQOAPALS100::destroyObject(record);
                return;
            }
            records_.insert(record);
        }
        if (!record->listModeActive) {
            record->settings = settings;
            if (!record->stagedSettings.empty()) record->stagedSettings.clear();
            return;
        }
        // A list program may put any number of settings on the resource, but each is kept for the
        // arbitration of every later reserve: beyond kMaxStagedSettings distinct ones the deploy is
        // refused and the record stays as it was.
        const bool seeded = !record->stagedSettings.empty();
        const u32 adding = (seeded ? 0u : 1u) + (record->stagedSettings.contains(settings) ? 0u : 1u);
        if (record->stagedSettings.size() + adding > kMaxStagedSettings) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
        if (!seeded) record->stagedSettings.insert(record->settings, status);
        record->settings = settings;
        record->stagedSettings.insert(settings, status);
    }

    // The client's record, or null (notFoundCode) when it has none.
    Record* getReservation(ReservationClientID client, tStatus& status) {
        if (status.isFatal()) return nullptr;
        Record* record = records_.find(client);
        if (record == nullptr) QO_SET_STATUS(status, notFoundCode_);
        return record;
    }

    // Switches the client's list mode, for the policies that stage list settings; the staged list starts
    // empty either way. Ending list mode for a client without a record is not an error.
    void setListModeActive(ReservationClientID client, bool active, tStatus& status) {
        if (status.isFatal()) return;
        Record* record = getReservation(client, status);
        if (record == nullptr) {
            if (!active) status.clear();
            return;
        }
        record->listModeActive = active;
        record->stagedSettings.clear();
    }

    // The idle pass: each deferred client found idle gives back one reservation per pass.
    void releaseIdleReservations(tStatus& status) {
        if (status.isFatal()) return;
        for (Record* r = records_.first(); r != nullptr; r = records_.next(r)) {
            if (r->reserveCount == 0 || !r->releaseDeferred) continue;
            const bool idle = r->activityAccess->isIdle(r->id, status);
            r->releaseCallback(r->id, idle, status);
            if (!idle) continue;
            if (status.isFatal()) return;
            --r->reserveCount;
        }
    }

    void release(ReservationClientID client) {
        Record* record = records_.find(client);
        if (record == nullptr || record->reserveCount == 0) return;
        if (--record->reserveCount == 0 && record->releaseCallback != nullptr) {
            tStatus local;
            record->releaseCallback(client, true, local);
        }
    }

    void releaseAll(ReservationClientID client) {
        Record* record = records_.find(client);
        if (record == nullptr) return;
        if (record->releaseCallback != nullptr) {
            tStatus local;
            record->releaseCallback(client, true, local);
        }
        if (currentHolder == client) currentHolder = ReservationClientID();
        if (committedHolder == client) committedHolder = ReservationClientID();
        records_.erase(record);
        nQOAPALS100::destroyObject(record);
    }

    void deferReleaseUntilIdle(ReservationClientID client, const rfvrdreserve::iDeviceActivityAccess* access,
                               rfvrdreserve::ReleaseCallback callback, tStatus& status) {
        if (status.isFatal()) return;
        if (access == nullptr || callback == nullptr) {
            QO_SET_STATUS(status, nullArgumentCode_);
            return;
        }
        if (records_.empty()) {
            QO_SET_STATUS(status, notFoundCode_);
            return;
        }
        Record* record = records_.find(client);
        if (record == nullptr || record->reserveCount == 0) {
            QO_SET_STATUS(status, notReservedCode_);
            return;
        }
        if (record->releaseDeferred) {
            QO_SET_STATUS(status, alreadyDeferredCode_);
            return;
        }
        saveForTakeBack(*record);
        record->activityAccess = access;
        record->releaseCallback = callback;
        record->releaseDeferred = true;
    }

    // Forgets every record, without callbacks. The holders go with the records (no later release
    // could clear them); the settings stay.
    void deviceReset() {
        dropRecords();
        currentHolder = ReservationClientID();
        committedHolder = ReservationClientID();
    }

    const char* getDescriptor() const { return descriptor_.c_str(); }

    // What the resource stands for now and what was last committed, with the clients they came from.
    T currentSettings{};
    ReservationClientID currentHolder;
    T committedSettings{};
    ReservationClientID committedHolder;

    RecordTree& records() { return records_; }
    i32 notFoundCode() const { return notFoundCode_; }

    // A manager request over this policy (see iReservationPolicy).
    void openRequest() { request_.open(); }
    void takeBack() {
        const RequestUndo* saved = request_.takeBack();
        if (saved == nullptr) return;
        Record& own = *saved->record;
        own.reserveCount = saved->reserveCount;
        own.activityAccess = saved->activityAccess;
        own.releaseCallback = saved->releaseCallback;
        own.releaseDeferred = saved->releaseDeferred;
        currentSettings = saved->currentSettings;
        currentHolder = saved->currentHolder;
    }
    void closeRequest() { request_.close(); }

  protected:
    // The reserve frame's bookkeeping on success: one more reservation, any pending deferral cancelled.
    // It is every reserve's first change, so what a take-back needs is saved here.
    void takeReservation(Record& record) {
        saveForTakeBack(record);
        ++record.reserveCount;
        record.releaseDeferred = false;
        record.activityAccess = nullptr;
        record.releaseCallback = nullptr;
    }
    // The other clients that hold the resource, in ascending client id.
    template <typename F>
    bool forEachOtherHolder(const Record& own, F&& visit) {
        for (Record* r = records_.first(); r != nullptr; r = records_.next(r)) {
            if (r == &own || r->reserveCount == 0) continue;
            if (!visit(*r)) return false;
        }
        return true;
    }

  private:
    // What a request's acts may change on this policy: the acting client's bookkeeping and the
    // resource's settings and holder (a commit's flags and committed settings are not a reserve's).
    struct RequestUndo {
        Record* record;
        u32 reserveCount;
        const rfvrdreserve::iDeviceActivityAccess* activityAccess;
        rfvrdreserve::ReleaseCallback releaseCallback;
        bool releaseDeferred;
        T currentSettings;
        ReservationClientID currentHolder;
    };

    // Only the first act of a request saves: a take-back restores the state before the request. A
    // request acts for one client, so one record is all it touches.
    void saveForTakeBack(Record& own) {
        RequestUndo* slot = request_.save();
        if (slot == nullptr) return;
        *slot = {&own,          own.reserveCount, own.activityAccess, own.releaseCallback, own.releaseDeferred,
                 currentSettings, currentHolder};
    }

    void dropRecords() {
        while (Record* record = records_.first()) {
            records_.erase(record);
            nQOAPALS100::destroyObject(record);
        }
    }

    i32 notFoundCode_;
    RecordTree records_;
    qohtl::String descriptor_;
    i32 notReservedCode_;
    i32 nullClientCode_;
    i32 alreadyDeferredCode_;
    i32 nullArgumentCode_;
    rfvrdreserve::RequestSavePoint<RequestUndo> request_;
};

// The reserve frame: status check, idle pass, the client's record; then the policy's arbitration.
// Returns the client's record, or null when reserve is to stop.
template <typename T>
typename SharedReservationPolicy<T>::Record* beginReserve(SharedReservationPolicy<T>& core, ReservationClientID client,
                                                          tStatus& status) {
    if (status.isFatal()) return nullptr;
    core.releaseIdleReservations(status);
    if (status.isFatal()) return nullptr;
    return core.getReservation(client, status);
}

// What the setting-carrying policies share: the interface first, the core second, then the commit
// flag and the conflict code. Every interface operation but reserve, list mode and commit is the core's.
template <typename T>
class SettingsPolicyBase : public rfvrdreserve::iSettingsReservationPolicy<T>, public SharedReservationPolicy<T> {
  public:
    using Core = SharedReservationPolicy<T>;

    SettingsPolicyBase(const char* descriptor, i32 notReservedCode, i32 nullClientCode, i32 alreadyDeferredCode,
                       i32 notFoundCode, i32 nullArgumentCode, i32 conflictCode, tStatus& status)
        : Core(descriptor, notReservedCode, nullClientCode, alreadyDeferredCode, notFoundCode, nullArgumentCode, status),
          conflictCode_(conflictCode) {}

    void release(ReservationClientID client) override { Core::release(client); }
    void releaseAll(ReservationClientID client) override { Core::releaseAll(client); }
    void releaseIfIdle(tStatus& status) override { Core::releaseIdleReservations(status); }
    void deviceReset() override { Core::deviceReset(); }
    void deferReleaseUntilIdle(ReservationClientID client, const rfvrdreserve::iDeviceActivityAccess* access,
                               rfvrdreserve::ReleaseCallback callback, tStatus& status) override {
        Core::deferReleaseUntilIdle(client, access, callback, status);
    }
    void setIsListModeActive(ReservationClientID, bool, tStatus&) override {}
    const char* getDescriptor() const override { return Core::getDescriptor(); }
    void openRequest() override { Core::openRequest(); }
    void takeBackReserve(ReservationClientID) override { Core::takeBack(); }
    void takeBackDeferral(ReservationClientID) override { Core::takeBack(); }
    void closeRequest() override { Core::closeRequest(); }
    void deploySettings(ReservationClientID client, const T& settings, tStatus& status) override {
        Core::deploySettings(client, settings, status);
    }
    void markSettingsCommitted(tStatus& status) override {
        if (status.isFatal()) return;
        this->committedSettings = this->currentSettings;
        commitPending = false;
    }
    void setCoercedSettings(const T& settings) override { this->currentSettings = settings; }

    // The hardware may not hold committedSettings: set at construction and by owners that want the
    // next write forced; while set, reserve reports dirty.
    bool commitPending = true;

  protected:
    i32 conflictCode_;
};

}  // namespace rfvrdreserve_impl
