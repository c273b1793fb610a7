// Copies between user and kernel memory. The "user" memory of the host is whatever the harness or a
// test registered as such; a copy that reaches outside every registered range fails with the layer's
// copy-failure code, as a copy from an unmapped user address does in the kernel.
#include <cstring>
#include <map>
#include <mutex>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_usercopy.h"
#include "host/kal/platform_control.h"

namespace hostkal {
namespace {

// The one mutex guards every field. copies counts every checked copy, including failed ones.
// failAt is an absolute copy number, and failNext holds inbound at 0 and outbound at 1.
struct UserMemory {
    std::mutex lock;
    std::map<uintptr_t, uint64_t> ranges;  // start -> size
    uint64_t copies = 0;
    uint64_t failAt = 0;
    int failCode = nQOKALCodes::kCopyFailed;
    int failNext[2] = {0, 0};  // per direction: the code the next copy fails with, 0 none
    UserCopyCounters counters{};
    bool allMemoryIsUser = false;
};

UserMemory& memory() {
    static UserMemory* instance = new UserMemory;
    return *instance;
}

// The caller holds the lock. upper_bound followed by a step back finds the last range starting at
// or before a. For the range {0x1000, 0x100} and a = 0x1080, a size of 0x80 fits (0x80 <= 0x100 -
// 0x80), but 0x81 does not. Only one range is checked, so a copy that spans two adjacent ranges
// fails here.
bool insideLocked(UserMemory& m, const void* start, uint64_t size) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(start);
    auto it = m.ranges.upper_bound(a);
    if (it == m.ranges.begin()) return false;
    --it;
    const uint64_t offset = a - it->first;
    return offset < it->second && size <= it->second - offset;
}

// Counts the copy and decides whether it may go ahead.
int checkCopy(UserCopyDirection direction, const void* user, uint64_t length) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    ++m.copies;
    const bool inbound = direction == UserCopyDirection::inbound;
    ++(inbound ? m.counters.inboundCalls : m.counters.outboundCalls);
    int& next = m.failNext[inbound ? 0 : 1];
    if (next != 0) {
        const int code = next;
        next = 0;
        return code;
    }
    // Compared after the increment. failUserCopyAt(1) sets failAt to copies + 1, so the very next
    // copy fails, and later copies pass because the count has moved on.
    if (m.failAt != 0 && m.copies == m.failAt) return m.failCode;
    if (length == 0) return nQOKALCodes::kSuccess;
    if (user == nullptr || (!m.allMemoryIsUser && !insideLocked(m, user, length))) return nQOKALCodes::kCopyFailed;
    (inbound ? m.counters.inboundBytes : m.counters.outboundBytes) += length;
    return nQOKALCodes::kSuccess;
}

}  // namespace

// Registering the same start again replaces its size. Overlaps are not checked.
void registerUserRange(const void* start, uint64_t size) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    m.ranges[reinterpret_cast<uintptr_t>(start)] = size;
}

void unregisterUserRange(const void* start) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    m.ranges.erase(reinterpret_cast<uintptr_t>(start));
}

bool isUserRange(const void* start, uint64_t size) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    return insideLocked(m, start, size);
}

// Unlike isUserRange, this follows ranges that touch. With {0x1000, 0x100} and {0x1100, 0x100},
// start 0x10c0 and size 0x80 move at to 0x1100 and then to 0x1200, which is at least the end
// 0x1140, so the result is true. A size of 0 returns true without looking at any range.
bool isUserMemory(const void* start, uint64_t size) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    uintptr_t at = reinterpret_cast<uintptr_t>(start);
    if (at + size < at) return false;
    const uintptr_t end = at + size;
    // Walk the ranges that follow each other without a gap from the start on.
    while (at < end) {
        auto it = m.ranges.upper_bound(at);
        if (it == m.ranges.begin()) return false;
        --it;
        const uint64_t offset = at - it->first;
        if (offset >= it->second) return false;
        at = it->first + it->second;
    }
    return true;
}

void failUserCopyAt(uint64_t nth, int code) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    // nth counts from the copies made so far, and 0 switches the failure off.
    m.failAt = nth == 0 ? 0 : m.copies + nth;
    m.failCode = code;
}

void failNextUserCopy(UserCopyDirection direction, int code) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    // A code of 0 clears the pending failure for that direction.
    m.failNext[direction == UserCopyDirection::inbound ? 0 : 1] = code;
}

UserCopyCounters userCopyCounters() {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.counters;
}

void setAllMemoryIsUser(bool all) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    // While this is true, any non-null pointer passes the range check.
    m.allMemoryIsUser = all;
}

void resetUserCopyCounters() {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    m.counters = {};
}

uint64_t userCopyCount() {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.copies;
}

}  // namespace hostkal

extern "C" int nQOKAL100_replicateInboundIOControlBuffer(void* destination, const void* userSource, u64 length) {
    const int code = hostkal::checkCopy(hostkal::UserCopyDirection::inbound, userSource, length);
    if (code != nQOKALCodes::kSuccess) return code;
    // The copy happens only after the check succeeds, so a failed copy leaves the destination
    // untouched. Zero lengths skip memcpy entirely.
    if (length != 0) std::memcpy(destination, userSource, length);
    return code;
}

extern "C" int nQOKAL100_replicateOutboundIOControlBuffer(void* userDestination, const void* source, u64 length) {
    const int code = hostkal::checkCopy(hostkal::UserCopyDirection::outbound, userDestination, length);
    if (code != nQOKALCodes::kSuccess) return code;
    if (length != 0) std::memcpy(userDestination, source, length);
    return code;
}
