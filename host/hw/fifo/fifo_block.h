// DMA FIFO blocks of the virtual host FPGA. A block is the FPGA side of one bridge DMA channel: three
// registers at the FIFO's register offset in the FPGA window (+0 control, +4 status, +8 bytes handed
// over) and the channel's endpoint, which takes data from the channel (host to FPGA) or gives data to
// it (FPGA to host) only as far as the host has handed bytes over (or the whole buffer, control 0x400).
//
// Control: 1 reset (status 0x1; an FPGA-to-host block also ends its channel's stream, so the channel
// reports stopped without a stop command), 2 enable, 4 disable (status 0x2), 0x10 restart the counts,
// 0x400 whole buffer handed over, 0x200 end of that mode.
//
// Data lives in a byte store: a block's own (tests feed an FPGA-to-host block and drain a host-to-FPGA
// block) or one shared by a loopback pair, where what the host-to-FPGA block takes the FPGA-to-host
// block gives back.
//
// Threading: the bridge calls the endpoint under its lock; register accesses come from the bridge's
// downstream call without it. After a register write the block pumps its channel (and its loopback
// peer's) without holding its own lock, until no more data moves.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/hw/basecard.h"
#include "host/hw/bridge/bridge.h"
#include "host/hw/fpga/host_fpga.h"

namespace hosthw::fifo {

// Offset-based register callbacks of one block in the FPGA window; registered with the FPGA model
// through HostFpga::addBlock.
class RegisterBlock : public fpga::Block {
  public:
    ~RegisterBlock() override = default;
    virtual uint32_t readRegister(uint64_t offset, unsigned width) = 0;
    virtual void writeRegister(uint64_t offset, unsigned width, uint32_t value) = 0;

    uint32_t read(uint64_t offset, unsigned width) final { return readRegister(offset, width); }
    void write(uint64_t offset, unsigned width, uint32_t value) final { writeRegister(offset, width, value); }
};

// Bounded byte ring.
class ByteStore {
  public:
    explicit ByteStore(uint64_t capacity) : ring_(capacity) {}
    uint64_t write(const uint8_t* data, uint64_t length);
    uint64_t read(uint8_t* data, uint64_t length);
    uint64_t size();
    uint64_t room();
    void clear();

  private:
    std::mutex lock_;
    std::vector<uint8_t> ring_;
    uint64_t head_ = 0;  // next byte to read
    uint64_t used_ = 0;
};

struct FifoBlockState {
    bool enabled;
    bool wholeBuffer;
    uint32_t status;
    uint64_t handedOver;  // since the last restart (0x10)
    uint64_t moved;       // since the last restart
    uint64_t movedTotal;  // since construction
};

class FifoBlock : public RegisterBlock, public bridge::Endpoint {
  public:
    static constexpr uint64_t kControl = 0;
    static constexpr uint64_t kStatus = 4;
    static constexpr uint64_t kHandOver = 8;
    static constexpr uint64_t kSize = 12;

    // Attaches itself as the channel's endpoint; toDevice: host-to-FPGA block (direction 1).
    FifoBlock(bridge::Bridge& bridge, MemoryRegion& bar0, unsigned channel, bool toDevice,
              uint64_t storeCapacity = 1 << 20);
    ~FifoBlock() override;
    FifoBlock(const FifoBlock&) = delete;
    FifoBlock& operator=(const FifoBlock&) = delete;

    uint32_t readRegister(uint64_t offset, unsigned width) override;
    void writeRegister(uint64_t offset, unsigned width, uint32_t value) override;

    bool toDevice() const override { return toDevice_; }
    uint64_t consume(const uint8_t* data, uint64_t length) override;
    uint64_t produce(uint8_t* data, uint64_t length) override;

    // Test side of a block without a loopback peer: data the FPGA will send, data it received.
    uint64_t feed(const std::vector<uint8_t>& data);
    std::vector<uint8_t> drain(uint64_t maxBytes = UINT64_MAX);

    // Faults: the status bit never rises.
    void setNeverDisables(bool never);
    void setNeverResets(bool never);

    FifoBlockState state();
    std::vector<uint32_t> takeControlWrites();
    std::vector<uint32_t> takeHandOvers();
    unsigned channel() const { return channel_; }

    // Moves data until neither this channel nor the peer's moves any more.
    void pump();

  private:
    friend class Loopback;
    uint64_t credit() const;

    bridge::Bridge& bridge_;
    MemoryRegion& bar0_;
    const unsigned channel_;
    const bool toDevice_;
    std::mutex lock_;
    std::shared_ptr<ByteStore> store_;
    FifoBlock* peer_ = nullptr;
    bool enabled_ = false;
    bool wholeBuffer_ = false;
    bool neverDisables_ = false;
    bool neverResets_ = false;
    uint32_t control_ = 0;
    uint32_t status_ = 0x2;  // disabled until enabled
    uint64_t handedOver_ = 0;
    uint64_t moved_ = 0;
    uint64_t movedTotal_ = 0;
    std::vector<uint32_t> controlWrites_;
    std::vector<uint32_t> handOvers_;
};

// Pairs a host-to-FPGA block with an FPGA-to-host block over one store of depth bytes. Both blocks
// must outlive the pairing; it is undone when the loopback goes.
class Loopback {
  public:
    Loopback(FifoBlock& toDevice, FifoBlock& toHost, uint64_t depth = 1 << 16);
    ~Loopback();
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

  private:
    FifoBlock& toDevice_;
    FifoBlock& toHost_;
};

}  // namespace hosthw::fifo
