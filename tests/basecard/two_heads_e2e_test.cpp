// Two Grovan heads on the running virtual basecard: one on DIO aux port 0 (with a Morvex switch on its
// accessory port 0) and a second passed through behind it to port 1. The card's own factory reaches the
// second through the first one's downstream port; linking port 1 over the DIO master the two ports share
// leaves the first head, and the switch behind it, reachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/accessories/grovan/grovan_identity.h"
#include "host/hw/bringup/head_cable.h"
#include "host/kal/clock_control.h"
#include "tests/accessories/grovan/grovan_map_names.h"
#include "tests/basecard/basecard_fixture.h"

namespace two_heads_test {
namespace {

using hosthw::heads::GrovanHead;
using nQOAPALS100::tStatus;

constexpr i64 kBadSize = nQOAPALS100::kStatusBadSize;
constexpr uint32_t kBravantSlaveSetup = 0x010;

class TwoHeads : public basecard_test::PluggedCard {
  protected:
    void plugHeads(const std::string& heads) {
        card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        cable = std::make_unique<hosthw::bringup::HeadCable>(&card->boards());
        std::string error;
        ASSERT_TRUE(cable->plug(heads, error)) << error;
        card->fpga().setNext(cable.get());
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    }
    void TearDown() override {
        PluggedCard::TearDown();
        if (card) card->fpga().setNext(&card->boards());
        card.reset();
        cable.reset();
    }

    std::vector<rfplatki::FlashId> accessories() {
        std::vector<rfplatki::FlashId> out;
        device->getDeviceLock().acquire();
        for (auto& accessory : device->getAccessoryFactory()->getAccessories()) out.push_back(accessory->getIdentity());
        device->getDeviceLock().release();
        return out;
    }
    // ensureStateLevel of the accessory at topology index `index`, as the device's queries call it.
    i64 level(u32 index, i32 level) {
        device->getDeviceLock().acquire();
        tStatus status;
        device->ensureAccessoryLevel(index, level, status);
        device->getDeviceLock().release();
        return status.getCode();
    }
    i64 verify(const rfplatki::FlashId& id) {
        device->getDeviceLock().acquire();
        tStatus status;
        device->selfTest(id, status);
        device->getDeviceLock().release();
        return status.getCode();
    }
    std::vector<std::string> registrations() {
        qohtl::BasicString<char> list;
        tStatus status;
        device->getArmDispatcher().getRegistrationList(list, status);
        EXPECT_EQ(status.getCode(), 0);
        std::vector<std::string> names;
        std::istringstream in(list.c_str());
        for (std::string name; std::getline(in, name, '\t');)
            if (!name.empty()) names.push_back(name);
        return names;
    }
    // The names a Grovan on port registers on the running card: its map set, and the maps inside its
    // accessory interface that the card's links add.
    static std::vector<std::string> headNames(int port) {
        std::vector<std::string> names = grovan_test::grovanMapSetNames(port);
        const std::string accessory =
            "Bravant" + std::to_string(port) + "_DioRegMap_AccessoryInterfaceWin_AccessoryInterfaceRegMap";
        names.push_back(accessory + "_C3BusExpWin_AccessoryBusExpansionRegMap");
        names.push_back(accessory + "_C4BusExpWin_AccessoryBusExpansionRegMap");
        names.push_back(accessory + "_AccJtagInterfaceWin_JtagInterfaceRegMap");
        std::sort(names.begin(), names.end());
        return names;
    }
    // The registered names that belong to the head on port.
    std::vector<std::string> registeredFor(int port) {
        const std::string p = std::to_string(port);
        std::vector<std::string> out;
        for (const std::string& name : registrations()) {
            for (const std::string prefix : {"Bravant" + p + "_", "Bias" + p + "_", "Head" + p + "_"})
                if (name.rfind(prefix, 0) == 0) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Both heads on their ports below the basecard, the switch below the first head; each head at every
    // state level and verified clean.
    void expectBothHeadsUp(bool morvex) {
        const auto ids = accessories();
        ASSERT_GE(ids.size(), 2u);
        for (u8 port = 0; port < 2; ++port) {
            SCOPED_TRACE("head on port " + std::to_string(port));
            const rfplatki::FlashId& head = ids[port];
            EXPECT_TRUE(nVEXAK000::isHeadProductCode(head.productCode));
            EXPECT_EQ(head.port, port);
            EXPECT_EQ(head.upstreamProductCode, device->getFlashId().productCode);
            for (i32 l = 0; l <= 4; ++l) EXPECT_EQ(level(port, l), 0) << "level " << l;
            EXPECT_EQ(level(port, 5), kBadSize);  // no such level of a head
            EXPECT_EQ(verify(head), 0);
            EXPECT_TRUE(cable->grovan(port)->linked(hosthw::heads::GrovanLink::kBias));
        }
        ASSERT_EQ(ids.size(), morvex ? 3u : 2u);
        if (!morvex) return;
        EXPECT_EQ(ids[2].productCode, nVEXAK000::kSwitchProductCode);
        EXPECT_EQ(ids[2].upstreamProductCode, ids[0].productCode);
        EXPECT_EQ(ids[2].upstreamPort, 0);
        for (i32 l = 0; l <= 4; ++l) EXPECT_EQ(level(2, l), 0) << "switch level " << l;
        EXPECT_EQ(verify(ids[2]), 0);
    }

    std::unique_ptr<hosthw::bringup::HeadCable> cable;
};

TEST_F(TwoHeads, TheFactoryBringsUpBothHeadsAndTheSwitchBehindTheFirst) {
    plugHeads("grovan+morvex,grovan");
    if (HasFatalFailure()) return;
    EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
    EXPECT_EQ(device->getDaughtercardStatus().getCode(), 0);
    EXPECT_EQ(device->getFpgaLoadStatus().getCode(), 0);
    EXPECT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
    expectBothHeadsUp(true);
    // The first head opened its downstream port and pulsed its reset before port 1 was linked.
    const auto setup = cable->grovan(0)->writesTo(kBravantSlaveSetup);
    const std::vector<uint32_t> passThrough = {0x100, 0x1100, 0x100};
    EXPECT_NE(std::search(setup.begin(), setup.end(), passThrough.begin(), passThrough.end()), setup.end());
    for (int port = 0; port < 2; ++port) {
        EXPECT_EQ(headNames(port).size(), 20u);
        EXPECT_EQ(registeredFor(port), headNames(port)) << "port " << port;
    }
    const auto names = registrations();
    EXPECT_NE(std::find(names.begin(), names.end(), "Quorvale0Kelvara0RegMap"), names.end());
}

TEST_F(TwoHeads, ResetFindsBothHeadsAgain) {
    for (const char* heads : {"grovan+morvex,grovan", "grovan,grovan"}) {
        SCOPED_TRACE(heads);
        plugHeads(heads);
        if (HasFatalFailure()) return;
        tStatus reset;
        device->resetDevice(reset);
        EXPECT_EQ(reset.getCode(), 0);
        expectBothHeadsUp(std::string(heads).find("morvex") != std::string::npos);
        TearDown();
    }
}

}  // namespace
}  // namespace two_heads_test
