// A client in a wait of the serial-flash command layer while a thread pulls the board. Of the storage
// suite the TSan build runs this folder only: the rest runs on one thread.
#include <thread>

#include "host/kal/clock_control.h"
#include "tests/storage/calflash_support.h"

namespace calflash_test {
namespace {

using nVEXAK000::MicronFlashAccessor;

class CommandLayerRemoval : public CalFlashTest {
  protected:
    Board b;
};

// A client in a wait of the command layer while the board goes away: the failed access ends the wait
// at once with the removal's code, long before its deadline.
TEST_F(CommandLayerRemoval, AWaitEndsWhenTheBoardIsRemoved) {
    hostkal::setVirtualReadSteps(1, 100000);  // so the deadline is far in polls
    b.engine().setBusyReads(0xFFFFFFFF);
    const uint64_t start = hostkal::virtualNow();
    std::thread unplug([&] {
        while (b.engine().statusReads() < 100) std::this_thread::yield();
        b.bus.failAt(kSetup, -52020);
    });
    tStatus status;
    b.serialFlash.issueCommand(0, MicronFlashAccessor::kRead, status);
    unplug.join();
    EXPECT_EQ(status.getCode(), -52020);
    EXPECT_LT(hostkal::virtualNow() - start, 1024ull * 1000 * 1000);
    hostkal::setVirtualReadSteps(10000, 100000);
}

}  // namespace
}  // namespace calflash_test
