// One configuration port of the bridge chip driven as an SPI master: port set-up and write transfers
// of up to 32 data bits, each followed by a wait for the port to go idle.
#pragma once

#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/bridge/config_port_base_regmap.h"
#include "core/regmaps/bridge/config_port_spi_regmap.h"

namespace nVEXAK000 {

// A slice of the bridge's register BAR: the BAR's physical and kernel-mapped addresses, and the
// slice's offset and size in it.
struct tBrigoWindowDescriptor {
    u64 barPhysicalAddress;
    u64 barMappedAddress;
    u32 offset;
    u32 size;
};

class BrigoConfigPortAccessor : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kMaxDataBits = 32;
    static constexpr u32 kSpiMode = 4;
    static constexpr u32 kMaxPort = 7;
    // Added to every completion wait, in microseconds.
    static constexpr u64 kWaitMarginMicroseconds = 30;

    // Touches no hardware; bit time and overhead stay 0 until configure.
    BrigoConfigPortAccessor(nVYX3::tBrigoConfigPortBaseRegMap* baseMap,
                            nVYX3::tBrigoConfigPortSPIRegMap* portMap, u32 portNumber, u32 baseClockSelect,
                            u8 busBit15, const tBrigoWindowDescriptor& window, u8 busBit14,
                            nQOAPALS100::tStatus& status);
    virtual ~BrigoConfigPortAccessor();
    BrigoConfigPortAccessor(const BrigoConfigPortAccessor&) = delete;
    BrigoConfigPortAccessor& operator=(const BrigoConfigPortAccessor&) = delete;

    // One write transfer: data goes out unchanged with one 32-bit write at address in the data window.
    virtual void transfer(u32 address, u32 prefixBits, u32 data, u32 dataBits, nQOAPALS100::tStatus& status);

    // Puts the port into SPI mode and sets its bus and transfer modes; derives the timing.
    void configure(nQOAPALS100::tStatus& status);
    // The completion wait of a transfer of bitCount bits.
    void waitWhileBusy(u32 bitCount, nQOAPALS100::tStatus& status);
    // ((bitCount + 10) x bit time + overhead) / 1000, in microseconds, without the margin.
    u64 estimateTransferTime(u32 bitCount) const;

    u64 getBitTime() const { return bitTime_; }
    u64 getOverhead() const { return overhead_; }
    u32 getPortNumber() const { return portNumber_; }

  private:
    nVYX3::tBrigoConfigPortBaseRegMap* baseMap_;
    nVYX3::tBrigoConfigPortSPIRegMap* portMap_;
    qokova::IoAccessorMappedPci dataWindow_;
    u32 baseClockSelect_;
    u8 busBit15_;
    u8 busBit14_;
    u64 overhead_;  // ns
    u64 bitTime_;   // ns
    u32 portNumber_;
};

}  // namespace nVEXAK000
