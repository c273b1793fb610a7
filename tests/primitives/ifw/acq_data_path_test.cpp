// The acquisition data-path control on the model: actions, the three checks with the list engine's
// flags, timestamp settings by engine version, and the scale-by-two control.
#include "primitives/ifw/data_path_fixture.h"

namespace ifwprimtest {
namespace {

class AcqDataPath
    : public EngineDataPathTest<wqtifwprim::AcqDataPathControl, &hosthw::ifw::EngineTree::acquisition> {
  protected:
    // Builds the control on the acquisition map as engine index, with version 2 unless given.
    std::unique_ptr<wqtifwprim::AcqDataPathControl> make(u16 version = 2, u8 index = 0) {
        return build(&acqMap, subsystem, index, version);
    }
};

TEST_F(AcqDataPath, ActionsAsATable) {
    // Both registers are preset before building. Clearing 0x47 later makes action 3 time out with
    // -52007.
    regs().set(0x47, 1);
    regs().set(0x31, 1);
    auto c = make();
    ASSERT_EQ(lastCode, 0);
    EXPECT_STREQ(descriptorOf(c->activityAccess().id()), "Acquisition Engine");
    // An invalid action writes nothing. In the {10, 2} row, the stop that follows the refused 10
    // writes nothing either.
    const ActionRow rows[] = {
        {"start", {1}, {{0x40, 1}}},
        {"stop", {2}, {{0x40, 0}}},
        {"wait for done", {3}, {}},
        {"strobes 0-2", {4}, {{0x42, 7}, {0x42, 0}}},
        {"strobe 0x43", {5}, {{0x43, 1}, {0x43, 0}}},
        {"flush and wait: nothing saved", {6, 7}, {{0x30, 1}, {0x30, 0}}},
        {"strobe 0x41", {8}, {{0x41, 1}, {0x41, 0}}},
        {"nothing", {9}, {}},
        {"ten is invalid", {10, 2}, {}, cbak::kPrimitiveMissing},
        {"zero is invalid", {0}, {}, cbak::kPrimitiveMissing},
    };
    runActionRows(*c, rows);
    regs().set(0x47, 0);
    tStatus timedOut;
    run(*c, {3}, timedOut);
    EXPECT_EQ(timedOut.getCode(), -52007);
}

// Only the first three flags become 0x42 bits, so {0,1,0,0,0} pulses 2 and then 0. Flags 3 and 4
// alone write nothing.
TEST_F(AcqDataPath, PulseStrobesWritesOnlyTheSetOnes) {
    auto c = make();
    tStatus status;
    c->pulseStrobes({{0, 1, 0, 0, 0}}, status);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x42, 2}, {0x42, 0}}));
    c->pulseStrobes({{0, 0, 0, 1, 1}}, status);
    EXPECT_TRUE(writes().empty());
}

// checkStatus clears listFlagged from the caller's result before it reports.
TEST_F(AcqDataPath, ChecksReportTheFirstFlaggedCheck) {
    auto c = make();
    tStatus status;
    datapathki::DataPathStatus result{};
    result.listFlagged = true;  // whatever the caller left there
    c->checkStatus(result, status);
    EXPECT_FALSE(result.error0 || result.error1 || result.error2);
    EXPECT_FALSE(result.listFlagged);

    // Bit 1 of register 0x48 raises error1 only.
    regs().set(0x48, 0x2);
    c->checkStatus(result, status);
    EXPECT_FALSE(result.error0);
    EXPECT_TRUE(result.error1);
    EXPECT_FALSE(result.error2);

    // The list engine flags checks 1 and 2 (indices 30 and 29: the pool hands out 31 first).
    regs().set(0x48, 0);
    pool->setCommandControl(commandControl.get(), status);
    // Check i holds pool index 31 - i, so bits 30 and 29 of list register 7 flag checks 1 and 2.
    // The list status words come from what readDeviceStatus reads.
    layout.listMode->setRegister(7, (1u << 30) | (1u << 29));
    layout.listMode->setRegister(8, 0x1234);
    u32 bits = 0;
    u64 low = 0, high = 0;
    commandControl->readDeviceStatus(&bits, &low, &high, status);
    c->checkStatus(result, status);
    EXPECT_FALSE(result.error0);
    EXPECT_TRUE(result.error1);
    EXPECT_TRUE(result.error2);
    EXPECT_TRUE(result.listFlagged);
    EXPECT_EQ(result.listStatus0, low);
    EXPECT_EQ(result.listStatus1, high);
    EXPECT_EQ(status.getCode(), 0);

    // Snooping shows the three checks armed with masks 1, 2 and 4 on indices 31, 30 and 29.
    // Resetting the control returns all 32 to the pool.
    snoop(true);
    recorder.armed.clear();
    c->checkStatus(result, status);
    snoop(false);
    ASSERT_EQ(recorder.armed.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(recorder.armed[i].mask, 1u << i);
        EXPECT_EQ(recorder.armed[i].checkIndex, 31u - i);
    }
    EXPECT_FALSE(result.error0 || result.error1 || result.error2);
    c.reset();
    EXPECT_EQ(pool->getFreeCount(), 32u);
}

TEST_F(AcqDataPath, TimestampsByEngineVersion) {
    // Value A is read from bits 48 and up, and value B from bits 16 and up, of register 0x26: 0x12
    // and 0x34. The post-route delay comes from 0x29.
    regs().set(0x26, 0x0012000000340000);
    regs().set(0x29, 0x56);
    for (u16 version : {2, 3}) {
        SCOPED_TRACE(version);
        auto c = make(version);
        tStatus status;
        u32 traits = 0;
        qofxptype::Configuration config;
        c->getTimestampTraits(traits, config, status);
        // Version 2 gives traits 1 and refuses the async reference timestamp without writing.
        // Version 3 gives traits 2 and writes 1 to 0x27.
        EXPECT_EQ(traits, version < 3 ? 1u : 2u);
        EXPECT_EQ(config, qofxptype::Configuration(false, 64, 0));
        tStatus report;
        c->programReportAyncReferenceTimestamp(true, report);
        EXPECT_EQ(report.getCode(), version < 3 ? cbak::kPrimitiveNotSupported : 0);
        const std::vector<Write> expected = version < 3 ? std::vector<Write>{} : std::vector<Write>{{0x27, 1}};
        EXPECT_EQ(writes(), expected);
        qofxptype::Number a, b, post;
        c->getReportedValueA(a, status);
        c->getReportedValueB(b, status);
        c->getPostRouteToTimestampDelay(post, status);
        EXPECT_EQ(a.getRawBits(), 0x12u);
        EXPECT_EQ(b.getRawBits(), 0x34u);
        EXPECT_EQ(post.getRawBits(), 0x56u);
    }
}

TEST_F(AcqDataPath, ProgrammingOperations) {
    auto c = make();
    tStatus status;
    const qofxptype::Number n(0x1234, {});
    c->programPreRouteTriggerDelay(n, status);
    c->programStartTriggerOffset(qofxptype::Number(1, {}), status);
    c->programReferenceTriggerOffset(qofxptype::Number(2, {}), status);
    c->programAdvanceTriggerOffset(qofxptype::Number(3, {}), status);
    c->programAsyncReferenceTimestampOffset(qofxptype::Number(4, {}), status);
    c->programTimestampPrecision(7, status);
    c->programRxBufferPathDelay(qofxptype::Number(5, {}), status);
    c->programAnalogFrontEndDelay(qofxptype::Number(6, {false, 64, 32}), status);
    // A precision of 7 is written as 1 and a precision of 0 as 0.
    c->programTimestampPrecision(0, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x1F, 0x1234}, {0x20, 1}, {0x22, 2}, {0x21, 3}, {0x23, 4}, {0x32, 1},
                                            {0x34, 5}, {0x33, 6}, {0x32, 0}}));
    // After markDirty, the analog front-end delay is written again but the RX buffer path delay is
    // not.
    c->markDirty(status);
    c->programAnalogFrontEndDelay(qofxptype::Number(6, {false, 64, 32}), status);
    c->programRxBufferPathDelay(qofxptype::Number(5, {}), status);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x33, 6}}));
    // The generation-only operations do nothing.
    c->forceIdleVectorIntoSignalPath(status);
    EXPECT_TRUE(writes().empty());

    // Each call that is refused returns its code and writes nothing.
    struct Refusal {
        const char* name;
        void (*call)(wqtifwprim::AcqDataPathControl&, tStatus&);
        i64 code;
    };
    const Refusal refusals[] = {
        {"range", [](auto& c, auto& s) { u32 a, b; c.getDSPDynamicDelayRange(a, b, s); }, cbak::kPrimitiveNotSupported},
        {"dynamic delay", [](auto& c, auto& s) { c.programDSPDynamicDelay(1, s); }, cbak::kPrimitiveNotSupported},
        {"control bit", [](auto& c, auto& s) { c.programControlBit(false, s); }, cbak::kPrimitiveMissing},
        {"unsupported", [](auto& c, auto& s) { c.unsupportedOperation(1, s); }, cbak::kPrimitiveNotSupported},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        tStatus s;
        r.call(*c, s);
        EXPECT_EQ(s.getCode(), r.code);
    }
    EXPECT_TRUE(writes().empty());
}

// The repeated true is not written again. markDirty forces the next true out, and false writes 0.
TEST_F(AcqDataPath, ScaleDataByTwo) {
    wqtifwprim::DSPScaleDataByTwoControl scale(&acqMap);
    tStatus status;
    scale.programScaleDataByTwo(true, status);
    scale.programScaleDataByTwo(true, status);
    scale.markDirty(status);
    scale.programScaleDataByTwo(true, status);
    scale.programScaleDataByTwo(false, status);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x44, 1}, {0x44, 1}, {0x44, 0}}));
}

}  // namespace
}  // namespace ifwprimtest
