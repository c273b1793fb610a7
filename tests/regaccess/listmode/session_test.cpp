// List-mode sessions and the resources that make them, against the virtual engine through the
// register port: a session's whole life, listeners that refuse at each stage and the roll-back each
// refusal causes, two clients on one engine, and clean-up at destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regaccess/listmode/listmode_resources.h"
#include "core/regaccess/listmode/listmode_codes.h"
#include "host/hw/ifw/list_executor.h"
#include "regaccess/ifw/ifw_fixture.h"

namespace ifwtest {
namespace {

using listmodek::ListModeResources;
using listmodek::Session;
using Journal = std::vector<std::string>;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

// A state listener and a snooping listener in one, journaling "<name>.<op>" and failing the op named
// in fail. As a snooper it compiles one register write through the inserter it was given when started.
class Listener final : public listmodek::iListStateListener, public listmodek::iListSnoopingListener {
  public:
    Listener(std::string n, Journal& j) : name(std::move(n)), journal(j) {}
    void saveDeployedSettings(tStatus& s) override { op("save", s, true); }
    void restoreDeployedSettings(tStatus& s) override { op("restore", s, true); }
    void onListInitiate(tStatus& s) override { op("initiate", s, false); }
    void onListAbort(tStatus& s) override { op("abort", s, false); }
    void onStartCommitSnooping(listmodek::iListInstructionInserter* i, tStatus& s) override {
        op("start", s, false);
        if (s.isNotFatal()) inserter = i;
    }
    void onStopCommitSnooping(tStatus& s) override {
        op("stop", s, false);
        inserter = nullptr;
    }
    std::string name;
    Journal& journal;
    std::string fail;
    listmodek::iListInstructionInserter* inserter = nullptr;

  private:
    void op(const char* what, tStatus& s, bool returnsOnError) {
        if (returnsOnError && s.isFatal()) return;
        journal.push_back(name + "." + what);
        if (fail == what) QO_SET_STATUS(s, -4242);
    }
};

class ListSession : public PortBench {
  protected:
    void SetUp() override {
        PortBench::SetUp();
        layout = hosthw::ifw::installStandardLayout(space);
        ASSERT_EQ(makePort(), 0);
        tStatus status;
        map.reset(new (status, true) qoifw::SubsystemMap(port.get(), status));
        ASSERT_EQ(status.getCode(), 0);
        resources.reset(new (status, true) ListModeResources(port.get(), map->getContext(0, status)));
    }
    void TearDown() override {
        for (Session* s : sessions) delete s;
        resources.reset();
        PortBench::TearDown();
    }
    Session* open(std::vector<qoifw::PathElement> elements, tStatus& status) {
        listmodek::Path path;
        tStatus scratch;
        for (const auto& e : elements) path.push_back(e, scratch);
        Session* s = resources->createSession(path, status);
        if (s != nullptr) sessions.push_back(s);
        return s;
    }
    Session* open110() {
        tStatus status;
        Session* s = open({{110, 0}}, status);
        EXPECT_EQ(status.getCode(), 0);
        return s;
    }
    void attach(Session* s, std::vector<Listener*> listeners) {
        tStatus status;
        for (Listener* l : listeners) {
            s->addStateListener(l, status);
            s->addSnoopingListener(l, status);
        }
    }
    Writes controlWrites() {
        Writes out;
        for (const auto& w : layout.listMode->writes())
            if (w.first == 3) out.push_back(w);
        return out;
    }
    void close(Session* s) {
        sessions.erase(std::find(sessions.begin(), sessions.end(), s));
        delete s;
    }

    hosthw::ifw::StandardLayout layout;
    CorePtr<qoifw::SubsystemMap> map;
    CorePtr<ListModeResources> resources;
    std::vector<Session*> sessions;
    Journal journal;
};

TEST_F(ListSession, AWholeLife) {
    Session* s = open110();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getSubsystemId(), 1);
    Listener a("a", journal), b("b", journal);
    attach(s, {&a, &b});
    tStatus status;
    listmodek::CommandControlTraits traits{};
    s->getTraits(&traits, status);
    EXPECT_EQ(traits.tickMultiplier, 40);
    const u64 settings[2] = {5, 7};
    s->deployListSettings(settings, status);

    s->startCommitSnooping(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_TRUE(s->isCommitSnooping());
    EXPECT_EQ(journal, (Journal{"a.save", "b.save", "a.start", "b.start"}));
    // Between the client's calls the snoopers pause; inside them they compile.
    s->stopSnoopingListeners();
    s->startSnoopingListeners(status);
    s->setListStepUnderCompile(0, status);
    a.inserter->insertWrite(1, 0x1010, 0xAB, status);
    s->setListStepUnderCompile(1, status);
    s->waitForListTrigger(2, status);
    s->stopCommitSnooping(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_FALSE(s->isCommitSnooping());
    EXPECT_EQ(journal, (Journal{"a.save", "b.save", "a.start", "b.start", "a.stop", "b.stop", "a.start", "b.start",
                                "a.restore", "b.restore", "a.stop", "b.stop"}));

    // The list as user space reads it back: the opening step 0 closed with a filler, step 0 again
    // with the write, step 1 with the trigger wait.
    const u32 words = s->getBufferSizeInElements(status);
    const u64* list = s->getBufferContents(status);
    ASSERT_EQ(words, 12u);
    EXPECT_EQ(list[0], 1u);
    EXPECT_EQ(list[3], 0x0000010000000000ull);
    EXPECT_EQ(list[4], 1u);
    EXPECT_EQ(list[6], 0xABu);
    EXPECT_EQ(list[7], 0x0002000100001010ull);
    EXPECT_EQ(list[8], 1ull | uint64_t{1} << 32);
    EXPECT_EQ(list[10], uint64_t{0x82} << 32);  // trigger 2, byte 12
    EXPECT_EQ(list[11], 0x0004010000000000ull);
    EXPECT_TRUE(layout.listMode->writes().empty());  // compiling touches no engine register

    s->commit(status);
    EXPECT_EQ(layout.listMode->writes(), (Writes{{4, 0x0000000700000005ull}, {3, 0}, {3, 8}, {3, 0}}));
    journal.clear();
    s->initiate(status);
    EXPECT_TRUE(s->isListInitiated());
    EXPECT_EQ(journal, (Journal{"a.initiate", "b.initiate"}));
    EXPECT_EQ(controlWrites().back().second, 0x10u);
    layout.listMode->setRegister(2, 3);
    EXPECT_EQ(s->readStepInProgress(status), 3u);
    s->abort(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_FALSE(s->isListInitiated());
    EXPECT_EQ(journal, (Journal{"a.initiate", "b.initiate", "a.abort", "b.abort"}));
    EXPECT_EQ(controlWrites().back().second, 0u);
    EXPECT_TRUE(s->readListIsDone(status));
    // Aborting again does nothing.
    journal.clear();
    s->abort(status);
    EXPECT_TRUE(journal.empty());
}

struct Refusal {
    const char* name;
    const char* stage;  // the op listener b refuses
    Journal expected;
};

class RefusingListener : public ListSession, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusingListener, RollsBackWhatItMust) {
    Session* s = open110();
    Listener a("a", journal), b("b", journal), c("c", journal);
    b.fail = GetParam().stage;
    attach(s, {&a, &b, &c});
    tStatus status;
    const std::string stage = GetParam().stage;
    if (stage == "initiate") {
        s->initiate(status);
        EXPECT_FALSE(s->isListInitiated());
        EXPECT_TRUE(controlWrites().empty());  // the engine was not started
        tStatus again;
        s->abort(again);  // not initiated: no listener is told a second abort
    } else {
        s->startCommitSnooping(status);
        EXPECT_FALSE(s->isCommitSnooping());
        tStatus probe;
        s->waitForListTrigger(1, probe);
        EXPECT_EQ(probe.getCode(), listmodek::kStatusNotCompiling);  // the assembler was left idle
    }
    EXPECT_EQ(status.getCode(), -4242);
    EXPECT_EQ(journal, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, RefusingListener,
    ::testing::Values(Refusal{"Save", "save", {"a.save", "b.save"}},
                      Refusal{"StartSnooping", "start", {"a.save", "b.save", "c.save", "a.start", "b.start", "a.stop"}},
                      Refusal{"Initiate", "initiate", {"a.initiate", "b.initiate", "a.abort"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(ListSession, RefusalsAtRestoreStopAndAbort) {
    Session* s = open110();
    Listener a("a", journal), b("b", journal);
    attach(s, {&a, &b});
    tStatus status;
    s->startCommitSnooping(status);
    // Restore refused: step 0 gets no header of its own.
    b.fail = "restore";
    tStatus restore;
    s->setListStepUnderCompile(0, restore);
    EXPECT_EQ(restore.getCode(), -4242);
    EXPECT_EQ(s->getBufferSizeInElements(status), 2u);
    // Stop refused: every snooper is stopped anyway and the list is closed.
    b.fail = "stop";
    journal.clear();
    tStatus stop;
    s->stopCommitSnooping(stop);
    EXPECT_EQ(stop.getCode(), -4242);
    EXPECT_EQ(journal, (Journal{"a.stop", "b.stop"}));
    EXPECT_FALSE(s->isCommitSnooping());
    // Abort refused by the first listener: the second is told too, the engine is stopped, and the
    // session stays initiated so that the client can abort again.
    a.fail = "abort";
    b.fail.clear();
    s->initiate(status);
    journal.clear();
    tStatus abort;
    s->abort(abort);
    EXPECT_EQ(abort.getCode(), -4242);
    EXPECT_EQ(journal, (Journal{"a.abort", "b.abort"}));
    EXPECT_EQ(controlWrites().back().second, 0u);
    EXPECT_TRUE(s->isListInitiated());
    a.fail.clear();
    tStatus again;
    s->abort(again);
    EXPECT_FALSE(s->isListInitiated());
}

// An engine that refuses one write of the start sequence. The port refuses everything after its error
// (so the engine keeps the writes before the refused one, and the caller and every later reader are
// told). Before any start bit went out, the session is not initiated and every listener that was told
// the start is told the abort. Once a start bit went out (a refused write may have landed), the stop
// the roll-back sends is refused too: the list may run, so the session stays initiated with its
// listeners told the start and not the end (not even by its client's abort while the port refuses it),
// and its client's abort stops the engine once the port answers again.
struct RefusedStart {
    const char* name;
    bool committedFirst;  // a commit before leaves the control word clean: the first write is the start
    uint64_t refused;     // the index of the refused control write
    bool startSent;       // a write carrying a start bit was sent
};

class RefusedEngineStart : public ListSession, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(RefusedEngineStart, LeavesTheSessionAndItsListenersAsTheyWere) {
    const RefusedStart& c = GetParam();
    const Writes fresh = {{3, 0}, {3, 1}, {3, 0}, {3, 0x10}, {3, 0x12}, {3, 0x10}};
    const Writes clean(fresh.begin() + 1, fresh.end());
    const Writes& sequence = c.committedFirst ? clean : fresh;
    Session* s = open110();
    Listener a("a", journal), b("b", journal);
    attach(s, {&a, &b});
    tStatus status;
    if (c.committedFirst) s->commit(status);
    ASSERT_EQ(status.getCode(), 0);
    const size_t before = controlWrites().size();
    space.injectError(1, 0x3003, 7, 1, c.refused);
    s->initiate(status);
    EXPECT_EQ(status.getCode(), qoifw::kStatusInstructionError);
    Writes all = controlWrites();
    EXPECT_EQ(Writes(all.begin() + before, all.end()), Writes(sequence.begin(), sequence.begin() + c.refused));
    if (!c.startSent) {
        EXPECT_FALSE(s->isListInitiated());
        EXPECT_EQ(journal, (Journal{"a.initiate", "b.initiate", "a.abort", "b.abort"}));
        // Nothing is left to abort: no listener is told twice, the engine is not touched.
        journal.clear();
        tStatus abort;
        s->abort(abort);
        EXPECT_EQ(abort.getCode(), 0);
        EXPECT_TRUE(journal.empty());
        EXPECT_EQ(controlWrites().size(), all.size());
        ASSERT_EQ(resynchronize(), 0);
    } else {
        EXPECT_TRUE(s->isListInitiated());
        EXPECT_EQ(journal, (Journal{"a.initiate", "b.initiate"}));
        EXPECT_TRUE(s->getCommandControl()->isListStarted());
        // The port still refuses: the abort fails, the list may still run, so no listener is told its
        // end and the session stays initiated.
        journal.clear();
        tStatus refusedAbort;
        s->abort(refusedAbort);
        EXPECT_EQ(refusedAbort.getCode(), qoifw::kStatusInstructionError);
        EXPECT_TRUE(s->isListInitiated());
        EXPECT_TRUE(s->getCommandControl()->isListStarted());
        EXPECT_TRUE(journal.empty());
        // Once the port answers, the abort reaches the engine.
        ASSERT_EQ(resynchronize(), 0);
        journal.clear();
        const size_t stopped = controlWrites().size();
        tStatus abort;
        s->abort(abort);
        EXPECT_EQ(abort.getCode(), 0);
        EXPECT_FALSE(s->isListInitiated());
        EXPECT_EQ(journal, (Journal{"a.abort", "b.abort"}));
        all = controlWrites();
        bool abortPulsed = false;
        for (size_t i = stopped; i < all.size(); ++i) abortPulsed = abortPulsed || (all[i].second & 4) != 0;
        EXPECT_TRUE(abortPulsed);
    }

    tStatus next;
    s->initiate(next);
    EXPECT_EQ(next.getCode(), 0);
    EXPECT_TRUE(s->isListInitiated());
    const size_t restarted = all.size();
    all = controlWrites();
    // After the abort the control word is clean; after a refused write it is written whole first.
    EXPECT_EQ(Writes(all.begin() + restarted, all.end()), c.startSent ? clean : fresh);
    close(s);  // its abort tells the listeners while they still exist
}

INSTANTIATE_TEST_SUITE_P(
    Writes, RefusedEngineStart,
    ::testing::Values(RefusedStart{"TheClearBeforeTheStart", false, 0, false},
                      RefusedStart{"TheFirstStartBit", true, 0, true}, RefusedStart{"TheFirstStartBitsEnd", true, 1, true},
                      RefusedStart{"TheRunningBit", true, 2, true}, RefusedStart{"TheSecondStartBit", true, 3, true},
                      RefusedStart{"TheSecondStartBitsEnd", true, 4, true}),
    [](const ::testing::TestParamInfo<RefusedStart>& info) { return std::string(info.param.name); });

// Two clients on one engine share its listeners (the subsystem's). The second client's start refused
// before any start bit went out leaves the first client's running list as it was: its listeners are not
// told an abort, and the first session stays initiated.
TEST_F(ListSession, ARefusedStartOfASecondClientLeavesTheRunningListsListenersActive) {
    Session* first = open110();
    Session* second = open110();
    Listener shared("a", journal);
    attach(first, {&shared});
    attach(second, {&shared});
    tStatus status;
    first->commit(status);
    first->initiate(status);
    ASSERT_EQ(status.getCode(), 0);
    // A refused commit strobe leaves the control word dirty; the port is synchronised after it.
    space.injectError(1, 0x3003, 7, 1);
    tStatus strobe;
    first->pulseControlStrobe(strobe);
    EXPECT_EQ(strobe.getCode(), qoifw::kStatusInstructionError);
    ASSERT_EQ(resynchronize(), 0);
    journal.clear();
    // The second start's first write (the control word without a start bit) is refused.
    space.injectError(1, 0x3003, 7, 1);
    tStatus refused;
    second->initiate(refused);
    EXPECT_EQ(refused.getCode(), qoifw::kStatusInstructionError);
    EXPECT_FALSE(second->isListInitiated());
    EXPECT_TRUE(first->isListInitiated());
    EXPECT_EQ(journal, (Journal{"a.initiate"}));
    ASSERT_EQ(resynchronize(), 0);
    close(second);
    close(first);  // its abort tells the listener while it still exists
}

// An abort whose wait for the list's end times out does not know the list ended: the session stays
// initiated and its listeners active; the next abort that sees the list end tells them.
TEST_F(ListSession, AnAbortThatTimesOutLeavesTheListenersActiveAndStaysInitiated) {
    Session* s = open110();
    Listener a("a", journal);
    attach(s, {&a});
    tStatus status;
    s->initiate(status);
    layout.listMode->options().neverDone = true;
    journal.clear();
    tStatus abort;
    s->abort(abort);
    EXPECT_EQ(abort.getCode(), -52007);
    EXPECT_TRUE(s->isListInitiated());
    EXPECT_TRUE(journal.empty());
    layout.listMode->options().neverDone = false;
    tStatus again;
    s->abort(again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_FALSE(s->isListInitiated());
    EXPECT_EQ(journal, (Journal{"a.abort"}));
}

// While one client's list may run on the engine, the listeners (the subsystem's) are told no end by
// another client's session: not by the roll-back of a start a listener refused, nor by the clean-up of
// an open commit when its session is destroyed.
TEST_F(ListSession, AnotherSessionTellsTheListenersOfARunningListNoEnd) {
    Session* first = open110();
    Session* second = open110();
    Listener shared("a", journal), refusing("b", journal);
    attach(first, {&shared});
    attach(second, {&shared, &refusing});
    tStatus status;
    first->initiate(status);
    ASSERT_EQ(status.getCode(), 0);
    journal.clear();
    refusing.fail = "initiate";
    tStatus refused;
    second->initiate(refused);
    EXPECT_EQ(refused.getCode(), -4242);
    EXPECT_FALSE(second->isListInitiated());
    EXPECT_EQ(journal, (Journal{"a.initiate", "b.initiate"}));
    refusing.fail.clear();
    second->startCommitSnooping(status);
    ASSERT_EQ(status.getCode(), 0);
    journal.clear();
    close(second);
    for (const std::string& entry : journal) EXPECT_EQ(entry.find(".abort"), std::string::npos) << entry;
    EXPECT_TRUE(first->isListInitiated());
    journal.clear();
    close(first);  // its abort ends the list and tells the listener
    EXPECT_EQ(journal, (Journal{"a.abort"}));
}

TEST_F(ListSession, ASecondCommitOnTheEngineIsRefusedBeforeAnythingIsTouched) {
    Session* first = open110();
    Session* second = open110();
    Listener a("a", journal), b("b", journal);
    attach(first, {&a});
    attach(second, {&b});
    EXPECT_EQ(first->getCommandControl(), second->getCommandControl());
    tStatus status;
    first->startCommitSnooping(status);
    ASSERT_EQ(status.getCode(), 0);
    a.inserter->insertWrite(1, 0x10, 1, status);
    tStatus refused;
    second->startCommitSnooping(refused);
    EXPECT_EQ(refused.getCode(), -52031);
    EXPECT_EQ(journal, (Journal{"a.save", "a.start"}));
    // The first client's commit goes on undisturbed.
    first->stopCommitSnooping(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(first->getBufferSizeInElements(status), 4u);  // step 0 with the write
    // Its own second start while open is refused too.
    first->startCommitSnooping(status);
    tStatus again;
    first->startCommitSnooping(again);
    EXPECT_EQ(again.getCode(), -52031);
    first->stopCommitSnooping(status);
}

// While one client holds the engine's open commit, another client's compile calls are refused as
// the start of its own commit is: nothing lands in the open list and none of its listeners is told.
struct ForeignCall {
    const char* name;
    void (*call)(Session& s, tStatus& status);
};

class ForeignCompileCall : public ListSession, public ::testing::WithParamInterface<ForeignCall> {};

TEST_P(ForeignCompileCall, IsRefusedWhileAnotherSessionHoldsTheCommit) {
    Session* holder = open110();
    Session* other = open110();
    Listener a("a", journal), b("b", journal);
    attach(holder, {&a});
    attach(other, {&b});
    tStatus status;
    holder->startCommitSnooping(status);
    ASSERT_EQ(status.getCode(), 0);
    holder->setListStepUnderCompile(1, status);
    const u32 before = holder->getBufferSizeInElements(status);
    journal.clear();
    tStatus refused;
    GetParam().call(*other, refused);
    EXPECT_EQ(refused.getCode(), -52031);
    EXPECT_EQ(holder->getBufferSizeInElements(status), before);
    EXPECT_TRUE(journal.empty());
    // The holder's own call is compiled, and once the commit is closed the other client is told there
    // is no compilation, as before.
    tStatus own;
    GetParam().call(*holder, own);
    EXPECT_EQ(own.getCode(), 0);
    EXPECT_GT(holder->getBufferSizeInElements(status), before);
    holder->stopCommitSnooping(status);
    EXPECT_EQ(status.getCode(), 0);
    tStatus idle;
    GetParam().call(*other, idle);
    EXPECT_EQ(idle.getCode(), listmodek::kStatusNotCompiling);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ForeignCompileCall,
    ::testing::Values(
        ForeignCall{"StepZero", [](Session& s, tStatus& st) { s.setListStepUnderCompile(0, st); }},
        ForeignCall{"StepTwo", [](Session& s, tStatus& st) { s.setListStepUnderCompile(2, st); }},
        ForeignCall{"WaitForTrigger", [](Session& s, tStatus& st) { s.waitForListTrigger(1, st); }},
        ForeignCall{"ReadyForTrigger", [](Session& s, tStatus& st) { s.readyForListTrigger(1, st); }},
        ForeignCall{"GenerateEvent", [](Session& s, tStatus& st) { s.generateListEvent(1, st); }}),
    [](const ::testing::TestParamInfo<ForeignCall>& info) { return std::string(info.param.name); });

TEST_F(ListSession, APausedSnooperFailureSurfacesOnceAtStop) {
    Session* s = open110();
    Listener a("a", journal);
    attach(s, {&a});
    tStatus status;
    s->startCommitSnooping(status);
    a.fail = "stop";
    s->stopSnoopingListeners();
    EXPECT_EQ(s->getSnoopCode(), -4242);
    a.fail.clear();
    tStatus stop;
    s->stopCommitSnooping(stop);
    EXPECT_EQ(stop.getCode(), -4242);
    EXPECT_EQ(s->getSnoopCode(), 0);
    tStatus again;
    s->stopCommitSnooping(again);
    EXPECT_EQ(again.getCode(), 0);
}

TEST_F(ListSession, StepIdsAndStepZeroRestore) {
    Session* s = open110();
    Listener a("a", journal);
    attach(s, {&a});
    tStatus status;
    s->startCommitSnooping(status);
    journal.clear();
    s->setListStepUnderCompile(1, status);
    EXPECT_TRUE(journal.empty());
    tStatus wide;
    s->setListStepUnderCompile(0x100000000ull, wide);
    EXPECT_EQ(wide.getCode(), -52005);
    s->stopCommitSnooping(status);
    EXPECT_EQ(s->getBufferSizeInElements(status), 8u);  // step 0 filler, step 1 filler: no third header
}

TEST_F(ListSession, DestructionCleansUpUnlessToldNotTo) {
    Session* s = open110();
    Listener a("a", journal);
    attach(s, {&a});
    tStatus status;
    s->initiate(status);
    s->startCommitSnooping(status);
    journal.clear();
    close(s);
    // Its list runs: the commit's clean-up tells the listener no end; the stop does, once it landed.
    EXPECT_EQ(journal, (Journal{"a.restore", "a.stop", "a.abort"}));
    EXPECT_EQ(controlWrites().back().second, 0u);

    Session* quiet = open110();
    attach(quiet, {&a});
    quiet->initiate(status);
    quiet->startCommitSnooping(status);
    journal.clear();
    space.takeLog();
    quiet->setCleanupMode(static_cast<u32>(-52009));
    close(quiet);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(space.takeLog().empty());
}

// A session destroyed with its commit open runs the all-or-nothing initiate: a listener that refuses
// has rolled back those before it, and no listener is told the abort a second time.
TEST_F(ListSession, DestructionWithARefusedInitiateAbortsOnlyThoseThatAccepted) {
    Session* s = open110();
    Listener a("a", journal), b("b", journal), c("c", journal);
    attach(s, {&a, &b, &c});
    tStatus status;
    s->startCommitSnooping(status);
    ASSERT_EQ(status.getCode(), 0);
    b.fail = "initiate";
    journal.clear();
    close(s);
    EXPECT_EQ(journal, (Journal{"a.restore", "b.restore", "c.restore", "a.stop", "b.stop", "c.stop", "a.initiate",
                                "b.initiate", "a.abort"}));
    EXPECT_TRUE(controlWrites().empty());  // never initiated: the engine is not touched
}

TEST_F(ListSession, ACompiledListRunsOnTheVirtualEngineInHardwareOrder) {
    Session* s = open110();
    Listener a("a", journal);
    attach(s, {&a});
    tStatus status;
    s->startCommitSnooping(status);
    s->setListStepUnderCompile(1, status);
    // What snooped register traffic makes of a write, an armed read, a wait and a checked read.
    a.inserter->insertWrite(1, 0x1010, 0x55, status);
    a.inserter->setPollForNextRead(10, 0x1, 0x1, false, 0, status);
    a.inserter->insertRead(1, 0x1020, status);
    a.inserter->clearPollForNextRead();
    a.inserter->insertDelay(2, status);
    a.inserter->setStatusCheckForNextRead(0x2, 0x2, 5, false, 0, status);
    a.inserter->insertRead(1, 0x1030, status);
    a.inserter->clearStatusCheckForNextRead();
    s->generateListEvent(1, status);
    s->stopCommitSnooping(status);
    ASSERT_EQ(status.getCode(), 0);

    // User space fetches the list and hands it to the engine.
    const u64* words = s->getBufferContents(status);
    const std::vector<uint64_t> list(words, words + s->getBufferSizeInElements(status));
    space.takeLog();
    space.execute(1, 0x1020, 0x1, false, false);  // the polled bit is already set
    space.takeLog();
    const auto events = hosthw::ifw::ListExecutor::run(space, list, layout.listMode);
    using K = hosthw::ifw::ListEvent;
    std::vector<K::Kind> kinds;
    for (const auto& e : events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<K::Kind>{K::kStep, K::kFiller, K::kStep, K::kWrite, K::kPoll, K::kDelay, K::kCheck,
                                           K::kEvent}));
    EXPECT_TRUE(events[4].met);
    EXPECT_EQ(events[5].value, 80u);  // 2 units of 40 ticks
    EXPECT_FALSE(events[6].met);      // bit 1 of 0x1030 is clear: the check trips
    const auto log = space.takeLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].read);
    EXPECT_EQ(log[0].address, 0x1010u);
    EXPECT_EQ(log[1].address, 0x1020u);
    EXPECT_EQ(log[2].address, 0x1030u);
    // The tripped check shows in the engine's status word, and the session reads it back.
    u32 word = 0;
    u64 low = 0, high = 0;
    s->readDeviceStatus(&word, &low, &high, status);
    EXPECT_EQ(word, 1u << 5);
    EXPECT_EQ(low, 0x1030u);
    EXPECT_EQ(s->readStepInProgress(status), 1u);
}

TEST_F(ListSession, PathsAndSharedEngineResources) {
    tStatus bad;
    EXPECT_EQ(open({{2400, 0}, {108, 0}}, bad), nullptr);
    EXPECT_EQ(bad.getCode(), -52005);
    tStatus empty;
    EXPECT_EQ(open({}, empty), nullptr);
    EXPECT_EQ(empty.getCode(), -52005);
    tStatus missing;
    EXPECT_EQ(open({{2400, 0}, {110, 0}}, missing), nullptr);
    EXPECT_EQ(missing.getCode(), 0);

    space.takeLog();
    Session* one = open110();
    Session* two = open110();
    tStatus other;
    Session* three = open({{2404, 0}}, other);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->getSubsystemId(), 2);
    EXPECT_EQ(one->getCommandControl(), two->getCommandControl());
    EXPECT_NE(one->getCommandControl(), three->getCommandControl());
    int capabilityReads = 0;
    for (const auto& e : space.takeLog()) capabilityReads += e.read && e.subsystem == 1 && e.address == 0x3000;
    EXPECT_EQ(capabilityReads, 1);
    EXPECT_EQ(resources->getEntryCount(), 2u);
    tStatus done;
    EXPECT_TRUE(resources->allListsDone(done));  // idle engines report done
    tStatus running;
    one->initiate(running);
    EXPECT_FALSE(resources->allListsDone(done));
}

TEST_F(ListSession, ResourcesLeaveNothingBehind) {
    const auto before = hostkal::allocationStats().liveBlocks;
    {
        tStatus status;
        CorePtr<ListModeResources> own(new (status, true) ListModeResources(port.get(), map->getContext(0, status)));
        listmodek::Path path;
        path.push_back({110, 0}, status);
        delete own->createSession(path, status);
        path.clear();
        path.push_back({2404, 0}, status);
        delete own->createSession(path, status);
        EXPECT_EQ(own->getEntryCount(), 2u);
    }
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before);
    // A failed capability read builds no entry; the next request tries again.
    space.injectError(1, 0x3000, 7);
    tStatus failed;
    EXPECT_EQ(open({{110, 0}}, failed), nullptr);
    EXPECT_EQ(failed.getCode(), qoifw::kStatusInstructionError);
    EXPECT_EQ(resources->getEntryCount(), 0u);
}

}  // namespace
}  // namespace ifwtest
