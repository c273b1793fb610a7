// Register access by name end to end: the driver loaded through its entry on a virtual basecard, the
// "arm" ioctls called on "brannic_vexak" as user space calls them, and the bridge chip's core
// registers checked through the basecard function's access log. The device registers its own maps (the
// board's register-map tree) but not the bridge's core map; the tests register one of their own under
// its class name, over an accessor of their own on BAR 0, beside the device's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/platform/qokal_driver.h"
#include "core/regaccess/regaccess_codes.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/arm_client.h"

namespace arm_e2e_test {
namespace {

using armclient::Field;
using armclient::Result;
using armclient::userAddress;
namespace rec = armclient::rec;
namespace codes = armclient::codes;
namespace rc = qoregitools;

const std::string kCore = "TallowbyBrigoCoreRegMap";
// The test's bridge core map sits over plain BAR 0 memory that no model of the card claims, so the
// register-access path is seen alone: what is written is what is read back.
constexpr uint64_t kBlock = 0x70000;
constexpr uint32_t kBlockSize = 0x1000;
// The device's own registrations on this card: the register-map tree with the clock chip.
constexpr uint64_t kDeviceNames = 84;
const std::string kFirstDeviceName = "Tallowby_HostRegMap";
const std::string kCoreV = kCore + "_Ver1.0.0d0";

// Identifiers of the bridge core map: registers by offset, bit 30 set for read-only ones.
constexpr uint32_t kBrigoVersion = 0xC0000004;   // read-only
constexpr uint32_t kControl = 0x80000058;        // write-only
constexpr uint32_t kInterruptMask = 0x8000005C;  // read-write, 13 one-bit fields
constexpr uint32_t kInterruptMaskBit8 = 0x0400005C;
constexpr uint32_t kLatency = 0x80000074;  // read-write: bits 0-23 and bit 31
constexpr uint32_t kUnknown = 0x80000FFC;

constexpr int32_t kBadSize = -52005;
constexpr int32_t kNotSupported = -52002;
constexpr int32_t kBufferTooSmall = -52019;
constexpr int32_t kCopyFailed = -52024;
constexpr int32_t kStaleSession = -1074097799;

struct Bus {
    bool write;
    uint64_t offset;
    unsigned width;
    uint32_t value;
    bool operator==(const Bus& o) const {
        return write == o.write && offset == o.offset && width == o.width && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& out, const Bus& b) {
    return out << (b.write ? "write " : "read ") << std::hex << b.offset << "/" << std::dec << b.width
               << " = " << std::hex << b.value;
}

// A complete virtual Tessor basecard; the driver is loaded by each test.
class ArmWireBoard : public ::testing::Test {
  protected:
    ArmWireBoard() : board(hosthw::VirtualBasecard::make("tessor")), card(&board->function()) {}

    bool loadAndPlug() {
        if (harness.load(nQOAPAL200_driverEntry) != 0) return false;
        const auto plugged = harness.plug(*card);
        if (!plugged.bound) return false;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        return true;
    }

    void openClient() {
        int32_t code = 0;
        auto opened = harness.open("brannic_vexak", 0, &code);
        ASSERT_TRUE(opened.has_value()) << code;
        file = *opened;
        client.emplace(harness, file);
    }

    void expectCleanUnload() {
        const auto report = harness.unload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        EXPECT_EQ(report.blocksSinceLoad, 0u);
    }

    // The accesses to the test's register block since the last call, by offset in the block.
    std::vector<Bus> bus() {
        std::vector<Bus> out;
        for (const hosthw::Access& a : card->log().take()) {
            if (a.space == hosthw::Space::kMemory && a.bar == 0 && a.offset >= kBlock && a.offset < kBlock + kBlockSize)
                out.push_back({a.write, a.offset - kBlock, a.width, a.value});
        }
        return out;
    }
    uint32_t image(uint64_t offset) const { return card->bar0().load(kBlock + offset, 4); }
    void poke(uint64_t offset, uint32_t value) { card->bar0().store(kBlock + offset, 4, value); }

    std::unique_ptr<hosthw::VirtualBasecard> board;
    hosthw::BasecardFunction* card;
    hostharness::Harness harness;
    nVEXAK000::tTessorDevice* device = nullptr;
    hostharness::File file;
    std::optional<armclient::Client> client;
};

// Loaded, plugged and opened, the test's bridge core map registered last; every test ends with a close,
// the removal of that map and an unload that leaves nothing behind.
class ArmWire : public ArmWireBoard {
  protected:
    ArmWire()
        : accessor(hosthw::BasecardFunction::kBar0Size, card->bar0().busAddress(),
                   reinterpret_cast<uint64_t>(card->bar0().image()), false),
          core(&accessor, kBlock, 0, kBlockSize) {}
    void SetUp() override {
        ASSERT_TRUE(loadAndPlug());
        nQOAPALS100::tStatus status;
        device->getArmDispatcher().add(kCore.c_str(), core, status);
        ASSERT_EQ(status.getCode(), 0);
        openClient();
        card->log().clear();
    }
    void TearDown() override {
        if (file.session != nullptr) harness.close(file);
        nQOAPALS100::tStatus status;
        device->getArmDispatcher().remove(kCore.c_str(), status);
        EXPECT_EQ(status.getCode(), 0);
        expectCleanUnload();
    }

    qokova::IoAccessorMappedPci accessor;
    nVEXAK000::nVYX3::tTallowbyBrigoCoreRegMap core;
};

TEST_F(ArmWire, RegistryListsTheDeviceMapsThenTheTestsBridgeCoreMap) {
    uint64_t count = 0, size = 0;
    EXPECT_TRUE(client->count(count).ok());
    EXPECT_EQ(count, kDeviceNames + 1);
    std::string text;
    std::vector<std::string> names;
    EXPECT_TRUE(client->list(text).ok());
    EXPECT_TRUE(client->names(names).ok());
    ASSERT_EQ(names.size(), count);
    EXPECT_EQ(names.front(), kFirstDeviceName);
    EXPECT_EQ(names.back(), kCore);
    EXPECT_EQ(std::count(names.begin(), names.end(), kCore), 1);
    EXPECT_TRUE(client->listSize(size).ok());
    EXPECT_EQ(size, text.size() + 1);

    // The list is copied without its terminating zero: the byte after it stays as it was.
    std::vector<char> list(size + 4, '#');
    {
        hostkal::UserRange user(list.data(), list.size());
        rec::tIn_arm_getRegistrationList in{};
        in.buffer = userAddress(list.data());
        rec::tOut_arm_getRegistrationList out{};
        EXPECT_TRUE(client->call(codes::arm_getRegistrationList, in, out).ok());
    }
    EXPECT_EQ(std::string(list.data(), text.size()), text);
    EXPECT_EQ(std::string(list.data() + text.size() - kCore.size(), kCore.size()), kCore);
    EXPECT_EQ(std::string(list.data() + text.size(), 5), "#####");

    // One 64-byte slot per name: the name, then zeros to the end of the slot; nothing past the last.
    std::vector<char> slots(64 * count + 8, '#');
    {
        hostkal::UserRange user(slots.data(), slots.size());
        rec::tIn_arm_getRegistrationNames in{};
        in.buffer = userAddress(slots.data());
        rec::tOut_arm_getRegistrationNames out{};
        EXPECT_TRUE(client->call(codes::arm_getRegistrationNames, in, out).ok());
    }
    EXPECT_EQ(std::string(slots.data()), kFirstDeviceName);
    const char* last = slots.data() + 64 * (count - 1);
    EXPECT_EQ(std::string(last), kCore);
    EXPECT_TRUE(std::all_of(last + kCore.size(), last + 64, [](char c) { return c == 0; }));
    EXPECT_EQ(std::string(last + 64, 8), "########");
    EXPECT_TRUE(bus().empty());  // the registry is the driver's; no register is touched
}

TEST_F(ArmWire, ListBuffersOutsideUserMemoryFailTheCopy) {
    char unregistered[64];
    rec::tIn_arm_getRegistrationList list{};
    list.buffer = userAddress(unregistered);
    rec::tOut_arm_getRegistrationList listOut{};
    EXPECT_EQ(client->call(codes::arm_getRegistrationList, list, listOut).status, kCopyFailed);
    rec::tIn_arm_getRegistrationNames names{};
    names.buffer = userAddress(unregistered);
    rec::tOut_arm_getRegistrationNames namesOut{};
    EXPECT_EQ(client->call(codes::arm_getRegistrationNames, names, namesOut).status, kCopyFailed);
}

TEST_F(ArmWire, ReadReachesTheBridgeOnceAndGetAnswersFromTheShadow) {
    poke(0x04, 0x00030002);
    uint32_t value = 0;
    EXPECT_TRUE(client->read(kCoreV, kBrigoVersion, value).ok());
    EXPECT_EQ(value, 0x00030002u);
    EXPECT_EQ(bus(), (std::vector<Bus>{{false, 0x04, 4, 0x00030002}}));

    poke(0x04, 0x00040000);
    EXPECT_TRUE(client->get(kCoreV, kBrigoVersion, value).ok());
    EXPECT_EQ(value, 0x00030002u);  // the shadow of the last read
    EXPECT_TRUE(bus().empty());

    uint64_t wide = 0;
    EXPECT_TRUE(client->readEx(kCoreV, kBrigoVersion, 0, wide).ok());
    EXPECT_EQ(wide, 0x00040000u);
    EXPECT_EQ(bus(), (std::vector<Bus>{{false, 0x04, 4, 0x00040000}}));
}

TEST_F(ArmWire, WriteSetFlushAndRefreshDriveTheBridgeRegisters) {
    // A write changes the shadow and writes it; the same value again costs nothing unless forced.
    EXPECT_TRUE(client->write(kCoreV, kInterruptMask, 0x0F000101, false).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, 0x5C, 4, 0x0F000101}}));
    EXPECT_EQ(image(0x5C), 0x0F000101u);
    EXPECT_TRUE(client->write(kCoreV, kInterruptMask, 0x0F000101, false).ok());
    EXPECT_TRUE(bus().empty());
    EXPECT_TRUE(client->write(kCoreV, kInterruptMask, 0x0F000101, true).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, 0x5C, 4, 0x0F000101}}));

    // A set of one field changes only the shadow; the flush writes it, once.
    uint32_t value = 0;
    EXPECT_TRUE(client->set(kCoreV, kInterruptMaskBit8, 0).ok());
    EXPECT_TRUE(client->get(kCoreV, kInterruptMask, value).ok());
    EXPECT_EQ(value, 0x0F000001u);
    EXPECT_TRUE(bus().empty());
    EXPECT_TRUE(client->flush(kCoreV, kInterruptMask, false).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, 0x5C, 4, 0x0F000001}}));
    EXPECT_TRUE(client->flush(kCoreV, kInterruptMask, false).ok());
    EXPECT_TRUE(bus().empty());
    EXPECT_TRUE(client->flush(kCoreV, kInterruptMask, true).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, 0x5C, 4, 0x0F000001}}));

    // A refresh reads the register into the shadow.
    poke(0x5C, 0x12345678);
    EXPECT_TRUE(client->refresh(kCoreV, kInterruptMask).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{false, 0x5C, 4, 0x12345678}}));
    EXPECT_TRUE(client->get(kCoreV, kInterruptMaskBit8, value).ok());
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(client->get(kCoreV, kInterruptMask, value).ok());
    EXPECT_EQ(value, 0x12345678u);

    // The 64-bit form writes the low 32 bits of the register.
    EXPECT_TRUE(client->writeEx(kCoreV, kLatency, 0, 0x80000123, false).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, 0x74, 4, 0x80000123}}));
}

TEST_F(ArmWire, FlushOfTheWholeMapWritesTheDirtyRegistersOrEveryWritableOne) {
    EXPECT_TRUE(client->set(kCoreV, kLatency, 0x00000042).ok());
    EXPECT_TRUE(client->set(kCoreV, kInterruptMask, 0x00000001).ok());
    EXPECT_TRUE(bus().empty());
    EXPECT_TRUE(client->flushMap(kCoreV, false).ok());
    EXPECT_EQ(bus(), (std::vector<Bus>{{true, 0x5C, 4, 0x00000001}, {true, 0x74, 4, 0x00000042}}));
    EXPECT_TRUE(client->flushMap(kCoreV, false).ok());
    EXPECT_TRUE(bus().empty());
    EXPECT_TRUE(client->flushMap(kCoreV, true).ok());
    const auto forced = bus();
    EXPECT_EQ(forced.size(), 33u);
    EXPECT_TRUE(std::all_of(forced.begin(), forced.end(), [](const Bus& b) { return b.write; }));
    EXPECT_EQ(client->flushMap(kCore, false).status, rc::kStatusVersionRequired);
}

// The suffix after "_Ver" decides whether the map is reached; a refused lookup touches no register.
TEST_F(ArmWire, VersionSuffixDecidesWhetherTheMapIsReached) {
    struct Case {
        std::string name;
        int32_t status;
    };
    const Case cases[] = {
        {kCore, rc::kStatusVersionRequired},
        {kCore + "_Ver", rc::kStatusVersionRequired},
        {kCoreV, 0},
        {kCore + "_Ver100d0", 0},  // the compact form of the same version
        {kCore + "_Ver1.0.0f3", static_cast<int32_t>(rc::kStatusVersionWarning)},  // newer: a warning
        {kCore + "_Ver2.0.0d0", static_cast<int32_t>(rc::kStatusVersionWarning)},
        {kCore + "_Ver0.9.0f5", rc::kStatusVersionTooOld},
        {kCore + "_Ver1.0", rc::kStatusMalformedVersion},
        {kCoreV + " ", rc::kStatusMalformedVersion},
        {kCore + "_Ver256.0.0d0", rc::kStatusVersionOutOfRange},
        {"tallowbybrigocoreregmap_Ver1.0.0d0", rc::kStatusNameNotRegistered},
        {"TallowbyBrigoCore_Ver1.0.0d0", rc::kStatusNameNotRegistered},
        {"", rc::kStatusNameNotRegistered},
    };
    poke(0x04, 0xABCD0001);
    for (const Case& c : cases) {
        uint32_t value = 0xFFFFFFFF;
        const Result r = client->read(c.name, kBrigoVersion, value);
        EXPECT_EQ(r.ioctl, 0) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        const auto traffic = bus();
        if (c.status >= 0) {
            EXPECT_EQ(value, 0xABCD0001u) << c.name;
            EXPECT_EQ(traffic.size(), 1u) << c.name;
        } else {
            EXPECT_EQ(value, 0u) << c.name;
            EXPECT_TRUE(traffic.empty()) << c.name;
        }
    }
}

// The name is the nameLength bytes at the user address, at most 1024 of them.
TEST_F(ArmWire, NameIsCopiedByLengthAndBounded) {
    poke(0x04, 0x77);
    auto readWith = [&](const void* name, uint64_t length) {
        rec::tIn_arm_read in{};
        in.name = userAddress(name);
        in.nameLength = length;
        in.id = kBrigoVersion;
        rec::tOut_arm_read out{};
        out.value = 0xFFFFFFFF;
        const Result r = client->call(codes::arm_read, in, out);
        EXPECT_EQ(r.ioctl, 0);
        return std::make_pair(r.status, out.value);
    };

    // Bytes beyond the length are not part of the name.
    const std::string longer = kCoreV + "XYZ";
    {
        hostkal::UserRange user(longer.data(), longer.size());
        EXPECT_EQ(readWith(longer.data(), kCoreV.size()), std::make_pair(0, 0x77u));
        EXPECT_EQ(readWith(longer.data(), longer.size()).first, rc::kStatusMalformedVersion);
    }

    // 1024 bytes (the name, then zeros) are taken; 1025 and a length that would wrap are refused.
    std::vector<char> block(2048, '\0');
    std::memcpy(block.data(), kCoreV.data(), kCoreV.size());
    {
        hostkal::UserRange user(block.data(), block.size());
        EXPECT_EQ(readWith(block.data(), 1024), std::make_pair(0, 0x77u));
        EXPECT_EQ(readWith(block.data(), 1025), std::make_pair(kBadSize, 0u));
        EXPECT_EQ(readWith(block.data(), UINT64_MAX), std::make_pair(kBadSize, 0u));
    }
    EXPECT_EQ(bus().size(), 2u);  // only the two accepted reads

    // A name outside the caller's memory fails the copy and finds nothing.
    EXPECT_EQ(readWith(block.data(), kCoreV.size()), std::make_pair(kCopyFailed, 0u));
    EXPECT_EQ(readWith(nullptr, 8), std::make_pair(kCopyFailed, 0u));
    EXPECT_TRUE(bus().empty());
}

// The record's field count is the room the caller offers, bounded by 64.
TEST_F(ArmWire, RegisterFormatHonoursTheCallersCapacity) {
    struct Case {
        uint32_t id;
        uint32_t capacity;
        int32_t status;
        uint32_t count;
    };
    const Case cases[] = {
        {kInterruptMask, 64, 0, 13},
        {kInterruptMask, 1000, 0, 13},
        {kInterruptMask, 13, 0, 13},
        {kInterruptMask, 12, kBufferTooSmall, 12},
        {kInterruptMask, 0, kBufferTooSmall, 0},
        {kLatency, 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " capacity " << c.capacity);
        std::vector<uint8_t> types(c.capacity + 8, 0xEE);
        std::vector<uint64_t> masks(c.capacity + 8, 0xEEull);
        hostkal::UserRange typesUser(types.data(), types.size());
        hostkal::UserRange masksUser(masks.data(), masks.size() * 8);
        hostkal::UserRange nameUser(kCoreV.data(), kCoreV.size());
        rec::tIn_arm_getRegisterFormat in{};
        in.name = userAddress(kCoreV.data());
        in.nameLength = kCoreV.size();
        in.id = c.id;
        in.fieldCount = c.capacity;
        in.fieldTypes = userAddress(types.data());
        in.fieldValues = userAddress(masks.data());
        rec::tOut_arm_getRegisterFormat out{};
        EXPECT_EQ(client->call(codes::arm_getRegisterFormat, in, out).status, c.status);
        EXPECT_EQ(out.fieldCount, c.count);
        const uint32_t written = c.status == 0 ? c.count : 0;
        for (uint32_t i = written; i < types.size(); ++i) {
            EXPECT_EQ(types[i], 0xEE) << i;
            EXPECT_EQ(masks[i], 0xEEull) << i;
        }
        if (c.id == kInterruptMask && c.status == 0) {
            EXPECT_EQ(types[0], 0);
            EXPECT_EQ(masks[0], 0x1u);
            EXPECT_EQ(masks[1], 0x100u);
            EXPECT_EQ(masks[12], 0x80000000u);
        }
        if (c.id == kLatency) {
            EXPECT_EQ(types[0], 3);
            EXPECT_EQ(masks[0], 0xFFFFFFu);
            EXPECT_EQ(types[1], 0);
            EXPECT_EQ(masks[1], 0x80000000u);
        }
    }
    std::vector<Field> fields;
    uint32_t count = 99;
    const Result unknown = client->format(kCoreV, kUnknown, 64, fields, &count);
    EXPECT_LT(unknown.status, 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(client->format(kCore + "_Ver0.1.0d0", kInterruptMask, 64, fields, &count).status,
              rc::kStatusVersionTooOld);
    EXPECT_EQ(count, 64u);  // a failed lookup leaves the caller's value
    EXPECT_TRUE(bus().empty());
}

// What the map or the operation refuses never reaches the bus.
TEST_F(ArmWire, RefusedOperationsLeaveTheBusAlone) {
    uint32_t value = 1;
    uint64_t wide = 1;
    EXPECT_EQ(client->read(kCoreV, kControl, value).status, kBadSize);  // write-only
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(client->write(kCoreV, kBrigoVersion, 1, true).status, kBadSize);  // read-only
    EXPECT_LT(client->read(kCoreV, kUnknown, value).status, 0);
    EXPECT_EQ(client->readEx(kCoreV, kBrigoVersion, 0x1000000, wide).status, kNotSupported);
    EXPECT_EQ(wide, 0u);
    EXPECT_EQ(client->writeEx(kCoreV, kInterruptMask, 0x1000000, 5, true).status, kNotSupported);
    EXPECT_TRUE(bus().empty());
    EXPECT_TRUE(client->get(kCoreV, kInterruptMask, value).ok());
    EXPECT_EQ(value, 0u);  // the refused write left the shadow alone
}

// The maps are built and registered at start and gone, with their names, once the device stopped.
TEST_F(ArmWire, RegistrationsFollowTheDeviceLifecycle) {
    using namespace nVEXAK000::nQOAPAL000;
    const tEventDescriptor noSession{nullptr};
    ASSERT_NE(device->getRegMapSupport(), nullptr);
    EXPECT_TRUE(device->getRegMapSupport()->isInDispatcher());

    nQOAPALS100::tStatus status;
    ASSERT_TRUE(device->changePnPState(noSession, kPnPStateNotStarted, 1, false, status));
    EXPECT_EQ(device->getRegMapSupport(), nullptr);
    // Only the test's own map is left.
    EXPECT_EQ(device->getArmDispatcher().getNumberOfRegistrations(), 1u);

    ASSERT_TRUE(device->changePnPState(noSession, kPnPStateReady, 0, false, status));
    EXPECT_EQ(device->getArmDispatcher().getNumberOfRegistrations(), kDeviceNames + 1);
    uint32_t value = 0;
    EXPECT_EQ(client->read(kCoreV, kBrigoVersion, value).status, kStaleSession);
    harness.close(file);
    openClient();
    poke(0x04, 0x55);
    EXPECT_TRUE(client->read(kCoreV, kBrigoVersion, value).ok());
    EXPECT_EQ(value, 0x55u);

    // Sleep tears down as stop does.
    ASSERT_TRUE(device->changePnPState(noSession, kPnPStateSleep, 2, false, status));
    EXPECT_EQ(device->getArmDispatcher().getNumberOfRegistrations(), 1u);
    EXPECT_EQ(status.getCode(), 0);
}

// Each allocation that start makes may fail: up to the maps the device is then not taken, and nothing
// of the maps, their registrations or the mapping of BAR 0 stays behind.
TEST_F(ArmWireBoard, EveryFailedAllocationAtStartLeavesNothingBehind) {
    bool bound = false;
    for (uint64_t nth = 1; !bound && nth < 4000; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        hostkal::failAllocationAt(nth);
        const auto plugged = harness.plug(*card);
        hostkal::clearAllocationFailures();
        bound = plugged.bound;
        if (bound) {
            device = static_cast<nVEXAK000::tTessorDevice*>(
                static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
            // Either the failure hit none of start's steps and the registry holds the device's maps, or it
            // hit one whose failure start stores (the card is taken and its statuses say why).
            nQOAPALS100::tStatus stored;
            device->checkInitializationStatus(0, stored);
            EXPECT_TRUE(device->getArmDispatcher().getNumberOfRegistrations() == kDeviceNames || stored.isFatal());
        }
        expectCleanUnload();
    }
    EXPECT_TRUE(bound);
}

}  // namespace
}  // namespace arm_e2e_test
