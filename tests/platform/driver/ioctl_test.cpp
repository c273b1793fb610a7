// The ioctl path end to end: open, the descriptor, record sizes, unknown codes, the identity codes,
// guards and levels, notifiers, copy failures, close during a call, and every code of both interfaces.
#include <atomic>
#include <future>
#include <thread>

#include "core/ioctl/ioctl_codes.h"
#include "driver_fixture.h"

namespace drivertest {
namespace {

namespace io = nVEXAK000::nIoctl;

TEST_F(DriverTest, IdentityCodesAnswerForTheBasecard) {
    loadAndPlugComplete();
    auto file = open();
    U64Out out{};
    const auto result = serialNumber(file, out);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytesReturned, 16u);
    EXPECT_EQ(out.value, 0x12ABCDu);
    EXPECT_EQ(out.status, 0);

    IdentityIn other = basecardIdentity();
    other.flashId.port = 1;  // another device: no serial number
    U64Out none{1, 1, 0};
    EXPECT_EQ(harness.ioctl(file, kGetSerialNumber, &other, sizeof other, &none, sizeof none).code, 0);
    EXPECT_EQ(none.value, 0u);
    IdentityIn padded = basecardIdentity();
    padded.flashId.pad0[0] = 0x55;  // padding takes no part in the comparison
    EXPECT_EQ(harness.ioctl(file, kGetSerialNumber, &padded, sizeof padded, &out, sizeof out).code, 0);
    EXPECT_EQ(out.value, 0x12ABCDu);

    IdentityIn in = basecardIdentity();
    U64Out prefix{7, 7, 0};
    EXPECT_EQ(harness.ioctl(file, kGetSerialNumberPrefix, &in, sizeof in, &prefix, sizeof prefix).code, 0);
    EXPECT_EQ(prefix.value, 0u);
    EXPECT_EQ(prefix.status, 0);

    for (uint32_t type : {0u, 1u, 2u, 3u}) {
        U32In request{type, 0};
        int32_t status = 1;
        EXPECT_EQ(harness.ioctl(file, kCheckInitializationStatus, &request, sizeof request, &status, 4).code,
                  0);
        EXPECT_EQ(status, type < 3 ? 0 : -52005) << type;
    }
    harness.close(file);
    expectCleanUnload();
}

struct SizeCase {
    uint32_t in;
    uint32_t out;
};

TEST_F(DriverTest, WrongRecordSizesAreRefusedAtTheBoundary) {
    loadAndPlug();
    auto file = open();
    for (const SizeCase& c : {SizeCase{8, 4}, SizeCase{4, 4}, SizeCase{9, 8}, SizeCase{8, 0}}) {
        std::vector<uint8_t> in(16, 0), out(16, 0xAA);
        const auto result = harness.ioctl(file, kGetModuleRev, in.data(), c.in, out.data(), c.out);
        EXPECT_EQ(result.code, k::kBadSize) << c.in << "/" << c.out;
        EXPECT_EQ(result.bytesReturned, 0u);
        EXPECT_EQ(out[0], 0xAA);  // nothing written
    }
    harness.close(file);
    expectCleanUnload();
}

TEST_F(DriverTest, UnknownCodesReachTheDeviceCoreAndAreNotSupported) {
    loadAndPlug();
    auto file = open();
    for (uint32_t code : {0x00204217u, 0x40204201u, 0x00208300u, 0x00209900u, 0x12345678u}) {
        uint8_t in[8] = {}, out[8] = {};
        const auto result = harness.ioctl(file, code, in, sizeof in, out, sizeof out);
        EXPECT_EQ(result.code, k::kNotSupported) << std::hex << code;
        EXPECT_EQ(result.bytesReturned, 0u);
    }
    harness.close(file);
    expectCleanUnload();
}

TEST_F(DriverTest, CallerStatusComesBackAndRunsNothing) {
    loadAndPlug();
    auto file = open();
    U64Out out{};
    EXPECT_EQ(serialNumber(file, out, -52003).code, 0);
    EXPECT_EQ(out.status, -52003);
    EXPECT_EQ(out.value, 0u);
    EXPECT_EQ(device->getDeviceLock().getDepth(), 0u);
    EXPECT_EQ(serialNumber(file, out, 17).code, 0);  // a warning runs the call and comes back
    EXPECT_EQ(out.status, 17);
    EXPECT_EQ(out.value, 0x12ABCDu);
    harness.close(file);
    expectCleanUnload();
}

// The bare card's bridge never finishes its configuration: the start stores the failure and builds no
// FPGA-kernel context, and an open of the FPGA interface learns the stored failure.
TEST_F(DriverTest, FpgaInterfaceIsRefusedWithoutAnFpgaContext) {
    loadAndPlug();
    // A stopped device has no FPGA context.
    nVEXAK000::nQOAPAL000::tEventDescriptor event{};
    device->stop(event);
    ASSERT_FALSE(device->hasFpgaContext());
    int32_t code = 0;
    EXPECT_FALSE(harness.open("brannic_atomickovaddkwqt", 0, &code).has_value());
    EXPECT_NE(code, 0);
    EXPECT_EQ(device->getOpenSessions(), 0);
    expectCleanUnload();
}

TEST_F(DriverTest, SessionOpenedBeforeAGenerationChangeIsStale) {
    loadAndPlugComplete();
    auto before = open();
    device->advanceGenerations();  // what a reset, stop or start does
    auto after = open();
    uint8_t in[24] = {};
    U32Out out{};
    EXPECT_EQ(harness.ioctl(before, kArmRead, in, sizeof in, &out, 8).code, 0);
    EXPECT_EQ(out.status, kStaleSession);
    EXPECT_EQ(harness.ioctl(after, kArmRead, in, sizeof in, &out, 8).code, 0);
    EXPECT_EQ(out.status, -240024);  // passes the guard; the empty name names no map
    // The core-only bracket has no session check.
    U32In request{0, 0};
    int32_t status = 1;
    EXPECT_EQ(harness.ioctl(before, kCheckInitializationStatus, &request, sizeof request, &status, 4).code,
              0);
    EXPECT_EQ(status, 0);
    harness.close(before);
    harness.close(after);
    expectCleanUnload();
}

TEST_F(DriverTest, FirmwareUpdateModeLetsOnlyLevelOnePass) {
    loadAndPlugComplete();  // its calibration flash loads: level 1 has nothing to refuse
    auto file = open();
    nQOAPALS100::tStatus status;
    device->reserveDeviceForFirmwareUpdate(status);
    ASSERT_TRUE(status.isSuccess());
    device->reserveDeviceForFirmwareUpdate(status);
    EXPECT_EQ(status.getCode(), kFirmwareUpdate);
    // The accessory listeners hear nothing while the mode holds.
    EXPECT_TRUE(device->getAccessoryNotifiers().isMuted());
    U32In moduleRev{0, 0};
    U32Out out{};
    EXPECT_EQ(harness.ioctl(file, kGetModuleRev, &moduleRev, sizeof moduleRev, &out, sizeof out).code, 0);
    EXPECT_EQ(out.status, 0);  // level 1 passes and the revision is answered
    uint8_t in[24] = {};
    EXPECT_EQ(harness.ioctl(file, kArmRead, in, sizeof in, &out, 8).code, 0);
    EXPECT_EQ(out.status, kFirmwareUpdate);
    nQOAPALS100::tStatus second;
    device->unreserveDeviceAfterFirmwareUpdate(second);
    EXPECT_FALSE(device->getAccessoryNotifiers().isMuted());
    device->unreserveDeviceAfterFirmwareUpdate(second);
    EXPECT_EQ(second.getCode(), -52003);
    harness.close(file);
    expectCleanUnload();
}

// Copy number n of one ioctl fails: descriptor in, record in, record out, bytes-returned word out.
struct CopyFailureCase {
    uint64_t nth;
    int32_t code;
    uint32_t bytesReturned;
};

class CopyFailures : public DriverTest, public ::testing::WithParamInterface<CopyFailureCase> {};

TEST_P(CopyFailures, AreTranslatedAtTheBoundary) {
    loadAndPlug();
    auto file = open();
    U64Out out{};
    hostkal::failUserCopyAt(GetParam().nth);
    const auto result = serialNumber(file, out);
    EXPECT_EQ(result.code, GetParam().code);
    EXPECT_EQ(result.bytesReturned, GetParam().bytesReturned);
    hostkal::failUserCopyAt(0);
    EXPECT_EQ(serialNumber(file, out).code, 0);  // the next call is unharmed
    harness.close(file);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(EveryCopy, CopyFailures,
                         ::testing::Values(CopyFailureCase{1, k::kCopyFailed, 0},  // the raw layer code
                                           CopyFailureCase{2, k::kCopyFailed, 0},  // -52024 translated back
                                           CopyFailureCase{3, k::kBadSize,
                                                           16},         // copy-out: -52005, still OUT bytes
                                           CopyFailureCase{4, 0, 0}));  // write-back not looked at

TEST_F(DriverTest, NotifierCreateCopyFailureIsReturnedTranslated) {
    loadAndPlug();
    auto file = open();
    hostkal::failNextUserCopy(hostkal::UserCopyDirection::inbound, k::kCopyFailed);
    EXPECT_EQ(createNotifier(file, 1, 500, kNotifierOwn), k::kCopyFailed);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 0u);
    harness.close(file);
    expectCleanUnload();
}

TEST_F(DriverTest, NotifiersBelongToTheirSessionAndNeverLeak) {
    loadAndPlug();
    auto first = open();
    auto second = open();
    EXPECT_EQ(createNotifier(first, 0x11, 500, kNotifierOwn), 0);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 1u);
    // Initialising again closes the active notifier first: no stranded socket buffer.
    EXPECT_EQ(createNotifier(first, 0x12, 501, kNotifierOwn), 0);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 1u);
    auto closed = hostkal::takeNotifications(500);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].type, 2u);
    uint64_t cookie = 0;
    std::memcpy(&cookie, closed[0].message.data(), 8);
    EXPECT_EQ(cookie, 0x11u);
    // Another session's destroy does not touch the first session's notifier.
    EXPECT_EQ(harness.ioctlRaw(second, kDestroyNotifier, kNotifierOwn), 0);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 1u);
    EXPECT_EQ(hostkal::pendingNotifications(501), 0u);
    EXPECT_EQ(harness.ioctlRaw(first, kDestroyNotifier, kNotifierOwn), 0);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 0u);
    EXPECT_EQ(hostkal::takeNotifications(501).size(), 1u);
    // An unknown type is ignored; the accessory notifier is drained with 0 at removal.
    EXPECT_EQ(createNotifier(second, 0x21, 502, 7), 0);
    EXPECT_EQ(createNotifier(second, 0x22, 503, kNotifierAccessory), 0);
    EXPECT_EQ(createNotifier(first, 0x23, 504, kNotifierOwn), 0);
    harness.close(first);  // closing the session closes its notifier
    EXPECT_EQ(hostkal::takeNotifications(504).size(), 1u);
    harness.close(second);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 0u);
    expectCleanUnload();
}

// Blocks rfplat_getModuleRev until released, so a close can race it.
class BlockingRfplat : public nVEXAK000::tRfplatIoctlImpl {
  public:
    std::promise<void> entered;
    std::shared_future<void> release;
    void rfplat_getModuleRev(nVEXAK000::IoctlCollection*, const nVEXAK000::nQOAPAL000::tEventDescriptor&, u32,
                             u32* revision, nQOAPALS100::tStatus&) override {
        entered.set_value();
        release.wait();
        *revision = 42;
    }
};

TEST_F(DriverTest, CloseDuringAnIoctlWaitsUntilTheCallLeftTheDevice) {
    loadAndPlugComplete();  // the level-1 call must pass the gate to reach the implementation
    BlockingRfplat blocking;
    std::promise<void> go;
    blocking.release = go.get_future().share();
    device->getVexakInterface().getDecoder().setImplementation(&blocking);
    auto file = open();
    U32Out out{};
    std::thread caller([&] {
        U32In in{0, 0};
        harness.ioctl(file, kGetModuleRev, &in, sizeof in, &out, sizeof out);
    });
    blocking.entered.get_future().wait();
    std::atomic<bool> closed{false};
    hostharness::File copy = file;
    std::thread closer([&] {
        harness.close(copy);
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closed.load());
    EXPECT_EQ(device->getInFlight(), 1);
    go.set_value();
    caller.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(out.value, 42u);
    EXPECT_EQ(device->getOpenSessions(), 0);
    expectCleanUnload();
}

// Every code of "brannic_vexak" reaches its own unmarshaller with the table's sizes: the exact sizes
// give a full output record, one byte more is refused.
TEST_F(DriverTest, EveryVexakCodeDecodesWithTheTableSizes) {
    loadAndPlugComplete();
    auto file = open();
    ASSERT_EQ(io::kCodeCount_vexak, 156u);
    for (const io::tCodeInfo& info : io::kCodes_vexak) {
        // A reset or a firmware-update release reloads the image and makes this open stale for every later
        // code; they have suites of their own.
        const std::string code = info.name;
        if (code == "rfplat_resetDevice" || code == "rfplat_unreserveDeviceAfterFirmwareUpdate" ||
            code == "rfplat_reserveDeviceForFirmwareUpdate")
            continue;
        std::vector<uint8_t> in(info.inSize + 1, 0), out(info.outSize + 1, 0xAA);
        if (info.inSize >= 32 && std::string(info.name).find("SerialNumber") != std::string::npos) {
            IdentityIn identity = basecardIdentity();
            std::memcpy(in.data(), &identity, 32);
        }
        auto result = harness.ioctl(file, info.code, in.data(), info.inSize, out.data(), info.outSize);
        EXPECT_EQ(result.code, 0) << info.name;
        EXPECT_EQ(result.bytesReturned, info.outSize) << info.name;
        if (info.outStatusOffset != io::kNoStatus) {
            int32_t status = 0;
            std::memcpy(&status, out.data() + info.outStatusOffset, 4);
            const std::string name = info.name;
            // The configuration, platform, list-mode, reservation and routing groups answer a zeroed record
            // per code; their own suites check each answer.
            bool checked = false;
            int32_t expected = status;
            if (std::string(info.group) == "arm") {
                checked = true;
                // An empty name names no map; a buffer at address 0 is no user memory.
                const bool counts =
                    name == "arm_getNumberOfRegistrations" || name == "arm_getSizeOfRegistrationList";
                const bool copiesOut =
                    name == "arm_getRegistrationNames" || name == "arm_getRegistrationList";
                expected = counts ? 0 : copiesOut ? -52024 : -240024;
            }
            if (std::string(info.group) == "visapxipluginapalcodegen") {
                checked = true;
                // In code order: writeBlock before any initialize; readBlock of width 0 after it.
                expected = name == "visapxipluginapalcodegen_writeBlock"  ? -1073807302
                           : name == "visapxipluginapalcodegen_readBlock" ? -1073807237
                                                                          : 0;
            }
            if (checked) EXPECT_EQ(status, expected) << name;
        }
        EXPECT_EQ(out[info.outSize], 0xAA) << info.name;  // nothing past the record
        result = harness.ioctl(file, info.code, in.data(), info.inSize + 1, out.data(), info.outSize);
        EXPECT_EQ(result.code, k::kBadSize) << info.name;
        EXPECT_EQ(result.bytesReturned, 0u) << info.name;
    }
    harness.close(file);
    expectCleanUnload();
}

// No FPGA session can be opened yet, so the FPGA interface's decoder is driven through the interface
// object the driver registered, as the ioctl callback would with a call that has no session.
TEST_F(DriverTest, EveryFpgaCodeDecodesWithTheTableSizes) {
    loadAndPlug();
    auto record = hostkal::findInterface("brannic_atomickovaddkwqt");
    ASSERT_TRUE(record.has_value());
    auto* interface = static_cast<nVEXAK000::nQOAPAL000::tDeviceInterface*>(record->object);
    ASSERT_EQ(io::kCodeCount_atomickovaddkwqt, 30u);
    const nVEXAK000::nQOAPAL000::tEventDescriptor event{nullptr};
    for (const io::tCodeInfo& info : io::kCodes_atomickovaddkwqt) {
        std::vector<uint8_t> in(info.inSize + 1, 0), out(info.outSize + 1, 0xAA);
        hostkal::UserRange inRange(in.data(), in.size()), outRange(out.data(), out.size());
        nQOAPALS100::tStatus status;
        const u64 bytes = interface->decodeIOControl(event, info.code, in.data(), info.inSize, out.data(),
                                                     info.outSize, status);
        EXPECT_TRUE(status.isSuccess()) << info.name;
        EXPECT_EQ(bytes, info.outSize) << info.name;
        if (info.outStatusOffset != io::kNoStatus) {
            int32_t code = 0;
            std::memcpy(&code, out.data() + info.outStatusOffset, 4);
            // Every code is implemented; a call without a session is refused.
            EXPECT_EQ(code, -52010) << info.name;
        }
        nQOAPALS100::tStatus wrong;
        EXPECT_EQ(interface->decodeIOControl(event, info.code, in.data(), info.inSize, out.data(),
                                             info.outSize + 1, wrong),
                  0u);
        EXPECT_EQ(wrong.getCode(), -52005) << info.name;
    }
    EXPECT_EQ(device->getInFlight(), 0);
    expectCleanUnload();
}

}  // namespace
}  // namespace drivertest
