// Several sessions at once: IRQ waits, FIFO traffic, reset, abort and abortWaits. Everything ends on
// its own (bounded loops, virtual-clock time-outs); the host's lock-order checker sees every lock.
#include <atomic>
#include <cstring>
#include <vector>
#include <thread>

#include "tests/fpga/device_context_fixture.h"

namespace fpgadevicetest {
namespace {

using qokova::Session;

class Concurrency : public DeviceContextFixture {};

// A wait ends normally, by time-out, or with the code of a reset, an abort or an abortWaits.
bool waitOutcome(i64 code) {
    // -61999 is the code that every abortWaits call in this file passes. A time-out reports code
    // 0, and so does a normal wake.
    return code == 0 || code == qokova::kStatusWaitsAbortedByReset || code == -61999;
}

// Every thread loops a bounded number of times, so each join ends however the calls interleave.
// The woken count is never checked, because a reset or abort may end any wait.
TEST_F(Concurrency, WaitsFifoTrafficResetAndAbortTogether) {
    Bitfile bitfile(kSignatureA);
    Session owner(context.get()), waiterA(context.get()), waiterB(context.get()), fifoUser(context.get()),
        resetter(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(owner, bitfile, kSignatureA, &downloaded), 0);

    std::atomic<bool> done{false};
    std::atomic<int> woken{0};
    auto waiter = [&](Session& session, u32 irqs) {
        for (int i = 0; i < 40; ++i) {
            tStatus status;
            bool timedOut = false;
            // A nonzero return is the mask of IRQs that ended the wait.
            if (session.waitOnIrqs(irqs, 20, &timedOut, status) != 0) ++woken;
            EXPECT_TRUE(waitOutcome(status.getCode())) << status.getCode();
        }
    };
    std::thread a(waiter, std::ref(waiterA), 0x1u);
    // Waiter b listens on IRQs 2 and 4 (0x6); waiter a listens on IRQ 1.
    std::thread b(waiter, std::ref(waiterB), 0x6u);
    std::thread raiser([&] {
        for (int i = 0; i < 200 && !done.load(); ++i) {
            // The raised bit cycles 1, 2, 4 as i goes 0, 1, 2.
            personality->raise(1u << (i % 3));
            tStatus status;
            // 0x7 covers all three bits the raiser sets.
            owner.acknowledgeIrqs(0x7, status);
            std::this_thread::yield();
        }
    });

    constexpr uint64_t kRing = 4 * kPage;
    UserMemory txMemory(kRing), rxMemory(kRing);
    std::thread fifo([&] {
        const void* caller = &fifoUser;
        qokova::FifoSettings tx{}, rx{};
        tx.address = txMemory.address();
        tx.size = kRing;
        tx.mode = 2;
        // rx copies tx's size and mode; only its address changes next.
        rx = tx;
        rx.address = rxMemory.address();
        tStatus setup;
        fifoUser.deployFifoSettings(nullptr, caller, 0, tx, setup);
        fifoUser.deployFifoSettings(nullptr, caller, 1, rx, setup);
        EXPECT_TRUE(setup.isSuccess()) << setup.getCode();
        uint64_t sent = 0, received = 0;
        for (int i = 0; i < 60; ++i) {
            tStatus status;
            // Both FIFOs are restarted every round with their results ignored, because the
            // controller's resets and aborts run alongside.
            fifoUser.startFifo(caller, 1, status);
            fifoUser.startFifo(caller, 0, status);
            bool timedOut = false;
            // The acquire target is cumulative: after 1024 bytes sent, it asks for 1536. The
            // release happens only if that many are available, the status is not fatal and the
            // wait did not time out.
            if (fifoUser.acquireFifoBytes(caller, 0, sent + 512, 10, &timedOut, status) >= sent + 512 &&
                !status.isFatal() && !timedOut) {
                fifoUser.releaseFifoBytes(caller, 0, 512, status);
                if (!status.isFatal()) sent += 512;
            }
            tStatus receive;
            const uint64_t available =
                fifoUser.acquireFifoBytes(caller, 1, received + 512, 10, &timedOut, receive);
            if (!receive.isFatal() && !timedOut && available >= received + 512) {
                fifoUser.releaseFifoBytes(caller, 1, 512, receive);
                if (!receive.isFatal()) received += 512;
            }
        }
    });
    // With i from 0 to 9, resets run at 0, 3, 6 and 9 and aborts at 1, 4 and 7. abortWaits runs at
    // 2, 5 and 8, each followed by a reset whose status goes unchecked.
    std::thread controller([&] {
        for (int i = 0; i < 10; ++i) {
            tStatus status;
            switch (i % 3) {
                case 0:
                    resetter.reset(status);
                    break;
                case 1:
                    resetter.abort(status);
                    break;
                default:
                    resetter.abortWaits(-61999, status);
                    tStatus clear;
                    resetter.reset(clear);
                    break;
            }
            EXPECT_TRUE(status.isSuccess()) << status.getCode();
            std::this_thread::yield();
        }
    });

    controller.join();
    a.join();
    b.join();
    fifo.join();
    // done is set only after the waiters and FIFO thread have ended, so IRQs keep coming while
    // they run, up to 200 raises.
    done.store(true);
    raiser.join();
    // The FPGA is still usable by its sessions afterwards.
    tStatus status;
    // A write and read-back through the owner shows that its session still works after all the
    // resets and aborts.
    owner.write32(0x4000, 5, status);
    EXPECT_EQ(owner.read32(0x4000, status), 5u);
    EXPECT_TRUE(status.isSuccess());
}

// Settings change the FIFO's mode under the FIFO's mutex while abortWaits reads it under the manager's:
// the two must not race.
TEST_F(Concurrency, AbortWaitsWhileSettingsChangeTheMode) {
    Bitfile bitfile(kSignatureA);
    Session owner(context.get()), other(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(owner, bitfile, kSignatureA, &downloaded), 0);
    constexpr uint64_t kRing = 4 * kPage;
    UserMemory memory(kRing);
    std::atomic<bool> done{false};
    std::thread deployer([&] {
        for (int i = 0; i < 200; ++i) {
            qokova::FifoSettings settings{};
            settings.address = memory.address();
            settings.size = kRing;
            // Odd rounds deploy mode 1 and even rounds mode 2, so every deploy changes the mode.
            settings.mode = (i % 2) != 0 ? 1 : 2;
            tStatus status;
            owner.deployFifoSettings(nullptr, &owner, 1, settings, status);
            EXPECT_TRUE(status.isSuccess()) << status.getCode();
        }
        done.store(true);
    });
    while (!done.load()) {
        tStatus status;
        // The abortWaits status is not checked, because only the overlap with the deploys is under
        // test.
        other.abortWaits(-61999, status);
        std::this_thread::yield();
    }
    deployer.join();
}

// A receiver blocks in an acquire without limit while its session unreserves the FIFO (before or after
// the sender's data): the acquire ends, either with the data, which must be the round's, or with the
// unreserve's abort (or, when the unreserve came first, finding the FIFO without a buffer). The FIFOs
// carry every round's data afresh.
TEST_F(Concurrency, UnreserveRacesABlockedAcquire) {
    Bitfile bitfile(kSignatureA);
    Session session(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(session, bitfile, kSignatureA, &downloaded), 0);
    constexpr uint64_t kRing = 4 * kPage;
    constexpr uint64_t kChunk = 512;
    UserMemory tx(kRing), rx(kRing);
    const void* owner = &session;
    int delivered = 0, aborted = 0;
    for (int round = 0; round < 40; ++round) {
        qokova::FifoSettings settings{};
        settings.address = tx.address();
        settings.size = kRing;
        settings.mode = 2;
        tStatus setup;
        session.deployFifoSettings(nullptr, owner, 0, settings, setup);
        settings.address = rx.address();
        session.deployFifoSettings(nullptr, owner, 1, settings, setup);
        session.startFifo(owner, 1, setup);
        session.startFifo(owner, 0, setup);
        ASSERT_TRUE(setup.isSuccess()) << setup.getCode();
        // Zeroing the chunk means a round whose data never reached rx cannot pass the byte check.
        std::memset(rx.data(), 0, kChunk);

        tStatus receive;
        uint64_t received = 0;
        std::thread receiver([&] {
            bool timedOut = false;
            // A limit of 0xFFFFFFFF is the unlimited wait, so only data or the unreserve can end
            // this acquire.
            received = session.acquireFifoBytes(owner, 1, kChunk, 0xFFFFFFFF, &timedOut, receive);
        });
        // Even rounds send 512 bytes valued (round * 31 + i) mod 256; for example, round 2 at i =
        // 10 gives 72. Odd rounds send nothing, so their receiver can end only through the
        // unreserve.
        if (round % 2 == 0) {
            tStatus send;
            bool timedOut = false;
            ASSERT_GE(session.acquireFifoBytes(owner, 0, kChunk, 1000, &timedOut, send), kChunk);
            for (uint64_t i = 0; i < kChunk; ++i) tx.data()[i] = static_cast<uint8_t>(round * 31 + i);
            session.releaseFifoBytes(owner, 0, kChunk, send);
            ASSERT_TRUE(send.isSuccess()) << send.getCode();
        }
        std::this_thread::yield();
        tStatus unreserve;
        session.unreserveFifo(owner, 1, unreserve);
        EXPECT_TRUE(unreserve.isSuccess()) << unreserve.getCode();
        receiver.join();
        // A success means the data arrived before the unreserve, so its bytes must be this
        // round's.
        if (receive.isSuccess()) {
            ASSERT_GE(received, kChunk);
            for (uint64_t i = 0; i < kChunk; ++i)
                ASSERT_EQ(rx.data()[i], static_cast<uint8_t>(round * 31 + i)) << round << " " << i;
            ++delivered;
        } else {
            EXPECT_TRUE(receive.getCode() == nQOAPALS100::kStatusAborted ||
                        receive.getCode() == nQOAPALS100::kStatusNoSession)
                << receive.getCode();
            ++aborted;
        }
        tStatus cleanup;
        // The transmit FIFO is unreserved as well, so the next round deploys both FIFOs afresh.
        session.unreserveFifo(owner, 0, cleanup);
        EXPECT_TRUE(cleanup.isSuccess()) << cleanup.getCode();
    }
    // The 20 odd rounds ensure aborts occur, and every round counts exactly once in one of the two
    // branches.
    EXPECT_GT(aborted, 0);  // the odd rounds send nothing
    EXPECT_EQ(delivered + aborted, 40);
}

// Calls of a poisoned session from several threads at once, and a configure that rewrites the IRQ
// offsets while abortWaits and the interrupt routine read them: no two of these race.
TEST_F(Concurrency, PoisonedSessionAndConfigureBesideAbortsAndInterrupts) {
    Bitfile bitfile(kSignatureA);
    Session owner(context.get()), configurer(context.get()), aborter(context.get()), stale(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(owner, bitfile, kSignatureA, &downloaded), 0);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // Two threads set different poison codes on the same session; whichever code stands, each
        // read must come back fatal.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                stale.setPoisonCode(t == 0 ? qokova::kStatusSessionInvalidatedByReset : -52022);
                tStatus status;
                stale.read32(0x4000, status);
                EXPECT_TRUE(status.isFatal());
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            bool again = false;
            // The same image is configured and released 20 times. The download flag is not
            // checked.
            EXPECT_EQ(configure(configurer, bitfile, kSignatureA, &again), 0);
            configurer.releasePersonality(nullptr, false);
        }
        done.store(true);
    });
    threads.emplace_back([&] {
        // The aborter keeps raising IRQ 1 and calling abortWaits until the configure loop has
        // finished.
        while (!done.load()) {
            tStatus status;
            aborter.abortWaits(-61999, status);
            personality->raise(1);
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads) thread.join();
    // After all the repeated configure and release calls, the context must still hold exactly one
    // personality.
    EXPECT_EQ(context->personalityCount, 1);
}

}  // namespace
}  // namespace fpgadevicetest
