// The clock distribution chip on configuration port 3: a write-only SPI device. Each register word is
// sent bit-reversed as one 32-bit transfer through an embedded configuration-port accessor.
#pragma once

#include "core/bridgechip/config_port_accessor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

class TICDCE18005Accessor : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kPort = 3;
    static constexpr u32 kGenericRegister = 15;

    // Builds the port accessor (port 3, 8 ns base clock, bus bit 15 clear, bus bit 14 set) over the
    // data window and configures the port.
    TICDCE18005Accessor(nVYX3::tBrigoConfigPortBaseRegMap* baseMap, nVYX3::tBrigoConfigPortSPIRegMap* spiMap,
                        nQOAPALS100::tStatus& status, const tBrigoWindowDescriptor& dataWindow);
    virtual ~TICDCE18005Accessor();
    TICDCE18005Accessor(const TICDCE18005Accessor&) = delete;
    TICDCE18005Accessor& operator=(const TICDCE18005Accessor&) = delete;

    // Sends one register word: bits 0-3 carry the register number (register 15: the caller's bits).
    virtual void write(u32 registerNumber, u32 value, nQOAPALS100::tStatus& status);

    // What the generated clock map calls: its addresses are register numbers.
    void write32(u32 address, u32 value, nQOAPALS100::tStatus& status) { write(address, value, status); }

    BrigoConfigPortAccessor& getPortAccessor() { return port_; }

  private:
    BrigoConfigPortAccessor port_;
};

}  // namespace nVEXAK000
