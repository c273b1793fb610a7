// The FPGA interface end to end, as a user-mode client uses it: the harness loads the driver, plugs a
// basecard whose bridge carries the virtual FPGA, and the client opens "brannic_atomickovaddkwqt" and
// calls its ioctls with their records.
#include <atomic>
#include <deque>
#include <thread>

#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/fpga/hmb_block.h"
#include "tests/fpga3/fpga3_fixture.h"

namespace fpga3test {
namespace {

using hosthw::fpga::PersonalityBlock;

// Request codes handed to harness.ioctl; each is used with the input and output records that
// call() passes along with it.
constexpr uint32_t kGetAttribute32 = 0x80208300;
constexpr uint32_t kSetAttribute32 = 0x40208301;
constexpr uint32_t kConfigure = 0x4020830A;
constexpr uint32_t kAbortWaits = 0x4020830D;
constexpr uint32_t kReset = 0x4020830E;
constexpr uint32_t kReadBlock = 0x80208314;
constexpr uint32_t kWriteBlock = 0x40208315;
constexpr uint32_t kRead32 = 0x80208316;
constexpr uint32_t kWrite32 = 0x40208317;
constexpr uint32_t kWaitOnIrqs = 0x40208320;
constexpr uint32_t kStartFifo = 0x40208329;
constexpr uint32_t kAcquireFifoBytes = 0x4020832B;
constexpr uint32_t kReleaseFifoBytes = 0x4020832C;
constexpr uint32_t kDeployFifoSettings = 0x4020832E;

#pragma pack(push, 1)
// User buffers go in as addresses with sizes: the personality's common buffer, the FIFO record
// list and the bitfile. configure() sets only these and leaves every other field zero.
struct ConfigureIn {
    uint64_t personality;
    uint32_t personalitySize, pad0;
    uint64_t fifoList;
    uint32_t fifoListSize, pad1;
    uint64_t bitfile;
    uint32_t bitfileSize, current, oldest, compat2, compat3;
    uint8_t check, pad2[3];
    int32_t status;
    uint32_t pad3;
};
// The size is in bytes and must be a whole number of elements; a 6-byte size with 4-byte elements
// is refused below.
struct BlockIn {
    uint32_t offset, pad;
    uint64_t buffer;
    uint32_t size, elementSize, increment;
    int32_t status;
};
struct WaitIn {
    uint32_t irqs, timeout;
    int32_t status;
};
// Asserted holds the bits raised among those waited on: a wait on 0x30 after a raise of 0x10
// returns 0x10.
struct WaitOut {
    uint32_t asserted;
    uint8_t timedOut, pad[3];
    int32_t status;
};
struct FifoIn {
    uint64_t owner;
    uint32_t fifo;
    int32_t status;
};
struct AcquireIn {
    uint64_t owner;
    uint32_t fifo, pad;
    uint64_t elements;
    uint32_t timeout;
    int32_t status;
};
// Acquired is the count available; the loopback test requires at least the 3000 it asked for.
struct AcquireOut {
    uint64_t acquired;
    uint8_t flag, pad[3];
    int32_t status;
};
struct ReleaseIn {
    uint64_t owner;
    uint32_t fifo, pad;
    uint64_t elements;
    int32_t status;
    uint32_t pad2;
};
// HostBuffer and hostBufferSize give the user ring; the loopback test sets setting4 to 2 and
// leaves setting2 and setting3 zero.
struct DeployIn {
    uint64_t owner;
    uint32_t fifo, pad;
    uint64_t hostBuffer, hostBufferSize, setting2;
    uint32_t setting3, setting4;
    int32_t status;
    uint32_t pad2;
};
#pragma pack(pop)
// With packing the sizes add up exactly: ConfigureIn is 16 + 16 + 8 + 20 + 4 + 4 + 4 = 72, and
// DeployIn is 8 + 8 + 24 + 16 = 56.
static_assert(sizeof(ConfigureIn) == 72);
static_assert(sizeof(BlockIn) == 32);
static_assert(sizeof(AcquireIn) == 32);
static_assert(sizeof(DeployIn) == 56);

// Records of 32-bit fields only, whose natural layout already has no padding, so they need no
// packing.
struct StatusOnly {
    int32_t status;
};
struct U32Status {
    uint32_t value;
    int32_t status;
};
struct TwoU32Status {
    uint32_t a, b;
    int32_t status;
};

class FpgaEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        hosthw::VirtualBasecard::Options options;
        options.hmbVersion = 0;  // the tests place their own
        virtualCard = hosthw::VirtualBasecard::make("tessor", options);
        ASSERT_NE(virtualCard, nullptr);
        card = &virtualCard->function();
        fpga = &virtualCard->fpga();
        personality = &virtualCard->personality();

        // The driver is loaded before the card is plugged; the plug must bind, and the bound
        // device must already hold an FPGA context.
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(*card);
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        ASSERT_TRUE(device->hasFpgaContext()) << device->getFpgaContextStatus().getCode();
    }

    void TearDown() override {
        // Files are closed first, so the unplug and unload happen with no open client; the results
        // of unplug and unload go unchecked here.
        for (auto& file : files) harness.close(file);
        files.clear();
        harness.unplug(*card);
        harness.unload();
        virtualCard.reset();
    }

    hostharness::File& open() {
        // A failed open is only a non-fatal expectation; a default File is still stored so the
        // caller always gets a reference.
        int32_t code = 0;
        auto file = harness.open("brannic_atomickovaddkwqt", 0, &code);
        EXPECT_TRUE(file.has_value()) << code;
        files.push_back(file.value_or(hostharness::File{}));
        return files.back();
    }

    template <typename In, typename Out>
    int32_t call(const hostharness::File& file, uint32_t code, In& in, Out& out) {
        // Expects transport code 0 and returns the driver's status from the output record, so
        // every Out type needs a status member.
        const auto result = harness.ioctl(file, code, &in, sizeof in, &out, sizeof out);
        EXPECT_EQ(result.code, 0);
        return out.status;
    }

    // Configures the loopback personality; the record's status, result in downloaded.
    int32_t configure(const hostharness::File& file, const std::array<uint32_t, 4>& signature,
                      bool* downloaded, uint32_t hmb = 0xFFFFFFFF) {
        // The buffers are freed when configure returns. The common buffer and FIFO records must
        // each fit in one page and the bitfile in 64 pages.
        UserMemory common(kPage), fifos(kPage), bitfileMemory(64 * kPage);
        const auto deployment = hosthw::VirtualBasecard::deployment(signature, hmb);
        const auto& records = deployment.fifoRecords;
        const auto& image = deployment.bitfile;
        std::memcpy(common.data(), deployment.commonBuffer.data(), deployment.commonBuffer.size());
        std::memcpy(fifos.data(), records.data(), records.size());
        std::memcpy(bitfileMemory.data(), image.data(), image.size());
        ConfigureIn in{};
        in.personality = common.address();
        // The personality size passed is always 48, whatever the size of the copied common buffer.
        in.personalitySize = 48;
        in.fifoList = fifos.address();
        in.fifoListSize = static_cast<uint32_t>(records.size());
        in.bitfile = bitfileMemory.address();
        in.bitfileSize = static_cast<uint32_t>(image.size());
        struct {
            uint8_t result, pad[3];
            int32_t status;
        } out{};
        const int32_t status = call(file, kConfigure, in, out);
        *downloaded = out.result != 0;
        return status;
    }

    uint32_t waitOnIrqs(const hostharness::File& file, uint32_t irqs, uint32_t timeout, bool* timedOut,
                        int32_t* status) {
        WaitIn in{irqs, timeout, 0};
        WaitOut out{};
        *status = call(file, kWaitOnIrqs, in, out);
        *timedOut = out.timedOut != 0;
        return out.asserted;
    }

    hostharness::Harness harness;
    std::unique_ptr<hosthw::VirtualBasecard> virtualCard;
    hosthw::BasecardFunction* card = nullptr;
    hosthw::fpga::HostFpga* fpga = nullptr;
    PersonalityBlock* personality = nullptr;
    nVEXAK000::tTessorDevice* device = nullptr;
    std::deque<hostharness::File> files;  // references stay valid as files open
};

TEST_F(FpgaEndToEnd, ConfigureRegistersAndBlocks) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(fpga->programmed());

    // A write of 0xCAFEF00D at 0x4000 read back through read32 shows the register path works both
    // ways.
    TwoU32Status writeIn{0x4000, 0xCAFEF00D, 0};
    StatusOnly statusOut{};
    EXPECT_EQ(call(file, kWrite32, writeIn, statusOut), 0);
    U32Status readIn{0x4000, 0}, readOut{};
    EXPECT_EQ(call(file, kRead32, readIn, readOut), 0);
    EXPECT_EQ(readOut.value, 0xCAFEF00Du);

    // Blocks of 64 and 200 bytes round-trip; a partial element is refused.
    for (uint32_t size : {64u, 200u}) {
        UserMemory out(kPage), back(kPage);
        // The pattern depends on size, so the 64-byte and 200-byte passes write different bytes.
        for (uint32_t i = 0; i < size; ++i) out.data()[i] = static_cast<uint8_t>(i + size);
        BlockIn in{0x6000, 0, out.address(), size, 4, 4, 0};
        EXPECT_EQ(call(file, kWriteBlock, in, statusOut), 0);
        in.buffer = back.address();
        EXPECT_EQ(call(file, kReadBlock, in, statusOut), 0);
        EXPECT_EQ(std::memcmp(out.data(), back.data(), size), 0);
    }
    UserMemory scratch(kPage);
    // Six bytes with 4-byte elements is one and a half elements, refused with -52003.
    BlockIn partial{0x6000, 0, scratch.address(), 6, 4, 4, 0};
    EXPECT_EQ(call(file, kReadBlock, partial, statusOut), -52003);
    // 0x1FFFC plus 8 bytes ends at 0x20004, past 0x20000, the window size the mapping test sees,
    // and is refused with -52005.
    BlockIn outside{0x1FFFC, 0, scratch.address(), 8, 4, 4, 0};
    EXPECT_EQ(call(file, kWriteBlock, outside, statusOut), -52005);

    // Attribute 1 belongs to the interface; 48 reads the programmed state.
    TwoU32Status set{1, 77, 0};
    EXPECT_EQ(call(file, kSetAttribute32, set, statusOut), 0);
    auto& other = open();
    U32Status attribute{1, 0}, value{};
    EXPECT_EQ(call(other, kGetAttribute32, attribute, value), 0);
    EXPECT_EQ(value.value, 77u);
    attribute.value = 48;
    EXPECT_EQ(call(other, kGetAttribute32, attribute, value), 0);
    EXPECT_EQ(value.value, 1u);
}

TEST_F(FpgaEndToEnd, IrqWaitTimeOutAndAbortFromAnotherThread) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);

    // Raised by the personality while the wait is pending.
    int32_t status = 0;
    bool timedOut = true;
    std::thread raiser([&] {
        while (personality->irqMask() != 0x30) std::this_thread::yield();
        personality->raise(0x10);
    });
    EXPECT_EQ(waitOnIrqs(file, 0x30, 0xFFFFFFFF, &timedOut, &status), 0x10u);
    raiser.join();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut);

    // A time-out runs on the virtual clock.
    EXPECT_EQ(waitOnIrqs(file, 0x40, 60000, &timedOut, &status), 0u);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(timedOut);

    // Another thread aborts the waits.
    auto& other = open();
    int32_t waitStatus = 0;
    std::thread waiter([&] { waitOnIrqs(file, 0x80, 0xFFFFFFFF, &timedOut, &waitStatus); });
    while (personality->irqMask() != 0x80) std::this_thread::yield();
    StatusOnly in{0}, out{};
    EXPECT_EQ(call(other, kAbortWaits, in, out), 0);
    waiter.join();
    EXPECT_EQ(waitStatus, -50405);
    // A reset clears the abort again.
    EXPECT_EQ(call(other, kReset, in, out), 0);
    // With time-out 0 the wait returns at once with status 0, not the abort code it would report
    // if the abort had remained.
    EXPECT_EQ(waitOnIrqs(file, 0x80, 0, &timedOut, &status), 0u);
    EXPECT_EQ(status, 0);
}

TEST_F(FpgaEndToEnd, FifoLoopbackThroughIoctls) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    constexpr uint64_t kRing = 4 * kPage;
    UserMemory txMemory(kRing), rxMemory(kRing);
    const uint64_t owner = 0x1234;
    StatusOnly out{};
    // FIFO 0 uses the tx ring and FIFO 1 the rx ring under the same owner; FIFO 1 is started
    // before FIFO 0.
    DeployIn deploy{owner, 0, 0, txMemory.address(), kRing, 0, 0, 2, 0, 0};
    ASSERT_EQ(call(file, kDeployFifoSettings, deploy, out), 0);
    deploy.fifo = 1;
    deploy.hostBuffer = rxMemory.address();
    ASSERT_EQ(call(file, kDeployFifoSettings, deploy, out), 0);
    FifoIn start{owner, 1, 0};
    ASSERT_EQ(call(file, kStartFifo, start, out), 0);
    start.fifo = 0;
    ASSERT_EQ(call(file, kStartFifo, start, out), 0);

    // Space for 3000 is acquired first, the bytes are written after, and the release hands them
    // over; the rx acquire must then see the same pattern, e.g. byte 2 is 27.
    AcquireIn acquire{owner, 0, 0, 3000, 1000, 0};
    AcquireOut acquired{};
    ASSERT_EQ(call(file, kAcquireFifoBytes, acquire, acquired), 0);
    ASSERT_GE(acquired.acquired, 3000u);
    for (int i = 0; i < 3000; ++i) txMemory.data()[i] = static_cast<uint8_t>(i * 13 + 1);
    ReleaseIn release{owner, 0, 0, 3000, 0, 0};
    ASSERT_EQ(call(file, kReleaseFifoBytes, release, out), 0);
    acquire.fifo = 1;
    ASSERT_EQ(call(file, kAcquireFifoBytes, acquire, acquired), 0);
    ASSERT_GE(acquired.acquired, 3000u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(rxMemory.data()[i], static_cast<uint8_t>(i * 13 + 1));
}

TEST_F(FpgaEndToEnd, RegisterWindowMapsToUserOnlyWhole) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    StatusOnly none{0};
    U32Status size{};
    EXPECT_EQ(call(file, 0x00208318, none, size), 0);  // qokova_getMemoryMappedIoWindowSize
    EXPECT_EQ(size.value, 0u);                         // the board builds its windows not user-mappable

    const uint16_t windowRegion = 0x1000;  // kind 1, the register window
    int32_t code = 0;
    // Region 0x1000 with exactly 0x20000 bytes maps even though the size ioctl above reported 0.
    auto mapping = harness.map(file, windowRegion, 0x20000, 16, &code);
    ASSERT_TRUE(mapping.has_value()) << code;
    ASSERT_NE(mapping->target, nullptr);
    EXPECT_EQ(mapping->size, 0x20000u);
    // The mapping is the window's memory: what the driver writes there, the client sees.
    TwoU32Status writeIn{0x7000, 0x5A5AA5A5, 0};
    StatusOnly out{};
    ASSERT_EQ(call(file, kWrite32, writeIn, out), 0);
    uint32_t seen = 0;
    // Offset 0x7000 of the mapping is the register at 0x7000: window offsets and mapping offsets
    // match.
    std::memcpy(&seen, mapping->target + 0x7000, 4);
    EXPECT_EQ(seen, 0x5A5AA5A5u);
    harness.unmap(*mapping);

    // A mapping of another size, of the host memory buffer, or of an unknown kind is refused.
    EXPECT_FALSE(harness.map(file, windowRegion, 0x1000, 16, &code).has_value());
    EXPECT_FALSE(harness.map(file, 0x2000, 0x1000, 16, &code).has_value());
    EXPECT_FALSE(harness.map(file, 0x7000, 0x1000, 16, &code).has_value());
}

TEST_F(FpgaEndToEnd, HostMemoryBufferMapsItsRegisterPage) {
    // The block's register page sits at 0x8000, and configure passes 0x10000 so the context gets
    // an HMB manager.
    hosthw::fpga::HmbBlock block(*fpga, 0x10000, 2, 0x00141404, 0x8000);
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded, 0x10000), 0);
    ASSERT_NE(device->getFpgaContext()->fpga.getHmbManager(), nullptr);

    // The register page: exactly one page at the offset the block reports.
    int32_t code = 0;
    auto page = harness.map(file, 0x2FFE, 4096, 16, &code);
    ASSERT_TRUE(page.has_value()) << code;
    TwoU32Status writeIn{0x8010, 0x600DF00D, 0};
    StatusOnly out{};
    ASSERT_EQ(call(file, kWrite32, writeIn, out), 0);
    uint32_t seen = 0;
    // The write at 0x8010 shows up at page offset 0x10, that is 0x8010 minus the page's 0x8000; a
    // mapping of two pages is refused.
    std::memcpy(&seen, page->target + 0x10, 4);
    EXPECT_EQ(seen, 0x600DF00Du);
    harness.unmap(*page);
    EXPECT_FALSE(harness.map(file, 0x2FFE, 8192, 16, &code).has_value());
}

TEST_F(FpgaEndToEnd, HostMemoryBufferRegisterPageOutsideTheWindowIsRefused) {
    // A page at 0x1F800 runs to 0x20800, past the window's 0x20000, so its mapping is refused.
    hosthw::fpga::HmbBlock block(*fpga, 0x10000, 2, 0x00141404, 0x1F800);
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded, 0x10000), 0);
    int32_t code = 0;
    EXPECT_FALSE(harness.map(file, 0x2FFE, 4096, 16, &code).has_value());
}

TEST_F(FpgaEndToEnd, SessionOpenedBeforeAResetIsRefused) {
    auto& before = open();
    bool downloaded = false;
    ASSERT_EQ(configure(before, kSignatureA, &downloaded), 0);
    nQOAPALS100::tStatus status;
    // Rebuilding the context leaves the session opened before with the old one; its read is
    // refused, and the second read shows the refusal lasts.
    device->rebuildFpgaContext(status);
    ASSERT_TRUE(status.isSuccess()) << status.getCode();

    U32Status readIn{0x4000, 0}, readOut{};
    EXPECT_EQ(call(before, kRead32, readIn, readOut), static_cast<int32_t>(0xBFFA9179u));
    EXPECT_EQ(call(before, kRead32, readIn, readOut), static_cast<int32_t>(0xBFFA9179u));

    // A session opened afterwards works on the new context, which starts with no personality.
    auto& after = open();
    EXPECT_EQ(call(after, kRead32, readIn, readOut), 0);
    // The new context starts with no personality, yet configure reports no download because the
    // logic is still loaded.
    EXPECT_EQ(device->getFpgaContext()->personalityCount, 0);
    EXPECT_EQ(configure(after, kSignatureA, &downloaded), 0);
    EXPECT_FALSE(downloaded);  // the logic is still loaded
}

}  // namespace
}  // namespace fpga3test
