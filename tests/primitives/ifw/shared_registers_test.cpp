// The shared-register and power-regulation controls over a spare block of the virtual space: every
// update writes on every call, the two-step sequences, and the version check.
#include "core/primitives/ifw/shared_registers.h"
#include "primitives/ifw/ifw_model.h"

namespace ifwprimtest {
namespace {

// Each control under test works on block, a Context placed at the acquisition engine's base plus
// kEngineContextOffset, and writes are read back relative to that base.
class SharedRegistersTest : public IfwModel {
  protected:
    void SetUp() override {
        layOut();
        base = tree.acquisition.engineBase + hosthw::ifw::kEngineContextOffset;
        // Changing the two values after the 0 turns this block's version check from passing (1, 1)
        // to TargetTooOld (0, 0) or RequesterTooOld (4, 3), as AnOldBlockIsRefused shows.
        block.initialize(tree.acquisition.subsystem, base, 900, 0, 1, 1, nullptr, 0);
    }
    // Drains only writes at this block's addresses, so the offsets in each expectation count from
    // base.
    std::vector<Write> writes() { return takeWrites(tree.acquisition.subsystem, base); }
    uint64_t base = 0;
    qoifw::Context block;
};

// Two strobes give four writes: nothing is cached, and each call writes 1 then 0 to offset 6.
TEST_F(SharedRegistersTest, StrobeWritesOneThenZeroEveryTime) {
    tStatus status;
    wqtifwprim::SharedRegisters shared(&target, &block, status);
    ASSERT_EQ(status.getCode(), 0);
    shared.strobeRegister6Bit0(status);
    shared.strobeRegister6Bit0(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(writes(), (std::vector<Write>{{6, 1}, {6, 0}, {6, 1}, {6, 0}}));
}

TEST_F(SharedRegistersTest, PowerRegulationOperations) {
    tStatus status;
    wqtifwprim::PowerRegulation power(&target, &block, status);
    ASSERT_EQ(status.getCode(), 0);
    struct Row {
        const char* name;
        void (*call)(wqtifwprim::PowerRegulation&, tStatus&);
        std::vector<Write> writes;
    };
    // The rows run in order on one object, and each expectation depends on the rows before it.
    // Enable sets bit 32 of register 2 (0x100000000) and writes only register 2. The low word
    // keeps that bit (0x1DEADBEEF). Bits 40 to 47 add 0x5A (0x5A01DEADBEEF). Disable writes 0 to
    // register 1, then clears bit 32 (0x5A00DEADBEEF).
    const Row rows[] = {
        {"disable writes both even unchanged", [](auto& p, auto& s) { p.setEnable(false, s); }, {{1, 0}, {2, 0}}},
        {"enable", [](auto& p, auto& s) { p.setEnable(true, s); }, {{2, 0x100000000}}},
        {"enable again", [](auto& p, auto& s) { p.setEnable(true, s); }, {{2, 0x100000000}}},
        {"register 2 low", [](auto& p, auto& s) { p.programRegister2Low(0xDEADBEEF, s); }, {{2, 0x1DEADBEEF}}},
        {"bits 40-47", [](auto& p, auto& s) { p.programRegister2Bits40To47(0x5A, s); }, {{2, 0x5A01DEADBEEF}}},
        {"register 3 low", [](auto& p, auto& s) { p.programRegister3Low(7, s); }, {{3, 7}}},
        {"disable", [](auto& p, auto& s) { p.setEnable(false, s); }, {{1, 0}, {2, 0x5A00DEADBEEF}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.call(power, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(writes(), row.writes);
    }
    // The read returns what the register holds.
    tree.acquisition.context->set(6, 0x123456789ABCDEF0);
    EXPECT_EQ(power.readRegister6(status), 0x123456789ABCDEF0u);
    // With an error injected at offset 6, the next read fails and returns the last good value
    // rather than the 1 now in the register.
    space.injectError(tree.acquisition.subsystem, base + 6, 1);
    tree.acquisition.context->set(6, 1);
    tStatus failed;
    EXPECT_EQ(power.readRegister6(failed), 0x123456789ABCDEF0u);  // the cached value
    EXPECT_EQ(failed.getCode(), qoifw::kStatusInstructionFailed);
}

// The error at offset 1 fails the first write of disable. The write is still logged, but register
// 2 is never written after it.
TEST_F(SharedRegistersTest, AFailedFirstStepEndsTheSequence) {
    tStatus status;
    wqtifwprim::PowerRegulation power(&target, &block, status);
    space.injectError(tree.acquisition.subsystem, base + 1, 1);
    power.setEnable(false, status);
    EXPECT_EQ(status.getCode(), qoifw::kStatusInstructionFailed);
    EXPECT_EQ(writes(), (std::vector<Write>{{1, 0}}));
}

// Re-initializing the block changes only its version values. Both controls check them when they
// are built, and a failed check is left in the status passed to the constructor.
TEST_F(SharedRegistersTest, AnOldBlockIsRefused) {
    block.initialize(tree.acquisition.subsystem, base, 900, 0, 0, 0, nullptr, 0);
    tStatus shared;
    wqtifwprim::SharedRegisters s(&target, &block, shared);
    EXPECT_EQ(shared.getCode(), qoifw::kStatusTargetTooOld);
    tStatus power;
    wqtifwprim::PowerRegulation p(&target, &block, power);
    EXPECT_EQ(power.getCode(), qoifw::kStatusTargetTooOld);
    block.initialize(tree.acquisition.subsystem, base, 900, 0, 4, 3, nullptr, 0);
    tStatus newer;
    wqtifwprim::PowerRegulation q(&target, &block, newer);
    EXPECT_EQ(newer.getCode(), qoifw::kStatusRequesterTooOld);
}

}  // namespace
}  // namespace ifwprimtest
