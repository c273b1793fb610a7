// A flash command retries its operation until the engine is active and idle, within one deadline: the
// busy waits of its attempts share that deadline, so an attempt that finds the engine busy near the end
// does not wait a whole time-out more.
#include <gtest/gtest.h>

#include "core/storage/micron_serial_flash.h"
#include "host/kal/clock_control.h"

namespace flash_command_deadline_test {
namespace {

using nVEXAK000::MicronFlashAccessor;
using nVEXAK000::MicronSerialFlashManager;
using nQOAPALS100::tStatus;

constexpr uint64_t kMs = 1'000'000;

// An engine that answers neither active nor busy until busyFrom (virtual time), then busy for ever.
class LateBusyEngine : public MicronFlashAccessor {
  public:
    explicit LateBusyEngine(uint64_t busyFrom) : busyFrom_(busyFrom) {}
    u32 readData(tStatus&) override { return 0; }
    u32 readAddress(tStatus&) override { return 0; }
    void writeData(u32, tStatus&, bool) override {}
    void writeAddress(u32, tStatus&, bool) override {}
    u32 readStatus(tStatus&) override { return hostkal::virtualNow() >= busyFrom_ ? kCodeBusy : 0; }
    void startOperation(u8, tStatus&) override { ++starts; }
    unsigned starts = 0;

  private:
    uint64_t busyFrom_;
};

TEST(FlashCommand, BusyNearItsEndDoesNotWaitAWholeTimeOutMore) {
    hostkal::setVirtualReadSteps(100'000, 100'000);
    const uint64_t start = hostkal::virtualNow();
    LateBusyEngine engine(start + (MicronSerialFlashManager::kWaitMilliseconds - 24) * kMs);
    MicronSerialFlashManager flash(&engine, nullptr);
    tStatus status;
    flash.issueCommand(0, MicronFlashAccessor::kRead, status);
    const uint64_t elapsed = hostkal::virtualNow() - start;
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_GT(engine.starts, 1u);
    EXPECT_GE(elapsed, MicronSerialFlashManager::kWaitMilliseconds * kMs);
    EXPECT_LE(elapsed, (MicronSerialFlashManager::kWaitMilliseconds + 1) * kMs);
}

}  // namespace
}  // namespace flash_command_deadline_test
