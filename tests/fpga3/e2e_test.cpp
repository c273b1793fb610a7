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

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> commonBuffer(const std::array<uint32_t, 4>& signature, uint32_t hmb = 0xFFFFFFFF) {
    std::vector<uint8_t> bytes(48, 0);
    const auto r = personalityRegisters();
    const uint32_t words[12] = {static_cast<uint32_t>(r.controlRegister),
                                static_cast<uint32_t>(r.resetRegister),
                                static_cast<uint32_t>(r.irqRegister),
                                static_cast<uint32_t>(r.signatureRegister),
                                hmb,
                                0,
                                0,
                                static_cast<uint32_t>(-61141),
                                signature[0],
                                signature[1],
                                signature[2],
                                signature[3]};
    for (int i = 0; i < 12; ++i) put32(bytes, 4 * i, words[i]);
    return bytes;
}

std::vector<uint8_t> fifoRecord(uint8_t kind, int32_t channel, int32_t offset) {
    std::vector<uint8_t> r(37, 0);
    r[0] = 1;
    r[1] = kind;
    put32(r, 16, static_cast<uint32_t>(channel));
    put32(r, 20, static_cast<uint32_t>(offset));
    r[28] = 1;
    return r;
}

#pragma pack(push, 1)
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
struct DeployIn {
    uint64_t owner;
    uint32_t fifo, pad;
    uint64_t hostBuffer, hostBufferSize, setting2;
    uint32_t setting3, setting4;
    int32_t status;
    uint32_t pad2;
};
#pragma pack(pop)
static_assert(sizeof(ConfigureIn) == 72);
static_assert(sizeof(BlockIn) == 32);
static_assert(sizeof(AcquireIn) == 32);
static_assert(sizeof(DeployIn) == 56);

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
        card = hosthw::makeBasecard("tessor");
        ASSERT_NE(card, nullptr);
        bridge = std::make_unique<hosthw::bridge::Bridge>(*card);
        fpga = std::make_unique<hosthw::fpga::HostFpga>(*bridge);
        fpga->setNext(&ports);
        personality = std::make_unique<PersonalityBlock>(*fpga, kPersonalityOffset, kSignatureA);
        fpga->setProgrammedListener([this](const hosthw::fpga::Personality* p) {
            if (p != nullptr) {
                personality->setSignature(p->signature);
                personality->programmed();
            }
        });
        tx = std::make_unique<hosthw::fifo::FifoBlock>(*bridge, card->bar0(), 0, true);
        rx = std::make_unique<hosthw::fifo::FifoBlock>(*bridge, card->bar0(), 1, false);
        loopback = std::make_unique<hosthw::fifo::Loopback>(*tx, *rx, 16 * kPage);
        fpga->addBlock(kTxOffset, hosthw::fifo::FifoBlock::kSize, tx.get());
        fpga->addBlock(kRxOffset, hosthw::fifo::FifoBlock::kSize, rx.get());

        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(*card);
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        ASSERT_TRUE(device->hasFpgaContext()) << device->getFpgaContextStatus().getCode();
    }

    void TearDown() override {
        for (auto& file : files) harness.close(file);
        files.clear();
        harness.unplug(*card);
        harness.unload();
        fpga->removeBlock(kTxOffset);
        fpga->removeBlock(kRxOffset);
        loopback.reset();
        rx.reset();
        tx.reset();
        personality.reset();
        fpga.reset();
        bridge.reset();
        card.reset();
    }

    hostharness::File& open() {
        int32_t code = 0;
        auto file = harness.open("brannic_atomickovaddkwqt", 0, &code);
        EXPECT_TRUE(file.has_value()) << code;
        files.push_back(file.value_or(hostharness::File{}));
        return files.back();
    }

    template <typename In, typename Out>
    int32_t call(const hostharness::File& file, uint32_t code, In& in, Out& out) {
        const auto result = harness.ioctl(file, code, &in, sizeof in, &out, sizeof out);
        EXPECT_EQ(result.code, 0);
        return out.status;
    }

    // Configures the loopback personality; the record's status, result in downloaded.
    int32_t configure(const hostharness::File& file, const std::array<uint32_t, 4>& signature,
                      bool* downloaded, uint32_t hmb = 0xFFFFFFFF) {
        UserMemory common(kPage), fifos(kPage), bitfileMemory(64 * kPage);
        const auto commonBytes = commonBuffer(signature, hmb);
        std::memcpy(common.data(), commonBytes.data(), commonBytes.size());
        auto records = fifoRecord(1, 0, kTxOffset);
        const auto second = fifoRecord(0, 1, kRxOffset);
        records.insert(records.end(), second.begin(), second.end());
        std::memcpy(fifos.data(), records.data(), records.size());
        hosthw::fpga::Personality p;
        p.name = "loopback";
        p.signature = signature;
        const auto image = hosthw::fpga::writeBitstream(p, 512);
        std::memcpy(bitfileMemory.data(), image.data(), image.size());
        ConfigureIn in{};
        in.personality = common.address();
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
    std::unique_ptr<hosthw::BasecardFunction> card;
    std::unique_ptr<hosthw::bridge::Bridge> bridge;
    std::unique_ptr<hosthw::fpga::HostFpga> fpga;
    hosthw::fpga::ConfigPortsHandler ports;
    std::unique_ptr<PersonalityBlock> personality;
    std::unique_ptr<hosthw::fifo::FifoBlock> tx;
    std::unique_ptr<hosthw::fifo::FifoBlock> rx;
    std::unique_ptr<hosthw::fifo::Loopback> loopback;
    nVEXAK000::tTessorDevice* device = nullptr;
    std::deque<hostharness::File> files;  // references stay valid as files open
};

TEST_F(FpgaEndToEnd, ConfigureRegistersAndBlocks) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(fpga->programmed());

    TwoU32Status writeIn{0x4000, 0xCAFEF00D, 0};
    StatusOnly statusOut{};
    EXPECT_EQ(call(file, kWrite32, writeIn, statusOut), 0);
    U32Status readIn{0x4000, 0}, readOut{};
    EXPECT_EQ(call(file, kRead32, readIn, readOut), 0);
    EXPECT_EQ(readOut.value, 0xCAFEF00Du);

    // Blocks of 64 and 200 bytes round-trip; a partial element is refused.
    for (uint32_t size : {64u, 200u}) {
        UserMemory out(kPage), back(kPage);
        for (uint32_t i = 0; i < size; ++i) out.data()[i] = static_cast<uint8_t>(i + size);
        BlockIn in{0x6000, 0, out.address(), size, 4, 4, 0};
        EXPECT_EQ(call(file, kWriteBlock, in, statusOut), 0);
        in.buffer = back.address();
        EXPECT_EQ(call(file, kReadBlock, in, statusOut), 0);
        EXPECT_EQ(std::memcmp(out.data(), back.data(), size), 0);
    }
    UserMemory scratch(kPage);
    BlockIn partial{0x6000, 0, scratch.address(), 6, 4, 4, 0};
    EXPECT_EQ(call(file, kReadBlock, partial, statusOut), -52003);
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
    DeployIn deploy{owner, 0, 0, txMemory.address(), kRing, 0, 0, 2, 0, 0};
    ASSERT_EQ(call(file, kDeployFifoSettings, deploy, out), 0);
    deploy.fifo = 1;
    deploy.hostBuffer = rxMemory.address();
    ASSERT_EQ(call(file, kDeployFifoSettings, deploy, out), 0);
    FifoIn start{owner, 1, 0};
    ASSERT_EQ(call(file, kStartFifo, start, out), 0);
    start.fifo = 0;
    ASSERT_EQ(call(file, kStartFifo, start, out), 0);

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
    auto mapping = harness.map(file, windowRegion, 0x20000, 16, &code);
    ASSERT_TRUE(mapping.has_value()) << code;
    ASSERT_NE(mapping->target, nullptr);
    EXPECT_EQ(mapping->size, 0x20000u);
    // The mapping is the window's memory: what the driver writes there, the client sees.
    TwoU32Status writeIn{0x7000, 0x5A5AA5A5, 0};
    StatusOnly out{};
    ASSERT_EQ(call(file, kWrite32, writeIn, out), 0);
    uint32_t seen = 0;
    std::memcpy(&seen, mapping->target + 0x7000, 4);
    EXPECT_EQ(seen, 0x5A5AA5A5u);
    harness.unmap(*mapping);

    // A mapping of another size, of the host memory buffer, or of an unknown kind is refused.
    EXPECT_FALSE(harness.map(file, windowRegion, 0x1000, 16, &code).has_value());
    EXPECT_FALSE(harness.map(file, 0x2000, 0x1000, 16, &code).has_value());
    EXPECT_FALSE(harness.map(file, 0x7000, 0x1000, 16, &code).has_value());
}

TEST_F(FpgaEndToEnd, HostMemoryBufferMapsItsRegisterPageAndBuffer) {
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
    std::memcpy(&seen, page->target + 0x10, 4);
    EXPECT_EQ(seen, 0x600DF00Du);
    harness.unmap(*page);
    EXPECT_FALSE(harness.map(file, 0x2FFE, 8192, 16, &code).has_value());

    // The buffers live in DMA pages, which the platform cannot map into a user mapping: the request
    // fails, frees what it allocated and leaves the block untouched.
    const size_t writesBefore = block.writes().size();
    const auto listsBefore = hostkal::dma::counters().livePageLists;
    EXPECT_FALSE(harness.map(file, 0x2000, 8192, 16, &code).has_value());
    EXPECT_FALSE(harness.map(file, 0x2000, (1u << 20) + 4096, 16, &code).has_value());
    EXPECT_FALSE(block.firstEnabled());
    EXPECT_EQ(block.writes().size(), writesBefore);
    EXPECT_EQ(hostkal::dma::counters().livePageLists, listsBefore);

    // Client descriptors carry bus addresses the driver did not map: refused.
    UserMemory record(kPage);
    record.data()[0] = 1;
    struct {
        uint32_t selector, function;
        uint64_t operand0, operand1, operand2, operand3;
        int32_t status, pad;
    } in{0, 3, record.address(), 16, 0, 0, 0, 0};
    EXPECT_EQ(call(file, 0x40208310, in, out), -52003);
    in.selector = 1;
    EXPECT_EQ(call(file, 0x40208310, in, out), -63193);
}

TEST_F(FpgaEndToEnd, HostMemoryBufferRegisterPageOutsideTheWindowIsRefused) {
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
    device->rebuildFpgaContext(status);
    ASSERT_TRUE(status.isSuccess()) << status.getCode();

    U32Status readIn{0x4000, 0}, readOut{};
    EXPECT_EQ(call(before, kRead32, readIn, readOut), static_cast<int32_t>(0xBFFA9179u));
    EXPECT_EQ(call(before, kRead32, readIn, readOut), static_cast<int32_t>(0xBFFA9179u));

    // A session opened afterwards works on the new context, which starts with no personality.
    auto& after = open();
    EXPECT_EQ(call(after, kRead32, readIn, readOut), 0);
    EXPECT_EQ(device->getFpgaContext()->personalityCount, 0);
    EXPECT_EQ(configure(after, kSignatureA, &downloaded), 0);
    EXPECT_FALSE(downloaded);  // the logic is still loaded
}

}  // namespace
}  // namespace fpga3test
