// Random partition calls against a shadow of what a restart should load, each call under two faults at
// once: the medium's power cut after a random number of operations, then a random number of reads
// failing their CRC. After every call a restart is compared with the shadow and with what the next
// client reads: a standing call left the shadow with the call applied, a refused one the shadow as it
// was, and one in doubt (-1074097804, the table left to be loaded again) either, with the client
// reading what the restart reads.
#include <random>

#include "tests/storage/storage_support.h"

namespace storage_test {
namespace {

using Content = std::map<uint32_t, std::pair<int64_t, Bytes>>;

TEST_F(StorageTest, RandomCallsUnderACutAndBadReadsAnswerAsARestartLoads) {
    std::mt19937 random(106);
    const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    // One sector, a sector exactly, two sectors, and small sizes: moves, growth and a full medium.
    const uint32_t sizes[] = {10, 300, Storage::kSector - 4, Storage::kSector + 100};
    auto medium = Storage::empty();
    Storage s(medium);
    ASSERT_EQ(s.construct(), 0);
    Content shadow;
    uint64_t stood = 0, refused = 0, inDoubt = 0;
    for (uint32_t step = 0; step < 600; ++step) {
        const uint32_t id = 1 + pick(6);
        const bool deletion = pick(4) == 0;
        const Bytes data = pattern(sizes[pick(4)], static_cast<uint8_t>(step));
        Content expected = shadow;
        if (deletion) expected.erase(id);
        else expected[id] = {0, data};
        const uint64_t cut = pick(12);
        const uint32_t badReads = pick(3) == 0 ? 0 : pick(24);
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << (deletion ? "delete " : "commit ") << id
                                        << " (" << data.size() << " bytes), cut after " << cut << " operations, "
                                        << badReads << " bad reads");
        // A number taken as a client would, before the faults.
        uint32_t number = s.sequence(id);
        uint64_t readsAtCut = 0;
        badReadsFromTheCut(s, *medium, cut, badReads, readsAtCut);
        int64_t code = 0;
        if (deletion) {
            wqtk::tStatus status;
            s.manager().deletePartition(id, rfplatki::defaultFlashId(), number, status);
            code = status.getCode();
        } else {
            code = s.writeWith(id, data, true, number);
        }
        endFaults(s, *medium);
        const bool doubt = !s.manager().isTableLoaded();
        std::vector<uint32_t> handedOut;
        const Content memory = readFirst(s, handedOut);
        int64_t loadCode = 0;
        Content stored = contentAfterRestart(medium, loadCode);
        ASSERT_EQ(loadCode, 0);
        // A rewrite in place (full medium) that fails may lose that partition; both then say so.
        const auto lost = [&](const Content& c) {
            Content l = c;
            l[id] = {kCorrupt, {}};
            return l;
        };
        if (code >= 0) {
            ++stood;
            EXPECT_EQ(stored, expected) << "answered " << code;
        } else if (!doubt) {
            ++refused;
            EXPECT_TRUE(stored == shadow || stored == lost(shadow)) << "refused with " << code;
        } else {
            ++inDoubt;
            EXPECT_EQ(code, kCorrupt);
            EXPECT_TRUE(stored == shadow || stored == expected || stored == lost(shadow) || stored == lost(expected))
                << "in doubt";
        }
        EXPECT_EQ(memory, stored) << "answered " << code;
        EXPECT_EQ(handedOut, [&] {
            std::vector<uint32_t> now;
            for (uint32_t other = 1; other <= 15; ++other) now.push_back(s.sequence(other));
            return now;
        }());
        if (HasFailure()) return;
        // The shadow follows the medium; a partition lost in place is deleted to start afresh.
        shadow = stored;
        for (auto it = shadow.begin(); it != shadow.end();) {
            if (it->second.first == kCorrupt) {
                ASSERT_EQ(s.remove(it->first), 0);
                it = shadow.erase(it);
            } else {
                ++it;
            }
        }
    }
    EXPECT_GT(stood, 0u);
    EXPECT_GT(refused, 0u);
    EXPECT_GT(inDoubt, 0u);
    ::testing::Test::RecordProperty("answers",
                                    testing::PrintToString(std::vector<uint64_t>{stood, refused, inDoubt}));
}

}  // namespace
}  // namespace storage_test
