// Shared pieces of the storage tests: a partition manager over an in-memory medium, user buffers,
// and a builder of raw partition tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/crc32.h"
#include "core/storage/flash_partition_manager.h"
#include "host/hw/storage/medium.h"
#include "host/hw/storage/medium_cal_accessor.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"

namespace storage_test {

using Bytes = std::vector<uint8_t>;
using hosthw::storage::Medium;
using hosthw::storage::MediumCalAccessor;

constexpr int64_t kCorrupt = -1074097804;
constexpr int64_t kNoPartition = -1074098144;
constexpr int64_t kStale = -1074098143;
constexpr int64_t kReadOnly = -1074098160;

inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

struct Entry {
    uint32_t id;
    uint32_t offset;
    uint32_t dataSize;
    uint32_t stored;  // 0: dataSize + 4
    uint8_t flags = 0;
};

// A table copy as stored: header, entries, CRC (no padding).
inline Bytes tableBytes(const std::vector<Entry>& entries, uint8_t version = 1, uint8_t oldest = 1,
                        uint32_t entrySize = 17, uint32_t headerSize = 14) {
    Bytes t(headerSize < 14 ? 14 : headerSize, 0);
    t[0] = version;
    t[1] = oldest;
    put32(t, 2, headerSize);
    put32(t, 6, entrySize);
    put32(t, 10, static_cast<uint32_t>(entries.size()));
    t.resize(headerSize);
    for (const Entry& e : entries) {
        Bytes r(entrySize < 17 ? 17 : entrySize, 0);
        put32(r, 0, e.id);
        put32(r, 4, e.offset);
        put32(r, 8, e.dataSize);
        put32(r, 12, e.stored == 0 ? e.dataSize + 4 : e.stored);
        r[16] = e.flags;
        r.resize(entrySize);
        t.insert(t.end(), r.begin(), r.end());
    }
    const uint32_t crc = qort::crc32(t.data(), t.size());
    t.resize(t.size() + 4);
    put32(t, t.size() - 4, crc);
    return t;
}

// A blob as stored: data, CRC.
inline Bytes blobBytes(const Bytes& data) {
    Bytes b = data;
    b.resize(b.size() + 4);
    put32(b, data.size(), qort::crc32(data.data(), data.size()));
    return b;
}

// A partition manager over a medium window, with the calls user space makes.
class Storage {
  public:
    // 1 MiB window of 64 KiB sectors: 14 data sectors, tables in the last two.
    static constexpr uint32_t kSize = 0x100000;
    static constexpr uint32_t kSector = 0x10000;

    explicit Storage(std::shared_ptr<Medium> medium,
                     wqtk::FlashGeometry geometry = MediumCalAccessor::geometryFor(kSize, kSector))
        : medium_(std::move(medium)), accessor_(medium_, 0, geometry) {}
    static std::shared_ptr<Medium> blank(uint32_t size = kSize, uint32_t sector = kSector) {
        return std::shared_ptr<Medium>(Medium::inMemory(size, sector));
    }
    // A medium with empty tables in both copies.
    static std::shared_ptr<Medium> empty(uint32_t size = kSize, uint32_t sector = kSector) {
        auto m = blank(size, sector);
        const auto g = MediumCalAccessor::geometryFor(size, sector);
        const Bytes t = tableBytes({});
        m->poke(g.tableCopyA, t.data(), t.size());
        m->poke(g.tableCopyB, t.data(), t.size());
        return m;
    }

    int64_t construct(bool initializeBlank = false, std::vector<uint32_t> core = {}) {
        manager_.reset();
        wqtk::tStatus status;
        manager_.reset(new (status, true) wqtk::FlashPartitionManager(
            &accessor_, core.data(), static_cast<uint32_t>(core.size()), rfplatki::defaultFlashId(),
            initializeBlank, status));
        return status.getCode();
    }
    wqtk::FlashPartitionManager& manager() { return *manager_; }
    MediumCalAccessor& accessor() { return accessor_; }
    Medium& medium() { return *medium_; }
    const wqtk::FlashGeometry& geometry() { return manager_->getGeometry(); }

    uint32_t sequence(uint32_t id) {
        wqtk::tStatus status;
        uint32_t number = 0;
        manager_->readPartition(id, buffer(nullptr, 0), rfplatki::defaultFlashId(), number, status);
        EXPECT_TRUE(status.isSuccess());
        return number;
    }
    int64_t write(uint32_t id, const Bytes& data, bool commit = true) {
        uint32_t number = sequence(id);
        return writeWith(id, data, commit, number);
    }
    int64_t writeWith(uint32_t id, const Bytes& data, bool commit, uint32_t& number) {
        wqtk::tStatus status;
        manager_->writePartition(id, buffer(data.data(), data.size()), commit ? 1 : 0, rfplatki::defaultFlashId(),
                                 number, status);
        return status.getCode();
    }
    int64_t remove(uint32_t id) {
        wqtk::tStatus status;
        uint32_t number = 0;
        manager_->deletePartition(id, rfplatki::defaultFlashId(), number, status);
        return status.getCode();
    }
    // The data, or the error code.
    std::pair<int64_t, Bytes> read(uint32_t id) {
        uint32_t number = 0;
        wqtk::tStatus status;
        const uint32_t size = manager_->readPartition(id, buffer(nullptr, 0), rfplatki::defaultFlashId(), number, status);
        if (status.isFatal()) return {status.getCode(), {}};
        Bytes out(size);
        if (size == 0) return {0, out};
        manager_->readPartition(id, buffer(out.data(), out.size()), rfplatki::defaultFlashId(), number, status);
        if (status.isFatal()) return {status.getCode(), {}};
        return {status.getCode(), out};
    }
    std::vector<uint32_t> list() {
        wqtk::tStatus status;
        const uint32_t count = manager_->getPartitionList(buffer(nullptr, 0), rfplatki::defaultFlashId(), status);
        std::vector<uint32_t> ids(count);
        manager_->getPartitionList(buffer(ids.data(), 4 * ids.size()), rfplatki::defaultFlashId(), status);
        EXPECT_TRUE(status.isSuccess());
        return ids;
    }
    wqtk::PartitionInfo info(uint32_t id) {
        wqtk::tStatus status;
        return manager_->getPartitionInfo(id, status);
    }
    // Every partition's data (or error), as user space would read them.
    std::map<uint32_t, std::pair<int64_t, Bytes>> content() {
        std::map<uint32_t, std::pair<int64_t, Bytes>> all;
        for (uint32_t id : list()) all[id] = read(id);
        return all;
    }

    static wqtk::tUserBuffer buffer(const void* address, uint64_t size) {
        return wqtk::tUserBuffer(nVEXAK000::nQOAPAL000::tEventDescriptor{nullptr}, address, size);
    }

  private:
    std::shared_ptr<Medium> medium_;
    MediumCalAccessor accessor_;
    std::unique_ptr<wqtk::FlashPartitionManager> manager_;
};

// Every partition's data (or error) as a fresh manager over medium reads it, as after a restart;
// nothing when the table does not load (loadCode says why).
inline std::map<uint32_t, std::pair<int64_t, Bytes>> contentAfterRestart(const std::shared_ptr<Medium>& medium,
                                                                         int64_t& loadCode) {
    Storage s(medium);
    loadCode = s.construct();
    return loadCode == 0 ? s.content() : std::map<uint32_t, std::pair<int64_t, Bytes>>{};
}

// What a client reads of ids 1 to 15 when it is the first after a call: for each id a size query, then
// a read of that size, with no other call before them; handedOut gets the number each size query gave.
inline std::map<uint32_t, std::pair<int64_t, Bytes>> readFirst(Storage& s, std::vector<uint32_t>& handedOut) {
    std::map<uint32_t, std::pair<int64_t, Bytes>> content;
    handedOut.clear();
    for (uint32_t id = 1; id <= 15; ++id) {
        wqtk::tStatus status;
        uint32_t number = 0;
        const uint32_t size =
            s.manager().readPartition(id, Storage::buffer(nullptr, 0), rfplatki::defaultFlashId(), number, status);
        handedOut.push_back(number);
        Bytes data(size);
        if (status.isNotFatal() && size != 0)
            s.manager().readPartition(id, Storage::buffer(data.data(), size), rfplatki::defaultFlashId(), number,
                                      status);
        if (status.isFatal()) content[id] = {status.getCode(), {}};
        else if (size != 0) content[id] = {status.getCode(), data};
    }
    return content;
}

// The first fault of a sweep: the medium's power cut after some operations (it stays off until
// endFaults), or the one operation after them dropped (answered as done, nothing changes) with the
// power on throughout.
enum class FirstFault { kCut, kDrop };

// Runs arm once the medium has done at operations (at once for 0), and arms the first fault there.
inline void atTheCut(Medium& medium, uint64_t at, const std::function<void()>& arm,
                     FirstFault fault = FirstFault::kCut) {
    if (fault == FirstFault::kCut) medium.cutPowerAfter(at);
    else medium.dropOperationAfter(at);
    if (at == 0) {
        arm();
        return;
    }
    auto seen = std::make_shared<uint64_t>(0);
    medium.setObserver([seen, at, arm](const hosthw::storage::MediumOperation&) {
        if (++*seen == at) arm();
    });
}

// From the cut (or drop) on, the next count reads fail their CRC; readsAtCut gets the reads made until
// then.
inline void badReadsFromTheCut(Storage& s, Medium& medium, uint64_t cut, uint32_t count, uint64_t& readsAtCut,
                               FirstFault fault = FirstFault::kCut) {
    readsAtCut = UINT64_MAX;
    atTheCut(
        medium, cut,
        [&s, count, &readsAtCut] {
            s.accessor().corruptNextReads(count);
            readsAtCut = s.accessor().reads();
        },
        fault);
}

// From the cut (or drop) on, the nth allocation fails; allocationsAtCut gets the allocations made until
// then.
inline void allocationFailsFromTheCut(Medium& medium, uint64_t cut, uint64_t nth, uint64_t& allocationsAtCut,
                                      FirstFault fault = FirstFault::kCut) {
    allocationsAtCut = UINT64_MAX;
    atTheCut(
        medium, cut,
        [nth, &allocationsAtCut] {
            hostkal::failAllocationAt(nth);
            allocationsAtCut = hostkal::allocationStats().totalAllocations;
        },
        fault);
}

inline void endFaults(Storage& s, Medium& medium) {
    medium.setObserver(nullptr);
    medium.restorePower();
    // A drop the call never reached stays armed: let every operation of a test's life through instead.
    medium.dropOperationAfter(UINT64_MAX);
    s.accessor().corruptNextReads(0);
    hostkal::clearAllocationFailures();
}

// Every test may pass its own buffers as user memory.
class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override { hostkal::setAllMemoryIsUser(true); }
    void TearDown() override { hostkal::setAllMemoryIsUser(false); }
};

}  // namespace storage_test
