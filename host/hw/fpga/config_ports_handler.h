// The configuration-port component as the FPGA model's next handler on BAR 0: the offsets it claims go
// to it, every other offset is plain image memory. Wires bridge -> HostFpga -> ConfigPorts:
//     ConfigPortsHandler ports;  hostFpga.setNext(&ports);
#pragma once

#include "host/hw/basecard.h"
#include "host/hw/configport/config_ports.h"

namespace hosthw::fpga {

class ConfigPortsHandler : public Bar0Handler {
  public:
    explicit ConfigPortsHandler(const ConfigPorts::Options& options = ConfigPorts::Options{})
        : ports_(options) {}

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        if (ports_.claims(offset)) return ports_.read(offset, width);
        return bar0.load(offset, width);
    }
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        if (ports_.claims(offset)) {
            ports_.write(offset, width, value);
            return;
        }
        bar0.store(offset, width, value);
    }

    ConfigPorts& ports() { return ports_; }

  private:
    ConfigPorts ports_;
};

}  // namespace hosthw::fpga
