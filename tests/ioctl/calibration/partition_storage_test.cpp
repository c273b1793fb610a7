// The calibration partitions of the basecard and of a head through the driver's own flash stacks and
// router: written, read back, listed and deleted through "brannic_vexak", still there after a restart of
// the driver over the same state, and refused as user space expects when the flash is absent, blank or
// named by an identity nobody has.
#include "tests/ioctl/calibration/calibration_rig.h"

#include "core/storage/cal_flash_manager.h"

namespace calibration_test {
namespace {

using Partitions = Instrument;

TEST_F(Partitions, StartLoadsTheBasecardFlashAndHandsTheRouterToTheIoctls) {
    start();
    ASSERT_NE(device->getCalFlashRouter(), nullptr);
    EXPECT_EQ(device->getVexakInterface().getCollection().getCalFlashRouter(), device->getCalFlashRouter());
    EXPECT_NE(device->getCalPartitionManager(), nullptr);
    nQOAPALS100::tStatus level;
    device->checkCalFlash(level);
    EXPECT_EQ(level.getCode(), 0);
    // The reset loads the flash again and hands over a new router.
    nQOAPALS100::tStatus reset;
    device->resetDevice(reset);
    EXPECT_EQ(reset.getCode(), 0);
    EXPECT_NE(device->getCalPartitionManager(), nullptr);
    EXPECT_EQ(device->getVexakInterface().getCollection().getCalFlashRouter(), device->getCalFlashRouter());
}

class RoundTrip : public Instrument {
  protected:
    void run(bool head) {
        start(head);
        if (head) ASSERT_FALSE(headUnreachable()) << "the head's bring-up did not complete: load status "
            << device->getFpgaLoadStatus().getCode();
        const rfplatki::FlashId id = head ? headId() : basecardId();
        const Bytes a = pattern(300, 1), b = pattern(5000, 2), c = pattern(40, 3);
        ASSERT_EQ(write(11, a, id), 0);
        ASSERT_EQ(write(12, b, id), 0);
        ASSERT_EQ(write(11, c, id), 0);  // a rewrite
        EXPECT_EQ(list(id), (std::vector<uint32_t>{11, 12}));

        restart(head);
        EXPECT_EQ(head ? headId() : basecardId(), id);
        Bytes data;
        EXPECT_EQ(read(11, id, data), 0);
        EXPECT_EQ(data, c);
        EXPECT_EQ(read(12, id, data), 0);
        EXPECT_EQ(data, b);
        EXPECT_EQ(remove(11, id), 0);
        EXPECT_EQ(list(id), (std::vector<uint32_t>{12}));

        restart(head);
        EXPECT_EQ(list(id), (std::vector<uint32_t>{12}));
        EXPECT_LT(readInto(11, id, 16, data), 0);
        EXPECT_EQ(remove(12, id), 0);
    }
};

TEST_F(RoundTrip, OnTheBasecard) { run(false); }
TEST_F(RoundTrip, OnAHead) { run(true); }

TEST_F(Partitions, TheBasecardAndTheHeadKeepPartitionsApart) {
    start(true);
    ASSERT_FALSE(headUnreachable()) << "the head's bring-up did not complete: load status "
        << device->getFpgaLoadStatus().getCode();
    const rfplatki::FlashId basecard = basecardId(), head = headId();
    ASSERT_NE(basecard, head);
    ASSERT_EQ(write(5, pattern(100, 1), basecard), 0);
    ASSERT_EQ(write(5, pattern(200, 2), head), 0);
    Bytes data;
    EXPECT_EQ(read(5, basecard, data), 0);
    EXPECT_EQ(data, pattern(100, 1));
    EXPECT_EQ(read(5, head, data), 0);
    EXPECT_EQ(data, pattern(200, 2));
}

TEST_F(Partitions, DeviceInfoAndTableAnswerForEachBoard) {
    start(true);
    ASSERT_FALSE(headUnreachable()) << "the head's bring-up did not complete: load status "
                                    << device->getFpgaLoadStatus().getCode();
    const std::vector<rfplatki::FlashId> boards = {basecardId(), headId()};
    for (const rfplatki::FlashId& id : boards) {
        rec::tIn_rfplat_getFlashDeviceInfo in{};
        in.flashId = record(id);
        rec::tOut_rfplat_getFlashDeviceInfo out{};
        ASSERT_EQ(call(codes::rfplat_getFlashDeviceInfo, in, out).status, 0);
        EXPECT_GT(out.info0, 0u);
        EXPECT_GT(out.info1, 0u);
        EXPECT_EQ(out.info0 % out.info1, 0u);

        ASSERT_EQ(write(3, pattern(64, 9), id), 0);
        // The table: 14 header bytes and one 17-byte entry; a buffer short of it is refused.
        Bytes table(31, 0xEE);
        rec::tIn_rfplat_readPartitionTable tin{};
        tin.flashId = record(id);
        tin.buffer = ioctlclient::userAddress(table.data());
        tin.bufferSize = 30;
        rec::tOut_rfplat_readPartitionTable tout{};
        EXPECT_EQ(call(codes::rfplat_readPartitionTable, tin, tout).status, kTooSmall);
        tin.bufferSize = 31;
        ASSERT_EQ(call(codes::rfplat_readPartitionTable, tin, tout).status, 0);
        uint32_t entries = 0, first = 0;
        std::memcpy(&entries, table.data() + 10, 4);
        std::memcpy(&first, table.data() + 14, 4);
        EXPECT_EQ(entries, 1u);
        EXPECT_EQ(first, 3u);
    }
}

TEST_F(Partitions, AnIdentityNobodyHasIsRefusedByEveryPartitionCode) {
    start(true);
    rfplatki::FlashId stranger = basecardId();
    stranger.productCode ^= 0x5A5A;
    Bytes data;
    EXPECT_EQ(read(1, stranger, data), kNoManager);
    EXPECT_EQ(write(1, pattern(10, 1), stranger), kNoManager);
    rec::tIn_rfplat_deletePartition del{};
    del.flashId = record(stranger);
    rec::tOut_rfplat_deletePartition delOut{};
    EXPECT_EQ(call(codes::rfplat_deletePartition, del, delOut).status, kNoManager);
    int32_t code = 0;
    list(stranger, &code);
    EXPECT_EQ(code, kNoManager);
    // The padding of an identity takes no part in finding its board.
    rfplatki::FlashId padded = basecardId();
    reinterpret_cast<uint8_t*>(&padded)[10] = 0x77;
    EXPECT_EQ(write(1, pattern(10, 1), padded), 0);
}

TEST_F(Partitions, ABlankFlashKeepsItsLoadErrorAndNoPartitionIsReached) {
    basecardMedium().fill(0, basecardMedium().size(), Medium::kErased);
    start();
    EXPECT_EQ(device->getCalPartitionManager(), nullptr);
    nQOAPALS100::tStatus level;
    device->checkCalFlash(level);
    const int32_t loadError = static_cast<int32_t>(level.getCode());
    EXPECT_LT(loadError, 0);
    EXPECT_NE(loadError, kNoManager) << "the stored load error, not a bare 'not loaded'";
    // The level gate refuses the partition codes with that error before any router is asked.
    Bytes data;
    EXPECT_EQ(read(1, basecardId(), data), loadError);
    // Level-2 calls do not depend on the flash.
    rec::tIn_rfplat_checkInitializationStatus init{};
    init.type = 1;
    rec::tOut_rfplat_checkInitializationStatus initOut{};
    EXPECT_EQ(call(codes::rfplat_checkInitializationStatus, init, initOut).status, 0);
}

TEST_F(Partitions, AModemBoardWhoseSetupStatusReadsZeroLeavesTheFlashUnloaded) {
    constexpr uint32_t kModemRevisionWord = 0x6314;  // its low nibble is shown inverted
    start(false, [](hosthw::VirtualBasecard& c) { c.fixedLogic().poke(kModemRevisionWord, 0xF); });
    EXPECT_EQ(device->getCalPartitionManager(), nullptr);
    EXPECT_NE(device->getCalFlashRouter(), nullptr);
    nQOAPALS100::tStatus level;
    device->checkCalFlash(level);
    EXPECT_EQ(level.getCode(), kNoManager);
    Bytes data;
    EXPECT_EQ(read(1, basecardId(), data), kNoManager);
}

}  // namespace
}  // namespace calibration_test
