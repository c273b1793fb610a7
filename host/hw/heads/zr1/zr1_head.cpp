/*
 * The virtual head's register behaviour, the power-control FPGA and each bias board, runs on the
 * host's virtual clock. Each board's delegated() takes the offsets it models first and returns
 * false to leave every other access to the plain HeadSpace words. A write that starts a timed
 * change stores the virtual time. A read then compares the current time with the configured delay
 * to decide whether the new state shows yet. Zr1Head builds the power-control FPGA and one bias
 * board per configured entry, and attaches each board to its master, whose link-up bit depends on
 * that board's SlaveSetup.
 */
#include "host/hw/heads/zr1/zr1_head.h"

#include "host/kal/clock_control.h"

namespace hosthw::heads::zr1 {

namespace {
using Kind = HeadSpace::Kind;

constexpr uint32_t kSlaveSetup = 0x10;
constexpr uint32_t kMasterEnable = 1u << 0;
constexpr uint32_t kMasterLinkUp = 1u << 3;
constexpr uint32_t kMasterTeardown = 1u << 9;
constexpr uint32_t kMasterKept = 1u << 13;  // reads back as written
constexpr uint32_t kMasters[] = {0x3E0, 0x3E8, 0x3F0, 0x3F8, 0x3D0};
constexpr uint32_t kTmpReady = 1u << 31;
constexpr uint32_t kTmpStart = 1u << 30;
constexpr uint32_t kDacReady = 1u << 0;
constexpr uint32_t kSenseStart = 1u << 0;
constexpr uint32_t kSenseReady = 1u << 31;
constexpr uint32_t kLdoVdd = 1u << 0;
constexpr uint32_t kLdoGood = 1u << 16;

uint64_t now() { return hostkal::virtualNow(); }

}  // namespace

uint32_t CurrentModel::at(uint32_t code) const {
    // The product is taken in 64 bits before the truncating division, and a zero denominator
    // counts as 1. With the defaults (100, 1/2), code 1000 gives 100 + 500 = 600.
    const uint64_t value = uint64_t{offset} + uint64_t{code} * numerator / (denominator == 0 ? 1 : denominator);
    return value > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(value);
}

Zr1HeadConfig Zr1HeadConfig::drevik() {
    Zr1HeadConfig c;
    c.headId = 182;
    c.revision = 0x22111500;
    c.oldest = 0x21041216;
    // Tx and Rx: 12 and 11 amplifiers at the map's offsets, the first without a DAC; L2: two.
    auto amplifiers = [](std::initializer_list<uint32_t> ldos) {
        std::vector<AmplifierConfig> out;
        for (uint32_t ldo : ldos) out.push_back({ldo, true, {}});
        // With hasDac false, amplifierAt never matches this amplifier's +8 offset, so that word
        // falls through to the board's plain storage.
        out[0].hasDac = false;
        return out;
    };
    std::vector<AmplifierConfig> tx = amplifiers({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xB0, 0xC0, 0xD0});
    std::vector<AmplifierConfig> rx = amplifiers({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xB0, 0xC0});
    std::vector<AmplifierConfig> l2 = {{0x10, true, {}}, {0x20, true, {}}};
    constexpr uint32_t kNegativeLdosGood = 1u << 21;
    // Fields in order: offset, slave id, revision, oldest, master, rail count, always-good bits,
    // amplifiers, read-back words. The LO board has rail count 0, so its supplies word is plain
    // storage. No board here uses master 0x3D0, so that master's link-up bit never reads 1.
    c.boards = {
        {0x800, 184, 0x22111500, 0x22030800, 0x3E0, 5, kNegativeLdosGood, tx},
        {0xA00, 183, 0x22111500, 0x22030800, 0x3E8, 5, kNegativeLdosGood, rx},
        // The LO board's Trx and Tx supply enables (and its switch controls) read back as written.
        {0xC00, 179, 0x22111500, 0x21021217, 0x3F0, 0, 0, {}, {0x60, 0xC8, 0x98, 0xD8}},
        {0xE00, 180, 0x22111500, 0x21041912, 0x3F8, 6, 0, l2},
    };
    // Temperature conversions done; the Tx board's second external channel reads a fitted sensor.
    c.atRest = {{184, 0x60, 0x80000000u}, {183, 0x60, 0x80000000u}, {180, 0x60, 0x80000000u},
                {184, 0x68, 0x190u << 16}};
    return c;
}

// Power-control FPGA.

Zr1PowerControl::Zr1PowerControl(uint32_t base, const Zr1HeadConfig& config)
    : FlashBoard(base, config.span, kFlashEngine), timings_(config.timings) {
    // The head id sits in the upper 16 bits of word 0.
    define(0x00, Kind::kState, config.headId << 16);
    define(0x04, Kind::kState, config.revision);
    define(0x08, Kind::kState, config.oldest);
    define(0x0C, Kind::kReadWrite);
    define(kSlaveSetup, Kind::kLatch);
    define(kIrq, Kind::kState);
    define(kLedActiveReady, Kind::kReadWrite);
    define(kFanControl, Kind::kLatch);
    define(kFanStatus, Kind::kState, 1);
    // Every master starts with setup 0, disabled and with no link.
    for (uint32_t m : kMasters) masters_.push_back({m, {}});
}

// Linear search; nullptr is how delegated tells a non-master offset from a master.
Zr1PowerControl::MasterState* Zr1PowerControl::master(uint32_t offset) {
    for (auto& entry : masters_) {
        if (entry.first == offset) return &entry.second;
    }
    return nullptr;
}

void Zr1PowerControl::holdRailDown(uint32_t goodBit, bool held) {
    std::lock_guard<std::mutex> guard(lock_);
    // goodBit is a bit number, not a mask; supplyRead clears the bit only once the rails have
    // settled.
    heldDown_ = held ? heldDown_ | (1u << goodBit) : heldDown_ & ~(1u << goodBit);
}
void Zr1PowerControl::setFanError(bool error) {
    std::lock_guard<std::mutex> guard(lock_);
    fanError_ = error;
}
void Zr1PowerControl::setTemperatureSixteenths(int32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    temperature_ = value;
}
void Zr1PowerControl::setTmp122Stuck(bool stuck) {
    std::lock_guard<std::mutex> guard(lock_);
    tmpStuck_ = stuck;
}
void Zr1PowerControl::raiseIrq(uint32_t bits) {
    std::lock_guard<std::mutex> guard(lock_);
    // Bits accumulate by OR into the interrupt word's state; nothing here clears them.
    words_[kIrq].state |= bits;
}
uint32_t Zr1PowerControl::suppliesWritten() {
    std::lock_guard<std::mutex> guard(lock_);
    return supplies_;
}

// The power-good half: bits 31 and 19 read 1 in any settled state; 16, 17, 18 follow enables 0, 1, 2 and
// 20 follows 4, 5 and 8 together. Until the rails settle after a change the previous word reads.
uint32_t Zr1PowerControl::supplyRead(uint64_t t) const {
    // The good half is recomputed only after pncRailsNs since the last supplies write; until then
    // the word captured at that write reads. Example: write 0x137, then read 1.5 ms later:
    // 0x80080000 | bits 16-18 | bit 20 = 0x801F0000, kRailsGood.
    uint32_t good = goodBefore_;
    if (t - suppliesAt_ >= timings_.pncRailsNs) {
        good = kRailsOff;
        if (supplies_ & 0x1) good |= 1u << 16;
        if (supplies_ & 0x2) good |= 1u << 17;
        if (supplies_ & 0x4) good |= 1u << 18;
        // 0x130 is enables 4, 5 and 8; all three must be set.
        if ((supplies_ & 0x130) == 0x130) good |= 1u << 20;
        good &= ~heldDown_;
    }
    return (supplies_ & 0xFFFF) | good | (fanError_ ? kFanError : 0);
}

bool Zr1PowerControl::delegated(uint32_t offset, uint32_t* value, const uint32_t* written) {
    // The time is read once, so the read and the write halves of one access see the same instant.
    const uint64_t t = now();
    // The flash engine's range is served before any power-control register.
    if (FlashBoard::delegated(offset, value, written)) return true;
    if (offset == kSupplyControl) {
        if (value != nullptr) *value = supplyRead(t);
        if (written != nullptr) {
            words_[offset].writes.push_back(*written);
            // The good half is captured before supplies_ changes, so reads within the settle time
            // keep showing the old rails. The fan error is masked out here because supplyRead adds
            // its current state on every read.
            goodBefore_ = supplyRead(t) & 0xFFFF0000u & ~kFanError;
            supplies_ = *written & 0xFFFF;  // the power-good and error bits are read only
            suppliesAt_ = t;
        }
        return true;
    }
    if (offset == kTmp122) {
        if (value != nullptr) {
            // The conversion ends at the first read after tmp122Ns, unless it is stuck; a stuck
            // conversion never clears.
            const bool done = tmpConverting_ && !tmpStuck_ && t - tmpStartedAt_ >= timings_.tmp122Ns;
            if (done) tmpConverting_ = false;
            *value = tmpConverting_ ? (tmpWritten_ & ~kTmpReady & 0xFFFFE000u)
                                    : kTmpReady | (tmpWritten_ & 0x7FFFE000u) | (uint32_t(temperature_) & 0x1FFF);
        }
        if (written != nullptr) {
            words_[offset].writes.push_back(*written);
            tmpWritten_ = *written;
            // A write with the start bit restarts the timer, even during a conversion.
            if (*written & kTmpStart) {
                tmpConverting_ = true;
                tmpStartedAt_ = t;
            }
        }
        return true;
    }
    if (MasterState* m = master(offset)) {
        // If several links name this master, the last one wins.
        Zr1BiasBoard* board = nullptr;
        for (const Link& link : links_) {
            if (link.master == offset) board = link.board;
        }
        if (value != nullptr) {
            // Link up needs enable set, teardown clear, an attached board whose SlaveSetup bit 0
            // is set, and linkNs elapsed since the enable edge.
            const bool up = (m->setup & kMasterEnable) && !(m->setup & kMasterTeardown) && board != nullptr &&
                            board->slaveEnabled() && t - m->enabledAt >= timings_.linkNs;
            *value = (m->setup & (kMasterKept | kMasterEnable | (1u << 2) | kMasterTeardown)) | (up ? kMasterLinkUp : 0);
        }
        if (written != nullptr) {
            words_[offset].writes.push_back(*written);
            // The timer starts only on a 0-to-1 edge of enable, so rewriting enable does not delay
            // the link.
            if ((*written & kMasterEnable) && !(m->setup & kMasterEnable)) m->enabledAt = t;
            // Link-up, bit 12 and bit 31 are never stored; link-up is only ever computed on read.
            m->setup = *written & ~(kMasterLinkUp | (1u << 12) | (1u << 31));
        }
        return true;
    }
    return false;
}

// Bias board.

Zr1BiasBoard::Zr1BiasBoard(uint32_t base, const BiasBoardConfig& config, const Timings& timings)
    : HeadSpace(base, kSpan), config_(config), timings_(timings) {
    define(0x00, Kind::kState, config.slaveId << 16);
    define(0x04, Kind::kState, config.revision);
    define(0x08, Kind::kState, config.oldest);
    define(0x0C, Kind::kReadWrite);
    define(kSlaveSetup, Kind::kLatch);
    // Read-back words are plain read/write storage in the base, not modelled here.
    for (uint32_t offset : config.readBack) define(offset, Kind::kReadWrite);
    // Before any supplies write, only the always-good bits read as power-good.
    goodBefore_ = config.alwaysGood;
    for (const AmplifierConfig& a : config.amplifiers) amps_.push_back({a});
}

bool Zr1BiasBoard::slaveEnabled() {
    std::lock_guard<std::mutex> guard(lock_);
    // Only bit 0 of the last SlaveSetup write counts; the power-control master's link-up reads it.
    return (slaveSetup_ & 1u) != 0;
}
uint32_t Zr1BiasBoard::dacCode(size_t amplifier) {
    std::lock_guard<std::mutex> guard(lock_);
    // at() throws std::out_of_range for an amplifier index past the configured list.
    return amps_.at(amplifier).dac & 0xFFFF;
}
bool Zr1BiasBoard::ldoOn(size_t amplifier) {
    std::lock_guard<std::mutex> guard(lock_);
    return (amps_.at(amplifier).ldo & kLdoVdd) != 0;
}
void Zr1BiasBoard::setDacStuck(bool stuck) {
    std::lock_guard<std::mutex> guard(lock_);
    dacStuck_ = stuck;
}
void Zr1BiasBoard::holdRailDown(uint32_t rail, bool held) {
    std::lock_guard<std::mutex> guard(lock_);
    // Rail n maps to power-good bit 16 + n.
    heldDown_ = held ? heldDown_ | (1u << (16 + rail)) : heldDown_ & ~(1u << (16 + rail));
}
void Zr1BiasBoard::setCurrentModel(size_t amplifier, const CurrentModel& model) {
    std::lock_guard<std::mutex> guard(lock_);
    amps_.at(amplifier).config.current = model;
}

uint32_t Zr1BiasBoard::suppliesRead(uint64_t t) const {
    // For example, a rail count of 5 gives mask 0x1F; enables above the mask show in the low half
    // but never raise power-good.
    const uint32_t mask = config_.railCount == 0 ? 0 : (1u << config_.railCount) - 1;
    uint32_t good = goodBefore_;
    // The delay depends on whether any enable is now on: railUpNs if so, railDownNs once all are
    // off.
    const uint64_t settle = enables_ != 0 ? timings_.railUpNs : timings_.railDownNs;
    // Example with 5 rails, enables 0x1F and always-good bit 21: good = 0x1F0000 | 0x200000, so
    // the word reads 0x3F001F.
    if (t - enablesAt_ >= settle) good = (((enables_ & mask) << 16) & ~heldDown_) | config_.alwaysGood;
    return (enables_ & 0xFFFF) | good;
}

// Which amplifier register offset is (0 LDO enables, 1 current sense, 2 gate DAC), -1 for none.
int Zr1BiasBoard::amplifierAt(uint32_t offset, uint32_t* which) const {
    if (offset < kAmplifiers) return -1;
    const uint32_t local = offset - kAmplifiers;
    for (size_t i = 0; i < amps_.size(); ++i) {
        const uint32_t ldo = amps_[i].config.ldo;
        // local matches the LDO word (which 0), sense at +4 (1), or DAC at +8 (2, only with a
        // DAC). For ldo 0x20, offset 0x128 gives local 0x28, so which is 2. The first matching
        // amplifier wins.
        if (local == ldo || local == ldo + 4 || (local == ldo + 8 && amps_[i].config.hasDac)) {
            *which = (local - ldo) / 4;
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool Zr1BiasBoard::delegated(uint32_t offset, uint32_t* value, const uint32_t* written) {
    const uint64_t t = now();
    // SlaveSetup is recorded here, and false is returned so the base still stores the written
    // word.
    if (written != nullptr && offset != kSupplies && offset < kAmplifiers) {
        if (offset == kSlaveSetup) slaveSetup_ = *written;
        return false;
    }
    if (offset == kSupplies && config_.railCount != 0) {
        if (value != nullptr) *value = suppliesRead(t);
        if (written != nullptr) {
            words_[offset].writes.push_back(*written);
            // The same capture-before-change as the power control: the old power-good reads until
            // the settle delay passes.
            goodBefore_ = suppliesRead(t) & 0xFFFF0000u;
            enables_ = *written & 0xFFFF;
            enablesAt_ = t;
        }
        return true;
    }
    // A board without amplifiers, and every other read or write below the block, falls to plain
    // storage.
    if (amps_.empty() || offset < kAmplifiers) return false;
    if (offset == kDacStatus) {
        // A write to DAC status is not modelled and goes to the base word.
        if (value == nullptr) return false;
        // There is one pending flag per board, so a write to any amplifier's DAC makes status read
        // not ready for dacReadyNs.
        if (dacPending_ && !dacStuck_ && t - dacWrittenAt_ >= timings_.dacReadyNs) dacPending_ = false;
        *value = dacPending_ ? 0 : kDacReady;
        return true;
    }
    if (offset == kSenseControl) {
        if (value != nullptr) {
            // Sensing has no stuck mode; the conversion always ends senseNs after the last start.
            if (sensing_ && t - senseStartedAt_ >= timings_.senseNs) sensing_ = false;
            *value = sensing_ ? 0 : kSenseReady;
        }
        if (written != nullptr) {
            words_[offset].writes.push_back(*written);
            if (*written & kSenseStart) {
                sensing_ = true;
                senseStartedAt_ = t;
            }
        }
        return true;
    }
    uint32_t which = 0;
    const int index = amplifierAt(offset, &which);
    // Offsets in the block that match no amplifier fall to plain storage.
    if (index < 0) return false;
    Amplifier& a = amps_[static_cast<size_t>(index)];
    if (which == 0) {
        if (value != nullptr) {
            // The good bit (16) shows once VDD is on and ldoGoodNs has passed since VDD last
            // toggled.
            const bool good = (a.ldo & kLdoVdd) && t - a.ldoAt >= timings_.ldoGoodNs;
            *value = (a.ldo & 0xFFFF) | (good ? kLdoGood : 0);
        }
        if (written != nullptr) {
            words_[offset].writes.push_back(*written);
            // Only a change of the VDD bit restarts the timer; rewriting other enables does not.
            if ((*written ^ a.ldo) & kLdoVdd) a.ldoAt = t;
            a.ldo = *written & 0xFFFF;
        }
    } else if (which == 1) {
        // The sense reads the current of the code the DAC holds, while the VDD LDO is on.
        if (value != nullptr) *value = (a.ldo & kLdoVdd) ? a.config.current.at(a.dac & 0xFFFF) : 0;
    } else {
        // The DAC reads back all 32 written bits, while the current model uses only the low 16.
        if (value != nullptr) *value = a.dac;
        if (written != nullptr) {
            words_[offset].writes.push_back(*written);
            a.dac = *written;
            dacPending_ = true;
            dacWrittenAt_ = t;
        }
    }
    return true;
}

// Head.

Zr1Head::Zr1Head(uint32_t base, Zr1HeadConfig config) : config_(std::move(config)) {
    // The power control sits at the head base, and each bias board at base plus its configured
    // offset.
    pnc_ = std::make_unique<Zr1PowerControl>(base, config_);
    for (const BiasBoardConfig& b : config_.boards) {
        boards_.push_back(std::make_unique<Zr1BiasBoard>(base + b.offset, b, config_.timings));
        pnc_->attach(boards_.back().get(), b.master);
    }
}

// This returns the first board with the id.
Zr1BiasBoard* Zr1Head::board(uint32_t slaveId) {
    for (auto& b : boards_) {
        if (b->config().slaveId == slaveId) return b.get();
    }
    return nullptr;
}

void Zr1Head::settleAtRest() {
    for (const RestState& s : config_.atRest) {
        // Entries that name a slave the head lacks are skipped.
        if (Zr1BiasBoard* b = board(s.slaveId)) b->setState(s.offset, s.value);
    }
}

// The bias boards first: the power-control FPGA's window spans theirs.
std::vector<boards::DaughterModel*> Zr1Head::models() {
    std::vector<boards::DaughterModel*> out;
    for (auto& b : boards_) out.push_back(b.get());
    out.push_back(pnc_.get());
    return out;
}

}  // namespace hosthw::heads::zr1
