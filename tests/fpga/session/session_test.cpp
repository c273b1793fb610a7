// FPGA sessions over the device context: configuring personalities (download and signature), register
// and block access, IRQ waits, FIFO loopback, reset and abort (waits ended from another thread:
// threads/session/session_waits_test).
#include "core/platform/codes/platform_codes.h"
#include "host/kal/clock_control.h"
#include "tests/fpga/device_context_fixture.h"

namespace fpgadevicetest {
namespace {

using hosthw::fpga::PersonalityBlock;
using qokova::Session;

using SessionTest = DeviceContextFixture;

// Two sessions share one context. The first configure downloads the bitfile and programs the FPGA.
// The second finds signature A already loaded, so it skips the download but still adds a
// personality, which leaves the count at 2 with the personality's IRQ still enabled.
TEST_F(SessionTest, FirstConfigureDownloadsSecondFindsItLoaded) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get()), b(context.get());
    bool downloaded = false;
    // The same downloaded flag is reused, and each configure call writes it. The false seen after
    // the second call is therefore b's own result, not a value left over from a.
    EXPECT_EQ(configure(a, bitfile, kSignatureA, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(fpga->programmed());
    EXPECT_EQ(configure(b, bitfile, kSignatureA, &downloaded), 0);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(context->personalityCount, 2);
    EXPECT_TRUE(personality->irqEnabled());
}

TEST_F(SessionTest, OtherPersonalityIsRefusedAndLeavesTheLoadedRegisters) {
    Bitfile bitfileA(kSignatureA), bitfileB(kSignatureB);
    Session a(context.get()), b(context.get());
    bool downloaded = false;
    // The last argument is the in-use code stored with A's personality. A later session asking for
    // a different personality is refused with this code (-61500), not with the one it passes
    // itself.
    ASSERT_EQ(configure(a, bitfileA, kSignatureA, &downloaded, 0, -61500), 0);

    // B's registers sit elsewhere; the refusal must not leave them in the FPGA object.
    tStatus status;
    // The copy of A's register layout gets its reset and IRQ registers moved to 0x3004 and 0x3020.
    // If B's set were stored by mistake, the checks below would see the moved offsets.
    auto registers = personalityRegisters();
    registers.resetRegister = 0x3004;
    registers.irqRegister = 0x3020;
    const auto records = loopbackRecords();
    b.configurePersonality(bitfileB.pages(), registers, 0, records, signatureOf(kSignatureB), -61141,
                           &downloaded, status);
    // B passed -61141 but gets -61500, the code A stored when it configured.
    EXPECT_EQ(status.getCode(), -61500);
    EXPECT_FALSE(downloaded);
    // The refused session adds nothing, so only A's personality is counted.
    EXPECT_EQ(context->personalityCount, 1);
    EXPECT_EQ(context->fpga.getCommonRegisterSet().resetRegister, personalityRegisters().resetRegister);
    // The enable offset is still A's: the personality block's offset plus the block's IRQ register
    // offset.
    EXPECT_EQ(context->irqHandler.getEnableOffset(), u32{kPersonalityOffset + PersonalityBlock::kIrq});
}

// The bitfile's logic reports B while A is expected. The configure answers
// kStatusSignatureMismatch, reports no download through the flag and counts no personality.
TEST_F(SessionTest, SignatureMismatchAfterDownloadIsReported) {
    Bitfile bitfile(kSignatureB);  // the logic reports B
    Session a(context.get());
    bool downloaded = false;
    EXPECT_EQ(configure(a, bitfile, kSignatureA, &downloaded), qokova::kStatusSignatureMismatch);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(context->personalityCount, 0);
}

// With the logic held in reset, configure comes back with kStatusResetTimeout rather than a
// success.
TEST_F(SessionTest, LogicStuckInResetTimesOutOnTheVirtualClock) {
    personality->setStuckInReset(true);
    Bitfile bitfile(kSignatureA);
    Session a(context.get());
    bool downloaded = false;
    EXPECT_EQ(configure(a, bitfile, kSignatureA, &downloaded), qokova::kStatusResetTimeout);
}

TEST_F(SessionTest, InUseStatusOfZeroStillRefuses) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get()), b(context.get()), c(context.get());
    bool downloaded = false;
    // With an in-use code of 0, the same signature still configures for a second session. Only the
    // calls that would replace the loaded logic are refused.
    ASSERT_EQ(configure(a, bitfile, kSignatureA, &downloaded, 0, 0), 0);
    ASSERT_EQ(configure(b, bitfile, kSignatureA, &downloaded, 0, 0), 0);
    // Two personalities: an explicit download is refused, with the default code since 0 would be silent.
    tStatus status;
    c.downloadToFpga(bitfile.pages(), status);
    EXPECT_EQ(status.getCode(), qokova::kStatusFpgaInUse);
    // Clearing the flash is refused like a download while personalities are held.
    tStatus flash;
    c.clearFlash(flash);
    EXPECT_EQ(flash.getCode(), qokova::kStatusFpgaInUse);
}

// Releasing from a session that holds no personality changes neither the context's count nor its
// own. The last real release brings the count to 0 and writes the reset register once more.
TEST_F(SessionTest, ReleaseWithoutPersonalityKeepsCountsAndLastReleaseResets) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get()), b(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, bitfile, kSignatureA, &downloaded), 0);
    b.releasePersonality(nullptr, true);  // holds none
    EXPECT_EQ(context->personalityCount, 1);
    EXPECT_EQ(b.getOwnPersonalities(), 0);
    // The baseline is taken after configure, so only the final release's reset write is counted.
    const uint32_t resets = personality->resetWrites();
    a.releasePersonality(nullptr, true);
    EXPECT_EQ(context->personalityCount, 0);
    EXPECT_EQ(personality->resetWrites(), resets + 1);
}

TEST_F(SessionTest, RegistersAndBlocks) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, bitfile, kSignatureA, &downloaded), 0);
    tStatus status;
    a.write32(0x4000, 0x12345678, status);
    EXPECT_EQ(a.read32(0x4000, status), 0x12345678u);
    std::vector<uint32_t> out(25), in(25);
    for (uint32_t i = 0; i < 25; ++i) out[i] = 0x100 + i;
    // 100 bytes of 4-byte elements at stride 4 make 25 registers, 0x5000 through 0x5060.
    a.writeBlock(0x5000, out.data(), 100, 4, 4, status);
    a.readBlock(0x5000, in.data(), 100, 4, 4, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(in, out);  // later chunks continue past the first ten registers

    // Each case gives offset, byte count, element width, stride, and the code that both writeBlock
    // and readBlock must answer, where 0 means success. For example, at 0x1FFFC with stride 4 the
    // second element lands on 0x20000 and is refused. Stride 0 keeps both elements on 0x1FFFC and
    // succeeds.
    struct Case {
        u32 offset, bytes, width, stride;
        i64 code;
    };
    // Reads and writes refuse the same cases with the same code, before any access.
    const Case cases[] = {
        {0x5000, 6, 4, 4, nQOAPALS100::kStatusInvalidParameter},  // partial element
        {0x1FFFC, 8, 4, 4, nQOAPALS100::kStatusBadSize},          // second element past the window
        {0x1FFFC, 8, 4, 0, 0},                                    // one register, twice
        {0xFFFFFFF0, 4, 4, 0, nQOAPALS100::kStatusBadSize},
        {0x5000, 4, 0, 4, nQOAPALS100::kStatusInvalidParameter},  // widths other than 1, 2, 4, 8
        {0x5000, 6, 3, 3, nQOAPALS100::kStatusInvalidParameter},
        {0x5000, 16, 16, 16, nQOAPALS100::kStatusInvalidParameter},
        {0x5001, 4, 4, 4, nQOAPALS100::kStatusInvalidParameter},  // offset not a multiple of the width
        {0x5000, 8, 4, 6, nQOAPALS100::kStatusInvalidParameter},  // stride not a multiple of the width
        {0x5002, 4, 2, 2, 0},
        {0x5000, 8, 4, 0x40000000, nQOAPALS100::kStatusBadSize},
    };
    // Each case writes and then reads a zeroed buffer of c.bytes. For refused cases, the card's
    // access log must not grow across both calls, which shows the check comes before any bus
    // access. Succeeding cases do touch the bus, so their log is not compared.
    for (const Case& c : cases) {
        const auto before = virtualCard->log().entries().size();
        tStatus s;
        std::vector<uint8_t> buffer(c.bytes);
        a.writeBlock(c.offset, buffer.data(), c.bytes, c.width, c.stride, s);
        EXPECT_EQ(s.getCode(), c.code) << std::hex << c.offset << " width " << c.width;
        tStatus r;
        a.readBlock(c.offset, buffer.data(), c.bytes, c.width, c.stride, r);
        EXPECT_EQ(r.getCode(), c.code) << std::hex << c.offset << " width " << c.width;
        if (c.code != 0) EXPECT_EQ(virtualCard->log().entries().size(), before) << std::hex << c.offset;
    }
    // Single registers are words.
    for (const u32 offset : {0x5001u, 0x5002u, 0x5003u}) {
        tStatus w;
        a.write32(offset, 1, w);
        // 0x5002 is a valid offset for 2-byte block elements, but single-register calls take only
        // 4-byte-aligned offsets.
        EXPECT_EQ(w.getCode(), nQOAPALS100::kStatusInvalidParameter);
        tStatus r;
        // A refused read answers all ones as its value, besides the invalid-parameter code.
        EXPECT_EQ(a.read32(offset, r), 0xFFFFFFFFu);
        EXPECT_EQ(r.getCode(), nQOAPALS100::kStatusInvalidParameter);
    }
    EXPECT_EQ(a.getAttribute32(48, status), 1u);
    // The code comes back as the unsigned 32-bit pattern of the negative value, so the expectation
    // is cast the same way.
    EXPECT_EQ(a.getAttribute32(84, status), static_cast<u32>(-61141));
    tStatus unknown;
    // Only the status matters here; the returned value is ignored.
    a.getAttribute32(49, unknown);
    EXPECT_EQ(unknown.getCode(), qokova::kStatusUnknownAttribute);
}

// A wait on IRQ bit 0x8 that nothing raises returns 0 asserted bits with a success status and
// timedOut set, so a timeout is not an error. Afterwards the personality's IRQ mask is 0 again.
TEST_F(SessionTest, IrqWaitTimesOutAndGivesItsMaskBack) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, bitfile, kSignatureA, &downloaded), 0);
    tStatus status;
    bool timedOut = false;
    EXPECT_EQ(a.waitOnIrqs(0x8, 5000, &timedOut, status), 0u);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(personality->irqMask(), 0u);
}

TEST_F(SessionTest, FifoLoopback) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, bitfile, kSignatureA, &downloaded), 0);
    // Each direction gets a ring of four pages in UserMemory.
    constexpr uint64_t kRing = 4 * kPage;
    UserMemory txMemory(kRing), rxMemory(kRing);
    const void* caller = this;
    tStatus status;
    qokova::FifoSettings txSettings{}, rxSettings{};
    txSettings.address = txMemory.address();
    txSettings.size = kRing;
    txSettings.mode = 2;
    // The receive settings copy the transmit ones and change only the address, so both rings share
    // size and mode.
    rxSettings = txSettings;
    rxSettings.address = rxMemory.address();
    a.deployFifoSettings(nullptr, caller, 0, txSettings, status);
    a.deployFifoSettings(nullptr, caller, 1, rxSettings, status);
    // The receive FIFO (index 1) is started before the transmit one (index 0). One status collects
    // the four calls and is checked once after them.
    a.startFifo(caller, 1, status);
    a.startFifo(caller, 0, status);
    ASSERT_TRUE(status.isSuccess()) << status.getCode();

    bool timedOut = false;
    // Space for the bytes is acquired before they are written into the transmit ring. Releasing
    // 1000 then hands exactly those bytes over.
    ASSERT_GE(a.acquireFifoBytes(caller, 0, 1000, 1000, &timedOut, status), 1000u);
    for (int i = 0; i < 1000; ++i) txMemory.data()[i] = static_cast<uint8_t>(i * 7);
    a.releaseFifoBytes(caller, 0, 1000, status);
    // Acquiring 1000 bytes on the receive side waits until the loopback has delivered them. Each
    // byte is i*7 cut to 8 bits, so i = 40 gives 280, which is stored as 24.
    ASSERT_GE(a.acquireFifoBytes(caller, 1, 1000, 1000, &timedOut, status), 1000u);
    ASSERT_TRUE(status.isSuccess()) << status.getCode();
    EXPECT_FALSE(timedOut);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rxMemory.data()[i], static_cast<uint8_t>(i * 7));
    a.releaseFifoBytes(caller, 1, 1000, status);

    // Another session cannot use this session's FIFO.
    Session b(context.get());
    tStatus other;
    b.startFifo(caller, 0, other);
    // Session b passes a's caller pointer for index 0, yet its start is fatal because the FIFO
    // belongs to session a.
    EXPECT_TRUE(other.isFatal());
    a.stopFifo(caller, 0, status);
    a.stopFifo(caller, 1, status);
}

TEST_F(SessionTest, IrqNodeReservationsAreCapped) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, bitfile, kSignatureA, &downloaded), 0);
    tStatus status;
    // The loop reserves up to the cap with one status. One reservation past the cap gives
    // kStatusMemoryFull and leaves the node count at the cap.
    for (u32 i = 0; i < qokova::IrqHandler::kMaxIrqNodes; ++i) a.irqNodeReserve(status);
    EXPECT_TRUE(status.isSuccess());
    a.irqNodeReserve(status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
    EXPECT_EQ(context->irqHandler.getNodeCount(), qokova::IrqHandler::kMaxIrqNodes);
    tStatus unreserve;
    a.irqNodeUnreserve(unreserve);
    // Unreserving brings the count down by one.
    EXPECT_EQ(context->irqHandler.getNodeCount(), qokova::IrqHandler::kMaxIrqNodes - 1);
}

TEST_F(SessionTest, FlashAndPeerToPeerAreNotSupported) {
    Session a(context.get());
    tStatus status;
    a.setFlashAutoloadMode(1, status);
    EXPECT_EQ(status.getCode(), qokova::kStatusFeatureNotSupported);
    tStatus get;
    // A refused get answers all ones as its value.
    EXPECT_EQ(a.getFlashAutoloadMode(get), 0xFFFFFFFFu);
    EXPECT_EQ(get.getCode(), qokova::kStatusFeatureNotSupported);
    tStatus id;
    // The peer-to-peer endpoint query is not refused: it answers 0 with a success status.
    EXPECT_EQ(a.getP2PEndpointId(0, id), 0u);
    EXPECT_TRUE(id.isSuccess());
}

}  // namespace
}  // namespace fpgadevicetest

namespace fpgadevicetest {
namespace {

// A personality whose registers are not words is refused with the bad-argument code before anything is
// downloaded or enabled; the loaded personality's register set stays.
TEST_F(SessionTest, PersonalityWithMisalignedRegistersIsRefused) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get());
    const auto records = loopbackRecords();
    // Each pass starts from a fresh copy of the layout, so exactly one field is off by 2 at a
    // time.
    for (const int field : {0, 1, 2, 3}) {
        qokova::CommonRegisterSet registers = personalityRegisters();
        // The table of field pointers lets one loop body move a different register each pass.
        i32* target[] = {&registers.controlRegister, &registers.resetRegister, &registers.irqRegister,
                         &registers.signatureRegister};
        *target[field] += 2;
        tStatus status;
        bool downloaded = false;
        a.configurePersonality(bitfile.pages(), registers, 0, records, signatureOf(kSignatureA), -61141,
                               &downloaded, status);
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusInvalidParameter) << field;
        EXPECT_FALSE(downloaded);
        // The FPGA is still unprogrammed after every pass, so the alignment check comes before the
        // download.
        EXPECT_FALSE(fpga->programmed());
        EXPECT_EQ(context->irqHandler.getEnableOffset(), qokova::IrqHandler::kNotConfigured);
    }
    // No pass left a personality counted.
    EXPECT_EQ(context->personalityCount, 0);
}

// FIFO calls on an index whose record asked for no FIFO answer not-found and do nothing.
TEST_F(SessionTest, FifoCallsOnAnIndexWithoutAFifoAnswerNotFound) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get());
    auto records = loopbackRecords();
    // Clearing record 1's createFlag leaves index 1 without a FIFO, yet the personality still
    // configures.
    records[1].getDescriptor().createFlag = 0;
    tStatus status;
    bool downloaded = false;
    a.configurePersonality(bitfile.pages(), personalityRegisters(), 0, records, signatureOf(kSignatureA),
                           -61141, &downloaded, status);
    ASSERT_TRUE(status.isSuccess()) << status.getCode();
    std::vector<uint8_t> notRegistered(kPage);
    qokova::FifoSettings settings{};
    settings.address = reinterpret_cast<uint64_t>(notRegistered.data());
    settings.size = kPage;
    settings.mode = 2;
    const void* owner = this;
    tStatus deploy;
    a.deployFifoSettings(nullptr, owner, 1, settings, deploy);
    EXPECT_EQ(deploy.getCode(), nQOAPALS100::kStatusNotFound);
    tStatus start;
    a.startFifo(owner, 1, start);
    EXPECT_EQ(start.getCode(), nQOAPALS100::kStatusNotFound);
    tStatus acquire;
    bool timedOut = false;
    // Even with a timeout of 0xFFFFFFFF, the acquire returns at once with 0 bytes and not-found
    // instead of waiting.
    EXPECT_EQ(a.acquireFifoBytes(owner, 1, 16, 0xFFFFFFFF, &timedOut, acquire), 0u);
    EXPECT_EQ(acquire.getCode(), nQOAPALS100::kStatusNotFound);
    tStatus release;
    a.releaseFifoBytes(owner, 1, 16, release);
    EXPECT_EQ(release.getCode(), nQOAPALS100::kStatusNotFound);
    // The FIFO that exists still works.
    UserMemory memory(kPage);
    // The same settings, pointed at a UserMemory page and deployed to index 0, succeed.
    settings.address = memory.address();
    tStatus working;
    a.deployFifoSettings(nullptr, owner, 0, settings, working);
    EXPECT_TRUE(working.isSuccess()) << working.getCode();
}

}  // namespace
}  // namespace fpgadevicetest
