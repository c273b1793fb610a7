// The bridge chip's configuration ports as a component of the bridge model's BAR 0: the shared
// configuration-port block (ports mode, SPI status and the other registers as storage), the
// per-port 16-byte blocks, the configuration command and data registers (0x688, 0x68C), and what
// hangs on the ports: the CDCE18005 clock chip on SPI port 3 (write-only; it records the words it
// receives) and plain register storage for the parallel port 0. The bridge model routes the BAR
// offsets that claims() accepts, and the data-window accesses of each port, to this component.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace hosthw {

// The clock distribution chip: each 32-bit SPI word arrives bit-reversed; the chip reverses it and
// stores it under the register number in its low four bits.
class Cdce18005 {
  public:
    void receive(uint32_t wireWord);
    uint32_t reg(unsigned number) const { return registers_.at(number & 0xF); }
    // Every word as it arrived (before reversal), oldest first.
    const std::vector<uint32_t>& wireWords() const { return wireWords_; }
    // Every word after reversal, oldest first.
    const std::vector<uint32_t>& words() const { return words_; }
    void clearLog();

  private:
    std::array<uint32_t, 16> registers_{};
    std::vector<uint32_t> wireWords_;
    std::vector<uint32_t> words_;
};

class ConfigPorts {
  public:
    // BAR 0 offsets.
    static constexpr uint64_t kBaseBlockBegin = 0x400;  // 1024
    static constexpr uint64_t kBaseBlockEnd = 0x538;    // past 1332
    static constexpr uint64_t kPortsMode = 0x514;       // 1300
    static constexpr uint64_t kSpiStatus = 0x528;       // 1320, bit 0 busy (read); state machine (write)
    static constexpr uint64_t kPortBlocks = 0x580;      // 1408 + 16 p
    static constexpr uint64_t kPortBlockSize = 16;
    static constexpr unsigned kPortCount = 8;
    static constexpr uint64_t kConfigCommand = 0x688;
    static constexpr uint64_t kConfigData = 0x68C;
    static constexpr unsigned kClockChipPort = 3;

    struct Options {
        // Port 3 SPI, every other port parallel.
        uint32_t portsMode = 0x00004000;
        // Port 3's bus settings: bit half period 10, no delays (160 ns per bit at 8 ns).
        uint32_t clockPortBusSettings = 0x0000000A;
        // Status reads that still report busy after each SPI transfer (UINT32_MAX: stuck busy).
        uint32_t busyReadsPerTransfer = 0;
    };

    ConfigPorts() : ConfigPorts(Options{}) {}
    explicit ConfigPorts(const Options& options);

    // True for the offsets this component answers. The FPGA loading registers of the shared block
    // (0x440-0x46F) and the active-port register (0x510) belong to the FPGA loader, not to it.
    bool claims(uint64_t barOffset) const;
    uint32_t read(uint64_t barOffset, unsigned width);
    void write(uint64_t barOffset, unsigned width, uint32_t value);

    // An access through configuration-port window `port` at `offset` inside the window. Returns false
    // when nothing on that port answers (the caller's own image stands).
    bool dataWrite(unsigned port, uint64_t offset, unsigned width, uint32_t value);

    Cdce18005& clockChip() { return clock_; }
    void setBusyReadsPerTransfer(uint32_t reads);
    // Value a configuration target holds (written by a write command); 0 when never written.
    uint32_t configTarget(uint32_t port, uint32_t target) const;
    bool ioPort2Enabled() const { return ioPort2Enabled_; }
    uint32_t spiStatusReads() const { return spiStatusReads_; }

  private:
    uint32_t storedWord(uint64_t alignedOffset) const;
    void configCommand(uint32_t command);

    mutable std::mutex lock_;
    Options options_;
    std::map<uint64_t, uint32_t> words_;  // 32-bit words of the base and port blocks by aligned offset
    Cdce18005 clock_;
    uint32_t busyReadsLeft_ = 0;
    uint32_t spiStatusReads_ = 0;
    uint32_t command_ = 0;
    uint32_t data_ = 0;
    std::map<uint64_t, uint32_t> targets_;  // (port << 32 | target bits) -> value
    bool ioPort2Enabled_ = false;
};

}  // namespace hosthw
