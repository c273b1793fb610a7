// A virtual basecard for the bring-up parts: the host FPGA window with its Quillon-bus fabric, boards,
// supplies, limiter and monitors (host/hw/bringup), and the driver's register-map tree over it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/status.h"
#include "core/regmaps/basecard/tessor_board.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "host/hw/bringup/bringup_rig.h"
#include "host/kal/clock_control.h"
#include "host/kal/kal_control.h"

namespace bringuptest {

using nQOAPALS100::tStatus;

// Each test gets a fresh rig and a register-map tree built over the rig's bus.
class BringupFixture : public ::testing::Test {
  protected:
    // board is built over rig.bus and reports into boardStatus. Both are declared before board, so
    // they exist when this initialiser runs.
    BringupFixture() : board(&rig.bus, boardStatus) {}
    void SetUp() override {
        // A failed map construction shows only in boardStatus, so SetUp stops the test here before
        // any register access.
        ASSERT_EQ(boardStatus.getCode(), 0);
        // Traffic from construction is cleared from the fabric history, the bus log and the
        // printed lines, so tests count only their own.
        rig.fabric.clearHistory();
        rig.bus.clearLog();
        hostkal::clearPrintedLines();
    }

    nModemCommonRegMap::tModemCommonRegMap& modemCommon() {
        // These accessors static_cast and dereference the board's stored pointers, so each pointer
        // must be set and must point at the named map type.
        return *static_cast<nModemCommonRegMap::tModemCommonRegMap*>(board.modemCommon);
    }
    nModemTransmitRegMap::tModemTransmitRegMap& modemTransmit() {
        return *static_cast<nModemTransmitRegMap::tModemTransmitRegMap*>(board.modemTransmit);
    }
    nModemReceiveRegMap::tModemReceiveRegMap& modemReceive() {
        return *static_cast<nModemReceiveRegMap::tModemReceiveRegMap*>(board.modemReceive);
    }
    nLo1CommonRegMap::tLo1CommonRegMap& lo1Common() {
        return *static_cast<nLo1CommonRegMap::tLo1CommonRegMap*>(board.lo1Common);
    }
    nPrivateRegMap::tPrivateRegMap& privateMap() { return board.hostMap->PrivateEndpointWin.PrivateWin; }

    // Printed lines that contain text.
    static std::vector<std::string> linesWith(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : hostkal::printedLines()) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }
    // Writes the bus saw at address, in order.
    std::vector<uint32_t> busWritesTo(uint32_t address) {
        std::vector<uint32_t> out;
        for (const auto& access : rig.bus.log()) {
            if (access.write && access.address == address) out.push_back(access.value);
        }
        return out;
    }

    // rig must stay declared before boardStatus and board, because board's constructor uses
    // rig.bus.
    hosthw::bringup::BringupRig rig;
    tStatus boardStatus;
    nTessorBoard::tTessorBoard board;
};

}  // namespace bringuptest
