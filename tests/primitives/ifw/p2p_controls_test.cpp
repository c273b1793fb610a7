// Peer-to-peer and user-FIFO controls over fresh engine maps on the virtual space: each operation's
// writes and results as a table, the strobes' edges, and the FIFO-empty waits on the virtual clock.
#include <functional>
#include <memory>
#include <string>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/p2p_controls.h"
#include "host/kal/clock_control.h"
#include "primitives/ifw/ifw_model.h"

namespace ifwprimtest {
namespace {

// The timeout code the FIFO-empty waits leave, also seen as -52007 in the other tests.
constexpr i64 kTimedOut = -52007;

// Maps over the two engine register blocks of the model, as an owner of the contexts builds them.
class P2PTest : public IfwModel {
  protected:
    // Only the two engine contexts are set up; the controls here take just a register map, with no
    // pollers or pools.
    void SetUp() override {
        layOut();
        acqContext.initialize(tree.acquisition.subsystem, tree.acquisition.engineBase + hosthw::ifw::kEngineRegistersOffset,
                              2403, 0, 2, 2, nullptr, 0);
        genContext.initialize(tree.generation.subsystem, tree.generation.engineBase + hosthw::ifw::kEngineRegistersOffset,
                              2402, 0, 2, 2, nullptr, 0);
    }
    std::vector<Write> acqWrites() { return takeRegisterWrites(tree.acquisition); }
    std::vector<Write> genWrites() { return takeRegisterWrites(tree.generation); }

    // One operation of a control, the register writes it makes and the code it leaves.
    struct Row {
        std::string name;
        // Each call gets its own fresh status from runRows.
        std::function<void(tStatus&)> call;
        std::vector<Write> writes;
        i64 code = 0;
    };
    // Runs the rows in order; takeWrites gives the writes each row made.
    void runRows(const std::vector<Row>& rows, const std::function<std::vector<Write>()>& takeWrites) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            tStatus status;
            // The writes are taken after each call, so every row's list holds only what that one
            // call wrote.
            row.call(status);
            EXPECT_EQ(status.getCode(), row.code);
            EXPECT_EQ(takeWrites(), row.writes);
        }
    }

    qoifw::Context acqContext;
    qoifw::Context genContext;
    qoifw::InstructionTargetMXRM acqAccess{&target, &acqContext, true};
    qoifw::InstructionTargetMXRM genAccess{&target, &genContext, true};
    nWQTAcquisitionRegisters::tWQTAcquisitionRegisters acqMap{&acqAccess, 0, 0, 0xFFFFFFFF};
    nWQTGenerationRegisters::tWQTGenerationRegisters genMap{&genAccess, 0, 0, 0xFFFFFFFF};
};

TEST_F(P2PTest, AcquisitionOperations) {
    wqtifwprim::AcqP2PControl control(&acqMap);
    hosthw::ifw::RegisterFile& regs = *tree.acquisition.registers;
    // The high half 7 is what the latch returns, and the low half 5 is the count of samples in the
    // endpoint.
    regs.set(0x64, 0x0000000700000005);
    regs.set(0x62, 1);
    // readRegister63 is expected to return only the low 32 bits, 0x12345678.
    regs.set(0x63, 0xFFFFFFFF12345678);
    regs.set(0x25, 1);
    // 0x60 is written as a whole cached value: set bits stay set from row to row, each strobe
    // writes the value with its bit set and then without it, and a value equal to the cache writes
    // nothing. Samples -1 writes only 0x61, while 100 also sets 0x20 in 0x60.
    const std::vector<Row> rows = {
        {"enable", [&](auto& s) { control.setEnable(true, s); }, {{0x60, 0x1}}},
        {"enable unchanged", [&](auto& s) { control.setEnable(true, s); }, {}},
        {"bit 1 from bit 0", [&](auto& s) { control.setControlBit1(0x3, s); }, {{0x60, 0x3}}},
        {"strobe bit 3", [&](auto& s) { control.strobeControlBit3(s); }, {{0x60, 0xB}, {0x60, 0x3}}},
        {"strobe bit 2", [&](auto& s) { control.strobeControlBit2(s); }, {{0x60, 0x7}, {0x60, 0x3}}},
        {"latch", [&](auto& s) { EXPECT_EQ(control.latchAndReadSamplesHigh(s), 7u); }, {{0x60, 0x13}, {0x60, 0x3}}},
        {"samples -1", [&](auto& s) { control.setSamplesToTransfer(-1, s); }, {{0x61, ~uint64_t{0}}}},
        {"samples 100", [&](auto& s) { control.setSamplesToTransfer(100, s); }, {{0x60, 0x23}, {0x61, 100}}},
        {"samples 100 again", [&](auto& s) { control.setSamplesToTransfer(100, s); }, {}},
        {"reads", [&](auto& s) {
             EXPECT_TRUE(control.readStatusBit(s));
             EXPECT_EQ(control.readRegister63(s), 0x12345678u);
             EXPECT_EQ(control.readSamplesInEndpoint(s), 5u);
             EXPECT_TRUE(control.readEngineFlag(s));
         }, {}},
    };
    runRows(rows, [&] { return acqWrites(); });
    regs.set(0x65, 0x8000000000000001);
    tStatus status;
    // The full signed value is returned, but the status is left at kPrimitiveMissing.
    EXPECT_EQ(control.readSignedCount(status), static_cast<i64>(0x8000000000000001));
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveMissing);
    // An error already there: nothing read or written, zero answers.
    space.takeLog();
    EXPECT_EQ(control.readSignedCount(status), 0);
    EXPECT_FALSE(control.readEngineFlag(status));
    control.setEnable(false, status);
    EXPECT_TRUE(space.takeLog().empty());
}

TEST_F(P2PTest, AnInterruptedStrobeLeavesTheBitSet) {
    wqtifwprim::AcqP2PControl control(&acqMap);
    // Only the first access to 0x60 fails, so the retry succeeds.
    space.injectError(tree.acquisition.subsystem, engineAddress(tree.acquisition, 0x60), 1, 1);
    tStatus first;
    control.strobeControlBit3(first);  // the set step fails: it stays dirty in the cache
    EXPECT_EQ(first.getCode(), qoifw::kStatusInstructionFailed);
    // The failed write still appears in the log, and the bit stays set in the cache.
    EXPECT_EQ(acqWrites(), (std::vector<Write>{{0x60, 0x8}}));
    tStatus retry;
    control.strobeControlBit3(retry);
    EXPECT_EQ(retry.getCode(), 0);
    // The retry writes the set value again and then clears it.
    EXPECT_EQ(acqWrites(), (std::vector<Write>{{0x60, 0x8}, {0x60, 0x0}}));
}

TEST_F(P2PTest, GenerationOperations) {
    wqtifwprim::GenP2PControl control(&genMap);
    hosthw::ifw::RegisterFile& regs = *tree.generation.registers;
    // Per the inline comment, both the status flag and FIFO empty are set, so the drain's wait
    // ends at once.
    regs.set(0x63, 0x3);  // status flag, FIFO empty
    regs.set(0x64, 0x0000000200000001);
    regs.set(0x65, 0x0000000400000003);
    // Drain pulses 0x4, waits for FIFO empty, then pulses 0x40. Samples 9 sets 0x10 and writes
    // 0x62, while -3 clears 0x10 without writing 0x62. The too-wide level leaves 0x8 set in 0x60,
    // so the next level writes only 0x61, and level 0 clears it again.
    const std::vector<Row> rows = {
        {"enable", [&](auto& s) { control.setEnable(true, s); }, {{0x60, 0x1}}},
        {"strobe 1", [&](auto& s) { control.strobeControlBit1(s); }, {{0x60, 0x3}, {0x60, 0x1}}},
        {"drain", [&](auto& s) { control.drain(s); }, {{0x60, 0x5}, {0x60, 0x1}, {0x60, 0x41}, {0x60, 0x1}}},
        {"latch 65", [&](auto& s) { EXPECT_EQ(control.latchAndReadRegister65High(s), 4u); },
         {{0x60, 0x21}, {0x60, 0x1}}},
        {"samples 0", [&](auto& s) { control.setNumberOfSamples(0, s); }, {}},
        {"samples 9", [&](auto& s) { control.setNumberOfSamples(9, s); }, {{0x60, 0x11}, {0x62, 9}}},
        {"samples -3", [&](auto& s) { control.setNumberOfSamples(-3, s); }, {{0x60, 0x1}}},
        {"level too wide", [&](auto& s) { control.setFullnessTriggerLevel(0x100000000, s); }, {{0x60, 0x9}},
         cbak::kPrimitiveMissing},
        {"level", [&](auto& s) { control.setFullnessTriggerLevel(0x80, s); }, {{0x61, 0x80}}},
        {"level 0", [&](auto& s) { control.setFullnessTriggerLevel(0, s); }, {{0x60, 0x1}}},
        {"reads", [&](auto& s) {
             EXPECT_EQ(control.readRegister64Low(s), 1u);
             EXPECT_EQ(control.readRegister64High(s), 2u);
             EXPECT_EQ(control.readRegister65Low(s), 3u);
             EXPECT_TRUE(control.readStatusBit(s));
             EXPECT_FALSE(control.readEngineFlag(s));
         }, {}},
    };
    runRows(rows, [&] { return genWrites(); });
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    // The expectation is true even though the status already holds an error.
    EXPECT_TRUE(control.readEngineFlag(failed));
}

// The FIFO-empty waits: a busy poll of 1000 us plus one tick on the virtual clock, no sleep.
TEST_F(P2PTest, AFifoThatNeverEmptiesTimesOut) {
    // A fresh control with the enable never set, so the strobes here write 0x4 and 0x40 from 0.
    wqtifwprim::GenP2PControl p2p(&genMap);
    tree.generation.registers->set(0x71, 0x1);  // user FIFO present, never empty
    tStatus build;
    wqtifwprim::UserGenControl user(&genMap, build);
    ASSERT_EQ(build.getCode(), 0);
    const uint64_t tickUs = hostkal::timerInterval();
    struct Case {
        const char* name;
        std::function<void(tStatus&)> call;
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"drain", [&](auto& s) { p2p.drain(s); }, {{0x60, 0x4}, {0x60, 0x0}, {0x60, 0x40}, {0x60, 0x0}}},
        // The path enable stays set: the FIFO did not empty.
        {"stop user path", [&](auto& s) { user.stopUserPath(s); }, {{0x70, 0x2}, {0x70, 0x0}, {0x70, 0x4}, {0x70, 0x0}}},
    };
    // Each case gets a fresh status and its own clock and sleep baseline.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t sleeps = hostkal::clockStats().sleeps;
        const uint64_t start = hostkal::virtualNow();
        tStatus status;
        c.call(status);
        const uint64_t elapsedUs = (hostkal::virtualNow() - start) / 1000;
        EXPECT_EQ(status.getCode(), kTimedOut);
        EXPECT_GE(elapsedUs, 1000u);
        // One tick plus 100 us of slack.
        EXPECT_LE(elapsedUs, 1000u + tickUs + 100u);
        EXPECT_EQ(hostkal::clockStats().sleeps, sleeps);
        // Drain pulses both bits even though the wait between them timed out.
        EXPECT_EQ(genWrites(), c.writes);
    }
}

TEST_F(P2PTest, UserPath) {
    hosthw::ifw::RegisterFile& regs = *tree.generation.registers;
    // Read once by the constructor, so it must be set before the control is built.
    regs.set(0x71, 0x401 | 0x200);  // present, flag, FIFO empty
    regs.set(0x46, 1);
    tStatus status;
    wqtifwprim::UserGenControl user(&genMap, status);
    user.startUserPath(status);
    // Start sets 0x8 in 0x70 and pulses 0x1 on top of it.
    EXPECT_EQ(genWrites(), (std::vector<Write>{{0x70, 0x8}, {0x70, 0x9}, {0x70, 0x8}}));
    user.stopUserPath(status);
    // Stop pulses 0x2 and 0x4 with 0x8 held, then clears 0x70 to 0 because the FIFO reads empty.
    EXPECT_EQ(genWrites(), (std::vector<Write>{{0x70, 0xA}, {0x70, 0x8}, {0x70, 0xC}, {0x70, 0x8}, {0x70, 0x0}}));
    // Both start at 9 so that the expected values prove they were written.
    u32 flag = 9, engineFlag = 9;
    user.readUserStatus(flag, engineFlag, status);
    EXPECT_EQ(flag, 1u);
    // engineFlag follows 0x46 = 1.
    EXPECT_EQ(engineFlag, 1u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(P2PTest, WithoutAUserFifoNothingHappens) {
    tStatus status;
    wqtifwprim::UserGenControl user(&genMap, status);  // register 0x71 reads 0
    // Drops the constructor's read, so the check at 727 covers only the three calls.
    space.takeLog();
    user.startUserPath(status);
    user.stopUserPath(status);
    u32 flag = 9, engineFlag = 9;
    user.readUserStatus(flag, engineFlag, status);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(engineFlag, 0u);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(space.takeLog().empty());
}

}  // namespace
}  // namespace ifwprimtest
