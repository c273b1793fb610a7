// A configure changes the loaded personality's register set, the handler's IRQ offset, the signature and
// the handler only once the policy and every check have passed. A's handler stays on (A gave its
// personality back without a reset) and W waits on an IRQ of A's running image; B's configure of an image
// whose IRQ block lies elsewhere is held as it checks the FIFOs given back, then refused at C's, whose
// channel still runs. While B is held the handler still serves A's block: an IRQ the running image
// raises then reaches W, and the routine writes no mask into a block of the refused request.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/kal/clock_control.h"

#include "tests/fpga/fifo/stuck_channel_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace configure_checks_first {
namespace {

constexpr uint32_t kIrq = 0x4;
constexpr uint32_t kOtherIrqBlock = 0x9000;  // inside the window, outside every block of image A
constexpr int kConfigurer = 1;

// A configured image A and gave it back without a reset, so the handler stays on; C and D run their FIFOs
// beside it; B will configure, W will wait.
class ConfigureChecksFirst : public StuckChannel {
  protected:
    void SetUp() override {
        StuckChannel::SetUp();
        if (HasFatalFailure()) return;
        a_ = &open();
        b_ = &open();
        c_ = &open();
        d_ = &open();
        w_ = &open();
        startBesideHolder(*a_, *c_, *d_);
        ASSERT_FALSE(HasFatalFailure());
        releasePersonality(*a_, 0, false);
        ASSERT_TRUE(personality->irqEnabled());
    }
    // W waits kLimitMs for kIrq; B's configure naming kOtherIrqBlock is held once it has moved the IRQ
    // offset there (handler off, image A running), and W's wait runs out meanwhile.
    struct RunOut {
        int32_t configured;
        bool ended;
        bool timedOut;
        WaitEnd end;
        std::vector<hosthw::Access> accesses;  // the bus traffic while the configure was held
    };
    static constexpr uint32_t kLimitMs = 50;
    RunOut runOutWhileTheOffsetIsMoved();

    hostharness::File *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *d_ = nullptr, *w_ = nullptr;
};

TEST_F(ConfigureChecksFirst, TheHandlerServesTheRunningImageWhileTheChecksRun) {
    auto& b = *b_;
    auto& c = *c_;
    auto& d = *d_;
    auto& w = *w_;
    keepFromStopping(kLoopbackRx, true);
    EXPECT_EQ(fifoCall(c, kUnreserveFifo, kOwnerC, kLoopbackRx), kChannelDidNotStop);
    auto* context = device->getFpgaContext();
    const uint32_t runningOffset = context->irqHandler.getEnableOffset();
    auto wait = parkIrqWait(w, kIrq, kIrq);

    void* manager = Interleaving::firstMutexOf([&] { context->fpga.getFifoManager().getTableSize(); });
    ASSERT_NE(manager, nullptr);
    Interleaving steps({{kConfigurer, manager, true}});
    auto configured = std::async(std::launch::async, [&] {
        Interleaving::playRole(kConfigurer);
        bool downloaded = true;
        const int32_t status = configure(b, kSignatureB, &downloaded, 0xFFFFFFFF, [](ConfigureIn& in) {
            reinterpret_cast<uint32_t*>(in.personality)[2] = kOtherIrqBlock;
        });
        EXPECT_FALSE(downloaded);
        return status;
    });
    mustHappen(steps.await(0), "the configure never checked the FIFOs");
    EXPECT_EQ(context->irqHandler.getEnableOffset(), runningOffset)
        << "the IRQ offset moved before the checks";
    personality->raise(kIrq);
    // The held configure goes on before anything else ends the wait (a removal would wait for it).
    const bool heard = wait.wait_for(kParkedWaitWatchdog) == std::future_status::ready;
    EXPECT_TRUE(heard) << "the running image's IRQ woke nobody";
    steps.let(0);
    EXPECT_EQ(configured.get(), kChannelDidNotStop);
    const WaitEnd end = endOfIrqWait(wait, "the wait did not end");
    if (heard) {
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.asserted, kIrq);
    }

    EXPECT_TRUE(personality->irqEnabled());
    EXPECT_EQ(context->irqHandler.getEnableOffset(), runningOffset);
    tStatus ack;  // no ioctl acknowledges
    context->irqHandler.acknowledgeIrqs(kIrq, ack);
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running) << "the refused configure stopped D's FIFO";
    EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
    keepFromStopping(kLoopbackRx, false);
    expectCleanUnload();
}

// Once the checks have passed, the configure turns the handler off at the running block and only then
// moves the IRQ offset to the request's. Held there (its stops still to come), image A still runs: a
// wait of W that times out then writes no mask into A's logic at the block of image B.
class HeldOnceTheOffsetMoved {
  public:
    HeldOnceTheOffsetMoved(qokova::IrqHandler& irq, void* mutex) {
        irq_ = &irq;
        mutex_ = mutex;
        held_.store(false);
        goes_.store(false);
        hostkal::setMutexObserver(observe);
    }
    ~HeldOnceTheOffsetMoved() {
        goes_.store(true);
        hostkal::setMutexObserver(nullptr);
    }
    static void playRole() { role() = true; }
    bool held() const {
        return basecard_test::eventually([] { return held_.load(); });
    }
    void let() { goes_.store(true); }

  private:
    static bool& role() {
        thread_local bool configurer = false;
        return configurer;
    }
    static void observe(void* handle, bool acquired) {
        if (!role() || !acquired || handle != mutex_ || held_.load()) return;
        if (irq_->getEnableOffset() != kOtherIrqBlock) return;
        held_.store(true);
        while (!goes_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static inline qokova::IrqHandler* irq_ = nullptr;
    static inline void* mutex_ = nullptr;
    static inline std::atomic<bool> held_{false}, goes_{false};
};

ConfigureChecksFirst::RunOut ConfigureChecksFirst::runOutWhileTheOffsetIsMoved() {
    RunOut out{};
    auto& b = *b_;
    auto& w = *w_;
    auto* context = device->getFpgaContext();
    // W's wait sees out the configure's hold in real time; the test moves the clock past its limit.
    hostkal::setVirtualWaitGrace(30'000'000);
    auto wait = fpgadevicetest::parkIrqWait(*personality, kIrq, [&] {
        WaitEnd end{};
        end.asserted = waitOnIrqs(w, kIrq, kLimitMs, &out.timedOut, &end.status);
        return end;
    });

    void* manager = Interleaving::firstMutexOf([&] { context->fpga.getFifoManager().getTableSize(); });
    EXPECT_NE(manager, nullptr);
    HeldOnceTheOffsetMoved hold(context->irqHandler, manager);
    auto configured = std::async(std::launch::async, [&] {
        HeldOnceTheOffsetMoved::playRole();
        bool downloaded = false;
        return configure(b, kSignatureB, &downloaded, 0xFFFFFFFF, [](ConfigureIn& in) {
            reinterpret_cast<uint32_t*>(in.personality)[2] = kOtherIrqBlock;
        });
    });
    mustHappen(hold.held(), "the configure never moved the IRQ offset");
    card->log().clear();
    hostkal::advanceVirtualClock(uint64_t{2} * kLimitMs * 1'000'000);
    out.ended = wait.wait_for(kParkedWaitWatchdog) == std::future_status::ready;
    out.accesses = card->log().take();
    hostkal::resetClockSettings();
    hold.let();
    out.configured = configured.get();
    out.end = wait.get();
    return out;
}

TEST_F(ConfigureChecksFirst, AWaitThatTimesOutAfterTheOffsetMovedWritesNoMaskIntoTheRunningImage) {
    const RunOut run = runOutWhileTheOffsetIsMoved();
    EXPECT_EQ(run.configured, 0);
    EXPECT_TRUE(run.ended) << "the wait outlived its limit";
    EXPECT_TRUE(run.timedOut);
    if (run.ended) EXPECT_EQ(run.end.status, 0);
    const uint64_t strayMask = hosthw::fpga::HostFpga::kWindowOffset + kOtherIrqBlock + 8;
    for (const hosthw::Access& access : run.accesses)
        EXPECT_FALSE(access.bar == 0 && access.offset == strayMask && access.write)
            << "a mask was written at the other image's block while image A ran";
    expectCleanUnload();
}

// The same hold, for a wait that runs out: its look at the status (a card gone is no time-out) reads the
// block of the image that runs, and only while the handler is on there. Held with the handler off and the
// offset on B's block, the look reads nothing: where that range of image A reads all ones, the wait still
// answers its time-out (not a card gone), and where it reads zero nothing of it is read either.
class TimeOutLook : public ConfigureChecksFirst, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TimeOutLook, ReadsNothingOfTheOtherBlockWhileTheOffsetIsMoved) {
    const uint64_t otherBlock = hosthw::fpga::HostFpga::kWindowOffset + kOtherIrqBlock;
    for (const uint64_t offset : {otherBlock, otherBlock + 8, otherBlock + 12})
        card->bar0().store(offset, 4, GetParam());
    const RunOut run = runOutWhileTheOffsetIsMoved();
    EXPECT_EQ(run.configured, 0);
    EXPECT_TRUE(run.ended) << "the wait outlived its limit";
    EXPECT_EQ(run.end.status, 0) << "the time-out was answered as a card gone";
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.end.asserted, 0u);
    for (const hosthw::Access& access : run.accesses)
        EXPECT_FALSE(access.bar == 0 && access.offset >= otherBlock && access.offset < otherBlock + 16)
            << "the look reached the other image's block at " << std::hex << access.offset
            << " while image A ran";
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(OtherBlockReads, TimeOutLook, ::testing::Values(0u, 0xFFFFFFFFu),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0 ? std::string("Zero") : std::string("AllOnes");
                         });

// The image runs and A holds it, its handler on and W's wait parked on A's block. B configures the same
// image (no download) naming another IRQ block: the running image's block is the one its holders' waits
// hear, so B is refused (the FPGA in use) with the handler left there, and the IRQ the image raises
// reaches W.
TEST_F(ConfigureChecksFirst, ASecondConfigureOfTheRunningImageLeavesItsIrqBlockServed) {
    auto& a = open();
    auto& b = open();
    auto& w = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    ASSERT_EQ(configure(w, kSignatureA, &downloaded), 0);
    auto* context = device->getFpgaContext();
    const uint32_t runningOffset = context->irqHandler.getEnableOffset();
    auto wait = parkIrqWait(w, kIrq, kIrq);
    const int32_t status = configure(b, kSignatureA, &downloaded, 0xFFFFFFFF, [](ConfigureIn& in) {
        reinterpret_cast<uint32_t*>(in.personality)[2] = kOtherIrqBlock;
    });
    EXPECT_EQ(status, -61141);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(context->irqHandler.getEnableOffset(), runningOffset);
    personality->raise(kIrq);
    const bool heard = wait.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(heard) << "the running image's IRQ woke nobody";
    const WaitEnd end = endOfIrqWait(wait, "the wait did not end");
    if (heard) EXPECT_EQ(end.asserted, kIrq);
    expectCleanUnload();
}

}  // namespace
}  // namespace configure_checks_first
}  // namespace fpgadevicetest
