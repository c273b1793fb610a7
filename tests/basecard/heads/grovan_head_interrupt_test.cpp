// The board interrupt on the virtual basecard with two Grovan heads behind the factory, on RF ports 0 and
// 1: an AutoHW event of the head on port 0 (bit 24 of its interrupt status) makes the handler go on to
// the head on port 1 in the same pass; without it the port-1 head is not asked.
#include "core/accessories/grovan/device/grovan_device.h"
#include "tests/accessories/common/head_services.h"
#include "tests/accessories/grovan/grovan_rig.h"
#include "tests/basecard/accessory_events_fixture.h"
#include "tests/primitives/framework/ifw_settling_fixture.h"

namespace {

using namespace basecard_test::accessory_events;
using hosthw::heads::GrovanHead;

// The heads' own links to the basecard, on the Grovan rig's fabric.
struct RigLinks final : nVEXAK000::iAccessoryPortLinks {
    void connectAccessoryPort(u8 port, tAccessoryDescriptor& d, tStatus& status) override {
        card->bringUpLink(port, d, status);
    }
    void resetAccessoryEndpoint(u8 port, tStatus& status) override { card->resetEndpoint(port, status); }
    void refreshAccessoryLink(tAccessoryDescriptor&, tStatus&) override {}
    grovan_test::Basecard* card = nullptr;
};

class TwoGrovanHeads : public AccessoryEvents {
  protected:
    void SetUp() override {
        AccessoryEvents::SetUp();
        if (HasFatalFailure()) return;
        links.card = &card;
        auto creator = nVEXAK000::findAccessoryCreator(tAccessoryDescriptor::kTypeGrovanHead);
        ASSERT_NE(creator, nullptr);
        for (int port = 0; port < 2; ++port) {
            card.plug(port);
            tStatus status;
            card.bringUpLink(static_cast<u8>(port), descriptors[port], status);
            ASSERT_EQ(status.getCode(), 0);
            const nVEXAK000::tAccessoryCreateArgs args{&master,
                                                       &descriptors[port],
                                                       &dispatcher,
                                                       nullptr,
                                                       &settling.rxHandler,
                                                       &settling.txHandler,
                                                       nullptr,
                                                       &services.timers,
                                                       services.registry(),
                                                       nullptr};
            nVEXAK000::iAccessoryDevice* head = creator(args, status);
            ASSERT_EQ(status.getCode(), 0);
            nVEXAK000::tAccessoryPtr owned(head, status);
            factory_->getAccessories().push_back(owned, status);
            ASSERT_EQ(status.getCode(), 0);
        }
    }

    grovan_test::Basecard card;
    RigLinks links;
    nVEXAK000::tTessorMasterDeviceImpl master{&links};
    armki::ARMDispatcher dispatcher;
    accessories_test::HeadServices services;
    primtest::RecordingSettlingHandlers settling;
    tAccessoryDescriptor descriptors[2]{};
};

TEST_F(TwoGrovanHeads, AnAutoHwEventOfTheFirstHeadGoesOnToTheSecond) {
    struct Row {
        const char* what;
        u32 port0;          // the port-0 head's interrupt status
        bool port1Served;   // the port-1 head's pending sources re-armed in the same pass
    };
    // In this order: the port-1 head's re-arm writes its enables once, when it is first asked.
    const Row rows[] = {
        {"nothing on RF port 0", 0, false},
        {"AutoHW event on RF port 0", 1u << 24, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        card.heads[0]->setIrqStatus(row.port0, 0);
        // Pending on port 1: a source that is only re-armed (its enables written when they change).
        card.heads[1]->setIrqStatus(0x30, 0);
        const size_t before = card.heads[1]->writesTo(GrovanHead::kIrqReg1).size();
        interrupt(tTessorInterruptHandler::kHeadInterrupt);
        const size_t writes = card.heads[1]->writesTo(GrovanHead::kIrqReg1).size() - before;
        EXPECT_EQ(writes != 0, row.port1Served) << writes;
        EXPECT_EQ(device->getStoredErrorCode(), 0);
    }
}

}  // namespace
