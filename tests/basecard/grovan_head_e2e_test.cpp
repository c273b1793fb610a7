// A virtual Grovan head on the running virtual basecard, as the card's own accessory factory and the
// device meet it: the factory builds the head at start in each engine mode (a stopped engine comes back
// through a reset), power failures reach the state levels and the self-test, the levels through the
// device, the head's interrupt through the board handler, and a shutdown handed an error status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/basecard/grovan_head_fixture.h"

namespace {

using hosthw::heads::AutoHwMode;
using hosthw::heads::GrovanHead;
using hosthw::heads::GrovanLink;
using nVEXAK000::tGrovanDevice;
using nVEXAK000::tTessorInterruptHandler;
using nQOAPALS100::tStatus;

constexpr i64 kHardwareCheck = nQOAPALS100::kStatusHardwareCheckFailed;
constexpr i64 kBadSize = nQOAPALS100::kStatusBadSize;
constexpr i64 kNotFound = nQOAPALS100::kStatusNotFound;
constexpr i32 kFaultCode = -63171;
constexpr i32 kAlarmCode = tTessorInterruptHandler::kHeadAlarmCode;
// The self-test of a head whose engine does not run: AutoHW never reported itself valid.
constexpr i64 kAutoHwFirmwareError = -1074097801;

using GrovanHeadE2E = basecard_test::GrovanHeadCard;

// ---- bring-up --------------------------------------------------------------------------------------

TEST_F(GrovanHeadE2E, TheFactoryBuildsTheHeadAndItPowersUpInEachEngineMode) {
    struct Row {
        const char* name;
        AutoHwMode mode;
        bool stopThenReset;  // the engine stopped on the running card, then the device reset
        i64 selfTest;
    };
    const Row rows[] = {
        {"engine running", AutoHwMode::kRunning, false, 0},
        {"engine not running", AutoHwMode::kNotRunning, false, kAutoHwFirmwareError},
        // The link the reset builds again brings a stopped engine back through a core reset.
        {"engine stopped", AutoHwMode::kRunning, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plugHead(row.mode);
        if (HasFatalFailure()) return;
        ASSERT_EQ(headCount(), 1u);
        if (row.stopThenReset) {
            head().write(GrovanHead::portBase(0) + GrovanHead::kAutoConfig, GrovanHead::kStopped);
            ASSERT_NE(head().autoConfigStatus() & GrovanHead::kStopped, 0u);
            tStatus reset;
            device->resetDevice(reset);
            ASSERT_EQ(reset.getCode(), 0);
            ASSERT_EQ(headCount(), 1u);
        }
        EXPECT_TRUE(head().linked(GrovanLink::kBias));
        const uint32_t status = head().autoConfigStatus();
        if (row.mode == AutoHwMode::kRunning) {
            EXPECT_EQ(status & GrovanHead::kStopped, 0u);
            EXPECT_NE(status & GrovanHead::kBiasPowered, 0u);
        }
        EXPECT_EQ(head().quorvale().state(GrovanHead::kBiasPowerSetup), GrovanHead::kBiasAllOn);
        for (i32 l = 0; l <= 4; ++l) EXPECT_EQ(level(0, l), 0) << "level " << l;
        tStatus query;
        const auto ids = connectedDevices(query);
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_EQ(ids[1], grovan()->getIdentity());
        EXPECT_EQ(selfTest(grovan()->getIdentity()), row.selfTest);
        unplugAll();
    }
}

// A head that came up partly unpowered stays with the factory, but its levels, the connected devices
// and its self-test say so.
TEST_F(GrovanHeadE2E, APowerFailureReachesTheStateLevelsAndTheSelfTest) {
    struct Row {
        const char* name;
        AutoHwMode mode;
        void (*inject)(GrovanHead&);
        i64 selfTest;
    };
    // Without the engine the self-test stops at its missing valid bit.
    const Row rows[] = {
        {"Bravant rails stuck", AutoHwMode::kNotRunning, [](GrovanHead& h) { h.setRailsStuck(true); },
         kAutoHwFirmwareError},
        {"offset DAC never loads", AutoHwMode::kNotRunning, [](GrovanHead& h) { h.setDacStuck(true); },
         kAutoHwFirmwareError},
        {"bias enable stuck", AutoHwMode::kNotRunning, [](GrovanHead& h) { h.setBiasPowerStuck(1u << 18); },
         kAutoHwFirmwareError},
        {"bias link never up", AutoHwMode::kNotRunning,
         [](GrovanHead& h) { h.setNeverLinks(GrovanLink::kBias, true); }, kAutoHwFirmwareError},
        {"engine left the Bravant off", AutoHwMode::kRunning, [](GrovanHead& h) { h.setRailsStuck(true); },
         kHardwareCheck},
        {"engine left accessory rails off", AutoHwMode::kRunning,
         [](GrovanHead& h) { h.setAccRailsStuck(1u << 16); }, kHardwareCheck},
        {"engine left the bias board off", AutoHwMode::kRunning,
         [](GrovanHead& h) { h.setBiasPowerStuck(1u << 4); }, kHardwareCheck},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plugHead(row.mode, row.inject);
        if (HasFatalFailure()) return;
        ASSERT_EQ(headCount(), 1u);
        EXPECT_EQ(level(0, 1), 0);
        for (i32 l = 2; l <= 4; ++l) EXPECT_EQ(level(0, l), kHardwareCheck) << "level " << l;
        tStatus query;
        EXPECT_EQ(connectedDevices(query).size(), 1u);
        EXPECT_EQ(selfTest(grovan()->getIdentity()), row.selfTest);
        unplugAll();
    }
}

TEST_F(GrovanHeadE2E, StateLevelsThroughTheDevice) {
    plugHead(AutoHwMode::kRunning);
    ASSERT_EQ(headCount(), 1u);
    struct Row {
        u32 index;
        i32 level;
        i64 code;
        bool found;
    };
    const Row rows[] = {
        {0, 0, 0, true},         {0, 1, 0, true},        {0, 2, 0, true},      {0, 3, 0, true},
        {0, 4, 0, true},         {0, 5, kBadSize, true}, {0, -1, kBadSize, true},
        // Nothing on RF port 1 or behind the head: no accessory, no error.
        {1, 4, 0, false},        {2, 4, 0, false},
        {7, 1, kNotFound, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + " level " + std::to_string(row.level));
        bool found = false;
        EXPECT_EQ(level(row.index, row.level, &found), row.code);
        EXPECT_EQ(found, row.found);
    }
}

// ---- interrupts and shutdown -----------------------------------------------------------------------

// The switch on accessory port 0 goes and comes back; a lost link changes nothing. The head re-arms the
// opposite event of the port each time (odd status bits read back the enables).
TEST_F(GrovanHeadE2E, TheHeadInterruptRelinksTheSwitchBehindTheHead) {
    struct Row {
        const char* name;
        uint32_t s1;
        bool morvexAfter;  // the factory holds the switch on accessory port 0 afterwards
        bool connectArmed;  // IrqReg1 bit 9 (connect) set and bit 11 (disconnect) clear afterwards
    };
    const Row rows[] = {
        {"nothing pending", 0, true, false},
        {"link lost", tGrovanDevice::kLostPattern, true, false},
        {"switch on port 0 gone", (1u << 10) | (1u << 11), false, true},
        {"switch on port 0 back", (1u << 8) | (1u << 9), true, false},
    };
    plugHead(AutoHwMode::kRunning, {}, true);
    ASSERT_NE(morvex(), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        head().setIrqStatus(row.s1, 0);
        headInterrupt();
        EXPECT_EQ(morvex() != nullptr, row.morvexAfter);
        EXPECT_EQ(device->getStoredErrorCode(), 0);
        const uint32_t enables = head().lastWrite(GrovanHead::kIrqReg1);
        EXPECT_EQ((enables >> 9) & 1u, row.connectArmed ? 1u : 0u);
        EXPECT_EQ((enables >> 11) & 1u, row.connectArmed ? 0u : 1u);
    }
    head().setIrqStatus(0, 0);
}

// A fault or an alarm of the head shuts the card's FPGA resources down with its code.
TEST_F(GrovanHeadE2E, AHeadFaultOrAlarmShutsTheResourcesDown) {
    struct Row {
        const char* name;
        uint32_t s1;
        uint32_t s2;
        i32 storedError;
    };
    const Row rows[] = {
        {"bias-board fault", (1u << 16) | (1u << 17), 0, kFaultCode},
        {"AutoHW fault", (1u << 30) | (1u << 31), 0, kFaultCode},
        {"alarm", 0, 1, kAlarmCode},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plugHead(AutoHwMode::kRunning);
        if (HasFatalFailure()) return;
        ASSERT_EQ(device->getStoredErrorCode(), 0);
        head().setIrqStatus(row.s1, row.s2);
        headInterrupt();
        EXPECT_EQ(device->getStoredErrorCode(), row.storedError);
        head().setIrqStatus(0, 0);
        unplugAll();
    }
}

TEST_F(GrovanHeadE2E, ShutdownStopsTheHeadAndKeepsTheCallersError) {
    plugHead(AutoHwMode::kNotRunning);
    ASSERT_EQ(headCount(), 1u);
    device->getDeviceLock().acquire();
    tStatus status;
    QO_SET_STATUS(status, -52005);
    grovan()->shutdown(status);
    device->getDeviceLock().release();
    EXPECT_EQ(status.getCode(), -52005);
    EXPECT_NE(head().lastWrite(GrovanHead::kAutoConfig) & GrovanHead::kStopped, 0u);
    EXPECT_EQ(head().quorvale().state(GrovanHead::kBiasPowerSetup), 0u);
    EXPECT_EQ(head().lastWrite(GrovanHead::kPowerRailsSetup), 0u);
}

}  // namespace
