/*
 * Answers the LO1 board's register bus from several sources: the two LMX2592 chip models, six
 * lock-management blocks built over those chips and the test's lock knobs, the HMC703
 * reference-PLL model, per-port sensor state, a few setup registers, and a map of plain words
 * filled with reset values. Each public call takes lock_ first, so readLocked and the private
 * helpers run with the mutex held. A write into a chip window compares the chip's lock before and
 * after, and when the write drops the lock it clears the armed bit of every block that watches
 * that chip. The test knobs change the same state under the same mutex.
 */
#include "host/hw/lo1/lo1_board.h"

#include <cmath>

#include "core/platform/status.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "host/hw/board_model_common.h"

namespace hosthw::lo1 {

using boardmodel::ResetSeeder;

namespace {

// Writes to these addresses are only appended to requests_, and reads of them return 0.
constexpr uint32_t kWriteOnly[] = {0x3100, 0x5100, 0x7208, 0x7154};

}  // namespace

// The seeder is given words_, and the three register maps are built over it at their window bases
// and flushed, so each map's words land in words_ before the board answers any access.
Lo1Board::Lo1Board() {
    ResetSeeder seeder{&words_};
    nQOAPALS100::tStatus status;
    nLo1TransmitRegMap::tLo1TransmitRegMapT<ResetSeeder> tx(&seeder, status, kTransmitBase, 0, kWindowSize);
    nLo1ReceiveRegMap::tLo1ReceiveRegMapT<ResetSeeder> rx(&seeder, status, kReceiveBase, 0, kWindowSize);
    nLo1CommonRegMap::tLo1CommonRegMapT<ResetSeeder> common(&seeder, status, kCommonBase, 0, kWindowSize);
    tx.flushRegMap(true, status);
    rx.flushRegMap(true, status);
    common.flushRegMap(true, status);
    // These entries are removed after seeding because reads of these addresses are answered
    // elsewhere: the request registers read 0 and the HMC703 word reads the chip id.
    for (uint32_t address : kWriteOnly) words_.erase(address);
    words_.erase(kHmc703);
}

// Each window spans kWindowSize bytes from its base; for example, 0x7400 falls inside the common
// window, which runs from 0x7000 to 0x7800.
bool Lo1Board::covers(uint32_t address) const {
    return boardmodel::inWindows({kTransmitBase, kReceiveBase, kCommonBase}, kWindowSize, address);
}

// Returns the index into kLockMgmt of the 0x10-byte block that holds the address; callers treat a
// negative result as no block.
int Lo1Board::lockBlockOf(uint32_t address) const { return boardmodel::blockOf(kLockMgmt, 0x10, address); }

int Lo1Board::synthOf(uint32_t address) const { return boardmodel::blockOf(kSynth, 0x100, address); }

// The checks run in a fixed order: the chip windows first, then the lock blocks, the mmWave
// sensors, the fixed registers, the request registers, and finally the plain words. The word index
// is the byte offset divided by 4, so 0x74FC reads word 63, which holds Register64.
uint32_t Lo1Board::readLocked(uint32_t address) {
    const int synth = synthOf(address);
    if (synth >= 0) return chips_[synth].read((address - kSynth[synth]) / 4);
    const int block = lockBlockOf(address);
    if (block >= 0) {
        // The time is read once, so the lock and settled answers describe the same moment.
        const uint64_t now = Lmx2592Model::now();
        return boardmodel::lockBlockRead(words_, kLockMgmt[block], address - kLockMgmt[block], blockLocked(block, now),
                                         blockSettled(block, now));
    }
    for (size_t port = 0; port < kMmWaveLo.size(); ++port) {
        if (address == kMmWaveLo[port] + 0x10) {
            // The channel comes from bits 1:0 of the stored select word; if the select register
            // was never written, channel 0 is read.
            auto select = words_.find(kMmWaveLo[port] + 0x0C);
            return adc_[port][select == words_.end() ? 0 : select->second & 0x3u];
        }
        if (address == kMmWaveLo[port] + 0x18) return temperature_[port];
    }
    switch (address) {
        case kHmc703:
            return kHmc703ChipId;
        case kHmc703LockDetectState:
            return hmc_.lockState(words_[kRefRoutingSetup], Lmx2592Model::now());
        case kHmc703LockDetectState + 4:
        case kHmc703LockDetectState + 8:
            return 0;
        case kBoardRevision:
            // Revision 2, the default, reads back as 0xD.
            return ~revision_ & 0xFu;
        case kIrqReg:
            return irq_;
        default:
            break;
    }
    for (uint32_t wo : kWriteOnly) {
        if (address == wo) return 0;
    }
    // The find does not create an entry, so an unknown address reads 0 and the map does not grow.
    auto it = words_.find(address);
    return it == words_.end() ? 0 : it->second;
}

uint32_t Lo1Board::read(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    return readLocked(address);
}

uint32_t Lo1Board::peek(uint32_t address) {
    return read(address);
}

void Lo1Board::write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    const int synth = synthOf(address);
    if (synth >= 0) {
        const uint32_t word = (address - kSynth[synth]) / 4;
        // Lock is sampled before the write and after it. A Register0 write that starts a
        // calibration drops a locked chip at once, and that drop clears the armed bits; a chip
        // that was already unlocked clears nothing.
        const bool wasLocked = chips_[synth].locked(Lmx2592Model::now());
        chips_[synth].write(word, value, Lmx2592Model::now());
        if (wasLocked && !chips_[synth].locked(Lmx2592Model::now())) chipLostLock(synth);
        return;
    }
    const int block = lockBlockOf(address);
    if (block >= 0) {
        boardmodel::lockBlockWrite(words_, address, address - kLockMgmt[block], value,
                                   blockLocked(block, Lmx2592Model::now()));
        return;
    }
    for (uint32_t wo : kWriteOnly) {
        if (address == wo) {
            // The value is recorded but not stored, so later reads still return 0.
            requests_[address].push_back(value);
            return;
        }
    }
    switch (address) {
        case kHmc703:
            requests_[address].push_back(value);
            hmc_.resetStrobeWritten(value);
            return;
        case kHmc703LockDetectReg:
            // The value is also kept as a plain word, so it reads back. The HMC703 model receives
            // the current time, which starts its settle timing.
            words_[address] = value;
            hmc_.lockDetectWritten(value, Lmx2592Model::now());
            return;
        case kIrqReg:
            // Only strobe bits 2, 3, 6 and 7 are recorded, so a write of 0xFF records 0xCC. irq_
            // is left unchanged, so reads keep returning the injected bits.
            irqStrobes_.push_back(value & 0xCCu);
            return;
        case kHmc703LockDetectState:
        case kHmc703LockDetectState + 4:
        case kHmc703LockDetectState + 8:
        case kBoardRevision:
        case kSetup + 0x08:  // power status
            return;          // read-only
        default:
            break;
    }
    // Writes to the ADC value and temperature registers are dropped because reads of them come
    // from the board's state. The select register at +0x0C falls through and is stored as a plain
    // word.
    for (size_t port = 0; port < kMmWaveLo.size(); ++port) {
        if (address == kMmWaveLo[port] + 0x10 || address == kMmWaveLo[port] + 0x18) return;
    }
    words_[address] = value;
}

uint32_t Lo1Board::lmx(int chip, uint32_t word) {
    std::lock_guard<std::mutex> guard(lock_);
    // at() throws for any chip other than 0 or 1.
    return chips_.at(chip).read(word);
}

bool Lo1Board::blockLocked(int block, uint64_t now) const {
    const int chip = chipOfBlock(block);
    // A reference block (chip -1) follows only its knob. An LO1A or LO1B block also needs its chip
    // to be locked.
    return locked_[block] && (chip < 0 || chips_[chip].locked(now));
}

bool Lo1Board::blockSettled(int block, uint64_t now) {
    if (!blockLocked(block, now)) return false;
    const int chip = chipOfBlock(block);
    // A chip locked since power-on reports lockedSince 0 and counts as settled at once.
    if (chip < 0 || chips_[chip].lockedSince() == 0) return true;
    // The count is bits 0-30 of the block's Timeout word at +4. At 25 ns per count, a count of 400
    // settles 10 us after lock.
    const uint64_t count = words_[kLockMgmt[block] + 4] & 0x7FFFFFFFu;
    return now - chips_[chip].lockedSince() >= count * 25;  // 40 counts per microsecond
}

// Both sides' blocks of the chip lose their armed bit, as the hardware clears it on a loss of lock.
void Lo1Board::chipLostLock(int chip) {
    // Blocks 0 and 3 watch chip 0, and blocks 1 and 4 watch chip 1, so each chip clears the armed
    // bits of two blocks.
    for (int block = 0; block < static_cast<int>(kLockMgmt.size()); ++block) {
        if (chipOfBlock(block) == chip) words_[kLockMgmt[block]] &= ~0x2u;
    }
}

void Lo1Board::setSynthLockDelay(int chip, uint64_t nanoseconds) {
    std::lock_guard<std::mutex> guard(lock_);
    chips_.at(chip).setLockDelay(nanoseconds);
}

void Lo1Board::setSynthNeverLocks(int chip, bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    chips_.at(chip).setNeverLocks(never);
}

void Lo1Board::loseSynthLock(int chip) {
    std::lock_guard<std::mutex> guard(lock_);
    chips_.at(chip).loseLock();
    // The model's loseLock does not pass through write, so the armed bits are cleared here.
    chipLostLock(chip);
}

uint32_t Lo1Board::synthCalibrations(int chip) {
    std::lock_guard<std::mutex> guard(lock_);
    return chips_.at(chip).calibrations();
}

bool Lo1Board::synthLocked(int chip) {
    std::lock_guard<std::mutex> guard(lock_);
    return chips_.at(chip).locked(Lmx2592Model::now());
}

std::vector<uint32_t> Lo1Board::writesTo(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] creates an empty entry for an address never written; the caller receives a copy.
    return requests_[address];
}

uint32_t Lo1Board::hmc703ResetStrobes() {
    std::lock_guard<std::mutex> guard(lock_);
    return hmc_.resetStrobes();
}

bool Lo1Board::hmc703Locked() {
    std::lock_guard<std::mutex> guard(lock_);
    return hmc_.locked(words_[kRefRoutingSetup], Lmx2592Model::now());
}

void Lo1Board::setRefPllSettleTime(uint64_t nanoseconds) {
    std::lock_guard<std::mutex> guard(lock_);
    hmc_.setSettleTime(nanoseconds);
}

void Lo1Board::setRefPllNeverLocks(bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    hmc_.setNeverLocks(never);
}

void Lo1Board::setExternalReferencePresent(bool present) {
    std::lock_guard<std::mutex> guard(lock_);
    hmc_.setExternalReferencePresent(present);
}

uint32_t Lo1Board::refPllLockAttempts() {
    std::lock_guard<std::mutex> guard(lock_);
    return hmc_.lockAttempts();
}

void Lo1Board::setRevision(uint32_t revision) {
    std::lock_guard<std::mutex> guard(lock_);
    revision_ = revision & 0xFu;
}

void Lo1Board::injectIrq(uint32_t bits) {
    std::lock_guard<std::mutex> guard(lock_);
    irq_ = bits;
}

std::vector<uint32_t> Lo1Board::irqStrobes() {
    std::lock_guard<std::mutex> guard(lock_);
    return irqStrobes_;
}

void Lo1Board::setLocked(int block, bool locked) {
    std::lock_guard<std::mutex> guard(lock_);
    locked_.at(block) = locked;
    // Only a loss of lock clears the armed bit; setting the knob back to locked does not restore
    // it.
    if (!locked) words_[kLockMgmt[block]] &= ~0x2u;
}

void Lo1Board::setTemperature(int port, double celsius, bool badSensor) {
    std::lock_guard<std::mutex> guard(lock_);
    // The value is rounded to 16 counts per degree and kept to 13 bits. For example, -5.5 degrees
    // gives -88, which is stored as 0x1FA8; 40 degrees gives 0x280.
    const int32_t counts = static_cast<int32_t>(std::lround(celsius * 16));
    temperature_.at(port) = (static_cast<uint32_t>(counts) & 0x1FFFu) | (badSensor ? 0x10000u : 0u);
}

void Lo1Board::setAdcSample(int port, uint16_t sample) {
    std::lock_guard<std::mutex> guard(lock_);
    // The same sample is written to all four channels, so every select value reads it.
    adc_.at(port).fill(sample);
}

void Lo1Board::setAdcSample(int port, uint32_t channel, uint32_t sample) {
    std::lock_guard<std::mutex> guard(lock_);
    adc_.at(port).at(channel) = sample;
}

}  // namespace hosthw::lo1
