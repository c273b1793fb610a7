// The bring-up stages of a start as the virtual basecard sees them: a handler in front of the card's
// models that sorts every BAR 0 access behind the host FPGA by the part of the card it reaches, and
// keeps, per stage, the virtual time of its first and last access and the sleeps the driver made while
// the stage was the latest one touched (a wait follows the step it belongs to). Used by vexak-sim run
// and its end-to-end tests. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/hw/basecard.h"
#include "host/hw/configport/config_ports.h"
#include "host/kal/clock_control.h"

namespace stageclock {

// One part of the card a start goes through, in the order a clean start first reaches them.
enum class Stage {
    kBridge,        // nothing behind the host FPGA touched yet: the bridge's own bring-up
    kCapabilities,  // the bridge's identity window: serial number, capability record
    kClockChip,     // SPI port 3 of the configuration ports
    kBoardImage,    // the other configuration ports: the board FPGA image going down
    kBoardChecks,   // core board and slave interfaces: revisions, signatures, readiness
    kPower,         // PowerSetup and the daughter boards' supplies
    kLinks,         // endpoint link setup and status, interrupt registers
    kTemperatures,  // the four temperature monitors
    kLo,            // the LO1 board
    kModem,         // the modem board: setup, calibration flash interface
    kContexts,      // the register port: context tree, routing, settling timers, list engine
    kAccessories,   // the DIO auxiliary ports and the DIO endpoint that links them
    kOther,         // any other word of the register-map tree
    kCount
};

inline const char* stageName(Stage s) {
    static const char* const names[] = {"bridge", "capabilities", "clock chip",   "board image", "board checks",
                                        "power",        "links",        "temperatures", "LO",
                                        "modem",        "contexts",     "accessories",  "other"};
    return names[static_cast<int>(s)];
}

// The waits the driver must make during a start, in milliseconds: the supply sequence's steps (2 and
// 20 ms), the rails (100 ms), the temperature passes (250 ms), the accessory links (500 ms) and the
// reference PLL (1500 ms). A sleep for one of them asks for it and at most one tick more. Beside them a
// link-up that never comes is polled for kLinkUpTimeoutMs (a busy wait, not a sleep): with no head on
// the first accessory port the start waits that out once.
constexpr uint32_t kMandatedWaitsMs[] = {2, 20, 100, 250, 500, 1500};
constexpr uint32_t kTickUs = 1000;
constexpr uint32_t kLinkUpTimeoutMs = 5;

inline bool isMandatedSleep(uint32_t requestUs) {
    for (uint32_t ms : kMandatedWaitsMs)
        if (requestUs >= ms * 1000 && requestUs <= ms * 1000 + kTickUs) return true;
    return false;
}

// What a stage must wait, as text, and the part of it that is one long wait (0 when none).
struct Mandate {
    const char* text;
    uint32_t longestMs;
};

inline Mandate mandateOf(Stage s) {
    switch (s) {
        case Stage::kPower:
            return {"100 ms after the rails are switched on; 2 and 20 ms between supply steps", 100};
        case Stage::kTemperatures:
            return {"four all-good passes 250 ms apart", 250};
        case Stage::kLo:
            return {"1.5 s for the reference PLL before its lock is read", 1500};
        case Stage::kBoardChecks:
            return {"500 ms before the accessory links are refreshed", 500};
        case Stage::kAccessories:
            return {"500 ms before the accessory links are refreshed; with no head, 5 ms for its link to come up",
                    500};
        default:
            return {"", 0};
    }
}

struct StageTime {
    Stage stage;
    uint64_t firstNs = 0;  // from the mark
    uint64_t lastNs = 0;
    uint64_t accesses = 0;
    std::vector<uint32_t> sleeps;  // microseconds
};

class StageClock final : public hosthw::Bar0Handler {
  public:
    static constexpr uint64_t kTree = 0xA0000;
    static constexpr uint64_t kRegisterPort = 0xB8000;
    static constexpr uint64_t kIdentity = 0xC0000;

    explicit StageClock(hosthw::Bar0Handler* next) : next_(next) {}

    // Starts a new timeline at the current virtual time.
    void mark() {
        std::lock_guard<std::mutex> guard(lock_);
        hostkal::takeSleepRequests();
        origin_ = hostkal::virtualNow();
        stages_.clear();
        latest_ = -1;
    }
    // The timeline since the mark, in the order the stages were first reached; the sleeps made since
    // the last access go to the latest stage.
    std::vector<StageTime> take() {
        std::lock_guard<std::mutex> guard(lock_);
        collectSleeps();
        std::vector<StageTime> out;
        out.swap(stages_);
        latest_ = -1;
        return out;
    }
    uint64_t sinceMarkNs() const { return hostkal::virtualNow() - origin_; }

    static Stage classify(uint64_t offset) {
        if (offset >= kIdentity) return Stage::kCapabilities;
        if (offset >= kRegisterPort) return Stage::kContexts;
        if (offset >= kTree) return classifyTree(static_cast<uint32_t>(offset - kTree));
        using hosthw::ConfigPorts;
        const uint64_t clockBlock = ConfigPorts::kPortBlocks + ConfigPorts::kClockChipPort * ConfigPorts::kPortBlockSize;
        if ((offset >= clockBlock && offset < clockBlock + ConfigPorts::kPortBlockSize) ||
            offset == ConfigPorts::kSpiStatus)
            return Stage::kClockChip;
        return Stage::kBoardImage;
    }

    uint32_t read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        note(offset);
        return next_->read(bar0, offset, width);
    }
    void write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        note(offset);
        next_->write(bar0, offset, width, value);
    }

  private:
    static Stage classifyTree(uint32_t at) {
        if (at == 0x204) return Stage::kPower;
        if (at >= 0x240 && at < 0x260) return Stage::kLinks;
        if (at < 0x2000) return Stage::kBoardChecks;
        if (at >= 0x8000 && at < 0xA800) return Stage::kAccessories;
        if ((at & 0x1FFF) >= 0x1800 && (at & 0x1FFF) < 0x1900) return Stage::kLinks;  // endpoint maps
        const uint32_t window = at & 0x7FF;
        if (window < 0x18) return Stage::kBoardChecks;  // slave interface at the head of a window
        static constexpr uint32_t kMonitors[] = {0x2300, 0x4300, 0x2A00, 0x4A00};
        for (uint32_t m : kMonitors)
            if (at == m + 0x28 || at == m + 0x2C) return Stage::kTemperatures;
        static constexpr uint32_t kSupplies[] = {0x6300, 0x6B00, 0x7380};
        for (uint32_t s : kSupplies)
            if (at == s || at == s + 0x04 || at == s + 0x0C) return Stage::kPower;
        if (at >= 0xA000) return Stage::kLinks;
        if ((at >= 0x3000 && at < 0x3800) || (at >= 0x5000 && at < 0x5800) || (at >= 0x7000 && at < 0x7800))
            return Stage::kLo;
        if ((at >= 0x2000 && at < 0x2800) || (at >= 0x4000 && at < 0x4800) || (at >= 0x6000 && at < 0x6800))
            return Stage::kModem;
        return Stage::kOther;
    }

    // Under lock_.
    void collectSleeps() {
        const std::vector<uint32_t> sleeps = hostkal::takeSleepRequests();
        if (sleeps.empty()) return;
        if (latest_ < 0) {
            // Before any access behind the host FPGA: the bridge's own bring-up.
            stages_.push_back({Stage::kBridge, 0, 0, 0, {}});
            latest_ = static_cast<int>(stages_.size()) - 1;
        }
        auto& into = stages_[static_cast<size_t>(latest_)].sleeps;
        into.insert(into.end(), sleeps.begin(), sleeps.end());
    }

    void note(uint64_t offset) {
        const Stage stage = classify(offset);
        std::lock_guard<std::mutex> guard(lock_);
        collectSleeps();
        const uint64_t now = hostkal::virtualNow() - origin_;
        int index = -1;
        for (size_t i = 0; i < stages_.size(); ++i)
            if (stages_[i].stage == stage) index = static_cast<int>(i);
        if (index < 0) {
            stages_.push_back({stage, now, now, 0, {}});
            index = static_cast<int>(stages_.size()) - 1;
        }
        StageTime& s = stages_[static_cast<size_t>(index)];
        s.lastNs = now;
        ++s.accesses;
        latest_ = index;
    }

    hosthw::Bar0Handler* next_;
    std::mutex lock_;
    uint64_t origin_ = 0;
    std::vector<StageTime> stages_;
    int latest_ = -1;
};

}  // namespace stageclock
