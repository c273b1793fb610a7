// The LO1 tree by name from user space: the driver loaded on a virtual basecard whose register window
// carries the LO1 board model, the LO1 common container registered in the device's registry, and the
// "arm" ioctls of "brannic_vexak" reading and writing an LMX2592 field with the bus traffic checked on
// the board model.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/platform/qokal_driver.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/modem/modem_board.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "tools/vexak-sim/arm_client.h"

namespace {

// The board's register window in BAR 0, as the host FPGA presents it.
constexpr uint64_t kWindow = 0x80000;
// The test's own LO1 maps over the FPGA window, named apart from the device's tree (which registers
// "Lo1_Lo1CommonRegMap" over the fixed logic).
const std::string kCommon = "Test_Lo1_Lo1CommonRegMap";
const std::string kLmxA = kCommon + "_Lo1A_SynthWin_Lo1SynthRegMap_Lmx2592Win_Lmx2592RegMap";

// BAR 0: the LO1 and modem boards' windows, everything else to the bridge's identity model.
class Lo1Bar0 final : public hosthw::Bar0Handler {
  public:
    hosthw::lo1::Lo1Board board;
    hosthw::modem::ModemBoard modem;
    hosthw::BridgeIdentityModel bridge;
    uint32_t read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        if (auto* model = routed(offset, width)) return model->read(static_cast<uint32_t>(offset - kWindow));
        return bridge.read(bar0, offset, width);
    }
    void write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        if (auto* model = routed(offset, width)) return model->write(static_cast<uint32_t>(offset - kWindow), value);
        bridge.write(bar0, offset, width, value);
    }

  private:
    hosthw::boards::DaughterModel* routed(uint64_t offset, unsigned width) {
        if (width != 4 || offset < kWindow || offset - kWindow >= 0x20000) return nullptr;
        const auto address = static_cast<uint32_t>(offset - kWindow);
        if (board.covers(address)) return &board;
        if (modem.covers(address)) return &modem;
        return nullptr;
    }
};

struct Bus {
    bool write;
    uint64_t offset;
    uint32_t value;
    bool operator==(const Bus& o) const { return write == o.write && offset == o.offset && value == o.value; }
};

class Lo1ByName : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::makeBasecard("tessor");
        card->attachBar0Handler(&bar0);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(*card);
        ASSERT_TRUE(plugged.bound);
        auto* device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        support = device->getRegMapSupport();
        ASSERT_NE(support, nullptr);
        tStatus status;
        common = new (status, true) nLo1CommonRegMap::tLo1CommonRegMap(
            support->getBridgeAccessor(), status, static_cast<u32>(kWindow + 0x7000), 0, 0x800);
        ASSERT_NE(common, nullptr);
        common->addToDispatcher(support->getDispatcher(), status, kCommon.c_str(), false);
        ASSERT_EQ(status.getCode(), 0);
        int32_t code = 0;
        auto opened = harness.open("brannic_vexak", 0, &code);
        ASSERT_TRUE(opened.has_value()) << code;
        file = *opened;
        client.emplace(harness, file);
        card->log().clear();
    }
    void TearDown() override {
        if (file.session != nullptr) harness.close(file);
        if (common) {
            tStatus status;
            common->removeFromDispatcher(support->getDispatcher(), status, kCommon.c_str(), false);
            EXPECT_EQ(status.getCode(), 0);
        }
        delete common;
        common = nullptr;
        EXPECT_TRUE(harness.unload().clean());
    }
    std::vector<Bus> bus() {
        std::vector<Bus> out;
        for (const hosthw::Access& a : card->log().take()) {
            if (a.space == hosthw::Space::kMemory && a.bar == 0 && a.offset >= kWindow)
                out.push_back({a.write, a.offset, a.value});
        }
        return out;
    }

    using tStatus = nQOAPALS100::tStatus;
    Lo1Bar0 bar0;
    std::unique_ptr<hosthw::BasecardFunction> card;
    hostharness::Harness harness;
    nVEXAK000::tTessorRegMapSupport* support = nullptr;
    nLo1CommonRegMap::tLo1CommonRegMap* common = nullptr;
    hostharness::File file;
    std::optional<armclient::Client> client;
};

TEST_F(Lo1ByName, WriteAndReadAnLmx2592FieldThroughTheIoctls) {
    // Register1 bits 0-2 (identifier 0x00A84029) of LO1A's chip at 0x7404.
    EXPECT_TRUE(client->write(kLmxA, 0x00A84029, 5, false).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, kWindow + 0x7404, 5}}));
    EXPECT_EQ(bar0.board.lmx(0, 1), 5u);
    bar0.board.write(0x7404, 0x80E);  // the chip's word changes behind the shadow
    uint32_t value = 0;
    EXPECT_TRUE(client->read(kLmxA, 0x00A84029, value).ok());
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(bus(), (std::vector<Bus>{{false, kWindow + 0x7404, 0x80E}}));
    EXPECT_TRUE(client->get(kLmxA, 0x80A84029, value).ok());
    EXPECT_EQ(value, 0x80Eu);
    // The pulse of Register0 resets the chip and leaves the shadow.
    EXPECT_TRUE(client->write(kLmxA, 0x20AF70BF, 1, true).ok());
    EXPECT_EQ(bar0.board.lmx(0, 1), 0u);
    EXPECT_TRUE(client->get(kLmxA, 0x20AF70BF, value).ok());
    EXPECT_EQ(value, 0u);
    // The names of the tree reach the list whole, the 64-byte slots cut the long ones.
    std::string list;
    EXPECT_TRUE(client->list(list).ok());
    EXPECT_NE(list.find(kLmxA + "\t"), std::string::npos);
    std::vector<std::string> names;
    EXPECT_TRUE(client->names(names).ok());
    // The device's 83 names of its register-map tree (no clock chip on this card), then the test's 13.
    EXPECT_EQ(names.size(), 83u + 13u);
    EXPECT_NE(std::find(names.begin(), names.end(), kLmxA.substr(0, 64)), names.end());
}

TEST_F(Lo1ByName, RefusedIdentifiersGiveZeroAndNoBusAccess) {
    uint32_t value = 0xDEAD;
    const auto r = client->read(kLmxA, 0x20AF70BF, value);  // the write-only pulse bit
    EXPECT_EQ(r.status, -52005);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(bus().empty());
}

// The counter arrays by name: the index travels in the "Ex" calls; element 64 is refused and the value
// user space receives is 0, never what the driver's stack held.
TEST_F(Lo1ByName, CounterElementsThroughTheExtendedCalls) {
    const std::string kTx = "Test_Modem_ModemTransmitRegMap";  // apart from the device's own
    const std::string kCounters = kTx + "_TxCounterWin_CounterIfcRegMap";
    tStatus status;
    auto* tx = new (status, true) nModemTransmitRegMap::tModemTransmitRegMap(
        support->getBridgeAccessor(), status, static_cast<u32>(kWindow + 0x2000), 0, 0x800);
    ASSERT_NE(tx, nullptr);
    tx->addToDispatcher(support->getDispatcher(), status, kTx.c_str(), false);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_TRUE(client->writeEx(kCounters, 0x00B31375, 63, 0x123456, false).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, kWindow + 0x24FC, 0x123456}}));
    uint64_t value = 0;
    EXPECT_TRUE(client->readEx(kCounters, 0x80B31375, 63, value).ok());
    EXPECT_EQ(value, 0x123456u);
    value = 0xDEAD;
    const auto refused = client->readEx(kCounters, 0x80B31375, 64, value);
    EXPECT_EQ(refused.status, -52006);
    EXPECT_EQ(value, 0u);
    bus();
    EXPECT_EQ(client->writeEx(kCounters, 0x80B31375, 64, 1, true).status, -52006);
    EXPECT_TRUE(bus().empty());
    tx->removeFromDispatcher(support->getDispatcher(), status, kTx.c_str(), false);
    EXPECT_EQ(status.getCode(), 0);
    delete tx;
}

}  // namespace
