// Power cuts during partition updates: the medium is cut after every single program or erase of a
// commit, a relocation, a deletion and a staged commit; a fresh manager then loads it. Every cut
// point must leave the old or the new content, never a mix and never a failed load. Only a rewrite
// on a full medium goes over its stored copy, and only it may leave that one partition unreadable.
#include "tests/storage/storage_support.h"

namespace storage_test {
namespace {

using Content = std::map<uint32_t, std::pair<int64_t, Bytes>>;

struct Scenario {
    const char* name;
    // Builds the old state on a manager over an empty medium.
    std::function<void(Storage&)> setup;
    // The update whose storage operations are cut.
    std::function<void(Storage&)> update;
    // The partition rewritten in place, which may read back as corrupt (0: none).
    uint32_t inPlace = 0;
};

void runAllCutPoints(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    auto medium = Storage::empty();
    {
        Storage s(medium);
        ASSERT_EQ(s.construct(), 0);
        scenario.setup(s);
    }
    const auto oldImage = medium->snapshot();
    int64_t code = 0;
    const Content oldContent = contentAfterRestart(medium, code);
    ASSERT_EQ(code, 0);
    // The whole update, counting its operations.
    uint64_t total = 0;
    {
        Storage s(medium);
        ASSERT_EQ(s.construct(), 0);
        const uint64_t before = medium->operations();
        scenario.update(s);
        total = medium->operations() - before;
    }
    const Content newContent = contentAfterRestart(medium, code);
    ASSERT_EQ(code, 0);
    ASSERT_NE(oldContent, newContent);
    ASSERT_GT(total, 0u);

    uint64_t sawOld = 0, sawNew = 0, sawCorruptInPlace = 0;
    for (uint64_t cut = 0; cut < total; ++cut) {
        medium->restore(oldImage);
        {
            Storage s(medium);
            ASSERT_EQ(s.construct(), 0);
            medium->cutPowerAfter(cut);
            scenario.update(s);
        }
        medium->restorePower();
        const Content after = contentAfterRestart(medium, code);
        ASSERT_EQ(code, 0) << "load failed after cut " << cut << " of " << total;
        if (after == oldContent) {
            ++sawOld;
        } else if (after == newContent) {
            ++sawNew;
        } else {
            // Only the partition rewritten in place may differ, and only by reading as corrupt.
            ASSERT_NE(scenario.inPlace, 0u) << "mixed content after cut " << cut << " of " << total;
            Content allowed = oldContent;
            allowed[scenario.inPlace] = {kCorrupt, {}};
            Content allowedNew = newContent;
            allowedNew[scenario.inPlace] = {kCorrupt, {}};
            ASSERT_TRUE(after == allowed || after == allowedNew) << "mixed content after cut " << cut;
            ++sawCorruptInPlace;
        }
    }
    EXPECT_GT(sawOld, 0u);
    ::testing::Test::RecordProperty(std::string(scenario.name) + " cut points", std::to_string(total));
}

TEST_F(StorageTest, PowerCutAtEveryOperationLeavesOldOrNew) {
    const Scenario scenarios[] = {
        {"commit of a new partition",
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(300, 1)), 0); },
         [](Storage& s) { s.write(2, pattern(0x10000, 2)); }},
        {"commit that relocates",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
             ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
         },
         [](Storage& s) { s.write(1, pattern(0x10000, 3)); }},
        {"commit that grows within its sector",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
             ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
         },
         [](Storage& s) { s.write(1, pattern(600, 4)); }},
        {"commit of the same size",
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(1000, 1)), 0); },
         [](Storage& s) { s.write(1, pattern(1000, 5)); }},
        {"commit that grows with free space behind it",
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(1000, 1)), 0); },
         [](Storage& s) { s.write(1, pattern(0x10000, 6)); }},
        {"commit that shrinks",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(0x10000, 1)), 0);
             ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
         },
         [](Storage& s) { s.write(1, pattern(300, 8)); }},
        {"same-size commit on a full medium (in place)",
         [](Storage& s) {
             for (uint32_t id = 1; id <= 14; ++id) ASSERT_EQ(s.write(id, pattern(200, id)), 0);
         },
         [](Storage& s) { s.write(3, pattern(200, 9)); },
         3},
        {"deletion",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
             ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
         },
         [](Storage& s) { s.remove(1); }},
        {"commit of a staged partition",
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(300, 1)), 0); },
         [](Storage& s) {
             s.write(7, pattern(500, 7), false);
             s.write(7, pattern(500, 7), true);
         }},
    };
    for (const Scenario& scenario : scenarios) runAllCutPoints(scenario);
}

}  // namespace
}  // namespace storage_test
