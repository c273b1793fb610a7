// The instrument-I/O plug-in group end to end: the driver loaded through its entry, the five
// "visapxipluginapalcodegen" ioctls called on "brannic_vexak" as user space calls them, and every
// transfer checked against the basecard function's access log or its memory image.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/regaccess/visa/visa_dispatcher.h"
#include "core/regaccess/visa/visa_ioctl_impl.h"
#include "host/kal/kal_control.h"
#include "tests/regaccess/visa/visa_client.h"

namespace visa_e2e_test {
namespace {

using namespace visa_test;
using qovisa::VisaDispatcher;

constexpr int32_t kNotInitialized = -1073807302;  // 0xBFFF003A
constexpr int32_t kInvalidSpace = -1073807282;    // 0xBFFF004E
constexpr int32_t kMisaligned = -1073807248;      // 0xBFFF0070
constexpr int32_t kInvalidMode = -1073807240;     // 0xBFFF0078
constexpr int32_t kInvalidWidth = -1073807237;    // 0xBFFF007B
constexpr int32_t kOutOfRange = -1073807229;      // 0xBFFF0083
constexpr int32_t kCopyFailed = -52024;
constexpr int32_t kKernelFailure = -52008;

// The reduced guard: no level gate and no session check, so the group keeps working where every
// guarded call is refused.
TEST_F(VisaBasecard, WorksOnStaleSessionsAndInFirmwareUpdateMode) {
    auto guarded = [&] {
        tIn_arm_getNumberOfRegistrations in{};
        tOut_arm_getNumberOfRegistrations out{};
        return client->call(codes::arm_getNumberOfRegistrations, in, out);
    };
    // A guarded call runs on this clean card; firmware-update mode refuses it with its own code.
    EXPECT_EQ(guarded(), 0);
    nQOAPALS100::tStatus status;
    device->reserveDeviceForFirmwareUpdate(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(guarded(), nVEXAK000::tTessorDevice::kStatusFirmwareUpdate);
    ASSERT_EQ(client->initialize(), 0);
    uint32_t word = 0x12345678;
    EXPECT_EQ(client->write({0, kScratch, 4, true, 1}, &word, 4), 0);
    device->unreserveDeviceAfterFirmwareUpdate(status);
    ASSERT_TRUE(status.isSuccess());

    device->advanceGenerations();  // what a device reset does to the sessions opened before it
    EXPECT_EQ(guarded(), nVEXAK000::tTessorDevice::kStatusStaleSession);
    word = 0;
    EXPECT_EQ(client->read({0, kScratch, 4, true, 1}, &word, 4), 0);
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(client->spaceInfo(6).status, 0);
    EXPECT_EQ(client->finalize(), 0);
}

TEST_F(VisaBoard, EveryBasecardModelDescribesItsSevenSpaces) {
    for (const char* model : {"varnel", "tessor", "pellin"}) {
        SCOPED_TRACE(model);
        plugBasecard(model);
        VisaClient c = open();
        EXPECT_EQ(c.spaceInfo(0).status, kNotInitialized);
        ASSERT_EQ(c.initialize(), 0);
        EXPECT_EQ(card->liveMappings(), baselineMappings + 1);
        const SpaceInfo bar0 = c.spaceInfo(0);
        EXPECT_EQ(bar0.status, 0);
        EXPECT_EQ(bar0.type, VisaDispatcher::kTypeMemory);
        EXPECT_EQ(bar0.base, card->bar0().busAddress());
        EXPECT_EQ(bar0.size, kBar0Size);
        for (uint8_t space = 1; space <= 5; ++space) {
            const SpaceInfo none = c.spaceInfo(space);
            EXPECT_EQ(none.status, 0);
            EXPECT_EQ(none.type, VisaDispatcher::kTypeNone) << int{space};
            EXPECT_EQ(none.size, 0u);
        }
        const SpaceInfo config = c.spaceInfo(6);
        EXPECT_EQ(config.status, 0);
        EXPECT_EQ(config.type, VisaDispatcher::kTypeConfig);
        EXPECT_EQ(config.base, 0u);
        EXPECT_EQ(config.size, 4096u);  // a PCI Express function
        EXPECT_EQ(c.spaceInfo(7).status, kInvalidSpace);
        EXPECT_EQ(c.spaceInfo(255).status, kInvalidSpace);
        EXPECT_EQ(c.finalize(), 0);
        EXPECT_EQ(card->liveMappings(), baselineMappings);
        EXPECT_EQ(c.spaceInfo(0).status, kNotInitialized);
        harness.close(files.back());
        files.clear();
        ASSERT_TRUE(harness.unplug(*card));
        EXPECT_EQ(card->liveMappings(), 0);
        const auto report = harness.unload();
        EXPECT_TRUE(report.clean());
    }
}

// Each width, with and without increment: the elements land on the registers the block names, in
// order, and a read brings back what the registers hold.
TEST_F(VisaBasecard, BlocksOfEachWidthLandOnTheRightRegisters) {
    ASSERT_EQ(client->initialize(), 0);
    card->log().clear();
    for (uint32_t width : {1u, 2u, 4u}) {
        for (bool increment : {true, false}) {
            SCOPED_TRACE(testing::Message() << "width " << width << (increment ? " increment" : " fixed"));
            const uint64_t offset = kScratch + 0x100 * width + (increment ? 0 : 0x1000);
            const uint64_t count = 3;
            std::vector<uint8_t> data(count * width);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x10 * width + i + 1);
            ASSERT_EQ(client->write({0, offset, width, increment, count}, data.data(), data.size()), 0);
            std::vector<Bus> expected;
            for (uint64_t i = 0; i < count; ++i) {
                uint32_t value = 0;
                std::memcpy(&value, data.data() + i * width, width);
                expected.push_back({hosthw::Space::kMemory, true, increment ? offset + i * width : offset, width, value});
            }
            EXPECT_EQ(bus(*card), expected);

            std::vector<uint8_t> back(count * width, 0xEE);
            ASSERT_EQ(client->read({0, offset, width, increment, count}, back.data(), back.size()), 0);
            for (auto& e : expected) e.write = false;
            if (!increment) {
                // The one register holds the last element; every read returns it.
                for (auto& e : expected) std::memcpy(&e.value, data.data() + (count - 1) * width, width);
                for (uint64_t i = 0; i < count; ++i)
                    std::memcpy(data.data() + i * width, data.data() + (count - 1) * width, width);
            }
            EXPECT_EQ(bus(*card), expected);
            EXPECT_EQ(back, data);
        }
    }
}

// Eight-byte elements are plain 64-bit loads and stores on the mapped image (no routed access).
TEST_F(VisaBasecard, EightByteElementsMoveWholeWordsOfMemory) {
    ASSERT_EQ(client->initialize(), 0);
    const uint64_t words[2] = {0x1122334455667788ull, 0x99AABBCCDDEEFF00ull};
    ASSERT_EQ(client->write({0, kScratch + 0x800, 8, true, 2}, words, sizeof words), 0);
    EXPECT_EQ(card->bar0().load64(kScratch + 0x800), words[0]);
    EXPECT_EQ(card->bar0().load64(kScratch + 0x808), words[1]);
    card->bar0().store64(kScratch + 0x810, 0x0102030405060708ull);
    uint64_t back[2] = {};
    ASSERT_EQ(client->read({0, kScratch + 0x810, 8, false, 2}, back, sizeof back), 0);
    EXPECT_EQ(back[0], 0x0102030405060708ull);
    EXPECT_EQ(back[1], 0x0102030405060708ull);
}

TEST_F(VisaBasecard, ConfigurationSpaceIsReadAndWrittenThroughTheLayer) {
    ASSERT_EQ(client->initialize(), 0);
    card->log().clear();
    uint32_t ids = 0;
    ASSERT_EQ(client->read({6, 0, 4, true, 1}, &ids, sizeof ids), 0);
    EXPECT_EQ(ids, uint32_t{card->identity().vendorID} | (uint32_t{card->identity().deviceID} << 16));
    uint16_t halves[2] = {};
    ASSERT_EQ(client->read({6, 0x2C, 2, true, 2}, halves, sizeof halves), 0);
    EXPECT_EQ(halves[1], card->identity().subsystemID);
    const uint8_t line = 0x5A;
    ASSERT_EQ(client->write({6, 0x3C, 1, false, 1}, &line, 1), 0);
    EXPECT_EQ(bus(*card), (std::vector<Bus>{{hosthw::Space::kConfig, false, 0, 4, ids},
                                           {hosthw::Space::kConfig, false, 0x2C, 2, card->identity().subsystemVendorID},
                                           {hosthw::Space::kConfig, false, 0x2E, 2, card->identity().subsystemID},
                                           {hosthw::Space::kConfig, true, 0x3C, 1, 0x5A}}));
    // The last dword of the extended space is inside; one past it is not.
    uint32_t last = 0;
    EXPECT_EQ(client->read({6, 4092, 4, true, 1}, &last, 4), 0);
    EXPECT_EQ(client->read({6, 4096, 4, true, 1}, &last, 4), kOutOfRange);
}

TEST_F(VisaBasecard, FailingConfigurationAccessEndsTheTransferAndCopiesNothing) {
    ASSERT_EQ(client->initialize(), 0);
    hosthw::FaultRule rule;
    rule.space = hosthw::Space::kConfig;
    rule.skip = 1;
    rule.count = 1;
    card->injectFault(rule);
    card->log().clear();
    uint32_t out[3] = {0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5};
    EXPECT_EQ(client->read({6, 0, 4, true, 3}, out, sizeof out), kKernelFailure);
    EXPECT_EQ(card->log().take().size(), 2u);  // the third element is never asked for
    for (uint32_t word : out) EXPECT_EQ(word, 0xA5A5A5A5u);
    card->clearFaults();
}

struct ArgumentCase {
    const char* name;
    Transfer transfer;
    int32_t status;
};

// Every refusal of the argument check, in its order, and the boundaries that pass it. A refused
// transfer touches no register.
TEST_F(VisaBasecard, ArgumentChecksRefuseBeforeAnyAccess) {
    const ArgumentCase cases[] = {
        {"space above 6", {7, 0, 4, true, 1}, kInvalidSpace},
        {"space without a resource", {1, 0, 4, true, 1}, kInvalidSpace},
        {"mode 1", {0, 0, 4, true, 1, 1}, kInvalidMode},
        {"mode before space", {9, 0, 4, true, 1, 2}, kInvalidMode},
        {"mode 0xFFFFFFFF", {0, kScratch, 4, true, 1, 0xFFFFFFFFu}, 0},
        {"width 3", {0, 0, 3, true, 1}, kInvalidWidth},
        {"width 0", {0, 0, 0, true, 1}, kInvalidWidth},
        {"width 16", {0, 0, 16, true, 1}, kInvalidWidth},
        {"width 8 on configuration space", {6, 0, 8, true, 1}, kInvalidWidth},
        {"offset 2 with width 4", {0, 2, 4, true, 1}, kMisaligned},
        {"offset 4 with width 8", {0, kScratch + 4, 8, true, 1}, kMisaligned},
        {"offset at the end", {0, kBar0Size, 4, true, 1}, kOutOfRange},
        {"offset far beyond", {0, ~uint64_t{0} - 3, 4, true, 1}, kOutOfRange},
        {"last element", {0, kBar0Size - 4, 4, true, 1}, 0},
        {"one past the last element", {0, kBar0Size - 4, 4, true, 2}, kOutOfRange},
        {"last register twice", {0, kBar0Size - 4, 4, false, 2}, 0},
        {"last 64 KiB", {0, kBar0Size - 0x10000, 4, true, 0x10000 / 4}, 0},
        // Without increment the count alone sizes the staging buffer: capped, and never wrapped.
        {"count wrapping count x width", {0, kScratch, 4, false, uint64_t{1} << 62}, kOutOfRange},
        {"count above the cap", {0, kScratch, 4, false, VisaDispatcher::kMaxTransferBytes / 4 + 1}, kOutOfRange},
        {"count 2^64-1 with increment", {0, kScratch, 1, true, ~uint64_t{0}}, kOutOfRange},
        {"count 0", {0, kScratch, 4, true, 0}, 0},
    };
    ASSERT_EQ(client->initialize(), 0);
    card->log().clear();
    std::vector<uint8_t> buffer(0x10000);
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t bytes = c.status == 0 ? c.transfer.count * c.transfer.width : 16;
        ASSERT_LE(bytes, buffer.size());
        EXPECT_EQ(client->read(c.transfer, buffer.data(), bytes), c.status);
        EXPECT_EQ(client->write(c.transfer, buffer.data(), bytes), c.status);
        const size_t accesses = card->log().take().size();
        if (c.status != 0) EXPECT_EQ(accesses, 0u);
    }
}

TEST_F(VisaBasecard, TransfersBeforeInitializeAndAfterFinalizeAreRefused) {
    uint32_t word = 0;
    EXPECT_EQ(client->read({0, kScratch, 4, true, 1}, &word, 4), kNotInitialized);
    EXPECT_EQ(client->write({0, kScratch, 4, true, 1}, &word, 4), kNotInitialized);
    ASSERT_EQ(client->initialize(), 0);
    EXPECT_EQ(client->read({0, kScratch, 4, true, 1}, &word, 4), 0);
    ASSERT_EQ(client->finalize(), 0);
    card->log().clear();
    EXPECT_EQ(client->read({0, kScratch, 4, true, 1}, &word, 4), kNotInitialized);
    EXPECT_EQ(client->write({0, kScratch, 4, true, 1}, &word, 4), kNotInitialized);
    EXPECT_EQ(client->spaceInfo(0).status, kNotInitialized);
    EXPECT_TRUE(card->log().take().empty());
}

TEST_F(VisaBasecard, MappingsLastFromTheFirstInitializeToTheLastFinalize) {
    ASSERT_EQ(client->initialize(), 0);
    ASSERT_EQ(client->initialize(), 0);
    EXPECT_EQ(card->liveMappings(), baselineMappings + 1);
    EXPECT_EQ(client->finalize(), 0);
    EXPECT_EQ(card->liveMappings(), baselineMappings + 1);
    uint32_t word = 0;
    EXPECT_EQ(client->read({0, kScratch, 4, true, 1}, &word, 4), 0);
    EXPECT_EQ(client->finalize(), 0);
    EXPECT_EQ(card->liveMappings(), baselineMappings);
    EXPECT_EQ(client->finalize(), 0);  // unmatched: changes nothing
    EXPECT_EQ(card->liveMappings(), baselineMappings);
    ASSERT_EQ(client->initialize(), 0);
    EXPECT_EQ(card->liveMappings(), baselineMappings + 1);
    EXPECT_EQ(client->finalize(), 0);
}

TEST_F(VisaBasecard, UserBuffersOutsideUserMemoryFailTheCopy) {
    ASSERT_EQ(client->initialize(), 0);
    card->log().clear();
    uint32_t words[4] = {1, 2, 3, 4};
    // A write copies in first: no register is written.
    EXPECT_EQ(client->write({0, kScratch, 4, true, 4}, words, sizeof words, false), kCopyFailed);
    EXPECT_TRUE(card->log().take().empty());
    EXPECT_EQ(client->read({0, kScratch, 4, true, 4}, words, sizeof words, false), kCopyFailed);
    // A buffer registered shorter than the block fails too.
    hostkal::UserRange part(words, 8);
    EXPECT_EQ(client->read({0, kScratch, 4, true, 4}, words, sizeof words, false), kCopyFailed);
}

// Every allocation the group makes can fail: the call answers -52000, touches no register when it
// fails before the transfer, and leaves nothing behind (the unload in TearDown checks the blocks).
TEST_F(VisaBasecard, EachFailedAllocationFailsOnlyItsCall) {
    ASSERT_EQ(client->initialize(), 0);
    uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint64_t nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        card->log().clear();
        hostkal::failAllocationAt(nth);
        const int32_t wrote = client->write({0, kScratch, 4, true, 8}, words, sizeof words);
        hostkal::clearAllocationFailures();
        EXPECT_TRUE(wrote == 0 || wrote == -52000) << wrote;
        if (wrote != 0) EXPECT_TRUE(card->log().take().empty());
        hostkal::failAllocationAt(nth);
        uint32_t back[8] = {};
        const int32_t read = client->read({0, kScratch, 4, true, 8}, back, sizeof back);
        hostkal::clearAllocationFailures();
        EXPECT_TRUE(read == 0 || read == -52000) << read;
    }
    hostkal::failAllocationAt(1);
    uint32_t word = 0;
    EXPECT_EQ(client->read({0, kScratch, 4, true, 1}, &word, 4), -52000);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(client->finalize(), 0);
}

// Users on their own opens initialise, transfer and finalise at once; the count and the mappings end
// where they began.
TEST_F(VisaBasecard, ConcurrentUsersShareTheMappings) {
    constexpr int kUsers = 4;
    constexpr int kRounds = 50;
    std::vector<VisaClient> clients;
    for (int i = 0; i < kUsers; ++i) clients.push_back(open());
    card->log().setEnabled(false);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kUsers; ++i) {
        threads.emplace_back([&, i] {
            VisaClient& c = clients[i];
            const uint64_t offset = kScratch + 0x100 * i;
            for (int round = 0; round < kRounds; ++round) {
                if (c.initialize() != 0) ++failures;
                uint32_t words[4] = {uint32_t(i), uint32_t(round), 7, 9};
                if (c.write({0, offset, 4, true, 4}, words, sizeof words) != 0) ++failures;
                uint32_t back[4] = {};
                if (c.read({0, offset, 4, true, 4}, back, sizeof back) != 0) ++failures;
                if (std::memcmp(words, back, sizeof back) != 0) ++failures;
                if (c.finalize() != 0) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    card->log().setEnabled(true);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(card->liveMappings(), baselineMappings);
    EXPECT_EQ(client->spaceInfo(0).status, kNotInitialized);
}

TEST_F(VisaBasecard, AUserThatNeverFinalizesKeepsTheMappingsUntilTheDeviceGoes) {
    ASSERT_EQ(client->initialize(), 0);
    harness.close(files.front());
    files.clear();
    EXPECT_EQ(card->liveMappings(), baselineMappings + 1);
    ASSERT_TRUE(harness.unplug(*card));
    EXPECT_EQ(card->liveMappings(), 0);
}

TEST_F(PortCard, PortSpacesAndSpacesInBarOrder) {
    make();
    hosthw::BasecardFunction& function = *card;
    plug(function);
    VisaClient c = open();
    ASSERT_EQ(c.initialize(), 0);
    EXPECT_EQ(function.liveMappings(), baselineMappings + 2);

    const SpaceInfo bar0 = c.spaceInfo(0), bar1 = c.spaceInfo(1), bar2 = c.spaceInfo(2), bar3 = c.spaceInfo(3),
                    config = c.spaceInfo(6);
    EXPECT_EQ(bar0.type, VisaDispatcher::kTypeMemory);
    EXPECT_EQ(bar0.base, function.memoryBar(0)->busAddress());
    EXPECT_EQ(bar0.size, hosthw::BasecardFunction::kBar0Size);
    EXPECT_EQ(bar1.type, VisaDispatcher::kTypeIo);
    EXPECT_EQ(bar1.base, function.ioBase(1));
    EXPECT_EQ(bar1.size, 0x100u);
    EXPECT_EQ(bar2.type, VisaDispatcher::kTypeNone);
    EXPECT_EQ(bar3.type, VisaDispatcher::kTypeMemory);
    EXPECT_EQ(bar3.base, function.memoryBar(3)->busAddress());
    EXPECT_EQ(bar3.size, 0x2000u);
    EXPECT_EQ(config.type, VisaDispatcher::kTypeConfig);
    EXPECT_EQ(config.size, 256u);  // no link

    function.log().clear();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(c.write({1, 0x10, 1, true, 4}, bytes, 4), 0);
    uint16_t halves[2] = {};
    ASSERT_EQ(c.read({1, 0x10, 2, true, 2}, halves, sizeof halves), 0);
    EXPECT_EQ(halves[0], 0x0201);
    EXPECT_EQ(halves[1], 0x0403);
    uint32_t word = 0;
    ASSERT_EQ(c.read({1, 0x10, 4, false, 1}, &word, 4), 0);
    EXPECT_EQ(word, 0x04030201u);
    const auto log = bus(function);
    ASSERT_EQ(log.size(), 7u);
    for (const Bus& b : log) EXPECT_EQ(b.space, hosthw::Space::kIo);
    EXPECT_EQ(log[3], (Bus{hosthw::Space::kIo, true, 0x13, 1, 4}));
    EXPECT_EQ(log[6], (Bus{hosthw::Space::kIo, false, 0x10, 4, 0x04030201}));

    uint64_t wide = 0;
    EXPECT_EQ(c.read({1, 0, 8, true, 1}, &wide, 8), kInvalidWidth);
    EXPECT_EQ(c.read({1, 0xFC, 4, true, 2}, &wide, 8), kOutOfRange);
    EXPECT_EQ(c.read({6, 252, 4, true, 1}, &word, 4), 0);
    EXPECT_EQ(c.read({6, 256, 4, true, 1}, &word, 4), kOutOfRange);
    // BAR 3 is the second entry of the memory list, and it is mapped on its own.
    const uint64_t pattern = 0xCAFEF00DDEADBEEFull;
    ASSERT_EQ(c.write({3, 0x1FF8, 8, true, 1}, &pattern, 8), 0);
    EXPECT_EQ(function.memoryBar(3)->load64(0x1FF8), pattern);
    EXPECT_EQ(c.finalize(), 0);
    EXPECT_EQ(function.liveMappings(), baselineMappings);
}

// A memory BAR the layer cannot map: the first initialize fails with -52000, the BAR mapped before it
// is released and the count stays 0; once the BAR can be mapped again the next initialize succeeds.
TEST_F(PortCard, FailedMappingLeavesNothingMapped) {
    make();
    hosthw::BasecardFunction& function = *card;
    plug(function);
    VisaClient c = open();
    hosthw::addressmap::removeMemoryRegion(function.memoryBar(3));
    EXPECT_EQ(c.initialize(), -52000);
    EXPECT_EQ(function.liveMappings(), baselineMappings);
    EXPECT_EQ(c.spaceInfo(0).status, kNotInitialized);
    hosthw::addressmap::addMemoryRegion(function.memoryBar(3));
    EXPECT_EQ(c.initialize(), 0);
    EXPECT_EQ(function.liveMappings(), baselineMappings + 2);
    EXPECT_EQ(c.finalize(), 0);
}

}  // namespace

namespace {

using namespace visa_test;

// An I/O BAR whose port base and length equal the low 32 bits of a memory BAR above 4 GiB: each space
// keeps the kind and the whole 64-bit base the bus gave its BAR, and blocks reach that BAR.
TEST_F(PortCard, SpacesKeepTheKindAndTheWholeBaseOfTheirBar) {
    make();
    hosthw::BasecardFunction& function = *card;
    const uint64_t port = function.ioBase(1);
    const uint64_t high = (uint64_t{1} << 32) | port;
    hosthw::MemoryRegion wide(function, 2, high, 0x100);
    function.record().resources[2] = {high, 0x100, kQOKALResourceMemory, 0};
    plug(function);
    VisaClient c = open();
    ASSERT_EQ(c.initialize(), 0);

    const SpaceInfo io = c.spaceInfo(1), memory = c.spaceInfo(2), last = c.spaceInfo(3);
    EXPECT_EQ(io.type, VisaDispatcher::kTypeIo);
    EXPECT_EQ(io.base, port);
    EXPECT_EQ(io.size, 0x100u);
    EXPECT_EQ(memory.type, VisaDispatcher::kTypeMemory);
    EXPECT_EQ(memory.base, high);
    EXPECT_EQ(memory.size, 0x100u);
    EXPECT_EQ(last.type, VisaDispatcher::kTypeMemory);
    EXPECT_EQ(last.base, function.memoryBar(3)->busAddress());

    const uint32_t toPorts = 0x11223344, toMemory = 0x55667788;
    ASSERT_EQ(c.write({1, 0x20, 4, true, 1}, &toPorts, 4), 0);
    ASSERT_EQ(c.write({2, 0x20, 4, true, 1}, &toMemory, 4), 0);
    uint32_t fromPorts = 0;
    std::memcpy(&fromPorts, &ports()[0x20], 4);
    EXPECT_EQ(fromPorts, toPorts);
    EXPECT_EQ(wide.load(0x20, 4), toMemory);
    uint32_t back = 0;
    ASSERT_EQ(c.read({2, 0x20, 4, true, 1}, &back, 4), 0);
    EXPECT_EQ(back, toMemory);

    EXPECT_EQ(c.finalize(), 0);
    harness.close(files.back());
    files.clear();
    ASSERT_TRUE(harness.unplug(function));
}

}  // namespace

namespace visacollection {

using namespace visa_test;

// The group's implementation finds the dispatcher through the collection it is called with: one built
// without a dispatcher of its own answers with the device's spaces, as the device's own does.
TEST_F(VisaBasecard, TheCollectionLeadsTheGroupToTheDevicesDispatcher) {
    nVEXAK000::IoctlCollection& collection = device->getVexakInterface().getCollection();
    EXPECT_EQ(collection.getVisaDispatcher(), &device->getVisaDispatcher());
    EXPECT_EQ(collection.getListMode(), device->getListMode());
    ASSERT_EQ(client->initialize(), 0);
    qovisa::VisaPluginIoctlImpl unbound;
    const nVEXAK000::nQOAPAL000::tEventDescriptor event{static_cast<nVEXAK000::nQOAPAL000::tSession*>(files.back().session)};
    nQOAPALS100::tStatus status;
    u16 type = 0;
    u64 base = 0, size = 0;
    unbound.visapxipluginapalcodegen_getSpaceInfo(&collection, event, 0, &type, &base, &size, status);
    EXPECT_EQ(status.getCode(), 0);
    const SpaceInfo expected = client->spaceInfo(0);
    EXPECT_EQ(type, expected.type);
    EXPECT_EQ(base, expected.base);
    EXPECT_EQ(size, expected.size);
    // Without a collection and without a dispatcher of its own there is nothing to reach.
    nQOAPALS100::tStatus none;
    unbound.visapxipluginapalcodegen_getSpaceInfo(nullptr, event, 0, &type, &base, &size, none);
    EXPECT_EQ(none.getCode(), nQOAPALS100::kStatusInvalidState);
}

}  // namespace visacollection
}  // namespace visa_e2e_test
