// The virtual Morvex switch on an accessory port of a virtual Grovan head, as the bus sees it: the switch
// position and its history, the temperature read-back, the sensor power, ready bit, board id and alert,
// and a board that is not there.
#include <gtest/gtest.h>

#include <vector>

#include "host/hw/heads/grovan_head.h"
#include "host/hw/heads/kelvara/morvex_switch.h"
#include "host/hw/lo1/board_bus.h"

namespace {

using hosthw::heads::GrovanHead;
using hosthw::heads::kelvara::MorvexSwitch;
using nQOAPALS100::tStatus;

constexpr uint32_t kHeadBase = 0x8000;

class MorvexSwitchModel : public ::testing::Test {
  protected:
    MorvexSwitchModel() { bus.attach(&head); }
    ~MorvexSwitchModel() override { bus.detach(&head); }

    uint32_t board(int port) { return kHeadBase + GrovanHead::kKelvara[port]; }
    uint32_t read(uint32_t address) {
        tStatus status;
        const uint32_t value = bus.read32(address, status);
        EXPECT_EQ(status.getCode(), 0);
        return value;
    }
    void write(uint32_t address, uint32_t value) {
        tStatus status;
        bus.write32(address, value, status);
        EXPECT_EQ(status.getCode(), 0);
    }

    hosthw::boards::BoardBus bus;
    GrovanHead head{kHeadBase, nullptr};
    MorvexSwitch morvex{head, 1};
};

TEST_F(MorvexSwitchModel, SwitchKeepsItsPositionBitsAndEveryWrite) {
    const uint32_t sw = board(1) + MorvexSwitch::kSwitchControl;
    for (uint32_t value : {69u, 0xFFFFC000u | 8197u, 0u}) write(sw, value);
    EXPECT_EQ(morvex.positionsWritten(), (std::vector<uint32_t>{69, 8197, 0}));
    EXPECT_EQ(morvex.position(), 0u);
    EXPECT_EQ(read(sw), 0u);
    write(sw, 4480);
    EXPECT_EQ(read(sw), 4480u);
    for (uint32_t known : MorvexSwitch::kPositions) EXPECT_TRUE(MorvexSwitch::isKnownPosition(known));
    for (uint32_t unknown : {1u, 70u, 8196u, 10069u}) EXPECT_FALSE(MorvexSwitch::isKnownPosition(unknown));
}

TEST_F(MorvexSwitchModel, SensorReadingsAreFourteenBitsAboveTwoFlagBits) {
    struct Case {
        int32_t steps;
        uint32_t readback;
    } cases[] = {
        {0, 0},
        {25 * 32, (25u * 32) << 2},
        {-1, 0xFFFC},
        {-40 * 32, (0x4000u - 40 * 32) << 2},
        {150 * 32, (150u * 32) << 2},
    };
    for (const Case& c : cases) {
        morvex.setTemperatureSteps(c.steps);
        EXPECT_EQ(read(board(1) + MorvexSwitch::kSensorReadback), c.readback) << c.steps;
    }
    EXPECT_FALSE(morvex.sensorPowered());
    write(board(1) + MorvexSwitch::kSensorPower, 0xFF);
    EXPECT_FALSE(morvex.sensorPowered());
    write(board(1) + MorvexSwitch::kSensorPower, 0);
    EXPECT_TRUE(morvex.sensorPowered());
}

TEST_F(MorvexSwitchModel, IdentityReadyAndAlertAreInjectable) {
    EXPECT_EQ(read(board(1)) >> 16, 160u);
    EXPECT_EQ(read(board(1) + MorvexSwitch::kSlaveStatus) & 1u, 1u);  // the running head linked it
    morvex.setReady(false);
    morvex.setBoardId(147);
    morvex.setAlert(true);
    EXPECT_EQ(read(board(1) + MorvexSwitch::kSlaveStatus) & 1u, 0u);
    EXPECT_EQ(read(board(1)) >> 16, 147u);
    EXPECT_EQ(read(board(1) + MorvexSwitch::kIrq) & 1u, 1u);
}

TEST_F(MorvexSwitchModel, PortWithoutASwitchAnswersNothing) {
    // Without an accessory on port 0 its board is never linked and reads all ones.
    head.setAccessoryPresent(0, false);
    EXPECT_EQ(read(board(0)), 0xFFFFFFFFu);
}

TEST_F(MorvexSwitchModel, ProvisionedFlashHoldsTheFactoryRecord) {
    morvex.provision();
    const auto pairs = MorvexSwitch::factoryPairs();
    bool firmware = false;
    for (const auto& [key, value] : pairs) {
        if (key == 16) firmware = value == MorvexSwitch::kFactoryFirmware;
    }
    EXPECT_TRUE(firmware);
    // The record copies start with their length word, one per table copy.
    std::vector<uint8_t> word(4);
    morvex.flash().medium().read(hosthw::storage::HeadFlashLayout::kRecord1, word.data(), 4);
    EXPECT_EQ(word[0] | word[1] << 8, 8u * pairs.size() + 8);
}

}  // namespace
