// The generation data-path control on the model: construction, actions (start without awaited
// completion, the flush that saves and restores the dynamic delay), the done polls in software and as
// list polls, the dynamic delay and marker offset rules, the check and the idle report.
#include "host/kal/clock_control.h"
#include "primitives/ifw/data_path_fixture.h"

namespace ifwprimtest {
namespace {

class GenDataPath
    : public EngineDataPathTest<wqtifwprim::GenDataPathControl, &hosthw::ifw::EngineTree::generation> {
  protected:
    // Index 0 by default. Index 1 is accepted and index 2 is refused in the construction test.
    std::unique_ptr<wqtifwprim::GenDataPathControl> make(u8 index = 0) { return build(&genMap, subsystem, index); }
};

TEST_F(GenDataPath, ConstructionReadsTheLimitAndTheReportedValuesOnce) {
    // Set before make() because construction reads it. With 3 here the test expects a delay range
    // of 0 to 31 in steps of 8.
    regs().set(0x26, 3);
    // The high half 0x1234 is expected back as value A and the low half 0x5678 as value B, both in
    // format {false, 16, 8}.
    regs().set(0x47, 0x0000123400005678);
    auto c = make();
    ASSERT_EQ(lastCode, 0);
    EXPECT_STREQ(descriptorOf(c->activityAccess().id()), "Generation Engine");
    // Cleared after construction: the later reads still return the old halves, showing the values
    // were read only once, during construction.
    regs().set(0x47, 0);
    tStatus status;
    qofxptype::Number a, b;
    c->getReportedValueA(a, status);
    c->getReportedValueB(b, status);
    EXPECT_EQ(a, qofxptype::Number(0x1234, {false, 16, 8}));
    EXPECT_EQ(b, qofxptype::Number(0x5678, {false, 16, 8}));
    // minimum starts at 9 so that the expected 0 proves it was written.
    u32 minimum = 9, maximum = 0, step = 0;
    c->getDSPDynamicDelayRange(minimum, maximum, step, status);
    EXPECT_EQ(minimum, 0u);
    EXPECT_EQ(maximum, 31u);
    EXPECT_EQ(step, 8u);
    EXPECT_EQ(status.getCode(), 0);

    auto second = make(1);
    EXPECT_STREQ(descriptorOf(second->activityAccess().id()), "Generation Engine:1");
    // Index 2 leaves kStatusInvalidParameter and an empty descriptor, but a control is still
    // returned.
    auto bad = make(2);
    EXPECT_EQ(lastCode, nQOAPALS100::kStatusInvalidParameter);
    EXPECT_STREQ(descriptorOf(bad->activityAccess().id()), "");
}

TEST_F(GenDataPath, ActionsAsATable) {
    // Both done bits are preset, so the waiting actions finish at once instead of timing out.
    regs().set(0x21, 1);  // done
    regs().set(0x31, 1);  // flush done
    auto c = make();
    const ActionRow rows[] = {
        {"none", {}, {}},
        {"start, invalid, stop never runs", {1, 0, 2}, {{0x20, 1}}, cbak::kPrimitiveMissing},
        {"stop", {2}, {{0x20, 0}}},
        {"wait for done", {3}, {}},
        {"strobe 0", {4}, {{0x23, 1}, {0x23, 0}}},
        {"nothing", {5}, {}},
        {"eight is invalid", {8}, {}, cbak::kPrimitiveMissing},
    };
    // Action 1 writes 0x20 = 1. Invalid code 0 then ends the list with kPrimitiveMissing, so the
    // trailing 2 never writes 0x20 = 0. Action 4 pulses 0x23, and actions 3 and 5 write nothing.
    runActionRows(*c, rows);
}

TEST_F(GenDataPath, StartDoesNotAwaitWriteCompletion) {
    auto c = make();
    tStatus status;
    run(*c, {1}, status);
    // writesWithWait is used instead of writes() because only the log entries carry the wait flag.
    auto log = writesWithWait();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].wait);
    run(*c, {2}, status);
    log = writesWithWait();
    ASSERT_EQ(log.size(), 1u);
    // The stop that follows waits for completion again.
    EXPECT_TRUE(log[0].wait);  // restored
}

TEST_F(GenDataPath, DynamicDelayClampsAndSplits) {
    regs().set(0x26, 3);
    auto c = make();
    struct Row {
        i32 delay;
        uint64_t reg;
    };
    // With step 8 each delay is split into a quotient and a remainder: 29 = 3*8 + 5 gives 0x305,
    // and 8 = 1*8 + 0 gives 0x100. Out-of-range values are clamped: -5 becomes 0, and 1000 becomes
    // 31 = 3*8 + 7, giving 0x307.
    for (const Row& row : {Row{29, 0x305}, Row{-5, 0}, Row{1000, 0x307}, Row{8, 0x100}}) {
        SCOPED_TRACE(row.delay);
        tStatus status;
        c->programDSPDynamicDelay(row.delay, status);
        EXPECT_EQ(writes(), (std::vector<Write>{{0x27, row.reg}}));
    }
}

TEST_F(GenDataPath, FlushSavesAndRestoresTheDelay) {
    regs().set(0x26, 3);
    regs().set(0x31, 1);
    auto c = make();
    tStatus status;
    c->programDSPDynamicDelay(29, status);
    // Discards the delay write, so the flush's writes stand alone.
    writes();
    run(*c, {6}, status);
    // Action 6 sets aside the delay, zeroes 0x27 and pulses 0x30. Action 7 waits on 0x31 and
    // writes the saved delay back.
    EXPECT_EQ(writes(), (std::vector<Write>{{0x27, 0}, {0x30, 1}, {0x30, 0}}));
    // A second flush before the wait keeps the delay the first one set aside.
    run(*c, {6}, status);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x30, 1}, {0x30, 0}}));
    run(*c, {7}, status);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x27, 0x305}}));
    EXPECT_FALSE(c->hasSavedDelay());
    EXPECT_EQ(status.getCode(), 0);

    // 7 without 6 writes 0.
    run(*c, {7}, status);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x27, 0}}));
}

// 0x31 stays clear, so the wait in action 7 times out.
TEST_F(GenDataPath, ATimedOutFlushKeepsTheSavedDelay) {
    regs().set(0x26, 3);
    auto c = make();
    tStatus status;
    c->programDSPDynamicDelay(29, status);
    run(*c, {6}, status);
    // Discards the delay and flush writes made so far.
    writes();
    tStatus timedOut;
    run(*c, {7}, timedOut);
    EXPECT_EQ(timedOut.getCode(), -52007);
    EXPECT_TRUE(writes().empty());
    // The timeout made no write and kept the saved delay, so a later successful 7 can still
    // restore 0x305.
    EXPECT_TRUE(c->hasSavedDelay());
    regs().set(0x31, 1);
    tStatus later;
    run(*c, {7}, later);
    EXPECT_EQ(later.getCode(), 0);
    EXPECT_EQ(writes(), (std::vector<Write>{{0x27, 0x305}}));
}

// Done-bit polls: busy for 1000 us plus one tick of the efficient timebase, no sleep, then -52007.
TEST_F(GenDataPath, DonePollTimesOutOnTheVirtualClock) {
    auto c = make();
    const uint64_t tickUs = hostkal::timerInterval();
    const uint64_t sleeps = hostkal::clockStats().sleeps;
    const uint64_t start = hostkal::virtualNow();
    tStatus status;
    run(*c, {3, 2}, status);
    const uint64_t elapsedUs = (hostkal::virtualNow() - start) / 1000;
    EXPECT_EQ(status.getCode(), -52007);
    EXPECT_GE(elapsedUs, 1000u);
    // The upper bound allows two ticks plus 200 us of slack.
    EXPECT_LE(elapsedUs, 1000u + 2 * tickUs + 200u);
    // An unchanged sleep count shows the wait was a busy poll.
    EXPECT_EQ(hostkal::clockStats().sleeps, sleeps);
    EXPECT_TRUE(writes().empty());  // the stop after it never ran
}

// 0x21 and 0x31 are never set, yet the status is 0: while snooping, both waits are armed on the
// recorder as list polls with timeout 1000, mask 1 and expected 1, and are not polled in software.
TEST_F(GenDataPath, DonePollDuringASnoopedCommitBecomesAListPoll) {
    auto c = make();
    snoop(true);
    tStatus status;
    run(*c, {3, 7}, status);
    snoop(false);
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_EQ(recorder.armed.size(), 2u);
    for (const auto& a : recorder.armed) {
        EXPECT_TRUE(a.poll);
        EXPECT_EQ(a.timeout, 1000u);
        EXPECT_EQ(a.mask, 1u);
        EXPECT_EQ(a.expected, 1u);
    }
    // One clear for each armed poll.
    EXPECT_EQ(recorder.clears, 2);
}

TEST_F(GenDataPath, MarkerOffsetPulsesTheEventStrobeOnlyWhenItDecreases) {
    auto c = make();
    // Signed, 32 bits wide, 16 of them fractional.
    const qofxptype::Configuration format(true, 32, 16);
    struct Row {
        const char* name;
        uint64_t raw;
        std::vector<Write> writes;
    };
    const Row rows[] = {
        {"larger", 0x20000, {{0x48, 0x20000}}},
        {"equal", 0x20000, {}},
        {"smaller", 0x10000, {{0x48, 0x10000}, {0x4A, 1}}},
        {"smaller again", 0x8000, {{0x48, 0x8000}, {0x4A, 1}}},
        {"negative is smaller", 0xFFFFFFFFFFFF0000, {{0x48, 0xFFFFFFFFFFFF0000}, {0x4A, 1}}},
    };
    // Every row writes 0x48 except "equal". 0x4A is pulsed only when the new value is below the
    // previous one, and the raw bits are compared as signed, so 0xFFFFFFFFFFFF0000 counts as
    // smaller than 0x8000.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tStatus status;
        c->programMarkerOffset(qofxptype::Number(row.raw, format), status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(writes(), row.writes);
    }
}

TEST_F(GenDataPath, DelaysBitsAndStrobes) {
    regs().set(0x24, 100);
    regs().set(0x2A, 0x00050003);
    regs().set(0x25, 0x0000000180000000);
    regs().set(0x46, 1);
    auto c = make();
    tStatus status;
    u32 pipeline = 0;
    // From 0x24 = 100 and 0x2A the test expects 108.
    c->readDSPPipelineDelay(pipeline, status);
    EXPECT_EQ(pipeline, 108u);
    qofxptype::Number group;
    c->readDSPGroupDelay(group, status);
    // The group delay is returned as the raw bits of 0x25, in format {false, 64, 32}.
    EXPECT_EQ(group, qofxptype::Number(0x0000000180000000, {false, 64, 32}));
    // With 0x46 = 1, both the control and its activity access report idle.
    EXPECT_TRUE(c->isIdle(status));
    EXPECT_TRUE(c->activityAccess().isIdle(rfvrdreserve::ReservationClientID{}, status));

    c->programAnalogFrontEndDelay(qofxptype::Number(5, {false, 64, 32}), status);
    c->programControlBit(true, status);
    c->programEqBypass(true, status);
    c->forceIdleVectorIntoSignalPath(status);
    c->programPostRouteEventDelay(qofxptype::Number(6, {true, 8, 8}), status);  // format not compared
    c->programTxBufferPathDelay(qofxptype::Number(7, {}), status);
    EXPECT_EQ(status.getCode(), 0);
    // Writes follow the call order. Forcing the idle vector pulses 0x2C from 1 to 0.
    EXPECT_EQ(writes(), (std::vector<Write>{{0x32, 5}, {0x28, 1}, {0x29, 1}, {0x2C, 1}, {0x2C, 0}, {0x49, 6}, {0x33, 7}}));

    tStatus mismatch;
    c->programAnalogFrontEndDelay(qofxptype::Number(5, {false, 64, 16}), mismatch);
    // A format with 16 fractional bits is refused, and the writes taken at 365 show it wrote
    // nothing.
    EXPECT_EQ(mismatch.getCode(), cbak::kPrimitiveMissing);
    tStatus unsupported;
    c->unsupportedOperation(0, unsupported);
    EXPECT_EQ(unsupported.getCode(), cbak::kPrimitiveNotSupported);

    // markDirty rewrites what it names on the next change-free write.
    c->markDirty(status);
    c->programAnalogFrontEndDelay(qofxptype::Number(5, {false, 64, 32}), status);
    c->programControlBit(true, status);
    c->programTxBufferPathDelay(qofxptype::Number(7, {}), status);  // 0x33 is not marked
    // After markDirty, 0x32 and 0x28 are written again even though their values did not change,
    // while 0x33 is not.
    EXPECT_EQ(writes(), (std::vector<Write>{{0x32, 5}, {0x28, 1}}));

    // The acquisition-only operations do nothing here.
    c->programStartTriggerOffset(qofxptype::Number(1, {}), status);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(GenDataPath, CheckStatus) {
    auto c = make();
    datapathki::DataPathStatus result{};
    tStatus status;
    // 0x22 is still clear, so error0 is expected false.
    c->checkStatus(result, status);
    EXPECT_FALSE(result.error0);
    regs().set(0x22, 1);
    c->checkStatus(result, status);
    EXPECT_TRUE(result.error0);
    EXPECT_FALSE(result.listFlagged);
    // The first check takes one of the pool's 32 checks and keeps it for the control's lifetime.
    EXPECT_EQ(pool->getFreeCount(), 31u);  // one check, kept

    snoop(true);
    // While snooping, the check is armed on the recorder as a status check with mask 1 and the
    // kept check's index 31, and error0 is reported clear.
    c->checkStatus(result, status);
    snoop(false);
    EXPECT_FALSE(result.error0);
    ASSERT_EQ(recorder.armed.size(), 1u);
    EXPECT_FALSE(recorder.armed[0].poll);
    EXPECT_EQ(recorder.armed[0].mask, 1u);
    EXPECT_EQ(recorder.armed[0].checkIndex, 31u);
    EXPECT_EQ(status.getCode(), 0);

    // Destroying the control gives its check back to the pool.
    c.reset();
    EXPECT_EQ(pool->getFreeCount(), 32u);  // given back
}

TEST_F(GenDataPath, CheckStatusWithoutAPool) {
    // Removes the subsystem's pool before construction, so checkStatus finds none and fails with
    // kPrimitiveNotFound.
    pools.setPool(subsystem, nullptr, scratch);
    auto c = make();
    datapathki::DataPathStatus result{};
    tStatus status;
    c->checkStatus(result, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
}

}  // namespace
}  // namespace ifwprimtest
