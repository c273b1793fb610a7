// Board support over the virtual card: windows, configuration port and download, the interrupt chain
// with the DMA factory's handler, failures at every step (the shutdown-interrupt thread:
// threads/board/shutdown_interrupt_test).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/platform/qokal_dma.h"
#include "fpga/board/board_fixture.h"
#include "host/hw/fpga/bitstream.h"
#include "host/kal/sync_control.h"

namespace {

using namespace boardtest;

TEST_F(BoardTest, BuildsWindowsAndTheInterruptChain) {
    card->log().clear();
    tStatus status;
    auto board = makeBoard(status);
    ASSERT_TRUE(status.isSuccess());
    const auto& bar = card->record().resources[0];
    EXPECT_EQ(board->getBridgeCoreAccessor()->getSize(), bar.size);
    EXPECT_EQ(board->getFpgaIoAccessor()->getSize(), 0x20000u);
    EXPECT_EQ(board->getFpgaIoAccessor()->getPhysicalAddress(), bar.start + 0x80000);
    EXPECT_FALSE(board->getFpgaIoAccessor()->isUserMappable());
    EXPECT_EQ(card->bar0().load(qokova::nVyx3::kBridgeSetup, 4) & 0x8000C000u, 0x8000C000u);
    // Not programmed: the ports were left alone.
    EXPECT_TRUE(configPort.writes().empty());
    EXPECT_FALSE(board->isFpgaProgrammed(status));
    // Only the DMA handler is registered.
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(nb::kSourceDMA));
    ASSERT_NE(board->getInterruptManager(), nullptr);
    ASSERT_NE(board->getBoardFifoFactory(), nullptr);
    EXPECT_EQ(static_cast<FakeFifoFactory*>(board->getBoardFifoFactory())->fpgaWindowSize, 0x20000u);
    EXPECT_TRUE(port->connected());

    bridge->postWord(nb::kSourceDMA | 6);
    settle();
    {
        std::lock_guard<std::mutex> guard(factories.log.lock);
        EXPECT_EQ(factories.log.channels, std::vector<u32>{6});
    }

    // Programming through the board: a page list of the bitfile.
    hosthw::fpga::Personality personality;
    personality.name = "board";
    const auto image = hosthw::fpga::writeBitstream(personality, 5000);
    void* list = nQOKAL220_tPageList_createFromAllocation((image.size() + 4095) / 4096, 8);
    std::memcpy(hostkal::dma::pageListMemory(list), image.data(), image.size());
    board->programFpga({image.size(), 0, list}, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_TRUE(board->isFpgaProgrammed(status));
    nQOKAL220_tPageList_destroy(list);

    // The programmed window answers through the FPGA accessor.
    board->getFpgaIoAccessor()->write32(0x100, 0xCAFE, status);
    EXPECT_EQ(board->getFpgaIoAccessor()->read32(0x100, status), 0xCAFEu);

    board.reset();
    EXPECT_FALSE(port->connected());
    EXPECT_EQ(card->liveMappings(), 0);
}

TEST_F(BoardTest, ProgrammedFpgaIsReachedAtOnce) {
    teardownCard();
    hosthw::fpga::Options options;
    options.programmedAtPowerOn = true;
    buildCard(options);
    tStatus status;
    auto board = makeBoard(status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_EQ(configPort.writes().size(), 1u);
    EXPECT_EQ(configPort.writes()[0].data, 6u);
    EXPECT_TRUE(configPort.port2Enabled());
}

TEST_F(BoardTest, WindowSizeFromTheExponentAndWindowsInsideTheirBar) {
    struct Case {
        qokova::BoardWindows windows;
        i64 code;
        u64 fpgaSize;
    };
    const Case cases[] = {
        {{0, 0, 0, 0x80000, 17}, 0, 0x20000},
        {{0, 0, 0, 0x80000, 33}, 0, 2},  // the exponent is taken modulo 32
        {{0, 0, 0, 0xFFFFF, 0}, 0, 1},
        {{0, 0, 0, 0x80000, 20}, -52005, 0},         // past the end of BAR 0
        {{0, 0x200000, 0, 0x80000, 17}, -52005, 0},  // core offset past the BAR
    };
    for (const Case& c : cases) {
        tStatus status;
        auto board = makeBoard(status, c.windows);
        EXPECT_EQ(status.getCode(), c.code);
        if (c.code == 0) EXPECT_EQ(board->getFpgaIoAccessor()->getSize(), c.fpgaSize);
        if (c.code != 0) EXPECT_EQ(board->getFpgaIoAccessor(), nullptr);
        board.reset();
        EXPECT_EQ(card->liveMappings(), 0);
    }
}

TEST_F(BoardTest, FailedInterruptGroupLeavesNoManagerOrFactory) {
    hostkal::failLockCreations(1);
    tStatus status;
    auto board = makeBoard(status);
    hostkal::failLockCreations(0);
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_EQ(board->getInterruptManager(), nullptr);
    EXPECT_EQ(board->getBoardFifoFactory(), nullptr);
    EXPECT_NE(board->getFpgaIoAccessor(), nullptr);  // what was built before stays
    board.reset();
    EXPECT_EQ(card->liveMappings(), 0);
}

// A failure at any allocation or step leaves a board whose destructor undoes exactly what was built.
TEST_F(BoardTest, EveryConstructionPrefixIsTornDown) {
    const uint64_t baseline = hostkal::allocationStats().liveBlocks;
    bool built = false;
    for (uint64_t nth = 1; nth < 64 && !built; ++nth) {
        SCOPED_TRACE(nth);
        hostkal::failAllocationAt(nth);
        tStatus status;
        auto board = makeBoard(status);
        hostkal::clearAllocationFailures();
        built = status.isSuccess();
        if (!built) EXPECT_EQ(status.getCode(), -52000);
        board.reset();
        EXPECT_EQ(hostkal::allocationStats().liveBlocks, baseline);
        EXPECT_EQ(card->liveMappings(), 0);
        EXPECT_FALSE(port->connected());
        EXPECT_EQ(hostkal::dma::counters().livePageLists, 0u);
    }
    EXPECT_TRUE(built);
    // Failed BAR mapping and failed interrupt reservation.
    for (int which = 0; which < 2; ++which) {
        port->failMap = which == 0;
        port->failReserve = which == 1;
        tStatus status;
        auto board = makeBoard(status);
        EXPECT_EQ(status.getCode(), which == 0 ? -52000 : -52008);
        EXPECT_EQ(board->getInterruptManager() != nullptr, which == 1);
        board.reset();
        EXPECT_EQ(card->liveMappings(), 0);
    }
}

}  // namespace
