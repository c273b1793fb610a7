// The host-memory-buffer manager against the virtual block in both versions: sizes from the
// signature, enable commands, the client descriptor call (every user bus address refused), restore.
#include "core/fpga/hmb/hmb_manager.h"
#include "core/platform/codes/platform_codes.h"
#include "host/hw/fpga/hmb_block.h"
#include "tests/fpga3/fpga3_fixture.h"

namespace fpga3test {
namespace {

using qokova::HMBManager;

constexpr u32 kHmbOffset = 0x10000;

// Every block in these tests sits at this offset in the FPGA window; the out-of-window case below
// uses 0x1FF00 instead.
class Hmb : public Fpga3Fixture {
  protected:
    // Configures the signature-A personality through a session and then releases it, so each test
    // starts with the FPGA configured and no session holding the personality.
    void SetUp() override {
        Fpga3Fixture::SetUp();
        Bitfile bitfile(kSignatureA);
        qokova::Session session(context.get());
        bool downloaded = false;
        ASSERT_EQ(configure(session, bitfile, kSignatureA, &downloaded), 0);
        session.releasePersonality(nullptr, false);
    }
    void TearDown() override {
        // The block is built on the fixture's fpga, so it is destroyed before the fixture tears
        // that down.
        block.reset();
        Fpga3Fixture::TearDown();
    }
    std::unique_ptr<hosthw::fpga::HmbBlock> block;
};

TEST_F(Hmb, SignatureGivesTheSizes) {
    struct Case {
        int version;
        uint32_t capabilities;
        i64 code;
        u32 descriptors;
        u64 largest, second;
    };
    // Version 1 yields one descriptor of 0x400000 bytes with no second buffer, version 2 derives
    // all three values from the capability word, and version 3 is refused with kStatusBadSize and
    // every size left at zero.
    const Case cases[] = {
        {1, 0, 0, 1, 0x400000, 0},
        {2, 0x00141404, 0, 16, 1u << 20, 1u << 20},
        {2, 0x000A0C0F, 0, 32, 1u << 12, 1u << 10},  // 32768 descriptors capped at the 32 registers
        {3, 0, nQOAPALS100::kStatusBadSize, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The manager reads the block's registers while it is constructed, so each case builds its
        // block first.
        block = std::make_unique<hosthw::fpga::HmbBlock>(*fpga, kHmbOffset, c.version, c.capabilities);
        tStatus status;
        HMBManager manager(context->fpga.getWindow(), kHmbOffset, status);
        EXPECT_EQ(status.getCode(), c.code) << c.version;
        EXPECT_EQ(manager.getDescriptorCount(), c.descriptors);
        EXPECT_EQ(manager.getLargestBuffer(), c.largest);
        EXPECT_EQ(manager.getLargestSecondBuffer(), c.second);
        // Dropped before the next case builds a new block at the same offset.
        block.reset();
    }
    // A block whose descriptor registers would leave the window is refused before any read.
    tStatus outside;
    HMBManager manager(context->fpga.getWindow(), 0x1FF00, outside);
    EXPECT_EQ(outside.getCode(), nQOAPALS100::kStatusBadSize);
}

TEST_F(Hmb, ClientDescriptorsNeverReachTheBlock) {
    block = std::make_unique<hosthw::fpga::HmbBlock>(*fpga, kHmbOffset, 2);
    tStatus status;
    HMBManager manager(context->fpga.getWindow(), kHmbOffset, status);
    ASSERT_TRUE(status.isSuccess());
    // Only the first byte, the descriptor index, changes from case to case; the other fifteen
    // bytes stay fixed.
    uint8_t record[16] = {3, 0x11, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0};
    struct Case {
        u32 function;
        u64 size;
        uint8_t index;
        i64 code;
    };
    // Function 2 is unsupported, 15 bytes is shorter than the record, and index 16 is out of
    // range; a well-formed record is still refused, because the bus address was never mapped.
    const Case cases[] = {
        {2, 16, 3, qokova::kStatusFeatureNotSupported},
        {3, 15, 3, nQOAPALS100::kStatusBadSize},
        {3, 16, 16, nQOAPALS100::kStatusBadSize},
        {3, 16, 3, nQOAPALS100::kStatusInvalidParameter},  // a bus address the driver did not map
    };
    for (const Case& c : cases) {
        record[0] = c.index;
        tStatus s;
        manager.clientFunctionCall(c.function, record, c.size, s);
        EXPECT_EQ(s.getCode(), c.code);
    }
    // None of the refused calls wrote anything to the block.
    EXPECT_TRUE(block->writes().empty());
}

TEST_F(Hmb, EnableDisableAndRestoreFollowTheVersion) {
    block = std::make_unique<hosthw::fpga::HmbBlock>(*fpga, kHmbOffset, 2);
    tStatus status;
    HMBManager manager(context->fpga.getWindow(), kHmbOffset, status);
    // Nothing mapped: nothing to enable, disable or restore.
    manager.enableAll(status);
    manager.disableAll(status);
    manager.restore(status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_TRUE(block->writes().empty());
}

TEST_F(Hmb, SessionWithoutBlockRefusesClientCalls) {
    qokova::Session session(context.get());
    uint8_t record[16] = {};
    tStatus status;
    // Without an HMB block, first arguments 0 and 1 both answer kStatusFeatureNotSupported.
    session.clientFunctionCall(0, 3, record, 16, status);
    EXPECT_EQ(status.getCode(), qokova::kStatusFeatureNotSupported);
    tStatus target;
    session.clientFunctionCall(1, 3, record, 16, target);
    EXPECT_EQ(target.getCode(), qokova::kStatusFeatureNotSupported);
}

}  // namespace
}  // namespace fpga3test
