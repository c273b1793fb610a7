// vexak-sim listmode: plays a list-mode client on the virtual basecard. It names the list-mode engine,
// deploys settings, opens a commit, changes registers of the snooped map through register access by
// name for two steps (nothing reaches the bus meanwhile), closes the commit, fetches the compiled list
// and runs it on the engine model, then prints the instructions and the register writes the engine
// made, and unplugs and unloads.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/ifw/list_executor.h"
#include "host/hw/virtual_basecard.h"
#include "tools/vexak-sim/arm_client.h"
#include "tools/vexak-sim/card_eeprom.h"
#include "tools/vexak-sim/json_out.h"
#include "tools/vexak-sim/listmode.h"
#include "tools/vexak-sim/shown.h"
#include "tools/vexak-sim/status_meaning.h"

// Declared weak so the program links without the driver core; the address is then null, which
// listModeDemo checks before it loads anything.
extern "C" i32 nQOAPAL200_driverEntry(nQOKAL200_tDriverOperations* operations) __attribute__((weak));

namespace {

// The IF setup map of the basecard's register-map tree, the map the device snoops for list mode.
constexpr const char* kMap = "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap";

// One register write of the demo: step is the list step it is compiled into, name only labels
// problems, and id and value go to the register-by-name write in kMap.
struct Change {
    uint64_t step;
    const char* name;
    uint32_t id;
    uint32_t value;
};

// Two steps of configuration calls, by register name of the snooped map.
const Change kChanges[] = {
    {0, "IfOutputControl", 0xC76EA0, 1},
    {0, "IfDebugLedReg", 0x003674, 1},
    {1, "IfOutputControl", 0xC76EA0, 0},
    {1, "IfPowerRegulation", 0x1C08D3, 1},
};

// Callers pass bits 48 to 55 of an instruction's control word; any value from 8 up gives
// "unknown", e.g. 9.
const char* opcodeName(uint8_t opcode) {
    static const char* const names[] = {"step",  "delay", "write",          "poll",
                                        "wait-trigger", "event", "status-check", "ready-trigger"};
    return opcode < 8 ? names[opcode] : "unknown";
}

// Everything one run gathers; an empty problems list is what makes the exit code 0.
struct Report {
    std::vector<uint64_t> words;
    std::vector<std::pair<uint64_t, uint64_t>> busDuringCommit;  // should stay empty
    std::vector<hosthw::ifw::ListEvent> events;
    std::vector<std::string> problems;
};

// Records a problem naming the call when the callback code is nonzero or the output status is
// negative.
void check(Report& report, const char* what, const listmodeclient::Result& r) {
    if (!r.ok())
        report.problems.push_back(std::string(what) + ": ioctl " + simstatus::withMeaning(r.ioctl) + ", status " +
                                  simstatus::withMeaning(r.status));
}

}  // namespace

// Returns 2 for an unknown model, 0 when the core has no entry point, and 1 when loading fails or
// any problem was recorded.
int listModeDemo(const std::string& model, bool json) {
    auto card = hosthw::VirtualBasecard::make(model);
    if (!card) {
        jsonout::complain("listmode", "unknown model " + simtext::quoted(model) + "");
        return 2;
    }
    if (nQOAPAL200_driverEntry == nullptr) {
        if (json)
            jsonout::emit({{"driver", nullptr}, {"exitCode", 0}});
        else
            std::printf("the driver core has no entry point yet\n");
        return 0;
    }
    Report report;
    hostharness::Harness harness;
    if (harness.load(nQOAPAL200_driverEntry) != 0) {
        jsonout::complain("listmode", "the driver did not load");
        return 1;
    }
    // Plug first, then check the EEPROM: "brannic_vexak" is opened only on a bound card that read
    // its EEPROM.
    const auto plugged = harness.plug(card->function());
    const std::string unreadEeprom = cardeeprom::unread(*card, plugged);
    auto opened = plugged.bound && unreadEeprom.empty() ? harness.open("brannic_vexak") : std::nullopt;
    // An unread EEPROM is reported in place of the open failure it also causes.
    if (!unreadEeprom.empty()) {
        report.problems.push_back(unreadEeprom);
    } else if (!opened) {
        report.problems.push_back("the driver did not take the board or open");
    } else {
        hostharness::File file = *opened;
        listmodeclient::Client client(harness, file);
        armclient::Client regs(harness, file);
        // Engine, settings and commit are set up in this order before any step is named.
        check(report, "setContext", client.setContext(listmodeclient::enginePath()));
        check(report, "deployListSettings", client.deploy(0, 0));
        check(report, "startCommitSnooping", client.startCommit());
        // Drops the accesses made so far, so that the log taken after the loop holds only those
        // made during the commit.
        card->ifwSpace().takeLog();
        // All ones differs from every step in kChanges, so the first change always names its step;
        // with the table's grouping, steps 0 and 1 are each named once.
        uint64_t step = ~uint64_t{0};
        for (const Change& c : kChanges) {
            if (c.step != step) {
                step = c.step;
                check(report, "setListStepUnderCompile", client.step(step));
            }
            // Forced, so the write is made even when the cached value already holds it.
            const armclient::Result r = regs.write(kMap, c.id, c.value, true);
            if (!r.ok())
                report.problems.push_back(std::string("write ") + c.name + ": status " + simstatus::withMeaning(r.status));
        }
        // Only writes count as reaching the bus; reads during the commit are ignored.
        for (const auto& e : card->ifwSpace().takeLog())
            if (!e.read) report.busDuringCommit.emplace_back(e.address, e.data);
        check(report, "stopCommitSnooping", client.stopCommit());
        check(report, "getBufferContents", client.fetch(report.words));
        // The fetched words run on the engine model over the card's IF space, with the model's
        // list-mode layout.
        report.events = hosthw::ifw::ListExecutor::run(card->ifwSpace(), report.words, card->ifwLayout().listMode);
        uint32_t word = 0;
        uint64_t first = 0, second = 0;
        // Only the call's result is checked; the status word and details it returns go unused.
        check(report, "readDeviceStatus", client.deviceStatus(word, first, second));
        harness.close(file);
    }
    // Unload runs whatever happened before, and its problems fail the run like any other.
    if (plugged.bound) harness.unplug(card->function());
    const auto unload = harness.unload();
    for (const auto& p : unload.problems) report.problems.push_back(p);
    if (!report.busDuringCommit.empty()) report.problems.push_back("writes reached the bus during the commit");

    if (json) {
        using jsonout::Json;
        // Ordered JSON keeps these three members first, ahead of the counts, problems and exit
        // code added below.
        Json out = {{"words", Json::array()}, {"instructions", Json::array()}, {"engineWrites", Json::array()}};
        for (const uint64_t word : report.words) {
            char text[24];
            // "0x" and 16 digits are 18 characters, which fit the 24-byte buffer with its
            // terminator.
            std::snprintf(text, sizeof text, "0x%016" PRIX64, word);
            out["words"].push_back(text);
        }
        // Words go in pairs, operand then control; an odd last word is listed under words but not
        // decoded. Control 0x0002010000001234 gives op "write", flag 1, subsystem 0, address
        // 0x1234.
        for (size_t i = 0; i + 1 < report.words.size(); i += 2) {
            const uint64_t control = report.words[i + 1];
            out["instructions"].push_back({{"op", opcodeName(static_cast<uint8_t>(control >> 48))},
                                           {"subsystem", static_cast<unsigned>((control >> 32) & 0xFF)},
                                           {"address", static_cast<uint32_t>(control)},
                                           {"flag", static_cast<unsigned>((control >> 40) & 0xFF)},
                                           {"operand", report.words[i]}});
        }
        for (const auto& e : report.events)
            if (e.kind == hosthw::ifw::ListEvent::kWrite)
                out["engineWrites"].push_back(
                    {{"subsystem", e.subsystem}, {"address", e.address}, {"value", e.value}});
        // Only the count goes into the document; the addresses and data stay unlisted.
        out["busWritesDuringCommit"] = report.busDuringCommit.size();
        out["problems"] = report.problems;
        const int exitCode = report.problems.empty() ? 0 : 1;
        out["exitCode"] = exitCode;
        jsonout::emit(out);
        return exitCode;
    }
    for (const auto& p : report.problems) std::fprintf(stderr, "vexak-sim listmode: %s\n", p.c_str());
    // A card that could not start compiled nothing.
    if (!unreadEeprom.empty()) return 1;
    // The instruction count rounds down as the decoding loop does: 5 words give 2 instructions.
    std::printf("compiled list: %zu words, %zu instructions; bus writes during the commit: %zu\n",
                report.words.size(), report.words.size() / 2, report.busDuringCommit.size());
    for (size_t i = 0; i + 1 < report.words.size(); i += 2) {
        const uint64_t control = report.words[i + 1];
        std::printf("  %-13s subsystem %u  address 0x%04" PRIX32 "  operand 0x%" PRIX64 "\n",
                    opcodeName(static_cast<uint8_t>(control >> 48)), static_cast<unsigned>((control >> 32) & 0xFF),
                    static_cast<uint32_t>(control), report.words[i]);
    }
    std::printf("register writes of the engine running the list:\n");
    // Only the engine's write events are listed; its other events are left out.
    for (const auto& e : report.events)
        if (e.kind == hosthw::ifw::ListEvent::kWrite)
            std::printf("  subsystem %u  address 0x%04" PRIX32 "  <- 0x%" PRIX64 "\n", e.subsystem, e.address, e.value);
    return report.problems.empty() ? 0 : 1;
}
