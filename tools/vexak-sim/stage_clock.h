// The bring-up stages of a start as the virtual basecard sees them: a handler between the bridge and
// the host FPGA that sorts every BAR 0 access past the bridge by the part of the card it reaches, and
// keeps, per stage, the virtual time of its first and last access and every wait the driver made for
// it (sleeps, timed waits that ran out, polling), so that the waits of all stages add up to the time of
// the start. A start the driver gives up on ends where the driver begins to remove the device: what it
// waits for from then on is the removal's, kept apart. Used by vexak-sim run and its end-to-end tests.
// Thread-safe.
#pragma once

#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/bds/bds_control.h"
#include "host/hw/basecard.h"
#include "host/hw/configport/config_ports.h"
#include "host/hw/fpga/host_fpga.h"
#include "host/kal/clock_control.h"

namespace stageclock {

// One part of the card a start goes through, in the order a clean start first reaches them.
enum class Stage {
    kBridge,        // the bridge's own bring-up: its self-configuration and setup
    kCapabilities,  // the bridge's identity window: serial number, capability record
    kClockChip,     // SPI port 3 of the configuration ports
    kBoardImage,    // the other configuration ports: the board FPGA image going down
    kBoardChecks,   // core board and slave interfaces: revisions, signatures, readiness
    kPower,         // PowerSetup and the daughter boards' supplies
    kLinks,         // endpoint link setup and status, interrupt registers
    kTemperatures,  // the four temperature monitors
    kLo,            // the LO1 board
    kModem,         // the modem board: setup, calibration flash interface
    kIfPath,        // the IF board's signal path: transmit, receive and switch registers, its interrupt register
    kContexts,      // the register port: context tree, routing, settling timers, list engine
    kAccessories,   // the DIO auxiliary ports and the DIO endpoint that links them
    kOther,         // any other word of the register-map tree (none in a start as the models answer it)
    kCount
};

inline const char* stageName(Stage s) {
    static const char* const names[] = {"bridge", "capabilities", "clock chip", "board image", "board checks",
                                        "power",  "links",        "temperatures", "LO",        "modem",
                                        "IF path", "contexts",    "accessories",  "other"};
    static_assert(std::size(names) == static_cast<size_t>(Stage::kCount));
    return names[static_cast<int>(s)];
}

// The waits the driver must make during a start, in milliseconds, by the stage that makes them: the
// supply sequence's steps (2 and 20 ms) and the rails (100 ms), the temperature passes (250 ms), the
// reference PLL (1500 ms, a timed wait on an event that runs out) and the accessory links (500 ms). A
// wait for one of them asks for it and at most one tick more. Beside them a link-up that never comes
// is polled for kLinkUpTimeoutMs: with no head on the first accessory port the start waits that out once.
constexpr uint32_t kTickUs = 1000;
constexpr uint32_t kLinkUpTimeoutMs = 5;

inline std::vector<uint32_t> mandatedWaitsMs(Stage s) {
    switch (s) {
        case Stage::kPower:
            return {100, 20, 2};
        case Stage::kTemperatures:
            return {250};
        case Stage::kLo:
            return {1500};
        case Stage::kAccessories:
            return {500};
        default:
            return {};
    }
}

inline bool isWaitOf(uint32_t requestUs, uint32_t ms) {
    return requestUs >= ms * 1000 && requestUs <= ms * 1000 + kTickUs;
}

// Whether a wait of requestUs is one that stage must make.
inline bool isMandatedWait(Stage s, uint32_t requestUs) {
    for (uint32_t ms : mandatedWaitsMs(s))
        if (isWaitOf(requestUs, ms)) return true;
    return false;
}

// What a stage must wait, as text ("" when it need not wait); headOnFirstPort: whether a head is
// cabled to the first accessory port, whose link then comes up at once.
inline std::string mandateOf(Stage s, bool headOnFirstPort = false) {
    switch (s) {
        case Stage::kPower:
            return "100 ms after the rails are switched on; 2 and 20 ms between supply steps";
        case Stage::kTemperatures:
            return "four all-good passes 250 ms apart";
        case Stage::kLo:
            return "1.5 s for the reference PLL before its lock is read";
        case Stage::kAccessories:
            return headOnFirstPort ? "500 ms before the accessory links are refreshed"
                                   : "500 ms before the accessory links are refreshed; with no head, 5 ms for "
                                     "its link to come up";
        default:
            return "";
    }
}

// Where the virtual time of a stage went. Every advance of the virtual clock is one of three kinds: a
// sleep, a timed wait on an event that ran out (the clock jumps to its deadline), or the small steps
// each read of the clock moves it on by while the driver polls (busy waits, time stamps). Register
// accesses themselves take no virtual time, so the three together are the whole time of a start.
struct StageTime {
    Stage stage;
    uint64_t firstNs = 0;  // from the mark
    uint64_t lastNs = 0;
    uint64_t accesses = 0;
    std::vector<uint32_t> sleeps;    // their requests, microseconds
    std::vector<uint32_t> timeouts;  // the timed waits that ran out: their time-outs, microseconds
    uint64_t sleptNs = 0;
    uint64_t timedOutNs = 0;  // how far those waits moved the clock
    uint64_t polledNs = 0;
    uint64_t waitedNs() const { return sleptNs + timedOutNs + polledNs; }
};

// What the driver waited for once it had begun to remove the device, before the plug returned (a start
// that fails removes the device at once): it polls the device's state on the bus services until they
// report it being removed. None of the stages made these waits.
struct RemovalTime {
    uint64_t beganNs = 0;          // from the mark: where the start ended
    std::vector<uint32_t> sleeps;  // the polls' sleeps, their requests in microseconds
    uint64_t sleptNs = 0;
    uint64_t otherNs = 0;  // timed waits that ran out and polling beside the sleeps
    uint64_t accesses = 0;
    uint64_t waitedNs() const { return sleptNs + otherNs; }
    // The sleeps' one request in microseconds, 0 when there were none or they differ.
    uint32_t interval() const {
        for (uint32_t us : sleeps)
            if (us != sleeps.front()) return 0;
        return sleeps.empty() ? 0 : sleeps.front();
    }
};

class StageClock final : public hosthw::Bar0Handler {
  public:
    static constexpr uint64_t kTree = 0xA0000;
    static constexpr uint64_t kRegisterPort = 0xB8000;
    static constexpr uint64_t kIdentity = 0xC0000;

    explicit StageClock(hosthw::Bar0Handler* next) : next_(next) {}
    ~StageClock() override { hostbds::setTargetStateListener({}); }

    // Starts a new timeline at the current virtual time; a device set to be removed from now on ends it.
    void mark() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            hostkal::takeSleepRequests();
            hostkal::takeExpiredWaits();
            origin_ = hostkal::virtualNow();
            seen_ = origin_;
            carryNs_ = 0;
            stages_.clear();
            latest_ = -1;
            removal_.reset();
        }
        hostbds::setTargetStateListener([this](nBDS_tPDO*, uint32_t state) {
            if (state == kBDSStateRemoving) removalBegins();
        });
    }
    // The timeline since the mark, in the order the stages were first reached, and its end (from the
    // mark) in endNs: the waits of all stages add up to it. When the driver began to remove the device
    // meanwhile, the timeline ends there and removal holds what the removal waited.
    std::vector<StageTime> take(uint64_t* endNs = nullptr, std::optional<RemovalTime>* removal = nullptr) {
        hostbds::setTargetStateListener({});
        std::lock_guard<std::mutex> guard(lock_);
        const uint64_t now = collectWaits();
        if (!removal_) {
            book(latest_, -1);
            endNs_ = now - origin_;
        }
        if (endNs != nullptr) *endNs = endNs_;
        if (removal != nullptr) *removal = removal_;
        removal_.reset();
        std::vector<StageTime> out;
        out.swap(stages_);
        latest_ = -1;
        return out;
    }
    uint64_t sinceMarkNs() const { return hostkal::virtualNow() - origin_; }

    static Stage classify(uint64_t offset) {
        using hosthw::fpga::HostFpga;
        if (offset >= kIdentity) return Stage::kCapabilities;
        if (offset >= kRegisterPort) return Stage::kContexts;
        if (offset >= kTree) return classifyTree(static_cast<uint32_t>(offset - kTree));
        if (offset >= HostFpga::kWindowOffset) return Stage::kBoardChecks;  // the host FPGA's own signature
        if (offset == HostFpga::kPoscStatus || offset == HostFpga::kBridgeSetup) return Stage::kBridge;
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
        // The IF board's slot of each endpoint: transmit (IfTxWin), receive (IfRxWin), the switches
        // (IfTrxWin) and its setup map past the supplies (revision, interrupt register).
        if ((at >= 0x2B00 && at < 0x2C00) || (at >= 0x4B00 && at < 0x4C00) || (at >= 0x6A00 && at < 0x6C00))
            return Stage::kIfPath;
        return Stage::kOther;
    }

    // A wait not yet booked: made after the access to stage row `after` (-1: before any access).
    struct Pending {
        bool sleep;  // else a timed wait that ran out
        uint32_t requestUs;
        uint64_t ns;
    };

    // Under lock_: the waits made since the last look, and the time polled beside them, for the stages
    // or, once the removal began, for the removal; returns now.
    uint64_t collectWaits() {
        const uint64_t now = hostkal::virtualNow();
        loggedSeen_ = hostkal::loggedWaits();
        uint64_t waited = 0;
        for (uint32_t us : hostkal::takeSleepRequests()) {
            if (removal_) {
                removal_->sleeps.push_back(us);
                removal_->sleptNs += uint64_t{us} * 1000;
            } else {
                pending_.push_back({true, us, uint64_t{us} * 1000});
            }
            waited += uint64_t{us} * 1000;
        }
        for (const auto& e : hostkal::takeExpiredWaits()) {
            if (removal_)
                removal_->otherNs += e.advancedNanoseconds;
            else
                pending_.push_back({false, e.milliseconds * 1000, e.advancedNanoseconds});
            waited += e.advancedNanoseconds;
        }
        // What the clock moved beside sleeps and run-out waits, it moved on reads: polling. A sleep of
        // another thread can be logged before it moves the clock; the difference is carried to the next look.
        const int64_t polled = static_cast<int64_t>(now - seen_) - static_cast<int64_t>(waited) + carryNs_;
        carryNs_ = polled < 0 ? polled : 0;
        (removal_ ? removal_->otherNs : polledNs_) += polled > 0 ? static_cast<uint64_t>(polled) : 0;
        seen_ = now;
        return now;
    }

    // The driver set the device to be removed: the start ends here, with what it waited so far.
    void removalBegins() {
        std::lock_guard<std::mutex> guard(lock_);
        if (removal_) return;
        const uint64_t now = collectWaits();
        book(latest_, -1);
        endNs_ = now - origin_;
        removal_.emplace();
        removal_->beganNs = endNs_;
    }

    int bridgeRow() {
        for (size_t i = 0; i < stages_.size(); ++i)
            if (stages_[i].stage == Stage::kBridge) return static_cast<int>(i);
        stages_.push_back({Stage::kBridge, 0, 0, 0, {}, {}});
        return static_cast<int>(stages_.size()) - 1;
    }

    // Under lock_: books the pending waits and polled time made between an access to row `before` and
    // one to row `after` (-1: none). A wait goes to the stage that must make it, else to the stage whose
    // step it guards (the one after it); polling goes to the stage polled on (the one before). Before
    // any access behind the host FPGA the time is the bridge's own bring-up.
    void book(int before, int after) {
        if (before < 0) {
            if (pending_.empty() && polledNs_ == 0) return;
            before = bridgeRow();
            after = -1;
        }
        auto rowFor = [&](const Pending& p) {
            if (after < 0) return before;
            const Stage b = stages_[static_cast<size_t>(before)].stage;
            if (isMandatedWait(b, p.requestUs) && !isMandatedWait(stages_[static_cast<size_t>(after)].stage, p.requestUs))
                return before;
            return after;
        };
        for (const Pending& p : pending_) {
            StageTime& s = stages_[static_cast<size_t>(rowFor(p))];
            if (p.sleep) {
                s.sleeps.push_back(p.requestUs);
                s.sleptNs += p.ns;
            } else {
                s.timeouts.push_back(p.requestUs);
                s.timedOutNs += p.ns;
            }
        }
        pending_.clear();
        stages_[static_cast<size_t>(before)].polledNs += polledNs_;
        polledNs_ = 0;
    }

    void note(uint64_t offset) {
        const Stage stage = classify(offset);
        std::lock_guard<std::mutex> guard(lock_);
        // Another access of the stage reached last, the clock where it was and no wait logged since:
        // there is nothing to book but the access (an image streams hundreds of thousands of them).
        if (!removal_ && latest_ >= 0 && stages_[static_cast<size_t>(latest_)].stage == stage &&
            hostkal::virtualNow() == seen_ && hostkal::loggedWaits() == loggedSeen_) {
            ++stages_[static_cast<size_t>(latest_)].accesses;
            return;
        }
        const uint64_t now = collectWaits() - origin_;
        if (removal_) {
            ++removal_->accesses;
            return;
        }
        if (latest_ < 0) book(-1, -1);  // first, so that the bridge's row leads
        int index = -1;
        for (size_t i = 0; i < stages_.size(); ++i)
            if (stages_[i].stage == stage) index = static_cast<int>(i);
        if (index < 0) {
            stages_.push_back({stage, now, now, 0, {}, {}});
            index = static_cast<int>(stages_.size()) - 1;
        }
        book(latest_, index);
        StageTime& s = stages_[static_cast<size_t>(index)];
        s.lastNs = now;
        ++s.accesses;
        latest_ = index;
    }

    hosthw::Bar0Handler* next_;
    std::mutex lock_;
    uint64_t origin_ = 0;
    uint64_t seen_ = 0;      // virtual time of the last look at the clock
    uint64_t loggedSeen_ = 0;  // the clock's count of logged waits at that look
    int64_t carryNs_ = 0;
    uint64_t polledNs_ = 0;  // polled since the last access
    std::vector<Pending> pending_;
    std::vector<StageTime> stages_;
    int latest_ = -1;
    uint64_t endNs_ = 0;                  // from the mark, once the start ended
    std::optional<RemovalTime> removal_;  // once the driver began to remove the device
};

}  // namespace stageclock
