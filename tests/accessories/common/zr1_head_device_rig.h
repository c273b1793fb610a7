// What the ZR1 head device suites share: the basecard's accessory-port links as a stand-in that hands
// the head's descriptor out on port 0, the descriptor of a head window on a board bus, and whether a
// map set is registered with a dispatcher.
#pragma once

#include "core/accessories/factory/master_device.h"
#include "core/basecard/accessory_descriptor.h"
#include "core/regaccess/dispatcher.h"
#include "host/hw/lo1/board_bus.h"

namespace accessories_test {

class HeadPortLinks final : public nVEXAK000::iAccessoryPortLinks {
  public:
    void connectAccessoryPort(u8 port, nVEXAK000::tAccessoryDescriptor& descriptor,
                              nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        descriptor = port == 0 ? port0 : nVEXAK000::tAccessoryDescriptor{};
    }
    void resetAccessoryEndpoint(u8, nQOAPALS100::tStatus&) override { ++resets; }
    void refreshAccessoryLink(nVEXAK000::tAccessoryDescriptor& descriptor, nQOAPALS100::tStatus&) override {
        descriptor = port0;
    }
    nVEXAK000::tAccessoryDescriptor port0{};
    int resets = 0;
};

// A valid head of the type on RF port 0 whose window [start, start + size) sits at base on the bus.
inline nVEXAK000::tAccessoryDescriptor headDescriptor(hosthw::boards::BoardBus& bus, u64 type, u32 base, u32 start,
                                                       u32 size) {
    nVEXAK000::tAccessoryDescriptor d{};
    d.accessor = &bus;
    d.base = base;
    d.windowStart = start;
    d.windowSize = size;
    d.typeCode = type;
    d.port = 0;
    d.valid = 1;
    return d;
}

inline bool registeredWith(armki::ARMDispatcher& dispatcher, const char* name) {
    nQOAPALS100::tStatus s;
    arm::tMapInterface* r = nullptr;
    dispatcher.getRegistration(name, &r, s, nullptr);
    return s.isNotFatal() && r != nullptr;
}

}  // namespace accessories_test
