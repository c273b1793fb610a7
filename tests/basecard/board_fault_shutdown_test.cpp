// A board fault raised on the virtual card, as its interrupt reaches the driver: a setup board's fault,
// a Grovan head's fault and its alarm each take the card down (the board's rails off, the head shut
// down, no FPGA context), an FPGA open and the calls of level 2 and above are refused with the fault's
// code while level 1 still answers, and a reset through the harness brings the card back.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/basecard/stalled_call.h"
#include "core/platform/status_translation.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace board_fault_shutdown_test {
namespace {

using basecard_test::eventually;
using hosthw::heads::AutoHwMode;
using hosthw::heads::GrovanHead;
using nVEXAK000::tTessorInterruptHandler;
namespace codes = nVEXAK000::nIoctl::nCodes;
namespace rec = nVEXAK000::nIoctl;

constexpr i32 kFault = tTessorInterruptHandler::kSetupBoardFaultCode;
constexpr i32 kAlarm = tTessorInterruptHandler::kHeadAlarmCode;
constexpr int32_t kStale = static_cast<int32_t>(nVEXAK000::tTessorDevice::kStatusStaleSession);
constexpr uint32_t kModemIrqReg = 0x6318;  // tree offset of the modem setup map's IrqReg

class BoardFaultShutdown : public basecard_test::GrovanHeadCard {
  protected:
    // The card with its head powered by the driver, a client on each interface.
    void SetUp() override {
        plugHead(AutoHwMode::kNotRunning);
        ASSERT_FALSE(HasFatalFailure());
        auto vexak = harness.open("brannic_vexak");
        auto kova = harness.open("brannic_atomickovaddkwqt");
        ASSERT_TRUE(vexak && kova);
        vexak_ = *vexak;
        kova_ = *kova;
    }
    void TearDown() override {
        for (auto* file : {&vexak_, &kova_})
            if (file->session != nullptr) harness.close(*file);
        basecard_test::GrovanHeadCard::TearDown();
    }

    // The attach, remove and head sources on, as the card's users run it.
    void enableHeadSources() {
        auto& control = board()->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
        nQOAPALS100::tStatus status;
        control.store(tTessorInterruptHandler::kAttachEnable | tTessorInterruptHandler::kRemoveEnable |
                      tTessorInterruptHandler::kHeadEnable);
        control.flush(status, true);
        ASSERT_EQ(status.getCode(), 0);
    }
    enum class Source { kIfBoard, kHeadFault, kHeadAlarm };
    // The fault on the virtual card and its interrupt, which the driver's interrupt thread handles; false
    // when the bridge dropped the interrupt's word (the board source was off there).
    bool raise(Source source) {
        auto& logic = card->fixedLogic();
        switch (source) {
            case Source::kIfBoard:
                logic.poke(kModemIrqReg, tTessorInterruptHandler::kSetupChain);  // on to the IF board
                logic.setIfIrqReg(0x1);
                return logic.raise(tTessorInterruptHandler::kSetupBoardFault);
            case Source::kHeadFault:
            case Source::kHeadAlarm:
                enableHeadSources();
                if (source == Source::kHeadFault) {
                    head().setIrqStatus((1u << 16) | (1u << 17), 0);
                } else {
                    head().setIrqStatus(0, 1);
                }
                return logic.raise(tTessorInterruptHandler::kHeadInterrupt);
        }
        return false;
    }
    // The fault goes away on the card.
    void mend(Source source) {
        if (source == Source::kIfBoard) {
            card->fixedLogic().setIfIrqReg(0);
            card->fixedLogic().poke(kModemIrqReg, 0);
        } else {
            head().setIrqStatus(0, 0);
        }
    }
    // Waits until the shutdown the interrupt thread began for code has run to its end.
    void awaitShutdown(i32 code) {
        ASSERT_TRUE(eventually([&] { return device->getStoredErrorCode() == code; }));
        device->awaitBoardShutdowns();
    }
    bool headUp() {
        return head().lastWrite(GrovanHead::kPowerRailsSetup) != 0 &&
               head().quorvale().state(GrovanHead::kBiasPowerSetup) != 0;
    }
    bool headShutDown() {
        return (head().lastWrite(GrovanHead::kAutoConfig) & GrovanHead::kStopped) != 0 &&
               head().lastWrite(GrovanHead::kPowerRailsSetup) == 0 &&
               head().quorvale().state(GrovanHead::kBiasPowerSetup) == 0;
    }

    // One call of a code through a client's file: the output record's status (or the ioctl's code).
    template <typename In, typename Out>
    int32_t statusOf(const hostharness::File& file, uint32_t code, In in = {}) {
        Out out{};
        return result(ioctlclient::Caller(harness, file).call(code, in, out));
    }
    // One call of each level through "brannic_vexak".
    int32_t level1() {
        return statusOf<rec::tIn_rfplat_getModuleRev, rec::tOut_rfplat_getModuleRev>(vexak_, codes::rfplat_getModuleRev);
    }
    int32_t level2() {
        return statusOf<rec::tIn_rfplat_getModulePowerConsumption, rec::tOut_rfplat_getModulePowerConsumption>(
            vexak_, codes::rfplat_getModulePowerConsumption);
    }
    // checkInitializationStatus: type 2 asks level 3, type 0 levels 2 and 3.
    int32_t initialization(uint32_t type) {
        rec::tIn_rfplat_checkInitializationStatus in{};
        in.type = type;
        return statusOf<rec::tIn_rfplat_checkInitializationStatus, rec::tOut_rfplat_checkInitializationStatus>(
            vexak_, codes::rfplat_checkInitializationStatus, in);
    }
    int32_t level4() {
        return statusOf<rec::tIn_rfplat_getSubSystemVersion, rec::tOut_rfplat_getSubSystemVersion>(
            vexak_, codes::rfplat_getSubSystemVersion);
    }
    int32_t resetThroughHarness() {
        return statusOf<rec::tIn_rfplat_resetDevice, rec::tOut_rfplat_resetDevice>(vexak_, codes::rfplat_resetDevice);
    }
    // A call of the FPGA client: its status.
    int32_t fpgaCall() {
        return statusOf<rec::tIn_qokova_getMemoryMappedIoWindowSize, rec::tOut_qokova_getMemoryMappedIoWindowSize>(
            kova_, codes::qokova_getMemoryMappedIoWindowSize);
    }
    // What the driver's open of the FPGA interface answers (the layer translates it for user space).
    i64 driverOpen() {
        nQOAPALS100::tStatus status;
        nVEXAK000::nQOAPAL000::tSession* session =
            device->createSession(event_, &device->getKovaInterface(), status);
        EXPECT_EQ(session, nullptr);
        delete session;
        return status.getCode();
    }
    void reopen(hostharness::File& file, const char* name) {
        harness.close(file);
        auto opened = harness.open(name);
        ASSERT_TRUE(opened);
        file = *opened;
    }
    static int32_t result(const ioctlclient::Result& r) { return r.ioctl != 0 ? r.ioctl : r.status; }

    hostharness::File vexak_{};
    hostharness::File kova_{};
};

TEST_F(BoardFaultShutdown, TakesTheCardDownUntilAResetBringsItBack) {
    struct Row {
        const char* what;
        Source source;
        i32 code;
    };
    const Row rows[] = {
        {"IF board fault behind the modem", Source::kIfBoard, kFault},
        {"head bias-board fault", Source::kHeadFault, kFault},
        {"head alarm", Source::kHeadAlarm, kAlarm},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(device->getStoredErrorCode(), 0);
        ASSERT_TRUE(card->boards().power().railsOn());
        ASSERT_TRUE(headUp());
        ASSERT_TRUE(device->hasFpgaContext());

        raise(row.source);
        awaitShutdown(row.code);

        // Down: the board's rails, the head, the FPGA context.
        EXPECT_FALSE(card->boards().power().railsOn());
        EXPECT_TRUE(headShutDown());
        EXPECT_EQ(headCount(), 1u);  // shut down, not dropped
        EXPECT_FALSE(device->hasFpgaContext());
        // Every open is stale: the clients learn of it at their next call and reopen.
        EXPECT_EQ(level1(), kStale);
        reopen(vexak_, "brannic_vexak");
        // Refused with the code: an FPGA open, the open FPGA client's calls, levels 2 to 4.
        int32_t openCode = 0;
        EXPECT_FALSE(harness.open("brannic_atomickovaddkwqt", 0, &openCode).has_value());
        EXPECT_EQ(openCode, nQOAPALS100::toKernelStatus(row.code));
        EXPECT_EQ(driverOpen(), row.code);
        EXPECT_EQ(fpgaCall(), row.code);
        EXPECT_EQ(level2(), row.code);
        EXPECT_EQ(initialization(2), row.code);
        EXPECT_EQ(initialization(0), row.code);
        EXPECT_EQ(level4(), row.code);
        // Level 1 does not carry the stored code.
        EXPECT_EQ(level1(), 0);

        // The reset brings it all back; the clients reopen.
        mend(row.source);
        EXPECT_EQ(resetThroughHarness(), 0);
        EXPECT_EQ(device->getStoredErrorCode(), 0);
        EXPECT_TRUE(card->boards().power().railsOn());
        EXPECT_TRUE(headUp());
        EXPECT_EQ(headCount(), 1u);
        EXPECT_TRUE(device->hasFpgaContext());
        EXPECT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
        reopen(vexak_, "brannic_vexak");
        reopen(kova_, "brannic_atomickovaddkwqt");
        EXPECT_EQ(level2(), 0);
        EXPECT_EQ(initialization(0), 0);
        EXPECT_EQ(level4(), 0);
        EXPECT_EQ(fpgaCall(), 0);
    }
}

// What tells a fault raised now is taken: the driver's shutdown interrupt in place (its handler in the
// board-specific slot, the thread's action set) and the bridge taking the board word. After a fault the
// interrupt stays in place but the source stays off at the bridge until a reset.
TEST_F(BoardFaultShutdown, TheArmedStateShowsOnTheDriverAndAtTheBridge) {
    nVEXAK000::tBrannicKovaSupport& support = *device->getBoardSupport();
    auto& bridge = card->bridge();
    EXPECT_TRUE(support.isShutdownInterruptInPlace());
    EXPECT_TRUE(bridge.boardSourceEnabled());

    EXPECT_TRUE(raise(Source::kIfBoard));
    awaitShutdown(kFault);
    EXPECT_TRUE(support.isShutdownInterruptArmed());
    EXPECT_TRUE(support.isShutdownInterruptInPlace());
    EXPECT_FALSE(bridge.boardSourceEnabled());
    EXPECT_FALSE(raise(Source::kIfBoard));

    mend(Source::kIfBoard);
    EXPECT_EQ(resetThroughHarness(), 0);
    EXPECT_TRUE(support.isShutdownInterruptInPlace());
    EXPECT_TRUE(bridge.boardSourceEnabled());
    nQOAPALS100::tStatus status;
    support.disarmShutdownInterrupt(status);
    EXPECT_FALSE(support.isShutdownInterruptInPlace());
    EXPECT_FALSE(bridge.boardSourceEnabled());
    support.armShutdownInterrupt(status);
    EXPECT_TRUE(support.isShutdownInterruptInPlace());
    EXPECT_TRUE(bridge.boardSourceEnabled());
}

}  // namespace
}  // namespace board_fault_shutdown_test
