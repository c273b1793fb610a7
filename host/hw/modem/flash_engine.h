// The serial-flash engine of the modem board (and, reused, of the heads): three words at base +0x0
// (setup on write, status on read), +0x4 (address) and +0x8 (write data on write, read data on read),
// in front of a flash medium. The medium is a hook: the engine keeps a sparse in-memory flash until a
// persistent serial-flash model plugs in its own (setMedium).
//   setup: bits 0-2 the operation (0 read, 1 page program, 2 sector erase, 4 write disable, 5 write
//          enable), bit 4 starts it; a write with bit 4 clear stops the engine.
//   status: bit 4 active (started and ready), bit 5 error, bit 7 busy. After a start the engine reads busy
//          for busyReads status reads, then active; after every 64 programmed words it is busy again for
//          as long. After a stop bits 4, 5 and 7 are clear. With the bus failure set, a status read gives
//          0xE8808801.
//   address: a write sets the start address; a read gives the current one, which advances by 4 for every
//          data word moved.
//   data: in a read operation the first word read is the identification 0x20BA2010, then the flash words
//          from the address, little-endian; in a program operation each word written programs the next
//          word by AND, linearly; words past the end of the flash are dropped. The words of one engine
//          page (64 words) reach the medium as one program, when the page is full or the engine stops,
//          as a serial flash commits a page program. A sector erase sets the 64 KiB sector holding the
//          address to 0xFF at its start.
//   write-enable latch: set by operation 5, cleared only by operation 4. A medium that demands it (a
//          serial flash) refuses a program or erase without it: the engine reports the error bit.
// Data and address accesses while no operation runs are tolerated (a read gives 0). With the link down
// (setBusFailure) every read gives 0xE8808801 and writes are lost. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace hosthw::flash {

// What the engine reads, programs and erases.
class FlashMedium {
  public:
    virtual ~FlashMedium() = default;
    virtual uint64_t size() const = 0;
    virtual uint8_t readByte(uint64_t address) = 0;
    // Program clears bits only: the byte becomes old AND value.
    virtual void programByte(uint64_t address, uint8_t value) = 0;
    virtual void eraseSector(uint64_t sectorStart) = 0;
    // Little-endian word at address.
    virtual uint32_t readWord(uint64_t address) {
        uint32_t word = 0;
        for (unsigned i = 0; i < 4; ++i) word |= uint32_t{readByte(address + i)} << (8 * i);
        return word;
    }
    // One program operation over consecutive bytes.
    virtual void programBytes(uint64_t address, const uint8_t* bytes, uint64_t length) {
        for (uint64_t i = 0; i < length; ++i) programByte(address + i, bytes[i]);
    }
    // Whether program and erase need the write-enable latch.
    virtual bool requiresWriteEnable() const { return false; }
};

// A flash in memory, all 0xFF until programmed; sectors are allocated when first written.
class MemoryFlash final : public FlashMedium {
  public:
    explicit MemoryFlash(uint64_t size = kDefaultSize) : size_(size) {}
    static constexpr uint64_t kDefaultSize = 64ull << 20;
    uint64_t size() const override { return size_; }
    uint8_t readByte(uint64_t address) override;
    void programByte(uint64_t address, uint8_t value) override;
    void eraseSector(uint64_t sectorStart) override;

  private:
    uint64_t size_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> sectors_;
};

class FlashEngine {
  public:
    static constexpr uint32_t kSetup = 0x0;
    static constexpr uint32_t kStatus = 0x0;
    static constexpr uint32_t kAddress = 0x4;
    static constexpr uint32_t kData = 0x8;
    static constexpr uint32_t kSpan = 0xC;

    static constexpr uint32_t kStart = 1u << 4;
    static constexpr uint32_t kActive = 1u << 4;
    static constexpr uint32_t kError = 1u << 5;
    static constexpr uint32_t kBusy = 1u << 7;
    static constexpr uint32_t kIdentification = 0x20BA2010;
    static constexpr uint32_t kBusFailure = 0xE8808801;
    static constexpr uint64_t kSectorSize = 64 * 1024;
    static constexpr uint32_t kPageWords = 64;

    enum Op : uint32_t { kRead = 0, kProgram = 1, kErase = 2, kWriteDisable = 4, kWriteEnable = 5 };

    FlashEngine();
    // The medium stays the caller's; null puts the engine's own memory flash back.
    void setMedium(FlashMedium* medium);
    FlashMedium& medium();

    // Register accesses at offsets from the engine's base.
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    void setBusyReads(uint32_t reads);
    void setBusFailure(bool failing);
    // The link goes down after accesses more register accesses (reads and writes).
    void setBusFailureAfter(uint64_t accesses);
    // The identification word the first read of every read operation gives.
    void setIdentification(uint32_t word);
    uint64_t statusReads();
    bool writeEnabled();
    // Operations started since construction, by code.
    std::vector<uint32_t> startedOps();

  private:
    struct Running {
        bool active = false;
        uint32_t op = 0;
        bool identificationSent = false;
        uint32_t wordsMoved = 0;
    };
    uint32_t readWordLocked(uint64_t address);
    void commitPageLocked();
    void countAccessLocked();

    std::mutex lock_;
    MemoryFlash own_;
    FlashMedium* medium_;
    Running running_;
    uint32_t address_ = 0;
    uint32_t busyLeft_ = 0;
    uint32_t busyReads_ = 1;
    bool error_ = false;
    bool busFailure_ = false;
    bool failureArmed_ = false;
    uint64_t accessesBeforeFailure_ = 0;
    uint32_t identification_ = kIdentification;
    uint64_t statusReads_ = 0;
    bool writeEnabled_ = false;
    std::vector<uint32_t> started_;
    uint64_t pageStart_ = 0;
    std::vector<uint8_t> page_;  // programmed bytes not yet committed to the medium
};

}  // namespace hosthw::flash
