// A replacement of the FPGA context (a restore, a device reset, a board-fault shutdown) while a client's
// own reset or abort is in flight: that call clears the aborts when it ends, and a second call of the
// same client, admitted before the gate paused and queued behind it, parks an IRQ wait with no time-out
// afterwards. The wait must not park in a context that is being drained, so the replacement ends. The
// client's call is held inside its register write until the replacement waits for the calls in flight;
// a real-time watchdog turns a hang into a failure.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/ioctl/ioctl_codes.h"
#include "host/kal/sync_control.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/e2e_fixture.h"

namespace replacement_beside_client_reset_test {
namespace {

using namespace fpgadevicetest;
using hosthw::fpga::PersonalityBlock;
using nVEXAK000::nQOAPAL000::kGatePaused;

constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr int32_t kAborted = -50405;

enum class Replacement { kRestore, kDeviceReset, kShutdown };
enum class ClientCall { kReset, kAbort };

struct Case {
    Replacement replacement;
    ClientCall call;
    const char* name;
};

// Holds the first write of value to a register of the personality until let go.
class HeldWrite {
  public:
    HeldWrite(PersonalityBlock& block, uint64_t offset, uint32_t value) : block_(block) {
        block_.setWriteHook([this, offset, value](uint64_t at, uint32_t written) {
            if (at != offset || written != value || armed_.exchange(false) == false) return;
            std::unique_lock<std::mutex> guard(lock_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(guard, [this] { return released_; });
        });
    }
    ~HeldWrite() {
        release();
        block_.setWriteHook(nullptr);
    }
    bool awaitHeld() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kWatchdog, [this] { return held_; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    PersonalityBlock& block_;
    std::atomic<bool> armed_{true};
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

class ReplacementBesideClientReset : public FpgaEndToEnd, public ::testing::WithParamInterface<Case> {
  protected:
    void replace(Replacement replacement, hostharness::File& vexak) {
        nQOAPALS100::tStatus status;
        switch (replacement) {
            case Replacement::kRestore:
                device->restoreFpgaResources(status);
                break;
            case Replacement::kDeviceReset:
                resetDevice(vexak);
                break;
            case Replacement::kShutdown:
                device->shutdownFpgaResources(kBoardFaultCode, status);
                break;
        }
    }
};

TEST_P(ReplacementBesideClientReset, NoWaitParksInTheDrainedContext) {
    const Case& c = GetParam();
    auto& client = open();
    auto& vexak = openVexak();
    bool downloaded = false;
    ASSERT_EQ(configure(client, kSignatureA, &downloaded), 0);

    // The client's reset is held in its write of the reset register, its abort in the logic's abort
    // strobe: both hold the writer lock there, and clear the aborts once let go.
    HeldWrite held(*personality, c.call == ClientCall::kReset ? PersonalityBlock::kReset : PersonalityBlock::kControl,
                   c.call == ClientCall::kReset ? 1u : 4u);
    auto own = std::async(std::launch::async, [&] {
        StatusOnly in{0}, out{};
        return call(client, c.call == ClientCall::kReset ? kReset : nVEXAK000::nIoctl::nCodes::qokova_abort, in, out);
    });
    ASSERT_TRUE(held.awaitHeld());

    // Its second call waits for the reader lock behind the held one.
    auto wait = std::async(std::launch::async, [&] {
        int32_t status = 0;
        bool timedOut = false;
        waitOnIrqs(client, 0x1, 0xFFFFFFFF, &timedOut, &status);
        return status;
    });
    ASSERT_TRUE(basecard_test::eventually([] { return hostkal::clientWaitingThreadCount() >= 1; }));

    // The replacement pauses the gate, ends the waits and waits for the calls in flight.
    auto replaced = std::async(std::launch::async, [&] { replace(c.replacement, vexak); });
    ASSERT_TRUE(basecard_test::eventually(
        [&] { return device->getGate() == kGatePaused && hostkal::clientWaitingThreadCount() >= 2; }));
    held.release();

    const bool ended = replaced.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the replacement waited for a wait that parked after its abort";
    if (!ended) {  // so that the test fails instead of hanging
        nQOAPALS100::tStatus scratch;
        device->getFpgaContext()->abortAllWaits(kAborted, scratch);
    }
    replaced.get();
    EXPECT_NE(wait.get(), 0);
    own.get();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplacementBesideClientReset,
    ::testing::Values(Case{Replacement::kRestore, ClientCall::kReset, "RestoreBesideReset"},
                      Case{Replacement::kRestore, ClientCall::kAbort, "RestoreBesideAbort"},
                      Case{Replacement::kDeviceReset, ClientCall::kReset, "DeviceResetBesideReset"},
                      Case{Replacement::kDeviceReset, ClientCall::kAbort, "DeviceResetBesideAbort"},
                      Case{Replacement::kShutdown, ClientCall::kReset, "ShutdownBesideReset"},
                      Case{Replacement::kShutdown, ClientCall::kAbort, "ShutdownBesideAbort"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace replacement_beside_client_reset_test
