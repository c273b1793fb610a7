// The after-load step's order on the bus: the calibration partition router (with the modem board's
// setup status read and, when it reads non-zero, the calibration flash loaded first) comes before the
// accessories are brought up, so the basecard's partitions never wait for the heads.
#include <gtest/gtest.h>

#include <optional>

#include "basecard_fixture.h"
#include "host/hw/fpga/fixed_logic.h"

namespace afterload {

using hosthw::fpga::FixedLogic;

constexpr uint64_t kTree = FixedLogic::kTreeOffset;
constexpr uint64_t kModemSetupStatus = kTree + FixedLogic::kSetupStatusWords[0];
// The modem board's calibration-flash engine (setup/status, address, data).
constexpr uint64_t kFlashEngineBegin = kTree + 0x6240, kFlashEngineEnd = kTree + 0x624C;
// The DIO auxiliary slave interfaces the accessory bring-up links through, and the register the
// factory drains after each bus operation (through either window).
constexpr uint64_t kDioAuxBegin = kTree + 0x8000, kDioAuxEnd = kTree + 0xA000;
constexpr uint64_t kHostDrain = 0x80000 + 0x7FF8, kFixedDrain = kTree + 0x7FF8;

struct Order {
    std::optional<size_t> lastModemSetupRead, firstFlash, lastFlash, firstAccessory;
};

Order orderOf(const std::vector<hosthw::Access>& log) {
    Order order;
    for (size_t i = 0; i < log.size(); ++i) {
        const hosthw::Access& a = log[i];
        if (a.space != hosthw::Space::kMemory) continue;
        if (a.offset == kModemSetupStatus && !a.write) order.lastModemSetupRead = i;
        if (a.offset >= kFlashEngineBegin && a.offset < kFlashEngineEnd) {
            if (!order.firstFlash) order.firstFlash = i;
            order.lastFlash = i;
        }
        const bool accessory = (a.offset >= kDioAuxBegin && a.offset < kDioAuxEnd) ||
                               (!a.write && (a.offset == kHostDrain || a.offset == kFixedDrain));
        if (accessory && !order.firstAccessory) order.firstAccessory = i;
    }
    return order;
}

TEST(AfterLoadOrder, TheCalibrationRouterComesBeforeTheAccessories) {
    struct Row {
        uint8_t modemSetupStatus;
        bool flashLoaded;
    };
    const Row rows[] = {{15, true}, {1, true}, {0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int{row.modemSetupStatus});
        hostharness::Harness harness;
        auto card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        card->fixedLogic().setSetupStatus(FixedLogic::Board::kModem, row.modemSetupStatus);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        card->log().clear();
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound);
        auto& device = *static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        EXPECT_TRUE(device.getFpgaLoadStatus().isSuccess()) << device.getFpgaLoadStatus().getCode();
        EXPECT_NE(device.getCalFlashRouter(), nullptr);

        const Order order = orderOf(card->log().entries());
        ASSERT_TRUE(order.lastModemSetupRead.has_value());
        ASSERT_TRUE(order.firstAccessory.has_value());
        EXPECT_LT(*order.lastModemSetupRead, *order.firstAccessory);
        EXPECT_EQ(order.firstFlash.has_value(), row.flashLoaded);
        if (order.firstFlash) {
            EXPECT_LT(*order.lastModemSetupRead, *order.firstFlash);
            EXPECT_LT(*order.lastFlash, *order.firstAccessory);
        }
        EXPECT_TRUE(harness.unplug(card->function()));
        EXPECT_TRUE(harness.unload().clean());
    }
}

}  // namespace afterload
