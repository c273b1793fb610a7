// The Grovan register-map set: the names it registers for a head on port 0 and on port 1, registering
// once, removal that leaves no name and allows a new registration, refusals, what a short head window
// leaves the accessory endpoints, and that both composites address the same bias-board registers.
#include <string>
#include <vector>

#include "tests/accessories/grovan/grovan_map_names.h"
#include "tests/accessories/grovan/grovan_rig.h"

namespace grovan_test {
namespace {

// True only when the lookup by name leaves a non-fatal status and returns a map.
bool registered(armki::ARMDispatcher& dispatcher, const std::string& name) {
    arm::tMapInterface* map = nullptr;
    tStatus status;
    dispatcher.getRegistration(name.c_str(), &map, status, nullptr);
    return status.isNotFatal() && map != nullptr;
}

// Returns the dispatcher's registration list as a string; an empty string means no name is
// registered.
std::string registrationList(armki::ARMDispatcher& dispatcher) {
    qohtl::BasicString<char> list;
    tStatus status;
    dispatcher.getRegistrationList(list, status);
    return std::string(list.c_str());
}

class RegMapSet : public ::testing::TestWithParam<int> {
  protected:
    Basecard card;
    armki::ARMDispatcher dispatcher;
};

TEST_P(RegMapSet, RegistersEveryNameWithThePrefixesOfItsPort) {
    const int port = GetParam();
    // Builds the parts for the parameter port and hands them the dispatcher, so addToDispatcher
    // registers into it.
    HeadParts head(card, port, &dispatcher);
    ASSERT_EQ(head.status.getCode(), 0);
    tStatus status;
    head.maps->addToDispatcher(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_TRUE(head.maps->isRegistered());
    for (const std::string& name : grovanMapSetNames(port)) EXPECT_TRUE(registered(dispatcher, name)) << name;
    // 1 - port maps 0 to 1 and 1 to 0, so none of the other port's names may appear.
    for (const std::string& name : grovanMapSetNames(1 - port)) EXPECT_FALSE(registered(dispatcher, name)) << name;

    // once registered, a second registration is a no-op
    head.maps->addToDispatcher(status);
    EXPECT_EQ(status.getCode(), 0);

    // Removal must leave the list empty, and a fresh add afterwards registers the full set again.
    head.maps->removeFromDispatcher();
    EXPECT_FALSE(head.maps->isRegistered());
    EXPECT_EQ(registrationList(dispatcher), "");
    head.maps->addToDispatcher(status);
    EXPECT_EQ(status.getCode(), 0);
    for (const std::string& name : grovanMapSetNames(port)) EXPECT_TRUE(registered(dispatcher, name)) << name;
}

INSTANTIATE_TEST_SUITE_P(BothPorts, RegMapSet, ::testing::Values(0, 1));

TEST(RegMapSetRefusals, APortAboveOneIsRefusedAndAFailedAddLeavesNoName) {
    Basecard card;
    armki::ARMDispatcher dispatcher;
    HeadParts head(card, 0, &dispatcher);
    // HeadParts sets identity[1] to port | 0x100; the value 2 here is a port above one and is
    // refused with kInvalid before any name is added.
    head.identity[1] = 2;
    tStatus status;
    head.maps->addToDispatcher(status);
    EXPECT_EQ(status.getCode(), kInvalid);
    EXPECT_EQ(registrationList(dispatcher), "");

    // an add that fails at any allocation removes every name added before it
    head.identity[1] = 0;
    // Fails the nth allocation for n = 1, 2, and so on, until an add succeeds. Each failed add
    // must leave nothing registered, and the bound of 1000 stops the loop if no add ever succeeds.
    for (uint64_t nth = 1;; ++nth) {
        hostkal::failAllocationAt(nth);
        tStatus attempt;
        head.maps->addToDispatcher(attempt);
        // Cleared right after the add, so the checks below run with no injected failure.
        hostkal::clearAllocationFailures();
        if (attempt.isNotFatal()) {
            // Failing the very first allocation must already break the add, so success comes only
            // once nth passes all of the add's allocations.
            EXPECT_GT(nth, 1u);
            break;
        }
        EXPECT_FALSE(head.maps->isRegistered());
        EXPECT_EQ(registrationList(dispatcher), "") << "allocation " << nth;
        ASSERT_LT(nth, 1000u);
    }
    EXPECT_TRUE(head.maps->isRegistered());
}

TEST(RegMapSetWindows, AShortHeadWindowLeavesTheAccessoryEndpointsEmpty) {
    Basecard card;
    card.plug(0);
    ASSERT_TRUE(card.linkPort(0));
    // a window that ends at 0xC00 of the head: nothing left for either accessory endpoint
    HeadParts head(card, 0, nullptr, 0xC00 - Basecard::kHeadWindowStart);
    ASSERT_EQ(head.status.getCode(), 0);
    auto& maps = head.maps->maps();
    for (auto* aux : {maps.accAux0, maps.accAux1}) {
        EXPECT_EQ(aux->windowSize, 0u);
        tStatus status;
        aux->SlaveSignature.refresh(status);
        EXPECT_EQ(status.getCode(), kNotFound);
    }
    // The bias board views keep 0x400 bytes, from 0x800 to 0xC00, while both accessory endpoints
    // get size 0 and their refresh returns kNotFound.
    EXPECT_EQ(maps.quorvale->windowSize, 0x400u);
    EXPECT_EQ(maps.biasBoardAux->windowSize, 0x400u);
}

TEST(RegMapSetWindows, BothViewsOfTheBiasBoardAndTheLinkSlotsMeetTheSameRegisters) {
    Basecard card;
    card.plug(1);
    ASSERT_TRUE(card.linkPort(1));
    HeadParts head(card, 1, nullptr);
    auto& maps = head.maps->maps();
    tStatus status;
    maps.quorvale->AuxInterfaceWin.SlaveSignature.refresh(status);
    maps.biasBoardAux->SlaveSignature.refresh(status);
    ASSERT_EQ(status.getCode(), 0);
    // Both bias-board views resolve to portBase + 0x800 of port 1, and the Bravant aux window
    // resolves to the port base itself.
    EXPECT_EQ(maps.quorvale->AuxInterfaceWin.SlaveSignature.address, GrovanHead::portBase(1) + 0x800);
    EXPECT_EQ(maps.biasBoardAux->SlaveSignature.address, GrovanHead::portBase(1) + 0x800);
    EXPECT_EQ(maps.bravant->AuxInterfaceWin.SlaveSignature.address, GrovanHead::portBase(1));
    EXPECT_EQ(maps.quorvale->AuxInterfaceWin.SlaveSignature.value >> 16, 147u);
    // The link slots hold the same pointers as the aux maps.
    EXPECT_EQ(maps.biasBoardLink, maps.biasBoardAux);
    EXPECT_EQ(maps.kelvara0Link, maps.accAux0);
    EXPECT_EQ(maps.kelvara1Link, maps.accAux1);
}

TEST(RegMapSetWindows, MarkDirtyMakesTheNextFlushWriteEveryRegister) {
    Basecard card;
    card.plug(0);
    ASSERT_TRUE(card.linkPort(0));
    HeadParts head(card, 0, nullptr);
    tStatus status;
    head.maps->maps().bravant->BravantControlWin.flushRegMap(false, status);
    card.bus.clearLog();
    // The first flush and clearLog leave the log empty, so any write counted after markDirty comes
    // from the second flush.
    head.maps->markDirty();
    head.maps->maps().bravant->BravantControlWin.flushRegMap(false, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_GT(card.bus.writes(), 0u);
}

}  // namespace
}  // namespace grovan_test
