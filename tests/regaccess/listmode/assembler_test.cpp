// The list assembler: every instruction kind byte for byte, steps and fillers, the checks, the read
// presets, and growth past the reserved buffer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/regaccess/listmode/assembler.h"
#include "core/regaccess/listmode/listmode_codes.h"
#include "host/kal/kal_control.h"

namespace {

using listmodek::CommandControlTraits;
using listmodek::pcode::Assembler;
using nQOAPALS100::tStatus;
using Bytes = std::array<uint8_t, 16>;

// Zeroes the whole struct first, so any field not set here is 0. With the defaults, a delay of 3
// is scaled by tick 40 to 120, trigger indexes above 7 and event indexes above 3 are refused, and
// version 2 with oldest 1 is accepted by beginCompile.
CommandControlTraits traits(uint8_t version = 2, uint8_t oldest = 1, uint8_t maxTrigger = 7, uint8_t maxEvent = 3,
                            uint8_t tick = 40) {
    CommandControlTraits t;
    std::memset(&t, 0, sizeof t);
    t.maxValue = 0xFFFFFFFF;
    t.isPresent = 1;
    t.version = version;
    t.oldestCompatibleVersion = oldest;
    t.maxTriggerIndex = maxTrigger;
    t.maxEventIndex = maxEvent;
    t.tickMultiplier = tick;
    return t;
}

class AssemblerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tStatus status;
        // The constructor reports through status, so SetUp stops the test before using an
        // assembler whose construction failed. Default traits are installed before every test;
        // tests that need other limits call setEngineTraits again.
        assembler.reset(new (status, true) Assembler(status));
        ASSERT_EQ(status.getCode(), 0);
        assembler->setEngineTraits(traits());
    }
    // The instructions of the buffer as 16-byte records (operand word first in the buffer).
    std::vector<Bytes> instructions() {
        const u64* words = nullptr;
        u64 length = 0;
        assembler->getBuffer(words, length);
        std::vector<Bytes> out;
        // Words are taken in pairs, and a trailing odd word is never read. Record bytes 0-7 come
        // from the second word of the pair and bytes 8-15 from the first (the operand). For
        // example, the filler words 0 and 0x0000010000000000 give a record whose byte 5 is 1.
        for (u64 i = 0; i + 1 < length; i += 2) {
            Bytes b{};
            for (int k = 0; k < 8; ++k) {
                b[k] = static_cast<uint8_t>(words[i + 1] >> (8 * k));
                b[8 + k] = static_cast<uint8_t>(words[i] >> (8 * k));
            }
            out.push_back(b);
        }
        return out;
    }
    // Compiles what body adds into one step 1 and returns the instructions after its header.
    std::vector<Bytes> compile(const std::function<void(tStatus&)>& body, i64 expected = 0) {
        tStatus status;
        assembler->beginCompile(status);
        assembler->beginStep(1, status);
        body(status);
        EXPECT_EQ(status.getCode(), expected);
        tStatus end;
        assembler->endCompile(end);
        auto all = instructions();
        return std::vector<Bytes>(all.begin() + 3, all.end());
    }

    // A deleter for unique_ptr that calls plain delete. The assembler it frees is created in each
    // SetUp and destroyed with the fixture.
    struct Delete {
        void operator()(Assembler* a) const { delete a; }
    };
    std::unique_ptr<Assembler, Delete> assembler;
};

TEST_F(AssemblerTest, AnEmptyListIsStepZeroWithAFiller) {
    tStatus status;
    assembler->beginCompile(status);
    assembler->endCompile(status);
    EXPECT_EQ(status.getCode(), 0);
    const u64* words = nullptr;
    u64 length = 0;
    assembler->getBuffer(words, length);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(words[0], 1u);                     // header operand: one instruction, step id 0
    EXPECT_EQ(words[1], 0u);                     // header control word
    EXPECT_EQ(words[2], 0u);                     // filler operand
    EXPECT_EQ(words[3], 0x0000010000000000ull);  // filler: opcode 0, flag 1
    EXPECT_FALSE(assembler->isCompiling());
}

// The write record places the second argument in bytes 0-3, the first in byte 4 and opcode 2 in
// byte 6; the 64-bit third argument forms the operand in bytes 8-15. Step 0 with its filler
// precedes the user's step 5.
TEST_F(AssemblerTest, StepsCarryTheirIdAndCount) {
    tStatus status;
    assembler->beginCompile(status);
    assembler->beginStep(5, status);
    assembler->insertWrite(0x12, 0xAABBCCDD, 0x1122334455667788ull, status);
    assembler->endCompile(status);
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<Bytes> expected = {
        Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},                        // step 0, count 1
        Bytes{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                        // filler
        Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0},                        // step 5, count 1
        Bytes{0xDD, 0xCC, 0xBB, 0xAA, 0x12, 0, 2, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}};
    EXPECT_EQ(instructions(), expected);
}

TEST_F(AssemblerTest, EveryInstructionKindByteForByte) {
    // All seven calls share s, and compile expects code 0, so a refusal by any one of them fails
    // the test.
    const auto got = compile([&](tStatus& s) {
        assembler->insertDelay(3, s);
        assembler->insertPoll(7, 0x100, 2, 0x10, 0x10, true, s);
        assembler->insertPoll(7, 0x104, 1, 0x8000000000000000ull, 0, false, s);
        assembler->insertStatusCheck(9, 0x200, 0x4, 0x4, 31, true, s);
        assembler->insertWaitForListTrigger(7, s);
        assembler->insertReadyForListTrigger(2, s);
        assembler->insertGenerateListEvent(3, s);
    });
    const std::vector<Bytes> expected = {
        Bytes{0, 0, 0, 0, 0, 1, 1, 0, 120, 0, 0, 0, 0, 0, 0, 0},          // delay 3 x 40 ticks
        Bytes{0, 1, 0, 0, 7, 1, 3, 0, 80, 0, 0, 0, 0x44, 3, 0, 0},        // poll bit 4 set, 80 ticks
        Bytes{4, 1, 0, 0, 7, 0, 3, 0, 40, 0, 0, 0, 63, 3, 0, 0},          // poll bit 63 clear
        Bytes{0, 2, 0, 0, 9, 1, 6, 0, 0xC2, 0x0F, 0, 0, 0, 0, 0, 0},      // check bit 2 set, index 31
        Bytes{0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0x87, 0, 0, 0},         // wait for trigger 7
        Bytes{0, 0, 0, 0, 0, 1, 7, 0, 0, 0, 0, 0, 0x02, 0, 0, 0},         // ready for trigger 2
        Bytes{0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0, 0x03, 0, 0, 0}};        // event 3
    EXPECT_EQ(got, expected);
}

// The generator lambda uses name as the test-name suffix, so each name must be unique and a valid
// identifier.
struct Refusal {
    const char* name;
    std::function<void(Assembler&, tStatus&)> call;
    i64 code;
};

class Refusals : public AssemblerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, AppendNothing) {
    // A refused call must append nothing, so only step 1's closing filler follows its header. Byte
    // 5 being 1 is what marks a filler.
    const auto got = compile([&](tStatus& s) { GetParam().call(*assembler, s); }, GetParam().code);
    // Only the filler that closes the otherwise empty step.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][5], 1);
}

// The limits come from the default traits, so trigger 8 and event 4 are the first refused values.
// For delays, 107374182 × 40 = 4294967280 fits within 0xFFFFFFFF, while 107374183 × 40 =
// 4294967320 does not, and the poll timeout is refused at the same limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"TriggerAboveLimit", [](Assembler& a, tStatus& s) { a.insertWaitForListTrigger(8, s); },
                listmodek::kStatusEngineTooOld},
        Refusal{"ReadyAboveLimit", [](Assembler& a, tStatus& s) { a.insertReadyForListTrigger(8, s); },
                listmodek::kStatusEngineTooOld},
        Refusal{"EventAboveLimit", [](Assembler& a, tStatus& s) { a.insertGenerateListEvent(4, s); },
                listmodek::kStatusEngineTooOld},
        Refusal{"PollMaskZero", [](Assembler& a, tStatus& s) { a.insertPoll(1, 0, 1, 0, 0, false, s); }, -52005},
        Refusal{"PollMaskTwoBits", [](Assembler& a, tStatus& s) { a.insertPoll(1, 0, 1, 0x3, 0, false, s); },
                -52005},
        Refusal{"PollExpectedOtherBit", [](Assembler& a, tStatus& s) { a.insertPoll(1, 0, 1, 0x10, 0x20, false, s); },
                -52005},
        Refusal{"PollTimeoutTooLong",
                [](Assembler& a, tStatus& s) { a.insertPoll(1, 0, 107374183, 0x10, 0, false, s); }, -52005},
        Refusal{"DelayTooLong", [](Assembler& a, tStatus& s) { a.insertDelay(107374183, s); }, -52005},
        Refusal{"CheckMaskTwoBits", [](Assembler& a, tStatus& s) { a.insertStatusCheck(1, 0, 6, 0, 0, false, s); },
                -52005},
        Refusal{"ReadWithoutPreset", [](Assembler& a, tStatus& s) { a.insertRead(1, 0x10, s); },
                listmodek::kStatusReadDuringCompile}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(AssemblerTest, TheLargestDelayFitsAndReadyNeedsAVersion) {
    auto got = compile([&](tStatus& s) { assembler->insertDelay(107374182, s); });
    ASSERT_EQ(got.size(), 1u);
    // Byte 11 is cast because a uint8_t promotes to int, and 0xFF << 24 exceeds int. The expected
    // product 4294967280 is 0xFFFFFFF0, so its top byte is 0xFF.
    EXPECT_EQ(got[0][8] | got[0][9] << 8 | got[0][10] << 16 | static_cast<uint32_t>(got[0][11]) << 24,
              107374182u * 40);
    // With version 0 and oldest 0, compiling can begin, but insertReadyForListTrigger is refused
    // even for index 0.
    assembler->setEngineTraits(traits(0, 0));
    compile([&](tStatus& s) { assembler->insertReadyForListTrigger(0, s); }, listmodek::kStatusEngineTooOld);
}

// The poll preset turns each read into a poll and makes insertRead return the preset's last
// argument. Setting it again while it is active gives -52031, and having both presets active
// refuses the read with -52003 and appends nothing. After the poll preset is cleared, the
// status-check preset alone governs the fourth read, giving three records: polls (opcode 3) at
// 0x30 and 0x34, then a check (opcode 6).
TEST_F(AssemblerTest, ReadsBecomePollsOrChecksThroughThePresets) {
    const auto got = compile([&](tStatus& s) {
        assembler->setPollForNextRead(1, 0x1, 0x1, false, 0xCAFE, s);
        EXPECT_EQ(assembler->insertRead(3, 0x30, s), 0xCAFEu);
        EXPECT_EQ(assembler->insertRead(3, 0x34, s), 0xCAFEu);  // the preset stays
        tStatus again;
        assembler->setPollForNextRead(1, 0x1, 0x1, false, 0, again);
        EXPECT_EQ(again.getCode(), -52031);
        assembler->setStatusCheckForNextRead(0x2, 0, 4, true, 0xBEEF, s);
        tStatus both;
        assembler->insertRead(3, 0x38, both);
        EXPECT_EQ(both.getCode(), -52003);
        assembler->clearPollForNextRead();
        EXPECT_EQ(assembler->insertRead(3, 0x3C, s), 0xBEEFu);
        assembler->clearStatusCheckForNextRead();
    });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][6], 3);
    EXPECT_EQ(got[1][0], 0x34);
    EXPECT_EQ(got[2][6], 6);
    EXPECT_EQ(got[2][8], 0x01);  // bit 1, expected 0; index 4 from bit 7 of the u16
    EXPECT_EQ(got[2][9], 0x02);
}

// Outside a compile, insert, beginStep and endCompile are each refused with -52017. A second
// beginCompile while one is active is refused with -52031.
TEST_F(AssemblerTest, CompileStateIsGuarded) {
    tStatus idle;
    assembler->insertWrite(1, 2, 3, idle);
    EXPECT_EQ(idle.getCode(), -52017);
    tStatus step;
    assembler->beginStep(1, step);
    EXPECT_EQ(step.getCode(), -52017);
    tStatus end;
    assembler->endCompile(end);
    EXPECT_EQ(end.getCode(), -52017);
    tStatus first, second;
    assembler->beginCompile(first);
    assembler->beginCompile(second);
    EXPECT_EQ(second.getCode(), -52031);
    // endCompile ends compilation even on a failed status.
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    assembler->endCompile(failed);
    EXPECT_FALSE(assembler->isCompiling());
}

TEST_F(AssemblerTest, EngineChecksAtBeginCompile) {
    struct Case {
        CommandControlTraits t;
        i64 code;
    };
    auto absent = traits();
    absent.isPresent = 0;
    // endCompile is called only when beginCompile succeeded, so every case starts from an idle
    // assembler. traits(1, 2), with a version below its own oldest, expects -52018, while (0, 0)
    // and (1, 1) compile.
    for (const Case& c : {Case{absent, listmodek::kStatusEngineNotPresent},
                          Case{traits(3, 2), listmodek::kStatusDriverTooOld}, Case{traits(1, 2), -52018},
                          Case{traits(0, 0), 0}, Case{traits(1, 1), 0}}) {
        assembler->setEngineTraits(c.t);
        tStatus status;
        assembler->beginCompile(status);
        EXPECT_EQ(status.getCode(), c.code);
        tStatus end;
        if (assembler->isCompiling()) assembler->endCompile(end);
    }
}

TEST_F(AssemblerTest, ListsBeyondTheReservationGrowAndStayCorrect) {
    tStatus status;
    assembler->beginCompile(status);
    assembler->beginStep(1, status);
    for (u32 i = 0; i < 3000; ++i) assembler->insertWrite(1, i, i, status);
    assembler->beginStep(2, status);
    assembler->endCompile(status);
    EXPECT_EQ(status.getCode(), 0);
    const auto all = instructions();
    // The count is 2 records for step 0 (header and filler), 1 header for step 1, 3000 writes, and
    // 2 for step 2's header and filler. Index 2 is step 1's header, whose operand bytes 8-9 hold
    // 3000; index 3002 is the last write, carrying 2999 in bytes 0-1.
    ASSERT_EQ(all.size(), 2u + 1 + 3000 + 2);
    EXPECT_EQ(all[2][8] | all[2][9] << 8, 3000);   // step 1's count
    EXPECT_EQ(all[2 + 1 + 2999][0] | all[2 + 1 + 2999][1] << 8, 2999);
    EXPECT_EQ(all[3003][8], 1);                    // step 2 closed with a filler in the grown buffer
    EXPECT_EQ(all[3004][5], 1);
}

TEST_F(AssemblerTest, AGrowthFailureReportsOutOfMemory) {
    tStatus status;
    assembler->beginCompile(status);
    // With the step 0 header written by beginCompile, these writes make 2048 records.
    for (u32 i = 0; i < 2047; ++i) assembler->insertWrite(1, i, i, status);  // fills the reservation
    ASSERT_EQ(status.getCode(), 0);
    // Only the next allocation fails, which is the growth needed by the following write. Failures
    // are cleared immediately so endCompile can allocate. The failed growth sets -52000, yet
    // endCompile still ends compiling.
    hostkal::failAllocationAt(1);
    assembler->insertWrite(1, 0, 0, status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), -52000);
    tStatus end;
    assembler->endCompile(end);
    EXPECT_FALSE(assembler->isCompiling());
}

}  // namespace

// Growth may fall between the two words of an instruction (the buffer grows by half, so some
// capacities are odd): a failed append leaves the list as it was, so every later instruction is still
// read operand first. Allocations fail throughout; each failure is a growth point, and after it the
// list has its old even length and the next instruction appends whole once growth is allowed again.
TEST_F(AssemblerTest, AFailedAppendLeavesNoHalfInstruction) {
    tStatus status;
    assembler->beginCompile(status);
    ASSERT_EQ(status.getCode(), 0);
    u64 failures = 0;
    u32 next = 0;
    for (;;) {
        const u64* words = nullptr;
        u64 before = 0;
        assembler->getBuffer(words, before);
        // Stops once the list reaches 1,200,000 words, which passes several growth points.
        if (before >= 1200000) break;
        // Every allocation fails during this single append, so it succeeds only when no growth is
        // needed. A failure must leave the length unchanged, and the retry with allocations
        // allowed must then grow the buffer and append the same value.
        hostkal::failAllocationsFrom(1);
        tStatus append;
        assembler->insertWrite(1, next, next, append);
        hostkal::clearAllocationFailures();
        u64 after = 0;
        assembler->getBuffer(words, after);
        if (append.isFatal()) {
            ASSERT_EQ(append.getCode(), -52000);
            ASSERT_EQ(after, before) << "failure at " << before << " words left part of an instruction";
            ++failures;
            tStatus grown;
            assembler->insertWrite(1, next, next, grown);
            ASSERT_EQ(grown.getCode(), 0);
        } else {
            // An append that needs no growth adds exactly the two words of one instruction.
            ASSERT_EQ(after, before + 2);
        }
        ++next;
    }
    EXPECT_GT(failures, 10u);
    const auto all = instructions();
    // Record 0 is the step 0 header. Write i carries i both in control bytes 0-3 and in operand
    // bytes 8-11, so a lost, duplicated or half-written instruction would misalign every later
    // value.
    for (u32 i = 0; i < next; ++i) {
        const Bytes& b = all[1 + i];
        ASSERT_EQ(b[6], listmodek::pcode::kOpWrite) << i;
        ASSERT_EQ(static_cast<u32>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24), i);
        ASSERT_EQ(static_cast<u32>(b[8] | b[9] << 8 | b[10] << 16 | b[11] << 24), i);
    }
    tStatus end;
    assembler->endCompile(end);
    EXPECT_EQ(end.getCode(), 0);
}
