// A client inside a partition write that polls a flash engine which stays busy: the card is unplugged
// meanwhile. The poll ends by its own deadline, the removal completes after it, the client gets its
// answer, and nothing is left behind.
#include "tests/ioctl/calibration/calibration_rig.h"

#include <atomic>
#include <thread>

namespace calibration_test {
namespace {

using Removal = Instrument;

TEST_F(Removal, UnplugWhileAWriteWaitsForTheFlashEngine) {
    start();
    const rfplatki::FlashId id = basecardId();
    const uint32_t number = sequence(4, id);
    hosthw::flash::FlashEngine& engine = card->boards().modem().flashEngine();
    engine.setBusyReads(0xFFFFFFFF);  // every started operation stays busy
    const uint64_t readsBefore = engine.statusReads();

    std::atomic<bool> done{false};
    int32_t status = 0;
    const Bytes data = pattern(200, 6);
    std::thread client([&] {
        rec::tIn_rfplat_writePartition in{};
        in.partitionId = 4;
        in.buffer = ioctlclient::userAddress(data.data());
        in.size = static_cast<uint32_t>(data.size());
        in.flag = 1;
        in.flashId = record(id);
        in.sequence = number;
        rec::tOut_rfplat_writePartition out{};
        status = call(codes::rfplat_writePartition, in, out).status;
        done = true;
    });
    // The client is polling once the engine sees its status reads.
    while (engine.statusReads() == readsBefore && !done) std::this_thread::yield();
    EXPECT_TRUE(harness.unplug(card->function()));
    client.join();
    EXPECT_TRUE(done);
    EXPECT_LT(status, 0) << "the engine never finished";
    hostkal::setAllMemoryIsUser(false);
    harness.close(file);
    EXPECT_TRUE(harness.unload().clean());
    card->fpga().setNext(&card->boards());
    card.reset();
    cable.reset();
}

}  // namespace
}  // namespace calibration_test
