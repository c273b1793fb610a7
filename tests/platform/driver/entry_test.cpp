// Load and unload, device arrival and departure, bus and device properties, board identity.
#include <algorithm>

#include "core/platform/startup.h"
#include "driver_fixture.h"

namespace drivertest {
namespace {

// True when the name appears among the drivers the host bus registry lists; the load test uses it
// to check that loading registers the driver and that unloading withdraws it.
bool hasDriver(const std::string& name) {
    const auto drivers = hostbds::registeredDrivers();
    return std::find(drivers.begin(), drivers.end(), name) != drivers.end();
}

// Reads the value as a NUL-terminated string, so the stored bytes must end in a terminator: the
// slot path "0000:00:19" is 10 characters and its record is 11 bytes.
std::string textOf(const hostkal::PropertyRecord& record) {
    return std::string(reinterpret_cast<const char*>(record.value.data()));
}

// A u32 property must be exactly 4 bytes; the copy takes at most 4 so that a shorter record is not
// read past its end, and the failure message names the property.
uint32_t u32Of(const hostkal::PropertyRecord& record) {
    uint32_t value = 0;
    EXPECT_EQ(record.value.size(), 4u) << record.name;
    std::memcpy(&value, record.value.data(), std::min<size_t>(4, record.value.size()));
    return value;
}

// Two rounds show that each load raises the start-up count to 1 and each unload returns it to 0,
// so a second load starts from nothing left over by the first.
TEST_F(DriverTest, LoadUnloadAndLoadAgainRunsTheStartUpEachTime) {
    for (int round = 0; round < 2; ++round) {
        load();
        EXPECT_EQ(nQOAPALS100::getStartupCount(), 1u);
        EXPECT_NE(hostkal::registeredDriver("vexak"), nullptr);
        EXPECT_TRUE(hasDriver("vexak"));
        const auto* operations = harness.operations();
        EXPECT_STREQ(operations->name, "vexak");
        EXPECT_NE(operations->ioControl, nullptr);
        EXPECT_NE(operations->deleteDevice, nullptr);
        expectCleanUnload();
        EXPECT_EQ(nQOAPALS100::getStartupCount(), 0u);
        EXPECT_FALSE(hasDriver("vexak"));
    }
}

// The injected busy code comes back from load unchanged, and no start-up count or registered
// driver remains; the following normal load shows the failure left nothing that blocks it.
TEST_F(DriverTest, FailedLayerRegistrationIsReturnedAndLeavesNothingBehind) {
    hostkal::failDriverRegistration(k::kBusy);
    EXPECT_EQ(harness.load(nQOAPAL200_driverEntry), k::kBusy);
    EXPECT_FALSE(harness.loaded());
    EXPECT_EQ(nQOAPALS100::getStartupCount(), 0u);
    EXPECT_FALSE(hasDriver("vexak"));
    load();  // and the next load works
    expectCleanUnload();
}

// Each model is plugged at the same location and unplugged before the next, so the newest bound
// device is the one whose modelName is read. The stranger has the bridge's vendor and device IDs
// but subsystem 0x7A7F: the driver table does not match it, and when plugged anyway it is refused
// with kInvalidParameter and leaves no PDO or worker thread.
TEST_F(DriverTest, EverySupportedModelIsTakenAndAnotherIdentityIsRefused) {
    load();
    for (const char* model : {"varnel", "tessor", "pellin"}) {
        hosthw::VirtualBasecard::Options options;
        options.location = {0, 2, 0, 0};
        auto modelCard = hosthw::VirtualBasecard::make(model, options);
        auto* function = &modelCard->function();
        const auto plugged = harness.plug(*function);
        ASSERT_TRUE(plugged.bound) << model;
        auto name = hostkal::findProperty(hostkal::boundDevices().back().kernelDevice, "modelName");
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(textOf(*name), function->board().name);
        EXPECT_TRUE(harness.unplug(*function));
    }
    hosthw::PciIdentity other;
    other.vendorID = nVEXAK000::board::kVendorID;
    other.deviceID = nVEXAK000::board::kBridgeDeviceID;
    other.subsystemVendorID = nVEXAK000::board::kVendorID;
    other.subsystemID = 0x7A7F;
    hosthw::PciFunction stranger("stranger", other, {0, 4, 0, 0}, {hosthw::BarSpec{0x100000, false}}, true);
    EXPECT_FALSE(harness.tableMatches(other));
    const auto refused = harness.plug(stranger, true);
    EXPECT_FALSE(refused.bound);
    EXPECT_EQ(refused.code, k::kInvalidParameter);
    EXPECT_EQ(hostbds::livePdos(), 0u);
    EXPECT_EQ(hostbds::liveWorkerThreads(), 0u);
    expectCleanUnload();
}

// The comparison is positional: the i-th bus property must carry the i-th name, and every one must
// belong to the bound device. pciSlotPath is the only text value; the others are 4-byte numbers.
TEST_F(DriverTest, BusPropertiesCarryTheirExactNamesInOrder) {
    loadAndPlug();
    void* kernelDevice = hostkal::boundDevices().front().kernelDevice;
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"busType", 0x20706369},
        {"busSubType", 0x70636965},
        {"pciBusNumber", 0},
        {"pciDeviceNumber", 3},
        {"pciFunctionNumber", 1},
        {"pciVendorID", nVEXAK000::board::kVendorID},
        {"pciDeviceID", nVEXAK000::board::kBridgeDeviceID},
        {"pciSubsystemVendorID", nVEXAK000::board::kVendorID},
        {"pciSubsystemID", nVEXAK000::board::kSubsystemTessor},
        {"pciRevision", nVEXAK000::board::kRevision},
        {"numaNode", 0},
        {"pciSlotPath", 0},
        {"pcieMaxLinkWidth", hosthw::BasecardFunction::kLinkWidth},
        {"pcieLinkWidth", hosthw::BasecardFunction::kLinkWidth},
        {"pcieMaxTransferRate", hosthw::BasecardFunction::kLinkSpeed},
        {"pcieTransferRate", hosthw::BasecardFunction::kLinkSpeed},
    };
    // Keeps the bus-kind properties in the order the host recorded them, which is the order the
    // driver published them.
    std::vector<hostkal::PropertyRecord> bus;
    for (const auto& p : hostkal::properties()) {
        if (p.kind == kQOKALPropertyBus) bus.push_back(p);
    }
    ASSERT_EQ(bus.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bus[i].owner, kernelDevice);
        EXPECT_EQ(bus[i].name, expected[i].first);
        if (expected[i].first == "pciSlotPath") {
            EXPECT_EQ(textOf(bus[i]), "0000:00:19");
            EXPECT_EQ(bus[i].value.size(), 11u);
        } else {
            EXPECT_EQ(u32Of(bus[i]), expected[i].second) << expected[i].first;
        }
    }
    expectCleanUnload();
}

// Writing 0 at offset 18 of the express capability sets the current link width to 0. The driver
// then publishes 12 bus properties instead of the 16 of the linked card, and busSubType takes the
// value that busType has in the linked list.
TEST_F(DriverTest, WithoutALinkTwelveBusPropertiesArePublished) {
    card->setConfig16(hosthw::BasecardFunction::kExpressCapability + 18, 0);  // current width 0
    loadAndPlug();
    size_t bus = 0;
    for (const auto& p : hostkal::properties()) bus += p.kind == kQOKALPropertyBus ? 1 : 0;
    EXPECT_EQ(bus, 12u);
    auto subType = hostkal::findProperty(hostkal::boundDevices().front().kernelDevice, "busSubType");
    ASSERT_TRUE(subType.has_value());
    EXPECT_EQ(u32Of(*subType), 0x20706369u);
    expectCleanUnload();
}

// capability is the 64-bit serial given to the bridge model; serial is what the device reports and
// the identity ioctl returns; text is the serialNumber property.
struct SerialCase {
    uint64_t capability;
    uint64_t serial;
    const char* text;
};

class SerialNumberPolicy : public DriverTest, public ::testing::WithParamInterface<SerialCase> {};

// The same value is checked three ways: the device's stored serial, the published text and the
// output of the serial-number ioctl.
TEST_P(SerialNumberPolicy, FollowsTheUpperHalf) {
    hosthw::BridgeIdentityModel::Identity identity;
    identity.serial = GetParam().capability;
    bridge.setIdentity(identity);
    loadAndPlug();
    EXPECT_EQ(device->getSerialNumberValue(), GetParam().serial);
    auto text = hostkal::findProperty(hostkal::boundDevices().front().kernelDevice, "serialNumber");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(textOf(*text), GetParam().text);
    auto file = open();
    U64Out out{};
    EXPECT_EQ(serialNumber(file, out).code, 0);
    EXPECT_EQ(out.value, GetParam().serial);
    harness.close(file);
    expectCleanUnload();
}

// Traced cases: an upper half of all ones keeps only the lower half, 0xABC, printed as "00000ABC";
// halves that are equal give 0x12345678; an upper half of 1 over a lower half of 2 keeps both,
// giving 0x100000002, printed as nine digits.
INSTANTIATE_TEST_SUITE_P(Cases, SerialNumberPolicy,
                         ::testing::Values(SerialCase{0xFFFFFFFF00000ABCull, 0xABC, "00000ABC"},
                                           SerialCase{0x1234567812345678ull, 0x12345678, "12345678"},
                                           SerialCase{0x0000000100000002ull, 0x100000002ull, "100000002"}));

// The six device properties must appear in this order and belong to the bound device. The
// geographic address 7, the manufacturer name and the 7 device-specific bytes 1 to 7 all come from
// the virtual card's default identity.
TEST_F(DriverTest, DevicePropertiesComeFromTheBoardIdentity) {
    loadAndPlug();
    void* kernelDevice = hostkal::boundDevices().front().kernelDevice;
    std::vector<std::string> names;
    for (const auto& p : hostkal::properties()) {
        if (p.kind == kQOKALPropertyDevice && p.owner == kernelDevice) names.push_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"serialNumber", "pxiGeographicAddress", "manufacturerName",
                                               "modelName", "kovaProductName", "kovaFpgaTargetClass"}));
    EXPECT_EQ(u32Of(*hostkal::findProperty(kernelDevice, "pxiGeographicAddress")), 7u);
    EXPECT_EQ(textOf(*hostkal::findProperty(kernelDevice, "manufacturerName")), "Quellant");
    EXPECT_EQ(device->getDeviceSpecificSize(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(device->getDeviceSpecificData(), device->getDeviceSpecificData() + 7),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(device->getFlashStatus().isSuccess());
    // The walk leaves the bridge's window as it found it.
    EXPECT_EQ(bridge.windowControl(), hosthw::VirtualBasecard::kIdentityWindowControl);
    EXPECT_EQ(bridge.windowPage(), 0u);
    expectCleanUnload();
}

// With no geographic slot the property is simply left out, and the flash status stays successful,
// so a missing slot does not count as a failure.
TEST_F(DriverTest, BoardWithoutGeographicAddressLeavesThatPropertyOut) {
    hosthw::BridgeIdentityModel::Identity identity;
    identity.geographicSlot.reset();
    bridge.setIdentity(identity);
    loadAndPlug();
    EXPECT_FALSE(hostkal::findProperty(hostkal::boundDevices().front().kernelDevice, "pxiGeographicAddress"));
    EXPECT_TRUE(device->getFlashStatus().isSuccess());
    expectCleanUnload();
}

// Three ways of corrupting the bridge's capability chain, each paired with the flash-status code
// it must store.
enum class Broken { kLoop, kInvalidKind, kHugeDeviceSpecific };
struct BrokenCase {
    Broken how;
    int64_t code;
};

class BrokenCapabilities : public DriverTest, public ::testing::WithParamInterface<BrokenCase> {};

// A broken chain is stored for the level gate; the card still comes up and the window is restored.
TEST_P(BrokenCapabilities, AreStoredAndTheWindowIsRestored) {
    switch (GetParam().how) {
        case Broken::kLoop:
            bridge.makeChainLoop();
            break;
        case Broken::kInvalidKind:
            bridge.makeInvalidNextKind();
            break;
        case Broken::kHugeDeviceSpecific:
            // Writes 0x7FFFFFFF into the chain at offset 0x24 from its start.
            bridge.poke32(hosthw::BridgeIdentityModel::kChainStart + 0x24, 0x7FFFFFFF);
            break;
    }
    // Despite the broken chain, the card binds and the flash status holds the stored code.
    loadAndPlug();
    EXPECT_EQ(device->getFlashStatus().getCode(), GetParam().code);
    EXPECT_EQ(bridge.windowControl(), hosthw::VirtualBasecard::kIdentityWindowControl);
    EXPECT_EQ(bridge.windowPage(), 0u);
    auto file = open();
    U32In in{1, 0};
    U32Out out{};
    // The ioctl itself returns 0; the refusal comes back only in the 4-byte status field of the
    // output.
    EXPECT_EQ(harness.ioctl(file, kCheckInitializationStatus, &in, sizeof in, &out.status, 4).code, 0);
    // The basecard level is refused; on this bare card the bridge's unfinished configuration, stored
    // before the capabilities are read, is what it reports.
    EXPECT_LT(out.status, 0);
    harness.close(file);
    expectCleanUnload();
}

// A loop and an invalid next kind both store -52018; the oversized device-specific block stores
// -52005.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenCapabilities,
                         ::testing::Values(BrokenCase{Broken::kLoop, -52018},
                                           BrokenCase{Broken::kInvalidKind, -52018},
                                           BrokenCase{Broken::kHugeDeviceSpecific, -52005}));

// A failed interface registration must not leave the PDO in the device: the unwinding would touch it
// after its destruction, unregister twice and wait for a release that never comes.
TEST_F(DriverTest, FailedInterfaceRegistrationUnwindsWithoutTheDestroyedPDO) {
    // The second interface registration fails with kMemoryFull, and every interface, property,
    // PDO, worker thread and BAR mapping taken before it must be gone. With the failure point set
    // to 0, the same function then binds.
    load();
    hostkal::failInterfaceRegistrationAt(2);
    const auto plugged = harness.plug(*card);
    EXPECT_FALSE(plugged.bound);
    EXPECT_EQ(plugged.code, k::kMemoryFull);
    EXPECT_TRUE(hostkal::interfaces().empty());
    EXPECT_TRUE(hostkal::properties().empty());
    EXPECT_EQ(hostbds::livePdos(), 0u);
    EXPECT_EQ(hostbds::liveWorkerThreads(), 0u);
    EXPECT_EQ(card->liveMappings(), 0);
    hostkal::failInterfaceRegistrationAt(0);
    EXPECT_TRUE(harness.plug(*card).bound);  // the function can be taken again
    expectCleanUnload();
}

// The 16 bus properties come first, so the 17th registration is serialNumber and the 18th is the
// next device property. The PDO count is checked only after the bus has settled.
TEST_F(DriverTest, FailedPropertyRegistrationWithdrawsEverythingOnce) {
    load();
    hostkal::failPropertyRegistrationAt(18);  // the second device property
    const auto plugged = harness.plug(*card);
    EXPECT_FALSE(plugged.bound);
    EXPECT_EQ(plugged.code, k::kInvalidParameter);
    EXPECT_TRUE(hostkal::properties().empty());
    EXPECT_TRUE(hostkal::interfaces().empty());
    hostbds::waitSettled();
    EXPECT_EQ(hostbds::livePdos(), 0u);
    expectCleanUnload();
}

// The first round fails the worker thread and the second fails PDO creation; PDO creation reports
// kMemoryFull. After each round no worker thread or PDO remains.
TEST_F(DriverTest, FailedWorkerThreadOrPDOLeavesNoDevice) {
    load();
    for (int which = 0; which < 2; ++which) {
        if (which == 0) hostbds::failWorkerThreadAt(1);
        if (which == 1) hostbds::failCreatePdoAt(1);
        const auto plugged = harness.plug(*card);
        EXPECT_FALSE(plugged.bound);
        EXPECT_LT(plugged.code, 0);
        if (which == 1) EXPECT_EQ(plugged.code, k::kMemoryFull);
        EXPECT_EQ(hostbds::liveWorkerThreads(), 0u);
        EXPECT_EQ(hostbds::livePdos(), 0u);
    }
    expectCleanUnload();
}

// Each bound card adds the two named interfaces in this order.
TEST_F(DriverTest, UnplugRunsTheWholeRemovalSequence) {
    loadAndPlug();
    ASSERT_EQ(hostbds::livePdos(), 1u);
    EXPECT_TRUE(hostbds::pdos().front().hasFdo);
    EXPECT_EQ((hostkal::addEvents()),
              (std::vector<std::string>{"brannic_vexak", "brannic_atomickovaddkwqt"}));
    // Clearing the lock tags first means only the removal's own locking is recorded: exactly two
    // device-lock tags, both for setting the PDO target state, plus the topology wait for
    // children.
    hostbds::clearLockTags();
    ASSERT_TRUE(harness.unplug(*card));
    // Target 3 and the wait for it, then the withdrawal, then target 4 and the release.
    const auto tags = hostbds::lockTags();
    const std::vector<std::string> setTarget(2, "device:nBDS_setPDOTargetState");
    std::vector<std::string> deviceTags;
    for (const auto& tag : tags) {
        if (tag.rfind("device:", 0) == 0) deviceTags.push_back(tag);
    }
    EXPECT_EQ(deviceTags, setTarget);
    EXPECT_NE(std::find(tags.begin(), tags.end(), "topology:tDevice::removeFDOWaitForChildren"), tags.end());
    EXPECT_TRUE(hostkal::interfaces().empty());
    EXPECT_TRUE(hostkal::properties().empty());
    EXPECT_EQ(hostbds::livePdos(), 0u);
    EXPECT_EQ(hostbds::liveWorkerThreads(), 0u);
    EXPECT_EQ(card->liveMappings(), 0);
    expectCleanUnload();
}

// The file is closed but the card stays plugged, so unload itself must remove and delete the
// device, leaving no devices or PDOs.
TEST_F(DriverTest, UnloadWithADevicePresentRemovesAndDeletesIt) {
    loadAndPlug();
    auto file = open();
    harness.close(file);
    const auto report = harness.unload();
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
    EXPECT_EQ(report.devicesLeft, 0u);
    EXPECT_EQ(report.pdosLeft, 0u);
    EXPECT_EQ(report.blocksSinceLoad, 0u);
}

// Without MSI and without a legacy line the board's interrupt chain cannot be connected: the board
// support fails, so start fails and the card is not taken; nothing of the attempt stays.
TEST_F(DriverTest, MsiRefusedWithoutALegacyLineFailsTheStart) {
    // MSI is turned off before the driver loads, so the first start already sees a card without
    // MSI.
    card->setMsiCapable(false);
    load();
    const auto plugged = harness.plug(*card);
    EXPECT_FALSE(plugged.bound);
    EXPECT_LT(plugged.code, 0);
    EXPECT_EQ(hostbds::livePdos(), 0u);
    expectCleanUnload();
}

}  // namespace
}  // namespace drivertest
