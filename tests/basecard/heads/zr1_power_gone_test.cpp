// A Sulmar or Drevik head whose power read-backs read all ones at start (the card left the bus after the
// head's link check): every supply register has bits no field uses, so all ones is no supply already on
// nor one that came up. The power-up fails (-52018) and the powered level says so; once the card answers
// again a reset powers the head as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/platform/features.h"
#include "host/hw/fpga/fixed_logic.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/hw/reads_all_ones.h"

namespace zr1_power_gone {
namespace {

using basecard_test::HeadCable;
using hosthw::heads::zr1::CabledZr1Head;
using nQOAPALS100::tStatus;

constexpr i64 kHardwareCheck = nQOAPALS100::kStatusHardwareCheckFailed;

// The head's register as the card's BAR 0 shows it.
uint64_t headRegister(uint32_t offset) {
    return hosthw::fpga::FixedLogic::kTreeOffset + CabledZr1Head::portBase(0) + offset;
}

using Zr1PowerGone = basecard_test::GrovanHeadCard;

TEST_F(Zr1PowerGone, ASupplyReadBackOfAllOnesIsNoSupplyThatIsOn) {
    if (!featureToggleZR1HeadsSupported()) GTEST_SKIP() << "the card refuses ZR1 heads in this build";
    struct Head {
        const char* name;
        std::function<void(HeadCable&)> plug;
    } const heads[] = {
        {"Sulmar", [](HeadCable& c) { c.plugSulmar(0); }},
        {"Drevik", [](HeadCable& c) { c.plugDrevik(0); }},
    };
    struct Row {
        const char* name;
        uint32_t offset;
    } const rows[] = {
        {"power-control rails", 0x210}, {"LO supplies", 0xCC8},       {"LO Trx supplies", 0xC60},
        {"Tx dual-bias supplies", 0x850}, {"Rx dual-bias supplies", 0xA50}, {"L2 supplies", 0xE50},
    };
    for (const Head& head : heads) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << head.name << ": " << row.name);
            plugWith("tessor", [this, &head, &row](HeadCable& cable) {
                head.plug(cable);
                card->function().injectFault(hwtest::readsAllOnes(headRegister(row.offset)));
            });
            if (HasFatalFailure()) return;
            ASSERT_EQ(headCount(), 1u);
            EXPECT_EQ(level(0, 4), kHardwareCheck);

            card->function().clearFaults();
            tStatus reset;
            device->resetDevice(reset);
            EXPECT_EQ(reset.getCode(), 0);
            ASSERT_EQ(headCount(), 1u);
            EXPECT_EQ(level(0, 4), 0);
            unplugAll();
        }
    }
}

}  // namespace
}  // namespace zr1_power_gone
