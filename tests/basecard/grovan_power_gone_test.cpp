// A Grovan head whose power read-backs read all ones at start (the card left the bus after the head's
// link check): each of them has bits no field uses, so all ones is no supply that is already on. The
// power-up fails (-52018) and the powered level says so, no write is built from the all-ones word, and
// once the card answers again a reset powers the head as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/hw/fpga/fixed_logic.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/hw/reads_all_ones.h"
#include "tools/vexak-sim/arm_client.h"

namespace grovan_power_gone {
namespace {

using hosthw::heads::AutoHwMode;
using hosthw::heads::GrovanHead;
using nQOAPALS100::tStatus;

constexpr i64 kHardwareCheck = nQOAPALS100::kStatusHardwareCheckFailed;

using GrovanPowerGone = basecard_test::GrovanHeadCard;

// The head's register as the card's BAR 0 shows it.
uint64_t headRegister(uint32_t offset) {
    return hosthw::fpga::FixedLogic::kTreeOffset + GrovanHead::portBase(0) + offset;
}

TEST_F(GrovanPowerGone, AReadBackOfAllOnesIsNoSupplyThatIsOn) {
    struct Row {
        const char* name;
        uint32_t status;  // the read-back that answers all ones
        uint32_t setup;   // the register whose writes are built from what was read
        uint32_t fields;  // the bits of that register's fields
    } const rows[] = {
        {"Bravant rails", GrovanHead::kPowerRailsStatus, GrovanHead::kPowerRailsSetup, 0x330},
        {"accessory rails", GrovanHead::kAccRails, GrovanHead::kAccRails, 0x001F1F1F},
        {"bias board", GrovanHead::kQuorvale + GrovanHead::kBiasPowerSetup,
         GrovanHead::kQuorvale + GrovanHead::kBiasPowerSetup, 0xF70FF730},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The engine does not run: the driver powers every supply itself.
        plugHead(AutoHwMode::kNotRunning, [this, &row](GrovanHead&) {
            card->function().injectFault(hwtest::readsAllOnes(headRegister(row.status)));
        });
        if (HasFatalFailure()) return;
        ASSERT_EQ(headCount(), 1u);
        EXPECT_EQ(level(0, 1), 0);
        EXPECT_EQ(level(0, 4), kHardwareCheck);
        for (uint32_t value : head().writesTo(row.setup))
            EXPECT_EQ(value & ~row.fields, 0u) << std::hex << value;

        card->function().clearFaults();
        tStatus reset;
        device->resetDevice(reset);
        EXPECT_EQ(reset.getCode(), 0);
        ASSERT_EQ(headCount(), 1u);
        for (i32 l = 0; l <= 4; ++l) EXPECT_EQ(level(0, l), 0) << "level " << l;
        EXPECT_EQ(head().quorvale().state(GrovanHead::kBiasPowerSetup), GrovanHead::kBiasAllOn);
        unplugAll();
    }
}

// A refresh by name of the bias board's power setup on a card gone answers -52018 and keeps the cache:
// once the card is back, the head's power-down at the unplug clears the enables of the word the cache
// held, so its write carries only the register's fields.
TEST_F(GrovanPowerGone, ARefreshByNameOnACardGoneBuildsNoPowerDownFromAllOnes) {
    constexpr uint32_t kPowerSetup = 0x804B7963;
    constexpr uint32_t kFields = 0xF70FF730;
    const uint32_t setup = GrovanHead::kQuorvale + GrovanHead::kBiasPowerSetup;
    plugHead(AutoHwMode::kNotRunning);
    if (HasFatalFailure()) return;
    ASSERT_EQ(headCount(), 1u);
    auto opened = harness.open("brannic_vexak");
    ASSERT_TRUE(opened.has_value());
    hostharness::File file = *opened;
    const size_t before = head().writesTo(setup).size();

    card->leaveBus();
    const auto refreshed = armclient::Client(harness, file).refresh("Bias0_QuorvaleRegMap_BiasControlWin_BiasControlRegMap",
                                                                    kPowerSetup);
    EXPECT_EQ(refreshed.ioctl != 0 ? refreshed.ioctl : refreshed.status, kHardwareCheck);
    card->returnToBus();
    harness.close(file);
    unplugCard();

    const std::vector<uint32_t> writes = head().writesTo(setup);
    ASSERT_GT(writes.size(), before);
    for (size_t i = before; i < writes.size(); ++i) EXPECT_EQ(writes[i] & ~kFields, 0u) << std::hex << writes[i];
}

}  // namespace
}  // namespace grovan_power_gone
