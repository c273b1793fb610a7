// Loading the partition table: blank and damaged media, version codes, untrusted contents, the
// 3,854-entry boundary, sequence numbers across loads.
#include "tests/storage/storage_support.h"

namespace storage_test {
namespace {

using Table = Bytes;

struct Media {
    std::shared_ptr<Medium> medium = Storage::blank();
    wqtk::FlashGeometry g = MediumCalAccessor::geometryFor(Storage::kSize, Storage::kSector);
    void putA(const Bytes& t) { medium->poke(g.tableCopyA, t.data(), t.size()); }
    void putB(const Bytes& t) { medium->poke(g.tableCopyB, t.data(), t.size()); }
    void putBlob(uint32_t offset, const Bytes& data) {
        const Bytes b = blobBytes(data);
        medium->poke(offset, b.data(), b.size());
    }
};

Bytes corruptCrc(Bytes t) {
    t.back() ^= 0x5A;
    return t;
}

TEST_F(StorageTest, BlankMediumFailsToLoadWithoutInitialisation) {
    Storage s(Storage::blank());
    EXPECT_EQ(s.construct(false), kCorrupt);
    EXPECT_FALSE(s.manager().isTableLoaded());
    // Every operation that needs the table tries again, and fails the same way.
    EXPECT_EQ(s.remove(3), kCorrupt);
}

TEST_F(StorageTest, BlankInitialisationWritesTheEmptyTableCopyBFirst) {
    auto medium = Storage::blank();
    std::vector<uint64_t> erased;
    medium->setObserver([&](const hosthw::storage::MediumOperation& op) {
        if (op.kind == hosthw::storage::MediumOperation::kErase) erased.push_back(op.address);
    });
    Storage s(medium);
    ASSERT_EQ(s.construct(true), 0);
    const auto& g = s.geometry();
    EXPECT_EQ(erased, (std::vector<uint64_t>{g.tableCopyB, g.tableCopyA}));
    const Bytes expected = {0x01, 0x01, 0x0E, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x9F, 0xA3, 0x02, 0xC8, 0xFF, 0xFF};
    EXPECT_EQ(medium->read(g.tableCopyA, 20), expected);
    EXPECT_EQ(medium->read(g.tableCopyB, 20), expected);
    EXPECT_TRUE(s.list().empty());
}

// Out of memory at any allocation of a start that initialises a blank medium, nothing is written: the
// next start finds the medium blank and initialises both copies.
TEST_F(StorageTest, ABlankInitialisationOutOfMemoryWritesNothing) {
    auto medium = Storage::blank();
    const auto blank = medium->snapshot();
    uint64_t total = 0;
    {
        Storage s(medium);
        const uint64_t first = hostkal::allocationStats().totalAllocations;
        ASSERT_EQ(s.construct(true), 0);
        total = hostkal::allocationStats().totalAllocations - first;
    }
    for (uint64_t nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth << " of " << total << " fails");
        medium->restore(blank);
        Storage s(medium);
        const uint64_t before = medium->operations();
        hostkal::failAllocationAt(nth);
        const int64_t code = s.construct(true);
        hostkal::clearAllocationFailures();
        if (code < 0) EXPECT_EQ(medium->operations(), before) << "refused with " << code << " after writing";
        Storage next(medium);
        ASSERT_EQ(next.construct(true), 0);
        EXPECT_TRUE(next.list().empty());
        EXPECT_EQ(medium->read(next.geometry().tableCopyA, 18), medium->read(next.geometry().tableCopyB, 18));
    }
}

TEST_F(StorageTest, CopyChoiceFollowsSoundness) {
    Media m;
    const Bytes a = tableBytes({{1, 0, 10}});
    const Bytes b = tableBytes({{2, 0x10000, 20}});
    m.putBlob(0, pattern(10, 1));
    m.putBlob(0x10000, pattern(20, 2));
    struct Case {
        const char* name;
        std::optional<Bytes> copyA, copyB;
        int64_t code;
        std::vector<uint32_t> ids;
        uint8_t copy;
    };
    const Case cases[] = {
        {"both sound and different: A", a, b, 0, {1}, 0},
        {"A bad: B", corruptCrc(a), b, 0, {2}, 1},
        {"B bad: A", a, corruptCrc(b), 0, {1}, 0},
        {"A erased: B", std::nullopt, b, 0, {2}, 1},
        {"both bad", corruptCrc(a), corruptCrc(b), kCorrupt, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.medium->fill(m.g.tableCopyB, 2 * m.g.sectorSize, 0xFF);
        if (c.copyA) m.putA(*c.copyA);
        if (c.copyB) m.putB(*c.copyB);
        Storage s(m.medium);
        ASSERT_EQ(s.construct(), c.code);
        if (c.code != 0) continue;
        EXPECT_EQ(s.list(), c.ids);
        EXPECT_EQ(s.manager().getLastWrittenCopy(), c.copy);
    }
}

TEST_F(StorageTest, AfterLoadingCopyBTheNextStoreWritesCopyAFirst) {
    Media m;
    m.putA(corruptCrc(tableBytes({})));
    m.putB(tableBytes({}));
    std::vector<uint64_t> erased;
    Storage s(m.medium);
    ASSERT_EQ(s.construct(), 0);
    m.medium->setObserver([&](const hosthw::storage::MediumOperation& op) {
        if (op.kind == hosthw::storage::MediumOperation::kErase) erased.push_back(op.address);
    });
    ASSERT_EQ(s.write(9, pattern(30, 3)), 0);
    EXPECT_EQ(erased, (std::vector<uint64_t>{0, m.g.tableCopyA, m.g.tableCopyB}));
}

TEST_F(StorageTest, VersionCodes) {
    struct Case {
        uint8_t version, oldest;
        int64_t code;
    } cases[] = {
        {1, 1, 0},
        {0, 0, -1074098141},
        {2, 2, -1074098139},
        {1, 2, -52018},
        {2, 1, 0},  // newer, but readable as version 1
        {7, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.version) << "/" << int(c.oldest));
        Media m;
        m.putA(tableBytes({}, c.version, c.oldest));
        m.putB(tableBytes({}));  // only the chosen copy is checked: a sound A of a bad version fails
        Storage s(m.medium);
        EXPECT_EQ(s.construct(), c.code);
    }
}

// Storage contents are outside input: a copy with an unsound structure is not used.
TEST_F(StorageTest, UnsoundCopiesAreNotUsed) {
    const uint32_t end = MediumCalAccessor::geometryFor(Storage::kSize, Storage::kSector).lastDataByte + 1;
    struct Case {
        const char* name;
        Bytes table;
    } cases[] = {
        {"entry size 16", tableBytes({{1, 0, 10}}, 1, 1, 16)},
        {"entry size 18", tableBytes({{1, 0, 10}}, 1, 1, 18)},
        {"stored length below 4", tableBytes({{1, 0, 0, 2}})},
        {"stored length not size + 4", tableBytes({{1, 0, 10, 20}})},
        {"data size near 4 GiB", tableBytes({{100, 0, 0xFFFFFFFB, 0xFFFFFFFF}})},
        {"partition past the data area", tableBytes({{1, end - 0x10000, 0x10000}})},
        {"offset wraps", tableBytes({{1, 0xFFFF0000, 10}})},
        {"overlapping partitions", tableBytes({{1, 0, 0x10000}, {2, 0x10000, 10}})},
        {"header size 13", tableBytes({{1, 0, 10}}, 1, 1, 17, 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Media m;
        m.putA(c.table);
        m.putB(tableBytes({{5, 0x30000, 8}}));
        m.putBlob(0x30000, pattern(8, 5));
        Storage s(m.medium);
        ASSERT_EQ(s.construct(), 0);
        EXPECT_EQ(s.list(), (std::vector<uint32_t>{5}));  // copy B
        m.putB(c.table);
        Storage both(m.medium);
        EXPECT_EQ(both.construct(), kCorrupt);
    }
}

TEST_F(StorageTest, IdZeroIsSkippedAndADuplicateIdFails) {
    Media m;
    m.putA(tableBytes({{0, 0, 10}, {4, 0x10000, 10}}));
    Storage s(m.medium);
    ASSERT_EQ(s.construct(), 0);
    EXPECT_EQ(s.list(), (std::vector<uint32_t>{4}));
    m.putA(tableBytes({{4, 0, 10}, {4, 0x10000, 10}}));
    Storage duplicate(m.medium);
    EXPECT_EQ(duplicate.construct(), -52003);
}

TEST_F(StorageTest, MissingCorePartitionFailsTheLoad) {
    Media m;
    m.putA(tableBytes({{4, 0, 10}}));
    Storage s(m.medium);
    EXPECT_EQ(s.construct(false, {4}), 0);
    EXPECT_EQ(s.construct(false, {4, 6}), -1074097807);
}

TEST_F(StorageTest, ProbeMustShowAPlausibleHeaderSize) {
    Media m;
    Bytes t = tableBytes({});
    put32(t, 2, 0x10000);  // above maxTableSize
    m.putA(t);
    m.putB(tableBytes({{3, 0, 4}}));
    m.putBlob(0, pattern(4, 3));
    Storage s(m.medium);
    ASSERT_EQ(s.construct(), 0);
    EXPECT_EQ(s.manager().getLastWrittenCopy(), 1);
}

TEST_F(StorageTest, SequenceNumbersAfterConstructionAndReload) {
    Media m;
    m.putA(tableBytes({{1, 0, 4}, {100, 0x10000, 4}}));
    m.putBlob(0, pattern(4, 1));
    m.putBlob(0x10000, pattern(4, 2));
    Storage s(m.medium);
    ASSERT_EQ(s.construct(), 0);
    EXPECT_EQ(s.sequence(1), 3u);
    EXPECT_EQ(s.sequence(100), 201u);
    EXPECT_EQ(s.sequence(7), 14u);
    // A reload moves every number on, so numbers handed out before it no longer match.
    wqtk::tStatus status;
    s.manager()._loadTable(true, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(s.sequence(1), 4u);
    EXPECT_EQ(s.sequence(7), 15u);
}

TEST_F(StorageTest, SequenceNumberProtocol) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    uint32_t never = 0;
    EXPECT_EQ(s.writeWith(9, pattern(5, 1), true, never), kNoPartition);  // no number was handed out
    uint32_t first = s.sequence(9);
    uint32_t second = first;
    EXPECT_EQ(first, 18u);
    ASSERT_EQ(s.writeWith(9, pattern(5, 1), true, first), 0);
    EXPECT_EQ(first, 19u);
    EXPECT_EQ(s.writeWith(9, pattern(5, 2), true, second), kStale);  // lost the race
    second = s.sequence(9);
    EXPECT_EQ(s.writeWith(9, pattern(5, 2), true, second), 0);  // after re-reading
    EXPECT_EQ(second, 20u);
    // A deletion hands out the next number without one being presented.
    wqtk::tStatus status;
    uint32_t deleted = 0;
    s.manager().deletePartition(9, rfplatki::defaultFlashId(), deleted, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(deleted, 21u);
}

// Numbers for ids that have no partition are capped: a reader naming every id does not grow the map,
// and an id whose entry was dropped never starts again below a number a writer may hold.
TEST_F(StorageTest, SequenceNumbersOfAbsentIdsAreCapped) {
    Storage s(Storage::empty());
    ASSERT_EQ(s.construct(), 0);
    ASSERT_EQ(s.write(1, pattern(4, 1)), 0);
    for (uint32_t id = 1000; id < 1000 + 3 * wqtk::FlashPartitionManager::kMaxAbsentSequenceNumbers; ++id)
        s.sequence(id);
    EXPECT_LE(s.manager().sequenceNumbers().size(), 1u + wqtk::FlashPartitionManager::kMaxAbsentSequenceNumbers);
    EXPECT_TRUE(s.manager().sequenceNumbers().has(1));  // a partition's number is never dropped
    EXPECT_EQ(s.sequence(1), 3u);
    // Writer A reads id 5; another client creates and deletes it. Once enough other ids are read for
    // the entry of 5 to be dropped, id 5 is read again: A's number stays stale.
    uint32_t writerA = s.sequence(5);
    ASSERT_EQ(s.write(5, pattern(4, 5)), 0);
    ASSERT_EQ(s.remove(5), 0);
    for (uint32_t id = 5000; id < 5000 + 1100; ++id) s.sequence(id);
    ASSERT_FALSE(s.manager().sequenceNumbers().has(5));
    const uint32_t fresh = s.sequence(5);
    EXPECT_NE(fresh, writerA);
    EXPECT_EQ(s.writeWith(5, pattern(4, 6), true, writerA), kStale);
    EXPECT_EQ(s.writeWith(5, pattern(4, 6), true, writerA = fresh), 0);
    EXPECT_LE(s.manager().sequenceNumbers().size(), 2u + wqtk::FlashPartitionManager::kMaxAbsentSequenceNumbers);
}

// The largest table: 3,854 entries fill 0xFFFC bytes; a further partition is refused before anything
// is written, and the table stays loadable.
TEST_F(StorageTest, TheBoundaryOf3854Entries) {
    constexpr uint32_t kSector = 0x100;
    constexpr uint32_t kSize = 0x200000;
    auto medium = Storage::blank(kSize, kSector);
    const auto g = MediumCalAccessor::geometryFor(kSize, kSector);
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < 3854; ++i) entries.push_back({i + 1, i * kSector, 4});
    const Bytes t = tableBytes(entries);
    ASSERT_EQ(t.size(), 0xFFFCu + 4);
    medium->poke(g.tableCopyA, t.data(), t.size());
    const Bytes blob = blobBytes(pattern(4, 9));
    for (uint32_t i = 0; i < 3854; ++i) medium->poke(i * kSector, blob.data(), blob.size());

    Storage s(medium, g);
    ASSERT_EQ(s.construct(), 0);
    EXPECT_EQ(s.manager().partitionCount(), 3854u);
    const auto before = medium->operations();
    EXPECT_EQ(s.write(5000, pattern(4, 1)), -52000);
    EXPECT_EQ(s.write(5000, pattern(4, 1), false), -52000);  // staged ones count too
    EXPECT_EQ(medium->operations(), before);
    Bytes table(14 + 17 * 3854);
    wqtk::tStatus status;
    s.manager().readPartitionTable(Storage::buffer(table.data(), table.size()), rfplatki::defaultFlashId(), status);
    EXPECT_TRUE(status.isSuccess());
    status.clear();
    s.manager().readPartitionTable(Storage::buffer(table.data(), table.size() - 1), rfplatki::defaultFlashId(),
                                   status);
    EXPECT_EQ(status.getCode(), -52019);

    // Deleting one and committing another stores a full table again.
    ASSERT_EQ(s.remove(17), 0);
    ASSERT_EQ(s.write(5000, pattern(4, 1)), 0);
    EXPECT_EQ(s.info(5000).offset, 16 * kSector);  // the freed gap
    Storage reloaded(medium, g);
    ASSERT_EQ(reloaded.construct(), 0);
    EXPECT_EQ(reloaded.manager().partitionCount(), 3854u);
    EXPECT_EQ(get32(medium->read(reloaded.manager().getLastWrittenCopy() ? g.tableCopyB : g.tableCopyA, 14).data() + 10),
              3854u);
    EXPECT_EQ(reloaded.read(5000).second, pattern(4, 1));
}

}  // namespace
}  // namespace storage_test
