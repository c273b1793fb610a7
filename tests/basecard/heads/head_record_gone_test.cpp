// A firmware-revision write to a head's capability record during which the card leaves the bus once the
// head's selector names the new copy: the record cannot be read again to settle the write, and the call
// answers in doubt. While the card is gone the head's revisions are no answer; once it is back the next
// query reads the record again and answers the pair the selector names, the one the next start reads,
// and a write in the same session reads the record first and stands. Every head family whose record is
// stored: a Grovan, a Morvex switch behind a Grovan, and a Sulmar where the heads are built in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "core/accessories/grovan/grovan_identity.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/features.h"
#include "core/storage/storage_codes.h"
#include "tests/basecard/head_cable.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace head_record_gone_test {
namespace {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using basecard_test::HeadCable;
using hosthw::storage::Medium;
using hosthw::storage::MediumOperation;
using Pair = std::pair<u32, u32>;

struct Head {
    const char* name;
    bool zr1;
    std::function<void(HeadCable&)> plug;
    std::function<Medium&(HeadCable&)> flash;
    bool head;  // the record is the head's, else the switch's behind it
};

const Head kHeads[] = {
    {"Grovan", false, [](HeadCable& c) { c.plugGrovan(0).setAccessoryPresent(0, false); },
     [](HeadCable& c) -> Medium& { return c.head()->flash().medium(); }, true},
    {"Morvex behind a Grovan", false,
     [](HeadCable& c) {
         c.plugGrovan(0);
         c.plugMorvex(0);
     },
     [](HeadCable& c) -> Medium& { return c.morvex()->flash().medium(); }, false},
    {"Sulmar", true, [](HeadCable& c) { c.plugSulmar(0); },
     [](HeadCable& c) -> Medium& { return c.zr1()->flash().medium(); }, true},
};

class HeadRecordGone : public basecard_test::CabledCard {
  protected:
    void TearDown() override {
        if (card) card->returnToBus();
        CabledCard::TearDown();
    }
    // One call through a file of its own: its status.
    template <typename In, typename Out>
    int32_t call(uint32_t code, const In& in, Out& out) {
        auto opened = harness.open("brannic_vexak");
        EXPECT_TRUE(opened.has_value());
        if (!opened) return 1;
        hostharness::File file = *opened;
        In copy = in;
        const auto r = ioctlclient::Caller(harness, file).call(code, copy, out);
        harness.close(file);
        return r.ioctl != 0 ? r.ioctl : r.status;
    }
    Pair revisions(const rfplatki::FlashId& id, int32_t& code) {
        rec::tIn_rfplat_getFirmwareRev in{};
        std::memcpy(&in.flashId, &id, sizeof id);
        rec::tOut_rfplat_getFirmwareRev out{};
        code = call(codes::rfplat_getFirmwareRev, in, out);
        return {out.current, out.oldest};
    }
    int32_t program(const rfplatki::FlashId& id, const Pair& pair) {
        rec::tIn_rfplat_programFirmwareRevisions in{};
        std::memcpy(&in.flashId, &id, sizeof id);
        in.current = pair.first;
        in.oldest = pair.second;
        rec::tOut_rfplat_programFirmwareRevisions out{};
        return call(codes::rfplat_programFirmwareRevisions, in, out);
    }
    rfplatki::FlashId identity(bool head) {
        for (auto& accessory : device->getAccessoryFactory()->getAccessories())
            if (nVEXAK000::isHeadProductCode(accessory->getIdentity().productCode) == head)
                return accessory->getIdentity();
        ADD_FAILURE() << "no such accessory";
        return {};
    }
};

TEST_F(HeadRecordGone, AWriteTheCardLeavesIsReadAgainByTheNextQueryOnceTheCardIsBack) {
    const Pair written{0x0301C000, 0x0100C000}, third{0x0402C000, 0x0100C000};
    for (const Head& head : kHeads) {
        if (head.zr1 && !featureToggleZR1HeadsSupported()) continue;
        SCOPED_TRACE(head.name);
        plugWith("tessor", head.plug);
        if (HasFatalFailure()) return;
        const rfplatki::FlashId id = identity(head.head);
        int32_t code = 0;
        ASSERT_NE(revisions(id, code), written);
        ASSERT_EQ(code, 0);
        Medium& flash = head.flash(*cable_);
        flash.setObserver([&](const MediumOperation& op) {
            if (op.kind == MediumOperation::kProgram && op.address < flash.sectorSize() && !card->isGone())
                card->leaveBus();
        });
        EXPECT_EQ(program(id, written), static_cast<int32_t>(wqtk::kStatusCorruptStorage));
        flash.setObserver({});
        EXPECT_TRUE(card->isGone()) << "the write never reached the selector";
        revisions(id, code);
        EXPECT_LT(code, 0) << "an answer while the card is gone";
        card->returnToBus();
        EXPECT_EQ(revisions(id, code), written);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(program(id, third), 0);
        EXPECT_EQ(revisions(id, code), third);
        unplugAll();
    }
}

}  // namespace
}  // namespace head_record_gone_test
