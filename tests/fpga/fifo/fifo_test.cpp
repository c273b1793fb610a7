// Board FIFOs, FPGA FIFOs and the FIFO manager against FIFO blocks of the virtual FPGA: the start and
// stop handshakes, hand-overs, a loopback pair fed and drained with the data intact, acquire and
// release, states, reservations between sessions (waits aborted from another thread:
// threads/fifo/fpga_fifo_waits_test).
#include <gtest/gtest.h>

#include <cstring>

#include "fpga/fifo/fpga_fifos_fixture.h"

namespace {

using namespace fpgafifostest;

class BoardFifos : public FifoFixture {
  protected:
    // A board FIFO over size bytes of user memory.
    qokova::IBoardFifo* make(uint8_t direction, uint64_t size, tStatus& status) {
        qokova::IBoardFifo* fifo = boardFifos->createFifo(
            direction == 1 ? 0 : 1, direction == 1 ? kTxOffset : kRxOffset, direction, status);
        memory = std::make_unique<UserMemory>(size);
        pages.size = size;
        pages.offset = 0;
        pages.handle = nQOKAL220_tPageList_createFromUser(memory->address(), size / kPage, 16);
        fifo->setBuffer(&pages, status);
        return fifo;
    }
    void TearDown() override {
        boardFifos->destroyFifo(fifo);
        nQOKAL220_tPageList_destroy(pages.handle);
        pages.clear();
        memory.reset();
        FifoFixture::TearDown();
    }
    qokova::IBoardFifo* fifo = nullptr;
    std::unique_ptr<UserMemory> memory;
    tPageList pages;
};

TEST_F(BoardFifos, HostToFpgaAcquireAndWholeBufferRelease) {
    auto& block = addBlock(kTxOffset, 0, true);
    tStatus status;
    fifo = make(1, 8192, status);
    ASSERT_TRUE(status.isSuccess());
    fifo->start(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(block.takeControlWrites(), (std::vector<uint32_t>{4, 0x10, 2}));
    bool timedOut = true;
    EXPECT_EQ(fifo->acquire(1000, 0, &timedOut, status), 8192u);  // ring space, at once
    EXPECT_FALSE(timedOut);
    fifo->release(3000, status);
    EXPECT_EQ(block.state().moved, 3000u);  // the channel moved what was handed over
    EXPECT_EQ(fifo->acquire(9000, 0, &timedOut, status), 8192u + 3000u);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(fifo->acquire(12000, 10, &timedOut, status), 8192u + 3000u);
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(block.takeHandOvers(), (std::vector<uint32_t>{3000}));

    // Whole-buffer mode: nothing handed over until the whole ring was released, then 0x400 once.
    fifo->stop(status);
    fifo->setMode(1, status);
    fifo->start(status);
    ASSERT_TRUE(status.isSuccess());
    block.takeControlWrites();
    fifo->release(4096, status);
    fifo->release(4096, status);
    fifo->release(4096, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(block.takeControlWrites(), (std::vector<uint32_t>{0x400}));
    EXPECT_TRUE(block.takeHandOvers().empty());

    // Mode 2 ends whole-buffer mode; another mode is refused with nothing written.
    fifo->setMode(2, status);
    EXPECT_EQ(block.takeControlWrites(), (std::vector<uint32_t>{0x200}));
    fifo->setMode(3, status);
    EXPECT_EQ(status.getCode(), fc::kStatusInvalidMode);
    EXPECT_TRUE(block.takeControlWrites().empty());
    tStatus stopStatus;
    fifo->stop(stopStatus);
    EXPECT_TRUE(stopStatus.isSuccess());
    EXPECT_TRUE(bridge->channelState(0).stopped);
}

TEST_F(BoardFifos, FpgaToHostHandsTheRingOverAtStart) {
    auto& block = addBlock(kRxOffset, 1, false);
    tStatus status;
    fifo = make(0, 4096, status);
    fifo->start(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(block.takeControlWrites(), (std::vector<uint32_t>{4, 0x10, 2}));
    EXPECT_EQ(block.takeHandOvers(), (std::vector<uint32_t>{4096}));
    fifo->release(512, status);
    EXPECT_EQ(block.takeHandOvers(), (std::vector<uint32_t>{512}));
    fifo->release(uint64_t{1} << 32, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);
    // Stop: disable, reset; the reset FPGA side ends the channel's stream (no stop command).
    card->log().clear();
    tStatus stopStatus;
    fifo->stop(stopStatus);
    EXPECT_TRUE(stopStatus.isSuccess());
    EXPECT_EQ(block.takeControlWrites(), (std::vector<uint32_t>{4, 1}));
    for (const hosthw::Access& a : card->log().take()) {
        const bool stopCommand = a.write && a.offset == bridge->channelBlockOffset(1) + nb::kChannelOperation;
        EXPECT_FALSE(stopCommand);
    }
}

TEST_F(BoardFifos, HandshakeTimeOuts) {
    auto& block = addBlock(kTxOffset, 0, true);
    tStatus status;
    fifo = make(1, 4096, status);
    // The FPGA never reports disabled: start fails after the second, the channel is not started.
    block.setNeverDisables(true);
    hostkal::clearPrintedLines();
    const uint64_t before = hostkal::virtualNow();
    fifo->start(status);
    EXPECT_EQ(status.getCode(), fc::kStatusHardwareFault);
    EXPECT_GE(hostkal::virtualNow() - before, 1000000000u);
    EXPECT_FALSE(bridge->channelState(0).running);
    auto lines = hostkal::takePrintedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(
                  "Error -63150 (StatusCode::HardwareFault): Timed out waiting for the FPGA to disable DMA "
                  "channel"),
              std::string::npos);

    // Stop when the FPGA side never resets: printed, but the caller sees only the channel stop.
    block.setNeverDisables(false);
    block.setNeverResets(true);
    tStatus started;
    fifo->start(started);
    ASSERT_TRUE(started.isSuccess());
    tStatus stopStatus;
    fifo->stop(stopStatus);
    EXPECT_TRUE(stopStatus.isSuccess());
    lines = hostkal::takePrintedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Timed out waiting for the FPGA to reset DMA channel"), std::string::npos);
}

TEST_F(BoardFifos, RefusedConstructionAndBuffers) {
    tStatus status;
    // Register blocks outside the FPGA window are never written.
    for (uint32_t offset : {uint32_t(kFpgaWindowSize - 8), 0xFFFFFFFFu}) {
        tStatus refused;
        EXPECT_EQ(boardFifos->createFifo(0, offset, 1, refused), nullptr);
        EXPECT_EQ(refused.getCode(), nQOAPALS100::kStatusBadSize);
    }
    tStatus direction;
    qokova::IBoardFifo* bad = boardFifos->createFifo(0, kTxOffset, 2, direction);
    EXPECT_EQ(direction.getCode(), nQOAPALS100::kStatusBadSize);
    boardFifos->destroyFifo(bad);

    // Start without a buffer.
    fifo = boardFifos->createFifo(0, kTxOffset, 1, status);
    fifo->start(status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusInvalidParameter);
    // A ring of 4 GiB or more outside whole-buffer mode.
    tPageList huge;
    huge.size = uint64_t{1} << 32;
    tStatus tooLarge;
    fifo->setBuffer(&huge, tooLarge);
    EXPECT_EQ(tooLarge.getCode(), fc::kStatusBufferTooLarge);
    huge.clear();
}

// A bridge gone from the bus reads all ones: no channel count and no chunk size. The channel factory is
// refused; the FIFO factory refuses every FIFO until the bridge answers, then sizes them as before.
TEST_F(BoardFifos, ABridgeWhoseGeometryReadsAllOnesSizesNothing) {
    constexpr int64_t kHardwareCheckFailed = -52018;
    card->setGoneFromBus(true);
    tStatus channelsGone;
    qokova::BrigoDmaChannelFactoryInterrupt gone(&bridgeRecord, isrLock.get(), channelsGone);
    EXPECT_EQ(channelsGone.getCode(), kHardwareCheckFailed);
    qokova::BoardFifoFactoryBrigo factory(&configuration, &bridgeRecord, &fpgaRecord, channels.get());
    tStatus refused;
    EXPECT_EQ(factory.createFifo(0, kTxOffset, 1, refused), nullptr);
    EXPECT_EQ(refused.getCode(), kHardwareCheckFailed);
    EXPECT_EQ(factory.getChunkSize(), 0u);

    card->setGoneFromBus(false);
    tStatus built;
    fifo = factory.createFifo(0, kTxOffset, 1, built);
    EXPECT_NE(fifo, nullptr);
    EXPECT_TRUE(built.isSuccess()) << built.getCode();
    EXPECT_EQ(factory.getChunkSize(), boardFifos->getChunkSize());
    EXPECT_NE(factory.getChunkSize(), 0u);
    factory.destroyFifo(fifo);
    fifo = nullptr;
}

// ---- FPGA FIFOs and the manager ------------------------------------------------------------------

TEST_F(FpgaFifos, LoopbackCarriesTheDataIntact) {
    constexpr uint64_t kRing = 8 * kPage + 512;  // not a whole number of pages
    UserMemory txMemory(kRing + kPage), rxMemory(kRing + kPage);
    tStatus status;
    FpgaFifo* send = fifos->getFifo(0, this, a, status);
    FpgaFifo* receive = fifos->getFifo(1, this, a, status);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(receive, nullptr);
    send->deploySettings(nullptr, settings(txMemory, kRing), status);
    receive->deploySettings(nullptr, settings(rxMemory, kRing), status);
    receive->start(status);
    send->start(status);
    ASSERT_TRUE(status.isSuccess());

    // Stream 200 KiB in uneven pieces through both rings (over twenty laps).
    const std::vector<uint8_t> data = pattern(200 * 1024, 7);
    std::vector<uint8_t> received;
    uint64_t written = 0, read = 0;
    const uint64_t piece = 3001;
    while (read < data.size()) {
        bool timedOut = false;
        if (written < data.size()) {
            const uint64_t n = std::min(piece, data.size() - written);
            const uint64_t space = send->acquire(written + n, 1000, &timedOut, status);
            ASSERT_TRUE(status.isSuccess());
            if (!timedOut) {
                ASSERT_GE(space, written + n);
                for (uint64_t i = 0; i < n; ++i) txMemory.data()[(written + i) % kRing] = data[written + i];
                send->release(n, status);
                written += n;
            }
        }
        const uint64_t want = std::min(read + piece, written);
        const uint64_t available = receive->acquire(want, 1000, &timedOut, status);
        ASSERT_TRUE(status.isSuccess());
        ASSERT_FALSE(timedOut);
        for (uint64_t i = read; i < available; ++i) received.push_back(rxMemory.data()[i % kRing]);
        receive->release(available - read, status);
        read = available;
    }
    EXPECT_EQ(received, data);
    send->stop(status);
    receive->stop(status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(send->getState(), FpgaFifo::kBufferSet);
}

TEST_F(FpgaFifos, StatesGuardEveryOperation) {
    const uint64_t pageLists = hostkal::dma::counters().livePageLists;
    UserMemory memory(4 * kPage);
    tStatus status;
    FpgaFifo* fifo = fifos->getFifo(0, this, a, status);
    bool timedOut = false;
    fifo->start(status);
    EXPECT_EQ(status.getCode(), fc::kStatusInvalidFifoState);  // no buffer
    status.clear();
    fifo->acquire(1, 0, &timedOut, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNoSession);
    status.clear();

    fifo->deploySettings(nullptr, settings(memory, 4 * kPage), status);
    fifo->start(status);
    ASSERT_TRUE(status.isSuccess());
    fifo->start(status);
    EXPECT_EQ(status.getCode(), fc::kStatusInvalidFifoState);
    status.clear();

    // New settings while started: refused with the message, the buffer stays.
    const tPageList* locked = fifo->getLockedBuffer();
    hostkal::clearPrintedLines();
    fifo->deploySettings(nullptr, settings(memory, kPage, 1), status);
    EXPECT_EQ(status.getCode(), fc::kStatusInternalError);
    EXPECT_EQ(fifo->getLockedBuffer(), locked);
    EXPECT_EQ(fifo->getState(), FpgaFifo::kStarted);
    auto lines = hostkal::takePrintedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("Error -61499 (StatusCode::InternalError): Can't set buffer while FIFO is started. "
                      "Usermode should have prevented this"),
        std::string::npos);
    status.clear();

    fifo->stop(status);
    fifo->release(1, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNoSession);
    status.clear();
    fifo->acquire(1, 0, &timedOut, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNoSession);
    status.clear();

    // Buffers that cannot be pinned, or should not be: the FIFO is left without a buffer.
    const struct {
        uint64_t address, size;
        bool failPin;
        int64_t code;
        uint32_t state;
    } cases[] = {
        {memory.address(), 4 * kPage, true, nQOAPALS100::kStatusMemoryFull, FpgaFifo::kNoBuffer},
        {memory.address(), 0, false, nQOAPALS100::kStatusInvalidParameter, FpgaFifo::kNoBuffer},
        {memory.address(), FpgaFifo::kMaxBufferSize + 1, false, nQOAPALS100::kStatusBadSize,
         FpgaFifo::kNoBuffer},
        {~uint64_t{0} - kPage, 2 * kPage, false, nQOAPALS100::kStatusBadSize, FpgaFifo::kNoBuffer},
        {0x10000, 4 * kPage, false, nQOAPALS100::kStatusMemoryFull, FpgaFifo::kNoBuffer},  // not the caller's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        if (c.failPin) hostkal::dma::failAt(hostkal::dma::Operation::kPageListFromUser, 1);
        FifoSettings s{};
        s.address = c.address;
        s.size = c.size;
        s.mode = 2;
        tStatus pinStatus;
        fifo->deploySettings(nullptr, s, pinStatus);
        EXPECT_EQ(pinStatus.getCode(), c.code);
        EXPECT_EQ(fifo->getState(), c.state);
        EXPECT_EQ(fifo->getLockedBuffer(), nullptr);
        hostkal::dma::clearFailures();
        fifo->unlockBuffer(status);
    }
    auto pinLines = hostkal::takePrintedLines();
    EXPECT_NE(pinLines.front().find(
                  "Error -52000 (StatusCode::MemoryFull): Failed to lock the FIFO pages, likely out "
                  "of free physical memory"),
              std::string::npos);
    EXPECT_EQ(hostkal::dma::counters().livePageLists, pageLists);  // every pinned buffer unpinned
}

TEST_F(FpgaFifos, ReservationBetweenSessions) {
    int ownerA = 0, ownerB = 0;
    tStatus status;
    FpgaFifo* fifo = fifos->getFifo(1, &ownerA, a, status);
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(fifos->getFifo(1, &ownerB, b, status), nullptr);
    EXPECT_EQ(status.getCode(), fc::kStatusFifoReserved);
    status.clear();
    EXPECT_EQ(fifos->getFifo(1, &ownerB, a, status), nullptr);  // same session, another owner
    EXPECT_EQ(status.getCode(), fc::kStatusFifoReserved);
    status.clear();
    fifos->unreserveFifo(&ownerB, b, 1, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNoSession);
    status.clear();
    fifos->unreserveFifo(&ownerA, a, 1, status);
    EXPECT_EQ(fifos->getFifo(1, &ownerB, b, status), fifo);
    EXPECT_TRUE(status.isSuccess());

    // An entry without a FIFO answers not-found and stays free; beyond the table: -52005.
    EXPECT_EQ(fifos->getFifo(2, &ownerA, a, status), nullptr);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNotFound);
    status.clear();
    fifos->unreserveFifo(&ownerA, a, 2, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNoSession);
    status.clear();
    EXPECT_EQ(fifos->getFifo(3, &ownerA, a, status), nullptr);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);
    status.clear();

    // Closing a session releases all it holds, its buffers unlocked and its FIFOs stopped.
    UserMemory memory(2 * kPage);
    FpgaFifo* other = fifos->getFifo(0, &ownerA, b, status);
    other->deploySettings(nullptr, settings(memory, 2 * kPage), status);
    other->start(status);
    ASSERT_TRUE(status.isSuccess());
    fifos->releaseSessionFifos(nullptr, b, status);
    EXPECT_EQ(other->getState(), FpgaFifo::kNoBuffer);
    EXPECT_EQ(fifos->getFifo(0, &ownerA, a, status), other);
    EXPECT_EQ(fifos->getFifo(1, &ownerA, a, status), fifo);
    EXPECT_TRUE(status.isSuccess());
    // A named owner releases only its own entries.
    fifos->releaseSessionFifos(&ownerB, a, status);
    EXPECT_EQ(fifos->getFifo(1, &ownerB, b, status), nullptr);
    EXPECT_EQ(status.getCode(), fc::kStatusFifoReserved);
}

TEST_F(FpgaFifos, TableFilledOnceFromCheckedRecords) {
    tStatus status;
    EXPECT_EQ(fifos->getTableSize(), 3u);
    fifos->configureFifos(records, 8, kFpgaWindowSize, status);  // a filled table is kept
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(fifos->getTableSize(), 3u);

    const struct {
        const char* what;
        std::vector<FifoInfo> records;
    } refused[] = {
        {"channel twice", {dmaRecord(1, 0, kTxOffset), dmaRecord(0, 0, kRxOffset)}},
        {"channel beyond the records", {dmaRecord(1, 2, kTxOffset), dmaRecord(0, 0, kRxOffset)}},
        {"block outside the window", {dmaRecord(1, 0, kFpgaWindowSize - 4)}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        FpgaFifoManager manager(boardFifos.get(), status);
        qokova::FifoInfoVector list;
        for (const FifoInfo& r : c.records) list.push_back(r, status);
        const uint64_t before = hostkal::allocationStats().totalAllocations;
        tStatus configure;
        manager.configureFifos(list, 8, kFpgaWindowSize, configure);
        EXPECT_EQ(configure.getCode(), nQOAPALS100::kStatusBadSize);
        EXPECT_EQ(manager.getTableSize(), 0u);
        EXPECT_EQ(hostkal::allocationStats().totalAllocations, before);  // nothing built
    }
}

}  // namespace
