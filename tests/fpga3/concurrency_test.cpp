// Several sessions at once: IRQ waits, FIFO traffic, reset, abort and abortWaits. Everything ends on
// its own (bounded loops, virtual-clock time-outs); the host's lock-order checker sees every lock.
#include <atomic>
#include <thread>

#include "tests/fpga3/fpga3_fixture.h"

namespace fpga3test {
namespace {

using qokova::Session;

// Adds nothing to Fpga3Fixture; the named subclass only gives these tests their own suite name.
class Concurrency : public Fpga3Fixture {};

// A wait ends normally, by time-out, or with the code of a reset, an abort or an abortWaits.
bool waitOutcome(i64 code) {
    // -61999 is the code the controller threads below pass to abortWaits, so a wait ended by that
    // call reports it back; a normal end and a time-out both leave status 0.
    return code == 0 || code == qokova::kStatusWaitsAbortedByReset || code == -61999;
}

TEST_F(Concurrency, WaitsFifoTrafficResetAndAbortTogether) {
    Bitfile bitfile(kSignatureA);
    // Five sessions on one context, one per role: the owner configures and acknowledges, two wait,
    // one moves FIFO data and one resets and aborts.
    Session owner(context.get()), waiterA(context.get()), waiterB(context.get()), fifoUser(context.get()),
        resetter(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(owner, bitfile, kSignatureA, &downloaded), 0);

    std::atomic<bool> done{false};
    std::atomic<int> woken{0};
    // Each waiter makes 40 waits with time-out 20. Woken counts the calls that returned a nonzero
    // asserted mask, and every status must be an accepted wait outcome, whichever disturbance hit
    // that wait.
    auto waiter = [&](Session& session, u32 irqs) {
        for (int i = 0; i < 40; ++i) {
            tStatus status;
            bool timedOut = false;
            if (session.waitOnIrqs(irqs, 20, &timedOut, status) != 0) ++woken;
            EXPECT_TRUE(waitOutcome(status.getCode())) << status.getCode();
        }
    };
    // Waiter A takes bit 0 and waiter B bits 1 and 2, so the raiser's rotation over 1, 2 and 4
    // reaches both.
    std::thread a(waiter, std::ref(waiterA), 0x1u);
    std::thread b(waiter, std::ref(waiterB), 0x6u);
    std::thread raiser([&] {
        for (int i = 0; i < 200 && !done.load(); ++i) {
            // Bit i % 3 cycles through 1, 2 and 4; acknowledging all three bits through the owner
            // after each raise lets the next raise be seen again.
            personality->raise(1u << (i % 3));
            tStatus status;
            owner.acknowledgeIrqs(0x7, status);
            std::this_thread::yield();
        }
    });

    constexpr uint64_t kRing = 4 * kPage;
    UserMemory txMemory(kRing), rxMemory(kRing);
    std::thread fifo([&] {
        // The session's address is the caller identity for every FIFO call of this thread. FIFO 0
        // sends and FIFO 1 receives, both in mode 2; rx copies tx and then takes its own ring.
        const void* caller = &fifoUser;
        qokova::FifoSettings tx{}, rx{};
        tx.address = txMemory.address();
        tx.size = kRing;
        tx.mode = 2;
        rx = tx;
        rx.address = rxMemory.address();
        tStatus setup;
        fifoUser.deployFifoSettings(nullptr, caller, 0, tx, setup);
        fifoUser.deployFifoSettings(nullptr, caller, 1, rx, setup);
        EXPECT_TRUE(setup.isSuccess()) << setup.getCode();
        uint64_t sent = 0, received = 0;
        // Each of the 60 rounds starts both FIFOs again, then moves 512 bytes each way only when
        // the acquire had no fatal status and no time-out; sent and received grow only after a
        // non-fatal release.
        for (int i = 0; i < 60; ++i) {
            tStatus status;
            fifoUser.startFifo(caller, 1, status);
            fifoUser.startFifo(caller, 0, status);
            bool timedOut = false;
            // The acquire asks for the running total: after two successful rounds sent is 1024, so
            // it asks for 1536 and waits at most 10 for it.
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
    std::thread controller([&] {
        for (int i = 0; i < 10; ++i) {
            tStatus status;
            // Ten rounds: i = 0, 3, 6, 9 reset, i = 1, 4, 7 abort, i = 2, 5, 8 abortWaits followed
            // by a reset whose status goes unchecked, so later waits are not left aborted.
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

    // The raiser stops only after the waiters and the FIFO thread have joined, so raises keep
    // coming for as long as any wait can run.
    controller.join();
    a.join();
    b.join();
    fifo.join();
    done.store(true);
    raiser.join();
    // The FPGA is still usable by its sessions afterwards.
    tStatus status;
    // After all the disturbances, a write of 5 at 0x4000 read back through the owner shows the
    // FPGA still answers.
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
            // Odd i deploys mode 1 and even i mode 2, so consecutive deployments always change the
            // mode of FIFO 1.
            settings.mode = (i % 2) != 0 ? 1 : 2;
            tStatus status;
            owner.deployFifoSettings(nullptr, &owner, 1, settings, status);
            EXPECT_TRUE(status.isSuccess()) << status.getCode();
        }
        done.store(true);
    });
    // The main thread calls abortWaits from another session for as long as the deployer runs, so
    // mode changes overlap abortWaits calls.
    while (!done.load()) {
        tStatus status;
        other.abortWaits(-61999, status);
        std::this_thread::yield();
    }
    deployer.join();
}

}  // namespace
}  // namespace fpga3test
