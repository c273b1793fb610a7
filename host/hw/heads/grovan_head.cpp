/*
 * Models a Grovan head's register window over four HeadSpace boards, with the AutoHW engine, link
 * state and fault knobs under one mutex. An access enters at read or write. When the head is
 * cabled, the Bravant aux span goes to the fabric first, and a fabric-reported link gates
 * everything else. boardOf then routes by offset to the Bravant board or to the bias, Acc0 or Acc1
 * board behind its link. Bravant writes also drive master setup and the side effects in
 * bravantWriteLocked. startEngineLocked recomputes links and rails for the mode, and publishLocked
 * rebuilds the AutoConfig status word from that state; mode, presence and never-link knobs rerun
 * the engine.
 */
#include "host/hw/heads/grovan_head.h"

namespace hosthw::heads {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kLinkLost = 0xE8808801u;
constexpr uint32_t kTraining = (1u << 0) | (1u << 2) | (1u << 8);
constexpr uint32_t kResetBits = (1u << 12) | (1u << 13);
constexpr uint32_t kLinkUp = 1u << 8;
constexpr uint32_t kConnected = 1u << 14;
constexpr uint32_t kSlaveSetup = 0x10;
constexpr uint32_t kCoreReset = 1u << 4;
constexpr uint32_t kStopBit = 1u << 24;
constexpr uint32_t kRailsHalf = 0x1111;
constexpr uint32_t kRailsAll = 0x3F73;
constexpr uint32_t kAccRailsGood = 0x50101;
constexpr uint32_t kAccRailsPort[2] = {0xF, 0xF00};
constexpr uint32_t kDacDone = 0x11;
constexpr uint32_t kDacBusy = 0x100;
constexpr uint32_t kAdcAck = 1u << 16;

std::shared_ptr<storage::Medium> orBlank(std::shared_ptr<storage::Medium> medium) {
    // A null medium becomes a blank one, so flash_ always has a medium.
    return medium ? std::move(medium) : storage::SerialFlash::blankMedium();
}

}  // namespace

GrovanHead::GrovanHead(uint32_t base, std::shared_ptr<storage::Medium> flash, AutoHwMode mode)
    : base_(base),
      flash_(orBlank(std::move(flash))),
      bravant_(base),
      quorvale_(base + kQuorvale),
      kelvara0_(base + kKelvara[0]),
      kelvara1_(base + kKelvara[1]),
      mode_(mode) {
    bravant_.flashEngine().setMedium(&flash_);
    bravant_.setState(kSlaveSetup, 1);  // the Bravant board is ready once the basecard reaches it
    std::lock_guard<std::mutex> guard(lock_);
    // The Locked helpers expect lock_ held, even during construction.
    startEngineLocked();
}

void GrovanHead::cableTo(bringup::QuillonFabric& fabric, boards::BoardBus& bus, int port) {
    fabric.setHead(port, bringup::SlaveIdentity{161, BravantBoard::kRevision, BravantBoard::kOldestCompatible});
    {
        std::lock_guard<std::mutex> guard(lock_);
        fabric_ = &fabric;
        bus_ = &bus;
        port_ = port;
    }
    // In front of the fabric, so the head sees its own slave endpoint's writes (core reset,
    // pass-through) after the fabric, which keeps answering that endpoint, has taken them.
    bus.detach(&fabric);
    bus.attach(this);
    bus.attach(&fabric);
}

void GrovanHead::uncable() {
    bringup::QuillonFabric* fabric = nullptr;
    boards::BoardBus* bus = nullptr;
    int port = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The members are cleared under the lock, and the bus and fabric are called after it is
        // released, so a call back into read or write during detach cannot block on lock_.
        std::swap(fabric, fabric_);
        std::swap(bus, bus_);
        std::swap(port, port_);
    }
    // Nulls left by a prior uncable make a second call do nothing.
    if (bus != nullptr) bus->detach(this);
    if (fabric != nullptr) fabric->removeHead(port);
}

// Unsigned subtraction wraps addresses below base_ to large values, so one compare checks both
// ends; with base 0x9000, address 0x8FFC gives 0xFFFFFFFC and is not covered.
bool GrovanHead::covers(uint32_t address) const { return address - base_ < kSpan; }

// A head with no fabric always counts as up.
bool GrovanHead::cabledAndUp() const { return fabric_ == nullptr || fabric_->headReachable(port_); }

bool GrovanHead::training(const Link& link) const {
    // All three bits are needed and neither reset bit may be set: 0x105 trains, 5 does not, 0x1105
    // does not.
    return (link.setup & kTraining) == kTraining && (link.setup & kResetBits) == 0;
}

HeadSpace* GrovanHead::boardOf(uint32_t offset, int& link) {
    // link stays -1 for the Bravant board; otherwise it is the GrovanLink index, and every offset
    // from kKelvara[1] on maps to Acc1.
    link = -1;
    if (offset < kQuorvale) return &bravant_;
    if (offset < kKelvara[0]) {
        link = static_cast<int>(GrovanLink::kBias);
        return &quorvale_;
    }
    if (offset < kKelvara[1]) {
        link = static_cast<int>(GrovanLink::kAcc0);
        return &kelvara0_;
    }
    link = static_cast<int>(GrovanLink::kAcc1);
    return &kelvara1_;
}

void GrovanHead::startEngineLocked() {
    for (Link& link : links_) {
        link.linked = false;
        link.slaveEnabled = false;
    }
    // Outside running, or once stopped, every link stays down and rails and bias power keep their
    // last values.
    if (mode_ == AutoHwMode::kRunning && !stopped_) {
        // AutoHW powers the boards and links every one that is there.
        for (int i = 0; i < 3; ++i) {
            // Accessory links are skipped when their port is empty; the bias link is always tried.
            if (i > 0 && !accPresent_[i - 1]) continue;
            links_[i].linked = !links_[i].never;
            links_[i].slaveEnabled = links_[i].linked;
            // Setup 5 lacks bit 8, so a link held down by never is not in training until the
            // driver writes its master.
            links_[i].setup = 5;
        }
        if (!railsStuck_) bravant_.setState(kPowerRailsStatus, kRailsAll);
        // Acc rails: the good base, plus each present port's nibble, minus stuck bits.
        accRails_ = kAccRailsGood;
        for (int port = 0; port < 2; ++port) {
            if (accPresent_[port]) accRails_ |= kAccRailsPort[port];
        }
        accRails_ &= ~accRailsStuck_;
        // Bias power comes on only when the bias link came up, without the stuck bits.
        if (links_[0].linked) quorvale_.setState(kBiasPowerSetup, kBiasAllOn & ~biasStuck_);
    }
    publishLocked();
}

void GrovanHead::publishLocked() {
    // Presence bits show in every mode, even not running.
    uint32_t status = 0;
    for (int port = 0; port < 2; ++port) {
        if (accPresent_[port]) status |= kAccPresent[port];
    }
    switch (mode_) {
        case AutoHwMode::kRunning:
            status |= kValid | kBravantPowered;
            if (links_[0].linked) status |= kBiasLinked | kBiasPowered;
            for (int port = 0; port < 2; ++port) {
                if (links_[port + 1].linked) status |= kAccLinked[port] | kAccPowered[port];
            }
            if (stopped_) status |= kStopped;
            // A held core reset clears only Valid; the other running bits stay.
            if (coreReset_) status &= ~kValid;
            break;
        case AutoHwMode::kNotRunning:
            break;
        case AutoHwMode::kDisabled:
            status |= kValid | kStopped;
            break;
        case AutoHwMode::kHardwareError:
            status |= kValid | kHwError;
            break;
        case AutoHwMode::kFirmwareError:
            status |= kValid | kFwError;
            break;
    }
    // Forced bits override the mode's; a bit both forced set and forced clear reads clear.
    status = (status | forceSet_) & ~forceClear_;
    bravant_.setState(kAutoConfig, status);
}

uint32_t GrovanHead::read(uint32_t address) {
    const uint32_t offset = address - base_;
    // When cabled, the aux span is answered by the fabric alone; the head's own state is not
    // consulted.
    if (fabric_ != nullptr && offset < kBravantAuxSpan) return fabric_->read(address);
    if (!cabledAndUp()) return kLinkLost;
    std::lock_guard<std::mutex> guard(lock_);
    int index = -1;
    HeadSpace* board = boardOf(offset, index);
    if (index >= 0) {
        Link& link = links_[index];
        const bool present = index == 0 || accPresent_[index - 1];
        // An empty port or a link that is down reads all ones.
        if (!present || !link.linked) return kAllOnes;
        // A slave-setup read reports the enable state (0 when neverReady) rather than the board's
        // stored value.
        if (address - board->base() == kSlaveSetup) return link.slaveEnabled && !link.neverReady ? 1u : 0u;
        return board->read(address);
    }
    if (offset == kBiasMaster || offset == kAccMaster[0] || offset == kAccMaster[1]) {
        const int which = offset == kBiasMaster ? 0 : (offset == kAccMaster[0] ? 1 : 2);
        Link& link = links_[which];
        // Training completes on the master status read. Writing 0x105 to the master, then 1 to the
        // slave setup, makes the next master read link and show bit 8.
        if (!link.linked && training(link) && link.slaveEnabled && !link.never) link.linked = true;
        uint32_t value = link.linked ? kLinkUp : 0;
        // Connected follows presence alone, whether or not the link is up.
        if (which > 0 && accPresent_[which - 1]) value |= kConnected;
        return value;
    }
    if (offset >= kAdcResult0 && offset < kAdcResult0 + 0x20) {
        // Every read of any of the eight result registers counts; a channel request resets the
        // count.
        ++adcReads_;
        const uint32_t value = bravant_.state(offset);
        // A late conversion: the acknowledge shows only from the given read since the request on.
        if (adcAckAfterReads_ != 0 && adcReads_ < adcAckAfterReads_) return value & ~kAdcAck;
        return value;
    }
    // The accessory rails come from the model's own word, not from the Bravant board's stored
    // state.
    if (offset == kAccRails) return accRails_;
    return bravant_.read(address);
}

void GrovanHead::masterWriteLocked(int index, uint32_t value) {
    Link& link = links_[index];
    link.setup = value;
    // A reset bit, or bit 0 clear, drops the link and the slave enable; any other value keeps the
    // current link.
    if ((value & kResetBits) != 0 || (value & 1u) == 0) {
        link.linked = false;
        link.slaveEnabled = false;
    }
}

void GrovanHead::slaveSetupWriteLocked(int index, uint32_t value) {
    Link& link = links_[index];
    const bool present = index == 0 || accPresent_[index - 1];
    // Writes are ignored unless the link is up or its master is training, and the board is
    // present.
    if (!(link.linked || training(link)) || !present) return;
    // Bit 1 drops the link and bit 0 enables the slave. With both set the slave ends enabled but
    // unlinked until the next training master read.
    if ((value & 2u) != 0) {
        link.slaveEnabled = false;
        link.linked = false;
    }
    if ((value & 1u) != 0) link.slaveEnabled = true;
}

void GrovanHead::bravantWriteLocked(uint32_t offset, uint32_t value) {
    switch (offset) {
        case kBravantSlaveSetup:
            // Bit 4 holds the core reset; only its release reruns the engine, and only running
            // mode clears a stop there.
            if ((value & kCoreReset) != 0) {
                coreReset_ = true;
            } else if (coreReset_) {
                coreReset_ = false;
                if (mode_ == AutoHwMode::kRunning) stopped_ = false;
                startEngineLocked();
            }
            publishLocked();
            break;
        case kAutoConfig:
            // Clearing bit 24 later does not restart the engine; only a core reset release or
            // setMode does.
            if ((value & kStopBit) != 0 && mode_ == AutoHwMode::kRunning) stopped_ = true;
            publishLocked();
            break;
        case kAccRails: {
            // The bits in 0x150000 and 0x202 always take the written value. Bits 0-3 change only
            // when bit 4 is written, and 0xF00 only when bit 12 is. Stuck bits are then cleared.
            uint32_t applied = accRails_;
            applied = (applied & ~0x150000u) | (value & 0x150000u);
            applied = (applied & ~0x202u) | (value & 0x202u);
            if ((value & 0x10u) != 0) applied = (applied & ~0xFu) | (value & 0xFu);
            if ((value & 0x1000u) != 0) applied = (applied & ~0xF00u) | (value & 0xF00u);
            accRails_ = applied & ~accRailsStuck_;
            break;
        }
        case kPowerRailsSetup:
            if (!railsStuck_) {
                uint32_t status = 0;
                // Any of 0x110 gives the half rails and any of 0x220 all rails; kRailsAll contains
                // kRailsHalf, so both give all, and 0 clears the status.
                if ((value & 0x110u) != 0) status |= kRailsHalf;
                if ((value & 0x220u) != 0) status |= kRailsAll;
                bravant_.setState(kPowerRailsStatus, status);
            }
            break;
        case kOffsetDac:
            if ((value & 0x10u) != 0) bravant_.setState(kOffsetDac, dacStuck_ ? kDacBusy : kDacDone);
            break;
        case kAdcMailbox:
            // Any channel bit restarts the read count behind the delayed acknowledge.
            if ((value & 0xFFu) != 0) adcReads_ = 0;
            for (uint32_t channel = 0; channel < 8; ++channel) {
                const uint32_t result = kAdcResult0 + 4 * channel;
                // Within each channel the clear comes first, so a write with bit 8 and that
                // channel's bit ends acknowledged.
                if ((value & 0x100u) != 0) bravant_.setState(result, bravant_.state(result) & ~kAdcAck);
                if ((value & (1u << channel)) != 0 && !adcSilent_) bravant_.setState(result, kAdcAck | adc_[channel]);
            }
            break;
        default:
            // The fan-area offsets keep only the low byte: 0x1234 stores 0x34.
            if (offset >= 0x700 && offset < kFanControl) bravant_.setState(offset, value & 0xFF);
            break;
    }
}

void GrovanHead::write(uint32_t address, uint32_t value) {
    const uint32_t offset = address - base_;
    // Aux-span writes go to the fabric and then fall through, so the head also acts on them (core
    // reset at kBravantSlaveSetup).
    if (fabric_ != nullptr && offset < kBravantAuxSpan) fabric_->write(address, value);
    if (!cabledAndUp()) return;
    std::lock_guard<std::mutex> guard(lock_);
    int index = -1;
    HeadSpace* board = boardOf(offset, index);
    if (index >= 0) {
        const bool setupWrite = address - board->base() == kSlaveSetup;
        if (setupWrite) slaveSetupWriteLocked(index, value);
        const bool present = index == 0 || accPresent_[index - 1];
        // Slave-setup writes always reach the board; other writes are dropped when the port is
        // empty or the link is down.
        if (setupWrite || (present && links_[index].linked)) board->write(address, value);
        if (index == 0 && offset == kQuorvale + kBiasPowerSetup && biasStuck_ != 0) {
            // Stuck bias bits are cleared again after the board stores the write, so they never
            // read back set.
            quorvale_.setState(kBiasPowerSetup, quorvale_.state(kBiasPowerSetup) & ~biasStuck_);
        }
        return;
    }
    bravant_.write(address, value);
    // The board takes the write before these steps, so any state they set is set last.
    if (offset == kBiasMaster) masterWriteLocked(0, value);
    if (offset == kAccMaster[0]) masterWriteLocked(1, value);
    if (offset == kAccMaster[1]) masterWriteLocked(2, value);
    bravantWriteLocked(offset, value);
}

void GrovanHead::setMode(AutoHwMode mode) {
    std::lock_guard<std::mutex> guard(lock_);
    mode_ = mode;
    // Clears a stop, so the new mode starts from scratch.
    stopped_ = false;
    startEngineLocked();
}

void GrovanHead::setAccessoryPresent(int port, bool present) {
    std::lock_guard<std::mutex> guard(lock_);
    accPresent_[port] = present;
    startEngineLocked();
}

void GrovanHead::forceStatusBits(uint32_t set, uint32_t clear) {
    std::lock_guard<std::mutex> guard(lock_);
    forceSet_ = set;
    forceClear_ = clear;
    publishLocked();
}

void GrovanHead::setNeverLinks(GrovanLink link, bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    links_[static_cast<int>(link)].never = never;
    startEngineLocked();
}

void GrovanHead::setNeverReady(GrovanLink link, bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    // No engine rerun; this takes effect at the next slave-setup read.
    links_[static_cast<int>(link)].neverReady = never;
}

void GrovanHead::setRailsStuck(bool stuck) {
    std::lock_guard<std::mutex> guard(lock_);
    railsStuck_ = stuck;
    // Zeroes the status now; later setup writes and engine runs leave it alone while stuck.
    if (stuck) bravant_.setState(kPowerRailsStatus, 0);
}

void GrovanHead::setDacStuck(bool stuck) {
    std::lock_guard<std::mutex> guard(lock_);
    dacStuck_ = stuck;
}

void GrovanHead::setAdcSilent(bool silent) {
    std::lock_guard<std::mutex> guard(lock_);
    adcSilent_ = silent;
}

void GrovanHead::setAdcAckAfterReads(uint32_t reads) {
    std::lock_guard<std::mutex> guard(lock_);
    adcAckAfterReads_ = reads;
}

uint32_t GrovanHead::adcResultReads() {
    std::lock_guard<std::mutex> guard(lock_);
    return adcReads_;
}

void GrovanHead::setAdcReading(int channel, uint16_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    // The channel is masked into range: channel 9 sets channel 1.
    adc_[channel & 7] = value;
}

void GrovanHead::setIrqStatus(uint32_t s1, uint32_t s2) {
    bravant_.setState(kIrqReg1, s1);
    bravant_.setState(kIrqReg2, s2);
}

uint32_t GrovanHead::autoConfigStatus() { return bravant_.state(kAutoConfig); }

bool GrovanHead::linked(GrovanLink link) {
    std::lock_guard<std::mutex> guard(lock_);
    return links_[static_cast<int>(link)].linked;
}

std::vector<uint32_t> GrovanHead::writesTo(uint32_t offset) {
    // Linked boards get board-relative offsets; Bravant offsets stay head-relative because that
    // board starts at base_.
    if (offset >= kKelvara[1]) return kelvara1_.writesTo(offset - kKelvara[1]);
    if (offset >= kKelvara[0]) return kelvara0_.writesTo(offset - kKelvara[0]);
    if (offset >= kQuorvale) return quorvale_.writesTo(offset - kQuorvale);
    return bravant_.writesTo(offset);
}

uint32_t GrovanHead::lastWrite(uint32_t offset) {
    const auto writes = writesTo(offset);
    // 0 when nothing was written, which reads the same as a written 0.
    return writes.empty() ? 0 : writes.back();
}

void GrovanHead::setAccRailsStuck(uint32_t bits) {
    std::lock_guard<std::mutex> guard(lock_);
    accRailsStuck_ = bits;
    // Stuck bits are cleared now and again on every engine run and rails write.
    accRails_ &= ~bits;
}

void GrovanHead::setBiasPowerStuck(uint32_t bits) {
    std::lock_guard<std::mutex> guard(lock_);
    biasStuck_ = bits;
    // Cleared now and again after every write to the bias PowerSetup and every engine run.
    quorvale_.setState(kBiasPowerSetup, quorvale_.state(kBiasPowerSetup) & ~bits);
}

uint32_t GrovanHead::accRails() {
    std::lock_guard<std::mutex> guard(lock_);
    return accRails_;
}

}  // namespace hosthw::heads
