// A drain (a suspension that closes the I/O gate, until its resume) beside an acquire on another
// thread: an acquire that ends itself because it parked while the drain code still stood ends only
// itself, and its FIFO serves the next acquire.
#include <chrono>
#include <future>

#include "tests/fpga/interleaving.h"
#include "tests/fpga/session/drain_aborts_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace drain_aborts {
namespace {

constexpr int kResumer = 1;  // the role of the thread that ends the drain

// The resume is held where an acquire parks after the drain's work is undone but before the drain code
// goes (a resume that walks the FIFOs under the manager's mutex has done so once it lets it go): the
// acquire ends itself, and only itself.
TEST_F(DrainAborts, AnAcquireThatParksAsTheResumeEndsTheDrainEndsOnlyItself) {
    auto& client = open();
    ASSERT_EQ(startLoopback(client, kOwner, tx_, rx_, kRing), 0);
    // The drain as the suspension runs it, with the gate left open so that the client can start its FIFO
    // again and park in the drain's last moments.
    wqtkova::AtomicKovaDeviceContext* context = device->getFpgaContext();
    tStatus drained;
    context->beginDrain(kNotAcceptingIO, drained);
    restartFifos(client);

    void* manager = Interleaving::firstMutexOf([&] {
        context->fpga.getFifoManager().getTableSize();  // takes only the manager's mutex
    });
    ASSERT_NE(manager, nullptr);
    Interleaving steps({{kResumer, manager, false}});
    auto resumed = std::async(std::launch::async, [&] {
        Interleaving::playRole(kResumer);
        context->endDrain();
    });
    // A resume that takes no FIFO manager's mutex is never held: it just ends.
    steps.awaitOr(0, [&] { return resumed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Parked in the window it ends itself with the drain's code; after the resume it times out.
    const int32_t first = shortAcquire(client);
    EXPECT_TRUE(first == kNotAcceptingIO || first == 0) << first;
    steps.let(0);
    ASSERT_EQ(resumed.wait_for(kInterleavingWatchdog), std::future_status::ready);

    EXPECT_EQ(shortAcquire(client), 0) << "the acquire's own end aborted its whole FIFO";
    EXPECT_EQ(fifoCall(client, kStopFifo, kOwner, kRx), 0);
    EXPECT_EQ(fifoCall(client, kStartFifo, kOwner, kRx), 0);
    EXPECT_EQ(shortAcquire(client), 0);
}

}  // namespace
}  // namespace drain_aborts
}  // namespace fpgadevicetest
