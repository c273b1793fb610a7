// The FPGA interface driven as an unlucky or hostile client would, on one thread: refused arguments,
// releases, FIFO buffers, maps after a context rebuild, and the codes that only these tests reach
// (removal while calls wait, and releases that race waits: threads/defects_test). Everything goes
// through the harness.
#include "core/platform/qokal_sync.h"
#include "host/kal/kal_control.h"
#include "tests/fpga/defects_fixture.h"
#include "tests/fpga/download_record.h"

namespace fpgadevicetest {
namespace {

using namespace defects;

// A wait for no IRQ at all could never be ended by an IRQ: it is refused before it parks.
TEST_F(FpgaDefects, IrqWaitForAnEmptySetIsRefused) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    int32_t status = 0;
    bool timedOut = false;
    for (const uint32_t timeout : {0u, 10u, 0xFFFFFFFFu}) {
        EXPECT_EQ(waitOnIrqs(file, 0, timeout, &timedOut, &status), 0u);
        EXPECT_EQ(status, -52003) << timeout;
    }
    EXPECT_EQ(personality->irqMask(), 0u);
}

// A session that holds no personality still gives its FIFO reservations back when it releases.
TEST_F(FpgaDefects, ReleaseWithoutAPersonalityGivesTheFifosBack) {
    auto& owner = open();
    auto& user = open();
    auto& next = open();
    bool downloaded = false;
    ASSERT_EQ(configure(owner, kSignatureA, &downloaded), 0);
    UserMemory memory(kRing);
    ASSERT_EQ(deploy(user, 1, 0, memory), 0);
    EXPECT_EQ(deploy(next, 1, 0, memory), -63082);
    releasePersonality(user, 1, false);
    EXPECT_EQ(deploy(next, 1, 0, memory), 0);
    EXPECT_EQ(context()->personalityCount, 1);
}

// ---- FIFO buffers ----------------------------------------------------------------------------------

// Unlocking the buffer of a started FIFO stops its channel before the pages go.
TEST_F(FpgaDefects, UnlockingAStartedFifoStopsItFirst) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    UserMemory rx(kRing);
    ASSERT_EQ(deploy(file, 9, 1, rx), 0);
    ASSERT_EQ(fifoCall(file, kStartFifo, 9, 1), 0);
    auto* board = static_cast<qokova::BoardFifoBrigo*>(fifoObject(1)->getBoardFifo());
    virtualCard->rx().takeControlWrites();
    EXPECT_EQ(fifoCall(file, kUnlockFifoBuffer, 9, 1), 0);
    EXPECT_EQ(fifoObject(1)->getState(), qokova::FpgaFifo::kNoBuffer);
    EXPECT_EQ(fifoObject(1)->getLockedBuffer(), nullptr);
    // The FPGA side was disabled and reset, the bridge channel reports stopped.
    const auto writes = virtualCard->rx().takeControlWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], qokova::FpgaDmaChannelBrigo::kControlDisable);
    EXPECT_NE(nQOKAL100_memoryRead32(board->getChannel()->getBlock() +
                                     nVEXAK000::nQOAPAL000::nBRIGO::kChannelOperation) &
                  nVEXAK000::nQOAPAL000::nBRIGO::kOpStoppedBit,
              0u);
    // Nothing runs that a stop could still find: start needs a buffer again.
    EXPECT_EQ(fifoCall(file, kStartFifo, 9, 1), -61252);
}

// ---- Refused arguments -----------------------------------------------------------------------------

// Single registers are words; misaligned offsets are refused with the bad-argument code before any bus
// access.
TEST_F(FpgaDefects, MisalignedRegisterAccessesAreRefusedBeforeTheBus) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    virtualCard->log().clear();
    for (const uint32_t offset : {0x4001u, 0x4002u, 0x4003u, 0x1FFFEu}) {
        TwoU32Status writeIn{offset, 1, 0};
        StatusOnly out{};
        EXPECT_EQ(call(file, kWrite32, writeIn, out), -52003) << offset;
        U32Status readIn{offset, 0}, readOut{};
        EXPECT_EQ(call(file, kRead32, readIn, readOut), -52003) << offset;
        UserMemory buffer(kPage);
        BlockIn block{offset, 0, buffer.address(), 8, 4, 4, 0};
        EXPECT_EQ(call(file, kReadBlock, block, out), -52003) << offset;
    }
    UserMemory buffer(kPage);
    StatusOnly out{};
    BlockIn oddStride{0x4000, 0, buffer.address(), 8, 4, 6, 0};
    EXPECT_EQ(call(file, kWriteBlock, oddStride, out), -52003);
    BlockIn oddWidth{0x4000, 0, buffer.address(), 12, 3, 3, 0};
    EXPECT_EQ(call(file, kWriteBlock, oddWidth, out), -52003);
    EXPECT_TRUE(virtualCard->log().entries().empty());
}

// A refused client function call reads nothing of the caller's memory: an unregistered record pointer
// gives the refusal, not a copy failure.
TEST_F(FpgaDefects, ClientFunctionCallRefusesBeforeItCopies) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    std::vector<uint8_t> unregistered(16);
    ClientIn in{1, 3, reinterpret_cast<uint64_t>(unregistered.data()), 16, 0, 0, 0, 0};
    StatusOnly out{};
    EXPECT_EQ(call(file, kClientFunctionCall, in, out), -63193);
}

// ---- Codes that no other test reaches ----------------------------------------------------------------

TEST_F(FpgaDefects, RemainingCodesDoWhatTheySay) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    auto* ctx = context();

    // IRQ nodes: reserve adds one, unreserve takes one away.
    const u32 nodes = ctx->irqHandler.getNodeCount();
    EXPECT_EQ(simple(file, kIrqNodeReserve), 0);
    EXPECT_EQ(ctx->irqHandler.getNodeCount(), nodes + 1);
    EXPECT_EQ(simple(file, kIrqNodeUnreserve), 0);
    EXPECT_EQ(ctx->irqHandler.getNodeCount(), nodes);

    // Unlock and unreserve of a deployed FIFO.
    UserMemory memory(kRing);
    ASSERT_EQ(deploy(file, 3, 0, memory), 0);
    ASSERT_NE(fifoObject(0)->getLockedBuffer(), nullptr);
    EXPECT_EQ(fifoCall(file, kUnlockFifoBuffer, 3, 0), 0);
    EXPECT_EQ(fifoObject(0)->getLockedBuffer(), nullptr);
    auto& other = open();
    EXPECT_EQ(fifoCall(other, kStopFifo, 3, 0), -63082);
    EXPECT_EQ(fifoCall(other, kUnreserveFifo, 3, 0), -52010);  // not the holder
    EXPECT_EQ(fifoCall(file, kUnreserveFifo, 3, 0), 0);
    EXPECT_EQ(fifoCall(other, kStopFifo, 3, 0), 0);

    // Abort stops the started FIFOs and leaves the logic usable.
    ASSERT_EQ(deploy(other, 3, 1, memory), 0);
    ASSERT_EQ(fifoCall(other, kStartFifo, 3, 1), 0);
    EXPECT_EQ(simple(file, kAbort), 0);
    EXPECT_EQ(fifoObject(1)->getState(), qokova::FpgaFifo::kBufferSet);
    TwoU32Status writeIn{0x4000, 0x12345678, 0};
    StatusOnly out{};
    EXPECT_EQ(call(file, kWrite32, writeIn, out), 0);

    // Download of the same bitfile again: the FPGA is programmed anew and the signature checked.
    const auto programmedBefore = fpga->counters().accepted;
    const auto image = hosthw::VirtualBasecard::deployment(kSignatureA, 0xFFFFFFFF).bitfile;
    UserMemory bitfile(64 * kPage);
    std::memcpy(bitfile.data(), image.data(), image.size());
    DownloadIn download{bitfile.address(), static_cast<uint32_t>(image.size()), 0};
    EXPECT_EQ(call(file, kDownloadToFpga, download, out), 0);
    EXPECT_EQ(fpga->counters().accepted, programmedBefore + 1);
    const auto otherImage = hosthw::VirtualBasecard::deployment(kSignatureB, 0xFFFFFFFF).bitfile;
    std::memcpy(bitfile.data(), otherImage.data(), otherImage.size());
    download.bitfileSize = static_cast<uint32_t>(otherImage.size());
    EXPECT_EQ(call(file, kDownloadToFpga, download, out), qokova::kStatusSignatureMismatch);

    // The basecard has no peer-to-peer endpoints: every index answers 0.
    U32Status endpointIn{0, 0}, endpointOut{};
    EXPECT_EQ(call(file, kGetP2PEndpointId, endpointIn, endpointOut), 0);
    EXPECT_EQ(endpointOut.value, 0u);

    // Flash operations: refused while a personality is held (its in-use status), and without a flash
    // on this board once none is.
    UserMemory flashImage(kPage);
    DownloadIn flash{flashImage.address(), 256, 0};
    EXPECT_EQ(call(file, kDownloadToFlash, flash, out), -61141);
    EXPECT_EQ(simple(file, kClearFlash), -61141);
    releasePersonality(file, 0, true);
    EXPECT_EQ(ctx->personalityCount, 0);
    EXPECT_EQ(call(file, kDownloadToFlash, flash, out), qokova::kStatusFeatureNotSupported);
    EXPECT_EQ(simple(file, kClearFlash), qokova::kStatusFeatureNotSupported);
    U32Status modeIn{1, 0};
    EXPECT_EQ(call(file, kSetFlashAutoloadMode, modeIn, out), qokova::kStatusFeatureNotSupported);
    StatusOnly none{0};
    U32Status mode{};
    EXPECT_EQ(call(file, kGetFlashAutoloadMode, none, mode), qokova::kStatusFeatureNotSupported);
    EXPECT_EQ(mode.value, 0xFFFFFFFFu);
}

// Unmapping after the context was rebuilt touches nothing of the freed context (the session is found
// stale first); the mapping's memory is given back all the same.
TEST_F(FpgaDefects, UnmapAfterAContextRebuild) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    int32_t code = 0;
    auto mapping = harness.map(file, 0x1000, 0x20000, 16, &code);
    ASSERT_TRUE(mapping.has_value()) << code;
    tStatus status;
    device->rebuildFpgaContext(status);
    ASSERT_TRUE(status.isSuccess());
    harness.unmap(*mapping);
    U32Status readIn{0x4000, 0}, readOut{};
    EXPECT_EQ(call(file, kRead32, readIn, readOut), static_cast<int32_t>(0xBFFA9179u));
}

// A map whose bookkeeping cannot be allocated answers the allocation failure, not success with nothing
// mapped.
TEST_F(FpgaDefects, MapAllocationFailureIsReported) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    hostkal::failAllocationAt(1);
    int32_t code = 0;
    auto mapping = harness.map(file, 0x1000, 0x20000, 16, &code);
    hostkal::clearAllocationFailures();
    EXPECT_FALSE(mapping.has_value());
    EXPECT_LT(code, 0);
}

}  // namespace
}  // namespace fpgadevicetest
