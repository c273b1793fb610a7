// The virtual instruction-framework space with the standard layout and the engines' blocks, reached
// through an instruction target that executes straight on the space (no register port in between),
// and helpers that read back the writes each block took.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/primitives/ifw/subsystem_resources_map.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/listmode/poller.h"
#include "host/hw/ifw/engine_tree.h"
#include "host/hw/ifw/ifw_space.h"
#include "host/hw/ifw/standard_layout.h"

namespace ifwprimtest {

using nQOAPALS100::tStatus;
using Write = std::pair<uint64_t, uint64_t>;  // register of the block, value

// A context path from its elements, as the resource look-ups take it.
inline wqtifwprim::ContextPath contextPath(std::initializer_list<qoifw::PathElement> elements) {
    wqtifwprim::ContextPath p;
    tStatus status;
    for (const qoifw::PathElement& e : elements) p.push_back(e, status);
    return p;
}

class SpaceTarget final : public qoifw::InstructionTarget {
  public:
    explicit SpaceTarget(hosthw::ifw::Space& space) : space_(space) {}
    void read(const qoifw::ReadInstruction& i, u64* value, tStatus& status, i32) override {
        if (status.isFatal()) return;
        const hosthw::ifw::Outcome o = space_.execute(i.subsystemId, i.address, 0, true, false);
        if (o.error) {
            QO_SET_STATUS(status, qoifw::kStatusInstructionFailed);
            return;
        }
        *value = o.value;
    }
    void write(const qoifw::WriteInstruction& i, bool wait, tStatus& status, i32) override {
        if (status.isFatal()) return;
        if (space_.execute(i.subsystemId, i.address, i.data, false, wait).error)
            QO_SET_STATUS(status, qoifw::kStatusInstructionFailed);
    }

    void readBlock(const qoifw::ReadInstruction* instructions, u64 count, u64* values, tStatus& status,
                   i32 timeoutMs) override {
        for (u64 i = 0; i < count; ++i) read(instructions[i], &values[i], status, timeoutMs);
    }
    void writeBlock(const qoifw::WriteInstruction* instructions, u64 count, bool wait, tStatus& status,
                    i32 timeoutMs) override {
        for (u64 i = 0; i < count; ++i) write(instructions[i], wait, status, timeoutMs);
    }
    void synchronize(tStatus&) override {}

  private:
    hosthw::ifw::Space& space_;
};

class IfwModel : public ::testing::Test {
  protected:
    // Lays out the space; change the directory between the two steps through directoryHook.
    void layOut(const hosthw::ifw::EngineTreeOptions& gen = {}, const hosthw::ifw::EngineTreeOptions& acq = {}) {
        layout = hosthw::ifw::installStandardLayout(space);
        tree = hosthw::ifw::installEngineTree(space, gen, acq);
        space.takeLog();
    }

    // Writes since the last call that landed in [base, base + size), as block registers.
    std::vector<Write> takeWrites(uint8_t subsystem, uint64_t base, uint64_t size = 0x100) {
        std::vector<Write> out;
        pending();
        for (const hosthw::ifw::Executed& e : log_) {
            if (!e.read && e.subsystem == subsystem && e.address >= base && e.address < base + size)
                out.push_back({e.address - base, e.data});
        }
        std::vector<hosthw::ifw::Executed> rest;
        for (const hosthw::ifw::Executed& e : log_) {
            if (e.read || e.subsystem != subsystem || e.address < base || e.address >= base + size) rest.push_back(e);
        }
        log_ = std::move(rest);
        return out;
    }
    std::vector<Write> takeRegisterWrites(const hosthw::ifw::EngineBlocks& e) {
        return takeWrites(e.subsystem, e.engineBase + hosthw::ifw::kEngineRegistersOffset);
    }
    std::vector<Write> takeTimerWrites(const hosthw::ifw::EngineBlocks& e) {
        return takeWrites(e.subsystem, e.engineBase + hosthw::ifw::kEngineTimerOffset, 0x200);
    }
    void dropLog() {
        space.takeLog();
        log_.clear();
    }
    uint64_t engineAddress(const hosthw::ifw::EngineBlocks& e, uint64_t reg) const {
        return e.engineBase + hosthw::ifw::kEngineRegistersOffset + reg;
    }

    hosthw::ifw::Space space;
    hosthw::ifw::StandardLayout layout;
    hosthw::ifw::EngineTree tree;
    SpaceTarget target{space};
    RegisterPoller::PollerStore pollers;

  private:
    void pending() {
        for (hosthw::ifw::Executed& e : space.takeLog()) log_.push_back(e);
    }
    std::vector<hosthw::ifw::Executed> log_;
};

}  // namespace ifwprimtest
