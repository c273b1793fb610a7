// The LO1 synthesizer's lock status compiled into a list: during a snooped commit the status check
// becomes a check instruction on the lock-management register; the virtual list engine runs the list
// against the LO1 board and trips the check when the chip lost lock; afterwards the primitive reads the
// engine's record through the list command control. Each reading agrees with the direct one and with
// the board's chip.
#include <gtest/gtest.h>

#include <memory>

#include "core/primitives/lo/lo1_synth_primitive.h"
#include "core/regaccess/listmode/command_control.h"
#include "host/hw/ifw/ifw_space.h"
#include "host/hw/ifw/list_executor.h"
#include "host/kal/clock_control.h"
#include "primitives/lo/lo_rig.h"

namespace {

using hosthw::ifw::ListEvent;
using hosthw::lo1::Lmx2592Model;
using lotest::LoRig;
using nQOAPALS100::tStatus;

constexpr u8 kBoardSubsystem = 1;   // where the list reaches the LO1 board's registers
constexpr u8 kEngineSubsystem = 2;  // the list-mode engine's registers

// The board bus, or the list being compiled while a commit is snooped.
class SnoopableBus final : public qokova::kernel::IIoAccessor {
  public:
    explicit SnoopableBus(hosthw::boards::BoardBus& board) : bus(board) {}
    u32 read32(u32 offset, tStatus& status) override {
        if (inserter != nullptr) return static_cast<u32>(inserter->insertRead(kBoardSubsystem, offset, status));
        return bus.read32(offset, status);
    }
    void write32(u32 offset, u32 value, tStatus& status) override {
        if (inserter != nullptr) return inserter->insertWrite(kBoardSubsystem, offset, value, status);
        bus.write32(offset, value, status);
    }
    u64 read64(u32 offset, tStatus& status) override { return read32(offset, status); }
    u16 read16(u32 offset, tStatus& status) override { return static_cast<u16>(read32(offset, status)); }
    u8 read8(u32 offset, tStatus& status) override { return static_cast<u8>(read32(offset, status)); }
    void write64(u32 offset, u64 value, tStatus& status) override { write32(offset, static_cast<u32>(value), status); }
    void write16(u32 offset, u16 value, tStatus& status) override { write32(offset, value, status); }
    void write8(u32 offset, u8 value, tStatus& status) override { write32(offset, value, status); }
    void writeBlock(u32, const void*, u32, u32, u32, tStatus&) override {}
    void readBlock(u32, void*, u32, u32, u32, tStatus&) override {}
    u64 getSize() override { return ~u64{0}; }
    u64 getPhysicalAddress() override { return 0; }
    bool isUserMappable() override { return false; }

    hosthw::boards::BoardBus& bus;
    listmodek::iListInstructionInserter* inserter = nullptr;
};

// What the list engine reaches at the board's subsystem: the LO1 board's receive window.
class BoardBlock final : public hosthw::ifw::Block {
  public:
    static constexpr uint32_t kBase = 0x5000;
    explicit BoardBlock(hosthw::lo1::Lo1Board& board) : lo1(board) {}
    hosthw::ifw::Outcome read(uint64_t reg) override {
        return {false, lo1.read(kBase + static_cast<uint32_t>(reg)), false};
    }
    hosthw::ifw::Outcome write(uint64_t reg, uint64_t value) override {
        lo1.write(kBase + static_cast<uint32_t>(reg), static_cast<uint32_t>(value));
        return {};
    }
    hosthw::lo1::Lo1Board& lo1;
};

// The list-mode engine's registers as the command control reads them: instructions into the space.
class SpaceTarget final : public qoifw::InstructionTarget {
  public:
    explicit SpaceTarget(hosthw::ifw::Space& s) : space(s) {}
    void read(const qoifw::ReadInstruction& i, u64* value, tStatus& status, i32) override {
        if (status.isFatal()) return;
        *value = space.execute(i.subsystemId, i.address, 0, true, false).value;
    }
    void write(const qoifw::WriteInstruction& i, bool, tStatus& status, i32) override {
        if (status.isNotFatal()) space.execute(i.subsystemId, i.address, i.data, false, false);
    }
    hosthw::ifw::Space& space;
};

class EngineContext final : public qoifw::ContextInterface {
  public:
    qoifw::ReadInstruction contextualizeRead(u64 offset, tStatus&) const override { return {kEngineSubsystem, offset}; }
    qoifw::WriteInstruction contextualizeWrite(u64 offset, u64 data, tStatus&) const override {
        return {kEngineSubsystem, offset, data};
    }
};

class Lo1LockList : public LoRig {
  protected:
    void SetUp() override {
        tStatus status;
        snoopRx.reset(new (status, true) nLo1ReceiveRegMap::tLo1ReceiveRegMapT<qokova::kernel::IIoAccessor>(
            &snoopable, status, 0x5000, 0, 0x800));
        synth.reset(new (status, true) nVEXAK000::tTessorLo1Primitive(
            nVEXAK000::kLo1AIdentity, &lo1Common.Lo1A_SynthWin, &snoopRx->Lo1A_LockMgmt, &lo1Tx.Lo1A_LockMgmt, &timers,
            &resources, status));
        assembler.reset(new (status, true) listmodek::pcode::Assembler(status));
        ASSERT_EQ(status.getCode(), 0);
        engine = space.add(kEngineSubsystem, 0, 0x10, std::make_unique<hosthw::ifw::ListModeEngine>());
        space.add(kBoardSubsystem, BoardBlock::kBase, 0x800, std::make_unique<BoardBlock>(lo1));
        engineAccessor = std::make_unique<qoifw::InstructionTargetMXRM>(&spaceTarget, &engineContext, true);
        engineMap.reset(new (status, true) listmodek::ListModeRegisters(engineAccessor.get(), 0, 0, 0xFFFFFFFF));
        commandControl.reset(new (status, true) listmodek::CommandControl(engineMap.get(), status));
        ASSERT_EQ(status.getCode(), 0);
        synth->initBoard(status);
        hostkal::advanceVirtualClock(Lmx2592Model::kDefaultLockDelayNs);
        synth->armLockDetection(1, status);
        ASSERT_EQ(status.getCode(), 0);
    }

    // Compiles one status check of subsystem 1 into a list, as a snooped commit does.
    std::vector<uint64_t> compileCheck(i32& result) {
        tStatus status;
        listmodek::CommandControlTraits traits{};
        commandControl->getTraits(&traits, status);
        assembler->setEngineTraits(traits);
        assembler->beginCompile(status);
        assembler->beginStep(1, status);
        resources.getFirstCheckPool().onStartCommitSnooping(assembler.get(), status);
        synth->onStartCommitSnooping(assembler.get(), status);
        snoopable.inserter = assembler.get();
        ConfigV1ki::CheckStatusContext context{};
        synth->checkStatus(result, context, 1, status);
        snoopable.inserter = nullptr;
        synth->onStopCommitSnooping(status);
        resources.getFirstCheckPool().onStopCommitSnooping(status);
        assembler->endStep(status);
        assembler->endCompile(status);
        EXPECT_EQ(status.getCode(), 0);
        const u64* words = nullptr;
        u64 length = 0;
        assembler->getBuffer(words, length);
        return std::vector<uint64_t>(words, words + length);
    }
    const ListEvent* checkEvent(const std::vector<ListEvent>& events) {
        for (const ListEvent& e : events) {
            if (e.kind == ListEvent::kCheck) return &e;
        }
        return nullptr;
    }
    // The synthesizer's subsystem-1 lock check, which a running list reports through the engine.
    StatusRegisterCheck::StatusRegisterCheckWithRedirection* lockCheck() {
        // The first pool hands out its checks from index 31 down: settled, then lock.
        return resources.getFirstCheckPool().getCheck(30);
    }
    i32 check(ConfigV1ki::CheckStatusContext& context) {
        tStatus status;
        i32 result = -1;
        synth->checkStatus(result, context, 1, status);
        EXPECT_EQ(status.getCode(), 0);
        return result;
    }

    SnoopableBus snoopable{bus};
    std::unique_ptr<nLo1ReceiveRegMap::tLo1ReceiveRegMapT<qokova::kernel::IIoAccessor>> snoopRx;
    std::unique_ptr<nVEXAK000::tTessorLo1Primitive> synth;
    std::unique_ptr<listmodek::pcode::Assembler> assembler;
    hosthw::ifw::Space space;
    hosthw::ifw::ListModeEngine* engine = nullptr;
    SpaceTarget spaceTarget{space};
    EngineContext engineContext;
    std::unique_ptr<qoifw::InstructionTargetMXRM> engineAccessor;
    std::unique_ptr<listmodek::ListModeRegisters> engineMap;
    std::unique_ptr<listmodek::CommandControl> commandControl;
};

TEST_F(Lo1LockList, TheCompiledCheckAndTheDirectReadingAgreeWithTheChip) {
    ConfigV1ki::CheckStatusContext context{};
    EXPECT_EQ(check(context), 0);  // direct: armed and locked
    EXPECT_TRUE(lo1.synthLocked(0));

    i32 compiled = -1;
    bus.clearLog();
    const std::vector<uint64_t> list = compileCheck(compiled);
    EXPECT_EQ(compiled, 0);
    EXPECT_TRUE(bus.log().empty());  // compiled, not read

    // Locked: the engine's check passes.
    auto events = hosthw::ifw::ListExecutor::run(space, list, engine);
    const ListEvent* c = checkEvent(events);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->address, 0x5200u);  // LO1A's general lock-management register, receive side
    EXPECT_TRUE(c->met);
    EXPECT_EQ(engine->getRegister(7), 0u);

    // The chip loses lock: the same list trips the check in bit <check index> of the engine's word.
    lo1.loseSynthLock(0);
    events = hosthw::ifw::ListExecutor::run(space, list, engine);
    c = checkEvent(events);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->met);
    const u32 index = lockCheck()->getIndex();
    EXPECT_EQ(engine->getRegister(7), u64{1} << index);

    // While the list runs, the primitive reports through the engine's record: lost, with its context.
    tStatus status;
    lockCheck()->setCommandControl(commandControl.get(), status);
    lockCheck()->setListActive(true, status);
    ConfigV1ki::CheckStatusContext fromList{};
    EXPECT_EQ(check(fromList), 2);
    EXPECT_EQ(fromList.flag, 1);
    EXPECT_EQ(fromList.value0 & 0xFFFFFFFFu, 0x5200u);  // the tripped check's address
    // And directly, with no list: the chip's register says the same.
    lockCheck()->setListActive(false, status);
    lockCheck()->setCommandControl(nullptr, status);
    ConfigV1ki::CheckStatusContext direct{};
    EXPECT_EQ(check(direct), 2);
    EXPECT_EQ(direct.flag, 0);
}

}  // namespace
