// An FPGA call that passed its session check and then waits at the paused I/O gate, while the device
// replaces the FPGA context the session was opened on (a device reset, the shutdown of a board fault, a
// sleep and wake): once the gate opens, the call must find its session stale and touch nothing of the
// freed context. One table over the codes of both frames: those the frame admits itself and those whose
// operation enters the device core on its own.
#include <chrono>
#include <future>
#include <string>
#include <tuple>

#include "core/platform/driver/device_core.h"
#include "host/kal/sync_control.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/download_record.h"
#include "tests/fpga/e2e_fixture.h"

namespace stale_at_gate_test {
namespace {

using namespace fpgadevicetest;
using nVEXAK000::nQOAPAL000::kGatePaused;
using nVEXAK000::nQOAPAL000::kPnPStateIOSuspended;
using nVEXAK000::nQOAPAL000::kPnPStateReady;
using nVEXAK000::nQOAPAL000::kPnPStateSleep;
using hosthw::VirtualBasecard;

// The code each call answers once a device reset or a sleep and wake has replaced the context of
// its session; the board-fault branch below expects the fault's code instead.
constexpr int32_t kStaleSession = -1074097799;
// Bounds how long the test waits for the parked call to leave the gate, so a call that stays
// parked fails the assertion instead of hanging the run.
constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
const nVEXAK000::nQOAPAL000::tEventDescriptor kNoSession{nullptr};

// Each value selects one branch of run below, and so one ioctl held at the gate.
enum class Code { kRead32, kIrqPoll, kIsSessionValid, kGetAutoload, kSetAutoload, kClearFlash, kDownloadToFlash };
// Each value selects one branch of the switch in the test body, the way the context is replaced
// while the call waits.
enum class Replacement { kDeviceReset, kBoardFault, kSleepAndWake };
using Case = std::tuple<Code, Replacement>;

#pragma pack(push, 1)
// Packed so its layout is byte-exact: one flag byte, three pad bytes, then a 4-byte status, 8
// bytes in all.
struct ValidOut {
    uint8_t valid, pad[3];
    int32_t status;
};
#pragma pack(pop)

// Supplies half of each generated test name, for example "ClearFlash" in ClearFlash_BoardFault;
// the final return is reached only for a value outside the enum.
const char* nameOf(Code code) {
    switch (code) {
        case Code::kRead32: return "Read32";
        case Code::kIrqPoll: return "IrqPoll";
        case Code::kIsSessionValid: return "IsSessionValid";
        case Code::kGetAutoload: return "GetFlashAutoloadMode";
        case Code::kSetAutoload: return "SetFlashAutoloadMode";
        case Code::kClearFlash: return "ClearFlash";
        case Code::kDownloadToFlash: return "DownloadToFlash";
    }
    return "";
}

const char* nameOf(Replacement replacement) {
    switch (replacement) {
        case Replacement::kDeviceReset: return "DeviceReset";
        case Replacement::kBoardFault: return "BoardFault";
        case Replacement::kSleepAndWake: return "SleepAndWake";
    }
    return "";
}

// Parameterised over every pairing of Code and Replacement, 7 × 3 = 21 instances.
class StaleAtGate : public FpgaEndToEnd, public ::testing::WithParamInterface<Case> {
  protected:
    // The call's status; a validity answer must be "not valid".
    int32_t run(const hostharness::File& file, Code code) {
        // Each branch issues one ioctl and returns its status; only the validity call's output is
        // checked.
        switch (code) {
            case Code::kRead32: {
                U32Status in{VirtualBasecard::kRegisters.signature, 0};
                U32Status out{};
                return call(file, kRead32, in, out);
            }
            case Code::kIrqPoll: {
                WaitIn in{0x1, 0, 0};
                WaitOut out{};
                return call(file, kWaitOnIrqs, in, out);
            }
            case Code::kIsSessionValid: {
                StatusOnly in{0};
                // The flag starts at 1 so that a call which never writes its output fails the
                // check below; only an explicit "not valid" passes.
                ValidOut out{1, {}, 0};
                const int32_t status = call(file, 0x80208302, in, out);
                EXPECT_EQ(out.valid, 0);
                return status;
            }
            case Code::kGetAutoload: {
                StatusOnly in{0};
                U32Status out{};
                return call(file, 0x80208334, in, out);
            }
            case Code::kSetAutoload: {
                U32Status in{1, 0};
                StatusOnly out{};
                return call(file, 0x40208333, in, out);
            }
            case Code::kClearFlash: {
                StatusOnly in{0}, out{};
                return call(file, 0x40208335, in, out);
            }
            case Code::kDownloadToFlash: {
                DownloadIn in{0, 0, 0};
                StatusOnly out{};
                return call(file, 0x40208332, in, out);
            }
        }
        return 0;
    }
    // Reports only whether the state change succeeded; the status it fills is dropped.
    bool changeState(uint32_t state, uint32_t mode) {
        tStatus status;
        return device->changePnPState(kNoSession, state, mode, false, status);
    }
};

TEST_P(StaleAtGate, TheCallFindsItsSessionStale) {
    const auto [code, replacement] = GetParam();
    // Opened before the gate pauses, for the device-reset branch to reset through while the
    // client's call waits.
    auto& vexak = openVexak();
    auto& client = open();
    // Mode 2 leaves the gate paused, as the next line checks, so the call started below parks at
    // it instead of failing at once.
    ASSERT_TRUE(changeState(kPnPStateIOSuspended, 2));
    ASSERT_EQ(device->getGate(), kGatePaused);

    // The init-capture copies code, since C++17 does not let a lambda capture a structured binding
    // directly.
    std::future<int32_t> answer = std::async(std::launch::async, [&, code = code] { return run(client, code); });
    while (hostkal::clientWaitingThreadCount() == 0) std::this_thread::yield();

    // The replacement runs only after some thread waits at the gate, so the call is already past
    // its session check when the context goes.
    int32_t expected = kStaleSession;
    switch (replacement) {
        case Replacement::kDeviceReset:
            EXPECT_EQ(resetDevice(vexak), 0);
            ASSERT_TRUE(changeState(kPnPStateReady, 0));
            break;
        case Replacement::kBoardFault:
            raiseBoardFault();
            // The fault is stored asynchronously, so the test polls for its code and then waits
            // for the board shutdowns to end before readying the device.
            ASSERT_TRUE(basecard_test::eventually([&] { return device->getStoredErrorCode() == kBoardFaultCode; }));
            device->awaitBoardShutdowns();
            ASSERT_TRUE(changeState(kPnPStateReady, 0));
            expected = kBoardFaultCode;
            break;
        case Replacement::kSleepAndWake:
            ASSERT_TRUE(changeState(kPnPStateSleep, 2));
            ASSERT_TRUE(changeState(kPnPStateReady, 0));
            break;
    }
    // An assertion rather than an expectation, because get() on a call that never left the gate
    // would block.
    ASSERT_EQ(answer.wait_for(kWatchdog), std::future_status::ready) << "the call did not leave the gate";
    EXPECT_EQ(answer.get(), expected);
    // The session stays refused.
    EXPECT_EQ(run(client, code), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StaleAtGate,
    ::testing::Combine(::testing::Values(Code::kRead32, Code::kIrqPoll, Code::kIsSessionValid, Code::kGetAutoload,
                                         Code::kSetAutoload, Code::kClearFlash, Code::kDownloadToFlash),
                       ::testing::Values(Replacement::kDeviceReset, Replacement::kBoardFault,
                                         Replacement::kSleepAndWake)),
    [](const ::testing::TestParamInfo<Case>& info) {
        // Joins both names, for example Read32_SleepAndWake, so each of the 21 instances is named
        // by its pair.
        return std::string(nameOf(std::get<0>(info.param))) + "_" + nameOf(std::get<1>(info.param));
    });

}  // namespace
}  // namespace stale_at_gate_test
