// The platform as a driver meets it: load, plug, user calls, unplug, unload, through the harness.
#include <gtest/gtest.h>

#include <cstring>

#include "core/platform/codes/kal_codes.h"
#include "host/bds/bds_control.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/kal/platform_control.h"
#include "tests/harness/test_driver.h"

namespace {

// Each test starts with the test driver's counters at zero, the driver loaded through the harness
// and one basecard function made but not yet plugged; counts checked later therefore cover only
// that test's calls.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        testdriver::resetCounters();
        // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs
        // against a driver that did not load.
        ASSERT_EQ(harness.load(testdriver::entry), 0);
        card = hosthw::makeBasecard("tessor");
        ASSERT_NE(card, nullptr);
    }

    // The card outlives the harness, which unplugs it at unload.
    std::unique_ptr<hosthw::BasecardFunction> card;
    // Declared after card, so it is destroyed first, while the card it unplugs still exists.
    hostharness::Harness harness;
};

TEST_F(DriverTest, LoadRegistersWithLayerAndBusServices) {
    // Loading registers one operations table under the driver's name with the layer, and the same
    // name alone with the bus services.
    EXPECT_EQ(hostkal::registeredDriver(testdriver::kName), harness.operations());
    EXPECT_EQ(hostbds::registeredDrivers(), std::vector<std::string>{testdriver::kName});
    hostharness::Harness second;
    // The fixture's harness still holds the name, so a second load of the same entry is refused
    // with kBusy and leaves the first registration in place.
    EXPECT_EQ(second.load(testdriver::entry), nQOKALCodes::kBusy);  // one driver of a name
}

// A plain test, not the fixture: nothing is loaded beforehand, and the injected registration
// failure is set before the only load.
TEST(DriverLoad, FailedRegistrationLeavesNothingLoaded) {
    hostkal::failDriverRegistration(nQOKALCodes::kResourceUnavailable);
    hostharness::Harness harness;
    EXPECT_EQ(harness.load(testdriver::entry), nQOKALCodes::kResourceUnavailable);
    EXPECT_FALSE(harness.loaded());
    // The bus-side list stays empty, so a load that fails at the layer leaves no half-registered
    // driver behind.
    EXPECT_TRUE(hostbds::registeredDrivers().empty());
}

TEST_F(DriverTest, PlugPublishesInterfacePropertyAndAddEvent) {
    // Binding enables MSI, writes the reserved vector's number into the card's record and raises
    // one add event per published interface.
    const hostharness::PlugResult plugged = harness.plug(*card);
    ASSERT_TRUE(plugged.bound) << plugged.message;
    ASSERT_TRUE(card->msiEnabled());
    EXPECT_EQ(card->record().interrupt, card->interrupt().number());
    EXPECT_TRUE(card->interrupt().reserved());
    EXPECT_EQ(hostkal::addEvents(), std::vector<std::string>{testdriver::kInterface});
    auto interfaceRecord = hostkal::findInterface(testdriver::kInterface);
    ASSERT_TRUE(interfaceRecord.has_value());
    EXPECT_EQ(hostkal::kernelDeviceName(interfaceRecord->kernelDevice), card->name());
    auto property = hostkal::findProperty(interfaceRecord->kernelDevice, "pciBusNumber");
    ASSERT_TRUE(property.has_value());
    // pciBusNumber is published as a 4-byte bus-kind property.
    EXPECT_EQ(property->value.size(), 4u);
    EXPECT_EQ(property->kind, kQOKALPropertyBus);

    // The bus-side objects are read only after waitSettled reports true; the ASSERT stops the test
    // if it never does.
    ASSERT_TRUE(hostbds::waitSettled());
    auto pdos = hostbds::pdos();
    ASSERT_EQ(pdos.size(), 1u);
    EXPECT_TRUE(pdos[0].linked);
    EXPECT_EQ(pdos[0].current, kBDSStateStarted);
    EXPECT_TRUE(pdos[0].hasFdo);
    EXPECT_EQ(testdriver::counters().fdoInserts, 1);
}

TEST_F(DriverTest, PlugRefusesFunctionsTheTableDoesNotName) {
    // Its vendor and device ids are ones the driver's table does not name, so an unforced plug
    // binds nothing and add is never called.
    hosthw::PciFunction stranger("stranger", {0x1234, 0x5678, 0x1234, 0x0001, 0}, {}, {{4096, false}}, false);
    const auto plugged = harness.plug(stranger);
    EXPECT_FALSE(plugged.bound);
    EXPECT_EQ(testdriver::counters().adds, 0);
    EXPECT_TRUE(harness.plug(stranger, true).bound);  // forced, for the driver's own refusal paths
    EXPECT_TRUE(harness.unplug(stranger));              // before the function leaves scope
}

TEST_F(DriverTest, UnplugRemovesThroughTheStatesAndDeletesAfterRelease) {
    ASSERT_TRUE(harness.plug(*card).bound);
    ASSERT_TRUE(harness.unplug(*card));
    EXPECT_EQ(testdriver::counters().removes, 1);
    EXPECT_EQ(testdriver::counters().fdoRemoves, 1);
    EXPECT_EQ(testdriver::counters().releases, 1);
    EXPECT_EQ(testdriver::counters().deletes, 1);
    EXPECT_EQ(hostbds::livePdos(), 0u);
    EXPECT_EQ(hostbds::liveWorkerThreads(), 0u);
    EXPECT_TRUE(hostkal::interfaces().empty());
    EXPECT_FALSE(card->interrupt().reserved());
    EXPECT_EQ(card->liveMappings(), 0);
    // The card is already unbound, so a second unplug reports false.
    EXPECT_FALSE(harness.unplug(*card));
}

TEST_F(DriverTest, UnloadDestroysRemainingDevices) {
    // A second basecard at another location, so two devices are bound and unload has two to tear
    // down: each per-device counter reaches 2.
    auto second = hosthw::makeBasecard("pellin", {0, 0, 4, 0});
    ASSERT_TRUE(harness.plug(*card).bound);
    // second is destroyed before the harness: unload within the test.
    ASSERT_TRUE(harness.plug(*second).bound);
    const hostharness::UnloadReport report = harness.unload();
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
    EXPECT_EQ(testdriver::counters().removes, 2);
    EXPECT_EQ(testdriver::counters().deletes, 2);
    EXPECT_EQ(testdriver::counters().releases, 2);
    EXPECT_TRUE(hostkal::boundDevices().empty());
    EXPECT_EQ(hostbds::livePdos(), 0u);
    EXPECT_EQ(hostkal::registeredDriver(testdriver::kName), nullptr);
}

TEST_F(DriverTest, MsiRunsTheRoutineOnTheInterruptThreadInInterruptContext) {
    ASSERT_TRUE(harness.plug(*card).bound);
    card->raiseInterrupt();
    card->raiseInterrupt();
    // Counters are read only once both raised interrupts are reported delivered; two claimed and
    // none lost shows each raise ran the routine once.
    ASSERT_TRUE(card->interrupt().waitDelivered());
    EXPECT_EQ(testdriver::counters().interrupts, 2);
    EXPECT_EQ(testdriver::counters().interruptsInContext, 2);
    const hosthw::InterruptStats stats = card->interrupt().stats();
    EXPECT_EQ(stats.claimed, 2u);
    EXPECT_EQ(stats.lost, 0u);
}

TEST_F(DriverTest, IoctlCopiesOnlyInsideRegisteredUserBuffers) {
    ASSERT_TRUE(harness.plug(*card).bound);
    auto file = harness.open(testdriver::kInterface);
    ASSERT_TRUE(file.has_value());
    // The literal fills 17 bytes with its terminator; only 16 are passed, so the terminator is
    // neither copied nor compared.
    const char input[] = "sixteen byte msg";
    char output[16] = {};
    auto result = harness.ioctl(*file, testdriver::kEcho, input, 16, output, 16);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytesReturned, 16u);
    EXPECT_EQ(std::memcmp(input, output, 16), 0);

    // Buffers the process never handed over: the copy fails with the layer's code.
    result = harness.ioctl(*file, testdriver::kEcho, input, 16, output, 16, false);
    EXPECT_EQ(result.code, nQOKALCodes::kCopyFailed);
    EXPECT_EQ(result.bytesReturned, 0u);

    // An injected failure of the third copy (descriptor, input, then output).
    hostkal::failUserCopyAt(3);
    result = harness.ioctl(*file, testdriver::kEcho, input, 16, output, 16);
    EXPECT_EQ(result.code, nQOKALCodes::kCopyFailed);
    // Closing the file runs the driver's close once, as the counter shows.
    harness.close(*file);
    EXPECT_EQ(testdriver::counters().closes, 1);
}

TEST_F(DriverTest, NotificationsQueuePerPort) {
    ASSERT_TRUE(harness.plug(*card).bound);
    auto file = harness.open(testdriver::kInterface);
    ASSERT_TRUE(file.has_value());
    // The request is 16 bytes (8 + 4 + 4), and the range registers exactly those bytes as user
    // memory for as long as range lives.
    struct {
        uint64_t cookie;
        uint32_t port;
        uint32_t type;
    } request{0x1122334455667788ull, 77, 144};
    hostkal::UserRange range(&request, sizeof request);
    // The raw call passes the request's address as the ioctl argument; the driver copies the
    // request in from it.
    ASSERT_EQ(harness.ioctlRaw(*file, testdriver::kNotify, reinterpret_cast<uint64_t>(&request)), 0);
    auto messages = hostkal::takeNotifications(77);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 1u);
    ASSERT_EQ(messages[0].message.size(), 48u);
    uint64_t cookie;
    std::memcpy(&cookie, messages[0].message.data(), 8);
    EXPECT_EQ(cookie, request.cookie);
    // The message went to port 77 only; port 78, named by no request, has nothing queued.
    EXPECT_EQ(hostkal::pendingNotifications(78), 0u);

    // With port 77 closed, the same request fails with kNotFound.
    hostkal::setPortOpen(77, false);
    EXPECT_EQ(harness.ioctlRaw(*file, testdriver::kNotify, reinterpret_cast<uint64_t>(&request)), nQOKALCodes::kNotFound);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 0u);  // the refused buffer went back
    harness.close(*file);
}

TEST_F(DriverTest, OpenOfAnUnknownInterfaceFails) {
    // Starts at 0, so kNotFound afterwards shows that open wrote its failure code through the
    // pointer.
    int32_t code = 0;
    EXPECT_FALSE(harness.open("nothing_here", 0, &code).has_value());
    EXPECT_EQ(code, nQOKALCodes::kNotFound);
}

}  // namespace
