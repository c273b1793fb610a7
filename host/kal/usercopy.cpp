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

struct UserMemory {
    std::mutex lock;
    std::map<uintptr_t, uint64_t> ranges;  // start -> size
    uint64_t copies = 0;
    uint64_t failAt = 0;
};

UserMemory& memory() {
    static UserMemory* instance = new UserMemory;
    return *instance;
}

bool insideLocked(UserMemory& m, const void* start, uint64_t size) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(start);
    auto it = m.ranges.upper_bound(a);
    if (it == m.ranges.begin()) return false;
    --it;
    const uint64_t offset = a - it->first;
    return offset < it->second && size <= it->second - offset;
}

// Counts the copy and decides whether it may go ahead.
int checkCopy(const void* user, uint64_t length) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    ++m.copies;
    if (m.failAt != 0 && m.copies == m.failAt) return nQOKALCodes::kCopyFailed;
    if (length == 0) return nQOKALCodes::kSuccess;
    if (user == nullptr || !insideLocked(m, user, length)) return nQOKALCodes::kCopyFailed;
    return nQOKALCodes::kSuccess;
}

}  // namespace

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

void failUserCopyAt(uint64_t nth) {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    m.failAt = nth == 0 ? 0 : m.copies + nth;
}

uint64_t userCopyCount() {
    UserMemory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.copies;
}

}  // namespace hostkal

extern "C" int nQOKAL100_replicateInboundIOControlBuffer(void* destination, const void* userSource, u64 length) {
    const int code = hostkal::checkCopy(userSource, length);
    if (code != nQOKALCodes::kSuccess) return code;
    if (length != 0) std::memcpy(destination, userSource, length);
    return code;
}

extern "C" int nQOKAL100_replicateOutboundIOControlBuffer(void* userDestination, const void* source, u64 length) {
    const int code = hostkal::checkCopy(userDestination, length);
    if (code != nQOKALCodes::kSuccess) return code;
    if (length != 0) std::memcpy(userDestination, source, length);
    return code;
}
