// Power cuts during partition updates: the medium is cut after every single program or erase of a
// commit, a relocation, a deletion and a staged commit, alone or after one operation on a table copy
// was lost (answered as done, nothing changed); a fresh manager then loads it. Every cut
// point must leave the old or the new content, never a mix and never a failed load. Only a rewrite
// on a full medium goes over its stored copy, and only it may leave that one partition unreadable.
#include <optional>
#include <string>
#include <vector>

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
    // The whole update, counting its operations and finding those on the table copies.
    uint64_t total = 0;
    std::vector<uint64_t> tableOperations;
    {
        Storage s(medium);
        ASSERT_EQ(s.construct(), 0);
        const uint64_t dataEnd = uint64_t{s.geometry().lastDataByte} + 1;
        medium->setObserver([&](const hosthw::storage::MediumOperation& op) {
            if (op.address >= dataEnd) tableOperations.push_back(total);
            ++total;
        });
        scenario.update(s);
        medium->setObserver({});
    }
    const Content newContent = contentAfterRestart(medium, code);
    ASSERT_EQ(code, 0);
    ASSERT_NE(oldContent, newContent);
    ASSERT_GT(total, 0u);

    uint64_t sawOld = 0, sawNew = 0, sawCorruptInPlace = 0;
    // One run of the update from the old image with its faults armed (lost: the operation after that
    // many is answered as done and changes nothing); the operations that took effect.
    const auto run = [&](std::optional<uint64_t> lost, std::optional<uint64_t> cut) {
        medium->restore(oldImage);
        const uint64_t before = medium->operations();
        {
            Storage s(medium);
            EXPECT_EQ(s.construct(), 0);
            if (lost) medium->dropOperationAfter(*lost);
            if (cut) medium->cutPowerAfter(*cut);
            scenario.update(s);
        }
        medium->restorePower();
        return medium->operations() - before;
    };
    const auto check = [&](const std::string& fault) {
        SCOPED_TRACE(fault + " of " + std::to_string(total));
        const Content after = contentAfterRestart(medium, code);
        ASSERT_EQ(code, 0) << "load failed";
        if (after == oldContent) {
            ++sawOld;
        } else if (after == newContent) {
            ++sawNew;
        } else {
            // Only the partition rewritten in place may differ, and only by reading as corrupt.
            ASSERT_NE(scenario.inPlace, 0u) << "mixed content";
            Content allowed = oldContent;
            allowed[scenario.inPlace] = {kCorrupt, {}};
            Content allowedNew = newContent;
            allowedNew[scenario.inPlace] = {kCorrupt, {}};
            ASSERT_TRUE(after == allowed || after == allowedNew) << "mixed content";
            ++sawCorruptInPlace;
        }
    };
    for (uint64_t cut = 0; cut < total; ++cut) {
        run(std::nullopt, cut);
        check("cut after " + std::to_string(cut));
    }
    // One operation on a table copy lost, then the power cut after every later one, the put-back's
    // included (a rewrite in place stores no table).
    EXPECT_EQ(tableOperations.empty(), scenario.inPlace != 0);
    for (uint64_t lost : tableOperations) {
        const uint64_t done = run(lost, std::nullopt);
        check("operation " + std::to_string(lost) + " lost");
        for (uint64_t cut = lost; cut < done; ++cut) {
            run(lost, cut);
            check("operation " + std::to_string(lost) + " lost, cut after " + std::to_string(cut));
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
