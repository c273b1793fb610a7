// Partition operations: placement, relocation, staging, listings, restarts, and the mended faults.
#include "tests/storage/storage_support.h"

namespace storage_test {
namespace {

// The basecard's 64 MiB serial flash geometry.
wqtk::FlashGeometry basecardGeometry() {
    return wqtk::FlashGeometry{0x4000000, 0x10000, 0x3FF0000, 0x3FE0000, 0x3FDFFFF, 0xFFFC, 4, 0xFF};
}

std::shared_ptr<Medium> emptyBasecard() {
    auto m = Storage::blank(0x4000000, 0x10000);
    const Bytes t = tableBytes({});
    m->poke(0x3FF0000, t.data(), t.size());
    m->poke(0x3FE0000, t.data(), t.size());
    return m;
}

TEST_F(StorageTest, FirstFitPlacementAndRelocation) {
    Storage s(emptyBasecard(), basecardGeometry());
    ASSERT_EQ(s.construct(), 0);
    ASSERT_EQ(s.write(1, pattern(100, 1)), 0);
    EXPECT_EQ(s.info(1).offset, 0u);
    EXPECT_EQ(s.info(1).allocatedLength, 0x10000u);
    ASSERT_EQ(s.write(2, pattern(0x10000 - 4, 2)), 0);
    EXPECT_EQ(s.info(2).offset, 0x10000u);
    ASSERT_EQ(s.write(3, pattern(0x10000 - 3, 3)), 0);
    EXPECT_EQ(s.info(3).offset, 0x20000u);
    EXPECT_EQ(s.info(3).allocatedLength, 0x20000u);
    ASSERT_EQ(s.write(4, pattern(10, 4)), 0);
    EXPECT_EQ(s.info(4).offset, 0x40000u);

    // Growing 2 past its sector: the next one is taken, so it moves to the first gap of two sectors
    // (behind 4); the new place is written before the table.
    std::vector<uint64_t> erased;
    s.medium().setObserver([&](const hosthw::storage::MediumOperation& op) {
        if (op.kind == hosthw::storage::MediumOperation::kErase) erased.push_back(op.address);
    });
    ASSERT_EQ(s.write(2, pattern(0x10000 - 3, 5)), 0);
    EXPECT_EQ(s.info(2).offset, 0x50000u);
    ASSERT_GE(erased.size(), 3u);
    EXPECT_EQ(erased[0], 0x50000u);
    EXPECT_EQ(erased[1], 0x60000u);
    EXPECT_EQ(erased[2], 0x3FE0000u);  // table: copy B first (A was loaded)

    // Deleting 1 frees sector 0: a one-sector partition goes there. A rewrite of the same size leaves
    // its stored copy alone: it goes to the first free sector (2's old place), then the table copies.
    ASSERT_EQ(s.remove(1), 0);
    ASSERT_EQ(s.write(6, pattern(50, 6)), 0);
    EXPECT_EQ(s.info(6).offset, 0u);
    erased.clear();
    ASSERT_EQ(s.write(6, pattern(50, 7)), 0);
    EXPECT_EQ(s.info(6).offset, 0x10000u);
    EXPECT_EQ(erased, (std::vector<uint64_t>{0x10000, 0x3FE0000, 0x3FF0000}));

    // A partition that grows does not spread over its own stored copy either, free space behind it
    // or not: the first gap of three sectors that leaves its two alone.
    ASSERT_EQ(s.write(2, pattern(0x20000, 8)), 0);
    EXPECT_EQ(s.info(2).offset, 0x70000u);
    s.medium().setObserver(nullptr);
    Storage again(std::shared_ptr<Medium>(&s.medium(), [](Medium*) {}), basecardGeometry());
    ASSERT_EQ(again.construct(), 0);
    EXPECT_EQ(again.read(6).second, pattern(50, 7));
    EXPECT_EQ(again.read(2).second, pattern(0x20000, 8));
}

TEST_F(StorageTest, ARewriteGoesOverItsStoredCopyOnlyWhenNoFreeSpaceIsLeftAndSaysSo) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    // 14 data sectors: 13 one-sector partitions, then a rewrite has one free sector to go to.
    for (uint32_t id = 1; id <= 13; ++id) ASSERT_EQ(s.write(id, pattern(16, id)), 0);
    ASSERT_EQ(s.write(5, pattern(16, 50)), 0);
    EXPECT_EQ(s.info(5).offset, 13u * 0x10000);
    ASSERT_EQ(s.write(14, pattern(16, 14)), 0);  // the last free sector (5's old place)
    EXPECT_EQ(s.info(14).offset, 4u * 0x10000);
    // Full: same size, grown within its sector and shrunk, each written where it lies, with the warning.
    for (size_t size : {size_t{16}, size_t{300}, size_t{8}}) {
        EXPECT_EQ(s.write(5, pattern(size, 51)), int64_t{wqtk::kWarningRewrittenInPlace}) << size;
        EXPECT_EQ(s.info(5).offset, 13u * 0x10000);
        EXPECT_EQ(s.read(5).second, pattern(size, 51));
    }
    Storage again(std::shared_ptr<Medium>(&s.medium(), [](Medium*) {}));
    ASSERT_EQ(again.construct(), 0);
    EXPECT_EQ(again.read(5).second, pattern(8, 51));
    // Room again after a deletion: the rewrite moves and is clean.
    ASSERT_EQ(s.remove(1), 0);
    EXPECT_EQ(s.write(5, pattern(16, 52)), 0);
    EXPECT_EQ(s.info(5).offset, 0u);
}

TEST_F(StorageTest, AFullDataAreaRefusesAndChangesNothing) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    // 14 data sectors: 13 one-sector partitions and one two-sector request that cannot fit.
    for (uint32_t id = 1; id <= 13; ++id) ASSERT_EQ(s.write(id, pattern(16, id)), 0);
    const auto image = s.medium().snapshot();
    const uint32_t number = s.sequence(20);
    uint32_t presented = number;
    EXPECT_EQ(s.writeWith(20, pattern(0x10000, 1), true, presented), -52000);
    EXPECT_EQ(presented, number);
    EXPECT_EQ(s.medium().snapshot(), image);
    EXPECT_EQ(s.list().size(), 13u);
    // One sector still fits.
    EXPECT_EQ(s.write(20, pattern(16, 1)), 0);
}

// The placeholder offset of a staged partition lies beyond the tables: placement never returns a
// place that reaches into them.
TEST_F(StorageTest, PlacementNeverReachesTheTables) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    for (uint32_t id = 1; id <= 14; ++id) ASSERT_EQ(s.write(id, pattern(16, id)), 0);
    ASSERT_EQ(s.write(50, pattern(16, 50), false), 0);  // staged
    EXPECT_EQ(s.write(51, pattern(16, 51)), -52000);
    EXPECT_EQ(s.write(50, pattern(16, 50)), -52000);  // committing the staged one finds no room either
    Storage reloaded(std::shared_ptr<Medium>(&s.medium(), [](Medium*) {}));
    ASSERT_EQ(reloaded.construct(), 0);
    EXPECT_EQ(reloaded.list().size(), 14u);
}

TEST_F(StorageTest, StagedPartitionsLiveInMemoryUntilCommitted) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    ASSERT_EQ(s.write(3, pattern(40, 3)), 0);
    const auto ops = s.medium().operations();
    ASSERT_EQ(s.write(8, pattern(70, 8), false), 0);
    EXPECT_EQ(s.medium().operations(), ops);  // staging writes nothing
    EXPECT_EQ(s.list(), (std::vector<uint32_t>{3, 8}));
    EXPECT_EQ(s.read(8).second, pattern(70, 8));
    Bytes table(14 + 2 * 17);
    wqtk::tStatus status;
    s.manager().readPartitionTable(Storage::buffer(table.data(), table.size()), rfplatki::defaultFlashId(), status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(get32(table.data() + 10), 2u);
    const uint8_t* staged = table.data() + 14 + 17;
    EXPECT_EQ(get32(staged), 8u);
    EXPECT_EQ(get32(staged + 4), s.geometry().size);
    EXPECT_EQ(staged[16], wqtk::kPartitionStaged);

    // Staging a stored partition takes it out of the next stored table; a deletion of another stores
    // a table without either.
    ASSERT_EQ(s.write(3, pattern(40, 9), false), 0);
    ASSERT_EQ(s.write(4, pattern(10, 4)), 0);
    {
        Storage other(std::shared_ptr<Medium>(&s.medium(), [](Medium*) {}));
        ASSERT_EQ(other.construct(), 0);
        EXPECT_EQ(other.list(), (std::vector<uint32_t>{4}));
    }
    // Committing places it afresh and stores the table.
    ASSERT_EQ(s.write(8, pattern(70, 8)), 0);
    ASSERT_EQ(s.write(3, pattern(40, 9)), 0);
    Storage other(std::shared_ptr<Medium>(&s.medium(), [](Medium*) {}));
    ASSERT_EQ(other.construct(), 0);
    EXPECT_EQ(other.list(), (std::vector<uint32_t>{3, 4, 8}));
    EXPECT_EQ(other.read(3).second, pattern(40, 9));
    EXPECT_EQ(other.read(8).second, pattern(70, 8));
}

TEST_F(StorageTest, DeletingAStagedPartitionStoresTheSameTable) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    ASSERT_EQ(s.write(3, pattern(40, 3)), 0);
    ASSERT_EQ(s.write(8, pattern(70, 8), false), 0);
    const auto g = s.geometry();
    const Bytes before = s.medium().read(g.tableCopyA, 64);
    ASSERT_EQ(s.remove(8), 0);
    EXPECT_EQ(s.medium().read(g.tableCopyA, 64), before);
    EXPECT_EQ(s.remove(77), 0);  // absent: nothing happens
}

TEST_F(StorageTest, ReadsAndListingsAnswerSizes) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    ASSERT_EQ(s.write(5, pattern(10, 5)), 0);
    wqtk::tStatus status;
    uint32_t number = 0;
    EXPECT_EQ(s.manager().readPartition(5, Storage::buffer(nullptr, 0), rfplatki::defaultFlashId(), number, status), 10u);
    EXPECT_EQ(s.manager().readPartition(6, Storage::buffer(nullptr, 0), rfplatki::defaultFlashId(), number, status), 0u);
    EXPECT_TRUE(status.isSuccess());
    Bytes small(9);
    EXPECT_EQ(s.manager().readPartition(5, Storage::buffer(small.data(), 9), rfplatki::defaultFlashId(), number, status), 10u);
    EXPECT_EQ(status.getCode(), -52019);
    status.clear();
    s.manager().readPartition(6, Storage::buffer(small.data(), 9), rfplatki::defaultFlashId(), number, status);
    EXPECT_EQ(status.getCode(), kNoPartition);
    status.clear();
    uint32_t ids[1];
    ASSERT_EQ(s.write(7, pattern(3, 7)), 0);
    EXPECT_EQ(s.manager().getPartitionList(Storage::buffer(ids, 4), rfplatki::defaultFlashId(), status), 2u);
    EXPECT_EQ(status.getCode(), -52019);
    status.clear();
    uint32_t size = 0, sector = 0, align = 0;
    s.manager().getFlashDeviceInfo(size, sector, align, rfplatki::defaultFlashId(), status);
    EXPECT_EQ(size, Storage::kSize);
    EXPECT_EQ(sector, Storage::kSector);
    EXPECT_EQ(align, 4u);
    EXPECT_EQ(s.write(7, Bytes{}), -52005);
}

// Stored data of every id, below 80 as well as above, reads back after a restart, and a rewrite of
// the same size succeeds.
TEST_F(StorageTest, CommittedPartitionsSurviveARestart) {
    auto medium = Storage::empty();
    {
        Storage s(medium);
        ASSERT_EQ(s.construct(), 0);
        ASSERT_EQ(s.write(5, pattern(300, 5)), 0);
        ASSERT_EQ(s.write(100, pattern(70000, 100)), 0);
    }
    Storage s(medium);
    ASSERT_EQ(s.construct(), 0);
    EXPECT_EQ(s.sequence(5), 11u);
    EXPECT_EQ(s.sequence(100), 201u);
    EXPECT_EQ(s.read(5), std::make_pair(int64_t{0}, pattern(300, 5)));
    EXPECT_EQ(s.read(100), std::make_pair(int64_t{0}, pattern(70000, 100)));
    ASSERT_EQ(s.write(5, pattern(300, 6)), 0);
    Storage again(medium);
    ASSERT_EQ(again.construct(), 0);
    EXPECT_EQ(again.read(5).second, pattern(300, 6));
}

TEST_F(StorageTest, FlagsFromElsewhereAreHonoured) {
    auto medium = Storage::empty();
    const auto g = MediumCalAccessor::geometryFor(Storage::kSize, Storage::kSector);
    const Bytes t = tableBytes({{1, 0, 4, 0, wqtk::kPartitionReadOnly},
                                {2, 0x10000, 4, 0, wqtk::kPartitionFixedLocation | wqtk::kPartitionFlag2},
                                {3, 0x20000, 4}});
    medium->poke(g.tableCopyA, t.data(), t.size());
    for (uint32_t i = 0; i < 3; ++i) {
        const Bytes b = blobBytes(pattern(4, i));
        medium->poke(i * 0x10000, b.data(), b.size());
    }
    Storage s(medium);
    ASSERT_EQ(s.construct(), 0);
    EXPECT_EQ(s.write(1, pattern(4, 9)), kReadOnly);
    EXPECT_EQ(s.remove(1), kReadOnly);
    EXPECT_EQ(s.write(2, pattern(4, 9)), 0);           // same place
    EXPECT_EQ(s.write(2, pattern(0x10000, 9)), -52000);  // would have to move
    wqtk::tStatus status;
    EXPECT_TRUE(s.manager().isFlag2Set(2, status));
    EXPECT_FALSE(s.manager().isFlag2Set(3, status));
    s.manager().isFlag2Set(4, status);
    EXPECT_EQ(status.getCode(), kNoPartition);
}

TEST_F(StorageTest, BlobReadsAreRetriedFiveTimes) {
    auto medium = Storage::empty();
    {
        Storage s(medium);
        ASSERT_EQ(s.construct(), 0);
        ASSERT_EQ(s.write(4, pattern(64, 4)), 0);
    }
    for (uint32_t bad : {4u, 5u}) {
        SCOPED_TRACE(bad);
        Storage s(medium);
        ASSERT_EQ(s.construct(), 0);
        s.accessor().corruptNextReads(bad);
        const auto r = s.read(4);
        EXPECT_EQ(r.first, bad < 5 ? 0 : kCorrupt);
        if (bad < 5) EXPECT_EQ(r.second, pattern(64, 4));
    }
}

TEST_F(StorageTest, AnUnalignedBlobIsWrittenFromTheAlignedAddressBelow) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    const Bytes data = {1, 2, 3};
    wqtk::tStatus status;
    s.manager()._writeBlob(data.data(), 0x30002, 3, status);
    ASSERT_TRUE(status.isSuccess());
    const Bytes stored = s.medium().read(0x30000, 12);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 5), (Bytes{0xFF, 0xFF, 1, 2, 3}));
    EXPECT_EQ(get32(stored.data() + 5), qort::crc32(data.data(), 3));
    EXPECT_EQ(stored[9], 0xFF);
}

// Sizes are checked in 64 bits before anything is allocated or copied.
TEST_F(StorageTest, OversizedWritesAreRefusedBeforeAnyAllocation) {
    hostkal::setAllMemoryIsUser(false);
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    uint8_t small[16] = {};
    hostkal::UserRange range(small, sizeof small);
    for (uint64_t size : {uint64_t{0xFFFFFFFC}, uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, uint64_t{Storage::kSize}}) {
        for (bool commit : {true, false}) {
            SCOPED_TRACE(testing::Message() << size << (commit ? " commit" : " stage"));
            uint32_t number = s.sequence(3);
            wqtk::tStatus status;
            s.manager().writePartition(3, Storage::buffer(small, size), commit ? 1 : 0, rfplatki::defaultFlashId(),
                                       number, status);
            EXPECT_EQ(status.getCode(), -52005);
        }
    }
    EXPECT_TRUE(s.list().empty());
    // Staged bytes are capped by the data area as a whole.
    hostkal::setAllMemoryIsUser(true);
    const Bytes big(13 * Storage::kSector, 1);
    ASSERT_EQ(s.write(1, big, false), 0);
    EXPECT_EQ(s.write(2, Bytes(2 * Storage::kSector, 2), false), -52000);
}

// A committed rewrite whose blob write fails puts the kept info and data back: the next stored table
// does not describe a blob that storage never received, and the old data stays readable.
TEST_F(StorageTest, AFailedRewriteRestoresTheKeptInfo) {
    auto medium = Storage::empty();
    Storage s(medium);
    ASSERT_EQ(s.construct(), 0);
    ASSERT_EQ(s.write(1, pattern(100, 1)), 0);
    ASSERT_EQ(s.write(2, pattern(100, 2)), 0);
    const wqtk::PartitionInfo kept = s.info(1);
    s.accessor().failWrites(-52018);
    EXPECT_EQ(s.write(1, pattern(0x18000, 3)), -52018);  // would move to two free sectors
    s.accessor().failWrites(0);
    wqtk::PartitionInfo now = s.info(1);
    EXPECT_EQ(now.offset, kept.offset);
    EXPECT_EQ(now.storedLength, kept.storedLength);
    EXPECT_EQ(now.allocatedLength, kept.allocatedLength);
    EXPECT_EQ(now.dataLoaded, kept.dataLoaded);
    EXPECT_EQ(s.read(1).second, pattern(100, 1));
    ASSERT_EQ(s.write(4, pattern(10, 4)), 0);      // stores the table
    Storage reloaded(medium);
    ASSERT_EQ(reloaded.construct(), 0);
    EXPECT_EQ(reloaded.read(1), std::make_pair(int64_t{0}, pattern(100, 1)));
}

}  // namespace
}  // namespace storage_test
