// The register resources and the trigger resources over the model's tree: lookups by context and path,
// markDirty by subsystem (also for a context whose version check failed), and factory errors kept.
#include <initializer_list>
#include <memory>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/trigger_resources.h"
#include "core/regaccess/ifw/subsystem_map.h"
#include "primitives/ifw/ifw_model.h"

namespace ifwprimtest {
namespace {

using hosthw::ifw::EngineTreeOptions;
using wqtifwprim::ContextPath;

class HoldersTest : public IfwModel {
  protected:
    // Lays out the generation tree with gen and the acquisition tree with acq, then builds the
    // map, takes context 0 as the root, and builds both register holders over that root. The order
    // matters: the holders take the root, and the root comes from the map. One status is shared by
    // both holder allocations and their constructors, so the single check after them covers both.
    void build(const EngineTreeOptions& gen = {}, const EngineTreeOptions& acq = {}) {
        layOut(gen, acq);
        tStatus status;
        map.reset(new (status, true) qoifw::SubsystemMap(&target, status));
        ASSERT_EQ(status.getCode(), 0);
        root = map->getContext(0, status);
        wqtifwprim::DataPathEnvironment env;
        env.target = &target;
        env.pollers = &pollers;
        acqRegs.reset(new (status, true) wqtifwprim::AcqRegsResources(env, root));
        genRegs.reset(new (status, true) wqtifwprim::GenRegsResources(env, root));
        ASSERT_EQ(status.getCode(), 0);
        dropLog();
    }
    // Wraps the model's contextPath so a test can write a path inline as pairs of numbers.
    static ContextPath path(std::initializer_list<qoifw::PathElement> elements) { return contextPath(elements); }
    // The fixture owns the map, and root points into it.
    std::unique_ptr<qoifw::SubsystemMap> map;
    const qoifw::ContextInterface* root = nullptr;
    std::unique_ptr<wqtifwprim::AcqRegsResources> acqRegs;
    std::unique_ptr<wqtifwprim::GenRegsResources> genRegs;
};

// Checks that the register holders resolve a path from the root to the controls, and then the
// failure codes.
TEST_F(HoldersTest, RegisterResourcesByContextAndPath) {
    build();
    tStatus status;
    const ContextPath acqPath = path({{2401, 0}, {2403, 0}});
    const ContextPath genPath = path({{2400, 0}, {2402, 0}});
    EXPECT_NE(acqRegs->getDataPathControl(acqPath, status), nullptr);
    EXPECT_NE(acqRegs->getScaleDataByTwoControl(acqPath, status), nullptr);
    EXPECT_NE(genRegs->getDataPathControl(genPath, status), nullptr);
    // walkPath resolves the same acquisition path to a context pointer. Getting equal registers by
    // context and by path shows that both lookups reach one entry and build nothing twice.
    const qoifw::ContextInterface* acqContext = wqtifwprim::walkPath(root, acqPath, status);
    EXPECT_EQ(acqRegs->getRegisters(acqContext, status), acqRegs->getRegisters(acqPath, status));
    EXPECT_EQ(status.getCode(), 0);

    struct Case {
        const char* name;
        std::vector<qoifw::PathElement> elements;
        i64 code;
    };
    // Each row is a path the acquisition holder must refuse, with the code expected. An empty path
    // and a stop at the first element give different codes. Asking for the generation path also
    // fails, because this holder only serves its own engine's contexts.
    const Case cases[] = {
        {"empty", {}, cbak::kPrimitiveMissing},
        {"no such context", {{2401, 0}, {9, 0}}, qoifw::kStatusContextNotFound},
        {"not a register context", {{2401, 0}}, cbak::kPrimitiveNotFound},
        {"the other engine's", {{2400, 0}, {2402, 0}}, cbak::kPrimitiveNotFound},
    };
    // Each row builds its path with its own status s, so one row's error cannot carry over into
    // the next row's check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPath p;
        tStatus s;
        for (const qoifw::PathElement& e : c.elements) p.push_back(e, s);
        EXPECT_EQ(acqRegs->getDataPathControl(p, s), nullptr);
        EXPECT_EQ(s.getCode(), c.code);
    }
}

// The controls skip a write when the value is unchanged. markDirty clears that memory only for the
// subsystem it names, and it clears it for both controls under that holder.
TEST_F(HoldersTest, MarkDirtyBySubsystem) {
    build();
    tStatus status;
    wqtifwprim::AcqDataPathControl* acq = acqRegs->getDataPathControl(path({{2401, 0}, {2403, 0}}), status);
    wqtifwprim::DSPScaleDataByTwoControl* scale = acqRegs->getScaleDataByTwoControl(path({{2401, 0}, {2403, 0}}), status);
    // Value 9 in the given format; the expected write of 9 at 0x33 shows it reaching the register
    // as raw 9.
    const qofxptype::Number delay(9, {false, 64, 32});
    acq->programAnalogFrontEndDelay(delay, status);
    scale->programScaleDataByTwo(true, status);
    // Drains the writes of the first programming, so the checks below only see what comes after.
    takeRegisterWrites(tree.acquisition);
    // Adding 1 gives an id that differs from the acquisition subsystem, so this call must leave
    // the cached values alone.
    acqRegs->markDirty(static_cast<u8>(tree.acquisition.subsystem + 1), status);
    acq->programAnalogFrontEndDelay(delay, status);
    // No write here, so the delay stayed cached through the markDirty for the other subsystem.
    EXPECT_TRUE(takeRegisterWrites(tree.acquisition).empty());
    acqRegs->markDirty(tree.acquisition.subsystem, status);
    acq->programAnalogFrontEndDelay(delay, status);
    scale->programScaleDataByTwo(true, status);
    // After markDirty for the right subsystem, both repeated calls write again: the delay 9 at
    // 0x33 and the scale flag true as 1 at 0x44.
    EXPECT_EQ(takeRegisterWrites(tree.acquisition), (std::vector<Write>{{0x33, 9}, {0x44, 1}}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(HoldersTest, AnOldRegisterBlockKeepsItsEntryAndItsError) {
    EngineTreeOptions old;
    old.registersVersion = 1;
    old.registersOldest = 1;
    // The first argument is the generation options and the second is acquisition, so both engines
    // get the old register block here.
    build(old, old);
    tStatus acq;
    EXPECT_EQ(acqRegs->getDataPathControl(path({{2401, 0}, {2403, 0}}), acq), nullptr);
    EXPECT_EQ(acq.getCode(), qoifw::kStatusTargetTooOld);
    // markDirty reports the error and calls no control that was never built.
    tStatus dirty;
    acqRegs->markDirty(tree.acquisition.subsystem, dirty);
    EXPECT_EQ(dirty.getCode(), qoifw::kStatusTargetTooOld);
    // The generation holder keeps its own construction error too, and markDirty returns it.
    tStatus gen;
    genRegs->markDirty(tree.generation.subsystem, gen);
    EXPECT_EQ(gen.getCode(), qoifw::kStatusTargetTooOld);
}

TEST_F(HoldersTest, TriggerResourcesBuildOneControlPerEngineContext) {
    build();
    tStatus status;
    // The trigger resources are built over both register holders with 0 for each engine's number.
    wqtifwprim::TriggerResources triggers(0, acqRegs.get(), 0, genRegs.get(), nullptr, root);
    trigki::TriggerControlInterface* acq = triggers.getTriggerControl(path({{2401, 0}, {2403, 0}}), status);
    trigki::TriggerControlInterface* gen = triggers.getTriggerControl(path({{2400, 0}, {2402, 0}}), status);
    ASSERT_NE(acq, nullptr);
    ASSERT_NE(gen, nullptr);
    // Different paths give different objects: one trigger control for each engine context.
    EXPECT_NE(acq, gen);
    EXPECT_EQ(status.getCode(), 0);
    // The acquisition control was built over the holder's map: its constructor wrote 0x45.
    EXPECT_EQ(takeRegisterWrites(tree.acquisition), (std::vector<Write>{{0x45, 0x6}}));

    // The error codes for an empty path and a path that stops at the first element are the same as
    // the register holder's codes.
    tStatus empty;
    EXPECT_EQ(triggers.getTriggerControl(path({}), empty), nullptr);
    EXPECT_EQ(empty.getCode(), cbak::kPrimitiveMissing);
    tStatus none;
    EXPECT_EQ(triggers.getTriggerControl(path({{2401, 0}}), none), nullptr);
    EXPECT_EQ(none.getCode(), cbak::kPrimitiveNotFound);

    tStatus dirty;
    // markDirty with id 99 reports no error.
    triggers.markDirty(99, dirty);
    EXPECT_EQ(dirty.getCode(), 0);
    // The first configure writes; this drain drops those writes so that only the rewrite after
    // markDirty is checked.
    gen->configureTrigger(2, {1, 0, 0, 0, 0}, dirty);
    takeRegisterWrites(tree.generation);
    triggers.markDirty(tree.generation.subsystem, dirty);
    gen->configureTrigger(2, {1, 0, 0, 0, 0}, dirty);
    // The same configuration after markDirty for the generation subsystem writes again, but only
    // 0x11 with value 1.
    EXPECT_EQ(takeRegisterWrites(tree.generation), (std::vector<Write>{{0x11, 1}}));
}

TEST_F(HoldersTest, OtherInstancesAreSkipped) {
    build();
    // The first number is now 1 while the acquisition path has 0 in its elements. So the
    // acquisition lookup finds nothing, and the generation side, still 0, is unaffected.
    wqtifwprim::TriggerResources triggers(1, acqRegs.get(), 0, genRegs.get(), nullptr, root);
    tStatus status;
    EXPECT_EQ(triggers.getTriggerControl(path({{2401, 0}, {2403, 0}}), status), nullptr);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    tStatus gen;
    EXPECT_NE(triggers.getTriggerControl(path({{2400, 0}, {2402, 0}}), gen), nullptr);
}

// Only the acquisition block is old here (build takes gen first). Yet the generation lookup and
// markDirty on the generation subsystem both return TargetTooOld, so the failed creation is kept
// and reported by calls that name either engine.
TEST_F(HoldersTest, AFailedCreationIsReportedByEveryLaterCall) {
    EngineTreeOptions old;
    old.registersVersion = 1;
    old.registersOldest = 1;
    build({}, old);
    wqtifwprim::TriggerResources triggers(0, acqRegs.get(), 0, genRegs.get(), nullptr, root);
    tStatus status;
    EXPECT_EQ(triggers.getTriggerControl(path({{2400, 0}, {2402, 0}}), status), nullptr);
    EXPECT_EQ(status.getCode(), qoifw::kStatusTargetTooOld);
    tStatus dirty;
    triggers.markDirty(tree.generation.subsystem, dirty);
    EXPECT_EQ(dirty.getCode(), qoifw::kStatusTargetTooOld);
}

}  // namespace
}  // namespace ifwprimtest
