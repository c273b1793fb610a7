// User maps: the harness creates one per map request of the process; the driver maps device memory
// into it, which in the host means the mapping shows the memory image of a BAR, or pages of a page
// list, which shows the host memory behind them (what a device model reaches through their bus
// addresses).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_usermap.h"
#include "host/hw/model.h"
#include "host/kal/dma_control.h"
#include "host/kal/platform_control.h"

namespace hostkal {
namespace {

struct UserMap {
    uint64_t size;
    uint32_t access;
    std::unique_ptr<uint8_t[]> reserved;  // the address the process got before anything was mapped
    uint8_t* target = nullptr;
    uint64_t mappedSize = 0;
    void* pageList = nullptr;  // the kernel page list shown, if any
};

struct Maps {
    std::mutex lock;
    std::set<UserMap*> live;
};

Maps& maps() {
    static Maps* instance = new Maps;
    return *instance;
}

UserMap* find(void* handle) {
    Maps& m = maps();
    std::lock_guard<std::mutex> guard(m.lock);
    auto* map = static_cast<UserMap*>(handle);
    return m.live.count(map) != 0 ? map : nullptr;
}

// What the driver maps into a live map, and what a revoke takes away, change under the list's lock:
// a reset may revoke a mapping while the process is still asking where it landed.
template <typename Result, typename Use>
Result withLiveMap(void* handle, Result none, Use use) {
    Maps& m = maps();
    std::lock_guard<std::mutex> guard(m.lock);
    auto* map = static_cast<UserMap*>(handle);
    return m.live.count(map) != 0 ? use(*map) : none;
}

}  // namespace

void* createUserMap(uint64_t size, uint32_t access) {
    auto* map = new UserMap{size, access, std::make_unique<uint8_t[]>(size == 0 ? 1 : size)};
    registerUserRange(map->reserved.get(), size);
    Maps& m = maps();
    std::lock_guard<std::mutex> guard(m.lock);
    m.live.insert(map);
    return map;
}

void destroyUserMap(void* userMap) {
    UserMap* map = find(userMap);
    if (map == nullptr) return;
    unregisterUserRange(map->reserved.get());
    Maps& m = maps();
    std::lock_guard<std::mutex> guard(m.lock);
    m.live.erase(map);
    delete map;
}

uint8_t* userMapTarget(void* userMap) {
    return withLiveMap<uint8_t*>(userMap, nullptr, [](UserMap& map) { return map.target; });
}

uint64_t userMapMappedSize(void* userMap) {
    return withLiveMap<uint64_t>(userMap, 0, [](UserMap& map) { return map.mappedSize; });
}

uint64_t userMapsShowing(void* pageList) {
    Maps& m = maps();
    std::lock_guard<std::mutex> guard(m.lock);
    uint64_t count = 0;
    for (const UserMap* map : m.live) count += map->pageList == pageList && pageList != nullptr ? 1 : 0;
    return count;
}

}  // namespace hostkal

extern "C" u64 nQOKAL220_tUserMemMap_getSize(void* userMap) {
    auto* map = hostkal::find(userMap);
    return map != nullptr ? map->size : 0;
}

extern "C" void* nQOKAL220_tUserMemMap_getVirtualAddress(void* userMap) {
    auto* map = hostkal::find(userMap);
    return map != nullptr ? map->reserved.get() : nullptr;
}

extern "C" u32 nQOKAL220_tUserMemMap_getAccessMode(void* userMap) {
    auto* map = hostkal::find(userMap);
    return map != nullptr ? map->access : 0;
}

extern "C" i32 nQOKAL2280_tUserMemMap_mapPhysicalAddress(void* userMap, u64 physicalAddress, u64 size, u32 mode) {
    auto* map = hostkal::find(userMap);
    if (map == nullptr) return nQOKALCodes::kInvalidParameter;
    if ((physicalAddress & 4095) != 0 || size == 0 || size > map->size) return nQOKALCodes::kInvalidParameter;
    hosthw::MemoryRegion* region = hosthw::addressmap::findByBusRange(physicalAddress, size);
    if (region == nullptr) return nQOKALCodes::kInvalidParameter;
    uint8_t* target = region->image() + (physicalAddress - region->busAddress());
    return hostkal::withLiveMap<i32>(userMap, nQOKALCodes::kInvalidParameter, [&](hostkal::UserMap& live) {
        live.target = target;
        live.mappedSize = size;
        live.pageList = nullptr;
        return nQOKALCodes::kSuccess;
    });
}

extern "C" i32 nQOKAL220_tUserMemMap_mapPageList(void* userMap, void* pageList, u64 firstPage, u64 pageCount) {
    constexpr uint64_t kPage = 4096;
    auto* map = hostkal::find(userMap);
    if (map == nullptr || pageList == nullptr) return nQOKALCodes::kInvalidParameter;
    const uint64_t pages = nQOKAL220_tPageList_getPageCount(pageList);
    if (pageCount == 0 || firstPage >= pages || pageCount > pages - firstPage) return nQOKALCodes::kInvalidParameter;
    // A process's mapping spans whole pages: the last one may be partly beyond the size it asked for.
    const uint64_t mapPages = (map->size + kPage - 1) / kPage;
    if (pageCount > mapPages) return nQOKALCodes::kInvalidParameter;
    uint8_t* target = hostkal::dma::pageListMemory(pageList) + firstPage * kPage;
    return hostkal::withLiveMap<i32>(userMap, nQOKALCodes::kInvalidParameter, [&](hostkal::UserMap& live) {
        live.target = target;
        live.mappedSize = pageCount * kPage;
        live.pageList = pageList;
        return nQOKALCodes::kSuccess;
    });
}

extern "C" u64 nQOKAL220_tPageList_revokeUserMappings(void* pageList) {
    if (pageList == nullptr) return 0;
    hostkal::Maps& m = hostkal::maps();
    std::lock_guard<std::mutex> guard(m.lock);
    u64 revoked = 0;
    for (hostkal::UserMap* map : m.live) {
        if (map->pageList != pageList) continue;
        map->target = nullptr;  // what the process reads or writes there now faults
        map->mappedSize = 0;
        map->pageList = nullptr;
        ++revoked;
    }
    return revoked;
}
