// The device reset through the harness: it reprograms the image with every stored status clean, the
// opens of both interfaces learn of it at their next call, waits end, other clients' calls go on while
// it runs, and removal during a reset completes with nothing left.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/fpga/irq_wait_records.h"

namespace device_reset_test {
namespace {

using nVEXAK000::tTessorDevice;
namespace pal = nVEXAK000::nQOAPAL000;

// The two ioctl codes the fixture sends raw through the harness: the reset takes 4 bytes in and 4
// out, the module revision 8 bytes each way.
constexpr uint32_t kResetDevice = 0x0020420C;
constexpr uint32_t kGetModuleRev = 0x00204201;
using fpgadevicetest::kWaitOnIrqs;
using fpgadevicetest::WaitIn;
using fpgadevicetest::WaitOut;
// The code an open gets on its next call once a reset has replaced the session it was made in, as
// the checks further down expect.
constexpr int32_t kStale = static_cast<int32_t>(tTessorDevice::kStatusStaleSession);


// Each test gets a fresh virtual "tessor" basecard with the driver loaded and the card plugged and
// bound; the tests call the bound device directly as well as through files.
class DeviceReset : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound);
        // Cast in two steps, first to pal::tPCIDevice and then down to tTessorDevice, so the
        // downcast starts from that base.
        device = static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device));
    }
    // The unplug is skipped once a test has removed the card itself; each problem the unload
    // reports becomes its own failure, so whatever is left behind fails the test that left it.
    void TearDown() override {
        if (plugged) EXPECT_TRUE(harness.unplug(card->function()));
        const auto report = harness.unload();
        for (const auto& problem : report.problems) ADD_FAILURE() << problem;
    }
    // Folds both failure paths into one code: the ioctl's own code if the call failed, else the
    // status word the driver wrote, where 0 means the reset ran.
    int32_t reset(const hostharness::File& file) {
        int32_t in = 0, out = 0;
        const auto result = harness.ioctl(file, kResetDevice, &in, 4, &out, 4);
        return result.code != 0 ? result.code : out;
    }
    // Same folding; on success the second out word is returned, which the tests read as 0 for a
    // live open and kStale for one made before a reset.
    int32_t moduleRev(const hostharness::File& file) {
        uint32_t in[2] = {0, 0};
        uint32_t out[2] = {0, 0};
        const auto result = harness.ioctl(file, kGetModuleRev, in, 8, out, 8);
        return result.code != 0 ? result.code : static_cast<int32_t>(out[1]);
    }

    hostharness::Harness harness;
    std::unique_ptr<hosthw::VirtualBasecard> card;
    tTessorDevice* device = nullptr;
    // Cleared by a test that unplugs the card itself, so TearDown does not unplug it twice.
    bool plugged = true;
};

TEST_F(DeviceReset, ReprogramsCleanAndOpensLearnOfItAtTheirNextCall) {
    auto before = harness.open("brannic_vexak");
    auto kova = harness.open("brannic_atomickovaddkwqt");
    ASSERT_TRUE(before && kova);
    // A real reset must raise the FPGA start count and change the reset generation, so both are
    // captured first.
    const uint64_t starts = card->fpga().counters().starts;
    const u32 generation = device->getResetGeneration();
    auto resetter = harness.open("brannic_vexak");
    ASSERT_TRUE(resetter);
    EXPECT_EQ(reset(*resetter), 0);
    EXPECT_GT(card->fpga().counters().starts, starts);
    EXPECT_NE(device->getResetGeneration(), generation);
    EXPECT_EQ(device->getFlashStatus().getCode(), 0);
    EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
    EXPECT_EQ(device->getDaughtercardStatus().getCode(), 0);
    EXPECT_EQ(device->getFpgaLoadStatus().getCode(), 0);
    EXPECT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
    EXPECT_EQ(device->getGate(), pal::kGateOpen);
    EXPECT_NE(device->getInstructionFramework(), nullptr);

    // The open made before the reset answers kStale on its next call, the FPGA open's zero-timeout
    // wait comes back with a nonzero status, and an open made after the reset is not stale.
    EXPECT_EQ(moduleRev(*before), kStale);
    WaitIn in{1, 0, 0};
    WaitOut out{};
    harness.ioctl(*kova, kWaitOnIrqs, &in, sizeof in, &out, sizeof out);
    EXPECT_NE(out.status, 0);
    auto after = harness.open("brannic_vexak");
    ASSERT_TRUE(after);
    EXPECT_NE(moduleRev(*after), kStale);
    for (auto* f : {&*before, &*kova, &*resetter, &*after}) harness.close(*f);
}

// A status that already holds a failure makes resetDevice return at once: the code stays -50100,
// the generation and start count do not move, and the interrupt stays armed.
TEST_F(DeviceReset, AResetThatEndsEarlyLeavesTheShutdownInterruptAsItWas) {
    ASSERT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
    const u32 generation = device->getResetGeneration();
    const uint64_t starts = card->fpga().counters().starts;
    nQOAPALS100::tStatus failed;
    QO_SET_STATUS(failed, -50100);
    device->resetDevice(failed);
    EXPECT_EQ(failed.getCode(), -50100);
    EXPECT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
    EXPECT_EQ(device->getGate(), pal::kGateOpen);
    // Nothing ran: the opens stay valid and the image was not programmed again.
    EXPECT_EQ(device->getResetGeneration(), generation);
    EXPECT_EQ(card->fpga().counters().starts, starts);
}

// Reset ends a wait without time limit of another client, and that client's calls on both interfaces
// during resets see either a working device or the stale code, never a half-built one.
TEST_F(DeviceReset, OtherClientsCallOnBothInterfacesWhileResetsRun) {
    auto kova = harness.open("brannic_atomickovaddkwqt");
    ASSERT_TRUE(kova);
    std::atomic<bool> done{false};
    std::atomic<int> waitsEnded{0}, bad{0};
    std::thread waiter([&] {
        // The timeout of 0xFFFFFFFF makes a wait that only a reset ends, so waitsEnded counts to
        // exactly 1.
        WaitIn in{1, 0xFFFFFFFF, 0};
        WaitOut out{};
        harness.ioctl(*kova, kWaitOnIrqs, &in, sizeof in, &out, sizeof out);
        waitsEnded.fetch_add(1);
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            auto file = harness.open("brannic_vexak");
            auto fpga = harness.open("brannic_atomickovaddkwqt");
            while (!done.load()) {
                const int32_t code = moduleRev(*file);
                // A stale file is swapped for a fresh open, and any other nonzero code above
                // -50000 counts as bad.
                if (code == kStale) {
                    harness.close(*file);
                    file = harness.open("brannic_vexak");
                } else if (code != 0 && code > -50000) {
                    bad.fetch_add(1);
                }
                // The FPGA open may fail; its wait has timeout 0, so it polls and never holds up
                // the loop.
                if (fpga) {
                    WaitIn in{1, 0, 0};
                    WaitOut out{};
                    harness.ioctl(*fpga, kWaitOnIrqs, &in, sizeof in, &out, sizeof out);
                }
            }
            if (file) harness.close(*file);
            if (fpga) harness.close(*fpga);
        });
    }
    auto resetter = harness.open("brannic_vexak");
    ASSERT_TRUE(resetter);
    // Four resets back to back; done is set only after all of them return, so the callers run
    // through every one.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reset(*resetter), 0);
    done.store(true);
    for (auto& t : callers) t.join();
    waiter.join();
    EXPECT_EQ(waitsEnded.load(), 1);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(device->getFpgaLoadStatus().getCode(), 0);
    harness.close(*resetter);
    harness.close(*kova);
}

TEST_F(DeviceReset, RemovalDuringAResetCompletes) {
    auto resetter = harness.open("brannic_vexak");
    ASSERT_TRUE(resetter);
    // The reset's result is ignored because the removal on the main thread may cut it short;
    // joining afterwards makes sure that thread has ended before TearDown unloads.
    std::thread resetting([&] { reset(*resetter); });
    EXPECT_TRUE(harness.unplug(card->function()));
    plugged = false;
    resetting.join();
    harness.close(*resetter);
}

}  // namespace
}  // namespace device_reset_test
