// The list-mode ioctls end to end through the harness, as user space calls them: a client names its
// engine, opens a commit, changes registers of a snooped map through register access by name, closes
// the commit and reads the compiled list back, which then runs on the virtual engine. Removal and close
// while a list session compiles or waits leave nothing behind.
#include <gtest/gtest.h>

#include "host/hw/ifw/engine_tree.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "core/regaccess/ifw/device_ifw.h"
#include "core/regaccess/listmode/device_listmode.h"
#include "core/regaccess/listmode/listmode_codes.h"
#include "host/harness/harness.h"
#include "host/hw/bringup/board_power_model.h"
#include "host/hw/ifw/list_executor.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "tools/vexak-sim/arm_client.h"
#include "tools/vexak-sim/listmode.h"

namespace {

using hosthw::VirtualBasecard;
using hosthw::ifw::ListEvent;
using nQOAPALS100::tStatus;

// The IF setup map of the basecard's register-map tree: its registers sit at tree 0x6B00 of the
// fixed logic; a snooped commit addresses them in the acquisition engine's data-path block.
constexpr const char* kMap = "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap";
constexpr uint32_t kIfSetupTree = 0x6B00;
constexpr uint32_t kOutputControl = 0xC76EA0;  // offset 0x0C; by name its first field (one bit)
constexpr uint32_t kDebugLed = 0x003674;       // offset 0x10
constexpr uint64_t kDataPathBase = 0x1300;     // the acquisition engine's data-path block, subsystem 1
constexpr uint64_t kPowerStatusOffset = 0x08;

struct Instruction {
    uint8_t opcode;
    uint8_t subsystem;
    uint32_t address;
    uint64_t operand;
};

std::vector<Instruction> decode(const std::vector<uint64_t>& words) {
    std::vector<Instruction> out;
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        const uint64_t control = words[i + 1];
        out.push_back({static_cast<uint8_t>(control >> 48), static_cast<uint8_t>(control >> 32),
                       static_cast<uint32_t>(control), words[i]});
    }
    return out;
}

std::vector<std::pair<uint64_t, uint64_t>> writesOf(const std::vector<Instruction>& list) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const Instruction& i : list)
        if (i.opcode == listmodek::pcode::kOpWrite) out.emplace_back(i.address, i.operand);
    return out;
}

class ListModeE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        card = VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        ASSERT_NE(device->getListMode(), nullptr);
        ASSERT_TRUE(device->getListMode()->isSetUp());
        auto opened = harness.open("brannic_vexak");
        ASSERT_TRUE(opened.has_value());
        file = *opened;
    }
    void TearDown() override {
        for (auto* f : {&other, &file})
            if (f->session != nullptr) harness.close(*f);
        if (plugged) EXPECT_TRUE(harness.unplug(card->function()));
        const auto unload = harness.unload();
        for (const auto& p : unload.problems) ADD_FAILURE() << p;
        EXPECT_EQ(unload.allocations.liveBlocks, 0u);
    }

    listmodeclient::Client lm() { return listmodeclient::Client(harness, file); }
    armclient::Client arm() { return armclient::Client(harness, file); }
    // The board's writes of the IF setup map (tree offsets) since the last call: where a write goes
    // when no commit snoops the map. The output control is the IF board's supply register, which the
    // board's power model answers; the rest of the map is the fixed logic's.
    std::vector<std::pair<uint64_t, uint64_t>> boardWrites() {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        auto& power = card->boards().power();
        for (const auto& w : power.writes())
            if (w.board == hosthw::bringup::Board::kIf && w.supply == hosthw::bringup::Supply::kOutput)
                out.emplace_back(kIfSetupTree + 0x0C, w.value);
        power.clearHistory();
        for (const auto& w : card->fixedLogic().takeTreeWrites())
            if (w.first >= kIfSetupTree && w.first < kIfSetupTree + 0x100) out.emplace_back(w.first, w.second);
        return out;
    }
    // The output control word a write of its first field puts on the bus: the start switched the
    // board's outputs on, and those bits stay.
    uint64_t outputControl(uint64_t firstField) {
        return (card->boards().power().value(hosthw::bringup::Board::kIf, hosthw::bringup::Supply::kOutput) &
                ~1ull) | firstField;
    }
    // The bus writes of the snooped block since the last call.
    std::vector<std::pair<uint64_t, uint64_t>> busWrites() {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& e : card->ifwSpace().takeLog())
            if (!e.read && e.subsystem == 1 && e.address >= kDataPathBase && e.address < kDataPathBase + 0x100)
                out.emplace_back(e.address, e.data);
        return out;
    }
    listmodek::Session* listSession(const hostharness::File& f) {
        auto* session = static_cast<nVEXAK000::nQOAPAL000::tSession*>(f.session);
        return static_cast<nVEXAK000::SessionBrannic*>(session)->getListModeSession();
    }
    listmodek::Session* listSession() { return listSession(file); }
    // The register port answers again after a refused instruction.
    int64_t synchronise() {
        nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
        tStatus status;
        device->getInstructionFramework()->getRegisterPort()->synchronize(status);
        return status.getCode();
    }
    // Two fresh opens, A (file) and B (other), on the engine, each with the subsystem's listeners
    // attached by a commit.
    void reopenTwoClientsOnTheEngine() {
        for (auto* f : {&file, &other}) {
            if (f->session != nullptr) harness.close(*f);
            auto opened = harness.open("brannic_vexak");
            ASSERT_TRUE(opened.has_value());
            *f = *opened;
        }
        for (auto* f : {&file, &other}) {
            listmodeclient::Client client(harness, *f);
            ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
            ASSERT_EQ(client.startCommit().status, 0);
            ASSERT_EQ(client.stopCommit().status, 0);
        }
    }
    // Whether a status check reads its register now (outside a commit): it does not while a list may run.
    bool readsItsRegisterNow(StatusRegisterCheck::StatusRegisterCheckWithRedirection& check) {
        nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
        tStatus status;
        bool readRegister = false;
        check.evaluate([&](tStatus&) -> uint64_t { readRegister = true; return 0; }, status);
        return readRegister;
    }
    // Plays a primitive inside one of the client's calls: the device lock held and the snoopers of
    // the open commit running, as the entry guard has them.
    template <typename Body>
    void insideClientCall(Body&& body) {
        nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
        tStatus status;
        listSession()->startSnoopingListeners(status);
        ASSERT_EQ(status.getCode(), 0);
        body();
        listSession()->stopSnoopingListeners();
    }

    std::unique_ptr<VirtualBasecard> card;
    hostharness::Harness harness;
    hostharness::File file, other;  // other: a second client, opened by the tests that need one
    nVEXAK000::tTessorDevice* device = nullptr;
    bool plugged = true;
};

TEST_F(ListModeE2E, CallsWithoutAContextAnswerAsNoEngine) {
    auto client = lm();
    nVEXAK000::nIoctl::tListTraits traits{};
    traits.present = 7;
    EXPECT_EQ(client.traits(traits).status, 0);
    EXPECT_EQ(traits.present, 0u);
    EXPECT_EQ(client.initiate().status, -52010);
    EXPECT_EQ(client.startCommit().status, -52010);
    EXPECT_EQ(client.setContext({}).status, -52005);
    EXPECT_EQ(client.initiate().status, -52010);
    // A path that names no engine context leaves the client without a session.
    EXPECT_EQ(client.setContext({{110, 3, 0}}).status, 0);
    EXPECT_EQ(client.commit().status, -52010);
    // A path array outside the caller's memory fails its copy.
    listmodeclient::rec::tIn_listmode_setContext in{};
    in.pathElements = 0x10;
    in.pathElementCount = 1;
    listmodeclient::rec::tOut_listmode_setContext out{};
    EXPECT_LT(client.call(listmodeclient::codes::listmode_setContext, in, out).status, 0);
}

TEST_F(ListModeE2E, OneContextPerClient) {
    auto client = lm();
    ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
    listmodek::Session* first = listSession();
    EXPECT_EQ(client.setContext(listmodeclient::enginePath()).status, -52031);
    EXPECT_EQ(listSession(), first);
    nVEXAK000::nIoctl::tListTraits traits{};
    EXPECT_EQ(client.traits(traits).status, 0);
    EXPECT_EQ(traits.present, 1u);
    EXPECT_EQ(traits.firstWord, 0xFFFFFFFFu);
}

// The engines by their own uids: 2400 generates, 2401 acquires. The snooped map is the acquisition
// engine's data-path block, and the read resources list the acquisition engine's subsystem first.
TEST_F(ListModeE2E, TheSnoopedBlockAndTheFirstReadSubsystemAreTheAcquisitionEngines) {
    constexpr u16 kGenerationEngine = 2400;
    constexpr u16 kAcquisitionEngine = 2401;
    constexpr u16 kDataPath = 702;
    const qoifw::ContextInterface* root = device->getInstructionFramework()->getRoot();
    ASSERT_NE(root, nullptr);
    tStatus status;
    const qoifw::ContextInterface* acquisition = root->getChild(kAcquisitionEngine, 0, status);
    const qoifw::ContextInterface* generation = root->getChild(kGenerationEngine, 0, status);
    ASSERT_NE(acquisition, nullptr);
    ASSERT_NE(generation, nullptr);
    listmodek::DeviceListMode* listMode = device->getListMode();
    EXPECT_EQ(listMode->getSnoopedContext(), acquisition->getChild(kDataPath, 0, status));
    EXPECT_NE(listMode->getSnoopedContext(), generation->getChild(kDataPath, 0, status));
    u8 subsystem = 0;
    u64 base = 0;
    listMode->getSnoopedContext()->getSubsystemAndOffset(&subsystem, &base, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(base, kDataPathBase);  // where the virtual card keeps the acquisition engine's blocks
    const auto& first = listMode->getReadResources().getFirstIds();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], acquisition->contextualizeRead(0, status).subsystemId);
}

TEST_F(ListModeE2E, SnoopedWritesBecomeInstructionsOnlyWhileACommitIsOpen) {
    auto client = lm();
    auto regs = arm();
    ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
    ASSERT_EQ(client.deploy(1, 2).status, 0);
    busWrites();
    boardWrites();

    ASSERT_TRUE(regs.write(kMap, kOutputControl, 1, true).ok());
    EXPECT_EQ(boardWrites(), (std::vector<std::pair<uint64_t, uint64_t>>{{kIfSetupTree + 0x0C, outputControl(1)}}));
    EXPECT_TRUE(busWrites().empty());

    ASSERT_EQ(client.startCommit().status, 0);
    ASSERT_EQ(client.step(0).status, 0);
    ASSERT_TRUE(regs.write(kMap, kOutputControl, 0, true).ok());
    ASSERT_TRUE(regs.write(kMap, kDebugLed, 1, true).ok());
    ASSERT_EQ(client.step(1).status, 0);
    ASSERT_TRUE(regs.write(kMap, kOutputControl, 1, true).ok());
    EXPECT_TRUE(busWrites().empty()) << "a write of an open commit reached the bus";
    EXPECT_TRUE(boardWrites().empty()) << "a write of an open commit reached the board";
    // Between the client's calls the map has its own accessor back.
    EXPECT_FALSE(device->getListMode()->getSnoopingManager().getCurrentTarget() !=
                 device->getListMode()->getSnoopingManager().getDefaultTarget());
    ASSERT_EQ(client.stopCommit().status, 0);

    std::vector<uint64_t> words;
    ASSERT_EQ(client.fetch(words).status, 0);
    const auto list = decode(words);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().opcode, listmodek::pcode::kOpStepHeader);
    const std::vector<std::pair<uint64_t, uint64_t>> recorded = {
        {kDataPathBase + 0x0C, outputControl(0)}, {kDataPathBase + 0x10, 1}, {kDataPathBase + 0x0C, outputControl(1)}};
    EXPECT_EQ(writesOf(list), recorded);
    for (const Instruction& i : list)
        if (i.opcode == listmodek::pcode::kOpWrite) EXPECT_EQ(i.subsystem, 1);

    // The engine model runs the compiled list: the same writes reach the block, in order.
    const auto events = hosthw::ifw::ListExecutor::run(card->ifwSpace(), words, card->ifwLayout().listMode);
    std::vector<std::pair<uint64_t, uint64_t>> executed;
    for (const ListEvent& e : events)
        if (e.kind == ListEvent::kWrite) executed.emplace_back(e.address, e.value);
    EXPECT_EQ(executed, recorded);
    EXPECT_EQ(busWrites(), recorded);

    // With the commit closed, writes reach the board again.
    ASSERT_TRUE(regs.write(kMap, kOutputControl, 0, true).ok());
    EXPECT_EQ(boardWrites(), (std::vector<std::pair<uint64_t, uint64_t>>{{kIfSetupTree + 0x0C, outputControl(0)}}));
}

TEST_F(ListModeE2E, BufferCopyHonoursTheCapacity) {
    auto client = lm();
    auto regs = arm();
    ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
    ASSERT_EQ(client.startCommit().status, 0);
    ASSERT_EQ(client.step(0).status, 0);
    ASSERT_TRUE(regs.write(kMap, kOutputControl, 0x5, true).ok());
    ASSERT_EQ(client.stopCommit().status, 0);
    uint32_t n = 0;
    ASSERT_EQ(client.size(n).status, 0);
    ASSERT_GT(n, 2u);
    std::vector<uint64_t> exact;
    ASSERT_EQ(client.fetch(exact).status, 0);

    struct Case {
        uint32_t capacity;
        int32_t status;
    };
    for (const Case c : {Case{n - 1, -52019}, Case{n, 0}, Case{n + 3, 0}}) {
        std::vector<uint64_t> words(c.capacity, 0xEEEEEEEEEEEEEEEEull);
        EXPECT_EQ(client.contents(words, c.capacity).status, c.status) << c.capacity;
        if (c.status != 0) continue;
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), words.begin()));
        for (uint32_t i = n; i < c.capacity; ++i) EXPECT_EQ(words[i], 0xEEEEEEEEEEEEEEEEull);
    }
}

TEST_F(ListModeE2E, ASecondCommitStartsAFreshListAndRefusesWhileOpen) {
    auto client = lm();
    auto regs = arm();
    ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
    ASSERT_EQ(client.startCommit().status, 0);
    ASSERT_EQ(client.step(0).status, 0);
    ASSERT_TRUE(regs.write(kMap, kOutputControl, 0x1, true).ok());
    // The open commit keeps its listeners: its stop must still give the map its accessor back.
    EXPECT_EQ(client.startCommit().status, listmodek::kStatusBusy);
    ASSERT_EQ(client.stopCommit().status, 0);
    ASSERT_EQ(client.startCommit().status, 0);
    ASSERT_EQ(client.step(0).status, 0);
    ASSERT_TRUE(regs.write(kMap, kDebugLed, 1, true).ok());
    ASSERT_EQ(client.stopCommit().status, 0);
    std::vector<uint64_t> words;
    ASSERT_EQ(client.fetch(words).status, 0);
    const auto list = decode(words);
    EXPECT_EQ(list.front().opcode, listmodek::pcode::kOpStepHeader);
    EXPECT_EQ(writesOf(list), (std::vector<std::pair<uint64_t, uint64_t>>{{kDataPathBase + 0x10, 1}}));
    boardWrites();
    ASSERT_TRUE(regs.write(kMap, kOutputControl, 0x9, true).ok());
    EXPECT_EQ(boardWrites().size(), 1u);
}

TEST_F(ListModeE2E, StatusCheckTripsOnTheEngineAndIsReadBack) {
    auto client = lm();
    ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
    ASSERT_EQ(client.startCommit().status, 0);
    ASSERT_EQ(client.step(0).status, 0);
    listmodek::DeviceListMode* listMode = device->getListMode();
    tStatus acquired;
    auto* check = listMode->getReadResources().getFirstCheckPool().acquire(acquired);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->getIndex(), 31u);
    insideClientCall([&] {
        tStatus status;
        EXPECT_FALSE(check->isNotRedirected());
        auto* map = listMode->getSnoopedMap();
        const bool passed = check->evaluate(
            [&](tStatus& s) -> uint64_t { return map->accessor->read32(map->IfPowerStatus.address, s); }, status);
        EXPECT_TRUE(passed);
        EXPECT_EQ(status.getCode(), 0);
    });
    EXPECT_TRUE(check->isNotRedirected());
    ASSERT_EQ(client.stopCommit().status, 0);
    std::vector<uint64_t> words;
    ASSERT_EQ(client.fetch(words).status, 0);
    bool found = false;
    for (const Instruction& i : decode(words))
        if (i.opcode == listmodek::pcode::kOpStatusCheck) {
            found = true;
            EXPECT_EQ(i.address, kDataPathBase + kPowerStatusOffset);
        }
    EXPECT_TRUE(found);

    uint32_t word = 1;
    uint64_t first = 1, second = 1;
    ASSERT_EQ(client.deviceStatus(word, first, second).status, 0);
    EXPECT_EQ(word, 0u);
    // The status register reports a failure when the list runs: the engine trips check 31.
    card->ifwSpace().execute(1, kDataPathBase + kPowerStatusOffset, 1, false, false);
    hosthw::ifw::ListExecutor::run(card->ifwSpace(), words, card->ifwLayout().listMode);
    ASSERT_EQ(client.deviceStatus(word, first, second).status, 0);
    EXPECT_EQ(word, 1u << 31);
    EXPECT_EQ(first & 0xFFFFFFFFu, kDataPathBase + kPowerStatusOffset);

    // With a list running, the check reports the engine's bit instead of reading the register.
    ASSERT_EQ(client.initiate().status, 0);
    EXPECT_TRUE(check->isListActive());
    {
        nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
        tStatus status;
        bool readRegister = false;
        EXPECT_FALSE(check->evaluate([&](tStatus&) -> uint64_t { readRegister = true; return 0; }, status));
        EXPECT_FALSE(readRegister);
    }
    ASSERT_EQ(client.abort().status, 0);
    EXPECT_FALSE(check->isListActive());
    tStatus status;
    listMode->getReadResources().getFirstCheckPool().release(check, status);
}

// Two clients on the engine share its listeners (the subsystem's status checks). While A's list may still
// run, they stay active, so a check reads the engine's status word and not a register the list may
// change, and A stays initiated so that its abort can stop the list, whatever the port refuses on the
// way: A's stop after a start that landed, A's own abort (after a start that may have landed or that
// certainly did), and then B's start before any start bit went out. Once the port answers again, A's
// abort stops the engine and the checks read their registers. The port refuses everything after a
// refused instruction until it is synchronised.
TEST_F(ListModeE2E, AListThatMayRunKeepsItsListenersActiveThroughRefusedStopsAndStarts) {
    constexpr uint64_t kControl = 0x3003;  // register 3 of the engine (uid 110, subsystem 1)
    enum class Start { kLands, kLandsAndItsStopIsRefused };
    enum class OwnAbort { kNone, kRefusedByThePort, kRefusedAtItsPulse };
    struct Row {
        const char* name;
        Start start;
        OwnAbort abort;
    };
    const Row rows[] = {
        {"A's list started", Start::kLands, OwnAbort::kNone},
        {"A's start landed and its stop was refused", Start::kLandsAndItsStopIsRefused, OwnAbort::kNone},
        {"A's start may have landed, its abort refused by the port", Start::kLandsAndItsStopIsRefused,
         OwnAbort::kRefusedByThePort},
        {"A's list started, its abort refused at its pulse", Start::kLands, OwnAbort::kRefusedAtItsPulse},
    };
    listmodek::DeviceListMode* listMode = device->getListMode();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reopenTwoClientsOnTheEngine();
        ASSERT_FALSE(HasFatalFailure());
        listmodeclient::Client a(harness, file), b(harness, other);
        ASSERT_EQ(a.commit().status, 0);
        tStatus acquired;
        auto* check = listMode->getReadResources().getFirstCheckPool().acquire(acquired);
        ASSERT_NE(check, nullptr);
        auto readsItsRegister = [&] { return readsItsRegisterNow(*check); };
        auto mayRun = [&](const char* after) {
            SCOPED_TRACE(after);
            EXPECT_TRUE(listSession(file)->isListInitiated());
            EXPECT_TRUE(check->isListActive());
            EXPECT_FALSE(readsItsRegister());
        };

        if (row.start == Start::kLands) {
            ASSERT_EQ(a.initiate().status, 0);
        } else {
            card->ifwSpace().injectError(1, kControl, 7, 1, 1);  // the end of the first start pulse
            EXPECT_EQ(a.initiate().status, qoifw::kStatusInstructionError);
        }
        mayRun("A's start");
        if (row.abort == OwnAbort::kRefusedAtItsPulse) card->ifwSpace().injectError(1, kControl, 7, 1);
        if (row.abort != OwnAbort::kNone) {
            EXPECT_EQ(a.abort().status, qoifw::kStatusInstructionError);
            mayRun("A's refused abort");
        }
        ASSERT_EQ(synchronise(), 0);
        // A's commit refused at its strobe leaves the control word to be written whole, so that B's first
        // control write is the one before its start bits; that one is refused.
        card->ifwSpace().injectError(1, kControl, 7, 1);
        EXPECT_EQ(a.commit().status, qoifw::kStatusInstructionError);
        ASSERT_EQ(synchronise(), 0);
        card->ifwSpace().injectError(1, kControl, 7, 1);
        EXPECT_EQ(b.initiate().status, qoifw::kStatusInstructionError);
        EXPECT_FALSE(listSession(other)->isListInitiated());
        mayRun("B's refused start");

        ASSERT_EQ(synchronise(), 0);
        card->ifwSpace().takeLog();
        EXPECT_EQ(a.abort().status, 0);
        bool abortPulsed = false;
        for (const auto& e : card->ifwSpace().takeLog())
            abortPulsed = abortPulsed || (!e.read && e.subsystem == 1 && e.address == kControl && (e.data & 4) != 0);
        EXPECT_TRUE(abortPulsed);
        EXPECT_FALSE(listSession(file)->isListInitiated());
        EXPECT_FALSE(check->isListActive());
        EXPECT_TRUE(readsItsRegister());
        tStatus status;
        listMode->getReadResources().getFirstCheckPool().release(check, status);
    }
}

// A's stop does not land: refused at its pulse, its wait for the list's end refused, or the wait timed
// out (the engine never reports done). A's close then cannot stop the list
// either, so the subsystem's checks stay active for it with no session left initiated; B's stop that
// lands ends it, and the checks read their registers again. Nothing is left behind at unload.
TEST_F(ListModeE2E, AListWhoseStopDidNotLandOutlivesItsClosedSessionUntilAnotherStopLands) {
    constexpr uint64_t kControl = 0x3003, kListStatus = 0x3001;
    enum class Refusal { kAbortPulse, kDoneRead, kNeverDone };
    const struct {
        const char* name;
        Refusal refusal;
    } rows[] = {
        {"the abort pulse refused", Refusal::kAbortPulse},
        {"the read of the list's end refused", Refusal::kDoneRead},
        {"the list never reports its end", Refusal::kNeverDone},
    };
    listmodek::DeviceListMode* listMode = device->getListMode();
    hosthw::ifw::ListModeEngine& engine = *card->ifwLayout().listMode;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reopenTwoClientsOnTheEngine();
        ASSERT_FALSE(HasFatalFailure());
        listmodeclient::Client a(harness, file), b(harness, other);
        tStatus acquired;
        auto* check = listMode->getReadResources().getFirstCheckPool().acquire(acquired);
        ASSERT_NE(check, nullptr);
        auto readsItsRegister = [&] { return readsItsRegisterNow(*check); };

        ASSERT_EQ(a.initiate().status, 0);
        switch (row.refusal) {
            case Refusal::kAbortPulse:
                card->ifwSpace().injectError(1, kControl, 7, 1);
                break;
            case Refusal::kDoneRead:
                card->ifwSpace().injectError(1, kListStatus, 7, 1);
                break;
            case Refusal::kNeverDone:
                engine.options().neverDone = true;
                break;
        }
        EXPECT_NE(a.abort().status, 0);
        EXPECT_TRUE(listSession(file)->isListInitiated());
        EXPECT_TRUE(check->isListActive());
        harness.close(file);  // its stop does not land either
        EXPECT_TRUE(check->isListActive());
        EXPECT_FALSE(readsItsRegister());

        engine.options().neverDone = false;
        ASSERT_EQ(synchronise(), 0);
        EXPECT_EQ(b.abort().status, 0);  // B has no list of its own: nothing happens
        EXPECT_TRUE(check->isListActive());
        EXPECT_EQ(b.initiate().status, 0);
        EXPECT_EQ(b.abort().status, 0);
        EXPECT_FALSE(listSession(other)->isListInitiated());
        EXPECT_FALSE(check->isListActive());
        EXPECT_TRUE(readsItsRegister());
        tStatus status;
        listMode->getReadResources().getFirstCheckPool().release(check, status);
    }
}

TEST_F(ListModeE2E, ReadResourceWaitsCompileDuringACommitAndEndOnTimeOutOtherwise) {
    auto client = lm();
    ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
    ASSERT_EQ(client.startCommit().status, 0);
    ASSERT_EQ(client.step(0).status, 0);
    listmodek::DeviceListMode* listMode = device->getListMode();
    auto& reads = listMode->getReadResources();
    auto* map = listMode->getSnoopedMap();
    auto readStatus = [&](tStatus& s) -> uint64_t { return map->accessor->read32(map->IfPowerStatus.address, s); };
    insideClientCall([&] {
        tStatus status;
        EXPECT_TRUE(reads.pollRegister(readStatus, 1, 1, 500, 1, status));
        reads.waitMicroseconds(40, status);
        EXPECT_EQ(status.getCode(), 0);
    });
    ASSERT_EQ(client.stopCommit().status, 0);
    std::vector<uint64_t> words;
    ASSERT_EQ(client.fetch(words).status, 0);
    int polls = 0, delays = 0;
    for (const Instruction& i : decode(words)) {
        polls += i.opcode == listmodek::pcode::kOpPoll;
        delays += i.opcode == listmodek::pcode::kOpDelay;
    }
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(delays, 1);

    // Outside a commit the poll reads the board's register until its deadline on the virtual clock.
    nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
    tStatus status;
    EXPECT_FALSE(reads.pollRegister(readStatus, 1, 1, 5000, 0, status));
    EXPECT_EQ(status.getCode(), listmodek::ListModeRegisterReadResources::kStatusTimeout);
    card->fixedLogic().poke(kIfSetupTree + kPowerStatusOffset, 1);
    status.clear();
    EXPECT_TRUE(reads.pollRegister(readStatus, 1, 1, 5000, 0, status));
    tStatus slept;
    reads.waitMicroseconds(3000, slept);
    EXPECT_EQ(slept.getCode(), 0);
}

// A call in a read-resources wait while the card goes: removal ends the wait at once with the
// device's refusal code, and nothing hangs or leaks. (The harness deletes a removed device under its
// open files, so the client has closed before.)
TEST_F(ListModeE2E, UnplugEndsAWaitOfTheReadResources) {
    harness.close(file);
    listmodek::DeviceListMode* listMode = device->getListMode();
    auto* map = listMode->getSnoopedMap();
    std::promise<void> waiting;
    std::atomic<int64_t> pollCode{0}, sleepCode{0};
    std::thread waiter([&] {
        // As a configuration call would: inside the device, under its lock.
        tStatus entered;
        ASSERT_TRUE(device->enterIO(nullptr, entered, nVEXAK000::nQOAPAL000::kWaitForever));
        {
            nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
            waiting.set_value();
            tStatus status;
            listMode->getReadResources().pollRegister(
                [&](tStatus& s) -> uint64_t { return map->accessor->read32(map->IfPowerStatus.address, s); }, 1, 1,
                0xFFFFFFFFu, 0, status);
            pollCode = status.getCode();
            tStatus slept;
            listMode->getReadResources().waitMicroseconds(0xFFFFFFFFu, slept);
            sleepCode = slept.getCode();
        }
        device->exitIO(nullptr);
    });
    waiting.get_future().wait();
    EXPECT_TRUE(harness.unplug(card->function()));
    plugged = false;
    waiter.join();
    EXPECT_EQ(pollCode.load(), -52022);
    EXPECT_EQ(sleepCode.load(), -52022);
}

// I/O suspended (both modes that wake callers) and resumed without a stop and start: the read
// resources' waits and polls end while I/O is suspended and run again once it resumes.
TEST_F(ListModeE2E, ReadResourceWaitsResumeWithIO) {
    listmodek::DeviceListMode* listMode = device->getListMode();
    auto& reads = listMode->getReadResources();
    auto* map = listMode->getSnoopedMap();
    auto readStatus = [&](tStatus& s) -> uint64_t { return map->accessor->read32(kPowerStatusOffset, s); };
    card->ifwSpace().execute(1, kDataPathBase + kPowerStatusOffset, 1, false, false);
    nVEXAK000::nQOAPAL000::tEventDescriptor event{};
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(device->suspendIO(event, mode, false));
        {
            nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
            tStatus slept;
            reads.waitMicroseconds(3000, slept);
            EXPECT_EQ(slept.getCode(), -52022);
        }
        device->resumeIO(event);
        nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
        tStatus slept;
        reads.waitMicroseconds(3000, slept);
        EXPECT_EQ(slept.getCode(), 0);
        // A poll whose condition never holds runs to its deadline instead of ending as aborted.
        tStatus polled;
        EXPECT_FALSE(reads.pollRegister(readStatus, 1, 0, 2000, 0, polled));
        EXPECT_EQ(polled.getCode(), listmodek::ListModeRegisterReadResources::kStatusTimeout);
    }
    EXPECT_EQ(lm().setContext(listmodeclient::enginePath()).status, 0);  // the gate is open again
}

// The device stops and starts again (as removal and a restart do) while a client's commit is open:
// the list mode it had goes with everything in it, the client's calls fail as stale and free its
// session without touching the old engine, and a new client compiles on the new one.
TEST_F(ListModeE2E, RestartWhileACommitIsOpenLeavesNothingCompiling) {
    auto client = lm();
    auto regs = arm();
    ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
    ASSERT_EQ(client.startCommit().status, 0);
    ASSERT_EQ(client.step(0).status, 0);
    ASSERT_TRUE(regs.write(kMap, kOutputControl, 0, true).ok());
    nVEXAK000::nQOAPAL000::tEventDescriptor event{};
    device->suspendIO(event, 0, false);
    device->stop(event);
    // The directory reads ready again, as after the host FPGA came up anew.
    auto directory = hosthw::ifw::standardDirectory();
    ASSERT_TRUE(hosthw::ifw::addEngineContexts(directory));
    card->ifwSpace().setDirectory(directory);
    tStatus started;
    device->start(event, started);
    ASSERT_EQ(started.getCode(), 0);
    ASSERT_NE(device->getListMode(), nullptr);
    ASSERT_TRUE(device->getListMode()->isSetUp()) << device->getDiscoveryStatus().getCode();
    EXPECT_EQ(client.stopCommit().status, nVEXAK000::tTessorDevice::kStatusStaleSession);
    EXPECT_EQ(listSession(), nullptr);

    auto reopened = harness.open("brannic_vexak");
    ASSERT_TRUE(reopened.has_value());
    hostharness::File second = *reopened;
    listmodeclient::Client next(harness, second);
    armclient::Client nextRegs(harness, second);
    ASSERT_EQ(next.setContext(listmodeclient::enginePath()).status, 0);
    ASSERT_EQ(next.startCommit().status, 0);
    ASSERT_EQ(next.step(0).status, 0);
    ASSERT_TRUE(nextRegs.write(kMap, kOutputControl, 1, true).ok());
    ASSERT_EQ(next.stopCommit().status, 0);
    std::vector<uint64_t> words;
    ASSERT_EQ(next.fetch(words).status, 0);
    EXPECT_EQ(writesOf(decode(words)), (std::vector<std::pair<uint64_t, uint64_t>>{{kDataPathBase + 0x0C, outputControl(1)}}));
    harness.close(second);
}

TEST_F(ListModeE2E, CloseWhileCompilingFreesTheEngineForTheNextClient) {
    auto regs = arm();
    {
        auto client = lm();
        ASSERT_EQ(client.setContext(listmodeclient::enginePath()).status, 0);
        ASSERT_EQ(client.startCommit().status, 0);
        ASSERT_EQ(client.step(0).status, 0);
        ASSERT_TRUE(regs.write(kMap, kOutputControl, 0x22, true).ok());
    }
    harness.close(file);
    auto reopened = harness.open("brannic_vexak");
    ASSERT_TRUE(reopened.has_value());
    file = *reopened;
    auto next = lm();
    ASSERT_EQ(next.setContext(listmodeclient::enginePath()).status, 0);
    EXPECT_EQ(next.startCommit().status, 0);
    EXPECT_EQ(next.stopCommit().status, 0);
    // The closed client's map was given back its own accessor: the write reaches the board.
    boardWrites();
    auto again = arm();
    ASSERT_TRUE(again.write(kMap, kOutputControl, 0x7, true).ok());
    EXPECT_EQ(boardWrites().size(), 1u);
}

TEST_F(ListModeE2E, ACommitOfAnEngineTheDeviceDoesNotSnoopIsRefused) {
    auto client = lm();
    // The 2404 engine is in subsystem 2, which carries neither engine's blocks.
    ASSERT_EQ(client.setContext({{2404, 0, 0}}).status, 0);
    EXPECT_EQ(client.startCommit().status, -52010);
    EXPECT_EQ(client.stopCommit().status, 0);
}

// Every allocation of a client's compile, failed in turn: each failure is reported, nothing leaks (the
// fixture checks at unload) and the next client compiles from a clean engine.
TEST_F(ListModeE2E, EveryFailedAllocationOfACompileLeavesTheEngineFree) {
    bool completed = false;
    uint64_t nth = 1;
    for (; nth < 200 && !completed; ++nth) {
        auto client = lm();
        auto regs = arm();
        hostkal::failAllocationAt(nth);
        bool ok = client.setContext(listmodeclient::enginePath()).ok() && client.startCommit().ok() &&
                  client.step(0).ok() && regs.write(kMap, kOutputControl, 1, true).ok();
        ok = client.stopCommit().ok() && ok;
        std::vector<uint64_t> words;
        ok = ok && client.fetch(words).ok();
        hostkal::clearAllocationFailures();
        completed = ok && writesOf(decode(words)).size() == 1;
        harness.close(file);
        auto reopened = harness.open("brannic_vexak");
        ASSERT_TRUE(reopened.has_value());
        file = *reopened;
        // The engine is not left compiling for the next client.
        auto next = lm();
        ASSERT_EQ(next.setContext(listmodeclient::enginePath()).status, 0) << nth;
        ASSERT_EQ(next.startCommit().status, 0) << nth;
        ASSERT_EQ(next.stopCommit().status, 0) << nth;
        harness.close(file);
        reopened = harness.open("brannic_vexak");
        ASSERT_TRUE(reopened.has_value());
        file = *reopened;
    }
    EXPECT_TRUE(completed);
    // Path, session, listener lists and the assembler's steps allocate: several rounds failed first.
    EXPECT_GT(nth, 4u);
}

}  // namespace
