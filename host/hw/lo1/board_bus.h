// The host FPGA's register window as the daughter-board maps see it: one accessor over the window's
// addresses (0 .. size), routing each 32-bit access to the daughter-board model that covers the address
// and keeping every other word as plain memory. Every access is logged; any address can be made to
// fail with a chosen code. An address at or beyond the window's size fails with -52005 (a read gives
// all ones), as the memory-mapped accessor does.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/fpga/ioaccessor/io_accessor.h"

namespace hosthw::boards {

// A daughter board behind the window: answers the addresses it covers.
class DaughterModel {
  public:
    virtual ~DaughterModel() = default;
    virtual bool covers(uint32_t address) const = 0;
    virtual uint32_t read(uint32_t address) = 0;
    virtual void write(uint32_t address, uint32_t value) = 0;
};

struct BusAccess {
    bool write;
    uint32_t address;
    uint32_t value;  // written, or what the read returned
    bool operator==(const BusAccess& other) const {
        return write == other.write && address == other.address && value == other.value;
    }
};

class BoardBus final : public qokova::kernel::IIoAccessor {
  public:
    static constexpr uint32_t kDefaultSize = 0x20000;
    static constexpr int64_t kBeyondWindow = -52005;

    explicit BoardBus(uint64_t size = kDefaultSize) : size_(size) {}

    // The model stays the caller's and must outlive its attachment.
    void attach(DaughterModel* model);
    void detach(DaughterModel* model);

    // Fails every access (reads and, when writes is true, writes) of address with code; a failed read
    // gives all ones, a failed write reaches no model. Code 0: the read answers all ones with no failure,
    // as from a card that left the bus.
    void failAt(uint32_t address, int64_t code, bool writes = true);
    void clearFailures();

    std::vector<BusAccess> log() const;
    std::vector<BusAccess> take();
    void clearLog();
    // Counts of the logged accesses.
    size_t reads() const;
    size_t writes() const;

    u32 read32(u32 offset, nQOAPALS100::tStatus& status) override;
    void write32(u32 offset, u32 value, nQOAPALS100::tStatus& status) override;
    // Other widths act on whole words of the same routing (the maps of these boards use none).
    u64 read64(u32 offset, nQOAPALS100::tStatus& status) override;
    u16 read16(u32 offset, nQOAPALS100::tStatus& status) override;
    u8 read8(u32 offset, nQOAPALS100::tStatus& status) override;
    void write64(u32 offset, u64 value, nQOAPALS100::tStatus& status) override;
    void write16(u32 offset, u16 value, nQOAPALS100::tStatus& status) override;
    void write8(u32 offset, u8 value, nQOAPALS100::tStatus& status) override;
    void writeBlock(u32, const void*, u32, u32, u32, nQOAPALS100::tStatus&) override {}
    void readBlock(u32, void*, u32, u32, u32, nQOAPALS100::tStatus&) override {}
    u64 getSize() override { return size_; }
    u64 getPhysicalAddress() override { return 0; }
    bool isUserMappable() override { return false; }

  private:
    DaughterModel* modelOf(uint32_t address) const;

    uint64_t size_;
    mutable std::mutex lock_;
    std::vector<DaughterModel*> models_;
    std::map<uint32_t, uint32_t> plain_;
    struct Failure {
        int64_t code;
        bool writes;
    };
    std::map<uint32_t, Failure> failures_;
    std::vector<BusAccess> log_;
};

}  // namespace hosthw::boards
