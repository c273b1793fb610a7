// The LO1 tree by name from user space: the driver started on a complete virtual basecard whose
// register-map tree carries the LO1 and modem board models, and the "arm" ioctls of "brannic_vexak" reading and writing an LMX2592 field with the bus traffic checked on
// the board model.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/virtual_basecard.h"
#include "tools/vexak-sim/arm_client.h"

namespace {

// The register-map tree's window in BAR 0, where the complete card's board models answer.
constexpr uint64_t kWindow = hosthw::bringup::BoardTreeModels::kTreeOffset;
const std::string kLmxSuffix = "_Lo1A_SynthWin_Lo1SynthRegMap_Lmx2592Win_Lmx2592RegMap";
const std::string kCounterSuffix = "ModemTransmitRegMap_TxCounterWin_CounterIfcRegMap";

struct Bus {
    bool write;
    uint64_t offset;
    uint32_t value;
    bool operator==(const Bus& o) const { return write == o.write && offset == o.offset && value == o.value; }
};

// The driver started on a complete virtual basecard; the maps are the device's own tree, found by name.
class Lo1ByName : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        ASSERT_TRUE(harness.plug(card->function()).bound);
        int32_t code = 0;
        auto opened = harness.open("brannic_vexak", 0, &code);
        ASSERT_TRUE(opened.has_value()) << code;
        file = *opened;
        client.emplace(harness, file);
        ASSERT_TRUE(client->names(names).ok());
        kLmxA = named(kLmxSuffix);
        ASSERT_FALSE(kLmxA.empty());
        card->log().clear();
    }
    void TearDown() override {
        if (file.session != nullptr) harness.close(file);
        EXPECT_TRUE(harness.unload().clean());
    }
    // The registered name that ends with suffix (names longer than a slot come back cut, so the list
    // is searched).
    std::string named(const std::string& suffix) {
        std::string list;
        EXPECT_TRUE(client->list(list).ok());
        for (size_t end = list.find(suffix); end != std::string::npos; end = list.find(suffix, end + 1)) {
            const size_t start = list.rfind('\t', end);
            const size_t from = start == std::string::npos ? 0 : start + 1;
            if (list.size() == end + suffix.size() || list[end + suffix.size()] == '\t')
                return list.substr(from, end + suffix.size() - from);
        }
        return {};
    }
    std::vector<Bus> bus() {
        std::vector<Bus> out;
        for (const hosthw::Access& a : card->log().take()) {
            if (a.space == hosthw::Space::kMemory && a.bar == 0 && a.offset >= kWindow && a.offset < kWindow + 0x20000)
                out.push_back({a.write, a.offset, a.value});
        }
        return out;
    }
    hosthw::lo1::Lo1Board& board() { return card->boards().lo1(); }

    std::unique_ptr<hosthw::VirtualBasecard> card;
    hostharness::Harness harness;
    hostharness::File file;
    std::optional<armclient::Client> client;
    std::vector<std::string> names;
    std::string kLmxA;
};

TEST_F(Lo1ByName, WriteAndReadAnLmx2592FieldThroughTheIoctls) {
    // Register1 bits 0-2 (identifier 0x00A84029) of LO1A's chip at 0x7404; the rest of the word is what
    // the start left in the shadow.
    const uint32_t started = board().lmx(0, 1);
    const uint32_t written = (started & ~7u) | 5u;
    EXPECT_TRUE(client->write(kLmxA, 0x00A84029, 5, false).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, kWindow + 0x7404, written}}));
    EXPECT_EQ(board().lmx(0, 1), written);
    board().write(0x7404, 0x80E);  // the chip's word changes behind the shadow
    uint32_t value = 0;
    EXPECT_TRUE(client->read(kLmxA, 0x00A84029, value).ok());
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(bus(), (std::vector<Bus>{{false, kWindow + 0x7404, 0x80E}}));
    EXPECT_TRUE(client->get(kLmxA, 0x80A84029, value).ok());
    EXPECT_EQ(value, 0x80Eu);
    // The pulse of Register0 resets the chip and leaves the shadow.
    EXPECT_TRUE(client->write(kLmxA, 0x20AF70BF, 1, true).ok());
    EXPECT_EQ(board().lmx(0, 1), 0u);
    EXPECT_TRUE(client->get(kLmxA, 0x20AF70BF, value).ok());
    EXPECT_EQ(value, 0u);
    // The names of the tree reach the list whole, the 64-byte slots cut the long ones.
    std::string list;
    EXPECT_TRUE(client->list(list).ok());
    EXPECT_NE(list.find(kLmxA + "\t"), std::string::npos);
    std::vector<std::string> names;
    EXPECT_TRUE(client->names(names).ok());
    // The device's 84 names of its register-map tree.
    EXPECT_EQ(names.size(), 84u);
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
    const std::string kCounters = named(kCounterSuffix);
    ASSERT_FALSE(kCounters.empty());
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
}

}  // namespace
