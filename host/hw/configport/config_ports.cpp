/*
 * Models the bridge's configuration-port registers and the clock chip on port 3. Plain offsets are
 * kept as 32-bit words in a map and served with byte-lane masking. The command and data registers
 * run an indirect access to per-port targets. The SPI status word reports busy for a set number of
 * reads after each transfer, and dataWrite passes whole SPI words from the port 3 window to the
 * Cdce18005, which reverses and files them. One mutex guards the state.
 */
#include "host/hw/configport/config_ports.h"

namespace hosthw {

namespace {

uint32_t reverse32(uint32_t value) {
    uint32_t result = 0;
    // Bit i moves to bit 31-i, so 0x00000001 becomes 0x80000000.
    for (int i = 0; i < 32; ++i) result |= ((value >> i) & 1u) << (31 - i);
    return result;
}

// I/O port 2 is target {t0 0, t1 2, t2 0, t3 0, t4 0} on port 0: t1 sits in bits 8-10.
constexpr uint32_t kTargetMask = 0x00FFFF00;
constexpr uint32_t kIoPort2Target = 2u << 8;

}  // namespace

void Cdce18005::receive(uint32_t wireWord) {
    const uint32_t word = reverse32(wireWord);
    wireWords_.push_back(wireWord);
    words_.push_back(word);
    // The low four bits after reversal pick one of the 16 registers, and a later word with the
    // same number replaces the earlier one.
    registers_[word & 0xF] = word;
}

void Cdce18005::clearLog() {
    wireWords_.clear();
    words_.clear();
}

ConfigPorts::ConfigPorts(const Options& options) : options_(options) {
    words_[kPortsMode] = options.portsMode;
    words_[kPortBlocks + kPortBlockSize * kClockChipPort] = options.clockPortBusSettings;
    busyReadsLeft_ = 0;
}

bool ConfigPorts::claims(uint64_t barOffset) const {
    // Cuts the FPGA loader's ranges out of the shared block before the block check below would
    // claim them.
    if (barOffset >= 0x440 && barOffset < 0x470) return false;
    if (barOffset >= 0x510 && barOffset < 0x514) return false;
    if (barOffset >= kBaseBlockBegin && barOffset < kBaseBlockEnd) return true;
    if (barOffset >= kPortBlocks && barOffset < kPortBlocks + kPortBlockSize * kPortCount) return true;
    return barOffset >= kConfigCommand && barOffset < kConfigData + 4;
}

uint32_t ConfigPorts::storedWord(uint64_t alignedOffset) const {
    auto it = words_.find(alignedOffset);
    return it == words_.end() ? 0 : it->second;
}

uint32_t ConfigPorts::read(uint64_t barOffset, unsigned width) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t aligned = barOffset & ~uint64_t{3};
    // A byte or halfword access uses its lane of the aligned word: offset 0x516 with width 2 gives
    // aligned 0x514 and shift 16.
    const unsigned shift = static_cast<unsigned>(barOffset - aligned) * 8;
    uint32_t word = 0;
    if (aligned == kConfigCommand) {
        word = command_;
    } else if (aligned == kConfigData) {
        word = data_;
    } else if (aligned == kSpiStatus) {
        ++spiStatusReads_;
        uint32_t busy = 0;
        if (busyReadsLeft_ > 0) {
            busy = 1;
            // UINT32_MAX is never counted down, so the status then stays busy on every read.
            if (busyReadsLeft_ != UINT32_MAX) --busyReadsLeft_;
        }
        // Bit 0 comes only from the busy countdown, never from what was written there.
        word = (storedWord(aligned) & ~1u) | busy;
    } else {
        word = storedWord(aligned);
    }
    // Width 1 gives 0xFF and width 2 gives 0xFFFF. Width 4 or more takes the whole word, because
    // shifting 1u by 32 is undefined.
    const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    return (word >> shift) & mask;
}

void ConfigPorts::write(uint64_t barOffset, unsigned width, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t aligned = barOffset & ~uint64_t{3};
    const unsigned shift = static_cast<unsigned>(barOffset - aligned) * 8;
    const uint32_t mask = (width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1)) << shift;
    // Merges the written lanes into the stored word: 0xAB written with width 1 at 0x515 over
    // 0x00004000 gives 0x0000AB00.
    const uint32_t merged = (storedWord(aligned) & ~mask) | ((value << shift) & mask);
    if (aligned == kConfigData) {
        data_ = merged;
        return;
    }
    if (aligned == kConfigCommand) {
        configCommand(merged);
        return;
    }
    words_[aligned] = merged;
}

void ConfigPorts::configCommand(uint32_t command) {
    const uint32_t port = command >> 24;
    const uint32_t target = command & kTargetMask;
    const uint64_t key = (uint64_t{port} << 32) | target;
    // Clears bit 2, read complete, on every command; only a read command sets it again below.
    command_ = command & ~4u;
    // Bit 0 is a write that stores the data register under the port and target bits. For I/O port
    // 2, data bit 1 enables and bit 0 disables, and bit 1 wins when both are set.
    if (command & 1u) {
        targets_[key] = data_;
        if (port == 0 && target == kIoPort2Target) {
            if (data_ & 2u)
                ioPort2Enabled_ = true;
            else if (data_ & 1u)
                ioPort2Enabled_ = false;
        }
    }
    // Bit 1 is a read. I/O port 2 answers 0xF0 when enabled and 0x01 when not, and other targets
    // answer their last written value or 0. A command with both bits writes first and then reads
    // back.
    if (command & 2u) {
        if (port == 0 && target == kIoPort2Target) {
            data_ = ioPort2Enabled_ ? 0xF0 : 0x01;
        } else {
            auto it = targets_.find(key);
            data_ = it == targets_.end() ? 0 : it->second;
        }
        command_ |= 4u;  // read complete
    }
}

bool ConfigPorts::dataWrite(unsigned port, uint64_t offset, unsigned width, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only port 3 has a device; other ports return false so that the caller's own image stands.
    if (port != kClockChipPort) return false;
    // Port 3's mode sits in bits 12-15 of the ports-mode word, so the default 0x00004000 gives 4.
    const uint32_t mode = (storedWord(kPortsMode) >> (4 * port)) & 0xF;
    // The chip hears only whole words sent while its port is in SPI mode.
    if (mode != 4 || offset != 0 || width != 4) return true;
    // Each accepted word restarts the busy countdown and replaces any reads left from the previous
    // transfer.
    clock_.receive(value);
    busyReadsLeft_ = options_.busyReadsPerTransfer;
    return true;
}

void ConfigPorts::setBusyReadsPerTransfer(uint32_t reads) {
    std::lock_guard<std::mutex> guard(lock_);
    options_.busyReadsPerTransfer = reads;
}

uint32_t ConfigPorts::configTarget(uint32_t port, uint32_t target) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Masks the target as configCommand does, so bits of target outside 8-23 are ignored.
    auto it = targets_.find((uint64_t{port} << 32) | (target & kTargetMask));
    return it == targets_.end() ? 0 : it->second;
}

}  // namespace hosthw
