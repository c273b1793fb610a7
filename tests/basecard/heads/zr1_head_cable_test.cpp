// A ZR1-family head, a Sulmar or a Drevik, cabled to DIO aux port 0 of the virtual basecard: where the
// head feature predicates are built in, the running card's factory brings it up through the start path
// and reports it among the connected devices; where they are not, the port link refuses the head's slave
// id and the card starts without an accessory.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/features.h"
#include "host/kal/kal_control.h"
#include "tests/basecard/head_cable.h"

namespace {

using basecard_test::HeadCable;
using nQOAPALS100::tStatus;

using Zr1HeadCable = basecard_test::CabledCard;

struct Zr1Head {
    const char* name;
    uint32_t slaveId;
    u16 productCode;
    std::function<void(HeadCable&)> plug;
};

const Zr1Head kHeads[] = {
    {"Sulmar", 176, nVEXAK000::kSulmarProductCode, [](HeadCable& c) { c.plugSulmar(0); }},
    {"Drevik", 182, nVEXAK000::kDrevikProductCode, [](HeadCable& c) { c.plugDrevik(0); }},
};

TEST_F(Zr1HeadCable, TheStartBringsAZr1HeadUpOnlyWhereTheHeadsAreBuiltIn) {
    for (const Zr1Head& head : kHeads) {
        SCOPED_TRACE(head.name);
        hostkal::clearPrintedLines();
        plugWith("tessor", head.plug);
        if (HasFatalFailure()) return;
        auto* factory = device->getAccessoryFactory();
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
        tStatus status;
        const auto ids = connectedDevices(status);
        EXPECT_EQ(status.getCode(), 0);
        if (featureToggleZR1HeadsSupported()) {
            ASSERT_EQ(factory->getAccessories().size(), 1u);
            auto& accessory = *factory->getAccessories()[0];
            EXPECT_EQ(accessory.getProductId(), head.productCode);
            EXPECT_EQ(device->getDaughtercardStatus().getCode(), 0);
            ASSERT_EQ(ids.size(), 2u);
            EXPECT_EQ(ids[1], accessory.getIdentity());
        } else {
            EXPECT_EQ(factory->getAccessories().size(), 0u);
            EXPECT_EQ(ids.size(), 1u);
            bool refused = false;
            const std::string line = "SlaveId: 0x" + [&] {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%X", head.slaveId);
                return std::string(hex);
            }() + " is not supported";
            for (const auto& printed : hostkal::printedLines()) refused |= printed.find(line) != std::string::npos;
            EXPECT_TRUE(refused) << line;
        }
        unplugAll();
    }
}

}  // namespace
