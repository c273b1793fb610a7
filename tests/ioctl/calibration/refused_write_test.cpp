// A partition call that is refused leaves what every client reads as it was, in memory and after a
// restart; one whose change a restart would show answers as standing. Refusals come from a caller's
// buffer the driver cannot read and from a flash whose programs and erases stop taking effect part way.
#include <map>
#include <ostream>

#include "core/platform/crc32.h"
#include "host/kal/kal_control.h"
#include "tests/ioctl/calibration/calibration_rig.h"

namespace calibration_test {
namespace {

// One partition as user space reads it: the status, and the size and CRC of the data.
struct Seen {
    int32_t code;
    size_t size;
    uint32_t crc;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{" << seen.code << ", " << seen.size << " bytes, crc " << std::hex << seen.crc << std::dec << "}";
}
Seen seen(int32_t code, const Bytes& data) {
    return {code, data.size(), qort::crc32(data.data(), data.size())};
}
// Every partition of the basecard's flash as user space reads it.
using Content = std::map<uint32_t, Seen>;
// A store the driver cannot read back.
constexpr int32_t kCorrupt = -1074097804;

class RefusedCall : public Instrument {
  protected:
    int32_t stage(uint32_t id, const Bytes& data) {
        rec::tIn_rfplat_writePartition in{};
        in.partitionId = id;
        in.buffer = ioctlclient::userAddress(data.data());
        in.size = static_cast<uint32_t>(data.size());
        in.flag = 0;
        in.flashId = record(basecardId());
        in.sequence = sequence(id, basecardId());
        rec::tOut_rfplat_writePartition out{};
        return call(codes::rfplat_writePartition, in, out).status;
    }
    // A write whose data lies outside the caller's memory: the driver cannot copy it in.
    int32_t writeUnreadable(uint32_t id, const Bytes& data, bool commit) {
        hostkal::setAllMemoryIsUser(false);
        const int32_t code = commit ? write(id, data, basecardId()) : stage(id, data);
        hostkal::setAllMemoryIsUser(true);
        return code;
    }
    Content content() {
        Content all;
        for (uint32_t id : list(basecardId())) {
            Bytes data;
            const int32_t code = read(id, basecardId(), data);
            all[id] = seen(code, data);
        }
        return all;
    }
    Content contentAfterRestart() {
        restart();
        return content();
    }
};

// A buffer that cannot be copied in is refused before the partition changes: other readers still get
// its old size and bytes, the next table store (another client's commit) keeps them, and so does a
// restart.
TEST_F(RefusedCall, AnUnreadableBufferLeavesThePartitionAsItWas) {
    const Bytes stored = pattern(100, 1), staged = pattern(150, 2), other = pattern(40, 3);
    const struct {
        const char* name;
        bool stagedFirst;  // the partition is staged when the refused write comes
        bool commit;       // the refused write commits
    } cases[] = {
        {"stage over a stored partition", false, false},
        {"commit over a stored partition", false, true},
        {"stage over a staged partition", true, false},
        {"commit of a staged partition", true, true},
    };
    const std::vector<uint8_t> initial = basecardMedium().snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        basecardMedium().restore(initial);
        start();
        ASSERT_EQ(write(11, stored, basecardId()), 0);
        if (c.stagedFirst) ASSERT_EQ(stage(13, staged), 0);
        const Content before = content();
        EXPECT_LT(writeUnreadable(c.stagedFirst ? 13 : 11, pattern(300, 9), c.commit), 0);
        EXPECT_EQ(content(), before);
        ASSERT_EQ(write(12, other, basecardId()), 0);  // stores the table
        Content expected = before;
        expected[12] = seen(0, other);
        EXPECT_EQ(content(), expected);
        expected.erase(13);  // a staged partition is never stored
        EXPECT_EQ(contentAfterRestart(), expected);
        stop();
    }
}

struct Scenario {
    const char* name;
    // Stored before every run, once.
    std::function<void()> setup;
    // Repeated after each start, before the call (staging lives in memory only).
    std::function<void()> prelude;
    // The call whose programs and erases are cut; its status.
    std::function<int32_t()> call;
};

// The flash stops taking programs and erases after each single one of a call's operations. Whatever
// the call answers, what memory answers must be what a restart finds: a refused call the state from
// before it, a standing one (success or a warning) the state of the whole call, and one answering
// that the store cannot be read back (refused, or in doubt) whichever state a restart meets.
TEST_F(RefusedCall, AFlashThatFailsPartWayLeavesMemoryAndMediumAgreeing) {
    const Bytes a = pattern(300, 1), b = pattern(700, 2), s = pattern(500, 3), c = pattern(900, 4);
    const Bytes large = pattern(3 * 0x10000 - 100, 5);  // three sectors
    const auto storeLargeBesideAnother = [&]() {
        ASSERT_EQ(write(11, large, basecardId()), 0);
        ASSERT_EQ(write(12, b, basecardId()), 0);
    };
    const Scenario scenarios[] = {
        {"commit of a new partition",
         [&]() { ASSERT_EQ(write(11, a, basecardId()), 0); },
         []() {},
         [&]() { return write(12, b, basecardId()); }},
        {"commit over a stored partition",
         [&]() {
             ASSERT_EQ(write(11, a, basecardId()), 0);
             ASSERT_EQ(write(12, b, basecardId()), 0);
         },
         []() {},
         [&]() { return write(11, c, basecardId()); }},
        {"commit of a staged partition",
         [&]() { ASSERT_EQ(write(11, a, basecardId()), 0); },
         [&]() { ASSERT_EQ(stage(12, s), 0); },
         [&]() { return write(12, c, basecardId()); }},
        // A partition staged at a smaller size keeps every sector of its stored copy until a table
        // without it has landed.
        {"commit of a new partition beside one staged since at a smaller size",
         storeLargeBesideAnother,
         [&]() { ASSERT_EQ(stage(11, a), 0); },
         [&]() { return write(13, a, basecardId()); }},
        {"commit of a partition staged since at a smaller size",
         storeLargeBesideAnother,
         [&]() { ASSERT_EQ(stage(11, a), 0); },
         [&]() { return write(11, s, basecardId()); }},
        {"deletion",
         [&]() {
             ASSERT_EQ(write(11, a, basecardId()), 0);
             ASSERT_EQ(write(12, b, basecardId()), 0);
         },
         [&]() { ASSERT_EQ(stage(13, s), 0); },
         [&]() { return remove(11, basecardId()); }},
    };
    Medium& medium = basecardMedium();
    const std::vector<uint8_t> initial = medium.snapshot();
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        medium.restore(initial);
        start();
        scenario.setup();
        stop();
        const std::vector<uint8_t> image = medium.snapshot();

        // The whole call: its operations, and the states before and after it.
        start();
        scenario.prelude();
        const Content memoryBefore = content();
        const uint64_t first = medium.operations();
        ASSERT_GE(scenario.call(), 0);
        const uint64_t total = medium.operations() - first;
        const Content memoryAfter = content();
        const Content storedAfter = contentAfterRestart();
        stop();
        medium.restore(image);
        const Content storedBefore = contentAfterRestart();
        stop();
        ASSERT_NE(storedBefore, storedAfter);

        uint64_t refused = 0, stood = 0, inDoubt = 0;
        for (uint64_t cut = 0; cut < total; ++cut) {
            SCOPED_TRACE("the flash fails after " + std::to_string(cut) + " of " + std::to_string(total) +
                         " operations");
            medium.restore(image);
            start();
            scenario.prelude();
            medium.cutPowerAfter(cut);
            const int32_t code = scenario.call();
            medium.restorePower();
            const Content memory = content();
            const Content stored = contentAfterRestart();
            stop();
            if (code == kCorrupt) {
                // Refused, or in doubt: either way the next reader reads what a restart reads, staged
                // partitions (those memory held apart from the medium) aside.
                ++(stored == storedBefore ? refused : inDoubt);
                Content expected = stored;
                for (const auto& [id, data] : memoryBefore) {
                    const auto it = storedBefore.find(id);
                    if (it == storedBefore.end() || !(it->second == data)) expected[id] = data;
                }
                EXPECT_EQ(memory, expected) << "answered " << code << ", and memory does not follow a restart";
                EXPECT_TRUE(stored == storedBefore || stored == storedAfter)
                    << "answered " << code << ", and a restart meets neither the old state nor the new";
            } else if (code < 0) {
                ++refused;
                EXPECT_EQ(memory, memoryBefore) << "refused with " << code << ", but memory changed";
                EXPECT_EQ(stored, storedBefore) << "refused with " << code << ", but a restart shows a change";
            } else {
                ++stood;
                EXPECT_EQ(memory, memoryAfter) << "answered " << code;
                EXPECT_EQ(stored, storedAfter) << "answered " << code;
            }
        }
        EXPECT_GT(refused, 0u);
        // A cut inside copy A's write leaves the manager unable to tell whether a restart takes it.
        EXPECT_GT(inDoubt, 0u) << "no cut left the store in doubt (" << stood << " stood)";
    }
}

// The basecard's firmware revisions live in its EEPROM: a write that runs out of memory at any of its
// allocations answers as the next start will read them, the old pair when refused, the new one else.
TEST_F(RefusedCall, AFirmwareRevisionWriteOutOfMemoryAnswersAsTheNextStartReads) {
    Medium& eeprom = *state->eeprom();
    const std::vector<uint8_t> image = eeprom.snapshot();
    const auto revisions = [&] {
        int32_t code = 0;
        const std::pair<u32, u32> pair = Instrument::revisions(basecardId(), &code);
        EXPECT_EQ(code, 0);
        return pair;
    };
    const std::pair<u32, u32> programmed{0x0301C000, 0x0200C000};
    const auto program = [&] { return programRevisions(basecardId(), programmed.first, programmed.second); };
    start();
    const std::pair<u32, u32> before = revisions();
    ASSERT_NE(before, programmed);
    const uint64_t first = hostkal::allocationStats().totalAllocations;
    ASSERT_EQ(program(), 0);
    const uint64_t total = hostkal::allocationStats().totalAllocations - first;
    stop();
    uint64_t refused = 0, stood = 0;
    // One past the last allocation fails none: the write stands, and memory and a restart must hold it.
    for (uint64_t nth = 1; nth <= total + 1; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth << " of " << total << " fails");
        eeprom.restore(image);
        start();
        hostkal::failAllocationAt(nth);
        const int32_t code = program();
        hostkal::clearAllocationFailures();
        const std::pair<u32, u32> memory = revisions();
        restart();
        const std::pair<u32, u32> stored = revisions();
        stop();
        const std::pair<u32, u32> expected = code < 0 ? before : programmed;
        EXPECT_EQ(memory, expected) << "answered " << code;
        EXPECT_EQ(stored, expected) << "answered " << code;
        refused += code < 0;
        stood += code >= 0;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(stood, 0u);
}

}  // namespace
}  // namespace calibration_test
