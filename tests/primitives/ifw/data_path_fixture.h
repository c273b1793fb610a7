// Data-path controls over the model's engine register blocks, with the list-mode side they talk to:
// a poller store and a check pool for the engine's subsystem, a recording inserter to play a snooped
// commit, the list-mode engine's command control, and the reservation back end's activity manager.
#pragma once

#include <memory>
#include <vector>

#include "core/primitives/ifw/acq_data_path_control.h"
#include "core/primitives/ifw/gen_data_path_control.h"
#include "core/regaccess/listmode/assembler.h"
#include "core/regaccess/listmode/command_control.h"
#include "core/regaccess/listmode/status_check.h"
#include "core/reservation/device_activity.h"
#include "primitives/ifw/ifw_model.h"

namespace ifwprimtest {

// Stands in for a list instruction inserter: every armed poll or status check is kept in armed
// instead of going into a list, so a test can read back what a snooped commit would have put
// there. Requests arriving with a fatal status are dropped, while both kinds of clear only bump
// the one shared counter.
class ListRecorder final : public listmodek::iListInstructionInserter {
  public:
    // One armed request. poll is true for setPollForNextRead, which leaves checkIndex 0, and false
    // for setStatusCheckForNextRead, which leaves timeout 0.
    struct Armed {
        bool poll;
        u32 timeout;
        u64 mask;
        u64 expected;
        u8 checkIndex;
    };
    // The unnamed bool and u64 arguments are ignored and not recorded.
    void setPollForNextRead(u32 timeout, u64 mask, u64 expected, bool, u64, tStatus& status) override {
        if (status.isNotFatal()) armed.push_back({true, timeout, mask, expected, 0});
    }
    // Poll clears and status-check clears go to the same counter, so a test only sees their total.
    void clearPollForNextRead() override { ++clears; }
    void setStatusCheckForNextRead(u64 mask, u64 expected, u8 checkIndex, bool, u64, tStatus& status) override {
        if (status.isNotFatal()) armed.push_back({false, 0, mask, expected, checkIndex});
    }
    void clearStatusCheckForNextRead() override { ++clears; }
    std::vector<Armed> armed;
    int clears = 0;
};

class DataPathTest : public IfwModel {
  protected:
    static constexpr i32 kDuplicate = -1, kNotFound = -2, kInvalid = -3, kExhausted = -4;

    // Lays out the model, then sets up both engine contexts, the check pool and poller for one
    // subsystem, and the list-mode side. The check at the end is the only one covering every step
    // that took status.
    void SetUp() override {
        layOut();
        tStatus status;
        // One pass per engine: the pointer comparison picks the context and its identifier, and
        // each context is placed on that engine's register block.
        for (const hosthw::ifw::EngineBlocks* e : {&tree.acquisition, &tree.generation}) {
            (e == &tree.acquisition ? acqContext : genContext)
                .initialize(e->subsystem, e->engineBase + hosthw::ifw::kEngineRegistersOffset,
                            e == &tree.acquisition ? 2403 : 2402, 0, 2, 2, nullptr, 0);
        }
        // The pool and the poller are both registered under this id, and make() passes the same id
        // to the control, so the control's look-ups find them.
        subsystem = tree.acquisition.subsystem;
        pool.reset(new (status, true) StatusRegisterCheck::StatusRegisterCheckPool(status));
        // The store keeps only the raw pointer; the fixture's unique_ptr owns the pool.
        pools.setPool(subsystem, pool.get(), status);
        pollers.setPoller(subsystem, &poller, status);
        // The list-mode context does not use the engine tree; the command control below is built
        // over a map on it.
        listContext.initialize(1, 0x3000, 110, 0, 1, 1, nullptr, 0);
        listMap.reset(new (status, true) listmodek::ListModeRegisters(&listAccess, 0, 0, 0xFFFFFFFF));
        // Built after listMap, because it takes that map's pointer.
        commandControl.reset(new (status, true) listmodek::CommandControl(listMap.get(), status));
        ASSERT_EQ(status.getCode(), 0);
    }
    // Redirects the poller and the pool together, so done polls and status checks both reach the
    // recorder while snooping is on and stop reaching it when it is switched off.
    void snoop(bool on) {
        tStatus status;
        if (on) {
            poller.onStartCommitSnooping(&recorder, status);
            pool->onStartCommitSnooping(&recorder, status);
        } else {
            poller.onStopCommitSnooping(status);
            pool->onStopCommitSnooping(status);
        }
    }
    // Yields nullptr when the manager has no access for the id.
    const char* descriptorOf(rfvrdreserve::DeviceActivityContextID id) {
        tStatus status;
        rfvrdreserve::iDeviceActivityAccess* access = manager.getDeviceActivityAccess(id, status);
        return access != nullptr ? access->getDescriptor() : nullptr;
    }
    // Drains the whole space log and keeps the writes with their wait flags. Entries taken here no
    // longer show up in a later writes() or takeWrites call.
    std::vector<hosthw::ifw::Executed> writesWithWait() {
        std::vector<hosthw::ifw::Executed> out;
        for (const auto& e : space.takeLog())
            if (!e.read) out.push_back(e);
        return out;
    }

    u8 subsystem = 0;
    qoifw::Context acqContext;
    qoifw::Context genContext;
    qoifw::Context listContext;
    qoifw::InstructionTargetMXRM acqAccess{&target, &acqContext, true};
    qoifw::InstructionTargetMXRM genAccess{&target, &genContext, true};
    qoifw::InstructionTargetMXRM listAccess{&target, &listContext, true};
    nWQTAcquisitionRegisters::tWQTAcquisitionRegisters acqMap{&acqAccess, 0, 0, 0xFFFFFFFF};
    nWQTGenerationRegisters::tWQTGenerationRegisters genMap{&genAccess, 0, 0, 0xFFFFFFFF};
    std::unique_ptr<listmodek::ListModeRegisters> listMap;
    std::unique_ptr<listmodek::CommandControl> commandControl;
    RegisterPoller::PollerWithRedirection poller;
    std::unique_ptr<StatusRegisterCheck::StatusRegisterCheckPool> pool;
    StatusRegisterCheck::StatusRegisterCheckPoolStore pools;
    // Built with the fixture's four codes, -1 to -4.
    rfvrdreserve_impl::DeviceActivityAccessManager manager{kDuplicate, kNotFound, kInvalid, kExhausted};
    ListRecorder recorder;
    // Status for setup calls whose result a test does not check.
    tStatus scratch;
};

// One engine's control over its block of the model: built with the code its construction left, the
// block's registers and writes, and action lists run through it. engine picks the block.
template <typename Control, hosthw::ifw::EngineBlocks hosthw::ifw::EngineTree::*engine>
class EngineDataPathTest : public DataPathTest {
  protected:
    // The control from the arguments ahead of its pollers (the rest are the fixture's).
    template <typename... Leading>
    std::unique_ptr<Control> build(Leading... leading) {
        // The control gets the leading arguments first, then the fixture's poller store, pool
        // store and activity manager.
        tStatus status;
        auto c = std::unique_ptr<Control>(new (status, true) Control(leading..., &pollers, &pools, &manager, status));
        // The code is kept for the test to check, and the control is returned even when
        // construction failed.
        lastCode = status.getCode();
        // Drops the reads and writes made during construction, so a test's first writes() shows
        // only what the test itself caused.
        dropLog();
        return c;
    }
    hosthw::ifw::RegisterFile& regs() { return *(tree.*engine).registers; }
    // Takes, and thereby discards, the writes to the chosen engine's register block since the last
    // call.
    std::vector<Write> writes() { return takeRegisterWrites(tree.*engine); }
    // The list is taken by value, so a braced list can be passed directly. Its size is narrowed to
    // u32 for executeActions.
    void run(Control& c, std::vector<u32> actions, tStatus& status) {
        c.executeActions(actions.data(), static_cast<u32>(actions.size()), status);
    }
    // One action list, the register writes it makes and the code it leaves.
    struct ActionRow {
        const char* name;
        std::vector<u32> actions;
        std::vector<Write> writes;
        // The default 0 means the row must succeed.
        i64 code = 0;
    };
    template <size_t N>
    void runActionRows(Control& c, const ActionRow (&rows)[N]) {
        for (const ActionRow& row : rows) {
            SCOPED_TRACE(row.name);
            // A fresh status for each row, so an error left by one row does not reach the next.
            tStatus status;
            run(c, row.actions, status);
            EXPECT_EQ(status.getCode(), row.code);
            // Writes are compared in order and taken after each row, so rows never see each
            // other's writes.
            EXPECT_EQ(writes(), row.writes);
        }
    }
    i64 lastCode = 0;
};

}  // namespace ifwprimtest
