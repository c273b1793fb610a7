// LMX2592 programming through its register map: the power-on image against the map's offsets, the
// register words a table of synthesizer images gives, change detection (repeat writes nothing, a change
// writes what changed and starts calibration), the forced path, the output divider check and the
// error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/primitives/lo/lo_synth_helpers.h"
#include "regaccess/recording_accessor.h"

namespace lo_synth_helpers_test {
namespace {

using brannicLo::LoSynthSettings;
using nQOAPALS100::tStatus;
using nShared::nLmx2592RegMap::tLmx2592RegMapT;
using regaccess_test::Access;
using regaccess_test::RecordingAccessor;
using Map = tLmx2592RegMapT<qokova::kernel::IIoAccessor>;

// R64 would sit at 4 x 64 = 0x100, one byte past a 0x100-byte window, so the map moves it to 0xFC;
// no other register in the power-on list uses that word, since R62 ends at 0xF8.
constexpr u32 kR64Offset = 0xFC;  // the free word of the chip's 0x100-byte window

// The power-on image in ascending register order: {register, word}.
const std::vector<std::pair<u32, u32>> kPowerOn = {
    {0, 0x00221C},  {1, 0x010808},  {2, 0x020500},  {4, 0x041943},  {7, 0x0728B2},  {8, 0x081084},
    {9, 0x090302},  {10, 0x0A10D8}, {11, 0x0B0018}, {12, 0x0C7001}, {13, 0x0D4000}, {14, 0x0E0295},
    {19, 0x130965}, {20, 0x14012C}, {22, 0x162300}, {23, 0x178842}, {24, 0x180509}, {25, 0x190000},
    {28, 0x1C2924}, {29, 0x1D0084}, {30, 0x1E0034}, {31, 0x1F0401}, {32, 0x20210A}, {33, 0x212A0A},
    {34, 0x22C3CA}, {35, 0x230019}, {36, 0x240000}, {37, 0x254000}, {38, 0x260032}, {39, 0x278204},
    {40, 0x280000}, {41, 0x290001}, {42, 0x2A0000}, {43, 0x2B0000}, {44, 0x2C0000}, {45, 0x2D0000},
    {46, 0x2E1EA3}, {47, 0x2F08C0}, {48, 0x3003FD}, {59, 0x3B0000}, {61, 0x3D0001}, {62, 0x3E0000},
    {64, 0x40037F},
};

// Inverse of registerAt in the fixture: for example R12 maps to 0x30, and R64 maps to 0xFC rather
// than 0x100.
u32 offsetOf(u32 reg) { return reg == 64 ? kR64Offset : 4 * reg; }

// The image the LO1 synthesizers power up with.
LoSynthSettings defaults() {
    // Value-initialised, so every field not set below starts at zero: both output enables, both
    // powers, the fraction numerator and the doublers.
    LoSynthSettings s{};
    s.preRDivider = 1;
    s.multiplier = 1;
    s.rDivider = 1;
    s.outputAFromVco = 1;
    s.outputBFromVco = 1;
    s.fractionDenominator = 1;
    // R38 holds twice this value: the power-on word 0x260032 is 50 = 2 x 25, just as N 36 gives 72
    // and N 255 gives 510 in the image table.
    s.nDivider = 25;
    s.chargePumpCurrent = 5;
    s.outputDivider = 1;
    return s;
}

// Every access the map makes lands in bus's log, so each test states its expectations as the exact
// sequence of offsets and words written.
class Lmx2592Programming : public ::testing::Test {
  protected:
    // The chip's register number of a write, from its offset.
    static u32 registerAt(u32 offset) { return offset == kR64Offset ? 64 : offset / 4; }
    // Keeps duplicates and order, so a register written twice, such as R0 around calibration,
    // shows up twice.
    std::vector<u32> writtenRegisters() const {
        std::vector<u32> regs;
        for (const Access& a : bus.writes()) regs.push_back(registerAt(a.offset));
        return regs;
    }
    // The last word written to each register.
    std::map<u32, u32> chipWords() const {
        std::map<u32, u32> words;
        for (const Access& a : bus.writes()) words[registerAt(a.offset)] = static_cast<u32>(a.value);
        return words;
    }
    // The log is cleared after initialisation so later expectations see only the programming under
    // test; the map's shadow keeps the power-on words.
    void powerOn() {
        tStatus status;
        nVEXAK000::initializeLmx2592(map, status);
        ASSERT_EQ(status.getCode(), 0);
        bus.log.clear();
    }

    RecordingAccessor bus;
    Map map{&bus, 0, 0, 0x100};
};

TEST_F(Lmx2592Programming, PowerOnImageGoesToTheMapsOffsetsInRegisterOrder) {
    // The map places Register64 at 0xFC, inside its window; 4 x 64 would be outside.
    EXPECT_EQ(map.Register64.address, kR64Offset);
    EXPECT_TRUE(map.Register64.inWindow);
    // The shadow already holds R13's power-on word and is marked clean, yet the expected log still
    // contains R13, so initialisation writes every word whatever the shadow says.
    map.Register13.store(0x0D4000);  // already holding its word: written all the same
    map.Register13.dirty = false;
    tStatus status;
    nVEXAK000::initializeLmx2592(map, status);
    EXPECT_EQ(status.getCode(), 0);
    std::vector<Access> expected;
    // Exactly one 32-bit write per listed register, in kPowerOn's order; any reordering, skipped
    // register or extra access fails the comparison.
    for (const auto& [reg, word] : kPowerOn) expected.push_back({'W', 32, offsetOf(reg), word});
    EXPECT_EQ(bus.writes(), expected);
    EXPECT_TRUE(bus.reads().empty());
    // Each word carries its register number in bits 23:16, R64's too.
    for (const auto& [reg, word] : kPowerOn) EXPECT_EQ(word >> 16, reg);
}

TEST_F(Lmx2592Programming, PowerOnImageStopsAtTheFirstError) {
    // R12 is the tenth entry in kPowerOn (0, 1, 2, 4, 7, 8, 9, 10, 11, 12). The failing write is
    // still logged, giving 10 writes, and nothing follows it.
    bus.failWriteAt[offsetOf(12)] = -52031;
    tStatus status;
    nVEXAK000::initializeLmx2592(map, status);
    EXPECT_EQ(status.getCode(), -52031);
    EXPECT_EQ(writtenRegisters().back(), 12u);
    EXPECT_EQ(writtenRegisters().size(), 10u);

    // A register outside the window: -52006 and nothing after it.
    RecordingAccessor small;
    // A 0x40-byte window holds offsets up to 0x3C, which is R0 to R15. The twelve listed registers
    // up to R14 are written, and R19 is refused without being logged.
    Map cut{&small, 0, 0, 0x40};  // R19 at 0x4C falls outside
    tStatus outside;
    nVEXAK000::initializeLmx2592(cut, outside);
    EXPECT_EQ(outside.getCode(), -52006);
    EXPECT_EQ(small.writes().size(), 12u);  // R0 .. R14
}

// The words a table of images leaves in the chip after power-on and one programming.
struct ImageCase {
    const char* name;
    // Applied to a copy of defaults() to form the image that is programmed.
    void (*edit)(LoSynthSettings&);
    std::map<u32, u32> words;  // register -> expected last word (only the registers listed)
};

TEST_F(Lmx2592Programming, ImagesGiveTheirRegisterWords) {
    const ImageCase cases[] = {
        {"3.6 GHz from a 100 MHz reference: defaults with N 36",
         [](LoSynthSettings& s) { s.nDivider = 36; },
         {{38, 72}, {35, 0x230019}, {36, 0x240000}, {34, 0x22C3CA}, {14, 0x0E0295}, {0, 0x00221C}}},
        {"divider 2, output A from the channel divider",
         [](LoSynthSettings& s) {
             // Compared with power-on, R47 loses bit 11 (0x08C0 to 0x00C0) and R31 gains bit 9
             // (0x0401 to 0x0601).
             s.outputDivider = 2;
             s.rfOutputAEnable = 1;
             s.outputAFromVco = 0;
         },
         {{35, 0x23001B}, {36, 0x240410}, {34, 0x22C3EA}, {46, 0x2E1EA3 & ~0x40u & ~0x3F00u}, {47, 0x2F00C0},
          {31, 0x1F0601}}},
        {"divider 128, both outputs from the VCO at full power",
         [](LoSynthSettings& s) {
             // A's power lands in R46 bits 13:8 and B's in R47 bits 5:0: 63 gives 0x3F00, and 0x7F
             // is cut to 0x3F, so R47 goes from 0x08C0 to 0x08FF.
             s.outputDivider = 128;
             s.rfOutputAEnable = 1;
             s.outputBEnable = 1;
             s.outputAPower = 63;
             s.outputBPower = 0x7F;  // six bits kept
         },
         {{35, 0x23101B}, {36, 0x240048}, {46, 0x2E3F23}, {47, 0x2F08FF}, {48, 0x3003FD}, {31, 0x1F0001}}},
        {"divider 32: the third segment", [](LoSynthSettings& s) { s.outputDivider = 32; },
         {{35, 0x23101B}, {36, 0x240041}}},
        {"divider 8: the second segment",
         [](LoSynthSettings& s) { s.outputDivider = 8; }, {{35, 0x23041B}, {36, 0x240020}}},
        {"reference path: doubler, pre-divider, multiplier, post-divider",
         [](LoSynthSettings& s) {
             // Worked: 0x1ABC & 0xFFF = 0xABC under R12's kept 0x7000. 0x23 & 0x1F = 3 sits in R10
             // bits 11:7 (0x10D8 becomes 0x11D8). 0x1FF & 0xFF sits in R11 bits 11:4 (0x018
             // becomes 0xFF8). The doubler sets only R9 bit 11.
             s.referenceDoubler = 7;
             s.preRDivider = 0x1ABC;  // 12 bits kept
             s.multiplier = 0x23;     // 5 bits kept
             s.rDivider = 0x1FF;      // 8 bits kept
         },
         {{9, 0x090B02}, {12, 0x0C7ABC}, {10, 0x0A11D8}, {11, 0x0B0FF8}}},
        {"charge pump 0x08 and 0x10 exchange bits 3 and 4",
         [](LoSynthSettings& s) { s.chargePumpCurrent = 0x08; }, {{14, 0x0E0000 | 16 << 7 | 16 << 2 | 1}}},
        {"charge pump 0x10", [](LoSynthSettings& s) { s.chargePumpCurrent = 0x10; },
         {{14, 0x0E0000 | 8 << 7 | 8 << 2 | 1}}},
        {"charge pump 0xFF keeps five bits", [](LoSynthSettings& s) { s.chargePumpCurrent = 0xFF; },
         {{14, 0x0E0000 | 31 << 7 | 31 << 2 | 1}}},
        {"N 255: R38 is 510 with nothing else", [](LoSynthSettings& s) { s.nDivider = 255; }, {{38, 510}}},
        {"byte 61 set: R38 takes byte 60 only", [](LoSynthSettings& s) { s.nDivider = 0x0A64; }, {{38, 200}}},
        {"VCO doubler 1 on, 2 off; prescaler on",
         [](LoSynthSettings& s) {
             // Each sets one bit over power-on: R30 bit 0 (0x34 to 0x35) and R37 bit 12 (0x4000 to
             // 0x5000).
             s.vcoDoubler = 1;
             s.nPrescaler = 9;
         },
         {{30, 0x1E0035}, {37, 0x255000}}},
        {"fraction 0x12345678 / 0x9ABCDEF0",
         [](LoSynthSettings& s) {
             // Each 32-bit value is split into 16-bit halves: the numerator's high half goes to
             // R44 and its low half to R45; the denominator's go to R40 and R41.
             s.fractionNumerator = 0x12345678;
             s.fractionDenominator = 0x9ABCDEF0;
         },
         {{44, 0x2C1234}, {45, 0x2D5678}, {40, 0x289ABC}, {41, 0x29DEF0}}},
        {"output B enabled from the divider, A disabled",
         [](LoSynthSettings& s) {
             // R48 loses bit 0 (0x03FD to 0x03FC), R46 keeps bit 6 while its power bits clear, and
             // R31 takes the same 0x0601 as output A from the divider.
             s.outputBEnable = 1;
             s.outputBFromVco = 0;
         },
         {{46, 0x2E0023 | 0x40}, {48, 0x3003FC}, {36, 0x240800}, {31, 0x1F0601}}},
    };
    // Clearing bus.registers and building a fresh map per case keeps one case's shadow and chip
    // state out of the next; every case is forced against defaults().
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        bus.log.clear();
        bus.registers.clear();
        Map fresh{&bus, 0, 0, 0x100};
        tStatus status;
        nVEXAK000::initializeLmx2592(fresh, status);
        LoSynthSettings image = defaults();
        c.edit(image);
        EXPECT_TRUE(nVEXAK000::programLmx2592(fresh, true, image, defaults(), status));
        EXPECT_EQ(status.getCode(), 0);
        const std::map<u32, u32> words = chipWords();
        for (const auto& [reg, word] : c.words) {
            ASSERT_TRUE(words.count(reg)) << "R" << reg;
            EXPECT_EQ(words.at(reg), word) << "R" << reg;
        }
        // Calibration enabled in the last write, the chip's reset bit never.
        EXPECT_EQ(registerAt(bus.writes().back().offset), 0u);
        // The mask keeps bits 3 and 1: bit 3 must be set and bit 1 clear, so the power-on R0 word
        // 0x00221C gives 0x8.
        EXPECT_EQ(bus.writes().back().value & 0xAu, 0x8u);
    }
}

TEST_F(Lmx2592Programming, RepeatWritesNothingAndAChangeWritesOnlyWhatChanged) {
    powerOn();
    tStatus status;
    const LoSynthSettings first = defaults();
    // The forced first programming: every step's register but R47 (clean), R0 twice: 27 writes.
    EXPECT_TRUE(nVEXAK000::programLmx2592(map, true, first, LoSynthSettings{}, status));
    EXPECT_EQ(writtenRegisters(),
              (std::vector<u32>{0, 38, 35, 36, 34, 14, 13, 9, 12, 10, 11, 46, 46, 47, 36, 31, 46, 48, 36, 31, 30,
                                37, 44, 45, 40, 41, 0}));
    // The two R0 words differ only in bit 3.
    EXPECT_EQ(bus.writes().front().value, 0x002214u);  // calibration off
    EXPECT_EQ(bus.writes().back().value, 0x00221Cu);   // calibration on
    bus.log.clear();

    // The same image again, unforced: false, nothing touched.
    EXPECT_FALSE(nVEXAK000::programLmx2592(map, false, first, first, status));
    EXPECT_TRUE(bus.log.empty());

    struct Change {
        const char* name;
        void (*edit)(LoSynthSettings&);
        std::vector<u32> registers;
    };
    // Each change is made on top of the previous one. Every run brackets its registers with R0,
    // calibration off first and on last. A change only in nDivider's high byte writes no R38
    // because R38 takes the low byte only: 0x0A64 keeps 0x64, giving 200.
    const Change changes[] = {
        {"fraction numerator only", [](LoSynthSettings& s) { s.fractionNumerator = 0x00010002; },
         {0, 44, 45, 0}},
        {"fraction and denominator", [](LoSynthSettings& s) {
             s.fractionNumerator = 0x00030004;
             s.fractionDenominator = 0x00050006;
         },
         {0, 44, 45, 40, 41, 0}},
        {"N divider", [](LoSynthSettings& s) { s.nDivider = 40; }, {0, 38, 0}},
        {"output divider 4", [](LoSynthSettings& s) { s.outputDivider = 4; }, {0, 35, 36, 34, 0}},
        {"output B power alone: R47 once", [](LoSynthSettings& s) { s.outputBPower = 3; }, {0, 47, 0}},
        {"reserved byte 61 only: R0 twice", [](LoSynthSettings& s) { s.nDivider = static_cast<u16>((s.nDivider & 0xFF) | 0x100); }, {0, 0}},
        {"synthControlFlag only: R0 twice", [](LoSynthSettings& s) { s.synthControlFlag = 1; }, {0, 0}},
        {"output A from the divider", [](LoSynthSettings& s) {
             s.rfOutputAEnable = 1;
             s.outputAFromVco = 0;
         },
         {0, 46, 36, 0}},
    };
    // Passing the last programmed image as the previous one makes each run differ only by its own
    // edit: for example, N stays 40 while the output divider changes.
    LoSynthSettings programmed = first;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        bus.log.clear();
        LoSynthSettings next = programmed;
        c.edit(next);
        EXPECT_TRUE(nVEXAK000::programLmx2592(map, false, next, programmed, status));
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(writtenRegisters(), c.registers);
        EXPECT_EQ(bus.writes().front().value & 0x8u, 0u);
        EXPECT_EQ(bus.writes().back().value & 0x8u, 0x8u);  // calibration started
        programmed = next;
    }
}

TEST_F(Lmx2592Programming, ForcedWithNothingChangedWritesEveryStepButR47) {
    powerOn();
    tStatus status;
    // Only brings the map to the defaults image; its result is not checked.
    nVEXAK000::programLmx2592(map, true, defaults(), defaults(), status);
    bus.log.clear();
    // Forced with identical images still returns true and repeats the whole 27-write sequence; R47
    // appears only once, as in the first forced programming.
    EXPECT_TRUE(nVEXAK000::programLmx2592(map, true, defaults(), defaults(), status));
    const std::vector<u32> regs = writtenRegisters();
    EXPECT_EQ(regs.size(), 27u);
    EXPECT_EQ(std::count(regs.begin(), regs.end(), 0u), 2);
    EXPECT_EQ(std::count(regs.begin(), regs.end(), 47u), 1);  // only the output A step
}

TEST_F(Lmx2592Programming, InvalidOutputDividerStopsAfterR0AndR38WithoutCalibration) {
    // 0, 3 and 255 are all refused with -52005. R0 (calibration off) and R38 (N 30, giving 60) are
    // already written by then; R0 is not rewritten, so the shadow's bit 3 also stays clear.
    for (u8 divider : {u8{0}, u8{3}, u8{255}}) {
        SCOPED_TRACE(static_cast<int>(divider));
        powerOn();
        LoSynthSettings bad = defaults();
        bad.outputDivider = divider;
        bad.nDivider = 30;
        tStatus status;
        // True is returned even though status carries the error.
        EXPECT_TRUE(nVEXAK000::programLmx2592(map, false, bad, defaults(), status));
        EXPECT_EQ(status.getCode(), -52005);
        EXPECT_EQ(writtenRegisters(), (std::vector<u32>{0, 38}));
        EXPECT_EQ(bus.writes().front().value & 0x8u, 0u);  // calibration left off
        EXPECT_FALSE(map.Register0.getBit3());
    }
}

TEST_F(Lmx2592Programming, ErrorsStopTheSequenceAndAFailedStatusTouchesNothing) {
    powerOn();
    tStatus failed;
    // With a status already failing on entry, the call still returns true but makes no access and
    // leaves the code as it was.
    QO_SET_STATUS(failed, -52031);
    LoSynthSettings changed = defaults();
    changed.nDivider = 99;
    EXPECT_TRUE(nVEXAK000::programLmx2592(map, true, changed, defaults(), failed));
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(failed.getCode(), -52031);

    // R38 is still written because N 99 differs from the defaults' 25. The failed R12 write is
    // logged, and no R0 follows, so calibration never starts. R9 is skipped because it is
    // unchanged. Register12's shadow keeps the new 3 and stays dirty.
    bus.failWriteAt[offsetOf(12)] = -52031;
    changed.preRDivider = 3;
    tStatus status;
    EXPECT_TRUE(nVEXAK000::programLmx2592(map, false, changed, defaults(), status));
    EXPECT_EQ(status.getCode(), -52031);
    EXPECT_EQ(writtenRegisters(), (std::vector<u32>{0, 38, 12}));
    EXPECT_EQ(map.Register12.getBits0_11(), 3u);  // the shadow keeps what was set
    EXPECT_TRUE(map.Register12.dirty);
}

}  // namespace
}  // namespace lo_synth_helpers_test
