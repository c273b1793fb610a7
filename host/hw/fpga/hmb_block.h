// The virtual host-memory-buffer block in the FPGA window, version 1 or 2: signature at 0, version-1
// enable at 4, descriptors in use at 8, addresses and attributes as plain registers, version-2
// commands at 20 (1/2 enable/disable the buffer, 16/32 the second one; reads show the enables in bits
// 2 and 6), capabilities at 24, the register page's offset at 28. Every write is recorded. The logic
// writes host memory through the bus address of a descriptor the driver programmed, as the FPGA does.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "host/hw/fpga/host_fpga.h"

namespace hosthw::fpga {

class HmbBlock : public Block {
  public:
    static constexpr uint64_t kSize = 0x300;

    // Registers itself at offset; capabilities is register 24 of a version-2 block.
    HmbBlock(HostFpga& fpga, uint64_t offset, int version, uint32_t capabilities = 0x00141404,
             uint32_t pageOffset = 0x8000);
    ~HmbBlock() override;

    uint32_t read(uint64_t offset, unsigned width) override;
    void write(uint64_t offset, unsigned width, uint32_t value) override;

    uint32_t reg(uint64_t offset);
    bool firstEnabled();
    bool secondEnabled();
    std::vector<std::pair<uint64_t, uint32_t>> writes();
    void clearRegisters();  // what a reprogrammed FPGA starts with
    // The bus address in descriptor index (the second buffer's with second set), as programmed.
    uint64_t descriptorAddress(uint32_t index, bool second = false);
    // Writes length bytes at offset from the descriptor's address into host memory, as the logic does:
    // only while that buffer is enabled and, for the first buffer, the descriptor is in use. False when
    // it cannot (disabled, unused descriptor, no host memory there).
    bool writeHost(uint32_t index, uint64_t offset, const void* data, uint64_t length, bool second = false);

  private:
    HostFpga& fpga_;
    uint64_t offset_;
    int version_;
    std::mutex lock_;
    std::map<uint64_t, uint32_t> regs_;
    bool first_ = false;
    bool second_ = false;
    std::vector<std::pair<uint64_t, uint32_t>> writes_;
};

}  // namespace hosthw::fpga
