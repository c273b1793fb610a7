// The engines' trigger controls against the virtual space: every operation as a table of the writes
// it makes (or the refusal), the refusals of operations an engine lacks, self-clearing software
// triggers and markDirty.
#include <functional>
#include <memory>
#include <string>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/tb3ifw_resources.h"
#include "primitives/ifw/ifw_model.h"

namespace ifwprimtest {
namespace {

using trigki::TriggerControlInterface;
using trigki::TriggerSettings;

// Every operation an engine lacks, and every argument out of range, reports kPrimitiveMissing and,
// in the tables, writes nothing.
constexpr i64 kRefused = cbak::kPrimitiveMissing;

// One table row: call runs the operation on the control with a fresh status; writes are the
// (register, value) pairs it must produce in that engine's block; code is the expected status, 0
// unless given.
struct Row {
    std::string name;
    std::function<void(TriggerControlInterface&, tStatus&)> call;
    std::vector<Write> writes;
    i64 code = 0;
};

// Builds a fixed-point Number from raw bits with Configuration(false, 32, 16); the width and
// offset rows pass their values through it.
qofxptype::Number number(u64 bits) { return qofxptype::Number(bits, qofxptype::Configuration(false, 32, 16)); }

class TriggerControlTest : public IfwModel {
  protected:
    void SetUp() override {
        // layOut builds the model's tree before TB3IFWResources reads it; the two controls come
        // from the resources, and the tests never free them.
        layOut();
        tStatus status;
        resources.reset(new (status, true) tb3ifw::TB3IFWResources(&target, &pollers));
        ASSERT_EQ(status.getCode(), 0);
        gen = resources->getGenTriggerControl(status);
        acq = resources->getAcqTriggerControl(status);
        // A failure in either getter stays in status, so one check covers both.
        ASSERT_EQ(status.getCode(), 0);
        // Drops the construction writes, so the first row sees only its own writes.
        dropLog();
    }
    // Each row on a control freshly marked clean of construction writes; writes of that engine's block.
    void runRows(TriggerControlInterface& control, const hosthw::ifw::EngineBlocks& engine,
                 const std::vector<Row>& rows) {
        // The rows share one control, and change detection and shared registers make a row's
        // writes depend on the rows above, so order matters; takeRegisterWrites drains the
        // engine's log after each row.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            tStatus status;
            row.call(control, status);
            EXPECT_EQ(status.getCode(), row.code);
            EXPECT_EQ(takeRegisterWrites(engine), row.writes);
        }
    }
    std::unique_ptr<tb3ifw::TB3IFWResources> resources;
    wqtifwprim::GenTriggerControl* gen = nullptr;
    wqtifwprim::AcqTriggerControl* acq = nullptr;
};

TEST_F(TriggerControlTest, GenerationOperations) {
    // rising, {1, 1, 1, 7, 0}, encodes as 0x0007000000000501: its fourth field, 7, sits in the top
    // bits and 0x501 in the low word.
    const TriggerSettings rising{1, 1, 1, 7, 0};
    // Fullness mode, kind 5, writes 0x401 to the start trigger 0x10, 0x8 to 0x60, and the last
    // field, 0x1234, to 0x61.
    const TriggerSettings fullness{5, 0, 0, 0, 0x1234};
    // Triggers 1 and 2 use 0x10 and 0x11, and 6 and 7 use 0x90 and 0x91; 0 and 8 are refused.
    // Fullness writes 0x10, 0x60 and 0x61 whatever trigger is named. A later kind-2 trigger 2
    // leaves 0x60 set; only reconfiguring trigger 1 clears it. Signals 2 and 3 share 0x18, and
    // offset low and high share 0x45; each write keeps the other half's bits, giving for example
    // 0x0014000000000007 after both widths. Software triggers set bit n-1 of 0x15 (5 gives 0x10)
    // and are written again when repeated.
    const std::vector<Row> rows = {
        {"trigger 2", [&](auto& c, auto& s) { c.configureTrigger(2, rising, s); }, {{0x11, 0x0007000000000501}}},
        {"trigger 7", [&](auto& c, auto& s) { c.configureTrigger(7, rising, s); }, {{0x91, 0x0007000000000501}}},
        {"trigger 8", [&](auto& c, auto& s) { c.configureTrigger(8, rising, s); }, {}, kRefused},
        {"trigger 0", [&](auto& c, auto& s) { c.configureTrigger(0, rising, s); }, {}, kRefused},
        // Fullness mode: start trigger and the P2P control, whatever trigger was named.
        {"trigger 3 fullness", [&](auto& c, auto& s) { c.configureTrigger(3, fullness, s); },
         {{0x10, 0x401}, {0x60, 0x8}, {0x61, 0x1234}}},
        {"trigger 2 leaves fullness on", [&](auto& c, auto& s) { c.configureTrigger(2, TriggerSettings{2, 1, 0, 3, 0}, s); },
         {{0x11, 0x0003000000000102}}},
        {"trigger 1 clears fullness", [&](auto& c, auto& s) { c.configureTrigger(1, TriggerSettings{2, 1, 0, 3, 0}, s); },
         {{0x10, 0x0003000000000102}, {0x60, 0}}},
        {"width signal 3 high", [&](auto& c, auto& s) { c.programMinExportPulseWidth(3, number(0x140000), s); },
         {{0x18, 0x0014000000000000}}},
        {"width signal 2 low keeps high", [&](auto& c, auto& s) { c.programMinExportPulseWidth(2, number(0x7), s); },
         {{0x18, 0x0014000000000007}}},
        {"width signal 101 high", [&](auto& c, auto& s) { c.programMinExportPulseWidth(101, number(0x5), s); },
         {{0x16, 0x0000000500000000}}},
        {"width signal 108", [&](auto& c, auto& s) { c.programMinExportPulseWidth(108, number(0x9), s); }, {{0x93, 0x9}}},
        {"width signal 7", [&](auto& c, auto& s) { c.programMinExportPulseWidth(7, number(0x9), s); }, {}, kRefused},
        {"width signal -4", [&](auto& c, auto& s) { c.programMinExportPulseWidth(-4, number(0x9), s); }, {}, kRefused},
        {"marker 104", [&](auto& c, auto& s) { c.configureMarkerOutput(104, {0x1AB, 3}, s); }, {{0x41, 0x1AB}}},
        {"marker 107", [&](auto& c, auto& s) { c.configureMarkerOutput(107, {1, 0}, s); }, {}, kRefused},
        {"mask", [&](auto& c, auto& s) { c.programRFBlankingMarkerMask(0x5A, s); }, {{0x44, 0x5A}}},
        {"offset low", [&](auto& c, auto& s) { c.programRFBlankingMarkerOffsetLow(number(0x1FFFFFFFF), s); },
         {{0x45, 0xFFFFFFFF}}},
        {"offset high", [&](auto& c, auto& s) { c.programRFBlankingMarkerOffsetHigh(number(0x2), s); },
         {{0x45, 0x00000002FFFFFFFF}}},
        {"delay 1023", [&](auto& c, auto& s) { c.programRFBlankingDelay(1023, s); }, {{0x2B, 1023}}},
        {"delay 1024", [&](auto& c, auto& s) { c.programRFBlankingDelay(1024, s); }, {}, kRefused},
        {"software 5", [&](auto& c, auto& s) { c.sendSoftwareTrigger(5, s); }, {{0x15, 0x10}}},
        {"software 5 again", [&](auto& c, auto& s) { c.sendSoftwareTrigger(5, s); }, {{0x15, 0x10}}},
        {"software 7", [&](auto& c, auto& s) { c.sendSoftwareTrigger(7, s); }, {{0x15, 0x40}}},
        {"software 8", [&](auto& c, auto& s) { c.sendSoftwareTrigger(8, s); }, {}, kRefused},
        {"engine flag", [&](auto& c, auto& s) { c.programEngineFlag(true, s); }, {}, kRefused},
        {"trigger delay", [&](auto& c, auto& s) { c.programTriggerDelay(1, 5, s); }, {}, kRefused},
        {"holdoffs", [&](auto& c, auto& s) { c.programHoldoffs(1, 2, s); }, {}, kRefused},
        {"traits", [&](auto& c, auto& s) { u32 t = 0; c.getTriggerTraits(t, s); }, {}, kRefused},
        {"holdoff settings", [&](auto& c, auto& s) { c.programHoldoffSettings({1, 0, 2, 0}, s); }, {}, kRefused},
        {"group delay", [&](auto& c, auto& s) { c.programAdditionalGroupDelay(1, true, s); }, {}, kRefused},
        {"trigger bit", [&](auto& c, auto& s) { c.programTriggerBit(1, true, s); }, {}, kRefused},
    };
    runRows(*gen, tree.generation, rows);
}

TEST_F(TriggerControlTest, AcquisitionOperations) {
    // {0x1FF, 3, 1, 2, 99} encodes as 0x00020000000005FF: the fourth field, 2, sits in the top
    // bits and 0x5FF in the low word. Triggers -1, -2 and -3 go to 0x10, 0x12 and 0x11. -5 accepts
    // only kind 2, writing 0x2 to 0x81; -6 and positive triggers are refused.
    const TriggerSettings settings{0x1FF, 3, 1, 2, 99};
    // Widths -101, -2 and -107 land in the upper half of 0x17, in 0x19 and in 0x84. -112 is
    // accepted but writes nothing, since this control has no shared map; -108 and -118 are
    // refused. Delay -2 takes the full 64-bit value. Each group-delay row changes one bit of 0x45
    // from the last value: applying -3 gives 0x4, bypassing it gives 0x6, and bypassing -1 gives
    // 0x7. Software triggers -2, -3 and -5 write 0x4, 0x2 and 0x10 to 0x16; the generation-only
    // operations are refused.
    const std::vector<Row> rows = {
        {"trigger -1", [&](auto& c, auto& s) { c.configureTrigger(-1, settings, s); }, {{0x10, 0x00020000000005FF}}},
        {"trigger -2", [&](auto& c, auto& s) { c.configureTrigger(-2, settings, s); }, {{0x12, 0x00020000000005FF}}},
        {"trigger -3", [&](auto& c, auto& s) { c.configureTrigger(-3, settings, s); }, {{0x11, 0x00020000000005FF}}},
        {"trigger -5 kind 1", [&](auto& c, auto& s) { c.configureTrigger(-5, TriggerSettings{1, 0, 0, 0, 0}, s); },
         {}, kRefused},
        {"trigger -5 kind 2", [&](auto& c, auto& s) { c.configureTrigger(-5, TriggerSettings{2, 0, 0, 0, 0}, s); },
         {{0x81, 0x2}}},
        {"trigger -6", [&](auto& c, auto& s) { c.configureTrigger(-6, settings, s); }, {}, kRefused},
        {"trigger 1", [&](auto& c, auto& s) { c.configureTrigger(1, settings, s); }, {}, kRefused},
        {"width -101", [&](auto& c, auto& s) { c.programMinExportPulseWidth(-101, number(0x3), s); },
         {{0x17, 0x0000000300000000}}},
        {"width -2", [&](auto& c, auto& s) { c.programMinExportPulseWidth(-2, number(0x4), s); }, {{0x19, 0x4}}},
        {"width -107", [&](auto& c, auto& s) { c.programMinExportPulseWidth(-107, number(0x4), s); }, {{0x84, 0x4}}},
        {"width -112 without shared map", [&](auto& c, auto& s) { c.programMinExportPulseWidth(-112, number(1), s); },
         {}},
        {"width -108", [&](auto& c, auto& s) { c.programMinExportPulseWidth(-108, number(1), s); }, {}, kRefused},
        {"width -118", [&](auto& c, auto& s) { c.programMinExportPulseWidth(-118, number(1), s); }, {}, kRefused},
        {"engine flag", [&](auto& c, auto& s) { c.programEngineFlag(true, s); }, {{0x82, 1}}},
        {"delay -2", [&](auto& c, auto& s) { c.programTriggerDelay(-2, 0x123456789, s); }, {{0x1C, 0x123456789}}},
        {"delay -1", [&](auto& c, auto& s) { c.programTriggerDelay(-1, 1, s); }, {}, kRefused},
        {"holdoffs", [&](auto& c, auto& s) { c.programHoldoffs(10, 20, s); }, {{0x14, 10}, {0x15, 20}}},
        {"traits", [&](auto& c, auto& s) {
             u32 t = 0;
             // The row expects no writes; the trait value is checked inside the call itself.
             c.getTriggerTraits(t, s);
             EXPECT_EQ(t, 1u);  // the model's 2403 is version 2
         }, {}},
        {"settings on version 2", [&](auto& c, auto& s) { c.programHoldoffSettings({11, 1, 21, 2}, s); },
         {{0x14, 11}, {0x15, 21}}},
        {"group delay -3 applied", [&](auto& c, auto& s) { c.programAdditionalGroupDelay(-3, true, s); }, {{0x45, 0x4}}},
        {"group delay -3 bypassed", [&](auto& c, auto& s) { c.programAdditionalGroupDelay(-3, false, s); }, {{0x45, 0x6}}},
        {"group delay -1 bypassed", [&](auto& c, auto& s) { c.programAdditionalGroupDelay(-1, false, s); }, {{0x45, 0x7}}},
        {"group delay -4", [&](auto& c, auto& s) { c.programAdditionalGroupDelay(-4, true, s); }, {}, kRefused},
        {"trigger bit -2", [&](auto& c, auto& s) { c.programTriggerBit(-2, true, s); }, {{0x1B, 1}}},
        {"trigger bit -1", [&](auto& c, auto& s) { c.programTriggerBit(-1, true, s); }, {}, kRefused},
        {"software -2", [&](auto& c, auto& s) { c.sendSoftwareTrigger(-2, s); }, {{0x16, 0x4}}},
        {"software -3", [&](auto& c, auto& s) { c.sendSoftwareTrigger(-3, s); }, {{0x16, 0x2}}},
        {"software -5", [&](auto& c, auto& s) { c.sendSoftwareTrigger(-5, s); }, {{0x16, 0x10}}},
        {"software 0", [&](auto& c, auto& s) { c.sendSoftwareTrigger(0, s); }, {}, kRefused},
        {"software 5", [&](auto& c, auto& s) { c.sendSoftwareTrigger(5, s); }, {}, kRefused},
        {"marker", [&](auto& c, auto& s) { c.configureMarkerOutput(103, {1, 0}, s); }, {}, kRefused},
        {"mask", [&](auto& c, auto& s) { c.programRFBlankingMarkerMask(1, s); }, {}, kRefused},
        {"offset config", [&](auto& c, auto& s) { qofxptype::Configuration f; c.getRFBlankingMarkerOffsetLowFxpConfig(f, s); },
         {}, kRefused},
        {"blanking delay", [&](auto& c, auto& s) { c.programRFBlankingDelay(1, s); }, {}, kRefused},
    };
    runRows(*acq, tree.acquisition, rows);
}

// An engine of version 3 with a shared map (over a spare block of the model).
TEST_F(TriggerControlTest, AcquisitionWithCounterModesAndSharedMap) {
    tStatus status;
    // The spare context hosts the shared register map; its writes show up at spareBase in the
    // engine's subsystem.
    const qoifw::ContextInterface* spare = resources->findAcqContext(status);
    ASSERT_NE(spare, nullptr);
    qoifw::InstructionTargetMXRM mxrm(&target, spare, true);
    nWQTSharedRegisters::tWQTSharedRegisters shared(&mxrm, 0, 0, 0xFFFFFFFF);
    const hosthw::ifw::EngineBlocks& e = tree.acquisition;
    const uint64_t spareBase = e.engineBase + hosthw::ifw::kEngineContextOffset;

    // A fresh map over the engine's register block, as another context's holder would build it.
    const qoifw::ContextInterface* engineBlock = resources->getRoot()->getChild(2401, 0, status)->getChild(2403, 0, status);
    ASSERT_NE(engineBlock, nullptr);
    qoifw::InstructionTargetMXRM blockMxrm(&target, engineBlock, true);
    nWQTAcquisitionRegisters::tWQTAcquisitionRegisters map(&blockMxrm, 0, 0, 0xFFFFFFFF);
    // Dropped before construction instead of after it, so the constructor's own writes can be
    // checked.
    dropLog();
    // Compared with the fixture's version-2 engine, version 3 reports traits 2 and also writes
    // register 0x28 for holdoff settings.
    wqtifwprim::AcqTriggerControl control(&map, &shared, 3, status);
    ASSERT_EQ(status.getCode(), 0);
    // Construction writes 0x6 to 0x45 in the engine block and 8 to 0x14 in the spare block.
    EXPECT_EQ(takeRegisterWrites(e), (std::vector<Write>{{0x45, 0x6}}));
    EXPECT_EQ(takeWrites(e.subsystem, spareBase), (std::vector<Write>{{0x14, 8}}));

    u32 traits = 0;
    control.getTriggerTraits(traits, status);
    EXPECT_EQ(traits, 2u);
    control.programHoldoffSettings({1, 1, 2, 2}, status);
    EXPECT_EQ(status.getCode(), 0);
    // The holdoffs 1 and 2 go to 0x14 and 0x15; the second and fourth fields, 1 and 2, appear in
    // 0x28 as 0x201.
    EXPECT_EQ(takeRegisterWrites(e), (std::vector<Write>{{0x14, 1}, {0x15, 2}, {0x28, 0x201}}));

    // A mode above 2 is refused and counts as 0; nothing more is written.
    tStatus bad;
    control.programHoldoffSettings({1, 3, 2, 2}, bad);
    EXPECT_EQ(bad.getCode(), kRefused);
    EXPECT_TRUE(takeRegisterWrites(e).empty());

    // -110 and -111 share spare register 0x10 (low half, then upper half, the second keeping the
    // first: 0x0000002000000020), and -117 fills the upper half of 0x13; all three go to the
    // shared map, not the engine block.
    for (i32 signal : {-110, -111, -117}) {
        tStatus s;
        control.programMinExportPulseWidth(signal, number(0x20), s);
        EXPECT_EQ(s.getCode(), 0);
    }
    EXPECT_EQ(takeWrites(e.subsystem, spareBase),
              (std::vector<Write>{{0x10, 0x20}, {0x10, 0x0000002000000020}, {0x13, 0x0000002000000000}}));
}

TEST_F(TriggerControlTest, MarkDirtyRewritesTheConfiguredRegisters) {
    tStatus status;
    // markDirty makes the next configureTrigger write even though the defaults are already in
    // place; kDefaultTriggerSettings encodes as 0x0003000000000102, and trigger 6 lives at 0x90.
    gen->markDirty(status);
    gen->configureTrigger(6, tb3ifw::TB3IFWResources::kDefaultTriggerSettings, status);  // unchanged, but dirty
    // Software trigger 1 sets bit 0 of 0x15.
    gen->sendSoftwareTrigger(1, status);
    EXPECT_EQ(takeRegisterWrites(tree.generation),
              (std::vector<Write>{{0x90, 0x0003000000000102}, {0x15, 0x1}}));
    // The write uses up the dirty mark, so the same call again writes nothing.
    gen->configureTrigger(6, tb3ifw::TB3IFWResources::kDefaultTriggerSettings, status);
    EXPECT_TRUE(takeRegisterWrites(tree.generation).empty());

    acq->markDirty(status);
    acq->programAdditionalGroupDelay(-1, true, status);  // same bits: written only because dirty
    EXPECT_EQ(takeRegisterWrites(tree.acquisition), (std::vector<Write>{{0x45, 0x6}}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(TriggerControlTest, AFailedWriteStaysDirtyAndAnErrorStatusDoesNothing) {
    // Makes a write to generation register 0x44 fail; the later retry succeeds.
    space.injectError(tree.generation.subsystem, engineAddress(tree.generation, 0x44), 1);
    tStatus status;
    gen->programRFBlankingMarkerMask(0x3, status);
    // The failed write still appears in the log, which is why two writes to 0x44 are expected
    // below.
    EXPECT_EQ(status.getCode(), qoifw::kStatusInstructionFailed);
    // With an error already in status, nothing is attempted and nothing is logged.
    gen->programRFBlankingMarkerMask(0x3, status);  // status already holds the error
    tStatus retry;
    // The failed value 0x3 was never taken as written, so a fresh status writes it again instead
    // of skipping it as unchanged.
    gen->programRFBlankingMarkerMask(0x3, retry);
    EXPECT_EQ(retry.getCode(), 0);
    EXPECT_EQ(takeRegisterWrites(tree.generation), (std::vector<Write>{{0x44, 0x3}, {0x44, 0x3}}));
}

}  // namespace
}  // namespace ifwprimtest
