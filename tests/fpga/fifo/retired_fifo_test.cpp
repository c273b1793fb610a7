// The board FIFO factory keeps a FIFO given back while its channel runs: the FIFO, its ring and the
// pages stay as they are, and the channel's index is not given out again, until a stop of the channel
// succeeds. At the factory's end a channel that still runs leaves all of it leaked and reported.
#include <gtest/gtest.h>

#include <string>

#include "core/platform/qokal_dma.h"
#include "fifo_fixture.h"

// Named: this file shares a translation unit with other FIFO tests in a unity build.
namespace retired_fifo {
namespace {

using namespace fifotest;

constexpr uint32_t kTxOffset = 0x100;  // host to FPGA, channel 0
constexpr uint32_t kRxOffset = 0x200;  // FPGA to host, channel 1
constexpr unsigned kRx = 1;
constexpr int32_t kChannelDidNotStop = -63150;
constexpr uint64_t kSize = 2 * kPage;

// A started FPGA-to-host board FIFO over pages the test pinned, whose channel then does not stop.
class RetiredFifos : public FifoFixture {
  protected:
    void SetUp() override {
        FifoFixture::SetUp();
        if (HasFatalFailure()) return;
        addBlock(kRxOffset, kRx, false);
        tStatus status;
        if (kept != nullptr) boardFifos.reset(newBoardFifos());
        fifo = boardFifos->createFifo(kRx, kRxOffset, 0, status);
        pages = nQOAPALS100::createObject<tPageList>(status);
        ASSERT_NE(pages, nullptr);
        pages->size = kSize;
        pages->offset = 0;
        pages->handle = nQOKAL220_tPageList_createFromUser(memory.address(), kSize / kPage, 16);
        fifo->setBuffer(pages, status);
        fifo->start(status);
        ASSERT_TRUE(status.isSuccess());
        bridge->setStopIgnored(kRx, true);
        tStatus stop;
        fifo->stop(stop);
        ASSERT_EQ(stop.getCode(), kChannelDidNotStop);
        ASSERT_TRUE(fifo->mayStillRun());
    }
    void TearDown() override {
        bridge->setStopIgnored(kRx, false);
        if (!retired) {
            tStatus status;
            fifo->stop(status);
            boardFifos->destroyFifo(fifo);
            nQOAPALS100::destroyObject(pages);
        }
        FifoFixture::TearDown();
    }
    // The channel runs and writes into the test's pages, which are still pinned.
    bool writesIntoThePages() {
        const uint8_t* at = hostkal::dma::resolve(bridge->channelDataAddress(kRx), 1);
        return at != nullptr && at >= memory.data() && at < memory.data() + kSize;
    }
    void retire() {
        tStatus status;
        boardFifos->retireFifo(fifo, pages, status);
        EXPECT_EQ(status.getCode(), kChannelDidNotStop);
        retired = true;
    }
    // The channel made anew (its reset and stop written) and let go again, now that it obeys them.
    void stopTheChannelAnew() {
        bridge->setStopIgnored(kRx, false);
        tStatus made;
        channels->destroyChannel(channels->createChannel(kRx, made));
        EXPECT_FALSE(bridge->channelState(kRx).running);
    }
    // Whether the driver printed, since the lines were last cleared, that a ring is leaked.
    static bool reportedLeaked() {
        bool reported = false;
        for (const std::string& line : hostkal::takePrintedLines())
            reported = reported || line.find("never stopped") != std::string::npos;
        return reported;
    }
    // The FIFO factory of a board over the fixture's bridge and channels, with the kept rings (if any).
    qokova::BoardFifoFactoryBrigo* newBoardFifos() {
        tStatus status;
        return new (status, true)
            qokova::BoardFifoFactoryBrigo(&configuration, &bridgeRecord, &fpgaRecord, channels.get(), kept.get());
    }

    std::unique_ptr<qokova::KeptRings> kept;  // set before SetUp: the board's factory hands its rings on
    UserMemory memory{kSize};
    qokova::IBoardFifo* fifo = nullptr;
    tPageList* pages = nullptr;
    bool retired = false;
};

TEST_F(RetiredFifos, KeptWithItsChannelsIndexUntilAStopSucceeds) {
    retire();
    EXPECT_EQ(boardFifos->getRetiredCount(), 1u);
    tStatus again;
    boardFifos->settleRetiredFifos(again);
    EXPECT_EQ(again.getCode(), kChannelDidNotStop);
    EXPECT_TRUE(writesIntoThePages());
    // The channel is not given to a new FIFO; another channel is.
    tStatus same;
    EXPECT_EQ(boardFifos->createFifo(kRx, kRxOffset, 0, same), nullptr);
    EXPECT_EQ(same.getCode(), kChannelDidNotStop);
    tStatus other;
    qokova::IBoardFifo* tx = boardFifos->createFifo(0, kTxOffset, 1, other);
    EXPECT_TRUE(other.isSuccess());
    boardFifos->destroyFifo(tx);

    // Once the channel stops, the next look frees the FIFO and its pages, and the channel is free.
    bridge->setStopIgnored(kRx, false);
    const uint64_t bus = bridge->channelDataAddress(kRx);
    const uint64_t livePageLists = hostkal::dma::counters().livePageLists;
    tStatus fresh;
    qokova::IBoardFifo* next = boardFifos->createFifo(kRx, kRxOffset, 0, fresh);
    EXPECT_TRUE(fresh.isSuccess());
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(boardFifos->getRetiredCount(), 0u);
    EXPECT_FALSE(bridge->channelState(kRx).running);
    EXPECT_EQ(hostkal::dma::resolve(bus, 1), nullptr);
    EXPECT_EQ(hostkal::dma::counters().livePageLists, livePageLists - 1);
    boardFifos->destroyFifo(next);
}

TEST_F(RetiredFifos, AtTheFactorysEndAChannelThatStillRunsLeavesItsRingLeakedAndReported) {
    retire();
    hostkal::clearPrintedLines();
    boardFifos.reset();
    EXPECT_TRUE(writesIntoThePages()) << "the ring was freed under the running channel";
    EXPECT_TRUE(reportedLeaked());
    // What the driver leaked, the test gives back once the channel stopped (the FIFO has no channel left).
    stopTheChannelAnew();
    delete fifo;
    nQOAPALS100::destroyObject(pages);
}

// Where the FIFO waits for its channel to stop, a read of all ones (a device gone from the bus) is no
// stop: the wait ends at once, the ring stays with the FIFO, and the index goes to no other FIFO.
TEST_F(RetiredFifos, AChannelThatReadsAllOnesIsNotKnownStopped) {
    bridge->setStopIgnored(kRx, false);
    const uint64_t operation = bridge->channelBlockOffset(kRx) + 88;
    hosthw::FaultRule gone;
    gone.space = hosthw::Space::kMemory;
    gone.bar = 0;
    gone.offsetBegin = operation;
    gone.offsetEnd = operation + 4;
    gone.write = false;
    card->injectFault(gone);
    const uint64_t before = hostkal::virtualNow();
    tStatus stop;
    fifo->stop(stop);
    EXPECT_EQ(stop.getCode(), kChannelDidNotStop);
    EXPECT_TRUE(fifo->mayStillRun());
    EXPECT_LT(hostkal::virtualNow() - before, 100'000'000u) << "the stop waited out its time limit";
    // A board that makes the channel anew (its reset written) reads all ones as well.
    qokova::BrigoDmaChannelFactoryPolling polling(&bridgeRecord);
    qokova::BoardFifoFactoryBrigo other(&configuration, &bridgeRecord, &fpgaRecord, &polling);
    tStatus same;
    EXPECT_EQ(other.createFifo(kRx, kRxOffset, 0, same), nullptr);
    EXPECT_EQ(same.getCode(), kChannelDidNotStop);

    card->clearFaults();
    tStatus again;
    fifo->stop(again);
    EXPECT_TRUE(again.isSuccess());
    EXPECT_FALSE(fifo->mayStillRun());
}

// Whichever board object last ran the channel, a new FIFO gets its index only once it reads stopped.
TEST_F(RetiredFifos, AnotherBoardsRunningChannelIsNotGivenOut) {
    qokova::BrigoDmaChannelFactoryPolling polling(&bridgeRecord);
    qokova::BoardFifoFactoryBrigo other(&configuration, &bridgeRecord, &fpgaRecord, &polling);
    tStatus refused;
    EXPECT_EQ(other.createFifo(kRx, kRxOffset, 0, refused), nullptr);
    EXPECT_EQ(refused.getCode(), kChannelDidNotStop);
    EXPECT_TRUE(writesIntoThePages());

    bridge->setStopIgnored(kRx, false);
    tStatus built;
    qokova::IBoardFifo* next = other.createFifo(kRx, kRxOffset, 0, built);
    EXPECT_TRUE(built.isSuccess());
    EXPECT_NE(next, nullptr);
    EXPECT_FALSE(bridge->channelState(kRx).running);
    other.destroyFifo(next);
}

// The rings a board's factory still keeps at its end go to the kept rings, which the next board's factory
// takes them from: the index stays refused while the channel runs, and the ring goes once it stops.
class KeptBeyondTheBoard : public RetiredFifos {
  protected:
    void SetUp() override {
        kept = std::make_unique<qokova::KeptRings>();
        RetiredFifos::SetUp();
    }
};

TEST_F(KeptBeyondTheBoard, TheNextBoardRefusesTheChannelUntilItStopsAndFreesTheRingThen) {
    retire();
    boardFifos.reset();
    EXPECT_EQ(kept->getCount(), 1u);
    EXPECT_TRUE(writesIntoThePages()) << "the ring was freed under the running channel";

    boardFifos.reset(newBoardFifos());
    tStatus same;
    EXPECT_EQ(boardFifos->createFifo(kRx, kRxOffset, 0, same), nullptr);
    EXPECT_EQ(same.getCode(), kChannelDidNotStop);
    tStatus settle;
    boardFifos->settleRetiredFifos(settle);
    EXPECT_EQ(settle.getCode(), kChannelDidNotStop);
    EXPECT_TRUE(writesIntoThePages());

    bridge->setStopIgnored(kRx, false);
    const uint64_t bus = bridge->channelDataAddress(kRx);
    tStatus fresh;
    qokova::IBoardFifo* next = boardFifos->createFifo(kRx, kRxOffset, 0, fresh);
    EXPECT_TRUE(fresh.isSuccess());
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(kept->getCount(), 0u);
    EXPECT_EQ(boardFifos->getRetiredCount(), 0u);
    EXPECT_EQ(hostkal::dma::resolve(bus, 1), nullptr);
    boardFifos->destroyFifo(next);
}

// The next board cannot make the channel it would stop a kept ring through: the ring stays kept and its
// index refused, stopped or not, until a later look makes it.
TEST_F(KeptBeyondTheBoard, ARingTheNextBoardCannotTakeBackStaysKeptAndItsIndexRefused) {
    retire();
    boardFifos.reset();
    bridge->setStopIgnored(kRx, false);
    hostkal::failAllocationAt(2);  // the channel made for the kept ring, after the factory itself
    boardFifos.reset(newBoardFifos());
    hostkal::clearAllocationFailures();
    ASSERT_NE(boardFifos, nullptr);
    EXPECT_EQ(kept->getCount(), 1u);
    hostkal::failAllocationAt(1);
    tStatus refused;
    EXPECT_EQ(boardFifos->createFifo(kRx, kRxOffset, 0, refused), nullptr);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(refused.getCode(), -52000);  // no memory
    EXPECT_EQ(kept->getCount(), 1u);
    EXPECT_TRUE(writesIntoThePages()) << "the ring went before a stop of its channel was seen";

    tStatus fresh;
    qokova::IBoardFifo* next = boardFifos->createFifo(kRx, kRxOffset, 0, fresh);
    EXPECT_TRUE(fresh.isSuccess());
    EXPECT_EQ(kept->getCount(), 0u);
    boardFifos->destroyFifo(next);
}

TEST_F(KeptBeyondTheBoard, RingsStillKeptAtTheirHoldersEndAreLeakedAndReported) {
    retire();
    boardFifos.reset();
    hostkal::clearPrintedLines();
    kept.reset();
    EXPECT_TRUE(writesIntoThePages()) << "the ring was freed under the running channel";
    EXPECT_TRUE(reportedLeaked());
    // What the driver leaked, the test gives back once the channel stopped (the FIFO has no channel left).
    stopTheChannelAnew();
    delete fifo;
    nQOAPALS100::destroyObject(pages);
}

}  // namespace
}  // namespace retired_fifo
