// The basecard register-map set: its 84 registrations by name and order, their removal, and a failed
// construction or add at every allocation leaving no name behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/kal/kal_control.h"
#include "tests/basecard/basecard_fixture.h"

namespace {

using nQOAPALS100::tStatus;

std::vector<std::string> names(armki::ARMDispatcher& dispatcher) {
    std::vector<std::string> out;
    for (uint64_t i = 0; dispatcher.getNameAt(i) != nullptr; ++i) out.emplace_back(dispatcher.getNameAt(i));
    return out;
}

size_t countOf(const std::vector<std::string>& list, const std::string& name) {
    return static_cast<size_t>(std::count(list.begin(), list.end(), name));
}

class RegMapSet : public basecard_test::PluggedCard {};

TEST_F(RegMapSet, EightyFourRegistrationsInOrderAndNoneAfterStop) {
    plug();
    const std::vector<std::string> list = names(device->getArmDispatcher());
    ASSERT_EQ(list.size(), 84u);
    EXPECT_EQ(list.front(), "Tallowby_HostRegMap");
    // The host tree's 15, then the daughter containers in member order.
    EXPECT_EQ(list.at(15).rfind("Modem_ModemTransmitRegMap", 0), 0u) << list.at(15);
    // The tree's last two registrations, then the same two names again, then the clock chip.
    EXPECT_EQ(list.at(79), "DioAux0_AuxInterfaceRegMap");
    EXPECT_EQ(list.at(80), "DioAux1_AuxInterfaceRegMap");
    EXPECT_EQ(list.at(81), "DioAux0_AuxInterfaceRegMap");
    EXPECT_EQ(list.at(82), "DioAux1_AuxInterfaceRegMap");
    EXPECT_EQ(list.back(), "TICDCE18005RegMap");
    EXPECT_EQ(countOf(list, "TallowbyBrigoCoreRegMap"), 0u);
    // The list mode snoops the tree's IF setup map; it registers no map of its own.
    EXPECT_EQ(countOf(list, "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap"), 1u);
    EXPECT_EQ(countOf(list, "IfSetupRegMap"), 0u);
    for (const char* prefix : {"Tallowby_", "Modem_", "If_", "Lo1_", "DioAux0_", "DioAux1_"}) {
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }))
            << prefix;
    }

    // Adding again changes nothing.
    tStatus again;
    device->getRegMapSupport()->addToDispatcher(again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_EQ(device->getArmDispatcher().getNumberOfRegistrations(), 84u);

    device->stop(nVEXAK000::tEventDescriptor{});
    EXPECT_EQ(device->getArmDispatcher().getNumberOfRegistrations(), 0u);
}

TEST_F(RegMapSet, DioAuxMapsSitInTheDioEndpointAndItsSlotsPointAtThem) {
    plug();
    nTessorBoard::tTessorBoard& b = *board();
    auto& dio = b.hostMap->DioConfigEndpointWin;
    EXPECT_EQ(dio.AuxBusSlot0, b.dioAux0);
    EXPECT_EQ(dio.AuxBusSlot1, b.dioAux1);
    EXPECT_EQ(b.dioAux0->SlaveSignature.address, 0x8000u);
    EXPECT_EQ(b.dioAux1->SlaveSignature.address, 0x9000u);
}

// Every allocation of the set's construction and registration made to fail in turn: the add never
// leaves a registration, and the set always goes cleanly.
TEST_F(RegMapSet, AnAllocationFailureAtEachStepLeavesNoRegistration) {
    plug();
    armki::ARMDispatcher dispatcher;
    bool completed = false;
    for (uint64_t nth = 1; nth < 2000 && !completed; ++nth) {
        SCOPED_TRACE(nth);
        tStatus status;
        hostkal::failAllocationAt(nth);
        auto* set = new (status, true) nVEXAK000::tTessorRegMapSupport(
            *device, dispatcher, device->getBoardSupport()->getTICDCE18005Accessor(status), status);
        if (set != nullptr) set->addToDispatcher(status);
        hostkal::failAllocationAt(0);
        if (status.isSuccess()) {
            completed = true;
            EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 84u);
        } else {
            EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
            EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
            if (set != nullptr) EXPECT_FALSE(set->isInDispatcher());
        }
        delete set;
        EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
    }
    EXPECT_TRUE(completed);
}

}  // namespace
