/*
 * HmbBlock registers itself in the HostFpga window when it is built and removes itself when it is
 * destroyed. Its registers live in a map seeded with the signature (chosen by version),
 * capabilities and page offset. The two buffer enables are held as flags and shown through offset
 * 4 on version 1 and offset 20 on version 2. writeHost checks the enables and the descriptor
 * count, then writes through the DMA bus at the programmed descriptor address. Every member takes
 * the one mutex.
 */
#include "host/hw/fpga/hmb_block.h"

#include "host/kal/dma_control.h"

namespace hosthw::fpga {

HmbBlock::HmbBlock(HostFpga& fpga, uint64_t offset, int version, uint32_t capabilities, uint32_t pageOffset)
    : fpga_(fpga), offset_(offset), version_(version) {
    regs_[0] = version == 1 ? 0x0DDBA111u : version == 2 ? 0xDEBBB0FFu : 0x12345678u;
    regs_[24] = capabilities;
    regs_[28] = pageOffset;
    fpga_.addBlock(offset, kSize, this);
}

HmbBlock::~HmbBlock() {
    fpga_.removeBlock(offset_);
}

uint32_t HmbBlock::read(uint64_t offset, unsigned) {
    std::lock_guard<std::mutex> guard(lock_);
    if (offset == 4 && version_ == 1) return first_ ? 1 : 0;
    // Both buffers enabled reads 0x44.
    if (offset == 20) return (first_ ? 4u : 0u) | (second_ ? 0x40u : 0u);
    auto it = regs_.find(offset);
    return it == regs_.end() ? 0 : it->second;
}

void HmbBlock::write(uint64_t offset, unsigned, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    writes_.push_back({offset, value});
    if (offset == 4 && version_ == 1) {
        first_ = (value & 1) != 0;
        return;
    }
    // The commands are applied in order, so a write that sets both 1 and 2 leaves the buffer
    // disabled.
    if (offset == 20) {
        if (value & 1) first_ = true;
        if (value & 2) first_ = false;
        if (value & 16) second_ = true;
        if (value & 32) second_ = false;
        return;
    }
    // Writes to the read-only registers are still logged but do not change them.
    if (offset == 0 || offset == 24 || offset == 28) return;
    regs_[offset] = value;
}

uint32_t HmbBlock::reg(uint64_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = regs_.find(offset);
    return it == regs_.end() ? 0 : it->second;
}

bool HmbBlock::firstEnabled() {
    std::lock_guard<std::mutex> guard(lock_);
    return first_;
}

bool HmbBlock::secondEnabled() {
    std::lock_guard<std::mutex> guard(lock_);
    return second_;
}

std::vector<std::pair<uint64_t, uint32_t>> HmbBlock::writes() {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

uint64_t HmbBlock::descriptorAddress(uint32_t index, bool second) {
    std::lock_guard<std::mutex> guard(lock_);
    // Descriptor i keeps its low address word at 256 + 16i and its high word 4 bytes later; index
    // 2 uses 288 and 292. The second buffer uses 32/36 and version 1 uses 12/16.
    uint64_t low = 256 + 16 * uint64_t{index};
    if (second) low = 32;
    if (version_ == 1) low = 12;
    return uint64_t{regs_[low]} | (uint64_t{regs_[low + 4]} << 32);
}

bool HmbBlock::writeHost(uint32_t index, uint64_t offset, const void* data, uint64_t length, bool second) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (second ? !second_ : !first_) return false;
        // The descriptors in use are the low 16 bits of register 8: a value of 3 allows indices 0
        // to 2.
        if (!second && index >= (regs_[8] & 0xFFFF)) return false;
        if (version_ == 1 && (second || index != 0)) return false;
    }
    // The lock is released first because descriptorAddress takes the same non-recursive mutex.
    return hostkal::dma::writeBus(descriptorAddress(index, second) + offset, data, length);
}

// Signature, capabilities and page offset survive, as they do after construction.
void HmbBlock::clearRegisters() {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t signature = regs_[0], capabilities = regs_[24], page = regs_[28];
    regs_.clear();
    regs_[0] = signature;
    regs_[24] = capabilities;
    regs_[28] = page;
    first_ = second_ = false;
}

}  // namespace hosthw::fpga
