// A download a session asks for (qokova_downloadToFpga) replaces the image under every session that holds
// a personality. It is allowed when no personality is configured, or when the caller holds the only one;
// anyone else gets the in-use status, as a configure does, and nothing is programmed. A download, failed
// or not, leaves the IRQ path as it found it, and a wait parked before it hears the new image: the
// handler's enable writes the waiting nodes' mask back to the block the programming cleared.
#include <chrono>
#include <future>
#include <thread>

#include "core/platform/codes/platform_codes.h"
#include "tests/fpga/device_context_fixture.h"
#include "tests/fpga/download_record.h"
#include "tests/fpga/e2e_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
namespace {

using qokova::Session;

constexpr i32 kInUse = -61500;  // the holders' in-use status: what a refused download answers

// Spins until done() or the watchdog's real time passed; whether done() held.
template <typename Done>
bool within(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kInterleavingWatchdog;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class RequestedDownload : public DeviceContextFixture {
  protected:
    i64 download(Session& session, const Bitfile& bitfile) {
        tStatus status;
        session.downloadToFpga(bitfile.pages(), status);
        return status.getCode();
    }
    uint64_t programmings() { return fpga->counters().starts; }

    // The session's IRQ path works: the handler is enabled, a poll answers, and a wait without a
    // time-out hears an IRQ the logic raises while it waits (one that does not is ended after a few
    // seconds of real time, and fails the test).
    void expectIrqPathWorks(Session& session) {
        EXPECT_TRUE(context->irqHandler.isEnabled());
        EXPECT_TRUE(personality->irqEnabled());
        tStatus poll;
        bool timedOut = false;
        session.waitOnIrqs(0x2, 0, &timedOut, poll);
        EXPECT_EQ(poll.getCode(), 0);
        if (poll.isFatal()) return;
        tStatus wait;
        auto waiter = std::async(std::launch::async,
                                 [&] { return session.waitOnIrqs(0x2, 0xFFFFFFFF, &timedOut, wait); });
        EXPECT_TRUE(within([&] { return personality->irqMask() == 0x2; }));
        expectWaitHears(session, waiter, 0x2, wait, timedOut, "the wait did not hear the IRQ the logic raised");
        context->irqHandler.clearAbort();
    }

    // Raises irq on the logic: waiter, a wait of session without a time-out, must hear it. One that does
    // not within the watchdog is ended, and fails the test.
    void expectWaitHears(Session& session, std::future<u32>& waiter, u32 irq, const tStatus& wait,
                         const bool& timedOut, const char* failure) {
        personality->raise(irq);
        if (waiter.wait_for(kInterleavingWatchdog) != std::future_status::ready) {
            ADD_FAILURE() << failure;
            tStatus abort;
            session.abortWaits(qokova::kStatusWaitsAbortedByReset, abort);
        }
        EXPECT_EQ(waiter.get(), irq);
        EXPECT_EQ(wait.getCode(), 0);
        EXPECT_FALSE(timedOut);
        tStatus ack;
        session.acknowledgeIrqs(irq, ack);
    }
};

// Session B holds no personality (it never configured one, or it gave its one back) while A holds the
// only one: B's download of A's image or of another is refused with A's in-use status, programs nothing,
// and A's IRQ path goes on.
TEST_F(RequestedDownload, ASessionWithoutAPersonalityProgramsNothingUnderTheHolder) {
    Bitfile imageA(kSignatureA), imageB(kSignatureB);
    struct Case {
        const char* name;
        bool gaveBack;
        const Bitfile* image;
    };
    const Case cases[] = {
        {"never configured, the holder's image", false, &imageA},
        {"never configured, another image", false, &imageB},
        {"gave its personality back, the holder's image", true, &imageA},
        {"gave its personality back, another image", true, &imageB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session a(context.get()), b(context.get());
        bool downloaded = false;
        ASSERT_EQ(configure(a, imageA, kSignatureA, &downloaded, 0, kInUse), 0);
        if (c.gaveBack) {
            ASSERT_EQ(configure(b, imageA, kSignatureA, &downloaded, 0, kInUse), 0);
            b.releasePersonality(nullptr, false);
            ASSERT_EQ(b.getOwnPersonalities(), 0);
        }
        ASSERT_EQ(context->personalityCount, 1);
        const uint64_t before = programmings();
        EXPECT_EQ(download(b, *c.image), kInUse);
        EXPECT_EQ(programmings(), before) << "the FPGA was programmed under the holder";
        EXPECT_EQ(context->personalityCount, 1);
        expectIrqPathWorks(a);
    }
}

// Two personalities configured: neither holder nor a third session may download. Once one holder gives
// its personality back, only the one left may; and a session that holds two personalities (configured
// twice) is refused, as the count says.
TEST_F(RequestedDownload, WithTwoPersonalitiesNoneMayDownloadUntilOneHolderIsLeft) {
    Bitfile image(kSignatureA);
    Session a(context.get()), b(context.get()), c(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, image, kSignatureA, &downloaded, 0, kInUse), 0);
    ASSERT_EQ(configure(b, image, kSignatureA, &downloaded, 0, kInUse), 0);
    const uint64_t before = programmings();
    for (Session* session : {&a, &b, &c}) EXPECT_EQ(download(*session, image), kInUse);
    EXPECT_EQ(programmings(), before);

    b.releasePersonality(nullptr, false);
    ASSERT_EQ(context->personalityCount, 1);
    EXPECT_EQ(download(b, image), kInUse);
    EXPECT_EQ(download(c, image), kInUse);
    EXPECT_EQ(programmings(), before);
    EXPECT_EQ(download(a, image), 0);
    EXPECT_GT(programmings(), before);
    expectIrqPathWorks(a);

    ASSERT_EQ(configure(a, image, kSignatureA, &downloaded, 0, kInUse), 0);
    ASSERT_EQ(a.getOwnPersonalities(), 2);
    const uint64_t held = programmings();
    EXPECT_EQ(download(a, image), kInUse);
    EXPECT_EQ(programmings(), held);
}

// The holder's download of its own image, or of another (whose signature is not its personality's:
// -61018 after the programming), leaves its IRQ handler enabled: its waits go on hearing the logic.
// With no personality configured, a session that never configured one downloads (-61018: it has no
// signature) and leaves the handler as it was, enabled or not.
TEST_F(RequestedDownload, ADownloadLeavesTheIrqPathAsItFoundIt) {
    Bitfile imageA(kSignatureA), imageB(kSignatureB);
    for (const Bitfile* image : {&imageA, &imageB}) {
        SCOPED_TRACE(image == &imageA ? "the holder's own image" : "another image");
        Session a(context.get());
        bool downloaded = false;
        ASSERT_EQ(configure(a, imageA, kSignatureA, &downloaded, 0, kInUse), 0);
        EXPECT_EQ(download(a, *image), image == &imageA ? 0 : qokova::kStatusSignatureMismatch);
        expectIrqPathWorks(a);
    }
    for (const bool resetWhenLast : {false, true}) {
        SCOPED_TRACE(resetWhenLast ? "the last holder reset the logic" : "the last holder left it running");
        Session a(context.get()), b(context.get());
        bool downloaded = false;
        ASSERT_EQ(configure(a, imageA, kSignatureA, &downloaded, 0, kInUse), 0);
        a.releasePersonality(nullptr, resetWhenLast);
        ASSERT_EQ(context->personalityCount, 0);
        const bool enabled = context->irqHandler.isEnabled();
        ASSERT_EQ(enabled, !resetWhenLast);
        EXPECT_EQ(download(b, imageA), qokova::kStatusSignatureMismatch);
        EXPECT_EQ(context->irqHandler.isEnabled(), enabled);
        EXPECT_EQ(personality->irqEnabled(), enabled);
        if (enabled) expectIrqPathWorks(a);
    }
}

// A wait without a time-out that the holder parked before its own download hears the IRQ the new logic
// raises: the programming cleared the block's mask, and the enable gives it back.
TEST_F(RequestedDownload, AWaitParkedBeforeTheHoldersDownloadHearsTheNewImage) {
    Bitfile imageA(kSignatureA), imageB(kSignatureB);
    for (const Bitfile* image : {&imageA, &imageB}) {
        SCOPED_TRACE(image == &imageA ? "the holder's own image" : "another image");
        Session a(context.get());
        bool downloaded = false;
        ASSERT_EQ(configure(a, imageA, kSignatureA, &downloaded, 0, kInUse), 0);
        tStatus waitStatus;
        bool timedOut = true;
        auto waiter = std::async(std::launch::async,
                                 [&] { return a.waitOnIrqs(0x1, 0xFFFFFFFF, &timedOut, waitStatus); });
        ASSERT_TRUE(within([&] { return personality->irqMask() == 0x1; }));

        EXPECT_EQ(download(a, *image), image == &imageA ? 0 : qokova::kStatusSignatureMismatch);
        EXPECT_EQ(personality->irqMask(), 0x1u) << "the new logic's mask leaves the parked wait out";
        expectWaitHears(a, waiter, 0x1, waitStatus, timedOut, "the parked wait did not hear the IRQ the new logic raised");
    }
}

// End to end, as clients do it: A configured the only personality with its buffer, started
// its loopback FIFOs and waits on its IRQs; B, which never configured, and C, which gave its personality
// back, ask for downloads of A's image and of another. Both are refused with the in-use status, nothing
// is programmed, and A's FIFOs, buffer and IRQs go on as before.
class RequestedDownloadEndToEnd : public FpgaEndToEnd {
  protected:
    static constexpr uint32_t kHmbOffset = 0x10000;

    void SetUp() override { plugCardWithHmb(kHmbOffset); }
};

TEST_F(RequestedDownloadEndToEnd, OnlyTheHolderOfTheOnlyPersonalityReprograms) {
    constexpr uint64_t kRing = 4 * kPage;
    constexpr uint64_t kOwner = 0x1234;
    auto& holder = open();
    UserMemory tx(kRing), rx(kRing);
    ASSERT_EQ(startLoopback(holder, kOwner, tx, rx, kRing, kHmbOffset), 0);
    int32_t code = 0;
    auto buffer = harness.map(holder, 0x2000, 2 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    const uint64_t bus = block->descriptorAddress(0);

    auto& never = open();
    auto& gaveBack = open();
    bool downloaded = false;
    ASSERT_EQ(configure(gaveBack, kSignatureA, &downloaded, kHmbOffset), 0);
    EXPECT_FALSE(downloaded);
    releasePersonality(gaveBack, 0, false);

    const uint64_t before = fpga->counters().starts;
    for (const hostharness::File* file : {&never, &gaveBack}) {
        for (const auto& signature : {kSignatureA, kSignatureB})
            EXPECT_EQ(requestDownload(*file, signature), hosthw::VirtualBasecard::kInUseStatus);
    }
    EXPECT_EQ(fpga->counters().starts, before) << "the FPGA was programmed under the holder";

    // The holder's loopback still moves data, its buffer still serves it, its IRQs still reach it.
    expectLoopback(holder, kOwner, tx, rx);
    if (HasFatalFailure()) return;
    expectBufferServes(*block, *buffer, false, bus);
    int32_t status = 0;
    bool timedOut = true;
    auto waiter = std::async(std::launch::async,
                             [&] { return waitOnIrqs(holder, 0x4, 0xFFFFFFFF, &timedOut, &status); });
    EXPECT_TRUE(within([&] { return personality->irqMask() == 0x4; }));
    personality->raise(0x4);
    if (waiter.wait_for(kInterleavingWatchdog) != std::future_status::ready) {
        ADD_FAILURE() << "the holder's wait did not hear the IRQ its logic raised";
        StatusOnly in{0}, aborted{};
        call(never, kAbortWaits, in, aborted);
    }
    EXPECT_EQ(waiter.get(), 0x4u);
    EXPECT_EQ(status, 0);

    // The holder's own download goes through.
    harness.unmap(*buffer);
    EXPECT_EQ(requestDownload(holder, kSignatureA), 0);
    EXPECT_GT(fpga->counters().starts, before);
}

}  // namespace
}  // namespace fpgadevicetest
