// vexak-sim run end to end: each basecard model started clean with every stage timed against the waits
// the driver must make, the ioctl walk answering as a user expects, a head with a Morvex switch brought
// up through the running device's factory, and every bring-up stage the card can be made to fail with
// the statuses the device stores for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>
#include <optional>
#include <set>
#include <string>

#include "core/regaccess/ifw/ifw_codes.h"
#include "host/hw/bringup/bringup_faults.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/provisioning.h"
#include "tools/vexak-sim/instrument_run.h"
#include "tools/vexak-sim/status_meaning.h"

#include <nlohmann/json.hpp>

namespace {

using instrumentrun::Report;
using stageclock::Stage;

Report runOn(const char* model, const instrumentrun::Options& options = {}) {
    auto card = hosthw::VirtualBasecard::make(model);
    EXPECT_NE(card, nullptr);
    if (!card) return {};
    return instrumentrun::run(nQOAPAL200_driverEntry, *card, options);
}

const stageclock::StageTime* stageOf(const Report& r, Stage stage) {
    for (const auto& s : r.stages)
        if (s.stage == stage) return &s;
    return nullptr;
}

uint64_t waitedNs(const Report& r) {
    uint64_t total = 0;
    for (const auto& s : r.stages) total += s.waitedNs();
    return total;
}

// The statuses the device stores at start, in level order.
std::array<int64_t, 7> stored(const instrumentrun::Statuses& s) {
    return {s.flash, s.basecard, s.daughtercard, s.fpgaLoad, s.fpgaContext, s.instructionFramework, s.discovery};
}

std::string failures(const Report& r) {
    std::string out;
    for (const auto& s : r.steps)
        if (!s.ok()) out += s.name + " gave " + std::to_string(s.status) + "; ";
    for (const auto& p : r.problems) out += p + "; ";
    for (const auto& p : r.unload.problems) out += p + "; ";
    return out;
}

// A value of a head's factory flash image.
uint64_t factoryValue(hosthw::storage::HeadKind kind, uint32_t key) {
    for (const auto& [k, value] : hosthw::storage::factoryHeadPairs(kind))
        if (k == key) return value;
    return 0;
}

using stageclock::isWaitOf;

// What the start polls beside its waits (time stamps, busy waits for ready bits): well under this.
constexpr uint64_t kPolledAllowanceNs = 150'000'000;

TEST(SimRun, EachModelStartsCleanWithOnlyTheMandatedWaitsAndAnswersTheWalk) {
    for (const char* model : {"varnel", "tessor", "pellin"}) {
        SCOPED_TRACE(model);
        const Report r = runOn(model);
        ASSERT_TRUE(r.bound) << r.plugMessage;
        EXPECT_TRUE(r.statuses.clean()) << instrumentrun::statusesJson(r.statuses);
        EXPECT_TRUE(r.afterReset.clean()) << instrumentrun::statusesJson(r.afterReset);
        EXPECT_EQ(r.initialization.size(), 5u);
        EXPECT_TRUE(r.stepsOk()) << failures(r);
        EXPECT_TRUE(r.unload.clean()) << failures(r);
        EXPECT_EQ(r.unload.allocations.liveBlocks, 0u);
        EXPECT_EQ(r.exitCode(), 0);

        // Every wait of the start is booked to the stage that must make it, and every stage's waits
        // together are the whole start: nothing of the virtual time is left out.
        EXPECT_EQ(waitedNs(r), r.startNs);
        uint64_t polled = 0;
        for (const auto& s : r.stages) {
            polled += s.polledNs;
            for (const auto* requests : {&s.sleeps, &s.timeouts})
                for (uint32_t us : *requests)
                    EXPECT_TRUE(stageclock::isMandatedWait(s.stage, us)) << stageclock::stageName(s.stage) << ": " << us << " us";
            // A mandate is shown only beside the stage that must make it.
            EXPECT_EQ(stageclock::mandateOf(s.stage).empty(), stageclock::mandatedWaitsMs(s.stage).empty())
                << stageclock::stageName(s.stage);
        }
        EXPECT_LT(polled, kPolledAllowanceNs);
        // The rails are given their 100 ms before anything else of the supplies is touched.
        const auto* power = stageOf(r, Stage::kPower);
        ASSERT_NE(power, nullptr);
        ASSERT_FALSE(power->sleeps.empty());
        EXPECT_TRUE(isWaitOf(power->sleeps.front(), 100)) << power->sleeps.front();
        // Four passes over the monitors, 250 ms apart.
        const auto* temperatures = stageOf(r, Stage::kTemperatures);
        ASSERT_NE(temperatures, nullptr);
        ASSERT_EQ(temperatures->sleeps.size(), 3u);
        for (uint32_t us : temperatures->sleeps) EXPECT_TRUE(isWaitOf(us, 250)) << us;
        EXPECT_GE(temperatures->lastNs - temperatures->firstNs, 750'000'000u);
        // The reference PLL is given its 1.5 s, a timed wait that runs out, before the LO board's lock is
        // read; the LO stage shows it.
        const auto* lo = stageOf(r, Stage::kLo);
        ASSERT_NE(lo, nullptr);
        EXPECT_GE(lo->lastNs - lo->firstNs, 1'500'000'000u);
        ASSERT_EQ(lo->timeouts.size(), 1u);
        EXPECT_TRUE(isWaitOf(lo->timeouts[0], 1500));
        EXPECT_GE(lo->waitedNs(), 1'500'000'000u);
        // The power comes before the temperatures are trusted, the image before any context is read.
        EXPECT_LT(power->firstNs, temperatures->firstNs);
        const auto* image = stageOf(r, Stage::kBoardImage);
        const auto* contexts = stageOf(r, Stage::kContexts);
        ASSERT_NE(image, nullptr);
        ASSERT_NE(contexts, nullptr);
        EXPECT_LE(image->firstNs, contexts->firstNs);
        // The board checks make no wait of their own.
        const auto* checks = stageOf(r, Stage::kBoardChecks);
        ASSERT_NE(checks, nullptr);
        EXPECT_TRUE(checks->sleeps.empty() && checks->timeouts.empty());
        // Only the models with accessory ports look at them: their 500 ms wait is the accessories' own,
        // and the link toward the empty port 0 is polled for its 5 ms and never comes up.
        const bool accessoryPorts = std::string(model) != "varnel";
        const auto* accessories = stageOf(r, Stage::kAccessories);
        ASSERT_EQ(accessories != nullptr, accessoryPorts);
        if (accessoryPorts) {
            ASSERT_EQ(accessories->sleeps.size(), 1u);
            EXPECT_TRUE(isWaitOf(accessories->sleeps[0], 500));
            EXPECT_GE(accessories->polledNs, stageclock::kLinkUpTimeoutMs * 1'000'000u);
        }
        // Nothing of a start is left unnamed.
        EXPECT_EQ(stageOf(r, Stage::kOther), nullptr);

        const std::string json = instrumentrun::toJson(r);
        EXPECT_NE(json.find("\"clean\":true"), std::string::npos);
        EXPECT_NE(json.find("\"exitCode\":0}"), std::string::npos);
        EXPECT_NE(json.find("{\"name\":\"temperatures\","), std::string::npos);
        EXPECT_EQ(json.find("\"failure\""), std::string::npos);
    }
}

TEST(SimRun, AHeadWithAMorvexIsBroughtUpThroughTheRunningDevice) {
    const Report r = runOn("tessor", {"grovan+morvex", ""});
    ASSERT_TRUE(r.bound) << r.plugMessage;
    // The head's maps are registered for list-mode snooping in the engines' sub-contexts: the start
    // stays clean, and the walk, the head's removal and its return all pass.
    EXPECT_TRUE(r.statuses.clean()) << instrumentrun::statusesJson(r.statuses);
    EXPECT_TRUE(r.stepsOk()) << failures(r);
    // The head and the switch behind its accessory port 0, each with the serial number of its flash.
    ASSERT_EQ(r.accessories.size(), 2u);
    EXPECT_EQ(r.accessories[1].upstreamProductCode, r.accessories[0].productCode);
    EXPECT_EQ(r.accessories[1].port, 0u);
    // The serial numbers are those of the factory images: each flash was read.
    EXPECT_EQ(r.accessories[0].serialNumber, factoryValue(hosthw::storage::HeadKind::kGrovan, 1));
    EXPECT_EQ(r.accessories[1].serialNumber, factoryValue(hosthw::storage::HeadKind::kMorvex, 2));
    ASSERT_EQ(r.switches.size(), 1u);
    EXPECT_TRUE(
        hosthw::heads::kelvara::MorvexSwitch::isKnownPosition(static_cast<uint32_t>(r.switches[0].position)));
    // A client reserved the switch through the ioctls and committed a position: the board holds it once
    // the engine settled. The head's gain committed the same way reached its attenuator (code = value + 1).
    EXPECT_NE(r.switches[0].position, instrumentrun::kMorvexPosition);
    EXPECT_EQ(r.switches[0].committed, instrumentrun::kMorvexPosition);
    EXPECT_EQ(r.headAttenuatorCode, instrumentrun::kHeadAttenuation + 1);
    for (const char* name :
         {"Morvex on head RF0: find the switch's policy", "Morvex on head RF0: reserve",
          "Morvex on head RF0: commit", "Morvex on head RF0: settled",
          "Morvex on head RF0: position on the board", "Grovan: commit", "Morvex on head RF0: release"}) {
        const auto step = std::find_if(r.steps.begin(), r.steps.end(), [&](const auto& s) { return s.name == name; });
        ASSERT_NE(step, r.steps.end()) << name;
        EXPECT_TRUE(step->ok()) << name;
    }
    EXPECT_TRUE(r.afterReset.clean()) << instrumentrun::statusesJson(r.afterReset);
    EXPECT_TRUE(r.unload.clean()) << failures(r);
    EXPECT_EQ(r.exitCode(), 0);
    const std::string json = instrumentrun::toJson(r);
    EXPECT_NE(json.find("\"committedPosition\":" + std::to_string(instrumentrun::kMorvexPosition)),
              std::string::npos);
    // The first switch keeps the keys a document had before it listed every switch.
    EXPECT_NE(json.find("\"committedSwitchPosition\":" + std::to_string(instrumentrun::kMorvexPosition)),
              std::string::npos);
    // Read back from the board: a check, no ioctl, and no status.
    EXPECT_NE(json.find("{\"name\":\"Morvex on head RF0: position on the board\",\"check\":true,\"ok\":true,"),
              std::string::npos);
}

// The second head hangs behind the first, passed through to port 1: the running device's factory brings
// both up with the switch behind the first, each at every state level, and a client verifies each.
TEST(SimRun, TwoGrovansTheFirstWithAMorvexAreBroughtUpThroughTheRunningDevice) {
    const Report r = runOn("tessor", {"grovan+morvex,grovan", ""});
    ASSERT_TRUE(r.bound) << r.plugMessage;
    EXPECT_TRUE(r.statuses.clean()) << instrumentrun::statusesJson(r.statuses);
    EXPECT_TRUE(r.stepsOk()) << failures(r);
    ASSERT_EQ(r.accessories.size(), 3u);
    for (uint32_t port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        EXPECT_TRUE(nVEXAK000::isHeadProductCode(r.accessories[port].productCode));
        EXPECT_EQ(r.accessories[port].port, port);
        EXPECT_EQ(r.accessories[port].serialNumber, factoryValue(hosthw::storage::HeadKind::kGrovan, 1) + port);
        const std::string name = "head RF" + std::to_string(port) + ": verify";
        const auto step = std::find_if(r.steps.begin(), r.steps.end(), [&](const auto& s) { return s.name == name; });
        ASSERT_NE(step, r.steps.end()) << name;
        EXPECT_TRUE(step->ok()) << name;
    }
    EXPECT_EQ(r.accessories[2].upstreamProductCode, r.accessories[0].productCode);
    for (const auto& a : r.accessories) EXPECT_EQ(a.levels, 0) << a.productCode << " on port " << a.port;
    ASSERT_EQ(r.switches.size(), 1u);
    EXPECT_EQ(r.switches[0].committed, instrumentrun::kMorvexPosition);
    EXPECT_TRUE(r.afterReset.clean()) << instrumentrun::statusesJson(r.afterReset);
    EXPECT_TRUE(r.unload.clean()) << failures(r);
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_NE(instrumentrun::toJson(r).find("\"port\":1,\"upstreamProductCode\""), std::string::npos);
}

// A Morvex switch is driven as a client would drive it behind whichever head it hangs on: found by its
// own policy descriptor, reserved, committed to a position the board then holds, and released.
TEST(SimRun, EachMorvexIsDrivenBehindTheHeadItHangsOn) {
    const struct {
        const char* heads;
        std::vector<int> switchHeads;  // the heads with a switch, in port order
    } rows[] = {
        {"grovan+morvex,grovan", {0}},
        {"grovan,grovan+morvex", {1}},
        {"grovan+morvex,grovan+morvex", {0, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.heads);
        const Report r = runOn("pellin", {row.heads, ""});
        EXPECT_EQ(r.exitCode(), 0) << failures(r);
        ASSERT_EQ(r.switches.size(), row.switchHeads.size());
        for (size_t i = 0; i < r.switches.size(); ++i) {
            const int head = row.switchHeads[i];
            EXPECT_EQ(r.switches[i].head, head);
            EXPECT_EQ(r.switches[i].committed, instrumentrun::kMorvexPosition);
            const std::string prefix = "Morvex on head RF" + std::to_string(head) + ": ";
            for (const char* step :
                 {"find the switch's policy", "reserve", "commit", "position on the board", "release"}) {
                const auto found = std::find_if(r.steps.begin(), r.steps.end(),
                                                [&](const auto& s) { return s.name == prefix + step; });
                ASSERT_NE(found, r.steps.end()) << prefix + step;
                EXPECT_TRUE(found->ok()) << prefix + step;
                if (std::string(step) == "find the switch's policy")
                    EXPECT_NE(found->detail.find("\"Morvex RF" + std::to_string(head) + "Switch0\""),
                              std::string::npos)
                        << found->detail;
            }
        }
    }
}

// A session of its own writes a calibration partition to the flash of a Grovan cabled over the medium.
void writeHeadPartition(const std::shared_ptr<hosthw::storage::Medium>& flash, uint32_t partition,
                        const std::vector<uint8_t>& data) {
    auto card = hosthw::VirtualBasecard::make("tessor");
    ASSERT_NE(card, nullptr);
    hosthw::bringup::HeadCable cable(&card->boards());
    std::string error;
    ASSERT_TRUE(cable.plug("grovan", error, {flash})) << error;
    card->fpga().setNext(&cable);
    {
        hostharness::Harness harness;
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message;
        auto* device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        const auto head = instrumentrun::headIdentity(*device);
        auto file = harness.open("brannic_vexak");
        ASSERT_TRUE(head && file);
        partitionclient::Client client(harness, *file);
        const auto written = client.write(*head, partition, data);
        EXPECT_TRUE(written.ok()) << written.ioctl << " " << written.status;
        harness.close(*file);
        EXPECT_TRUE(harness.unplug(card->function()));
        EXPECT_TRUE(harness.unload().clean());
    }
    card->fpga().setNext(&card->boards());
}

// The instrument's media in a folder, opened as vexak-sim run --state opens them; the driver's defaults
// are let go at the end.
struct StateFolder {
    explicit StateFolder(const std::string& folder) {
        std::string error;
        state = hosthw::storage::InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error);
        EXPECT_TRUE(state) << error;
        if (!state) return;
        hosthw::BridgeIdentityModel::setDefaultEeprom(state->eeprom());
        hosthw::VirtualBasecard::setDefaultBasecardFlash(state->basecardFlash());
    }
    ~StateFolder() {
        hosthw::BridgeIdentityModel::setDefaultEeprom(nullptr);
        hosthw::VirtualBasecard::setDefaultBasecardFlash(nullptr);
    }
    std::shared_ptr<hosthw::storage::Medium> headFlash() { return state->headFlash(0, hosthw::storage::HeadKind::kGrovan); }
    std::unique_ptr<hosthw::storage::InstrumentState> state;
};

TEST(SimRun, AHeadsCalibrationPartitionsSurviveARestartOverTheStateFolder) {
    const std::string folder = ::testing::TempDir() + "sim-run-head-state-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    const std::vector<uint8_t> data(200, 0x5A);
    constexpr uint32_t kPartition = 7;
    {
        StateFolder media(folder);
        ASSERT_TRUE(media.state);
        const auto flash = media.headFlash();
        ASSERT_NE(flash, nullptr);
        // The head's flash is provisioned in the folder: nothing on it yet.
        const Report first = runOn("tessor", {"grovan+morvex", "", {flash}});
        EXPECT_EQ(first.exitCode(), 0) << failures(first);
        EXPECT_TRUE(first.headPartitions.empty());
        writeHeadPartition(flash, kPartition, data);
    }
    {
        // The program started again over the folder: the head's partition is still there.
        StateFolder media(folder);
        ASSERT_TRUE(media.state);
        EXPECT_TRUE(media.state->provisioned().empty());
        const Report again = runOn("tessor", {"grovan+morvex", "", {media.headFlash()}});
        EXPECT_EQ(again.exitCode(), 0) << failures(again);
        EXPECT_EQ(again.headPartitions, std::vector<uint32_t>{kPartition});
        EXPECT_NE(instrumentrun::toJson(again).find("\"headPartitions\":[7]"), std::string::npos);
        // Without a kept flash the head is fresh from the factory.
        const Report fresh = runOn("tessor", {"grovan+morvex", ""});
        EXPECT_TRUE(fresh.headPartitions.empty());
    }
    std::filesystem::remove_all(folder);
}

TEST(SimRun, EachFailedStageIsStoredAndFailsTheRun) {
    struct Row {
        const char* stage;
        bool bound;
        int64_t failure;  // the plug's code when start failed, else the first stored status
        instrumentrun::Statuses expected;
    };
    // flash, basecard, daughtercard, FPGA load, FPGA context, instruction framework, discovery
    const Row rows[] = {
        // DMA cannot be configured: start fails before the bridge is touched.
        {"dma", false, -51256, {0, 0, 0, 0, 0, 0, 0}},
        // No bridge: the board support cannot be built, so start fails and the card is not taken.
        {"bridge", false, -51152, {0, 0, 0, 0, 0, 0, 0}},
        // A clock chip that cannot be configured keeps the image from being loaded.
        {"clock-chip", true, -52018, {0, -52018, -52018, -52018, 0, 0, 0}},
        {"image", true, -63150, {0, -63150, -63150, -63150, 0, 0, 0}},
        // What fails after the image is the load's, and the basecard's and daughter cards' with it:
        // levels 2 to 4 are refused, level 1 stays up.
        {"power", true, -52018, {0, -52018, -52018, -52018, 0, 0, 0}},
        {"temperatures", true, -52018, {0, -52018, -52018, -52018, 0, 0, 0}},
        {"lo", true, -1074097950, {0, -1074097950, -1074097950, -1074097950, 0, 0, 0}},
        // A register port with a wrong signature: no port, and the load fails with it.
        {"contexts", true, -52006, {0, -52006, -52006, -52006, 0, -52006, 0}},
        {"port-reset", true, -1074101873, {0, -1074101873, -1074101873, -1074101873, 0, -1074101873, 0}},
    };
    ASSERT_EQ(std::size(rows), hosthw::bringup::faultStages().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stage);
        const Report r = runOn("tessor", {"", row.stage});
        EXPECT_EQ(r.bound, row.bound) << r.plugMessage;
        EXPECT_EQ(stored(r.statuses), stored(row.expected));
        EXPECT_FALSE(r.statuses.clean() && r.bound);
        EXPECT_EQ(r.failureCode(), row.failure);
        EXPECT_EQ(r.exitCode(), 1);
        EXPECT_TRUE(r.steps.empty());
        EXPECT_TRUE(r.unload.clean()) << failures(r);
        const std::string json = instrumentrun::toJson(r);
        EXPECT_NE(json.find("\"storedStatus\":" + std::to_string(row.failure) + ",\"storedStatusMeaning\":\"" +
                            simstatus::meaning(row.failure) + "\",\"exitCode\":1}"),
                  std::string::npos);
        // The run's last word names the stage and what failed it.
        const std::string failure = r.failure();
        EXPECT_EQ(failure.rfind(std::string("stage '") + row.stage + "': ", 0), 0u) << failure;
        EXPECT_NE(failure.find(std::to_string(row.failure)), std::string::npos) << failure;
        EXPECT_EQ(nlohmann::json::parse(json)["failure"], failure);
        // However far the start got, its stages' waits are the whole of it.
        EXPECT_EQ(waitedNs(r), r.startNs);
    }
}

// A start the card is refused at ends where the driver begins to remove the device. Its removal polls
// the device's state on the bus services every 100 ms, and on the virtual clock how many polls that takes
// follows thread timing: they are the removal's row, so the start's own figures are the same every run.
TEST(SimRun, ARefusedStartsFiguresAreTheSameEveryRunAndItsRemovalWaitsApart) {
    const auto figures = [](const Report& r) {
        std::string text = std::to_string(r.startNs);
        for (const auto& s : r.stages) {
            text += std::string(";") + stageclock::stageName(s.stage) + " " + std::to_string(s.firstNs) + " " +
                    std::to_string(s.lastNs) + " " + std::to_string(s.accesses) + " " + std::to_string(s.sleptNs) +
                    " " + std::to_string(s.timedOutNs) + " " + std::to_string(s.polledNs);
        }
        return text;
    };
    for (const char* stage : {"dma", "bridge"}) {
        SCOPED_TRACE(stage);
        const Report first = runOn("tessor", {"", stage});
        const Report second = runOn("tessor", {"", stage});
        ASSERT_FALSE(first.bound || second.bound);
        EXPECT_EQ(figures(first), figures(second));
        for (const Report* r : {&first, &second}) {
            for (const auto& s : r->stages)
                for (const auto* requests : {&s.sleeps, &s.timeouts})
                    for (uint32_t us : *requests) ADD_FAILURE() << stageclock::stageName(s.stage) << ": " << us << " us";
            ASSERT_TRUE(r->removal.has_value());
            EXPECT_EQ(r->removal->beganNs, r->startNs);
            for (uint32_t us : r->removal->sleeps) EXPECT_EQ(us, 100'000u);
            EXPECT_EQ(r->removal->waitedNs(), r->removal->sleeps.size() * 100'000'000u);
        }
        EXPECT_NE(instrumentrun::toJson(first).find(",\"removal\":{\"until\":"), std::string::npos);
    }
    // A start the card is taken at removes nothing within the plug.
    EXPECT_FALSE(runOn("tessor", {"", "image"}).removal.has_value());
}

// A start the card was not taken at stores no statuses: its document says none (null) and not clean, as
// the text says, and names the refusal; a start the card was taken at keeps its statuses.
TEST(SimRun, ARefusedStartsDocumentHasNoStatusesAndIsNotClean) {
    for (const char* stage : {"dma", "bridge"}) {
        SCOPED_TRACE(stage);
        const Report r = runOn("tessor", {"", stage});
        ASSERT_FALSE(r.bound);
        const nlohmann::json document = nlohmann::json::parse(instrumentrun::toJson(r));
        ASSERT_TRUE(document.contains("statuses"));
        EXPECT_TRUE(document["statuses"].is_null()) << document["statuses"];
        EXPECT_EQ(document["clean"], false);
        EXPECT_EQ(document["exitCode"], 1);
        EXPECT_EQ(document["storedStatus"], r.plugCode);
        EXPECT_FALSE(document.contains("afterReset"));
    }
    const Report taken = runOn("tessor", {"", "lo"});
    ASSERT_TRUE(taken.bound);
    const nlohmann::json document = nlohmann::json::parse(instrumentrun::toJson(taken));
    EXPECT_EQ(document["statuses"]["basecard"], taken.statuses.basecard);
    EXPECT_EQ(document["clean"], false);
}

// An image the board FPGA never finishes taking is waited on for a second: the board image's row shows it.
TEST(SimRun, AnImageThatNeverFinishesShowsItsWaitOnTheBoardImage) {
    const Report r = runOn("tessor", {"", "image"});
    const auto* image = stageOf(r, Stage::kBoardImage);
    ASSERT_NE(image, nullptr);
    EXPECT_GE(image->waitedNs(), 1'000'000'000u);
    EXPECT_GE(image->waitedNs() * 10, r.startNs * 9);
}

// A run whose statuses are clean but a step answered wrong says which step: here the heads' steps on a
// card that brings up no accessories (the program refuses --head on it; the run itself does not).
TEST(SimRun, AFailedStepIsNamedInTheRunsLastWord) {
    const Report r = runOn("varnel", {"grovan", ""});
    ASSERT_TRUE(r.bound) << r.plugMessage;
    EXPECT_TRUE(r.statuses.clean());
    EXPECT_EQ(r.exitCode(), 1);
    const auto failed = std::find_if(r.steps.begin(), r.steps.end(), [](const auto& s) { return !s.ok(); });
    ASSERT_NE(failed, r.steps.end());
    EXPECT_EQ(r.failure().rfind("step '" + failed->name + "'", 0), 0u) << r.failure();
}

// Heads and switches of one instrument never share a serial number, whether their flashes are fresh
// from the factory or provisioned in a state folder.
TEST(SimRun, NoTwoHeadsOrSwitchesShareASerialNumber) {
    const std::string folder = ::testing::TempDir() + "sim-run-serials-" + std::to_string(::getpid());
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "state folder" : "factory");
        std::filesystem::remove_all(folder);
        std::optional<StateFolder> media;
        instrumentrun::Options options{"grovan+morvex,grovan+morvex", ""};
        if (kept) {
            media.emplace(folder);
            ASSERT_TRUE(media->state);
            for (int port = 0; port < 2; ++port)
                options.headFlashes.push_back(media->state->headFlash(port, hosthw::storage::HeadKind::kGrovan));
        }
        const Report r = runOn("tessor", options);
        ASSERT_EQ(r.accessories.size(), 4u) << failures(r);
        std::set<uint64_t> serials;
        for (const auto& a : r.accessories) serials.insert(a.serialNumber);
        EXPECT_EQ(serials.size(), r.accessories.size());
        EXPECT_EQ(r.exitCode(), 0) << failures(r);
    }
    std::filesystem::remove_all(folder);
}

TEST(SimRun, AnUnknownStageOrHeadIsRefusedBeforeAnythingIsPlugged) {
    for (const instrumentrun::Options& options : {instrumentrun::Options{"", "nonsense"},
                                                  instrumentrun::Options{"morvex", ""}}) {
        const Report r = runOn("tessor", options);
        EXPECT_FALSE(r.loaded);
        ASSERT_EQ(r.problems.size(), 1u);
        EXPECT_EQ(r.exitCode(), 1);
    }
}

TEST(SimRun, AccessesAreSortedByThePartOfTheCardTheyReach) {
    struct Row {
        uint64_t offset;
        Stage stage;
    };
    const Row rows[] = {
        {0x5B0, Stage::kClockChip},          {0x688, Stage::kBoardImage},
        {0xA0204, Stage::kPower},            {0xA6B04, Stage::kPower},
        {0xA232C, Stage::kTemperatures},     {0xA4A28, Stage::kTemperatures},
        {0xA0004, Stage::kBoardChecks},      {0xA2810, Stage::kBoardChecks},
        {0xA0240, Stage::kLinks},            {0xA380C, Stage::kLinks},
        {0xA7180, Stage::kLo},               {0xA6240, Stage::kModem},
        {0xA8000, Stage::kAccessories},      {0xAA00C, Stage::kAccessories},
        {0xB8000, Stage::kContexts},
        {0xC0000, Stage::kCapabilities},
        // The IF board's transmit, receive and switch registers and its interrupt register.
        {0xA2B00, Stage::kIfPath},           {0xA4B04, Stage::kIfPath},
        {0xA6A10, Stage::kIfPath},           {0xA6B18, Stage::kIfPath},
        // The host FPGA's own: the image's programming, the bridge's self-configuration, its signature.
        {hosthw::fpga::HostFpga::kProgramStatus, Stage::kBoardImage},
        {hosthw::fpga::HostFpga::kPoscStatus, Stage::kBridge},
        {hosthw::fpga::HostFpga::kWindowOffset + 0x10, Stage::kBoardChecks},
    };
    for (const Row& row : rows)
        EXPECT_EQ(stageclock::StageClock::classify(row.offset), row.stage) << std::hex << row.offset;
}

}  // namespace
