// The composite idle tracker: identifiers with a reference count and an idle status (idle by default).
#include "core/platform/idle_tracker.h"

#include <array>
#include <map>
#include <mutex>

#include "core/platform/codes/kal_codes.h"
#include "host/idle/idle_control.h"

namespace hostidle {
namespace {

// getStatus answers these raw values; 1 reads as idle, anything else as busy.
constexpr int32_t kIdle = 1;
constexpr int32_t kBusy = 0;

struct Entry {
    uint32_t references;
    int32_t status;
};

// calls counts every call of one operation since reset; failAt is an absolute call number, 0
// meaning off.
struct Injection {
    uint64_t calls = 0;
    uint64_t failAt = 0;
};

struct Tracker {
    std::mutex lock;
    std::map<uint32_t, Entry> ids;
    // The next identifier to try; create skips live ones.
    uint32_t next = 1;
    // One slot per Operation enumerator, indexed by its value.
    std::array<Injection, 5> injections;

    // Counts a call of the operation; true when this call is to fail (lock held).
    bool failsNow(Operation operation) {
        Injection& injection = injections[static_cast<size_t>(operation)];
        ++injection.calls;
        // Fails exactly one call; later calls pass once calls has gone past failAt.
        return injection.failAt != 0 && injection.calls == injection.failAt;
    }

    // The entry of a live identifier for one of the calls on it (lock held); null, with the status set,
    // when the call is to fail or the identifier does not live.
    Entry* liveEntry(Operation operation, uint32_t id, nQOAPALS100::tStatus& status) {
        // The injected failure is counted before the lookup, so calls on unknown identifiers also
        // advance the count.
        if (failsNow(operation)) {
            QO_SET_STATUS(status, nQOKALCodes::kInternal);
            return nullptr;
        }
        auto it = ids.find(id);
        if (it == ids.end()) {
            // Identifier 0 reports an invalid parameter; any other dead identifier reports not
            // found.
            QO_SET_STATUS(status, id == 0 ? nQOKALCodes::kInvalidParameter : nQOKALCodes::kNotFound);
            return nullptr;
        }
        return &it->second;
    }
};

Tracker& tracker() {
    // Allocated and never destroyed, so the tracker stays reachable from calls made during static
    // destruction.
    static Tracker* instance = new Tracker;
    return *instance;
}

}  // namespace

std::optional<uint32_t> referenceCount(uint32_t id) {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(id);
    if (it == t.ids.end()) return std::nullopt;
    return it->second.references;
}

uint64_t liveIdentifiers() {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.ids.size();
}

// Like setStatusValue, this does nothing for an identifier that does not exist.
void setIdle(uint32_t id, bool idle) { setStatusValue(id, idle ? kIdle : kBusy); }

void setStatusValue(uint32_t id, int32_t value) {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(id);
    if (it != t.ids.end()) it->second.status = value;
}

std::optional<int32_t> statusValue(uint32_t id) {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(id);
    if (it == t.ids.end()) return std::nullopt;
    return it->second.status;
}

void failAt(Operation operation, uint64_t nth) {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    Injection& injection = t.injections[static_cast<size_t>(operation)];
    // Relative to calls so far: after 5 calls, nth 2 sets failAt 7, so the second call from now
    // fails.
    injection.failAt = nth == 0 ? 0 : injection.calls + nth;
}

void failCreateAt(uint64_t nth) { failAt(Operation::Create, nth); }

void reset() {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    t.ids.clear();
    t.next = 1;
    // Clears the call counters too, so later failAt counts start from zero.
    t.injections = {};
}

}  // namespace hostidle

using hostidle::Operation;
using hostidle::tracker;

extern "C" u32 rfCompositeIdleTracker_createIdleID(nQOAPALS100::tStatus& status) {
    // A fatal incoming status returns 0 without counting a Create call.
    if (status.isFatal()) return 0;
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.failsNow(Operation::Create)) {
        QO_SET_STATUS(status, nQOKALCodes::kMemoryFull);
        return 0;
    }
    // Identifiers are never 0 and never reused while they live.
    uint32_t id = t.next;
    while (id == 0 || t.ids.count(id) != 0) ++id;
    // With next 3 and 3 and 4 live, the loop picks 5 and next becomes 6.
    t.next = id + 1;
    t.ids[id] = {1, hostidle::kIdle};
    return id;
}

extern "C" void rfCompositeIdleTracker_increaseReferenceCount(u32 id, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // Identifier 0 is rejected before the Reference call is counted.
    if (id == 0) {
        QO_SET_STATUS(status, nQOKALCodes::kInvalidParameter);
        return;
    }
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.failsNow(Operation::Reference)) {
        QO_SET_STATUS(status, nQOKALCodes::kResourceUnavailable);
        return;
    }
    auto it = t.ids.find(id);
    if (it == t.ids.end()) {
        // An identifier user space names first is created with one reference.
        t.ids[id] = {1, hostidle::kIdle};
        return;
    }
    // The count saturates: at UINT32_MAX the call fails and the count is left unchanged.
    if (it->second.references == UINT32_MAX) {
        QO_SET_STATUS(status, nQOKALCodes::kResourceUnavailable);
        return;
    }
    ++it->second.references;
}

extern "C" void rfCompositeIdleTracker_releaseIdleID(u32 id, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    hostidle::Entry* entry = t.liveEntry(Operation::Release, id, status);
    if (entry == nullptr) return;
    // Erasing at the last reference makes later calls report not found, and lets a later create
    // hand out this identifier again.
    if (--entry->references == 0) t.ids.erase(id);
}

extern "C" i32 rfCompositeIdleTracker_getStatus(u32 id, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return 0;
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    const hostidle::Entry* entry = t.liveEntry(Operation::GetStatus, id, status);
    // A failed call answers 0, which reads as busy.
    return entry != nullptr ? entry->status : 0;
}

extern "C" void rfCompositeIdleTracker_setStatus(u32 id, bool idle, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    hostidle::Entry* entry = t.liveEntry(Operation::SetStatus, id, status);
    // Only 1 or 0 is stored here; setStatusValue can store any other raw word.
    if (entry != nullptr) entry->status = idle ? hostidle::kIdle : hostidle::kBusy;
}
