// The device's instruction-framework resources over the virtual space: the register writes of
// construction and binding per block, the settled test, and every part failing on its own.
#include <initializer_list>
#include <memory>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/tb3ifw_resources.h"
#include "primitives/ifw/ifw_model.h"

namespace ifwprimtest {
namespace {

using hosthw::ifw::EngineTreeOptions;
using tb3ifw::TB3IFWResources;

// Both engines' trigger registers get this value at construction: 0x80 for acquisition and 0x90
// for generation.
constexpr uint64_t kDefaultTrigger = 0x0003000000000102;  // Type 2, Edge 1, Level 0, MinImportPulseDuration 3

class ResourcesTest : public IfwModel {
  protected:
    // Asserts only that construction was not fatal. A failed part is held in that part's own
    // status, which the tests read through the status accessors.
    void build() {
        tStatus status;
        resources.reset(new (status, true) TB3IFWResources(&target, &pollers));
        ASSERT_TRUE(status.isNotFatal());
    }
    // The push_back status is dropped, so the helper is only for paths the test knows are well
    // formed.
    listmodek::Path path(std::initializer_list<qoifw::PathElement> elements) {
        listmodek::Path p;
        tStatus status;
        for (const qoifw::PathElement& e : elements) p.push_back(e, status);
        return p;
    }
    std::unique_ptr<TB3IFWResources> resources;
    // Receives the allocation status in the test that builds with no target.
    tStatus scratch;
};

// Acquisition gets 0x45 before its default trigger and generation does not. Each engine then
// writes its width register twice, first 0x140000 and then 0x0014000000140000.
TEST_F(ResourcesTest, ConstructionAndBindingWriteTheBlocksInOrder) {
    layOut();
    build();
    EXPECT_EQ(resources->status().getCode(), 0);
    EXPECT_EQ(resources->acqStatus().getCode(), 0);
    EXPECT_EQ(resources->genStatus().getCode(), 0);
    EXPECT_EQ(resources->acqTimerStatus().getCode(), 0);
    EXPECT_EQ(resources->genTimerStatus().getCode(), 0);

    EXPECT_EQ(takeRegisterWrites(tree.acquisition),
              (std::vector<Write>{{0x45, 0x6}, {0x80, kDefaultTrigger}, {0x83, 0x140000}, {0x83, 0x0014000000140000}}));
    EXPECT_EQ(takeRegisterWrites(tree.generation),
              (std::vector<Write>{{0x90, kDefaultTrigger}, {0x92, 0x140000}, {0x92, 0x0014000000140000}}));
    // Both timers restarted; the control registers stay 0 and are not written.
    const std::vector<Write> restart{{0x24, 1}, {0x64, 1}};
    // Offsets 0x2x belong to settling control 0 and 0x6x to control 1, as the settled test's timer
    // bits at 0x21 and 0x61 show.
    EXPECT_EQ(takeTimerWrites(tree.acquisition), restart);
    EXPECT_EQ(takeTimerWrites(tree.generation), restart);

    tStatus status;
    resources->bindSettlingControls(status);
    ASSERT_EQ(status.getCode(), 0);
    // Each control writes its own 0x100 and then 0x33 = 1, so 0x33 is written once per control.
    const std::vector<Write> binding{{0x25, 0x100}, {0x33, 1}, {0x65, 0x100}, {0x33, 1}};
    EXPECT_EQ(takeTimerWrites(tree.acquisition), binding);
    EXPECT_EQ(takeTimerWrites(tree.generation), binding);

    // The lock check is already on: no write.
    resources->getAcqSettlingControl0(status)->setPllLockCheck(true, status);
    resources->getGenSettlingControl1(status)->setPllLockCheck(true, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(takeTimerWrites(tree.acquisition).empty());
    EXPECT_TRUE(takeTimerWrites(tree.generation).empty());
}

// Before binding, each control is settled once its own timer bit is 1: 0x21 for control 0 and 0x61
// for control 1. After binding turns the lock check on, both also need 0x31. Clearing 0x21 with
// 0x31 still set unsettles control 0 again.
TEST_F(ResourcesTest, SettledNeedsTheTimerBitAndWithTheCheckThePllBit) {
    layOut();
    build();
    tStatus status;
    wqtifwprim::SettlingControl* control0 = resources->getAcqSettlingControl0(status);
    wqtifwprim::SettlingControl* control1 = resources->getAcqSettlingControl1(status);
    ASSERT_NE(control0, nullptr);
    ASSERT_NE(control1, nullptr);
    hosthw::ifw::RegisterFile& timer = *tree.acquisition.timer;

    EXPECT_FALSE(control0->isSettled(status));
    timer.set(0x21, 1);
    EXPECT_TRUE(control0->isSettled(status));
    EXPECT_FALSE(control1->isSettled(status));  // its own timer at 0x60
    timer.set(0x61, 1);
    EXPECT_TRUE(control1->isSettled(status));

    resources->bindSettlingControls(status);
    EXPECT_FALSE(control0->isSettled(status));  // PLL counter 0 not settled yet
    EXPECT_FALSE(control1->isSettled(status));
    timer.set(0x31, 1);
    EXPECT_TRUE(control0->isSettled(status));
    EXPECT_TRUE(control1->isSettled(status));
    timer.set(0x21, 0);
    EXPECT_FALSE(control0->isSettled(status));
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(ResourcesTest, AccessorsAndTheComposite_sView) {
    layOut();
    build();
    tStatus status;
    EXPECT_NE(resources->getAcqTriggerControl(status), nullptr);
    EXPECT_NE(resources->getGenTriggerControl(status), nullptr);
    // A lookup by path returns the same object as the direct accessor, so the composite serves the
    // engine's own trigger control and does not build a second one.
    EXPECT_EQ(resources->getTriggerControl(path({{2401, 0}, {2403, 0}}), status), resources->getAcqTriggerControl(status));
    EXPECT_EQ(resources->getTriggerControl(path({{2400, 0}, {2402, 0}}), status), resources->getGenTriggerControl(status));
    ASSERT_EQ(status.getCode(), 0);

    const qoifw::ContextInterface* acq = resources->findAcqContext(status);
    const qoifw::ContextInterface* gen = resources->findGenContext(status);
    ASSERT_NE(acq, nullptr);
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(acq->getInfo(status).uid, 1703);
    EXPECT_EQ(gen->getInfo(status).uid, 1704);

    EXPECT_EQ(resources->getAcqContextId(), tree.acquisition.subsystem);
    EXPECT_EQ(resources->getGenContextId(), tree.generation.subsystem);
    EXPECT_EQ(resources->getListModeContext(nVEXAK000::iEngineSettlingResources::kAcquisitionEngine),
              resources->getAcqContextId());
    // Index 0 selects control 0. For generation, index 7 also selects control 1.
    EXPECT_EQ(resources->getSettlingControl(nVEXAK000::iEngineSettlingResources::kAcquisitionEngine, 0, status),
              resources->getAcqSettlingControl0(status));
    EXPECT_EQ(resources->getSettlingControl(nVEXAK000::iEngineSettlingResources::kGenerationEngine, 7, status),
              resources->getGenSettlingControl1(status));
    EXPECT_EQ(resources->getAcqSettlingControl0(status)->pollerIndex(), resources->getAcqTimerSubsystemId());
    ASSERT_EQ(status.getCode(), 0);
    // Engine value 2 is refused with kPrimitiveNotFound.
    EXPECT_EQ(resources->getSettlingControl(2, 0, status), nullptr);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);

    // The routing host over 2406 / 103 and the list-mode resources.
    ASSERT_NE(resources->getPxiTriggerRoutingHost(), nullptr);
    EXPECT_EQ(resources->getPxiTriggerRoutingHost()->getRoutingMatrixId(), 100u);
    tStatus listStatus;
    std::unique_ptr<listmodek::Session> session(resources->createListModeSession(path({{110, 0}}), listStatus));
    EXPECT_EQ(listStatus.getCode(), 0);
    EXPECT_NE(session, nullptr);
}

// Wrong instance, extra element, empty path, mixed engines and a path that is too short all give
// the same kPrimitiveMissing code, unlike the register holder's separate codes.
TEST_F(ResourcesTest, WrongTriggerControlPathsAreRefused) {
    layOut();
    build();
    const std::vector<std::vector<qoifw::PathElement>> paths = {
        {{2401, 0}, {2403, 1}}, {{2401, 0}, {2403, 0}, {1, 0}}, {}, {{2400, 0}, {2403, 0}}, {{2401, 0}}};
    for (const auto& elements : paths) {
        listmodek::Path p;
        tStatus status;
        for (const qoifw::PathElement& e : elements) p.push_back(e, status);
        EXPECT_EQ(resources->getTriggerControl(p, status), nullptr);
        EXPECT_EQ(status.getCode(), cbak::kPrimitiveMissing);
    }
}

// With no target, trigger and context lookups report kIfwPartNotBuilt. The settling accessors
// return null but leave their status at 0, and the routing host is null.
TEST_F(ResourcesTest, NoTargetMarksEverythingUnavailable) {
    resources.reset(new (scratch, true) TB3IFWResources(nullptr, &pollers));
    tStatus status;
    EXPECT_EQ(resources->getAcqTriggerControl(status), nullptr);
    EXPECT_EQ(status.getCode(), cbak::kIfwPartNotBuilt);
    tStatus gen;
    EXPECT_EQ(resources->getTriggerControl(path({{2400, 0}, {2402, 0}}), gen), nullptr);
    EXPECT_EQ(gen.getCode(), cbak::kIfwPartNotBuilt);
    tStatus settling;
    EXPECT_EQ(resources->getAcqSettlingControl0(settling), nullptr);
    EXPECT_EQ(resources->getGenSettlingControl1(settling), nullptr);
    EXPECT_EQ(settling.getCode(), 0);
    EXPECT_EQ(resources->getPxiTriggerRoutingHost(), nullptr);
    tStatus context;
    EXPECT_EQ(resources->findAcqContext(context), nullptr);
    EXPECT_EQ(context.getCode(), cbak::kIfwPartNotBuilt);
}

// The layout is assembled by hand rather than through layOut, so the directory can be edited
// before installEngineTree. Renaming every uid 2406 context hides the routing block, and only the
// routing host goes missing.
TEST_F(ResourcesTest, NoRoutingBlockLeavesOnlyTheHostOut) {
    hosthw::ifw::installStandardLayout(space);
    hosthw::ifw::DirectoryData data = space.directory().data();
    for (auto& entry : data.entries) {
        for (auto& context : entry.contexts) {
            if (context.uid == 2406) context.uid = 2499;
        }
    }
    space.setDirectory(data);
    tree = hosthw::ifw::installEngineTree(space);
    build();
    EXPECT_EQ(resources->getPxiTriggerRoutingHost(), nullptr);
    tStatus status;
    EXPECT_NE(resources->getAcqTriggerControl(status), nullptr);
    EXPECT_NE(resources->getGenTriggerControl(status), nullptr);
    EXPECT_NE(resources->getAcqSettlingControl0(status), nullptr);
    EXPECT_NE(resources->getGenSettlingControl0(status), nullptr);
    EXPECT_EQ(status.getCode(), 0);
}

// Only the generation block is old here. Its part writes no register and keeps TargetTooOld, while
// the acquisition triggers and the generation timer part are still built.
TEST_F(ResourcesTest, AnOldGenerationBlockFailsOnlyTheGenerationPart) {
    EngineTreeOptions old;
    old.registersVersion = 1;
    old.registersOldest = 1;
    layOut(old, {});
    build();
    EXPECT_EQ(resources->genStatus().getCode(), qoifw::kStatusTargetTooOld);
    EXPECT_TRUE(takeRegisterWrites(tree.generation).empty());
    tStatus status;
    EXPECT_EQ(resources->getGenTriggerControl(status), nullptr);
    EXPECT_EQ(status.getCode(), qoifw::kStatusTargetTooOld);
    tStatus acq;
    EXPECT_NE(resources->getAcqTriggerControl(acq), nullptr);
    EXPECT_NE(resources->getGenSettlingControl0(acq), nullptr);  // the timer part stands apart
    EXPECT_EQ(acq.getCode(), 0);
}

// The acquisition block's oldest accepted version, 3, rejects the requester, so only the
// acquisition part holds RequesterTooOld.
TEST_F(ResourcesTest, ANewerDriverRequiredRefusesTheBlock) {
    EngineTreeOptions tooNew;
    tooNew.registersVersion = 5;
    tooNew.registersOldest = 3;  // no longer accepts a requester of version 2
    layOut({}, tooNew);
    build();
    EXPECT_EQ(resources->acqStatus().getCode(), qoifw::kStatusRequesterTooOld);
    EXPECT_EQ(resources->genStatus().getCode(), 0);
}

TEST_F(ResourcesTest, AFailedDefaultTriggerStopsTheExportWidths) {
    layOut();
    // Injects an error at the acquisition trigger register 0x80 before construction.
    space.injectError(tree.acquisition.subsystem, engineAddress(tree.acquisition, 0x80), 1);
    build();
    EXPECT_EQ(resources->acqStatus().getCode(), qoifw::kStatusInstructionFailed);
    // 0x80 was tried; 0x83 never.
    EXPECT_EQ(takeRegisterWrites(tree.acquisition), (std::vector<Write>{{0x45, 0x6}, {0x80, kDefaultTrigger}}));
    tStatus status;
    // The trigger accessor returns the error stored at construction, and the generation part is
    // unaffected.
    EXPECT_EQ(resources->getAcqTriggerControl(status), nullptr);
    EXPECT_EQ(status.getCode(), qoifw::kStatusInstructionFailed);
    EXPECT_EQ(resources->genStatus().getCode(), 0);
}

// Both cases fail only the acquisition timer part: an old timer block gives TargetTooOld, and a
// missing one gives kPrimitiveDuplicate. The acquisition trigger control and the generation
// settling control are still built, and binding skips the missing controls without error.
TEST_F(ResourcesTest, TimerBlockFailuresStayInTheTimerPart) {
    struct Case {
        const char* name;
        EngineTreeOptions options;
        i64 code;
    };
    EngineTreeOptions tooOld;
    tooOld.timerVersion = 0;
    tooOld.timerOldest = 0;
    EngineTreeOptions missing;
    missing.withTimer = false;
    for (const Case& c : {Case{"below version 1", tooOld, qoifw::kStatusTargetTooOld},
                          Case{"no timer block", missing, cbak::kPrimitiveDuplicate}}) {
        SCOPED_TRACE(c.name);
        // Clearing the blocks and resetting resources at the end of each case makes the second
        // case build on a fresh space.
        space.clearBlocks();
        layOut({}, c.options);
        build();
        EXPECT_EQ(resources->acqTimerStatus().getCode(), c.code);
        tStatus status;
        EXPECT_EQ(resources->getAcqSettlingControl0(status), nullptr);
        EXPECT_EQ(status.getCode(), c.code);
        tStatus other;
        EXPECT_NE(resources->getAcqTriggerControl(other), nullptr);
        EXPECT_NE(resources->getGenSettlingControl0(other), nullptr);
        EXPECT_EQ(other.getCode(), 0);
        tStatus bind;
        resources->bindSettlingControls(bind);  // skips the absent controls
        EXPECT_EQ(bind.getCode(), 0);
        resources.reset();
    }
}

// Even with the old timer block refused, getAcqTimerSubsystemId still returns a subsystem id, here
// equal to the acquisition subsystem.
TEST_F(ResourcesTest, TheOldTimerBlock_sSubsystemIsStillRead) {
    EngineTreeOptions tooOld;
    tooOld.timerVersion = 0;
    tooOld.timerOldest = 0;
    layOut({}, tooOld);
    build();
    EXPECT_EQ(resources->getAcqTimerSubsystemId(), tree.acquisition.subsystem);
}

}  // namespace
}  // namespace ifwprimtest
