// Refused partition calls on a medium that fails part way: what memory answers is what a restart
// finds, a refused call leaves both as they were, and no refused table comes back with a later store.
#include "host/kal/kal_control.h"
#include "tests/storage/storage_support.h"

namespace storage_test {
namespace {

using Content = std::map<uint32_t, std::pair<int64_t, Bytes>>;

Content restartedContent(const std::shared_ptr<Medium>& medium) {
    int64_t loadCode = 0;
    Content content = contentAfterRestart(medium, loadCode);
    EXPECT_EQ(loadCode, 0);
    return content;
}

// The sequence number of every id the scenarios use, as a reader gets it.
std::vector<uint32_t> numbers(Storage& s) {
    std::vector<uint32_t> all;
    for (uint32_t id = 1; id <= 15; ++id) all.push_back(s.sequence(id));
    return all;
}

// Partition 1 over three sectors, partition 2 after it.
void storeLargeBesideAnother(Storage& s) {
    ASSERT_EQ(s.write(1, pattern(3 * Storage::kSector - 100, 1)), 0);
    ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
}

// One faulted run of a call: the medium back to image, a fresh manager over it after the prelude (its
// sequence numbers those of numbersBefore), then the call with the fault armed (fault(true)) and
// cleared after it (fault(false)). The call's answer.
int64_t runFaulted(Storage& s, Medium& medium, const std::vector<uint8_t>& image,
                   const std::function<void(Storage&)>& prelude, const std::function<int64_t(Storage&)>& call,
                   const std::vector<uint32_t>& numbersBefore, const std::function<void(bool)>& fault) {
    medium.restore(image);
    EXPECT_EQ(s.construct(), 0);
    prelude(s);
    EXPECT_EQ(numbers(s), numbersBefore);
    fault(true);
    const int64_t code = call(s);
    fault(false);
    return code;
}

// Partition 1 (firstSize bytes) and partition 2 (300 bytes) committed.
void storeTwo(Storage& s, size_t firstSize) {
    EXPECT_EQ(s.write(1, pattern(firstSize, 1)), 0);
    EXPECT_EQ(s.write(2, pattern(300, 2)), 0);
}

// A medium holding them.
std::shared_ptr<Medium> mediumWithTwo(size_t firstSize) {
    auto medium = Storage::empty();
    Storage s(medium);
    EXPECT_EQ(s.construct(), 0);
    storeTwo(s, firstSize);
    return medium;
}

// The operations a call makes on the medium, counted on a copy of it; programs gets, for each, whether
// it programs (or erases).
uint64_t operationsOf(const std::vector<uint8_t>& image, const std::function<void(Storage&)>& prelude,
                      const std::function<int64_t(Storage&)>& call, std::vector<bool>* programs = nullptr) {
    auto medium = Storage::blank();
    medium->restore(image);
    Storage s(medium);
    EXPECT_EQ(s.construct(), 0);
    prelude(s);
    const uint64_t before = medium->operations();
    if (programs != nullptr) {
        medium->setObserver([programs](const hosthw::storage::MediumOperation& op) {
            programs->push_back(op.kind == hosthw::storage::MediumOperation::kProgram);
        });
    }
    call(s);
    medium->setObserver(nullptr);
    return medium->operations() - before;
}

// Fourteen partitions of 200 bytes: every data sector taken.
void fillTheMedium(Storage& s) {
    for (uint32_t id = 1; id <= 14; ++id) ASSERT_EQ(s.write(id, pattern(200, id)), 0);
}

// Partition 1 (100 bytes) at a fixed location, which a table written elsewhere gives it, and partition 2
// beside it: a resize within its sector rewrites it where it lies though the medium has room.
void storeFixedBesideAnother(Storage& s) {
    storeTwo(s, 100);
    Bytes table = tableBytes({{1, 0, 100, 0, wqtk::kPartitionFixedLocation}, {2, Storage::kSector, 300}});
    table.resize(table.size() - 4);
    wqtk::tStatus status;
    s.manager().writePartitionTable(Storage::buffer(table.data(), table.size()), status);
    ASSERT_EQ(status.getCode(), 0);
}

// A same-size rewrite on a full medium goes over the partition's stored copy. When the write is refused
// (its read-back differs) the old bytes are written back, so neither memory nor a restart shows the
// refused bytes, which had in fact reached the medium. With two faults at once, old bytes that cannot
// be read (five bad reads) and one program of the write lost, nothing could be put back: the write is
// refused before it. Either way a partition staged since keeps its staged data in memory, and its
// stored copy on the medium.
TEST_F(StorageTest, ARefusedRewriteInPlacePutsTheOldBytesBack) {
    for (const bool oldBytesUnreadable : {false, true})
    for (const bool stagedSince : {false, true}) {
        SCOPED_TRACE(testing::Message() << (stagedSince ? "staged since" : "committed")
                                        << (oldBytesUnreadable ? ", old bytes unreadable and a program lost" : ""));
        auto medium = Storage::empty();
        Storage s(medium);
        ASSERT_EQ(s.construct(), 0);
        fillTheMedium(s);
        const Content stored = restartedContent(medium);
        ASSERT_EQ(s.construct(), 0);  // nothing read yet: the old bytes come from the medium
        if (stagedSince) ASSERT_EQ(s.write(3, pattern(300, 7), false), 0);
        uint32_t number = s.sequence(3);
        bool armed = false;
        if (oldBytesUnreadable) {
            s.accessor().corruptNextReads(5);
            medium->dropOperationAfter(1);
        } else {
            // The write's read-back differs (the stored copy a staged partition reads first does not).
            medium->setObserver([&](const hosthw::storage::MediumOperation& op) {
                if (op.kind == hosthw::storage::MediumOperation::kErase || armed) return;
                s.accessor().corruptNextReads(1);
                armed = true;
            });
        }
        const int64_t code = s.writeWith(3, pattern(200, 99), true, number);
        medium->setObserver(nullptr);
        s.accessor().corruptNextReads(0);
        EXPECT_EQ(code, kCorrupt);
        EXPECT_EQ(restartedContent(medium), stored);
        Content expected = stored;
        if (stagedSince) expected[3] = {0, pattern(300, 7)};
        EXPECT_EQ(s.content(), expected);
    }
}

struct RefusalScenario {
    const char* name;
    std::function<void(Storage&)> setup;    // stored once
    std::function<void(Storage&)> prelude;  // after each construction (staging is memory only)
    std::function<int64_t(Storage&)> call;
    uint32_t inPlace = 0;  // a partition the call rewrites over its only copy, which may be lost
};

// At every cut of the medium's power during the call (the power comes back before anything else runs),
// or with any one of its operations lost while the power stays on, and with every count of reads
// failing their CRC from there on (a load, the call's read-backs and the reads that decide what a
// restart meets) or any one allocation failing, or (after a lost operation) a cut at every later
// operation, the answer is what a restart finds. A standing call (success or a warning) leaves the state
// of the whole call. A refused call leaves both as before it, but, under a cut, for a partition rewritten over its stored copy when that cannot be put back,
// which both then report as corrupt (memory keeps a staged partition's data). A call whose outcome the
// manager cannot tell answers -1074097804 and leaves the table to be loaded again: the first client
// after it (a size query first) reads what a restart reads, staged data aside, the old state or the
// new one (a cut aside, never neither), and no number handed out before it stays current.
TEST_F(StorageTest, AMediumThatFailsPartWayLeavesMemoryAndARestartAgreeing) {
    // Partitions 1 and 2 where the setup below stores them, without partition 3; no CRC word.
    Bytes table = tableBytes({{1, 0, 300}, {2, Storage::kSector, 300}});
    table.resize(14 + 2 * 17);
    const RefusalScenario scenarios[] = {
        {"commit of a new partition",
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(300, 1)), 0); },
         [](Storage&) {},
         [](Storage& s) { return s.write(2, pattern(700, 2)); }},
        // Copy A unsound: the load takes copy B, so the store writes copy A first.
        {"commit of a new partition after a load from copy B",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
             s.medium().fill(s.geometry().tableCopyA + 20, 1, 0);
         },
         [](Storage&) {},
         [](Storage& s) { return s.write(2, pattern(700, 2)); }},
        {"commit that moves",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
             ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
         },
         [](Storage&) {},
         [](Storage& s) { return s.write(1, pattern(0x10000, 3)); }},
        {"commit that grows within its sector",
         [](Storage& s) { storeTwo(s, 100); },
         [](Storage&) {},
         [](Storage& s) { return s.write(1, pattern(300, 3)); }},
        {"same-size commit on a full medium (in place)",
         fillTheMedium,
         [](Storage&) {},
         [](Storage& s) { return s.write(3, pattern(200, 9)); },
         3},
        // The new bytes land over the only stored copy before the table naming their size is stored.
        {"commit that shrinks in place on a full medium",
         fillTheMedium,
         [](Storage&) {},
         [](Storage& s) { return s.write(3, pattern(100, 9)); },
         3},
        {"commit that resizes a fixed-location partition where it lies",
         storeFixedBesideAnother,
         [](Storage&) {},
         [](Storage& s) { return s.write(1, pattern(300, 9)); },
         1},
        {"commit of a staged partition",
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(300, 1)), 0); },
         [](Storage& s) { ASSERT_EQ(s.write(7, pattern(500, 7), false), 0); },
         [](Storage& s) { return s.write(7, pattern(900, 8)); }},
        {"commit of a stored partition staged since",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
             ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
         },
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(500, 7), false), 0); },
         [](Storage& s) { return s.write(1, pattern(900, 8)); }},
        // A partition staged at a smaller size still owns every sector of its stored copy, which the
        // stored table names until a table without it has landed: nothing is placed in them before.
        {"commit of a stored partition staged since at a smaller size",
         storeLargeBesideAnother,
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(100, 7), false), 0); },
         [](Storage& s) { return s.write(1, pattern(100, 8)); }},
        {"commit of a new partition beside one staged since at a smaller size",
         storeLargeBesideAnother,
         [](Storage& s) { ASSERT_EQ(s.write(1, pattern(100, 7), false), 0); },
         [](Storage& s) { return s.write(5, pattern(100, 5)); }},
        {"commit of a partition staged since on a full medium (in place)",
         fillTheMedium,
         [](Storage& s) { ASSERT_EQ(s.write(3, pattern(300, 7), false), 0); },
         [](Storage& s) { return s.write(3, pattern(200, 9)); },
         3},
        {"deletion",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
             ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
         },
         [](Storage& s) { ASSERT_EQ(s.write(9, pattern(50, 9), false), 0); },
         [](Storage& s) { return s.remove(1); }},
        {"table write",
         [](Storage& s) {
             ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
             ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
             ASSERT_EQ(s.write(3, pattern(300, 3)), 0);
         },
         [](Storage&) {},
         [&](Storage& s) {
             wqtk::tStatus status;
             s.manager().writePartitionTable(Storage::buffer(table.data(), table.size()), status);
             return status.getCode();
         }},
    };
    for (const RefusalScenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        auto medium = Storage::empty();
        {
            Storage s(medium);
            ASSERT_EQ(s.construct(), 0);
            scenario.setup(s);
        }
        const auto image = medium->snapshot();
        const Content storedBefore = restartedContent(medium);
        Content memoryBefore, memoryAfter;
        std::vector<uint32_t> numbersBefore, numbersAfter;
        {
            Storage s(medium);
            ASSERT_EQ(s.construct(), 0);
            scenario.prelude(s);
            memoryBefore = s.content();
            numbersBefore = numbers(s);
            ASSERT_GE(scenario.call(s), 0);
            memoryAfter = s.content();
            numbersAfter = numbers(s);
        }
        const Content storedAfter = restartedContent(medium);
        ASSERT_NE(storedBefore, storedAfter);
        std::vector<bool> programs;
        const uint64_t total = operationsOf(image, scenario.prelude, scenario.call, &programs);
        ASSERT_EQ(programs.size(), total);
        uint64_t refused = 0, stood = 0, inDoubt = 0;
        // A drop can also follow the call's last operation: its read-back failing then sets off the
        // put-back, whose first operation is lost.
        for (const FirstFault first : {FirstFault::kCut, FirstFault::kDrop})
        for (uint64_t cut = 0; cut < total + (first == FirstFault::kDrop ? 1 : 0); ++cut) {
            // A lost page inside a write is lost as its first or last page is: those are enough.
            if (first == FirstFault::kDrop && cut != 0 && cut + 1 < total && programs[cut - 1] && programs[cut] &&
                programs[cut + 1])
                continue;
            // The second fault: from the first on, count reads fail their CRC, or the count-th
            // allocation fails (from 1), or (after a drop) the power is cut once count more operations
            // went through. A drop with failing reads runs on the rows that write over a stored copy:
            // their put-backs, the table's among them, are what it tests.
            for (const int second : {0, 1, 2})
            for (uint32_t count = second == 1 ? 1 : 0;; ++count) {
                const bool allocation = second == 1;
                const bool laterCut = second == 2;
                if (laterCut && first != FirstFault::kDrop) break;
                if (first == FirstFault::kDrop && second == 0 && scenario.inPlace == 0) break;
                // Only a cut may lose a partition rewritten over its only copy: with the power on, the
                // old bytes or the new ones stay whatever the call answers.
                const bool lossAllowed = scenario.inPlace != 0 && (first == FirstFault::kCut || laterCut);
                SCOPED_TRACE(testing::Message() << (first == FirstFault::kCut ? "power cut" : "one dropped")
                                                << " after " << cut << " of " << total << " operations, then "
                                                << count
                                                << (allocation ? "th allocation fails"
                                                    : laterCut ? " operations and a cut" : " bad reads"));
                Storage s(medium);
                uint64_t atCut = 0;
                uint64_t opsBefore = 0;
                const int64_t code =
                    runFaulted(s, *medium, image, scenario.prelude, scenario.call, numbersBefore, [&](bool arm) {
                        if (!arm) endFaults(s, *medium);
                        else if (laterCut) {
                            opsBefore = medium->operations();
                            medium->dropOperationAfter(cut);
                            medium->cutPowerAfter(cut + count);
                        } else if (allocation) allocationFailsFromTheCut(*medium, cut, count, atCut, first);
                        else badReadsFromTheCut(s, *medium, cut, count, atCut, first);
                    });
                ASSERT_NE(atCut, UINT64_MAX) << "the cut was not reached";
                // Once every read after the cut failed, or no allocation was left to fail, a higher
                // count changes nothing.
                const bool lastCount = laterCut     ? medium->operations() - opsBefore < cut + count
                                       : allocation ? hostkal::allocationStats().totalAllocations - atCut < count
                                                    : s.accessor().reads() - atCut <= count;
                const bool doubt = !s.manager().isTableLoaded();
                std::vector<uint32_t> handedOut;
                const Content memory = readFirst(s, handedOut);
                const std::vector<uint32_t> current = numbers(s);
                const Content stored = restartedContent(medium);
                // The numbers the first reads handed out are those of the table they read.
                EXPECT_EQ(handedOut, current) << "answered " << code;
                if (code >= 0) {
                    ++stood;
                    EXPECT_EQ(memory, memoryAfter) << "answered " << code;
                    EXPECT_EQ(stored, storedAfter) << "answered " << code;
                    EXPECT_EQ(current, numbersAfter) << "answered " << code;
                } else if (doubt) {
                    ++inDoubt;
                    EXPECT_EQ(code, kCorrupt);
                    // A restart meets the old state or the new one, and the client the same.
                    Content expectedMemory = stored;
                    for (const auto& [id, data] : memoryBefore) {
                        if ((s.info(id).flags & wqtk::kPartitionStaged) != 0) expectedMemory[id] = data;
                    }
                    EXPECT_EQ(memory, expectedMemory) << "in doubt";
                    Content oldWithLoss = storedBefore, newWithLoss = storedAfter;
                    if (lossAllowed)
                        oldWithLoss[scenario.inPlace] = newWithLoss[scenario.inPlace] = {kCorrupt, {}};
                    EXPECT_TRUE(stored == storedBefore || stored == storedAfter || stored == oldWithLoss ||
                                stored == newWithLoss)
                        << "in doubt, a restart meets neither the old state nor the new one";
                    for (size_t i = 0; i < current.size(); ++i)
                        EXPECT_NE(current[i], numbersBefore[i]) << "a number from before the call still holds";
                } else {
                    ++refused;
                    EXPECT_EQ(current, numbersBefore) << "refused with " << code;
                    Content expectedMemory = memoryBefore, expectedStored = storedBefore;
                    if (lossAllowed && stored.at(scenario.inPlace).first == kCorrupt) {
                        // The stored copy could not be put back; staged data lives on in memory.
                        expectedStored[scenario.inPlace] = {kCorrupt, {}};
                        if ((s.info(scenario.inPlace).flags & wqtk::kPartitionStaged) == 0)
                            expectedMemory[scenario.inPlace] = {kCorrupt, {}};
                    }
                    EXPECT_EQ(memory, expectedMemory) << "refused with " << code;
                    EXPECT_EQ(stored, expectedStored) << "refused with " << code;
                }
                if (HasFailure()) return;
                if (lastCount) break;
            }
        }
        EXPECT_GT(refused, 0u);
        // Under a cut the store either puts the old table back, or finds copy A whole (new: the call
        // stands), or cannot tell; a rewrite in place stores no table.
        if (scenario.inPlace == 0) EXPECT_GT(inDoubt, 0u);
        ::testing::Test::RecordProperty(std::string(scenario.name) + " runs",
                                        std::to_string(refused + stood + inDoubt));
    }
}

// A partition call that runs out of memory at any of its allocations answers as memory and a restart
// then agree: refused, both as before it, and nothing written (every commit allocates all it writes,
// puts back and reads to settle before its first write); standing, both as after the whole call. Either
// way the manager still knows which sectors the stored table names, so a later commit refused after its
// data landed harms no stored partition.
TEST_F(StorageTest, APartitionCallOutOfMemoryLeavesMemoryAndARestartAgreeing) {
    // Partition 1 cut down to its first sector's worth, partition 2 dropped; no CRC word.
    Bytes table = tableBytes({{1, 0, 3 * Storage::kSector - 100}});
    table.resize(table.size() - 4);
    const struct {
        const char* name;
        std::function<void(Storage&)> prelude;  // after the construction, before the call
        std::function<int64_t(Storage&)> call;
        std::function<void(Storage&)> setup = storeLargeBesideAnother;  // stored once
    } scenarios[] = {
        {"commit of a new partition", [](Storage&) {}, [](Storage& s) { return s.write(5, pattern(700, 5)); }},
        {"commit that moves", [](Storage&) {}, [](Storage& s) { return s.write(1, pattern(0x10000, 3)); }},
        {"commit of a staged partition", [](Storage& s) { ASSERT_EQ(s.write(7, pattern(500, 7), false), 0); },
         [](Storage& s) { return s.write(7, pattern(900, 8)); }},
        {"commit of a partition staged since", [](Storage& s) { ASSERT_EQ(s.write(1, pattern(100, 7), false), 0); },
         [](Storage& s) { return s.write(1, pattern(900, 8)); }},
        {"staged write over a stored partition", [](Storage&) {},
         [](Storage& s) { return s.write(2, pattern(400, 4), false); }},
        {"deletion", [](Storage& s) { ASSERT_EQ(s.write(9, pattern(50, 9), false), 0); },
         [](Storage& s) { return s.remove(1); }},
        {"table write", [](Storage&) {},
         [&](Storage& s) {
             wqtk::tStatus status;
             s.manager().writePartitionTable(Storage::buffer(table.data(), table.size()), status);
             return status.getCode();
         }},
        {"same-size commit on a full medium (in place)", [](Storage&) {},
         [](Storage& s) { return s.write(3, pattern(200, 9)); }, fillTheMedium},
        {"commit that shrinks in place on a full medium", [](Storage&) {},
         [](Storage& s) { return s.write(3, pattern(100, 9)); }, fillTheMedium},
        {"commit of a partition staged since on a full medium (in place)",
         [](Storage& s) { ASSERT_EQ(s.write(3, pattern(300, 7), false), 0); },
         [](Storage& s) { return s.write(3, pattern(200, 9)); }, fillTheMedium},
        {"commit that resizes a fixed-location partition where it lies", [](Storage&) {},
         [](Storage& s) { return s.write(1, pattern(300, 9)); }, storeFixedBesideAnother},
    };
    auto medium = Storage::empty();
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        medium->restore(Storage::empty()->snapshot());
        {
            Storage s(medium);
            ASSERT_EQ(s.construct(), 0);
            scenario.setup(s);
        }
        const auto image = medium->snapshot();
        const Content storedBefore = restartedContent(medium);
        Content memoryBefore, memoryAfter, storedAfter;
        std::vector<uint32_t> numbersBefore, numbersAfter;
        uint64_t total = 0;
        {
            Storage s(medium);
            ASSERT_EQ(s.construct(), 0);
            scenario.prelude(s);
            memoryBefore = s.content();
            numbersBefore = numbers(s);
            const uint64_t first = hostkal::allocationStats().totalAllocations;
            ASSERT_GE(scenario.call(s), 0);  // a rewrite over the only copy warns
            total = hostkal::allocationStats().totalAllocations - first;
            memoryAfter = s.content();
            numbersAfter = numbers(s);
            storedAfter = restartedContent(medium);
        }
        uint64_t refused = 0;
        for (uint64_t nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE(testing::Message() << "allocation " << nth << " of " << total << " fails");
            Storage s(medium);
            uint64_t written = 0;
            const auto counted = [&](Storage& st) {
                const uint64_t before = medium->operations();
                const int64_t code = scenario.call(st);
                written = medium->operations() - before;
                return code;
            };
            const int64_t code =
                runFaulted(s, *medium, image, scenario.prelude, counted, numbersBefore, [&](bool arm) {
                    if (arm) hostkal::failAllocationAt(nth);
                    else hostkal::clearAllocationFailures();
                });
            refused += code < 0;
            if (code < 0) EXPECT_EQ(written, 0u) << "refused with " << code << " after writing";
            EXPECT_EQ(s.content(), code < 0 ? memoryBefore : memoryAfter) << "answered " << code;
            EXPECT_EQ(numbers(s), code < 0 ? numbersBefore : numbersAfter) << "answered " << code;
            const Content stored = code < 0 ? storedBefore : storedAfter;
            EXPECT_EQ(restartedContent(medium), stored) << "answered " << code;
            // And a second fault: partition 1 staged at one sector while the stored table may still
            // name more, then a commit whose data lands (one erase, one program) and whose table does
            // not. It is refused, and every stored partition reads as before it.
            if (s.write(1, pattern(100, 70), false) != 0) ADD_FAILURE() << "staging refused";
            medium->cutPowerAfter(2);
            EXPECT_LT(s.write(15, pattern(100, 15)), 0);
            medium->restorePower();
            EXPECT_EQ(restartedContent(medium), stored) << "after a commit refused once its data landed";
        }
        EXPECT_GT(refused, 0u);
    }
}

// A commit of a new partition 3, cut once copy A is erased, with every read after the cut failing: the
// manager cannot tell which table a restart loads and leaves it to be loaded again. Every query the next
// client may make first answers as the same query after a restart, and a writer's number from before
// the load is stale.
TEST_F(StorageTest, EveryQueryLoadsATableLeftInDoubtFirst) {
    using Answer = std::pair<int64_t, std::vector<uint64_t>>;
    const auto flashId = rfplatki::defaultFlashId();
    const auto withData = [](uint64_t first, const Bytes& data) {
        std::vector<uint64_t> answer{first};
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    };
    // A read of partition 3 with a buffer of size bytes (0: a size query).
    const auto readOf = [&](uint32_t size) {
        return [&, size](wqtk::FlashPartitionManager& m) {
            wqtk::tStatus status;
            uint32_t number = 0;
            Bytes data(size);
            const uint32_t answer = m.readPartition(3, Storage::buffer(data.data(), size), flashId, number, status);
            return Answer{status.getCode(), withData(answer, data)};
        };
    };
    const struct {
        const char* name;
        std::function<Answer(wqtk::FlashPartitionManager&)> query;
    } queries[] = {
        {"size query", readOf(0)},
        {"read", readOf(300)},
        {"read with a small buffer", readOf(100)},
        {"partition info",
         [&](wqtk::FlashPartitionManager& m) {
             wqtk::tStatus status;
             const wqtk::PartitionInfo info = m.getPartitionInfo(3, status);
             return Answer{status.getCode(), {info.id, info.offset, info.storedLength, info.allocatedLength}};
         }},
        {"flag 2",
         [&](wqtk::FlashPartitionManager& m) {
             wqtk::tStatus status;
             const bool set = m.isFlag2Set(3, status);
             return Answer{status.getCode(), {set}};
         }},
        {"has partition",
         [&](wqtk::FlashPartitionManager& m) {
             wqtk::tStatus status;
             const bool has = m.hasPartition(3, status);
             return Answer{status.getCode(), {has}};
         }},
        {"partition list",
         [&](wqtk::FlashPartitionManager& m) {
             wqtk::tStatus status;
             const uint32_t count = m.getPartitionList(Storage::buffer(nullptr, 0), flashId, status);
             return Answer{status.getCode(), {count}};
         }},
        {"partition table",
         [&](wqtk::FlashPartitionManager& m) {
             wqtk::tStatus status;
             Bytes table(14 + 17 * 3, 0);
             m.readPartitionTable(Storage::buffer(table.data(), table.size()), flashId, status);
             return Answer{status.getCode(), withData(0, table)};
         }},
        {"partition infos",
         [&](wqtk::FlashPartitionManager& m) {
             wqtk::tStatus status;
             qohtl::Vector<wqtk::PartitionInfo> infos;
             m.getPartitionInfos(infos, status);
             return Answer{status.getCode(), {infos.size()}};
         }},
    };
    auto medium = mediumWithTwo(100);
    const auto image = medium->snapshot();
    const auto create = [](Storage& s) { return s.write(3, pattern(300, 3)); };
    // The cut falls before the call's last operation, the program of copy A.
    const uint64_t cut = operationsOf(image, [](Storage&) {}, create) - 1;
    // The commit on a manager over the image, left in doubt; before gets a number of id 1 taken first.
    const auto leaveInDoubt = [&](Storage& s, uint32_t& before) {
        medium->restore(image);
        ASSERT_EQ(s.construct(), 0);
        before = s.sequence(1);
        uint64_t readsAtCut = 0;
        badReadsFromTheCut(s, *medium, cut, 1000000, readsAtCut);
        const int64_t code = create(s);
        endFaults(s, *medium);
        EXPECT_EQ(code, kCorrupt);
    };
    for (const auto& query : queries) {
        SCOPED_TRACE(query.name);
        Storage s(medium);
        uint32_t before = 0;
        leaveInDoubt(s, before);
        const Answer first = query.query(s.manager());
        Storage restarted(medium);
        ASSERT_EQ(restarted.construct(), 0);
        ASSERT_EQ(restarted.list(), (std::vector<uint32_t>{1, 2, 3})) << "the restart is meant to load the new table";
        EXPECT_EQ(first, query.query(restarted.manager()));
    }
    // A write, staged or committed, loads it first too: a number handed out before is stale.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "staged write");
        Storage s(medium);
        uint32_t before = 0;
        leaveInDoubt(s, before);
        EXPECT_EQ(s.writeWith(1, pattern(50, 9), commit, before), kStale);
    }
}

// A store whose first table copy landed while the second was refused leaves the refused table in one
// copy. The next store must overwrite that copy first: a cut during it then leaves the table from
// before both calls, never the refused one. (A call in doubt refuses nothing: memory then follows the
// table a load meets, whichever it is.)
TEST_F(StorageTest, ARefusedTableNeverComesBackWithALaterStore) {
    auto medium = mediumWithTwo(300);
    const auto image = medium->snapshot();
    const auto refused = [](Storage& s) { return s.write(3, pattern(400, 3)); };
    const auto later = [](Storage& s) { return s.write(4, pattern(100, 4)); };
    const uint64_t first = operationsOf(image, [](Storage&) {}, refused);
    uint64_t refusals = 0;
    for (uint64_t cut = 0; cut < first; ++cut) {
        for (uint64_t laterCut = 0;; ++laterCut) {
            SCOPED_TRACE(testing::Message() << "cuts after " << cut << " and " << laterCut << " operations");
            medium->restore(image);
            Storage s(medium);
            ASSERT_EQ(s.construct(), 0);
            medium->cutPowerAfter(cut);
            const int64_t code = refused(s);
            const bool doubt = !s.manager().isTableLoaded();
            medium->restorePower();
            const uint64_t before = medium->operations();
            medium->cutPowerAfter(laterCut);
            later(s);
            const bool cutLanded = medium->operations() - before == laterCut;
            medium->restorePower();
            const Content stored = restartedContent(medium);
            if (code < 0 && !doubt) {
                ++refusals;
                EXPECT_EQ(stored.count(3), 0u) << "the refused partition came back";
            }
            // A call the manager could not tell about leaves it to follow whichever table a load meets.
            if (doubt && s.manager().isTableLoaded()) EXPECT_EQ(s.content(), stored);
            if (!cutLanded) break;  // the later call ran whole
        }
    }
    EXPECT_GT(refusals, 0u);
}

// A refused store whose put-back cannot be read back either leaves the table to be loaded again by
// the next call. Staged data exists only in memory: that load keeps it, a partition staged since its
// last commit included, while the committed partitions come from the table a restart finds.
TEST_F(StorageTest, ATableLoadedAgainAfterARefusedStoreKeepsTheStagedPartitions) {
    auto medium = Storage::empty();
    Storage s(medium);
    ASSERT_EQ(s.construct(), 0);
    ASSERT_EQ(s.write(1, pattern(300, 1)), 0);
    ASSERT_EQ(s.write(2, pattern(300, 2)), 0);
    const Content storedBefore = restartedContent(medium);
    ASSERT_EQ(s.write(2, pattern(500, 5), false), 0);
    ASSERT_EQ(s.write(7, pattern(50, 7), false), 0);
    const Content memoryBefore = s.content();
    s.accessor().corruptNextReads(1000000);  // every read-back, and the read of what a restart would load
    EXPECT_EQ(s.remove(1), kCorrupt);
    s.accessor().corruptNextReads(0);
    EXPECT_EQ(s.content(), memoryBefore);
    EXPECT_EQ(restartedContent(medium), storedBefore);
    // The staged partitions commit as before.
    EXPECT_EQ(s.write(7, pattern(60, 8)), 0);
    EXPECT_EQ(s.write(2, pattern(600, 9)), 0);
    const Content memoryAfter = s.content();
    EXPECT_EQ(restartedContent(medium), memoryAfter);
}

}  // namespace
}  // namespace storage_test
