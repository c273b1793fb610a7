// Test double of the memory-mapped accessor: registers live in a sparse map, every access is logged,
// and any access can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/fpga/ioaccessor/io_accessor.h"

namespace regaccess_test {

// One logged bus access, compared field by field in tests. For a read, value is what the read
// handed back; a read that failed at a failReadAt offset keeps the 0 it was logged with. For a
// write, value is the word the write tried to store, even if that write then failed.
struct Access {
    char kind;  // 'R' or 'W'
    uint32_t width;
    uint32_t offset;
    uint64_t value;
    bool operator==(const Access& other) const {
        return kind == other.kind && width == other.width && offset == other.offset && value == other.value;
    }
};

class RecordingAccessor final : public qokova::kernel::IIoAccessor {
  public:
    // Keyed by offset only, so every width shares one stored word. An offset never written reads
    // as 0, and a successful write of any width replaces the whole entry.
    std::map<uint32_t, uint64_t> registers;  // what the hardware answers at an offset
    std::vector<Access> log;
    std::map<uint32_t, int64_t> failReadAt;   // offset -> code the read sets
    std::map<uint32_t, int64_t> failWriteAt;  // offset -> code the write sets
    // Left null, getPresence hands out null. The map tests rely on this to check that a word of
    // all ones is then taken as it is.
    const nVEXAK000::iDevicePresence* presence = nullptr;  // what the maps ask of a word of all ones

    // Every width funnels into the private read(). Narrower reads truncate the stored 64-bit word,
    // so a stored 0x1234 comes back from read8 as 0x34.
    u64 read64(u32 offset, nQOAPALS100::tStatus& status) override { return read(64, offset, status); }
    u32 read32(u32 offset, nQOAPALS100::tStatus& status) override {
        return static_cast<u32>(read(32, offset, status));
    }
    u16 read16(u32 offset, nQOAPALS100::tStatus& status) override {
        return static_cast<u16>(read(16, offset, status));
    }
    u8 read8(u32 offset, nQOAPALS100::tStatus& status) override {
        return static_cast<u8>(read(8, offset, status));
    }
    void write64(u32 offset, u64 value, nQOAPALS100::tStatus& status) override {
        write(64, offset, value, status);
    }
    void write32(u32 offset, u32 value, nQOAPALS100::tStatus& status) override {
        write(32, offset, value, status);
    }
    void write16(u32 offset, u16 value, nQOAPALS100::tStatus& status) override {
        write(16, offset, value, status);
    }
    void write8(u32 offset, u8 value, nQOAPALS100::tStatus& status) override {
        write(8, offset, value, status);
    }
    // Block transfers are stubs: they log nothing, touch no register and leave the status as it
    // came.
    void writeBlock(u32, const void*, u32, u32, u32, nQOAPALS100::tStatus& status) override {}
    void readBlock(u32, void*, u32, u32, u32, nQOAPALS100::tStatus& status) override {}
    // Reports the largest possible size.
    u64 getSize() override { return ~u64{0}; }
    u64 getPhysicalAddress() override { return 0; }
    bool isUserMappable() override { return false; }
    const nVEXAK000::iDevicePresence* getPresence() const override { return presence; }

    // These four helpers keep the order of the log and differ only in the kind they pick and what
    // they copy out of each entry.
    std::vector<Access> writes() const { return filter('W'); }
    std::vector<Access> reads() const { return filter('R'); }
    std::vector<uint32_t> writeOffsets() const { return offsets('W'); }
    std::vector<uint32_t> readOffsets() const { return offsets('R'); }

  private:
    // A status that is already fatal short-circuits to all ones with no log entry. Otherwise the
    // access is logged before the failure check, so injected failures still show in the log. A
    // failing offset sets its code and returns all ones, and an unknown offset reads 0.
    u64 read(uint32_t width, u32 offset, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return ~u64{0};
        log.push_back({'R', width, offset, 0});
        auto failure = failReadAt.find(offset);
        if (failure != failReadAt.end()) {
            QO_SET_STATUS(status, failure->second);
            return ~u64{0};
        }
        auto it = registers.find(offset);
        const u64 value = it == registers.end() ? 0 : it->second;
        log.back().value = value;
        return value;
    }
    // Same order as read(): nothing happens under a fatal status, and the write is logged before
    // the failure check. A failed write therefore appears in the log while registers keeps its old
    // word.
    void write(uint32_t width, u32 offset, u64 value, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        log.push_back({'W', width, offset, value});
        auto failure = failWriteAt.find(offset);
        if (failure != failWriteAt.end()) {
            QO_SET_STATUS(status, failure->second);
            return;
        }
        registers[offset] = value;
    }
    std::vector<Access> filter(char kind) const {
        std::vector<Access> result;
        for (const Access& a : log) {
            if (a.kind == kind) result.push_back(a);
        }
        return result;
    }
    std::vector<uint32_t> offsets(char kind) const {
        std::vector<uint32_t> result;
        for (const Access& a : log) {
            if (a.kind == kind) result.push_back(a.offset);
        }
        return result;
    }
};

}  // namespace regaccess_test
