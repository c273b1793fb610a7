// The board-identity walk at plug, with the bridge window left in states other than the one the walk
// itself sets, and with a broken next pointer on the capability looked for.
#include "tests/platform/driver/driver_fixture.h"

namespace drivertest {
namespace {

struct WindowCase {
    uint32_t control;
    uint32_t page;
};

class WindowRestore : public DriverTest, public ::testing::WithParamInterface<WindowCase> {};

// Every walk (the geographic reader enters windowed mode once more inside its walk) gives back the
// window control and page it found. A disabled window is also the bridge's flash window without its
// valid bit: the board support cannot be built, so start fails before any walk and the card is not
// taken.
TEST_P(WindowRestore, AfterTheWalkTheWindowIsAsFound) {
    bridge.write(card->bar0(), hosthw::BridgeIdentityModel::kWindowControl, 4, GetParam().control);
    bridge.write(card->bar0(), hosthw::BridgeIdentityModel::kWindowPage, 4, GetParam().page);
    const bool enabled = (GetParam().control & 0x80) != 0;
    if (!enabled) {
        load();
        const auto plugged = harness.plug(*card);
        EXPECT_FALSE(plugged.bound);
        EXPECT_EQ(plugged.code, k::kHardwareCheckFailed);
        expectCleanUnload();
        return;
    }
    loadAndPlug();
    EXPECT_TRUE(device->getFlashStatus().isSuccess()) << device->getFlashStatus().getCode();
    EXPECT_EQ(device->getSerialNumberValue(), 0x12ABCDu);
    EXPECT_EQ(bridge.windowControl(), GetParam().control);
    EXPECT_EQ(bridge.windowPage(), GetParam().page);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowRestore,
                         // The complete card keeps the window clear of the FPGA window (0xC0000).
                         ::testing::Values(WindowCase{0x000C0010, 0},          // window disabled
                                           WindowCase{0x000C0090, 0x10000},    // another page selected
                                           WindowCase{0x000C0010, 0x30000}));  // both

// The capability the walk looks for carries next-pointer kind 3: the walk refuses it (-52018) rather than
// reading it.
TEST_F(DriverTest, MatchingCapabilityWithNextPointerKindThreeIsRefused) {
    const uint32_t specific = hosthw::BridgeIdentityModel::kChainStart + 0x20;  // last in the chain
    bridge.poke32(specific, bridge.peek32(specific) | 3u);
    loadAndPlug();
    EXPECT_EQ(device->getFlashStatus().getCode(), -52018);
    EXPECT_EQ(device->getDeviceSpecificSize(), 0u);
    // The serial number and the geographic address come before it and are read.
    EXPECT_EQ(device->getSerialNumberValue(), 0x12ABCDu);
    EXPECT_EQ(bridge.windowControl(), hosthw::VirtualBasecard::kIdentityWindowControl);
    expectCleanUnload();
}

}  // namespace
}  // namespace drivertest
