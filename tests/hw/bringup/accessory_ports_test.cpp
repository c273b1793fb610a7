// The fabric's one DIO master and its two accessory ports: linking one port leaves the head on the
// other reachable, a failed link given back to link enable finds the heads that kept their enable, and
// a second head behind the first is reached only through the first one's open downstream port.
#include <gtest/gtest.h>

#include <vector>

#include "host/hw/bringup/bringup_rig.h"

namespace dio_ports_test {
namespace {

using hosthw::bringup::BringupRig;
using hosthw::bringup::Endpoint;
using hosthw::bringup::QuillonFabric;
using nQOAPALS100::tStatus;

constexpr uint32_t kDioMaster = 0xA000 + 0x0C;
constexpr uint32_t kPortAux[2] = {0x8000, 0x9000};
constexpr uint32_t kSlaveSetup = 0x10;
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

class DioPorts : public ::testing::Test {
  protected:
    uint32_t read(uint32_t address) {
        tStatus status;
        return rig.bus.read32(address, status);
    }
    void write(uint32_t address, uint32_t value) {
        tStatus status;
        rig.bus.write32(address, value, status);
    }
    uint32_t signature(int port) { return read(kPortAux[port]); }
    // The basecard's link-up toward a port: reset, training, the port's enable pulse, one status poll,
    // link enable. Whether the master reported the link up.
    bool linkPort(int port) {
        for (uint32_t value : {0x3000u, 0x0u, 0x1u, 0x105u}) write(kDioMaster, value);
        write(kPortAux[port] + kSlaveSetup, 0x1);
        const bool up = (read(kDioMaster) & 0x100) != 0;
        if (up) write(kDioMaster, 0x1);
        return up;
    }
    // What the basecard does to the shared master after a link that never came up.
    void recoverMaster() {
        write(kDioMaster, 0x3001);
        write(kDioMaster, 0x0001);
    }
    // The first head opens its downstream port and pulses its reset, as the pass-through does.
    void openDownstream() {
        for (uint32_t value : {0x100u, 0x1100u, 0x100u}) write(kPortAux[0] + kSlaveSetup, value);
    }

    BringupRig rig;
};

TEST_F(DioPorts, LinkingOnePortLeavesTheHeadOnTheOtherReachable) {
    rig.fabric.setHead(0, QuillonFabric::kGrovanDefault);
    rig.fabric.setHead(1, {162, 1, 1});
    ASSERT_TRUE(linkPort(0));
    ASSERT_TRUE(linkPort(1));
    EXPECT_EQ(signature(1) >> 16, 162u);
    EXPECT_TRUE(rig.fabric.headReachable(0));
    EXPECT_EQ(signature(0) >> 16, 161u);
    // The port's own endpoint reset drops that head alone.
    write(kPortAux[1] + kSlaveSetup, 0x2);
    EXPECT_EQ(signature(1), kAllOnes);
    EXPECT_EQ(signature(0) >> 16, 161u);
}

TEST_F(DioPorts, AFailedLinkGivenBackToLinkEnableFindsTheHeadThatKeptItsEnable) {
    rig.fabric.setHead(0, QuillonFabric::kGrovanDefault);
    ASSERT_TRUE(linkPort(0));
    // Nothing on port 1: training toward it never comes up, whatever head 0 answers.
    EXPECT_FALSE(linkPort(1));
    EXPECT_FALSE(rig.fabric.headReachable(0));
    EXPECT_EQ(signature(0), kAllOnes);
    recoverMaster();
    EXPECT_TRUE(rig.fabric.linked(Endpoint::kDio));
    EXPECT_EQ(signature(0) >> 16, 161u);
    EXPECT_EQ(signature(1), kAllOnes);
}

TEST_F(DioPorts, LinkEnableAloneLinksNothingWithoutAHeadThatWasEnabled) {
    rig.fabric.setHead(0, QuillonFabric::kGrovanDefault);
    recoverMaster();
    EXPECT_FALSE(rig.fabric.linked(Endpoint::kDio));
    EXPECT_EQ(read(kDioMaster) & 0x100, 0u);
}

TEST_F(DioPorts, ASecondHeadBehindTheFirstIsReachedThroughItsDownstreamPort) {
    rig.fabric.setHead(0, QuillonFabric::kGrovanDefault);
    rig.fabric.setHead(1, {162, 1, 1});
    rig.fabric.setSecondHeadBehindFirst(true);
    ASSERT_TRUE(linkPort(0));
    // The first head's downstream port is closed: nothing answers behind it.
    EXPECT_FALSE(linkPort(1));
    recoverMaster();
    openDownstream();
    ASSERT_TRUE(linkPort(1));
    EXPECT_EQ(signature(1) >> 16, 162u);
    EXPECT_EQ(signature(0) >> 16, 161u);
    // The first head's downstream reset takes the second off the bus, and so does losing the first.
    write(kPortAux[0] + kSlaveSetup, 0x1100);
    EXPECT_EQ(signature(1), kAllOnes);
    EXPECT_EQ(signature(0) >> 16, 161u);
    write(kPortAux[0] + kSlaveSetup, 0x100);
    ASSERT_TRUE(linkPort(1));
    rig.fabric.removeHead(0);
    EXPECT_FALSE(rig.fabric.headReachable(1));
    EXPECT_EQ(signature(1), kAllOnes);
}

}  // namespace
}  // namespace dio_ports_test
