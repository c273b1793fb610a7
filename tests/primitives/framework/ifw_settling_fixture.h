// Settling controls over recording instruction targets: each engine has two controls, each over its own
// settling-timer and PLL-counter maps. The poller store gives the engine's list-mode poller, whose
// inserter a test sets to play a list commit.
#pragma once

#include <vector>

#include "core/primitives/framework/engine_settling_resources.h"
#include "core/primitives/framework/settling_control.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"

namespace primtest {

struct Access {
    bool read;
    u64 address;
    u64 data;
    bool operator==(const Access& o) const {
        return read == o.read && address == o.address && data == o.data;
    }
};

class RecordingTarget final : public qoifw::InstructionTarget {
  public:
    void read(const qoifw::ReadInstruction& i, u64* value, nQOAPALS100::tStatus& status, i32) override {
        log.push_back({true, i.address, 0});
        if (failAddress == i.address) {
            QO_SET_STATUS(status, -52008);
            return;
        }
        auto it = answers.find(i.address);
        *value = it != answers.end() ? it->second : 0;
    }
    void write(const qoifw::WriteInstruction& i, bool, nQOAPALS100::tStatus& status, i32) override {
        log.push_back({false, i.address, i.data});
        if (failAddress == i.address) QO_SET_STATUS(status, -52008);
    }
    std::vector<Access> writes() const {
        std::vector<Access> out;
        for (const Access& a : log) {
            if (!a.read) out.push_back(a);
        }
        return out;
    }
    std::vector<Access> log;
    std::map<u64, u64> answers;
    u64 failAddress = ~u64{0};
};

// One timer's registers: the settling-timer block at `timerBase`, its PLL counter at `pllBase`.
struct ControlRegisters {
    ControlRegisters(qoifw::InstructionTargetMXRM* mxrm, u32 timerBase, u32 pllBase)
        : timer(mxrm, timerBase, 0, 0x10), pll(mxrm, pllBase, 0, 0x10) {}
    wqtifwprim::SettlingControl::TimerRegisters timer;
    wqtifwprim::SettlingControl::PllRegisters pll;
};

class FakeEngineResources final : public nVEXAK000::iEngineSettlingResources {
  public:
    wqtifwprim::SettlingControl* getSettlingControl(u32 engine, u8 selector,
                                                    nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return nullptr;
        if (constructionError != 0) {
            QO_SET_STATUS(status, constructionError);
            return nullptr;
        }
        return controls[engine][selector == 0 ? 0 : 1];
    }
    u32 getListModeContext(u32 engine) override { return engine == 0 ? 21 : 22; }
    wqtifwprim::SettlingControl* controls[2][2] = {};
    i64 constructionError = 0;
};

// A settling control that records the counts loaded into it.
class RecordingControl final : public wqtifwprim::SettlingControl {
  public:
    RecordingControl(ControlRegisters& regs, RegisterPoller::PollerStore* store, nQOAPALS100::tStatus& status)
        : SettlingControl(&regs.timer, &regs.pll, 0, 0, store, status) {}
    void setTimerCount(u32 count, nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        counts.push_back(count);
    }
    std::vector<u32> counts;
};

// The receive and transmit settling-timer handlers, each over two recording controls on one recording
// target, as the primitives of a board or head see them.
struct RecordingSettlingHandlers {
    struct TimerBlock {
        TimerBlock() { context.initialize(4, 0x1000, 1680, 0, 1, 1, nullptr, 0); }
        qoifw::Context context;
    };

    nQOAPALS100::tStatus controlsMade;  // what building the controls reported
    TimerBlock block;
    RecordingTarget target;
    qoifw::InstructionTargetMXRM mxrm{&target, &block.context, true};
    ControlRegisters regs{&mxrm, 0x20, 0x30};
    RegisterPoller::PollerStore store;
    RecordingControl rx0{regs, &store, controlsMade};
    RecordingControl rx1{regs, &store, controlsMade};
    RecordingControl tx0{regs, &store, controlsMade};
    RecordingControl tx1{regs, &store, controlsMade};
    cbak::SettlingTimerHandler rxHandler{&rx0, &rx1};
    cbak::SettlingTimerHandler txHandler{&tx0, &tx1};
};

}  // namespace primtest
