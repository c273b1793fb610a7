// A basecard function with only the register-port model and the instruction-framework space behind
// BAR 0, the core's port accessor over the mapped image, and helpers that read the port's bus traffic
// from the function's access log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/regaccess/ifw/register_port.h"
#include "core/regaccess/ifw/subsystem_map.h"
#include "host/hw/basecard.h"
#include "host/hw/ifw/ifw_space.h"
#include "host/hw/ifw/register_port_model.h"
#include "host/hw/ifw/standard_layout.h"
#include "host/kal/kal_control.h"

namespace ifwtest {

using nQOAPALS100::tStatus;
using hosthw::ifw::RegisterPortModel;

// Objects of the core come from the status-taking new; their class-scoped delete frees them.
template <typename T>
struct CoreDelete {
    void operator()(T* object) const { delete object; }
};
template <typename T>
using CorePtr = std::unique_ptr<T, CoreDelete<T>>;

// One access to a port register: 'R' or 'W', the register's offset in the port, the value.
struct PortAccess {
    char kind;
    uint64_t reg;
    uint32_t value;
    bool operator==(const PortAccess& o) const { return kind == o.kind && reg == o.reg && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& out, const PortAccess& a) {
    return out << a.kind << " 0x" << std::hex << a.reg << " = 0x" << a.value << std::dec;
}

class PortBench : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::makeBasecard("tessor");
        ASSERT_NE(card, nullptr);
        model = std::make_unique<RegisterPortModel>(space);
        card->attachBar0Handler(model.get());
        accessor.reset(new (scratch, true) qoregport::PCIRegisterAccessor(
            card->bar0().image() + RegisterPortModel::kBase, RegisterPortModel::kSize));
        hostkal::clearPrintedLines();
    }
    void TearDown() override {
        port.reset();
        accessor.reset();
        card->attachBar0Handler(nullptr);
    }

    // Builds the port; the construction's traffic is dropped from the log.
    i64 makePort() {
        tStatus status;
        port.reset(new (status, true) qoregport::RegisterPort(accessor.get(), status));
        traffic();
        return status.getCode();
    }

    // Clears the error a refused instruction leaves in the port, so later instructions run again; the
    // port's code (0 when it took the reset).
    i64 resynchronize() {
        tStatus status;
        port->synchronize(status);
        return status.getCode();
    }

    // The port accesses since the last call.
    std::vector<PortAccess> traffic() {
        std::vector<PortAccess> out;
        for (const hosthw::Access& a : card->log().take()) {
            if (a.offset < RegisterPortModel::kBase || a.offset >= RegisterPortModel::kBase + RegisterPortModel::kSize)
                continue;
            out.push_back({a.write ? 'W' : 'R', a.offset - RegisterPortModel::kBase, a.value});
        }
        return out;
    }

    static uint32_t word(uint32_t subsystemNibble, uint32_t addressByte, uint32_t data16, bool read = false,
                         bool wait = false) {
        return subsystemNibble | addressByte << 4 | data16 << 12 | (read ? 1u << 28 : 0) | (wait ? 1u << 29 : 0);
    }

    tStatus scratch;
    std::unique_ptr<hosthw::BasecardFunction> card;
    hosthw::ifw::Space space;
    std::unique_ptr<RegisterPortModel> model;
    CorePtr<qoregport::PCIRegisterAccessor> accessor;
    CorePtr<qoregport::RegisterPort> port;
};

}  // namespace ifwtest
