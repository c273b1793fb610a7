// The composite primitive manager over fake board managers and fake primitives: commands offered to
// every board, settings routed by identifier, messages, list listeners and the settling questions.
#include <gtest/gtest.h>

#include <list>

#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/request_caps.h"
#include "core/regaccess/listmode/session.h"
#include "tests/primitives/framework/fake_managers.h"
#include "tests/primitives/framework/ifw_settling_fixture.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::CompositePrimitiveManager;
using primtest::FakeAccessoryManager;
using primtest::FakeBasecardManager;
using primtest::Journal;
using primtest::RichPrimitive;
using Strings = std::vector<std::string>;

// The not-supported code: what executeCommand reports when no board takes the command, and the
// fixed answer of the status and deploy calls.
constexpr i64 kNo = cbak::kPrimitiveNotSupported;
// Client 4, which appears as c4 in the journal entries of gains, switches and filters.
const rfvrdreserve::ReservationClientID kClient(4);

// One row of the command table: whether a basecard is present, the code each head answers, the
// status expected at the end, the journal of calls, and the byte that every reply position must
// hold.
struct CommandCase {
    const char* name;
    bool withBasecard;
    std::vector<i64> accessoryAnswers;  // in the order the heads were added
    i64 expected;
    Strings calls;
    u8 replyByte;  // what the reply holds afterwards
};

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, ExecuteCommandOffersTheCommandToEveryBoardInOrder) {
    const CommandCase& c = GetParam();
    Journal journal;
    FakeBasecardManager basecard("base", &journal);
    // std::list never moves an element when another is added, so the address passed to addManager
    // stays valid for the whole test.
    std::list<FakeAccessoryManager> heads;
    static const char* kNames[] = {"head1", "head2", "head3"};
    CompositePrimitiveManager composite(nullptr);
    tStatus status;
    if (c.withBasecard) composite.setBasecardManager(&basecard, status);
    for (size_t i = 0; i < c.accessoryAnswers.size(); ++i) {
        heads.emplace_back(kNames[i], &journal);
        heads.back().answer = c.accessoryAnswers[i];
        // Head i fills the reply with 0x10 + i, so the reply byte tells which head wrote last.
        heads.back().replyByte = static_cast<u8>(0x10 + i);
        composite.addManager(&heads.back(), status);
    }
    ASSERT_EQ(status.getCode(), 0);
    const u32 ids[] = {77, 78};
    const u8 payload[3] = {1, 2, 3};
    u8 reply[4] = {0, 0, 0, 0};
    // Ids 77 and 78, command 9, a three-byte payload and a four-byte reply; the journal shows each
    // call as command(9,2,77), that is, the command, the id count and the first id.
    composite.executeCommand(ids, 2, 9, payload, 3, reply, 4, status);
    EXPECT_EQ(status.getCode(), c.expected) << c.name;
    EXPECT_EQ(journal.calls, c.calls) << c.name;
    for (u8 byte : reply) EXPECT_EQ(byte, c.replyByte) << c.name;
}

// Together the rows give the rule: a not-supported answer lets the next board try and replaces the
// code even after a success, while the reply keeps the earlier bytes; an error stops the later
// heads; a warning is kept and the later heads still run.
INSTANTIATE_TEST_SUITE_P(
    Composite, CommandTable,
    ::testing::Values(
        CommandCase{"no managers", false, {}, kNo, {}, 0},
        CommandCase{"only the basecard", true, {}, kNo, {"base:command(9,2,77)"}, 0},
        CommandCase{"a head answers", true, {0}, 0, {"base:command(9,2,77)", "head1:command(9,2,77)"}, 0x10},
        CommandCase{"the second head answers",
                    true,
                    {kNo, 0},
                    0,
                    {"base:command(9,2,77)", "head1:command(9,2,77)", "head2:command(9,2,77)"},
                    0x11},
        CommandCase{"a later head does not understand it after an earlier success",
                    true,
                    {0, kNo},
                    kNo,
                    {"base:command(9,2,77)", "head1:command(9,2,77)", "head2:command(9,2,77)"},
                    0x10},
        CommandCase{"an error stays and the later heads see it",
                    true,
                    {-52018, 0},
                    -52018,
                    {"base:command(9,2,77)", "head1:command(9,2,77)"},
                    0},
        CommandCase{"a warning merges and the later heads still run",
                    true,
                    {7, 0},
                    7,
                    {"base:command(9,2,77)", "head1:command(9,2,77)", "head2:command(9,2,77)"},
                    0x11},
        CommandCase{"heads without the basecard",
                    false,
                    {kNo, kNo, 0},
                    0,
                    {"head1:command(9,2,77)", "head2:command(9,2,77)", "head3:command(9,2,77)"},
                    0x12}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return "case" + std::to_string(info.index); });

// Three managers over three primitives: {1,2,0} is listed by both the basecard and head 1, and the
// 128 group is split between the basecard and head 2. The composite is declared last, so it is
// destroyed before the managers and primitives it refers to.
class Composite : public ::testing::Test {
  protected:
    Composite() {
        tStatus status;
        basecard.own(&basePrim, {{1, 2, 0}, {1, 3, 0}, {128, 1, 0}});
        head1.own(&head1Prim, {{1, 2, 0}, {1, 9, 0}, {3, 1, 0}});
        head2.own(&head2Prim, {{1, 10, 0}, {128, 2, 0}});
        composite.setBasecardManager(&basecard, status);
        composite.addManager(&head1, status);
        composite.addManager(&head2, status);
        EXPECT_EQ(status.getCode(), 0);
    }
    Journal journal;
    RichPrimitive basePrim{"basePrim", &journal};
    RichPrimitive head1Prim{"head1Prim", &journal};
    RichPrimitive head2Prim{"head2Prim", &journal};
    FakeBasecardManager basecard{"base", &journal};
    FakeAccessoryManager head1{"head1", &journal};
    FakeAccessoryManager head2{"head2", &journal};
    CompositePrimitiveManager composite{nullptr};
};

TEST_F(Composite, SettingsGoToTheirOwnersOneAtATimeInListOrder) {
    // Gains are listed out of owner order; each goes to its owner in turn with one setting per
    // call (n1), so the calls follow the list, not the managers.
    const ConfigV1ki::GainSetting gains[] = {{1, {1, 10, 0}}, {2, {1, 2, 0}}, {3, {1, 9, 0}}};
    tStatus status;
    composite.setGains(gains, 3, kClient, status);
    EXPECT_EQ(status.getCode(), 0);
    // {1,2,0} is listed by the basecard and by head 1: the manager added first owns it.
    EXPECT_EQ(journal.calls, (Strings{"head2Prim:gain(1.10.0=1,n1,c4)", "basePrim:gain(1.2.0=2,n1,c4)",
                                      "head1Prim:gain(1.9.0=3,n1,c4)"}));
    journal.calls.clear();
    // Switches, filters and settling are routed the same way; settling reaches its owner without a
    // client.
    const ConfigV1ki::SwitchSetting switches[] = {{5, {128, 2, 0}}, {6, {128, 1, 0}}};
    composite.setReservableSwitches(switches, 2, kClient, status);
    const ConfigV1ki::FilterSetting filters[] = {{7, 0, {3, 1, 0}}};
    composite.setReservableFilters(filters, 1, kClient, status);
    const ConfigV1ki::SettlingSetting settling[] = {{40, 41, {1, 3, 0}}};
    composite.setSettlingAfterIO(1, settling, 1, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(journal.calls,
              (Strings{"head2Prim:rswitch(128.2.0=5,n1,c4)", "basePrim:rswitch(128.1.0=6,n1,c4)",
                       "head1Prim:rfilter(3.1.0=7,n1,c4)", "basePrim:settling(1,1.3.0=40)"}));
}

TEST_F(Composite, AnUnknownTargetEndsTheListAndTheSettingsBeforeItStay) {
    // {1,99,0} has no owner: the gain before it stays delivered and the one after it is never
    // sent.
    const ConfigV1ki::GainSetting gains[] = {{1, {1, 3, 0}}, {2, {1, 99, 0}}, {3, {1, 9, 0}}};
    tStatus status;
    composite.setGains(gains, 3, kClient, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    EXPECT_EQ(journal.calls, Strings{"basePrim:gain(1.3.0=1,n1,c4)"});
}

TEST_F(Composite, AFailingPrimitiveEndsTheList) {
    head1Prim.failWith = -52018;
    const ConfigV1ki::GainSetting gains[] = {{1, {1, 9, 0}}, {2, {1, 10, 0}}};
    tStatus status;
    composite.setGains(gains, 2, kClient, status);
    EXPECT_EQ(status.getCode(), -52018);
    // The failing call is itself journaled, and the second gain is never delivered.
    EXPECT_EQ(journal.calls.size(), 1u);
}

TEST_F(Composite, ListsAreCheckedBeforeAnythingIsDelivered) {
    struct Case {
        const ConfigV1ki::GainSetting* settings;
        u64 count;
        i64 code;
    };
    const ConfigV1ki::GainSetting one[] = {{1, {1, 3, 0}}};
    // A null list, a count one above the limit, and a huge count are each refused before delivery,
    // which also keeps a count above one from reading past the one-element array.
    for (const Case& c : {Case{nullptr, 1, cbak::kPrimitiveMissing},
                          Case{one, cbak::kMaxSettingsPerRequest + 1, cbak::kPrimitiveAllocationFailed},
                          Case{one, 0xFFFFFFFFu, cbak::kPrimitiveAllocationFailed}}) {
        tStatus status;
        composite.setGains(c.settings, static_cast<u32>(c.count), kClient, status);
        EXPECT_EQ(status.getCode(), c.code) << c.count;
    }
    EXPECT_TRUE(journal.calls.empty());
}

TEST_F(Composite, AfterARefreshTheIdentifiersOfAGoneHeadAreUnknown) {
    tStatus status;
    // The refresh keeps the basecard and forgets both heads; adding head 2 back gives two
    // managers, and identifiers that only head 1 listed are then not found.
    composite.refreshAccessoryManagers(status);
    composite.addManager(&head2, status);  // head 1 was unplugged
    EXPECT_EQ(composite.managerCount(), 2u);
    EXPECT_EQ(composite.findManager({1, 9, 0}, status), nullptr);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    tStatus fresh;
    // {1,2,0} is now reached only through the basecard.
    EXPECT_EQ(composite.findManager({1, 2, 0}, fresh), &basecard);
    EXPECT_EQ(composite.findManager({1, 10, 0}, fresh), &head2);
}

TEST_F(Composite, AForgottenBasecardManagerIsNotAddedBackByARefresh) {
    // The board's manager goes at a stop while the composite stays: a refresh after must not reach it.
    tStatus status;
    // With the basecard manager forgotten, the refresh has nothing to keep.
    composite.setBasecardManager(nullptr, status);
    composite.refreshAccessoryManagers(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(composite.managerCount(), 0u);
    tStatus lookup;
    EXPECT_EQ(composite.findManager({1, 2, 0}, lookup), nullptr);
}

TEST_F(Composite, AbsentManagersAreSkippedEverywhere) {
    CompositePrimitiveManager empty(nullptr);
    tStatus status;
    empty.setBasecardManager(nullptr, status);
    empty.addManager(nullptr, status);
    empty.refreshAccessoryManagers(status);  // no basecard manager yet: nothing to add back
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(empty.managerCount(), 0u);
    const u32 ids[] = {1};
    // With no managers, a message succeeds with nothing sent, a command is not supported, and the
    // settled time reports a missing primitive.
    empty.sendMessage(2, 0, ids, 1, 1, ConfigV1ki::SessionInformation::none(), status);
    EXPECT_EQ(status.getCode(), 0);
    empty.executeCommand(ids, 1, 1, nullptr, 0, nullptr, 0, status);
    EXPECT_EQ(status.getCode(), kNo);
    u32 time = 0;
    tStatus clock;
    empty.getTimeSettled(1u, time, clock);
    EXPECT_EQ(clock.getCode(), cbak::kPrimitiveMissing);
}

TEST_F(Composite, MessagesReachEveryManagerInListOrder) {
    tStatus status;
    const u32 ids[] = {5};
    composite.sendMessage(2, 0, ids, 1, 6, ConfigV1ki::SessionInformation::none(), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(journal.calls, (Strings{"base:sendMessage", "head1:sendMessage", "head2:sendMessage"}));
    tStatus tooMany;
    // One id count above the limit is refused with the allocation failure code, as over-long
    // setting lists are.
    composite.sendMessage(2, 0, ids, static_cast<u32>(cbak::kMaxMessageIds + 1), 6,
                          ConfigV1ki::SessionInformation::none(), tooMany);
    EXPECT_EQ(tooMany.getCode(), cbak::kPrimitiveAllocationFailed);
}

TEST_F(Composite, TheFixedAnswers) {
    // Loops over member-function pointers so that each of the three calls is checked the same way.
    for (void (CompositePrimitiveManager::*op)(tStatus&) :
         {&CompositePrimitiveManager::checkStatus, &CompositePrimitiveManager::checkStatusWithContext,
          &CompositePrimitiveManager::deploySettings}) {
        tStatus status;
        (composite.*op)(status);
        EXPECT_EQ(status.getCode(), kNo);
    }
}

// A session of one list-mode subsystem; nothing of the engine is used.
class ListSession final : public listmodek::Session {
  public:
    // No engine and no context: the session carries only the subsystem id that the composite
    // dispatches on.
    explicit ListSession(u8 id) : listmodek::Session(nullptr, nullptr, id) {}
};

TEST_F(Composite, ListListenersFollowTheSessionsEngine) {
    tStatus status;
    ListSession acquisition(21);
    // Before setIFWResources is called, this adds no listeners.
    composite.addListListeners(acquisition, status);
    EXPECT_TRUE(journal.calls.empty());  // without resources nothing happens
    // Allocated with the framework's new and handed to the composite in a SharedPtr built with the
    // same status.
    primtest::FakeEngineResources* resources = new (status, true) primtest::FakeEngineResources();
    composite.setIFWResources(qohtl::SharedPtr<nVEXAK000::iEngineSettlingResources>(resources, status),
                              status);
    composite.addListListeners(acquisition, status);
    // Session 21 gives each manager an acquisition listener and a common listener, in manager
    // order.
    EXPECT_EQ(journal.calls,
              (Strings{"base:acq", "base:common", "head1:acq", "head1:common", "head2:acq", "head2:common"}));
    journal.calls.clear();
    ListSession generation(22);
    composite.addListListeners(generation, status);
    // Session 22 gives generation listeners in place of acquisition ones, still six calls in all.
    EXPECT_EQ(journal.calls.front(), "base:gen");
    EXPECT_EQ(journal.calls.size(), 6u);
    ListSession other(23);
    composite.addListListeners(other, status);
    // Session 23 belongs to no engine and is reported with kListContextOfNoEngine.
    EXPECT_EQ(status.getCode(), cbak::kListContextOfNoEngine);
}

}  // namespace
