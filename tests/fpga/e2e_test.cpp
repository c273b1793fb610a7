// The FPGA interface end to end, as a user-mode client uses it: the harness loads the driver, plugs a
// basecard whose bridge carries the virtual FPGA, and the client opens "brannic_atomickovaddkwqt" and
// calls its ioctls with their records.
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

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

TEST_F(FpgaEndToEnd, HostMemoryBufferMapsItsRegisterPage) {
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
}  // namespace fpgadevicetest
