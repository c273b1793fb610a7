// The platform-service, configuration, settings and LO message groups end to end through the harness,
// as user space calls them: every code from the ioctl table with a valid, a short and a long record,
// counts at 0, at their cap and one above it, arrays read back byte by byte, and a device that is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/basecard/device_reservation.h"
#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_driver.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/request_caps.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "tests/reservation/ioctl/reservation_ioctl_client.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using hosthw::VirtualBasecard;

constexpr int32_t kMemoryFull = -52000;
constexpr int32_t kNotSupported = -52002;
constexpr int32_t kBadSize = -52005;
constexpr int32_t kNotFound = -52006;
constexpr int32_t kTooSmall = -52019;
// What user space sees of a record of the wrong size (-52005 as the platform translates it).
constexpr int32_t kRecordSize = -51009;

const std::set<std::string> kGroups = {"rfplat", "RFConfigV1", "LOConfigV1", "BasecardConfigV1", "settingsHal",
                                       "brannicLo"};

// The codes whose answer on this device is "not supported".
const std::set<std::string> kNotSupportedByDesign = {
    "rfplat_getDriverAttributeU32",
    "RFConfigV1_setCommonModeDACs",
    "RFConfigV1_setCommonModeAuxSetting",
    "RFConfigV1_setCalSynthConfiguration",
    "RFConfigV1_setSettlingAfterLock",
    "RFConfigV1_setPowerProtectionConfiguration",
    "RFConfigV1_readPowerMeterValue",
    "RFConfigV1_checkStatus",
    "RFConfigV1_checkStatusWithContext",
    "LOConfigV1_configureSettlingIrq",
    "LOConfigV1_readSynthSelfCalResult",
    "LOConfigV1_readPowerMeterValue",
    "BasecardConfigV1_setAdcFullScale",
    "BasecardConfigV1_setAdcInputBufferCurrents",
    "BasecardConfigV1_setSettlingAfterIO",
    "BasecardConfigV1_checkStatus",
    "settingsHal_deploy",
    // A command that no board understood.
    "settingsHal_sendMessage",
};
// Device queries the basecard device does not offer yet; their codes keep the default answer.
const std::set<std::string> kDeviceQueriesPending = {
    "rfplat_getModuleRev",
    "rfplat_getModulePartNumber",
    "rfplat_getFirmwareRev",
    "rfplat_programFirmwareRevisions",
};

std::vector<const rec::tCodeInfo*> groupCodes() {
    std::vector<const rec::tCodeInfo*> out;
    for (const auto& info : rec::kCodes_vexak)
        if (kGroups.count(info.group) != 0) out.push_back(&info);
    return out;
}

class GroupsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        card = VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plug = harness.plug(card->function());
        ASSERT_TRUE(plug.bound) << plug.message;
        plugged = true;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plug.device));
        auto opened = harness.open("brannic_vexak");
        ASSERT_TRUE(opened.has_value());
        file = *opened;
        hostkal::setAllMemoryIsUser(true);
    }
    void TearDown() override {
        // After an unplug the device (and its collection) may be gone already.
        if (plugged) collection().setCompositePrimitiveManager(nullptr);
        composite.reset();
        if (file.session != nullptr) harness.close(file);
        if (plugged) EXPECT_TRUE(harness.unplug(card->function()));
        const auto unload = harness.unload();
        for (const auto& p : unload.problems) ADD_FAILURE() << p;
        EXPECT_EQ(unload.allocations.liveBlocks, 0u);
    }

    nVEXAK000::IoctlCollection& collection() { return device->getVexakInterface().getCollection(); }

    // A composite manager with no board behind it: requests route to nobody.
    void attachComposite() {
        nQOAPALS100::tStatus status;
        composite.reset(new (status, true) nVEXAK000::CompositePrimitiveManager(nullptr));
        ASSERT_NE(composite, nullptr);
        collection().setCompositePrimitiveManager(composite.get());
    }

    struct Raw {
        int32_t ioctl;
        uint32_t bytes;
        std::vector<uint8_t> out;
        int32_t status(const rec::tCodeInfo& info) const {
            int32_t s = 0;
            if (info.outStatusOffset + 4 <= out.size()) std::memcpy(&s, out.data() + info.outStatusOffset, 4);
            return s;
        }
    };
    Raw raw(const rec::tCodeInfo& info, uint32_t inSize, uint32_t outSize, const void* input = nullptr) {
        std::vector<uint8_t> in(inSize + 1, 0);
        if (input != nullptr) std::memcpy(in.data(), input, std::min(inSize, info.inSize));
        Raw r{0, 0, std::vector<uint8_t>(outSize + 1, 0xAA)};
        const auto result = harness.ioctl(file, info.code, in.data(), inSize, r.out.data(), outSize);
        r.ioctl = result.code;
        r.bytes = result.bytesReturned;
        r.out.resize(outSize);
        return r;
    }
    template <typename TIn, typename TOut>
    ioctlclient::Result call(uint32_t code, TIn& in, TOut& out) {
        return ioctlclient::Caller(harness, file).call(code, in, out);
    }

    std::unique_ptr<VirtualBasecard> card;
    hostharness::Harness harness;
    hostharness::File file;
    nVEXAK000::tTessorDevice* device = nullptr;
    bool plugged = false;
    std::unique_ptr<nVEXAK000::CompositePrimitiveManager> composite;
};

TEST_F(GroupsE2E, EveryCodeAnswersWithAValidRecordAndRefusesAShortOrLongOne) {
    attachComposite();
    for (const rec::tCodeInfo* info : groupCodes()) {
        SCOPED_TRACE(info->name);
        // Reset and the firmware-update reservation act on the whole device; they have tests of their own.
        const std::string name = info->name;
        if (name == "rfplat_resetDevice" || name == "rfplat_reserveDeviceForFirmwareUpdate") continue;
        const Raw valid = raw(*info, info->inSize, info->outSize);
        EXPECT_EQ(valid.ioctl, 0);
        EXPECT_EQ(valid.bytes, info->outSize);
        const int32_t status = valid.status(*info);
        if (kNotSupportedByDesign.count(name) == 0 && kDeviceQueriesPending.count(name) == 0)
            EXPECT_NE(status, kNotSupported);
        if (kNotSupportedByDesign.count(name) != 0) EXPECT_EQ(status, kNotSupported);

        for (uint32_t size : {info->inSize - 1, info->inSize + 1}) {
            const Raw wrong = raw(*info, size, info->outSize);
            EXPECT_EQ(wrong.ioctl, kRecordSize) << size;
        }
        const Raw wrongOut = raw(*info, info->inSize, info->outSize + 1);
        EXPECT_EQ(wrongOut.ioctl, kRecordSize);
    }
}

TEST_F(GroupsE2E, AGoneDeviceAnswersNoCode) {
    ASSERT_TRUE(harness.unplug(card->function()));
    plugged = false;
    for (const rec::tCodeInfo* info : groupCodes()) {
        SCOPED_TRACE(info->name);
        const Raw r = raw(*info, info->inSize, info->outSize);
        if (r.ioctl == 0 && r.status(*info) == 0) {
            // Only the codes that need nothing of the hardware may still succeed: the canned answers and
            // the firmware-update flag, which takes no bracket.
            const std::set<std::string> unbracketed = {
                "RFConfigV1_setMixerConfiguration", "LOConfigV1_setSynthConfiguration",
                "LOConfigV1_setSynthOutputEnable",  "LOConfigV1_waitUntilSettled",
                "rfplat_reserveDeviceForFirmwareUpdate", "rfplat_unreserveDeviceAfterFirmwareUpdate"};
            EXPECT_EQ(unbracketed.count(info->name), 1u) << info->name;
        }
    }
    harness.close(file);
}

// Counts at 0, at the cap and one above it, for each array request.
TEST_F(GroupsE2E, ArrayCountsAtZeroCapAndAboveTheCap) {
    attachComposite();
    const uint32_t cap = static_cast<uint32_t>(cbak::kMaxSettingsPerRequest);
    std::vector<uint8_t> settings((cap + 1) * 12, 0);
    struct Case {
        uint32_t code;
        bool reservable;
    };
    for (const Case c : {Case{codes::RFConfigV1_setGains, false}, Case{codes::RFConfigV1_setSwitches, false},
                         Case{codes::RFConfigV1_setFilters, false}, Case{codes::LOConfigV1_setGains, false},
                         Case{codes::LOConfigV1_setSwitches, false}, Case{codes::LOConfigV1_setFilters, false},
                         Case{codes::BasecardConfigV1_setGains, false}}) {
        SCOPED_TRACE(c.code);
        for (const auto& [count, expected] :
             std::vector<std::pair<uint32_t, int32_t>>{{0, 0}, {cap, kNotFound}, {cap + 1, kMemoryFull}}) {
            rec::tIn_RFConfigV1_setGains in{};
            in.settings = ioctlclient::userAddress(settings.data());
            in.count = count;
            rec::tOut_RFConfigV1_setGains out{};
            const auto r = call(c.code, in, out);
            EXPECT_EQ(r.ioctl, 0);
            // A count of the cap reaches the composite manager, where nobody owns the zero identifier.
            EXPECT_EQ(r.status, expected) << count;
        }
    }
    for (const uint32_t code : {codes::RFConfigV1_setReservableSwitches, codes::LOConfigV1_setReservableSwitches,
                                codes::LOConfigV1_setReservableFilters}) {
        for (const auto& [count, expected] :
             std::vector<std::pair<uint32_t, int32_t>>{{0, 0}, {cap, kNotFound}, {cap + 1, kMemoryFull}}) {
            rec::tIn_RFConfigV1_setReservableSwitches in{};
            in.settings = ioctlclient::userAddress(settings.data());
            in.count = count;
            in.clientId = 3;
            rec::tOut_RFConfigV1_setReservableSwitches out{};
            EXPECT_EQ(call(code, in, out).status, expected) << code << " " << count;
        }
    }
}

// Sample counts of the power meter: at the cap every word is read and written back; one above it, or a
// count whose byte size wraps 32 bits, is refused as the temperature read refuses its own (-52005),
// before anything is allocated or read, and the caller's words are left alone.
TEST_F(GroupsE2E, SampleCountsAtAndAboveTheCap) {
    const uint32_t cap = 65536;
    std::vector<uint32_t> samples(cap + 1, 0xAAAAAAAA);
    rec::tIn_RFConfigV1_getSamples in{};
    in.component = {1024, 241, 0};  // the transmit IF detector
    in.samples = ioctlclient::userAddress(samples.data());
    rec::tOut_RFConfigV1_getSamples out{};
    for (const uint32_t count : {cap + 1, 0x40000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        in.sampleCount = count;
        card->log().clear();
        const uint64_t allocations = hostkal::allocationStats().totalAllocations;
        EXPECT_EQ(call(codes::RFConfigV1_getSamples, in, out).status, kBadSize);
        EXPECT_EQ(hostkal::allocationStats().totalAllocations, allocations);
        EXPECT_TRUE(card->log().entries().empty());
        EXPECT_EQ(samples[0], 0xAAAAAAAAu);
    }
    in.sampleCount = cap;
    EXPECT_EQ(call(codes::RFConfigV1_getSamples, in, out).status, 0);
    EXPECT_NE(samples[0], 0xAAAAAAAAu);
    EXPECT_NE(samples[cap - 1], 0xAAAAAAAAu);
    EXPECT_EQ(samples[cap], 0xAAAAAAAAu);  // never past the caller's count
}

// The LO status checks report every LO good; counts are checked as count <= size / element, so a size
// one byte short is refused whatever the count, and no count wraps the check.
TEST_F(GroupsE2E, LoStatusChecksSizesCapsAndZeroedAnswers) {
    const uint32_t cap = static_cast<uint32_t>(cbak::kMaxMessageIds);
    std::vector<uint32_t> ids(cap + 1, 7);
    struct Case {
        uint32_t count;
        uint32_t resultSize;
        uint32_t contextSize;
        int32_t expected;
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{3, 12, 72, 0}, Case{3, 11, 72, kTooSmall}, Case{2, 8, 47, kTooSmall},
                         Case{cap, cap * 4, cap * 24, 0}, Case{cap + 1, (cap + 1) * 4, (cap + 1) * 24, kMemoryFull},
                         Case{0x40000001u, 4, 24, kTooSmall}}) {
        SCOPED_TRACE(c.count);
        // Heap blocks of the sizes the call will take, filled with a pattern and freed first: whatever
        // the call leaves unset would show it.
        for (uint64_t bytes : {uint64_t{c.count} * 4, uint64_t{c.count} * 24}) {
            if (bytes == 0 || bytes > (cap + 1) * 24) continue;
            nQOAPALS100::tStatus s;
            auto* block = nQOAPALS100::allocateArray<uint8_t>(bytes, s);
            ASSERT_NE(block, nullptr);
            std::memset(block, 0x5A, bytes);
            nQOAPALS100::freeArray(block);
        }
        const uint32_t n = std::min(c.count, cap + 1);
        std::vector<int32_t> results(n + 1, int32_t(0xEEEEEEEE));
        std::vector<uint8_t> contexts((n + 1) * 24, 0xEE);
        rec::tIn_LOConfigV1_checkStatusWithContext in{};
        in.ids = ioctlclient::userAddress(ids.data());
        in.idCount = c.count;
        in.resultSize = c.resultSize;
        in.results = ioctlclient::userAddress(results.data());
        in.contextSize = c.contextSize;
        in.contexts = ioctlclient::userAddress(contexts.data());
        rec::tOut_LOConfigV1_checkStatusWithContext out{};
        const auto r = call(codes::LOConfigV1_checkStatusWithContext, in, out);
        EXPECT_EQ(r.ioctl, 0);
        EXPECT_EQ(r.status, c.expected);
        const bool written = c.expected == 0;
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(results[i], written ? 0 : int32_t(0xEEEEEEEE)) << i;
        for (uint32_t i = 0; i < n * 24; ++i) ASSERT_EQ(contexts[i], written ? 0 : 0xEE) << i;
        EXPECT_EQ(results[n], int32_t(0xEEEEEEEE));
        EXPECT_EQ(contexts[n * 24], 0xEE);
    }
}

TEST_F(GroupsE2E, CannedAnswers) {
    struct Case {
        uint32_t code;
        int32_t callerStatus;
        int32_t expected;
    };
    // The answers that touch nothing give back the caller's status, a warning included.
    for (const Case c : {Case{codes::RFConfigV1_setMixerConfiguration, 5, 5},
                         Case{codes::RFConfigV1_setMixerConfiguration, 0, 0},
                         Case{codes::LOConfigV1_setSynthConfiguration, 5, 5},
                         Case{codes::LOConfigV1_setSynthOutputEnable, 5, 5},
                         Case{codes::LOConfigV1_waitUntilSettled, 5, 5},
                         Case{codes::RFConfigV1_readPowerMeterValue, 0, kNotSupported},
                         Case{codes::LOConfigV1_readPowerMeterValue, 0, kNotSupported},
                         Case{codes::rfplat_getDriverAttributeU32, 0, kNotSupported}}) {
        const rec::tCodeInfo* info = nullptr;
        for (const auto& i : rec::kCodes_vexak)
            if (i.code == c.code) info = &i;
        ASSERT_NE(info, nullptr);
        std::vector<uint8_t> in(info->inSize, 0);
        std::memcpy(in.data() + info->inStatusOffset, &c.callerStatus, 4);
        const Raw r = raw(*info, info->inSize, info->outSize, in.data());
        EXPECT_EQ(r.status(*info), c.expected) << info->name;
    }

    uint8_t settled = 0xEE;
    rec::tIn_LOConfigV1_isSettled isSettled{};
    isSettled.result = ioctlclient::userAddress(&settled);
    rec::tOut_LOConfigV1_isSettled isSettledOut{};
    EXPECT_EQ(call(codes::LOConfigV1_isSettled, isSettled, isSettledOut).status, 0);
    EXPECT_EQ(settled, 1);

    rec::tIn_LOConfigV1_shouldWaitUntilSettledInKernel wait{};
    rec::tOut_LOConfigV1_shouldWaitUntilSettledInKernel waitOut{};
    std::memset(&waitOut, 0xAA, sizeof waitOut);
    EXPECT_EQ(call(codes::LOConfigV1_shouldWaitUntilSettledInKernel, wait, waitOut).status, 0);
    EXPECT_EQ(waitOut.answer, 0);

    rec::tIn_rfplat_getSubSystemVersion version{};
    rec::tOut_rfplat_getSubSystemVersion versionOut{};
    EXPECT_EQ(call(codes::rfplat_getSubSystemVersion, version, versionOut).status, 0);
    EXPECT_EQ(versionOut.major, 1);
    EXPECT_EQ(versionOut.minor, 1);
    version.count = 1025;  // above the cap: refused before anything is allocated
    EXPECT_EQ(call(codes::rfplat_getSubSystemVersion, version, versionOut).status, kMemoryFull);

    for (const uint32_t code : {codes::rfplat_getDriverInterfaceVersion, codes::rfplat_getModulePowerConsumption}) {
        rec::tIn_rfplat_getDriverInterfaceVersion in{};
        rec::tOut_rfplat_getDriverInterfaceVersion out{};
        out.version = 0xAAAAAAAA;
        EXPECT_EQ(call(code, in, out).status, 0);
        EXPECT_EQ(out.version, 0u);
    }
    // The started card's LO subsystem answers: its synthesizers settle at once.
    uint8_t loSettled = 0xEE;
    std::vector<uint32_t> loIds = {0, 1};
    rec::tIn_brannicLo_waitUntilSettled lo{};
    lo.ids = ioctlclient::userAddress(loIds.data());
    lo.idCount = 2;
    rec::tOut_brannicLo_waitUntilSettled loOut{};
    EXPECT_EQ(call(codes::brannicLo_waitUntilSettled, lo, loOut).status, 0);
    EXPECT_EQ(loOut.settled, 1);
    (void)loSettled;
}

TEST_F(GroupsE2E, IdentityQueriesAnswerForTheBasecardAndRefuseAnyOtherIdentity) {
    rec::tIn_rfplat_getFlashDevices list{};
    rec::tOut_rfplat_getFlashDevices listOut{};
    EXPECT_EQ(call(codes::rfplat_getFlashDevices, list, listOut).status, 0);
    ASSERT_EQ(listOut.count, 1u);
    rec::tFlashId ids[2];
    std::memset(ids, 0xEE, sizeof ids);
    list.buffer = ioctlclient::userAddress(ids);
    list.bufferSize = 31;
    EXPECT_EQ(call(codes::rfplat_getFlashDevices, list, listOut).status, -52003);
    list.bufferSize = 32;
    EXPECT_EQ(call(codes::rfplat_getFlashDevices, list, listOut).status, 0);
    EXPECT_EQ(std::memcmp(&ids[0], &device->getFlashId(), 32), 0);

    rec::tIn_rfplat_getSerialNumber serial{};
    serial.flashId = ids[0];
    rec::tOut_rfplat_getSerialNumber serialOut{};
    EXPECT_EQ(call(codes::rfplat_getSerialNumber, serial, serialOut).status, 0);
    EXPECT_EQ(serialOut.serialNumber, device->getSerialNumberValue());
    serial.flashId.productCode ^= 1;
    EXPECT_EQ(call(codes::rfplat_getSerialNumber, serial, serialOut).status, kBadSize);
    EXPECT_EQ(call(codes::rfplat_getSerialNumberPrefix, serial, serialOut).status, kBadSize);

    rec::tIn_rfplat_getTemperature head{};
    head.sensor = 18;
    rec::tOut_rfplat_getTemperature headOut{};
    // No head on the port: nothing is reported, and that is no error.
    EXPECT_EQ(call(codes::rfplat_getTemperature, head, headOut).status, 0);
    EXPECT_EQ(headOut.value0, 0u);
    EXPECT_EQ(headOut.value1, 1u);
}

TEST_F(GroupsE2E, SettingsDeployStagesThenAnswersNotSupported) {
    attachComposite();
    std::vector<uint8_t> bytes(100, 3);
    for (const auto& [count, expected] :
         std::vector<std::pair<int32_t, int32_t>>{{100, kNotSupported}, {10, kNotSupported}, {-1, kMemoryFull}}) {
        rec::tIn_settingsHal_deploy in{};
        in.settings = ioctlclient::userAddress(bytes.data());
        in.byteCount = count;
        rec::tOut_settingsHal_deploy out{};
        EXPECT_EQ(call(codes::settingsHal_deploy, in, out).status, expected) << count;
    }
    EXPECT_EQ(collection().scratch(0).bytes, 100u);
}

// An LO deploy names its client in the record: only an id attached on the device is taken. Any other is
// refused before anything is stored or allocated, and an open that attaches that id later finds nothing.
TEST_F(GroupsE2E, LoDeployUnderAnIdNotAttachedIsRefusedAndAllocatesNothing) {
    ASSERT_EQ(reservationclient::Client(harness, file).setDescriptorAndClientID("client A", 11).status, 0);
    auto other = harness.open("brannic_vexak");
    ASSERT_TRUE(other.has_value());
    ASSERT_EQ(reservationclient::Client(harness, *other).setDescriptorAndClientID("client B", 12).status, 0);
    brannicLo::LoSettings record;
    brannicLo::setLoSettingsBlockDefaults(record.settings);
    auto deploy = [&](uint32_t client) {
        record.client = rfvrdreserve::ReservationClientID(client);
        rec::tIn_brannicLo_deploy in{};
        in.settings = ioctlclient::userAddress(&record);
        rec::tOut_brannicLo_deploy out{};
        const auto r = call(codes::brannicLo_deploy, in, out);
        EXPECT_EQ(r.ioctl, 0);
        return r.status;
    };
    auto& lo = device->getReservation()->policies().loPolicies;
    // Under the caller's own id and under the other open's: the records are made once.
    ASSERT_EQ(deploy(11), 0);
    ASSERT_EQ(deploy(12), 0);
    const uint64_t before = hostkal::allocationStats().liveBlocks;
    for (uint32_t id = 1000; id < 1050; ++id) EXPECT_EQ(deploy(id), -1074097800) << id;
    for (uint32_t id : {0u, 13u, 0xFFFFFFFFu}) EXPECT_EQ(deploy(id), -1074097800) << id;
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before);
    EXPECT_EQ(deploy(11), 0);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before);
    // An open attaching a refused id later inherits nothing.
    auto late = harness.open("brannic_vexak");
    ASSERT_TRUE(late.has_value());
    ASSERT_EQ(reservationclient::Client(harness, *late).setDescriptorAndClientID("late", 1000).status, 0);
    EXPECT_EQ(lo.lo1ASynth.records().find(rfvrdreserve::ReservationClientID(1000)), nullptr);
    EXPECT_EQ(lo.associatedLoReferenceClockSource.records().find(rfvrdreserve::ReservationClientID(1000)), nullptr);
    harness.close(*late);
    harness.close(*other);
}

}  // namespace
