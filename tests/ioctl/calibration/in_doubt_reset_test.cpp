// A firmware-revision list a write left in doubt, then a reset or a stop and start of the device whose
// own reads of the card the card cuts: each such read takes nothing, so the card knows no more of the
// list than before it. Whatever the card answers about the list afterwards is an error or what the next
// start reads.
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/storage/storage_codes.h"
#include "host/hw/storage/nor_eeprom.h"
#include "host/kal/kal_control.h"
#include "tests/ioctl/calibration/calibration_rig.h"

namespace calibration_test {
namespace in_doubt_reset_test {
namespace {

using hosthw::storage::EepromLayout;
using Pair = std::pair<u32, u32>;

class InDoubtRestart : public Instrument {
  public:
    // A reset makes every earlier open stale: the rig's file is opened again after it.
    void reset() {
        rec::tIn_rfplat_resetDevice in{};
        rec::tOut_rfplat_resetDevice out{};
        call(codes::rfplat_resetDevice, in, out);
        reopen();
    }
    using Instrument::stopAndStart;

  protected:
    void reopen() {
        harness.close(file);
        file = *harness.open("brannic_vexak");
    }
};

struct Restart {
    const char* name;
    std::function<void(InDoubtRestart&)> run;
};
const Restart kRestarts[] = {
    {"reset", [](InDoubtRestart& t) { t.reset(); }},
    {"stop and start", [](InDoubtRestart& t) { t.stopAndStart(); }},
};

// Each window read of the restart in turn is the one after which the card leaves.
TEST_F(InDoubtRestart, ARestartWhoseReadsTheCardCutsNeverAnswersTheListTheWriteReplaced) {
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    start();
    hosthw::BridgeIdentityModel& identity = *card->identity();
    u32 current = 0x0301C000;
    int32_t code = 0;
    for (const Restart& restartKind : kRestarts) {
        SCOPED_TRACE(restartKind.name);
        writeInDoubt(++current);
        const uint64_t first = identity.windowReads();
        restartKind.run(*this);
        const uint64_t reads = identity.windowReads() - first;
        ASSERT_GT(reads, 8u);
        ASSERT_EQ(revisions(basecardId(), &code).first, current);
        for (uint64_t k = 1; k < reads; ++k) {
            SCOPED_TRACE("the card leaves after window read " + std::to_string(k));
            const Pair written = writeInDoubt(++current);
            const uint64_t base = identity.windowReads();
            identity.setWindowReadHook([this, base, k](uint64_t read) {
                if (read == base + k) card->leaveBus();
            });
            restartKind.run(*this);
            identity.setWindowReadHook(nullptr);
            card->returnToBus();
            const Pair answered = revisions(basecardId(), &code);
            if (code == 0) EXPECT_EQ(answered, written) << "the list the write replaced, answered with success";
            // A reset with the card on the bus throughout answers what the next start reads.
            reset();
            EXPECT_EQ(revisions(basecardId(), &code), written) << "after a clean reset";
            EXPECT_EQ(code, 0);
            if (HasFailure()) break;
        }
    }
    restart();
    EXPECT_EQ(revisions(basecardId(), &code).first, current) << "the pair the next start reads";
}

// What the card answers from the list: a value and the call's status.
using Answer = std::pair<u64, int32_t>;
struct ListReader {
    const char* name;
    uint32_t code;
    u32 module;
    u32 index;
};
const ListReader kListReaders[] = {
    {"firmware revisions", codes::rfplat_getFirmwareRev, 0, 0},
    {"module revision 0", codes::rfplat_getModuleRev, 0, 0},
    {"module revision 1", codes::rfplat_getModuleRev, 1, 0},
    {"module revision 2", codes::rfplat_getModuleRev, 2, 0},
    {"part number 0", codes::rfplat_getModulePartNumber, 0, 0},
    {"part number 1", codes::rfplat_getModulePartNumber, 0, 1},
};

class InDoubtReaders : public InDoubtRestart {
  protected:
    void TearDown() override {
        hostkal::clearAllocationFailures();
        InDoubtRestart::TearDown();
    }
    // The reader's call with the nth allocation of its ioctl failing (0: none).
    Answer ask(const ListReader& reader, uint64_t failAt) {
        ioctlclient::Result result{};
        u64 value = 0;
        if (failAt != 0) hostkal::failAllocationAt(failAt);
        if (reader.code == codes::rfplat_getFirmwareRev) {
            rec::tIn_rfplat_getFirmwareRev in{};
            in.flashId = record(basecardId());
            rec::tOut_rfplat_getFirmwareRev out{};
            result = call(reader.code, in, out);
            value = u64{out.current} << 32 | out.oldest;
        } else if (reader.code == codes::rfplat_getModuleRev) {
            rec::tIn_rfplat_getModuleRev in{};
            in.module = reader.module;
            rec::tOut_rfplat_getModuleRev out{};
            result = call(reader.code, in, out);
            value = out.revision;
        } else {
            rec::tIn_rfplat_getModulePartNumber in{};
            in.module = reader.module;
            in.index = reader.index;
            rec::tOut_rfplat_getModulePartNumber out{};
            result = call(reader.code, in, out);
            value = out.partNumber;
        }
        hostkal::clearAllocationFailures();
        return {value, result.ioctl != 0 ? result.ioctl : result.status};
    }
};

// Each reader as the first call after a write left the list in doubt, with each of its allocations
// failing in turn: the call answers an error or what the next start reads, and every reader after it
// answers what the next start reads.
TEST_F(InDoubtReaders, AReloadThatCannotAllocateIsNoAnswerAndKeepsTheMark) {
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    start();
    std::vector<Answer> expected;
    for (const ListReader& reader : kListReaders) expected.push_back(ask(reader, 0));
    u32 current = 0x0301C000;
    for (size_t r = 0; r < std::size(kListReaders); ++r) {
        SCOPED_TRACE(kListReaders[r].name);
        Pair written = writeInDoubt(++current);
        expected[0] = {u64{written.first} << 32 | written.second, 0};
        const uint64_t before = hostkal::allocationStats().totalAllocations;
        ASSERT_EQ(ask(kListReaders[r], 0), expected[r]);
        const uint64_t allocations = hostkal::allocationStats().totalAllocations - before;
        ASSERT_GT(allocations, 0u);
        for (uint64_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            written = writeInDoubt(++current);
            expected[0] = {u64{written.first} << 32 | written.second, 0};
            const Answer answer = ask(kListReaders[r], n);
            if (answer.second == 0) EXPECT_EQ(answer, expected[r]);
            for (size_t q = 0; q < std::size(kListReaders); ++q)
                EXPECT_EQ(ask(kListReaders[q], 0), expected[q]) << kListReaders[q].name;
            if (HasFailure()) return;
        }
    }
}

// Stored revisions that cannot be decoded: no reader of the list answers a value from them with success,
// the module revisions and part numbers no more than the firmware revisions (the flash revision alone may
// answer the one the load derived).
TEST_F(InDoubtReaders, AListThatCannotBeDecodedIsAnErrorToEveryReader) {
    const uint32_t stream = EepromLayout::kCapListCopyA + EepromLayout::kDeviceSpecificOffset + 8;
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    state->eeprom()->poke32(stream + 8, state->eeprom()->read32(stream + 8) ^ 0x00010000);
    start();
    for (const ListReader& reader : kListReaders) {
        if (reader.code == codes::rfplat_getModuleRev && reader.module == 0) continue;
        const Answer answer = ask(reader, 0);
        EXPECT_NE(answer.second, 0) << reader.name << " answered " << answer.first;
    }
}

// The first reader after a write left the list in doubt, cut by the card leaving after each window read
// of its reload in turn (after none, too): a card gone is answered as gone (-52018), never as a card
// without the capability.
TEST_F(InDoubtReaders, AReloadTheCardCutsAnswersTheCardGone) {
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    start();
    hosthw::BridgeIdentityModel& identity = *card->identity();
    u32 current = 0x0301C000;
    const Pair written = writeInDoubt(++current);
    const uint64_t first = identity.windowReads();
    ASSERT_EQ(ask(kListReaders[0], 0), Answer(u64{written.first} << 32 | written.second, 0));
    const uint64_t reads = identity.windowReads() - first;
    for (uint64_t k = 0; k < reads; ++k) {
        SCOPED_TRACE("the card leaves after window read " + std::to_string(k));
        writeInDoubt(++current);
        const uint64_t base = identity.windowReads();
        identity.setWindowReadHook([this, base, k](uint64_t read) {
            if (read == base + k) card->leaveBus();
        });
        if (k == 0) card->leaveBus();
        const Answer answer = ask(kListReaders[0], 0);
        identity.setWindowReadHook(nullptr);
        card->returnToBus();
        EXPECT_EQ(answer.second, static_cast<int32_t>(nQOAPALS100::kStatusHardwareCheckFailed));
    }
}

}  // namespace
}  // namespace in_doubt_reset_test
}  // namespace calibration_test
