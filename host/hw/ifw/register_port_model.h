// The register-port block of the host FPGA at BAR 0 + 0xB8000 (32-bit registers): signature and
// versions, four instruction words, the result, port control (write bit 0 resets, read bit 1 is busy)
// and status (bit 0 done, 1 error, 2 64-bit result, 3 fault), and the free instruction slots.
//
// The write of instruction word 0 executes the instruction on the virtual instruction-framework space
// at once: subsystem from the low nibbles of words 0 and 1, address from bits 4-11 of words 0 to 3,
// data from bits 12-27 of words 0 to 3, read flag bit 28 and wait flag bit 29 of word 0. The driver
// writes words 1 to 3 only when their parts are not zero, so the model clears them after every
// instruction (our assumption about the hardware: the block does not keep the upper words).
//
// Done is set after every instruction, reads without the wait flag included. An error answer sets
// bit 1 with the block's result word in ResultLow. It sits in the BAR-0 chain: offsets outside its
// window go to the next handler (image memory when there is none).
#pragma once

#include <cstdint>
#include <mutex>

#include "host/hw/basecard.h"
#include "host/hw/ifw/ifw_space.h"

namespace hosthw::ifw {

class RegisterPortModel : public Bar0Handler {
  public:
    static constexpr uint64_t kBase = 0xB8000;
    static constexpr uint64_t kSize = 0x8000;
    static constexpr uint64_t kSignature = 0x00, kPortVersion = 0x04, kPortOldest = 0x08, kRegister0C = 0x0C;
    static constexpr uint64_t kWord3 = 0x10, kWord2 = 0x14, kWord1 = 0x18, kWord0 = 0x1C;
    static constexpr uint64_t kResultHigh = 0x20, kResultLow = 0x24, kControl = 0x28, kStatus = 0x2C;
    static constexpr uint64_t kFreeSlots = 0x30;

    struct Options {
        uint32_t signature = 493401;
        uint32_t version = 1;
        uint32_t oldest = 1;
        uint32_t freeSlots = 64;
        uint64_t zeroSlotReads = 0;   // FreeSlots reads answering 0 first
        bool slotsNeverFree = false;
        uint64_t resetBusyReads = 1;  // PortControl reads showing busy after a reset
        bool resetStaysBusy = false;
        uint64_t statusReadsBeforeDone = 0;  // PortStatus reads without done after each instruction
        bool neverDone = false;
        bool fault = false;  // PortStatus bit 3
    };

    struct Counters {
        uint64_t instructions;
        uint64_t wordWrites[4];  // writes of words 0 to 3
        uint64_t resets;
        uint64_t statusReads;
        uint64_t slotReads;
    };

    explicit RegisterPortModel(Space& space);
    RegisterPortModel(Space& space, Options options) : space_(space), options_(options) {}

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

    void setNext(Bar0Handler* next);
    void setOptions(const Options& options);
    Options options();
    Counters counters();
    Space& space() { return space_; }

  private:
    void executeLocked();

    Space& space_;
    std::mutex lock_;
    Options options_;
    Bar0Handler* next_ = nullptr;
    uint32_t words_[4] = {0, 0, 0, 0};
    uint32_t register0C_ = 0;
    uint32_t resultHigh_ = 0;
    uint32_t resultLow_ = 0;
    uint32_t status_ = 0;
    uint64_t doneDelay_ = 0;
    uint64_t busyReads_ = 0;
    bool resetting_ = false;
    uint64_t slotReads_ = 0;
    Counters counters_{};
};

}  // namespace hosthw::ifw
