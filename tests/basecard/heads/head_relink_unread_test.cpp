// A Grovan head whose record a firmware-revision write left unread, and a Morvex switch that comes back
// on the head's accessory port 0 through the head's interrupt: the relink's duplicate check reads the
// head's record again first. The card leaves at each access of the relink in turn, once the head's
// interrupt has been taken (its enables swapped, so it does not come again); once the card is back, it
// either answers that it lost an accessory (the calls fail until a reset) or lists the switch, as a
// reset does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/storage/storage_codes.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/basecard/rfplat_calls.h"

namespace head_relink_unread_test {
namespace {

namespace rec = nVEXAK000::nIoctl;
using hosthw::storage::Medium;
using hosthw::storage::MediumOperation;

class HeadRelinkUnread : public basecard_test::GrovanHeadCard {
  protected:
    void SetUp() override {
        plugHead(basecard_test::AutoHwMode::kRunning, {}, true);
        ASSERT_NE(morvex(), nullptr);
    }
    void TearDown() override {
        if (cable_) cable_->setAccessHook({});
        if (card) card->returnToBus();
        GrovanHeadCard::TearDown();
    }
    // The head's interrupt with the switch on accessory port 0 gone (false) or back (true).
    void switchEvent(bool back) {
        head().setIrqStatus(back ? (1u << 8) | (1u << 9) : (1u << 10) | (1u << 11), 0);
        headInterrupt();
        head().setIrqStatus(0, 0);
    }
    // A write to the head's record the card leaves once the head's selector names the new copy: the
    // record is left unread. The card is back when it returns.
    void leaveHeadRecordUnread(u32 current) {
        Medium& flash = head().flash().medium();
        flash.setObserver([&](const MediumOperation& op) {
            if (op.kind == MediumOperation::kProgram && op.address < flash.sectorSize() && !card->isGone())
                card->leaveBus();
        });
        rec::tIn_rfplat_programFirmwareRevisions in{};
        const rfplatki::FlashId id = grovan()->getIdentity();
        std::memcpy(&in.flashId, &id, sizeof id);
        in.current = current;
        in.oldest = 0x0100C000;
        rec::tOut_rfplat_programFirmwareRevisions out{};
        EXPECT_EQ(basecard_test::callOnOwnFile(harness, rec::nCodes::rfplat_programFirmwareRevisions, in, out),
                  static_cast<int32_t>(wqtk::kStatusCorruptStorage));
        flash.setObserver({});
        EXPECT_TRUE(card->isGone());
        card->returnToBus();
    }
};

TEST_F(HeadRelinkUnread, ARelinkTheCardLeavesNeverDropsTheSwitchUnsaid) {
    u32 current = 0x0301C000;
    // The accesses of a relink whose duplicate check reads the record again whole.
    switchEvent(false);
    ASSERT_EQ(morvex(), nullptr);
    leaveHeadRecordUnread(++current);
    uint32_t accesses = 0;
    size_t taken = head().writesTo(basecard_test::GrovanHead::kIrqReg1).size() + 2;
    cable_->setAccessHook([&](uint32_t, bool, uint32_t) {
        if (head().writesTo(basecard_test::GrovanHead::kIrqReg1).size() >= taken) ++accesses;
        return false;
    });
    switchEvent(true);
    cable_->setAccessHook({});
    ASSERT_NE(morvex(), nullptr);
    ASSERT_GT(accesses, 0u);
    uint32_t count = 0;
    ASSERT_EQ(basecard_test::callConnectedDeviceCount(harness, count), 0);
    ASSERT_EQ(count, 3u);
    for (uint32_t k = 0; k < accesses; ++k) {
        SCOPED_TRACE("the card leaves at access " + std::to_string(k) + " of the relink");
        switchEvent(false);
        ASSERT_EQ(morvex(), nullptr);
        leaveHeadRecordUnread(++current);
        uint32_t seen = 0;
        taken = head().writesTo(basecard_test::GrovanHead::kIrqReg1).size() + 2;
        cable_->setAccessHook([&, k](uint32_t, bool, uint32_t) {
            if (card->isGone() || head().writesTo(basecard_test::GrovanHead::kIrqReg1).size() < taken || seen++ != k) return false;
            card->leaveBus();
            return true;
        });
        switchEvent(true);
        cable_->setAccessHook({});
        card->returnToBus();
        ASSERT_EQ(basecard_test::callConnectedDeviceCount(harness, count), 0);
        // A lost accessory is stored for the initialization check.
        const int32_t code = basecard_test::callInitializationStatus(harness, 0);
        if (code == 0) EXPECT_EQ(count, 3u) << "the switch the relink lost, with success";
        // What a reset finds: the head and the switch.
        ASSERT_EQ(basecard_test::callResetDevice(harness), 0);
        ASSERT_EQ(basecard_test::callConnectedDeviceCount(harness, count), 0);
        ASSERT_EQ(count, 3u);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace head_relink_unread_test
