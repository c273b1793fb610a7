// A Sulmar whose record names an amplifier target (key 21), and a firmware-revision write to that record
// the card leaves once the selector names the new copy: the record is left unread. The head command that
// readjusts the amplifier bias reads the key; asked once the card is back, it adjusts the gate DACs as it
// does over the record the next start reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/accessories/sulmar/primitives/sulmar_primitive_manager.h"
#include "core/platform/features.h"
#include "core/storage/storage_codes.h"
#include "tests/basecard/head_cable.h"
#include "tests/basecard/rfplat_calls.h"

namespace sulmar_readjust_unread_test {
namespace {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using basecard_test::HeadCable;
using hosthw::storage::Medium;
using hosthw::storage::MediumOperation;

class SulmarReadjustUnread : public basecard_test::CabledCard {
  protected:
    void TearDown() override {
        if (card) card->returnToBus();
        CabledCard::TearDown();
    }
    // The readjust head command through the settings ioctl: its status.
    int32_t readjust() {
        const u32 command = nVEXAK000::tNorwyndPrimitiveManager::kReadjustBias;
        rec::tIn_settingsHal_sendMessage in{};
        in.messageType = nVEXAK000::tNorwyndPrimitiveManager::kHeadCommand;
        in.payload = reinterpret_cast<u64>(&command);
        in.payloadSize = sizeof command;
        rec::tOut_settingsHal_sendMessage out{};
        hostkal::UserRange user(&command, sizeof command);
        return basecard_test::callOnOwnFile(harness, codes::settingsHal_sendMessage, in, out);
    }
    // Every gate DAC code of the head's bias boards.
    std::vector<uint32_t> dacCodes() {
        std::vector<uint32_t> codes;
        auto& head = cable_->zr1()->head();
        for (const auto& board : head.config().boards)
            for (size_t a = 0; a < board.amplifiers.size(); ++a) codes.push_back(head.board(board.slaveId)->dacCode(a));
        return codes;
    }
};

TEST_F(SulmarReadjustUnread, TheReadjustCommandReadsARecordLeftUnreadAgain) {
    if (!featureToggleZR1HeadsSupported() || !featureToggleZR1BiasAmplifiers()) GTEST_SKIP();
    plugWith("tessor", std::function<void(HeadCable&)>([](HeadCable& c) {
        c.plugSulmar(0);
        auto pairs = hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kSulmar);
        for (auto& [key, value] : pairs)
            if (key == 21) value = 1;
        Medium& flash = c.zr1()->flash().medium();
        flash.fill(0, flash.size(), 0xFF);
        hosthw::storage::provisionHeadFlash(flash, hosthw::storage::HeadKind::kSulmar, pairs);
    }));
    if (HasFatalFailure()) return;
    ASSERT_EQ(readjust(), 0);
    const std::vector<uint32_t> adjusted = dacCodes();

    Medium& flash = cable_->zr1()->flash().medium();
    flash.setObserver([&](const MediumOperation& op) {
        if (op.kind == MediumOperation::kProgram && op.address < flash.sectorSize() && !card->isGone())
            card->leaveBus();
    });
    const rfplatki::FlashId id = device->getAccessoryFactory()->getAccessories()[0]->getIdentity();
    rec::tIn_rfplat_programFirmwareRevisions in{};
    std::memcpy(&in.flashId, &id, sizeof id);
    in.current = 0x0301C000;
    in.oldest = 0x0100C000;
    rec::tOut_rfplat_programFirmwareRevisions out{};
    EXPECT_EQ(basecard_test::callOnOwnFile(harness, codes::rfplat_programFirmwareRevisions, in, out),
              static_cast<int32_t>(wqtk::kStatusCorruptStorage));
    flash.setObserver({});
    ASSERT_TRUE(card->isGone());
    card->returnToBus();

    EXPECT_EQ(readjust(), 0);
    EXPECT_EQ(dacCodes(), adjusted) << "adjusted to another amplifier target than the stored record names";
    // The next start's record answers the same.
    ASSERT_EQ(basecard_test::callResetDevice(harness), 0);
    ASSERT_EQ(readjust(), 0);
    EXPECT_EQ(dacCodes(), adjusted);
}

}  // namespace
}  // namespace sulmar_readjust_unread_test
