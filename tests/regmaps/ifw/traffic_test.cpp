// Instruction traffic of the instruction-framework maps over their own accessor family: what each
// operation sends through a recording instruction target, instruction by instruction.
#include <gtest/gtest.h>

#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"
#include "core/regmaps/ifw/basic_plexo_gen_regmap.h"
#include "core/regmaps/ifw/basic_sync_pulse_gen_regmap.h"
#include "core/regmaps/ifw/basic_trigger_sync_regmap.h"
#include "core/regmaps/ifw/wqt_acquisition_registers.h"
#include "core/regmaps/ifw/wqt_generation_registers.h"
#include "core/regmaps/ifw/wqt_pll_counter_registers.h"
#include "core/regmaps/ifw/wqt_power_regulation_registers.h"
#include "core/regmaps/ifw/wqt_settling_timer_registers.h"
#include "core/regmaps/ifw/wqt_shared_registers.h"
#include "core/regmaps/ifw/wqt_timer_event_registers.h"
#include "core/regmaps/ifw/wqt_timer_registers.h"

namespace ifw_traffic_test {
namespace {

using nQOAPALS100::tStatus;
// Status the maps report when an operation isn't allowed for a register, such as reading a
// write-only word or flushing a direct-read one.
constexpr i64 kRefused = nQOAPALS100::kStatusBadSize;
// Status the maps report when a register lies outside the map's window. The tests expect it
// together with all-ones reads or a kept shadow.
constexpr i64 kOutside = nQOAPALS100::kStatusNotFound;
// Base address given to the context in SetUp. W and R add it, so expected instructions carry the
// same addresses the target records.
constexpr u64 kBlockBase = 0x800;

// One recorded instruction. Reads always carry data 0, so equality compares them by direction and
// address only.
struct Instruction {
    bool read;
    u64 address;  // in the block's space: the context's base plus the register address
    u64 data;
    bool operator==(const Instruction& o) const { return read == o.read && address == o.address && data == o.data; }
};
// Lets gtest print mismatched logs as direction, hex address and data.
std::ostream& operator<<(std::ostream& os, const Instruction& i) {
    return os << (i.read ? "R " : "W ") << std::hex << i.address << " " << i.data;
}
// Builds an expected write from a register-space address. For example, W(1, 2) expects a write of
// 2 at 0x801.
Instruction W(u64 address, u64 data) { return {false, kBlockBase + address, data}; }
Instruction R(u64 address) { return {true, kBlockBase + address, 0}; }

// Target that logs each read and write instead of reaching hardware, so each test can compare the
// exact instruction sequence.
class RecordingTarget final : public qoifw::InstructionTarget {
  public:
    // The read is logged with its timeout before any failure check, so failed reads still show up
    // in the log.
    void read(const qoifw::ReadInstruction& i, u64* value, tStatus& status, i32 timeoutMs) override {
        log.push_back({true, i.address, 0});
        timeouts.push_back(timeoutMs);
        // When failReads is set, the status gets -52007 and *value is left untouched. Tests use
        // this to see what the accessor returns on its own.
        if (failReads) {
            QO_SET_STATUS(status, -52007);
            return;
        }
        *value = answer;
    }
    // Writes never fail here. The wait flag is kept so tests can check whether each write asked to
    // wait.
    void write(const qoifw::WriteInstruction& i, bool wait, tStatus& status, i32 timeoutMs) override {
        log.push_back({false, i.address, i.data});
        timeouts.push_back(timeoutMs);
        waits.push_back(wait);
    }
    std::vector<Instruction> log;
    std::vector<i32> timeouts;
    std::vector<bool> waits;
    // Value returned by every successful read, whatever its address.
    u64 answer = 0;
    bool failReads = false;
};

class Traffic : public testing::Test {
  protected:
    // The context's base is kBlockBase, which every recorded address includes.
    void SetUp() override { block.initialize(4, kBlockBase, 110, 0, 1, 1, nullptr, 0); }
    qoifw::Context block;
    RecordingTarget target;
    // The maps talk to this object. It forwards their instructions to the recording target, placed
    // relative to block.
    qoifw::InstructionTargetMXRM mxrm{&target, &block, true};
};

TEST_F(Traffic, StrobeWriteSendsTheValueThenClearsTheShadow) {
    nWQTTimerEventRegisters::tWQTTimerEventRegisters map(&mxrm, 0, 0, 0xFFFFFFFF);
    tStatus status;
    // Both ids name register 1. The log shows 0x2, then 0x4 rather than 0x6, so the shadow was
    // cleared after the first write.
    map.write(0x20000001, 1, false, status, 0);  // command bit 1
    map.write(0x10000001, 1, false, status, 0);  // command bit 2: bit 1 was cleared after its write
    // A non-forced flush of a clean register sends nothing. The forced flush that follows sends
    // the cleared shadow, 0.
    map.flush(0x80000001, false, status, 0);     // clean: nothing repeated
    map.flush(0x80000001, true, status, 0);      // forced: the cleared shadow
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(1, 0x2), W(1, 0x4), W(1, 0x0)}));
    EXPECT_EQ(target.waits, (std::vector<bool>{true, true, true}));
    // The target sees a 1000 ms timeout for each write, even though the map calls pass 0.
    EXPECT_EQ(target.timeouts, (std::vector<i32>{1000, 1000, 1000}));
    // cached starts at 1 so the check proves get overwrote it with the cleared shadow.
    u64 cached = 1;
    map.get(0x80000001, cached, status, 0);
    EXPECT_EQ(cached, 0u);

    // two sync pulses each write the bit; the shadow keeps it clear in between
    basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap pulse(&mxrm, 0, 0, 0xFFFFFFFF);
    target.log.clear();
    // Each pulse writes 1 at address 0. The field's value is back to 0 afterwards, so the second
    // pulse is a full write too.
    pulse.SyncPulseStrobe.writePulse(true, status);
    pulse.SyncPulseStrobe.writePulse(true, status);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(0, 1), W(0, 1)}));
    EXPECT_EQ(pulse.SyncPulseStrobe.value, 0u);
}

TEST_F(Traffic, ThirtyTwoBitRegisterInsideASixtyFourBitMap) {
    basicplexogenregmap::tBasicPlexoGenRegMap map(&mxrm, 0, 0, 0xFFFFFFFF);
    tStatus status;
    // Register 3 is 32 bits wide, so its whole write carries 0x87654321. Register 2 keeps all 64
    // bits.
    map.write(0x80000003, 0x1234567887654321ull, false, status, 0);  // keeps the low 32 bits
    map.write(0x80000002, 0x1234567887654321ull, false, status, 0);
    target.answer = 0xAAAABBBBCCCCDDDDull;
    u64 value = 0;
    // The 64-bit answer is trimmed to register 3's width, giving 0xCCCCDDDD.
    map.read(0x80000003, value, status, 0);
    EXPECT_EQ(value, 0xCCCCDDDDu);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(3, 0x87654321u), W(2, 0x1234567887654321ull), R(3)}));
    // the first flushRegMap(false) writes every writable register: 0, 1, 2, 3 (32 bits), 4
    basicplexogenregmap::tBasicPlexoGenRegMap fresh(&mxrm, 0, 0, 0xFFFFFFFF);
    target.log.clear();
    // A freshly built map flushes registers 0 to 4 even without forcing. Register 5, read in the
    // last test, isn't written.
    fresh.flushRegMap(false, status);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(0, 0), W(1, 0), W(2, 0), W(3, 0), W(4, 0)}));
}

TEST_F(Traffic, UncachedReadOutsideTheWindowReadsAllOnes) {
    // a PLL counter placed so that register 1 lies before its window
    nWQTPLLCounterRegisters::tWQTPLLCounterRegisters pll(&mxrm, 0x30, 2, 16);
    tStatus status;
    // Outside the window nothing is sent: the read yields 0xFFFFFFFF and kOutside.
    EXPECT_EQ(pll.IsSettledReg.readRegister(status), 0xFFFFFFFFu);
    EXPECT_EQ(status.getCode(), kOutside);
    tStatus fieldStatus;
    u64 value = 0;
    // The field id narrows the all-ones word to its one-bit width, giving 1.
    pll.read(0x40000001, value, fieldStatus, 0);
    EXPECT_EQ(value, 1u);  // a one-bit field of all ones
    EXPECT_EQ(fieldStatus.getCode(), kOutside);
    tStatus wordStatus;
    pll.read(0xC0000001, value, wordStatus, 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(wordStatus.getCode(), kOutside);
    EXPECT_TRUE(target.log.empty());
    // inside the window the register is one read at base + number - window offset
    target.answer = 0xFFFFFFFEull;
    tStatus inside;
    // Register 2 is the first inside the window, hence the single read at 0x30.
    pll.read(0x40000002, value, inside, 0);
    EXPECT_EQ(value, 0xFFFFFFFEu);
    EXPECT_EQ(target.log, (std::vector<Instruction>{R(0x30)}));
}

TEST_F(Traffic, FailedDirectReadGivesTheAccessorsValue) {
    // Base 0x10 with offset 0 puts register 1 at 0x11. Each of the two reads below sends one
    // instruction there.
    nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters timer(&mxrm, 0x10, 0, 16);
    target.failReads = true;
    tStatus status;
    // The failed read returns the accessor's own 0, not the target's answer.
    EXPECT_EQ(timer.IsSettledReg.readRegister(status), 0u);  // not "settled": the accessor's 0
    EXPECT_EQ(status.getCode(), -52007);
    tStatus slot;
    // value starts at 7 to prove the failed field read overwrote it with 0.
    u64 value = 7;
    timer.read(0x40000001, value, slot, 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(slot.getCode(), -52007);
    EXPECT_EQ(target.log, (std::vector<Instruction>{R(0x11), R(0x11)}));
}

TEST_F(Traffic, SettlingTimerDirectWrites) {
    // Base 0x20, so register n goes out at 0x20 + n with no window shift.
    nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters timer(&mxrm, 0x20, 0, 16);
    tStatus status;
    // A nonzero field value goes out as 1. The whole write sends only the low 32 bits, 0xFFFFFFFF.
    timer.write(0x00000004, 2, false, status, 0);            // field: value != 0
    timer.write(0x80000004, 0x1FFFFFFFFull, false, status, 0);  // whole: low 32 bits
    timer.write(0x00000003, 0, false, status, 0);
    // Writes here went straight to the target, so neither flush adds an instruction: the log holds
    // just four writes.
    timer.flush(0x00000003, true, status, 0);  // direct write: nothing to flush
    timer.flush(0x80000004, true, status, 0);
    EXPECT_EQ(status.getCode(), 0);
    tStatus readStatus;
    u64 value = 7;
    // Register 4 is write-only: the read is refused and value is set to 0.
    timer.read(0x80000004, value, readStatus, 0);  // not readable
    EXPECT_EQ(readStatus.getCode(), kRefused);
    EXPECT_EQ(value, 0u);
    // register 5: a field write sets bit 24 and writes the whole cached word
    timer.write(0x06000005, 5, false, status, 0);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(0x24, 1), W(0x24, 0xFFFFFFFFu), W(0x23, 0), W(0x25, 0x1000000)}));
    // direct-read registers refuse flush and refresh
    for (const u32 id : {0xC0000000u, 0x40000001u, 0xC0000002u}) {
        tStatus flush, refresh;
        timer.flush(id, true, flush, 0);
        timer.refresh(id, refresh, 0);
        EXPECT_EQ(flush.getCode(), kRefused) << std::hex << id;
        EXPECT_EQ(refresh.getCode(), kRefused) << std::hex << id;
    }
}

TEST_F(Traffic, PllCounterWritesItsSettleCountDirectly) {
    nWQTPLLCounterRegisters::tWQTPLLCounterRegisters pll(&mxrm, 0x30, 0, 16);
    tStatus status;
    // The write goes out at once as 0x23456789 at 0x33. The non-forced flush after it sends
    // nothing more.
    pll.write(0x80000003, 0x123456789ull, false, status, 0);
    pll.flush(0x00000003, false, status, 0);
    target.answer = 0x3;
    u64 value = 0;
    // An answer of 3 read through a one-bit field yields 1.
    pll.read(0x40000001, value, status, 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(0x33, 0x23456789u), R(0x31)}));
}

TEST_F(Traffic, TimerContainerVisitsItsSubMapsAtTheirBases) {
    nWQTTimerRegisters::tWQTTimerRegisters timer(&mxrm, 0, 0, 0xFFFFFFFF);
    tStatus status;
    // A fresh container has nothing pending, so the non-forced flush sends nothing.
    timer.flushRegMap(false, status);
    EXPECT_TRUE(target.log.empty());
    // The forced flush writes only register 5 of each of the nine sub-maps, with 0, at the
    // sub-map's base plus 5.
    timer.flushRegMap(true, status);
    std::vector<Instruction> flushes;
    for (const u64 base : {0x10, 0x20, 0x60, 0xA0, 0xE0, 0x120, 0x160, 0x1A0, 0x1E0}) flushes.push_back(W(base + 5, 0));
    EXPECT_EQ(target.log, flushes);
    target.log.clear();
    timer.refreshRegMap(status);
    // Refresh first reads the container's registers 0 to 2, then register 5 of each sub-map.
    std::vector<Instruction> reads = {R(0), R(1), R(2)};
    for (const u64 base : {0x10, 0x20, 0x60, 0xA0, 0xE0, 0x120, 0x160, 0x1A0, 0x1E0}) reads.push_back(R(base + 5));
    EXPECT_EQ(target.log, reads);
    EXPECT_EQ(status.getCode(), 0);
    // the container's own registers are status words
    for (const u32 id : {0xC0000000u, 0x40000001u}) {
        tStatus set, write, flush;
        timer.set(id, 1, set, 0);
        timer.write(id, 1, true, write, 0);
        timer.flush(id, true, flush, 0);
        EXPECT_EQ(set.getCode(), kRefused);
        EXPECT_EQ(write.getCode(), kRefused);
        EXPECT_EQ(flush.getCode(), kRefused);
    }
    // sub-map registers reach the hardware at the sub-map's base
    target.log.clear();
    target.answer = 1;
    // The log places PllCounter1's register 1 at 0x71 and SettlingTimer8's reset at 0x1E4. In each
    // case the sub-map base is added to the register number.
    EXPECT_EQ(timer.PllCounter1.IsSettledReg.readRegister(status), 1u);
    timer.SettlingTimer8.TimerReset.writeReset(true, status);
    EXPECT_EQ(target.log, (std::vector<Instruction>{R(0x71), W(0x1E4, 1)}));
}

TEST_F(Traffic, CachedReadOutsideTheWindowKeepsTheShadow) {
    // Window offset 0x10 leaves the lower registers outside the window.
    nWQTSharedRegisters::tWQTSharedRegisters shared(&mxrm, 0, 0x10, 0xFFFFFFF0u);
    tStatus status;
    // The shadow is set directly. The read sends nothing, returns 0x1111 from the shadow and
    // reports kOutside.
    shared.SharedQuadStatus.value = 0x1111222233334444ull;
    u64 value = 0;
    shared.read(0x43000000, value, status, 0);
    EXPECT_EQ(value, 0x1111u);
    EXPECT_EQ(status.getCode(), kOutside);
    // flushRegMap writes the registers inside the window and reports the others
    tStatus flush;
    // The forced flush still writes registers 0 to 4 and reports kOutside for the rest.
    shared.flushRegMap(true, flush);
    EXPECT_EQ(flush.getCode(), kOutside);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(0, 0), W(1, 0), W(2, 0), W(3, 0), W(4, 0)}));
}

TEST_F(Traffic, NumericOneBitFieldsKeepTheLowestBit) {
    basictriggersyncregmap::tBasicTriggerSyncRegMap sync(&mxrm, 0, 0, 0xFFFFFFFF);
    tStatus status;
    // The boolean field turns 2 into a set bit. The numeric one-bit fields keep only bit 0: 3 sets
    // its bit and 2 clears it.
    sync.set(0x00000000, 2, status, 0);  // boolean: set
    sync.set(0x20000000, 3, status, 0);  // numeric: bit 0 of 3
    sync.set(0x10000000, 2, status, 0);  // numeric: bit 0 of 2 clears
    u64 value = 0;
    sync.get(0x80000000, value, status, 0);
    EXPECT_EQ(value, 0x3u);
    EXPECT_EQ(status.getCode(), 0);
}

// set by field kind, unchanged values, and whole-register ids with bits 24-29 set.
TEST_F(Traffic, SetStoresByFieldKindAndKeepsDirtyOnEqualValues) {
    qowqtpowerregulationregmap::tWQTPowerRegulationRegisters power(&mxrm, 0, 0, 0xFFFFFFFF);
    tStatus status;
    // A boolean at bit 32 stores 1 and the 8-bit field stores 0xFF. The combined get shows 0xFF at
    // bits 40 to 47 and 0x123456789 below.
    power.set(0x01000002, 2, status, 0);      // boolean bit 32: set
    power.set(0x05000002, 0x1FF, status, 0);  // 8-bit field: 0xFF
    power.set(0x00000002, 0x123456789ull, status, 0);
    u64 value = 0;
    power.get(0xBF000002, value, status, 0);  // any bits 24-29 in a whole id name the same register
    EXPECT_EQ(value, 0x0000FF0123456789ull);
    power.get(0x05000002, value, status, 0);
    EXPECT_EQ(value, 0xFFu);
    EXPECT_EQ(status.getCode(), 0);
    // every register starts dirty: an unchanged value still reaches the hardware until flushed once
    power.write(0x80000001, 0, false, status, 0);
    power.write(0x80000001, 0, false, status, 0);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(1, 0)}));
    // an equal value on a clean register leaves it clean; a forced write sends it
    power.set(0x80000001, 0, status, 0);
    EXPECT_FALSE(power.RegulationWord.dirty);
    power.write(0xBF000001, 0, true, status, 0);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(1, 0), W(1, 0)}));
    // the read-write register is read through its write-layout ids
    target.answer = 0xAABBCCDD11223344ull;
    // The field read returns the low 32 bits of the answer and leaves the register not dirty.
    power.read(0x00000003, value, status, 0);
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_FALSE(power.RegulationSetting.dirty);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(Traffic, FailedStatusChangesNothing) {
    nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters timer(&mxrm, 0, 0, 16);
    tStatus failed;
    // A status that already holds -1 makes every call below return without traffic, and the code
    // stays -1.
    QO_SET_STATUS(failed, -1);
    u64 value = 5;
    timer.write(0x00000004, 1, true, failed, 0);
    timer.read(0x40000001, value, failed, 0);
    timer.flushRegMap(true, failed);
    timer.refreshRegMap(failed);
    EXPECT_EQ(failed.getCode(), -1);
    EXPECT_TRUE(target.log.empty());
}

TEST_F(Traffic, AcquisitionTriggerControlAndThirtyTwoBitRegisters) {
    nWQTAcquisitionRegisters::tWQTAcquisitionRegisters acq(&mxrm, 0, 0, 0xFFFFFFFF);
    tStatus status;
    using TriggerType = nWQTAcquisitionRegisters::nWQTAcquisitionRegisters::TriggerType;
    using TriggerEdge = nWQTAcquisitionRegisters::nWQTAcquisitionRegisters::TriggerEdge;
    // Each chained write sends register 0x12 at once. Type 3 gives 0x3, edge 3 adds bit 8 (0x103),
    // and the duration fills the top 16 bits.
    acq.ReferenceTriggerControl.writeType(static_cast<TriggerType>(3), status)
        .writeEdge(static_cast<TriggerEdge>(3), status)
        .writeMinImportPulseDuration(0xBEEF, status);
    // Edge keeps bit 0 of 2, which is 0, so bit 8 clears: 0xBEEF...103 becomes 0xBEEF...003.
    acq.write(0x04000012, 2, false, status, 0);  // Edge keeps bit 0 of 2: cleared
    // Register 0x28 is 32 bits wide, so only 0x201 is sent.
    acq.write(0x80000028, 0xFFFFFFFF00000201ull, false, status, 0);  // 32 bits wide
    target.answer = 0x1234567800000001ull;
    EXPECT_EQ(acq.EngineStatusBit25.readRegister(status), 1u);
    // The strobe sends 0x2 and its shadow clears, so the forced flush then sends 0.
    acq.write(0x20000016, 1, false, status, 0);  // software trigger bit 1, then cleared
    acq.SendSoftwareTrigger.flush(status, true);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.log, (std::vector<Instruction>{W(0x12, 0x3), W(0x12, 0x103), W(0x12, 0xBEEF000000000103ull),
                                                    W(0x12, 0xBEEF000000000003ull), W(0x28, 0x201), R(0x25),
                                                    W(0x16, 0x2), W(0x16, 0x0)}));
    // The readRegister call read 0x25, and its 32-bit shadow keeps only the low word of the
    // answer, 1.
    EXPECT_EQ(acq.EngineStatusBit25.value, 1u);  // a 32-bit shadow
}

TEST_F(Traffic, GenerationStatusReadersAndEventStrobe) {
    nWQTGenerationRegisters::tWQTGenerationRegisters gen(&mxrm, 0, 0, 0xFFFFFFFF);
    tStatus status;
    target.answer = 0x2;
    // The status readers read 0x63 and 0x71, and report true for answers 0x2 and 0x200.
    EXPECT_TRUE(gen.GenerationP2PStatus.readP2PfifoIsEmpty(status));
    target.answer = 0x200;
    EXPECT_TRUE(gen.GenerationUserStatus.readUserfifoIsEmpty(status));
    gen.write(0x8000004A, 0xFF, false, status, 0);
    // Bit 0 leaves the shadow after each write, so the get below returns 0xFE. The second 0xFF
    // therefore differs and is sent again.
    gen.write(0x8000004A, 0xFF, false, status, 0);  // bit 0 left the shadow: the value differs again
    gen.write(0x04000041, 2, false, status, 0);      // MarkerToggleInitialState: bit 0 of 2
    // The log holds a single write to 0x41, carrying 0xFF, the low 8 bits of 0x1FF.
    gen.write(0x00000041, 0x1FF, false, status, 0);  // MarkerOutputBehavior: the low 8 bits
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.log, (std::vector<Instruction>{R(0x63), R(0x71), W(0x4A, 0xFF), W(0x4A, 0xFF), W(0x41, 0xFF)}));
    u64 shadow = 0;
    gen.get(0x8000004A, shadow, status, 0);
    EXPECT_EQ(shadow, 0xFEu);
}

TEST_F(Traffic, CoarseAdjustDoneReadsIntoTheCache) {
    basicplexogenregmap::tBasicPlexoGenRegMap plexo(&mxrm, 0, 0, 0xFFFFFFFF);
    tStatus status;
    target.answer = 1;
    // The first read stores the bit in the cache. The failing second read still returns that
    // cached true and reports -52007, and both reads go to address 5.
    EXPECT_TRUE(plexo.CoarsePlexoAdjustDone.readCoarsePlexoAdjustDone(status));
    target.failReads = true;
    tStatus failed;
    EXPECT_TRUE(plexo.CoarsePlexoAdjustDone.readCoarsePlexoAdjustDone(failed));  // the cached bit
    EXPECT_EQ(failed.getCode(), -52007);
    EXPECT_EQ(target.log, (std::vector<Instruction>{R(5), R(5)}));
}

}  // namespace
}  // namespace ifw_traffic_test
