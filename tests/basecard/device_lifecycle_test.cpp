// The basecard device's start and the level gate, through the harness: a clean start on each model,
// a failure at every allocation of start (the stored statuses, the gate and the shutdown interrupt's
// arming agree, and the unload finds nothing left), and the calls each level admits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/storage/medium.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "tests/fpga/irq_wait_records.h"
#include "tests/basecard/status_word.h"

namespace {

using nVEXAK000::tTessorDevice;
namespace pal = nVEXAK000::nQOAPAL000;

constexpr uint32_t kGetModuleRev = 0x00204201;           // level 1
constexpr uint32_t kGetPowerConsumption = 0x00204208;    // level 2
constexpr uint32_t kGetSubSystemVersion = 0x0020420A;    // level 4
constexpr uint32_t kCheckInitialization = 0x00204209;    // levels by type

bool clean(const nQOAPALS100::tStatus& status) { return status.isNotFatal(); }

struct Started {
    hostharness::Harness harness;
    std::unique_ptr<hosthw::VirtualBasecard> card;
    tTessorDevice* device = nullptr;
    bool bound = false;

    // prepare changes the card's models before the driver sees it.
    void plug(const char* model, const hosthw::fpga::Options* fpga = nullptr,
              const std::function<void(hosthw::VirtualBasecard&)>& prepare = {}) {
        card = hosthw::VirtualBasecard::make(model);
        ASSERT_NE(card, nullptr);
        if (fpga != nullptr) card->fpga().setOptions(*fpga);
        if (prepare) prepare(*card);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        bound = plugged.bound;
        if (bound)
            device = static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device));
    }
    void finish() {
        if (bound) EXPECT_TRUE(harness.unplug(card->function()));
        const auto report = harness.unload();
        for (const auto& problem : report.problems) ADD_FAILURE() << problem;
    }
    // The call's status word (last 4 bytes of the output record).
    int32_t call(const hostharness::File& file, uint32_t code, const void* in, uint32_t inSize, uint32_t outSize) {
        return basecard_test::statusWordOf(harness, file, code, in, inSize, outSize);
    }
};

bool allClean(tTessorDevice& device) {
    return clean(device.getFlashStatus()) && clean(device.getBasecardStatus()) &&
           clean(device.getDaughtercardStatus()) && clean(device.getFpgaLoadStatus());
}

TEST(DeviceStart, EachModelStartsWithEveryStoredStatusClean) {
    for (const char* model : {"varnel", "tessor", "pellin"}) {
        SCOPED_TRACE(model);
        Started s;
        s.plug(model);
        ASSERT_TRUE(s.bound);
        EXPECT_EQ(s.device->getFlashStatus().getCode(), 0);
        EXPECT_EQ(s.device->getBasecardStatus().getCode(), 0);
        EXPECT_EQ(s.device->getDaughtercardStatus().getCode(), 0);
        EXPECT_EQ(s.device->getFpgaLoadStatus().getCode(), 0);
        EXPECT_EQ(s.device->getFpgaContextStatus().getCode(), 0);
        EXPECT_TRUE(s.device->hasFpgaContext());
        EXPECT_NE(s.device->getInstructionFramework(), nullptr);
        EXPECT_TRUE(s.device->getBoardSupport()->isShutdownInterruptArmed());
        EXPECT_EQ(s.device->getGate(), pal::kGateOpen);
        EXPECT_TRUE(s.card->fpga().programmed());
        s.finish();
    }
}

// Every allocation of the bring-up fails in turn. A start that fails leaves nothing; one that succeeds
// opens the gate whatever it stored, arms the shutdown interrupt only over four clean statuses, and a
// failure before or during the image's load stops level-4 calls.
TEST(DeviceStart, AFailureAcrossTheBringUpLandsWhereItBelongs) {
    // The allocations of one clean plug, then failures spread over them (each plug runs the whole
    // image download, so every allocation in turn would take minutes).
    uint64_t total = 0;
    {
        Started s;
        s.card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_EQ(s.harness.load(nQOAPAL200_driverEntry), 0);
        const uint64_t before = hostkal::allocationStats().totalAllocations;
        s.bound = s.harness.plug(s.card->function()).bound;
        total = hostkal::allocationStats().totalAllocations - before;
        s.finish();
    }
    ASSERT_GT(total, 10u);
    uint64_t startedClean = 0, stored = 0, refused = 0;
    constexpr uint64_t kPoints = 48;
    for (uint64_t point = 0; point <= kPoints; ++point) {
        const uint64_t nth = 1 + point * (total - 1) / kPoints;
        SCOPED_TRACE(nth);
        Started s;
        s.card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_EQ(s.harness.load(nQOAPAL200_driverEntry), 0);
        hostkal::failAllocationAt(nth);
        const auto plugged = s.harness.plug(s.card->function());
        hostkal::clearAllocationFailures();
        s.bound = plugged.bound;
        if (!s.bound) {
            ++refused;
            s.finish();
            continue;
        }
        s.device = static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device));
        tTessorDevice& d = *s.device;
        // The gate opens whatever start stored, so clients can ask why.
        EXPECT_EQ(d.getGate(), pal::kGateOpen);
        if (allClean(d)) {
            ++startedClean;
            EXPECT_TRUE(d.getBoardSupport()->isShutdownInterruptArmed());
        } else {
            ++stored;
            if (d.getBoardSupport() != nullptr) EXPECT_FALSE(d.getBoardSupport()->isShutdownInterruptArmed());
            // What keeps the image from coming up keeps level-4 calls out as well.
            if (!d.hasFpgaContext() || d.getBasecardStatus().isFatal()) EXPECT_TRUE(d.getFpgaLoadStatus().isFatal());
        }
        s.finish();
    }
    EXPECT_GT(refused + stored, 0u);
    EXPECT_GT(startedClean + stored, 0u);
}

TEST(DeviceStart, AFailedImageLoadIsStoredForLevelsTwoToFourAndTheGateStillOpens) {
    hosthw::fpga::Options never;
    never.neverReady = true;
    Started s;
    s.plug("tessor", &never);
    ASSERT_TRUE(s.bound);
    tTessorDevice& d = *s.device;
    EXPECT_EQ(d.getFlashStatus().getCode(), 0);
    EXPECT_TRUE(d.getBasecardStatus().isFatal());
    EXPECT_TRUE(d.getDaughtercardStatus().isFatal());
    EXPECT_TRUE(d.getFpgaLoadStatus().isFatal());
    EXPECT_FALSE(d.getBoardSupport()->isShutdownInterruptArmed());
    EXPECT_EQ(d.getGate(), pal::kGateOpen);
    // Nothing that needs the image was built over it.
    EXPECT_EQ(d.getInstructionFramework(), nullptr);
    EXPECT_EQ(d.getRoutingResources(), nullptr);

    auto file = s.harness.open("brannic_vexak");
    ASSERT_TRUE(file);
    const int32_t stored = d.getBasecardStatus().getCode();
    const uint32_t rev[2] = {0, 0};
    EXPECT_NE(s.call(*file, kGetModuleRev, rev, 8, 8), stored);
    const int32_t none = 0;
    EXPECT_EQ(s.call(*file, kGetPowerConsumption, &none, 4, 8), stored);
    const uint8_t version[16] = {};
    EXPECT_EQ(s.call(*file, kGetSubSystemVersion, version, 16, 8), d.getFpgaLoadStatus().getCode());
    for (uint32_t type : {0u, 1u, 2u}) {
        const uint32_t in[2] = {type, 0};
        EXPECT_EQ(s.call(*file, kCheckInitialization, in, 8, 4), stored) << type;
    }
    s.harness.close(*file);
    s.finish();
}

// Which calls each level admits: a clean card admits every level; firmware-update mode only level 1;
// a stored shutdown code refuses levels 2 to 4 with that code.
TEST(DeviceLevels, TheLevelMatrix) {
    Started s;
    s.plug("tessor");
    ASSERT_TRUE(s.bound);
    tTessorDevice& d = *s.device;
    auto file = s.harness.open("brannic_vexak");
    ASSERT_TRUE(file);
    const uint32_t rev[2] = {0, 0};
    const int32_t none = 0;
    const uint8_t version[16] = {};
    auto levels = [&](int32_t refusal) {
        const int32_t l1 = s.call(*file, kGetModuleRev, rev, 8, 8);
        const int32_t l2 = s.call(*file, kGetPowerConsumption, &none, 4, 8);
        const int32_t l4 = s.call(*file, kGetSubSystemVersion, version, 16, 8);
        EXPECT_NE(l1, refusal);
        EXPECT_EQ(l2, refusal);
        EXPECT_EQ(l4, refusal);
    };
    // Clean: nothing is refused by the gate (the calls' own answers are not the stored codes).
    EXPECT_NE(s.call(*file, kGetPowerConsumption, &none, 4, 8), tTessorDevice::kStatusFirmwareUpdate);
    nQOAPALS100::tStatus st;
    d.reserveDeviceForFirmwareUpdate(st);
    ASSERT_EQ(st.getCode(), 0);
    levels(static_cast<int32_t>(tTessorDevice::kStatusFirmwareUpdate));
    nQOAPALS100::tStatus twice;
    d.reserveDeviceForFirmwareUpdate(twice);
    EXPECT_EQ(twice.getCode(), tTessorDevice::kStatusFirmwareUpdate);
    nQOAPALS100::tStatus un;
    d.unreserveDeviceAfterFirmwareUpdate(un);
    EXPECT_EQ(un.getCode(), 0);
    nQOAPALS100::tStatus unTwice;
    d.unreserveDeviceAfterFirmwareUpdate(unTwice);
    EXPECT_EQ(unTwice.getCode(), -52003);

    d.shutdownForBoardFault(-50123);
    levels(-50123);
    s.harness.close(*file);
    s.finish();
}

// A calibration flash that did not load refuses level 1, and only level 1, with the load's error, in
// firmware-update mode as well; the other levels do not depend on the flash.
TEST(DeviceLevels, AFlashThatDidNotLoadRefusesLevelOne) {
    Started s;
    s.plug("tessor", nullptr, [](hosthw::VirtualBasecard& card) {
        auto& medium = card.basecardFlash().medium();
        medium.fill(0, medium.size(), hosthw::storage::Medium::kErased);
    });
    ASSERT_TRUE(s.bound);
    tTessorDevice& d = *s.device;
    nQOAPALS100::tStatus load;
    d.checkCalFlash(load);
    const int32_t loadError = static_cast<int32_t>(load.getCode());
    ASSERT_LT(loadError, 0);
    EXPECT_EQ(d.getFlashStatus().getCode(), 0);  // the start's own reading of the card went well
    auto file = s.harness.open("brannic_vexak");
    ASSERT_TRUE(file);
    const uint32_t rev[2] = {0, 0};
    const int32_t none = 0;
    EXPECT_EQ(s.call(*file, kGetModuleRev, rev, 8, 8), loadError);
    EXPECT_NE(s.call(*file, kGetPowerConsumption, &none, 4, 8), loadError);
    nQOAPALS100::tStatus reserve;
    d.reserveDeviceForFirmwareUpdate(reserve);
    ASSERT_EQ(reserve.getCode(), 0);
    EXPECT_EQ(s.call(*file, kGetModuleRev, rev, 8, 8), loadError);
    nQOAPALS100::tStatus unreserve;
    d.unreserveDeviceAfterFirmwareUpdate(unreserve);
    s.harness.close(*file);
    s.finish();
}

constexpr uint32_t kReserveForFirmwareUpdate = 0x00204215;
constexpr uint32_t kUnreserveAfterFirmwareUpdate = 0x00204216;
using fpgadevicetest::kWaitOnIrqs;
using fpgadevicetest::WaitIn;
using fpgadevicetest::WaitOut;

TEST(DeviceRecovery, FirmwareUpdateModeThroughTheHarness) {
    Started s;
    s.plug("tessor");
    ASSERT_TRUE(s.bound);
    auto file = s.harness.open("brannic_vexak");
    ASSERT_TRUE(file);
    const int32_t none = 0;
    const uint32_t rev[2] = {0, 0};
    const int32_t update = static_cast<int32_t>(tTessorDevice::kStatusFirmwareUpdate);
    EXPECT_EQ(s.call(*file, kReserveForFirmwareUpdate, &none, 4, 4), 0);
    EXPECT_EQ(s.call(*file, kReserveForFirmwareUpdate, &none, 4, 4), update);
    EXPECT_EQ(s.call(*file, kGetPowerConsumption, &none, 4, 8), update);
    EXPECT_NE(s.call(*file, kGetModuleRev, rev, 8, 8), update);
    EXPECT_EQ(s.call(*file, kUnreserveAfterFirmwareUpdate, &none, 4, 4), 0);
    EXPECT_EQ(s.call(*file, kUnreserveAfterFirmwareUpdate, &none, 4, 4), -52003);
    EXPECT_NE(s.call(*file, kGetPowerConsumption, &none, 4, 8), update);
    s.harness.close(*file);
    s.finish();
}


// A shutdown ends a wait without time limit with its code, every gated call of level 2 and above and
// every FPGA call then carries it; restore brings the FPGA context back and the calls run again.
TEST(DeviceRecovery, ShutdownAndRestoreThroughTheHarness) {
    Started s;
    s.plug("tessor");
    ASSERT_TRUE(s.bound);
    auto file = s.harness.open("brannic_vexak");
    auto kova = s.harness.open("brannic_atomickovaddkwqt");
    ASSERT_TRUE(file && kova);
    constexpr int32_t kCode = -50321;
    std::atomic<int32_t> waited{1};
    std::thread waiter([&] {
        WaitIn in{1, 0xFFFFFFFF, 0};
        WaitOut out{};
        s.harness.ioctl(*kova, kWaitOnIrqs, &in, sizeof in, &out, sizeof out);
        waited.store(out.status);
    });
    // Let the waiter reach its wait (it may also find the shutdown first: either way it ends).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    nQOAPALS100::tStatus status;
    s.device->shutdownFpgaResources(kCode, status);
    waiter.join();
    EXPECT_NE(waited.load(), 0);
    const int32_t none = 0;
    EXPECT_EQ(s.call(*file, kGetPowerConsumption, &none, 4, 8), kCode);
    WaitIn in{1, 0, 0};
    WaitOut out{};
    s.harness.ioctl(*kova, kWaitOnIrqs, &in, sizeof in, &out, sizeof out);
    EXPECT_EQ(out.status, kCode);
    s.harness.close(*kova);

    nQOAPALS100::tStatus restore;
    s.device->restoreFpgaResources(restore);
    EXPECT_EQ(restore.getCode(), 0);
    EXPECT_EQ(s.device->getStoredErrorCode(), 0);
    EXPECT_NE(s.call(*file, kGetPowerConsumption, &none, 4, 8), kCode);
    auto again = s.harness.open("brannic_atomickovaddkwqt");
    ASSERT_TRUE(again);
    WaitOut after{};
    s.harness.ioctl(*again, kWaitOnIrqs, &in, sizeof in, &after, sizeof after);
    EXPECT_NE(after.status, kCode);
    s.harness.close(*again);
    s.harness.close(*file);
    s.finish();
}

}  // namespace
