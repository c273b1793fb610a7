// The composite idle tracker: identifiers with a reference count and an idle status (idle by default).
#include "core/platform/idle_tracker.h"

#include <map>
#include <mutex>

#include "core/platform/codes/kal_codes.h"
#include "host/idle/idle_control.h"

namespace hostidle {
namespace {

struct Entry {
    uint32_t references;
    bool idle;
};

struct Tracker {
    std::mutex lock;
    std::map<uint32_t, Entry> ids;
    uint32_t next = 1;
    uint64_t creations = 0;
    uint64_t failAt = 0;
};

Tracker& tracker() {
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

void setIdle(uint32_t id, bool idle) {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(id);
    if (it != t.ids.end()) it->second.idle = idle;
}

void failCreateAt(uint64_t nth) {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    t.failAt = nth == 0 ? 0 : t.creations + nth;
}

void reset() {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    t.ids.clear();
    t.next = 1;
}

}  // namespace hostidle

using hostidle::tracker;

extern "C" u32 rfCompositeIdleTracker_createIdleID(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return 0;
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    ++t.creations;
    if (t.failAt != 0 && t.creations == t.failAt) {
        QO_SET_STATUS(status, nQOKALCodes::kMemoryFull);
        return 0;
    }
    // Identifiers are never 0 and never reused while they live.
    uint32_t id = t.next;
    while (id == 0 || t.ids.count(id) != 0) ++id;
    t.next = id + 1;
    t.ids[id] = {1, true};
    return id;
}

extern "C" void rfCompositeIdleTracker_increaseReferenceCount(u32 id, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    if (id == 0) {
        QO_SET_STATUS(status, nQOKALCodes::kInvalidParameter);
        return;
    }
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(id);
    if (it == t.ids.end()) {
        t.ids[id] = {1, true};
        return;
    }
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
    auto it = t.ids.find(id);
    if (it == t.ids.end()) {
        QO_SET_STATUS(status, id == 0 ? nQOKALCodes::kInvalidParameter : nQOKALCodes::kNotFound);
        return;
    }
    if (--it->second.references == 0) t.ids.erase(it);
}

extern "C" i32 rfCompositeIdleTracker_getStatus(u32 id, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return 0;
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(id);
    if (it == t.ids.end()) {
        QO_SET_STATUS(status, id == 0 ? nQOKALCodes::kInvalidParameter : nQOKALCodes::kNotFound);
        return 0;
    }
    return it->second.idle ? 1 : 0;
}

extern "C" void rfCompositeIdleTracker_setStatus(u32 id, bool idle, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    auto& t = tracker();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(id);
    if (it == t.ids.end()) {
        QO_SET_STATUS(status, id == 0 ? nQOKALCodes::kInvalidParameter : nQOKALCodes::kNotFound);
        return;
    }
    it->second.idle = idle;
}
