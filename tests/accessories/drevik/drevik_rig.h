// A Drevik head's map set over the virtual ZR1B head on a board bus, with the power primitive and the
// link built on it, for the Drevik suites.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/accessories/drevik/drevik_capabilities.h"
#include "core/accessories/drevik/drevik_power.h"
#include "core/accessories/drevik/drevik_quillon_bus.h"
#include "core/accessories/drevik/drevik_regmap_support.h"
#include "host/hw/heads/zr1/zr1_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/kal/clock_control.h"
#include "host/kal/kal_control.h"

namespace drevik_test {

using hosthw::boards::BoardBus;
using hosthw::heads::zr1::Zr1BiasBoard;
using hosthw::heads::zr1::Zr1Head;
using hosthw::heads::zr1::Zr1HeadConfig;
using hosthw::heads::zr1::Zr1PowerControl;
using nQOAPALS100::tStatus;
using nVEXAK000::tDrevikPowerPrimitive;
using nVEXAK000::tDrevikRegMapSupport;
using nVEXAK000::ZR1BQuillonBus;

constexpr u32 kBase = 0x4000;
constexpr u64 kMs = 1'000'000;
constexpr u32 kTx = 184, kRx = 183, kLo = 179, kL2 = 180;

class DrevikRig : public ::testing::Test {
  protected:
    DrevikRig() {
        for (auto* model : head.models()) bus.attach(model);
        identity[1] = 0;
        hostkal::clearPrintedLines();
    }
    u32 rd(u32 offset) {
        tStatus s;
        return bus.read32(kBase + offset, s);
    }
    Zr1BiasBoard& board(u32 id) { return *head.board(id); }
    // Links every bias board, as the head's bring-up does before powering them.
    void linkAll() {
        tStatus s;
        auto& control = maps.pwrCtrl()->BoardControlRegMapWin;
        link._linkDaughterBiasBoard(control.LoBiasBusExpWin, *maps.loBias(), 179, 0x22111500, 0x21021217, lo, s);
        link._linkDaughterBiasBoard(control.RxBiasBusExpWin, *maps.rxBias(), 183, 0x22111500, 0x22030800, rx, s);
        link._linkDaughterBiasBoard(control.TxBiasBusExpWin, *maps.txBias(), 184, 0x22111500, 0x22030800, tx, s);
        link.linkFrontEnd(s);
        ASSERT_EQ(s.getCode(), 0);
        bus.clearLog();
    }
    // The enables of written supply words (the readback half goes out as it was read).
    static std::vector<u32> lowHalves(std::vector<u32> values) {
        for (u32& v : values) v &= 0xFFFF;
        return values;
    }
    bool printed(const std::string& text) {
        const auto lines = hostkal::printedLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // Milliseconds of virtual time the step took.
    template <typename TStep>
    u64 elapsedMs(TStep&& step) {
        const u64 start = hostkal::virtualNow();
        step();
        return (hostkal::virtualNow() - start) / kMs;
    }
    std::vector<u32> writesAt(u32 offset) {
        std::vector<u32> out;
        for (const auto& a : bus.log()) {
            if (a.write && a.address == kBase + offset) out.push_back(a.value);
        }
        return out;
    }

    Zr1Head head{kBase, Zr1HeadConfig::drevik()};
    BoardBus bus{0x10000};
    armki::ARMDispatcher dispatcher;
    tStatus built;
    tDrevikRegMapSupport maps{{&bus, kBase, 0, 0x1200}, dispatcher, 0, built};
    u64 identity[4] = {nVEXAK000::kDrevikProductCode, 0, 0, 0};
    nVEXAK000::tDrevikDeviceCapabilities capabilities;
    ZR1BQuillonBus link{nullptr, 0, &maps, &capabilities};
    tDrevikPowerPrimitive power{maps, identity};
    tStatus lo, rx, tx;
};

}  // namespace drevik_test
