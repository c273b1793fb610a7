// A stand-in for the bridge model's BAR 0 in these tests: the configuration-port component answers
// the offsets it claims and the data window of port 3; everything else is plain memory.
#pragma once

#include <cstdint>

#include "core/bridgechip/config_port_accessor.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "host/hw/configport/config_ports.h"
#include "host/hw/model.h"

namespace maps_test {

class BridgeBar final : public hosthw::Model {
  public:
    // One MiB image; the clock window at 0x60000 to 0x600FF lies inside it.
    static constexpr uint64_t kSize = 0x100000;
    static constexpr uint64_t kClockWindow = 0x60000;  // configuration-port window 3
    static constexpr uint64_t kClockWindowSize = 0x100;

    // The accessor is built over the bar's bus address and image, so register maps made on it
    // reach this bar and its access log.
    explicit BridgeBar(const hosthw::ConfigPorts::Options& options = {}, uint32_t portCount = 8)
        : Model("bridge-bar-stand-in"),
          ports(options),
          bar(*this, 0, hosthw::addressmap::allocateBusRange(kSize), kSize),
          accessor(kSize, bar.busAddress(), reinterpret_cast<uint64_t>(bar.image()), false) {
        // The factory takes the port count from the top byte of this word. The default 8 gives
        // getPortCount() of 8; 0 makes every map request fail.
        bar.store(0x18, 4, portCount << 24);
        // Base word of window 3: the window offset ORed with 0x80, the bit writeWindowEnable sets
        // in the window-register test, and 8 in the low bits.
        bar.store(0xCC, 4, static_cast<uint32_t>(kClockWindow) | 0x80 | 8);
    }

    nVEXAK000::tBrigoWindowDescriptor clockWindow() const {
        return {bar.busAddress(), reinterpret_cast<uint64_t>(bar.image()),
                static_cast<uint32_t>(kClockWindow), static_cast<uint32_t>(kClockWindowSize)};
    }

    hosthw::ConfigPorts ports;
    hosthw::MemoryRegion bar;
    qokova::IoAccessorMappedPci accessor;

  protected:
    // Reads never go to the clock window's data path. Only offsets the ports claim are answered by
    // them; the rest read plain memory.
    uint32_t onMemoryRead(hosthw::MemoryRegion& region, uint64_t offset, unsigned width) override {
        if (ports.claims(offset)) return ports.read(offset, width);
        return Model::onMemoryRead(region, offset, width);
    }
    void onMemoryWrite(hosthw::MemoryRegion& region, uint64_t offset, unsigned width,
                       uint32_t value) override {
        // A write inside the clock window is offered to port 3's data path first. If the ports
        // decline it, it falls through to the claimed registers and then to memory.
        if (offset >= kClockWindow && offset < kClockWindow + kClockWindowSize &&
            ports.dataWrite(3, offset - kClockWindow, width, value)) {
            return;
        }
        if (ports.claims(offset)) {
            ports.write(offset, width, value);
            return;
        }
        Model::onMemoryWrite(region, offset, width, value);
    }
};

}  // namespace maps_test
