// Plays the basecard side for a Grovan head on its own: the host FPGA window (one bus with the
// Quillon fabric in front of the DIO aux ports), the DIO master that links a port, and a virtual Grovan
// head cabled to each port asked for, over a provisioned head image. Builds the head's register-map
// set, flash stack and capability record the way the head device does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/accessories/grovan/grovan_capabilities.h"
#include "core/accessories/grovan/grovan_link_parties.h"
#include "core/accessories/grovan/grovan_quillon_bus.h"
#include "core/accessories/grovan/grovan_regmap_support.h"
#include "core/accessories/grovan/grovan_flash_stack.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/kal/kal_control.h"

namespace grovan_test {

using hosthw::heads::AutoHwMode;
using hosthw::heads::GrovanHead;
using hosthw::heads::GrovanLink;
using nQOAPALS100::tStatus;
using nVEXAK000::tAccessoryDescriptor;

using nVEXAK000::tGrovanFlashStack;

constexpr i64 kNotFound = -52006;
constexpr i64 kHardwareCheck = -52018;
constexpr i64 kInvalid = -52003;

// The basecard: its window, the fabric's DIO master and ports, and the heads cabled to them.
class Basecard : public nVEXAK000::iGrovanLinkMaster {
  public:
    static constexpr u32 kDioMasterSetup = 0xA000 + 0x0C;
    static constexpr u32 kHeadWindowStart = 0x80;
    static constexpr u32 kHeadWindowSize = 0xF80;

    Basecard() { bus.attach(&fabric); }
    ~Basecard() {
        for (auto& head : heads) {
            if (head) head->uncable();
        }
        bus.detach(&fabric);
    }

    // A head on port, its image provisioned with pairs (the factory's when empty).
    GrovanHead& plug(int port, AutoHwMode mode = AutoHwMode::kRunning,
                     const hosthw::storage::KeyValuePairs& pairs = {}) {
        if (heads[port]) heads[port]->uncable();
        auto medium = hosthw::storage::SerialFlash::blankMedium();
        hosthw::storage::provisionHeadFlash(
            *medium, hosthw::storage::HeadKind::kGrovan,
            pairs.empty() ? hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kGrovan) : pairs);
        heads[port] = std::make_unique<GrovanHead>(GrovanHead::portBase(port), medium, mode);
        heads[port]->cableTo(fabric, bus, port);
        return *heads[port];
    }

    // The DIO master's link-up toward port, as the basecard's accessory link makes it.
    bool linkPort(int port) {
        tStatus status;
        for (u32 value : {0x3000u, 0x0u, 0x1u, 0x105u}) bus.write32(kDioMasterSetup, value, status);
        bus.write32(GrovanHead::portBase(port) + 0x10, 1, status);
        const bool up = (bus.read32(kDioMasterSetup, status) & 0x100) != 0;
        bus.write32(kDioMasterSetup, 1, status);
        return up && status.isNotFatal();
    }

    tAccessoryDescriptor descriptor(int port) {
        tAccessoryDescriptor d{};
        d.accessor = &bus;
        d.base = GrovanHead::portBase(port) + kHeadWindowStart;
        d.windowStart = kHeadWindowStart;
        d.windowSize = kHeadWindowSize;
        d.typeCode = tAccessoryDescriptor::kTypeGrovanHead;
        d.port = static_cast<u8>(port);
        d.valid = 1;
        return d;
    }

    void bringUpLink(u8 port, tAccessoryDescriptor& out, tStatus& status) override {
        ++bringUps;
        if (status.isFatal()) return;
        if (port > 1 || !linkPort(port)) {
            QO_SET_STATUS(status, kHardwareCheck);
            return;
        }
        tStatus read;
        const u32 signature = bus.read32(GrovanHead::portBase(port), read);
        out = descriptor(port);
        out.typeCode = signature >> 16;
    }
    void resetEndpoint(u8 port, tStatus&) override { resets.push_back(port); }

    hosthw::bringup::QuillonFabric fabric;
    hosthw::boards::BoardBus bus;
    std::unique_ptr<GrovanHead> heads[2];
    int bringUps = 0;
    std::vector<u8> resets;
};

// The power steps of the accessory ports, counted.
struct CountingPower : nVEXAK000::iGrovanAccessoryPower {
    void powerUpAccLinkEnable(u32 port, tStatus&) override { linkEnables.push_back(port); }
    void powerUpAcc(u32 port, tStatus&) override { groups.push_back(port); }
    std::vector<u32> linkEnables;
    std::vector<u32> groups;
};

// What the head device builds for one head: identity, maps, flash stack, record.
struct HeadParts {
    HeadParts(Basecard& card, int port, armki::ARMDispatcher* dispatcher, u32 windowSize = Basecard::kHeadWindowSize)
        : identity{tAccessoryDescriptor::kTypeGrovanHead, static_cast<u64>(port) | 0x100, 0, 0} {
        tAccessoryDescriptor d = card.descriptor(port);
        d.windowSize = windowSize;
        maps.emplace(nVEXAK000::tGrovanAccessorRecord{d.accessor, d.base, d.windowStart, d.windowSize}, dispatcher,
                     identity, status);
        flash.emplace(&maps->maps().bravant->MemInterfaceWin, nullptr, &flashId);
        record.emplace(&flash->serialFlash());
    }
    void read() {
        record->readCapabilities();
        identity[0] = record->productCode();
    }

    u64 identity[4];
    rfplatki::FlashId flashId{};
    tStatus status;
    std::optional<nVEXAK000::tGrovanRegMapSupport> maps;
    std::optional<tGrovanFlashStack> flash;
    std::optional<nVEXAK000::tGrovanDeviceCapabilities> record;
};

inline bool printed(const std::string& text) {
    for (const std::string& line : hostkal::printedLines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace grovan_test
