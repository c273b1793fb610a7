// A Sulmar head on RF port 0 of a board bus: the ZR1-family model configured as a Sulmar, the head's
// window as the basecard hands it over (base 0x8080, start 0x80, size 0xF80), its map set, links and
// power sequencer, and helpers over the bus log (offsets from the head's window).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/accessories/sulmar/sulmar_power_primitive.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/accessories/sulmar/zr1_quillon_bus.h"
#include "core/platform/features.h"
#include "host/hw/heads/zr1/zr1_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/kal/clock_control.h"
#include "host/kal/kal_control.h"

namespace sulmartest {

using hosthw::boards::BoardBus;
using hosthw::boards::BusAccess;
using hosthw::heads::zr1::Zr1Head;
using hosthw::heads::zr1::Zr1HeadConfig;
using nQOAPALS100::tStatus;
using nVEXAK000::tSulmarDeviceCapabilities;
using nVEXAK000::tSulmarHeadWindow;
using nVEXAK000::tSulmarPowerPrimitive;
using nVEXAK000::tSulmarRegMapSupport;
using nVEXAK000::ZR1QuillonBus;

constexpr uint32_t kHead = 0x8000;
constexpr uint64_t kMs = 1'000'000;

inline bool anyHeadPredicate() {
    return featureToggleZR1LinkLoBias() || featureToggleZR1LinkDualBias() || featureToggleZR1LinkL2Bias() ||
           featureToggleZR1BiasAmplifiers() || featureToggleZR1PowerOnDisabled();
}
inline bool allHeadPredicates() {
    return featureToggleZR1LinkLoBias() && featureToggleZR1LinkDualBias() && featureToggleZR1LinkL2Bias() &&
           featureToggleZR1BiasAmplifiers() && !featureToggleZR1PowerOnDisabled();
}

struct SulmarRig {
    SulmarRig() {
        for (auto* model : head.models()) bus.attach(model);
        identity[0] = 176;
        identity[1] = 0;
    }

    static tSulmarHeadWindow window(BoardBus& bus, u32 base = kHead + 0x80, u32 start = 0x80, u32 size = 0xF80) {
        return {&bus, base, start, size};
    }
    // Builds the set, the links and the power sequencer over the head.
    void build(u8 rfIndex = 0) {
        link.reset();
        power.reset();
        maps.reset();
        tStatus status;
        maps.reset(new (status, true) tSulmarRegMapSupport(window(bus), dispatcher, rfIndex, status));
        ASSERT_EQ(status.getCode(), 0);
        identity[1] = rfIndex;
        link = std::make_unique<ZR1QuillonBus>(nullptr, rfIndex, maps.get(), &capabilities);
        power = std::make_unique<tSulmarPowerPrimitive>(maps.get(), identity, &capabilities);
        bus.clearLog();
    }
    // The writes of the log, as (head offset, value).
    std::vector<std::pair<uint32_t, uint32_t>> writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const BusAccess& a : bus.log()) {
            if (a.write) out.push_back({a.address - kHead, a.value});
        }
        return out;
    }
    std::vector<uint32_t> writesTo(uint32_t offset) const {
        std::vector<uint32_t> out;
        for (const auto& [where, value] : writes()) {
            if (where == offset) out.push_back(value);
        }
        return out;
    }
    // The highest head offset the log touched.
    uint32_t highestOffset() const {
        uint32_t highest = 0;
        for (const BusAccess& a : bus.log()) highest = std::max(highest, a.address - kHead);
        return highest;
    }
    // Answers that let every attenuator, detector and temperature wait of the bias boards end at once.
    void boardsReady() { head.settleAtRest(); }
    static bool printed(const std::string& text) {
        for (const std::string& line : hostkal::printedLines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    static size_t countPrinted(const std::string& text) {
        size_t n = 0;
        for (const std::string& line : hostkal::printedLines()) n += line.find(text) != std::string::npos;
        return n;
    }

    BoardBus bus{0x10000};
    Zr1Head head{kHead, Zr1HeadConfig::sulmar()};
    armki::ARMDispatcher dispatcher;
    tSulmarDeviceCapabilities capabilities{nullptr};
    u64 identity[4] = {};
    std::unique_ptr<tSulmarRegMapSupport> maps;
    std::unique_ptr<ZR1QuillonBus> link;
    std::unique_ptr<tSulmarPowerPrimitive> power;
    hosthw::heads::zr1::Zr1PowerControl& pnc() { return head.powerControl(); }
};

class SulmarHead : public ::testing::Test, public SulmarRig {};

}  // namespace sulmartest
