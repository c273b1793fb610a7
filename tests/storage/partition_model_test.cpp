// The in-memory model of the partition manager, used directly: partitions, sequence numbers, the
// adopting constructor, info queries, core partitions and a table written from user space.
#include "tests/storage/storage_support.h"

namespace storage_test {
namespace {

using wqtk::FlashPartition;
using wqtk::PartitionInfo;

TEST(FlashPartitionModel, ResizeCopyAndRanges) {
    nQOAPALS100::tStatus status;
    FlashPartition p(PartitionInfo{7, 0, 4, 0, 0, 0}, 0x100);
    // Resizing to 10 data bytes gives a stored length of 14, four more than the data. The
    // allocation passed to the constructor, 0x100, is left as it was.
    p.resize(10, status);
    EXPECT_EQ(p.info().storedLength, 14u);
    EXPECT_EQ(p.info().allocatedLength, 0x100u);
    uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    p.copyIn(bytes, 10, status);
    p.resize(12, status);  // grows with 0xFF
    uint8_t out[12] = {};
    p.copyOut(out, 12, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(out[9], 10);
    EXPECT_EQ(out[10], 0xFF);
    // The partition now holds 12 bytes, so copying in 13 fails with -52012 and the status must be
    // cleared before the next check.
    p.copyIn(bytes, 13, status);
    EXPECT_EQ(status.getCode(), -52012);
    status.clear();
    EXPECT_EQ(p.dataPointer(13, status), nullptr);
    EXPECT_EQ(status.getCode(), -52003);
    status.clear();
    uint8_t range[3];
    p.copyRange(2, range, 3, status);
    EXPECT_EQ(range[0], 3);
    // A range from byte 10 for 3 bytes would reach byte 13, past the 12 held, so it is refused
    // with the same code as the out-of-range data pointer.
    p.copyRange(10, range, 3, status);
    EXPECT_EQ(status.getCode(), -52003);
    status.clear();
    wqtk::ByteVector v;
    p.copyToVector(v, status);
    EXPECT_EQ(v.size(), 12u);
    // q is built from p's info and its bytes, and r takes q by assign. Both must match p in info
    // and in data.
    FlashPartition q(p.info(), v, 0x100, status);
    FlashPartition r;
    r.assign(q, status);
    EXPECT_TRUE(r.info() == p.info());
    uint8_t back[12];
    r.copyOut(back, 12, status);
    EXPECT_EQ(std::memcmp(back, out, 12), 0);
    // Equality of infos includes dataLoaded, so changing only that field makes them differ.
    r.info().dataLoaded = 1;
    EXPECT_FALSE(r.info() == p.info());
}

// Increment and check fail on an absent id, but get does not fail: it yields 2 × id and leaves the
// id present, as the check that follows then passes.
TEST(SequenceNumbers, Operations) {
    wqtk::SequenceNumberMap map;
    nQOAPALS100::tStatus status;
    uint32_t out = 0;
    map.increment(5, out, status);
    EXPECT_EQ(status.getCode(), kNoPartition);
    status.clear();
    map.check(5, 10, status);
    EXPECT_EQ(status.getCode(), kNoPartition);
    status.clear();
    EXPECT_EQ(map.get(5, status), 10u);
    map.check(5, 10, status);
    EXPECT_TRUE(status.isSuccess());
    map.increment(5, out, status);
    EXPECT_EQ(out, 11u);
    // After the increment to 11, presenting the old 10 is refused as stale.
    map.check(5, 10, status);
    EXPECT_EQ(status.getCode(), kStale);
    status.clear();
    map.insert(5, status);  // present: unchanged
    map.insert(0x80000001u, status);
    // 2 × 0x80000001 is 0x100000002, which truncates to 2.
    EXPECT_EQ(map.get(0x80000001u, status), 2u);  // 2 x id in u32 arithmetic
    // Every number rises by one, so id 5 goes from 11 to 12.
    map.incrementAll();
    EXPECT_EQ(map.get(5, status), 12u);
}

// A manager that adopts a map numbers its partitions as a load would, and reads the stored table before
// it places anything.
TEST_F(StorageTest, AdoptingConstructorTakesAMapAndNumbersItsPartitions) {
    Storage s(Storage::empty());
    wqtk::FlashPartitionManager::PartitionMap map;
    nQOAPALS100::tStatus status;
    auto* element = nQOAPALS100::createObject<wqtk::tPartitionMapElement>(status);
    element->key = 3;
    element->partition = FlashPartition(PartitionInfo{3, 0, 8, 0x10000, 0, 0}, 0x10000);
    element->partition.resize(4, status);
    map.insert(element);
    // The manager takes the elements out of the caller's map, which is left empty.
    wqtk::FlashPartitionManager adopted(&s.accessor(), map, 1, 1, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(adopted.hasPartition(3, status));
    // 7 is 2 × 3 + 1, one above the number that get gives an id not yet held.
    EXPECT_EQ(adopted.sequenceNumbers().get(3, status), 7u);
    EXPECT_EQ(adopted.getLastWrittenCopy(), 1);
    qohtl::Vector<PartitionInfo> infos;
    adopted.getPartitionInfos(infos, status);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].id, 3u);
    // An absent id yields a zeroed info along with kNoPartition.
    const PartitionInfo none = adopted.getPartitionInfo(9, status);
    EXPECT_EQ(status.getCode(), kNoPartition);
    EXPECT_EQ(none.id, 0u);
    EXPECT_EQ(none.storedLength, 0u);
    // The stored table names partition 4 in sector 1, which the adopted map does not know: a commit is
    // placed past it.
    const Bytes table = tableBytes({{4, 0x10000, 10}});
    // The table is written to copy A only after construction, so the manager learns of partition 4
    // only when it places the write.
    s.medium().poke(adopted.getGeometry().tableCopyA, table.data(), table.size());
    status.clear();
    uint32_t number = adopted.sequenceNumbers().get(9, status);
    const Bytes data = pattern(10, 9);
    adopted.writePartition(9, Storage::buffer(data.data(), data.size()), 1, rfplatki::defaultFlashId(), number,
                           status);
    EXPECT_TRUE(status.isSuccess());
    // With 0x10000 sectors, 0x20000 is the first sector past partition 4's at 0x10000.
    EXPECT_EQ(adopted.getPartitionInfo(9, status).offset, 0x20000u);
}

TEST_F(StorageTest, InvalidGeometriesAreRefused) {
    const auto good = MediumCalAccessor::geometryFor(Storage::kSize, Storage::kSector);
    auto bad = [&](auto change) {
        wqtk::FlashGeometry g = good;
        change(g);
        return g;
    };
    // Each case breaks one field of a valid geometry, so any single one of them is enough for
    // construction to fail.
    const wqtk::FlashGeometry cases[] = {
        bad([](auto& g) { g.sectorSize = 0; }),
        bad([](auto& g) { g.writeAlignment = 0; }),
        bad([](auto& g) { g.size = 3; }),
        bad([](auto& g) { g.maxTableSize = 3; }),
        bad([](auto& g) { g.lastDataByte = g.tableCopyB + 1; }),
    };
    for (const auto& g : cases) {
        Storage s(Storage::empty(), g);
        EXPECT_EQ(s.construct(), -52005);
    }
}

TEST_F(StorageTest, CorePartitionsAreNeverOverwritten) {
    auto medium = Storage::empty();
    const auto g = MediumCalAccessor::geometryFor(Storage::kSize, Storage::kSector);
    const Bytes t = tableBytes({{2, 0x10000, 8}});
    medium->poke(g.tableCopyA, t.data(), t.size());
    Storage s(medium);
    // Id 2 is named as a core partition, so its bytes from 0x10000 must not be written.
    ASSERT_EQ(s.construct(false, {2}), 0);
    nQOAPALS100::tStatus status;
    const Bytes data(8, 1);
    // 0x10004 lies inside partition 2's eight bytes.
    s.manager()._writeBlob(data.data(), 0x10004, 8, status);
    EXPECT_EQ(status.getCode(), kReadOnly);
    EXPECT_EQ(s.write(3, pattern(8, 3)), 0);  // placed clear of it
    // Sector 0 is free, so partition 3 goes below the core partition rather than over it.
    EXPECT_EQ(s.info(3).offset, 0u);
}

TEST_F(StorageTest, WritePartitionTableChecksAndStores) {
    auto medium = Storage::empty();
    Storage s(medium);
    ASSERT_EQ(s.construct(), 0);
    nQOAPALS100::tStatus status;
    // 13 bytes are refused with a code other than the -52005 used for a malformed table.
    Bytes small(13);
    s.manager().writePartitionTable(Storage::buffer(small.data(), small.size()), status);
    EXPECT_EQ(status.getCode(), -1074097809);
    status.clear();
    Bytes table = tableBytes({{4, 0x20000, 6}});
    // The call takes the table without its last four bytes. A single byte more is refused as
    // malformed.
    table.resize(table.size() - 4);  // without the CRC
    Bytes longer = table;
    longer.push_back(0);
    s.manager().writePartitionTable(Storage::buffer(longer.data(), longer.size()), status);
    EXPECT_EQ(status.getCode(), -52005);
    status.clear();
    s.manager().writePartitionTable(Storage::buffer(table.data(), table.size()), status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(s.list(), (std::vector<uint32_t>{4}));
    // A fresh manager on the same medium finds partition 4, so the table reached storage and was
    // not only held in memory.
    Storage reloaded(medium);
    ASSERT_EQ(reloaded.construct(), 0);
    EXPECT_EQ(reloaded.list(), (std::vector<uint32_t>{4}));
    // A table whose partitions overlap is not taken.
    Bytes overlapping = tableBytes({{4, 0x20000, 0x10000}, {5, 0x30000, 6}});
    // It is cut to the accepted form as above, so the only reason left for refusal is the overlap.
    overlapping.resize(overlapping.size() - 4);
    s.manager().writePartitionTable(Storage::buffer(overlapping.data(), overlapping.size()), status);
    EXPECT_EQ(status.getCode(), -52005);
}

}  // namespace
}  // namespace storage_test
