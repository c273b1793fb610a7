// vexak-sim: loads the driver core on virtual hardware and drives it as the kernel and user space would.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <strings.h>
#include <memory>
#include <optional>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/board_identity.h"
#include "core/platform/qokal_driver.h"
#include "core/regaccess/regaccess_codes.h"
#include "host/bds/bds_control.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/bringup/bringup_faults.h"
#include "host/hw/bringup/head_cable.h"
#include "host/hw/storage/provisioning.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/arm_client.h"
#include "tools/vexak-sim/checked_stdout.h"
#include "tools/vexak-sim/card_eeprom.h"
#include "tools/vexak-sim/fpga_steps.h"
#include "tools/vexak-sim/grovan_head.h"
#include "tools/vexak-sim/listmode.h"
#include "tools/vexak-sim/ioctl_call.h"
#include "tools/vexak-sim/json_out.h"
#include "tools/vexak-sim/numbers.h"
#include "tools/vexak-sim/reg_names.h"
#include "tools/vexak-sim/regs_reply.h"
#include "tools/vexak-sim/started_as.h"
#include "tools/vexak-sim/state_cleanup.h"
#include "tools/vexak-sim/status_meaning.h"
#include "tools/vexak-sim/shown.h"

// The driver's entry: referenced weakly, so that the program still runs (and says so) while the core
// has none.
extern "C" i32 nQOAPAL200_driverEntry(nQOKAL200_tDriverOperations* operations) __attribute__((weak));

// The ifw command (ifw_tree.cpp).
int ifwTree(const std::string& model, bool json);
// The run command (run_command.cpp).
int instrumentRun(const std::string& model, bool json, const std::string& head, const std::string& fail,
                  std::vector<std::shared_ptr<hosthw::storage::Medium>> headFlashes);

namespace {

constexpr const char* kVersion = "0.3.0";

// The identity queries on "brannic_vexak", with the records the driver's ioctl table defines.
namespace io = nVEXAK000::nIoctl;

// One identity ioctl as user space saw it.
struct Query {
    std::string name;
    int32_t ioctlCode = 0;  // what the callback returned (the layer's code)
    uint32_t bytesReturned = 0;
    int32_t status = 0;             // the output record's status
    std::optional<uint64_t> value;  // the value the record carried, when it carries one
};

enum ExitCode { kOk = 0, kDriverFailed = 1, kUsage = 2 };

std::string usageText() {
    std::string text =
        "usage: vexak-sim <command> [options]\n"
        "\n"
        "Drives the vexak driver core on virtual hardware.\n"
        "\n"
        "commands:\n"
        "  run                the whole instrument: load the driver, plug a virtual basecard and time\n"
        "                     each stage of its start on the virtual clock (bridge, capabilities, clock\n"
        "                     chip, board image, board checks, power, links, temperatures, LO, modem,\n"
        "                     IF path, contexts, accessories) beside the waits the driver must make, show the\n"
        "                     stored statuses, then drive it through the ioctls: an RF configuration\n"
        "                     set, committed and settled, the LO, a list compiled and run on the list\n"
        "                     engine, the routing, a reservation conflict between two opens, self-test,\n"
        "                     temperatures and a reset; then unplug and unload and report what was left\n"
        "                     behind. Each ioctl step shows the status the driver returned, and says\n"
        "                     so beside it when a call answered as done did not do its work (no matrix\n"
        "                     write); a step that is no ioctl is a check of the virtual card, shown as\n"
        "                     \"no ioctl: checked on the virtual card\", passed or FAILED. Exits 1 with\n"
        "                     the stored status when a stage failed\n"
        "  devices            load the driver, plug a virtual basecard, list its devices, interfaces and\n"
        "                     properties, open \"brannic_vexak\" and call the identity ioctls (serial\n"
        "                     number, its prefix, initialisation status), open and close the FPGA\n"
        "                     interface \"brannic_atomickovaddkwqt\", unplug the basecard, unload the\n"
        "                     driver and report what was left behind\n"
        "  fpga               load the driver on a complete virtual basecard and drive its FPGA interface\n"
        "                     \"brannic_atomickovaddkwqt\" as a client would: configure the test\n"
        "                     personality (the bitfile goes down through the configuration port), read\n"
        "                     its signature and a register, wait for an IRQ the personality raises, run\n"
        "                     a FIFO loopback and check the data, reset, show a session opened before a\n"
        "                     device reset refused afterwards; then close, unplug, unload\n"
        "  regs OP ...        load the driver on the virtual basecard and reach its registers by name\n"
        "                     through the \"arm\" ioctls of \"brannic_vexak\", as a program would:\n"
        "                       list                    the registered map names, each once, as the\n"
        "                                               other operations take them\n"
        "                       list MAP                the map's registers and fields, from its\n"
        "                                               description, once the driver took the name\n"
        "                                               (as read asks it; a container of windows,\n"
        "                                               which has no register of its own, once the\n"
        "                                               driver's list holds it, and said to be one);\n"
        "                                               MAP is a registered name,\n"
        "                                               or the description's own name or namespace\n"
        "                       read MAP ID             read a register or field from the hardware\n"
        "                       get MAP ID              the cached value, no hardware access\n"
        "                       write MAP ID VALUE      write (only when changed, unless --force)\n"
        "                       set MAP ID VALUE        change the cached value only\n"
        "                       flush MAP ID            write the cached value (when dirty, unless --force)\n"
        "                       refresh MAP ID          read into the cache\n"
        "                       format MAP ID           the register's fields: type and mask\n"
        "                     MAP is a registered name, with \"_Ver\" and a version for a versioned map\n"
        "                     (e.g. TICDCE18005RegMap_Ver1.0.0d0); every operation, list MAP too,\n"
        "                     gets the driver's answer: a version it refuses, a card whose start\n"
        "                     failed (the start's status) or that could not read its EEPROM (the\n"
        "                     file named) fail each alike (exit 1); a name the driver registers no map\n"
        "                     under on a card that starts is a usage error on every card (judged on a\n"
        "                     card as the factory leaves it where the start failed), but list MAP\n"
        "                     still describes a description's own name or namespace; the\n"
        "                     driver takes _Ver0.0.0d0 for no version, as _Ver alone; a name several\n"
        "                     maps share is refused, naming each map by a name that runs as printed\n"
        "                     (a registered one as list prints it, else the description list MAP\n"
        "                     shows); ID is the identifier that\n"
        "                     regs list MAP shows for a register or field (\"id 0x...\"; a number,\n"
        "                     0x for hexadecimal), not its offset (\"at 0x...\"), or a name of the map's\n"
        "                     description: REG (whole register), REG:read (its read layout), REG.FIELD\n"
        "                     (e.g. Register1.Bits0_2); a name the map lacks is refused naming the\n"
        "                     regs list MAP that shows its names (a long one cut, its length given);\n"
        "                     VALUE is\n"
        "                     a 32-bit number, decimal or 0x hexadecimal; a value wider than its field\n"
        "                     is not refused: the map keeps what fits, as it would for any program (a\n"
        "                     field its low bits, a one-bit flag 1 for any value but 0), and a note\n"
        "                     beside the reply gives the field's width and the value it took; the bus\n"
        "                     accesses the call made are listed; with --json, list MAP gives each\n"
        "                     register's id as the text shows it (a read-only one's is its read\n"
        "                     layout's), and readLayoutId where a register has two layouts\n"
        "  ifw                load the driver on the virtual basecard and print the instruction-framework\n"
        "                     context tree it discovered at start through the register port: uid,\n"
        "                     version, instance, subsystem and base address of every block, indented by\n"
        "                     depth\n"
        "  listmode           play a list-mode client: name the engine, open a commit, change registers\n"
        "                     of the snooped map (If_IfCommonRegMap_IfSetupWin_IfSetupRegMap) by name\n"
        "                     for two steps, close the commit, fetch the compiled list and run it on the\n"
        "                     engine model; prints the\n"
        "                     instructions and the register writes the engine made\n"
        "  call NAME [JSON]   call any ioctl code by name (e.g. RFConfigV1_setGains, rfplat_getFlashDevices,\n"
        "                     qokova_read32) on the virtual basecard, its input record given as a JSON\n"
        "                     object of its fields, nested or with dotted names, e.g.\n"
        "                       call rfplat_getTemperature '{\"sensor\":10,\"argument\":1}'\n"
        "                       call rfplat_getFlashDevices '{\"buffer\":\"buffer:32\",\"bufferSize\":32}'\n"
        "                       call rfplat_getSerialNumber --model varnel\n"
        "                            '{\"flashId\":{\"productCode\":0x7A01,\"flag\":1,\"upstreamProductCode\":0x7A01}}'\n"
        "                     a number field takes a bare number, decimal or 0x hexadecimal, that fits\n"
        "                     it, an array field a list of one for each of its elements, each field\n"
        "                     given once; a field\n"
        "                     \"buffer:N\" points at N zeroed bytes of user memory (N up to 16 MiB),\n"
        "                     printed in hexadecimal after the call; prints the reply record and exits 1\n"
        "                     when its status is an error\n"
        "  call list | help NAME\n"
        "                     every code name with its input fields, or one code's input and reply\n"
        "                     records with each field's offset and type (no driver needed)\n"
        "  help [COMMAND]     show this text\n"
        "  version            print the program's version\n"
        "\n"
        "options:\n"
        "  --model NAME       basecard model: varnel, tessor (default) or pellin\n"
        "  --force            regs write and flush: write even when the cached value is unchanged\n"
        "  --json             machine-readable output\n"
        "  --fail STAGE       run only: make the virtual card fail one bring-up stage:\n"
        "%FAILSTAGES%"
        "  --head grovan[:PORT]\n"
        "                     cable a virtual Grovan head to DIO aux port PORT (0, the default, or 1)\n"
        "                     over the head image of the state, link the port and read the head through\n"
        "                     the driver's Grovan pieces (identity record, AutoHW, bias-board link)\n"
        "  --head grovan[+morvex][,grovan[+morvex]]\n"
        "                     run: cable a virtual Grovan head to DIO aux port 0 of the card itself,\n"
        "                     with a Morvex switch on the head's accessory port 0 for +morvex; after a\n"
        "                     comma a second Grovan behind the first, passed through to port 1; the\n"
        "                     running device's accessory factory brings them all up at start, a client\n"
        "                     verifies each head, reserves each switch and commits a position, and\n"
        "                     commits a gain of the first head through the ioctls; each head's flash\n"
        "                     is kept in the state folder (head0-flash.img, head1-flash.img) when\n"
        "                     --state is given, else fresh from the factory\n"
        "  --state DIR        keep the virtual instrument's persistent media (calibration EEPROM,\n"
        "                     serial flash) in DIR, so identity and calibration survive a restart;\n"
        "                     missing media are made and provisioned there, each whole before it\n"
        "                     takes its name, by one run at a time, and given its whole space first\n"
        "                     (a medium that cannot get it, on a full filesystem or past the file-size\n"
        "                     limit, is refused); without it a temporary state is used and removed at\n"
        "                     the end, or when a signal whose default action ends a program stops it\n"
        "                     (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE, SIGUSR1, SIGUSR2,\n"
        "                     SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT,\n"
        "                     the real-time signals; not a fault's own, such as SIGSEGV), which such a\n"
        "                     stop ends at once, also while the media are made, naming on standard\n"
        "                     error what it made in DIR by then (with --json too); a run that waits for\n"
        "                     another run's lock on DIR (it makes the media, or was stopped while it\n"
        "                     did) says so once on standard error and goes on waiting; a state whose\n"
        "                     EEPROM holds firmware revisions the start refuses fails run and devices,\n"
        "                     naming both revisions in hexadecimal and the call that programs the\n"
        "                     factory's back, with --model and the folder whole, quoted for a shell\n"
        "                     (begun as every line printed to be run is, below)\n"
        "  -h, --help         show this text\n"
        "\n"
        "Every option is given once, --json and --force too; one that takes a value (--model, --state,\n"
        "--fail, --head) as \"--name VALUE\" or \"--name=VALUE\"; an empty value or one that begins\n"
        "with '-' is refused (a folder of such a name is given as ./NAME). help, version, call list\n"
        "and call help take no option but --json.\n"
        "A name (of --model, --fail, --head) is taken in any letter case. Options without a command\n"
        "are a usage error: no command given, or an unknown option when one of them is none.\n"
        "\n"
        "With --json every command prints exactly one JSON document on standard output, usage errors\n"
        "included (their \"errors\" and \"exitCode\"); a JSON input nested deeper than 32 levels is a\n"
        "usage error. Without it a usage error prints what was wrong and where this text is. A value\n"
        "the user gave is echoed with its control characters and bytes that are not UTF-8 escaped\n"
        "(\\x01), and a long one cut, its length given (a path in the middle, so that its end shows).\n"
        "A line printed to be run (the way back above, where this text is) begins with the program as\n"
        "it was started, so that it runs pasted where the user is: 'bash /PATH/tools/sim.sh' when\n"
        "tools/sim.sh started it (it tells the program its path), else the program's absolute path, or\n"
        "vexak-sim alone when PATH finds this program by that name from any folder; every path\n"
        "in it from the root (a state folder given relative too) and quoted for a shell.\n"
        "\n"
        "exit codes: 0 done (also when the driver core has no entry point yet, which the output says),\n"
        "            1 the driver failed to load, to take the board or to unload cleanly, the register\n"
        "            call answered an error (regs list MAP too: a version after _Ver that the driver\n"
        "            refuses for the map, a card whose start failed), the reply of call holds an\n"
        "            error status, an fpga step failed, or ifw found no tree, a run stage failed (its\n"
        "            stored status is shown) or a run step answered other than it should, an\n"
        "            identity query of devices answered an error (a failed initialization among\n"
        "            them), a head's flash or the card's EEPROM\n"
        "            could not be read, standard output could not be written (said on standard error,\n"
        "            but not when its reader closed the pipe early),\n"
        "            2 usage error (an unknown command, option, operand, model, name or field, an option\n"
        "            given twice, without its value or to a command it does not apply to, a value that\n"
        "            is not a number or does not fit, JSON of the wrong type for a field, a list of\n"
        "            more or fewer numbers than its field holds, a map name that no registered map\n"
        "            has, whose version after _Ver is malformed or out of range, or that several\n"
        "            maps share, a state folder that cannot be used, a medium that cannot get its\n"
        "            space, a state or head image that cannot be read, is not a regular file or holds\n"
        "            another model's identity or one that no model has)\n";
    std::string stages;
    for (const auto& stage : hosthw::bringup::faultStages())
        stages += std::string("                       ") + stage.name + std::string(13 - std::string(stage.name).size(), ' ') +
                  stage.what + "\n";
    text.replace(text.find("%FAILSTAGES%"), 12, stages);
    return text;
}

// help: the text, or with --json one document holding it.
int printHelp() {
    if (jsonout::enabled()) {
        jsonout::emit({{"program", "vexak-sim"}, {"version", kVersion}, {"help", usageText()}, {"exitCode", 0}});
    } else {
        std::fputs(usageText().c_str(), stdout);
    }
    return kOk;
}

// text with its ASCII letters in lower case: how a name-valued option's value is compared.
std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A run that waits for the lock of its state folder says so, once: without a word a run behind a stopped
// one would seem to hang.
void sayLockWait(const std::string& folder) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr,
                 "vexak-sim: waiting for another run that holds the state folder %s (it is making the "
                 "media there, or was stopped while it did); this run goes on when that one ends\n",
                 simtext::quoted(folder).c_str());
}

// What a --head value that is no head this command takes is told, besides its name: a head model only
// the heads build cables, the form of the other commands (a port, or a switch and a second head), or the
// heads there are.
std::string headHint(const std::string& value, bool run) {
    for (const char* model : {"drevik", "sulmar"}) {
        size_t at = value.find(model);
        const size_t end = at + std::strlen(model);
        const auto apart = [&](size_t i, bool before) {
            return before ? i == 0 || std::strchr(",+:", value[i - 1]) != nullptr
                          : i == value.size() || std::strchr(",+:", value[i]) != nullptr;
        };
        if (at == std::string::npos || !apart(at, true) || !apart(end, false)) continue;
        std::string name = model;
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        return ": a " + name +
               " head needs the heads build (its head feature predicates on), not this default one, which cables "
               "Grovan heads, with Morvex switches, alone";
    }
    if (run && value.find(':') != std::string::npos)
        return ": run takes no ':PORT' but cables its heads to the card itself, the first to port 0 and a second "
               "after a comma to port 1 through the first (grovan,grovan); ':PORT' is taken by the other commands "
               "(devices, fpga, regs, ifw, listmode, call)";
    if (!run && value.find_first_of("+,") != std::string::npos)
        return ": '+morvex' and a second head after ',' are taken by run only; the other commands take grovan, "
               "grovan:0 or grovan:1";
    return run ? " (grovan or grovan+morvex, then optionally ',' and a second head behind it)"
               : " (grovan, grovan:0 or grovan:1)";
}

// Each medium the opening of a state folder names there, for a signal that stops the run before it said so.
void onProvisioning(const std::string& name, hosthw::storage::ProvisioningStep step) {
    if (step == hosthw::storage::ProvisioningStep::kMade) return;
    statecleanup::HoldSignals held;
    if (step == hosthw::storage::ProvisioningStep::kWritten)
        statecleanup::mediumNaming(name);
    else
        statecleanup::mediumNamed(name);
}

// What a run made for a state folder the user gave: the folders on the way that were missing and the
// media it provisioned, each named. On standard error beside the text; with --json in the document
// ("made": {"folders": [...], "media": [...]}), which standard error would not reach a reader of.
// A run refused after it made some of them names those as well.
void sayWhatWasMade(const std::string& stateFolder, const hosthw::storage::InstrumentState::Made& made,
                    bool json) {
    if (made.folders.empty() && made.media.empty()) return;
    if (json) {
        jsonout::addMember("made", {{"folders", made.folders}, {"media", made.media}});
        return;
    }
    const auto list = [](const std::vector<std::string>& names, bool paths) {
        std::string text;
        for (const auto& name : names) text += (text.empty() ? "" : ", ") + (paths ? simtext::cutPath(name) : name);
        return text;
    };
    const std::string folder = simtext::cutPathWithLength(stateFolder);
    if (!made.folders.empty())
        std::fprintf(stderr, "vexak-sim: made the state folder %s%s%s\n", folder.c_str(),
                     made.folders.size() > 1 ? ", and the folders on its way: " : "",
                     made.folders.size() > 1
                         ? list({made.folders.begin(), made.folders.end() - 1}, true).c_str()
                         : "");
    if (!made.media.empty())
        std::fprintf(stderr, "vexak-sim: provisioned new media in %s: %s\n", folder.c_str(),
                     list(made.media, false).c_str());
}

// A usage error: why (main adds where help is).
int usageError(const std::string& context, const std::string& message) {
    jsonout::complain(context, message);
    return kUsage;
}

using jsonout::Json;

std::string hex(uint64_t value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%0*" PRIX64, digits, value);
    return buffer;
}

struct Report {
    std::string model;
    std::string function;
    std::string location;
    std::string identity;
    uint64_t bar0Start = 0;
    uint64_t bar0Size = 0;
    bool entryPresent = false;
    int32_t loadCode = 0;
    bool loaded = false;
    hostharness::PlugResult plug{};
    std::vector<std::string> devices;
    std::vector<std::pair<std::string, uint32_t>> interfaces;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> properties;  // "owner/name", value
    bool opened = false;
    int32_t openCode = 0;
    int32_t fpgaOpenCode = 0;
    std::vector<Query> queries;
    bool unplugged = false;
    hostharness::UnloadReport unload;
    std::vector<std::string> notes;
    std::string failure;  // the first identity query that failed
};

// A property's value as JSON members of its object: a 32- or 64-bit number as a number with its hexadecimal
// beside it, a text as a string, anything else as its bytes in hexadecimal.
void addPropertyValue(Json& property, const std::vector<uint8_t>& value) {
    if (value.size() == 4 || value.size() == 8) {
        uint64_t number = 0;
        for (size_t i = 0; i < value.size(); ++i) number |= uint64_t{value[i]} << (8 * i);
        property["value"] = number;
        property["hex"] = hex(number, 2 * static_cast<int>(value.size()));
        return;
    }
    const std::string text = hostharness::describePropertyValue(value);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        property["value"] = text.substr(1, text.size() - 2);
    else
        property["bytes"] = text;
}

void runQueries(hostharness::Harness& harness, hosthw::BasecardFunction& card, Report& report) {
    auto file = harness.open("brannic_vexak", 0, &report.openCode);
    report.opened = file.has_value();
    if (auto fpga = harness.open("brannic_atomickovaddkwqt", 0, &report.fpgaOpenCode)) harness.close(*fpga);
    if (!file) return;
    io::tIn_rfplat_getSerialNumber identity{};
    identity.flashId.productCode = card.identity().subsystemID;
    identity.flashId.flag = 1;
    identity.flashId.upstreamProductCode = card.identity().subsystemID;
    {
        io::tOut_rfplat_getSerialNumber out{};
        const auto result = harness.ioctl(*file, io::nCodes::rfplat_getSerialNumber, &identity, sizeof identity,
                                          &out, sizeof out);
        report.queries.push_back(
            {"rfplat_getSerialNumber", result.code, result.bytesReturned, out.status, out.serialNumber});
    }
    {
        // The prefix query takes the same record as the serial-number query.
        static_assert(sizeof(io::tIn_rfplat_getSerialNumberPrefix) == sizeof identity);
        io::tOut_rfplat_getSerialNumberPrefix out{};
        const auto result = harness.ioctl(*file, io::nCodes::rfplat_getSerialNumberPrefix, &identity,
                                          sizeof identity, &out, sizeof out);
        report.queries.push_back(
            {"rfplat_getSerialNumberPrefix", result.code, result.bytesReturned, out.status, out.prefix});
    }
    for (uint32_t type = 0; type < 3; ++type) {
        io::tIn_rfplat_checkInitializationStatus in{};
        in.type = type;
        io::tOut_rfplat_checkInitializationStatus out{};
        const auto result = harness.ioctl(*file, io::nCodes::rfplat_checkInitializationStatus, &in, sizeof in,
                                          &out, sizeof out);
        report.queries.push_back({"rfplat_checkInitializationStatus(" + std::to_string(type) + ")",
                                  result.code, result.bytesReturned, out.status, std::nullopt});
    }
    harness.close(*file);
}

int run(const std::string& modelName, bool json) {
    // The complete board: bridge, host FPGA with its configuration ports, the identity window.
    auto virtualCard = hosthw::VirtualBasecard::make(modelName);
    if (!virtualCard) {
        jsonout::complain("", "unknown model " + simtext::quoted(modelName) + " (varnel, tessor or pellin)");
        return kUsage;
    }
    hosthw::BasecardFunction* card = &virtualCard->function();
    Report report;
    report.model = card->board().name;
    report.function = card->name();
    char location[32];
    std::snprintf(location, sizeof location, "%04X:%02X:%02X.%u", card->location().domain,
                  card->location().bus, card->location().device, card->location().function);
    report.location = location;
    const nQOKAL200_tPCIFunction& record = card->record();
    report.identity = hex(record.vendorID, 4) + " " + hex(record.deviceID, 4) + " " +
                      hex(record.subsystemVendorID, 4) + " " + hex(record.subsystemID, 4);
    report.bar0Start = record.resources[0].start;
    report.bar0Size = record.resources[0].size;
    report.entryPresent = nQOAPAL200_driverEntry != nullptr;

    int exitCode = kOk;
    hostharness::Harness harness;
    if (!report.entryPresent) {
        report.notes.push_back(
            "the driver core has no entry point yet (nQOAPAL200_driverEntry is not linked in); "
            "no driver was loaded and the virtual basecard stayed unbound");
    } else {
        report.loadCode = harness.load(nQOAPAL200_driverEntry);
        report.loaded = harness.loaded();
        if (!report.loaded) {
            report.notes.push_back("the driver entry failed");
            exitCode = kDriverFailed;
        } else {
            report.plug = harness.plug(*card);
            if (!report.plug.bound) {
                report.notes.push_back("the driver did not take the basecard: " + report.plug.message);
                exitCode = kDriverFailed;
            }
            for (const hostkal::BoundDevice& bound : hostkal::boundDevices()) {
                report.devices.push_back(hostkal::kernelDeviceName(bound.kernelDevice));
            }
            for (const hostkal::InterfaceRecord& i : hostkal::interfaces()) {
                report.interfaces.emplace_back(i.name, i.index);
            }
            for (const hostkal::PropertyRecord& p : hostkal::properties()) {
                std::string owner = hostkal::kernelDeviceName(p.owner);
                if (owner.empty()) {
                    for (const hostkal::InterfaceRecord& i : hostkal::interfaces()) {
                        if (i.handle == p.owner) owner = i.name;
                    }
                }
                report.properties.emplace_back(owner + "/" + p.name, p.value);
            }
            if (report.plug.bound) {
                runQueries(harness, *card, report);
                if (!report.opened || report.fpgaOpenCode != 0) {
                    report.notes.push_back("an interface of the basecard could not be opened");
                    exitCode = kDriverFailed;
                }
                // An identity the card cannot give, or an initialization that failed, fails the command.
                for (const Query& q : report.queries) {
                    if (q.ioctlCode == 0 && q.status >= 0) continue;
                    report.failure = q.ioctlCode != 0
                                         ? q.name + ": the ioctl failed (" + simstatus::withMeaning(q.ioctlCode) + ")"
                                         : q.name + " answered status " + simstatus::withMeaning(q.status);
                    if (q.ioctlCode == 0 && q.name.rfind("rfplat_checkInitializationStatus", 0) == 0)
                        report.failure += ": the card's initialization failed";
                    exitCode = kDriverFailed;
                    break;
                }
                // A card that could not read its EEPROM is named by it, whatever the queries answered.
                if (const std::string eeprom = cardeeprom::unread(*virtualCard, report.plug); !eeprom.empty()) {
                    report.failure = eeprom;
                    exitCode = kDriverFailed;
                }
                // So is one whose EEPROM holds firmware revisions the start refused, with the ways back.
                if (const std::string revisions = cardeeprom::refusedRevisions(*virtualCard, report.plug);
                    !revisions.empty() && exitCode == kDriverFailed)
                    report.failure = revisions;
            }
            if (report.plug.bound) report.unplugged = harness.unplug(*card);
            report.unload = harness.unload();
            if (!report.unload.clean()) exitCode = kDriverFailed;
        }
    }

    if (json) {
        Json out = {{"model", report.model},
                    {"function",
                     {{"name", report.function},
                      {"location", report.location},
                      {"identity", report.identity},
                      {"bar0", {{"start", report.bar0Start}, {"size", report.bar0Size}}}}},
                    {"driver", !report.entryPresent ? "missing" : report.loaded ? "loaded" : "failed"}};
        if (report.entryPresent) {
            out["loadCode"] = report.loadCode;
            out["loadCodeMeaning"] = simstatus::meaning(report.loadCode);
        }
        if (report.loaded) {
            out["plug"] = {{"bound", report.plug.bound},
                           {"code", report.plug.code},
                           {"meaning", simstatus::meaning(report.plug.code)}};
            out["devices"] = report.devices;
            out["interfaces"] = Json::array();
            for (const auto& [name, index] : report.interfaces)
                out["interfaces"].push_back({{"name", name}, {"index", index}});
            out["properties"] = Json::array();
            for (const auto& [name, value] : report.properties) {
                Json property = {{"name", name}};
                addPropertyValue(property, value);
                out["properties"].push_back(std::move(property));
            }
            out["open"] = {{"opened", report.opened},
                           {"code", report.openCode},
                           {"fpgaInterfaceCode", report.fpgaOpenCode},
                           {"meaning", simstatus::meaning(report.openCode)},
                           {"fpgaInterfaceCodeMeaning", simstatus::meaning(report.fpgaOpenCode)}};
            out["queries"] = Json::array();
            for (const Query& q : report.queries) {
                Json query = {{"name", q.name},
                              {"ioctl", q.ioctlCode},
                              {"bytesReturned", q.bytesReturned},
                              {"status", q.status},
                              {"ioctlMeaning", simstatus::meaning(q.ioctlCode)},
                              {"meaning", simstatus::meaning(q.status)}};
                if (q.value) query["value"] = *q.value;
                out["queries"].push_back(std::move(query));
            }
            out["unplugged"] = report.unplugged;
            const auto& u = report.unload;
            out["unload"] = {{"clean", u.clean()},
                             {"liveAllocations", u.allocations.liveBlocks},
                             {"liveBytes", u.allocations.liveBytes},
                             {"leakedSinceLoad", u.blocksSinceLoad},
                             {"problems", u.problems}};
        }
        out["notes"] = report.notes;
        if (!report.failure.empty()) out["failure"] = report.failure;
        out["exitCode"] = exitCode;
        jsonout::emit(out);
        return exitCode;
    }

    std::printf("vexak-sim devices: basecard model %s\n", report.model.c_str());
    std::printf("virtual function: %s at %s, identity %s\n", report.function.c_str(), report.location.c_str(),
                report.identity.c_str());
    std::printf("  BAR 0: memory, %" PRIu64 " KiB at bus address 0x%" PRIX64
                "; one MSI vector; PCI Express x%u\n",
                report.bar0Size / 1024, report.bar0Start, hosthw::BasecardFunction::kLinkWidth);
    if (!report.entryPresent) {
        std::printf("driver: not loaded: %s\n", report.notes.front().c_str());
        return exitCode;
    }
    std::printf("driver: entry returned %s%s\n", simstatus::withMeaning(report.loadCode).c_str(),
                report.loaded ? ", loaded" : ", not loaded");
    if (!report.loaded) return exitCode;
    if (report.plug.bound) {
        std::printf("plug: bound (add-device returned %s)\n", simstatus::withMeaning(report.plug.code).c_str());
    } else {
        std::printf("plug: not bound (%s): %s\n", simstatus::withMeaning(report.plug.code).c_str(),
                    report.plug.message.c_str());
    }
    std::printf("devices (%zu):\n", report.devices.size());
    for (const auto& d : report.devices) std::printf("  %s\n", d.c_str());
    std::printf("interfaces (%zu):\n", report.interfaces.size());
    for (const auto& [name, index] : report.interfaces) std::printf("  %s (index %u)\n", name.c_str(), index);
    std::printf("properties (%zu):\n", report.properties.size());
    for (const auto& [name, value] : report.properties)
        std::printf("  %s = %s\n", name.c_str(), hostharness::describePropertyValue(value).c_str());
    if (report.plug.bound) {
        std::printf("open \"brannic_vexak\": %s (%s)\n", report.opened ? "opened" : "refused",
                    simstatus::withMeaning(report.openCode).c_str());
        std::printf("open \"brannic_atomickovaddkwqt\": %s (%s)\n",
                    report.fpgaOpenCode != 0 ? "refused" : "opened and closed",
                    simstatus::withMeaning(report.fpgaOpenCode).c_str());
        for (const Query& q : report.queries) {
            std::printf("  %s: ioctl %s, %u byte(s), status %s", q.name.c_str(),
                        simstatus::withMeaning(q.ioctlCode).c_str(), q.bytesReturned,
                        simstatus::withMeaning(q.status).c_str());
            if (q.value) std::printf(", value %" PRIu64 " (0x%" PRIX64 ")", *q.value, *q.value);
            std::printf("\n");
        }
        std::printf("closed\n");
    }
    std::printf("unplug: %s\n", report.unplugged ? "removed and deleted" : "nothing to unplug");
    const auto& u = report.unload;
    std::printf("unload: %s; %" PRIu64 " allocation(s), %" PRIu64 " byte(s) still live\n",
                u.clean() ? "clean" : "problems", u.allocations.liveBlocks, u.allocations.liveBytes);
    for (const auto& p : u.problems) std::printf("  %s\n", p.c_str());
    if (!report.failure.empty()) std::printf("failed: %s\n", report.failure.c_str());
    return exitCode;
}

// ---- fpga ----------------------------------------------------------------------------------------------

int fpga(const std::string& modelName, bool json) {
    if (!hosthw::makeBasecard(modelName)) {
        jsonout::complain("", "unknown model " + simtext::quoted(modelName) + " (varnel, tessor or pellin)");
        return kUsage;
    }
    const fpgasteps::Report report = fpgasteps::run(nQOAPAL200_driverEntry, modelName);
    const int exitCode = report.ok() ? kOk : kDriverFailed;
    const auto& u = report.unload;
    if (json) {
        Json out = {{"model", report.model}, {"steps", Json::array()}};
        for (const auto& step : report.steps)
            out["steps"].push_back({{"name", step.name}, {"ok", step.ok}, {"detail", step.detail}});
        if (report.unloaded)
            out["unload"] = {{"clean", u.clean()},
                             {"liveAllocations", u.allocations.liveBlocks},
                             {"liveBytes", u.allocations.liveBytes},
                             {"problems", u.problems}};
        if (exitCode != kOk) out["failure"] = report.failure();
        out["exitCode"] = exitCode;
        jsonout::emit(out);
        return exitCode;
    }
    std::printf("vexak-sim fpga: basecard model %s\n", report.model.c_str());
    for (const auto& step : report.steps) {
        std::printf("  %-14s %s  %s\n", step.name.c_str(), step.ok ? "ok  " : "FAIL", step.detail.c_str());
    }
    if (report.unloaded) {
        std::printf("unload: %s; %" PRIu64 " allocation(s), %" PRIu64 " byte(s) still live\n",
                    u.clean() ? "clean" : "problems", u.allocations.liveBlocks, u.allocations.liveBytes);
        for (const auto& p : u.problems) std::printf("  %s\n", p.c_str());
    }
    if (exitCode == kOk)
        std::printf("all steps succeeded\n");
    else
        std::printf("failed: %s\n", report.failure().c_str());
    return exitCode;
}

// ---- regs ----------------------------------------------------------------------------------------------

struct RegsRequest {
    std::string op;
    std::string map;
    uint32_t id = 0;
    uint32_t value = 0;
    bool force = false;
};

// The media of the state folder, which every card made from now on takes (null: media as the factory
// leaves them, in memory).
struct StateMedia {
    std::shared_ptr<hosthw::storage::Medium> eeprom;
    std::shared_ptr<hosthw::storage::Medium> basecardFlash;
};
StateMedia stateMedia;

void useStateMedia(const StateMedia& media) {
    stateMedia = media;
    hosthw::BridgeIdentityModel::setDefaultEeprom(media.eeprom);
    hosthw::VirtualBasecard::setDefaultBasecardFlash(media.basecardFlash);
}

// While it lives, the cards made are as the factory leaves them, whatever the state folder holds.
class FactoryMedia {
  public:
    FactoryMedia() : kept_(stateMedia) { useStateMedia({}); }
    ~FactoryMedia() { useStateMedia(kept_); }
    FactoryMedia(const FactoryMedia&) = delete;
    FactoryMedia& operator=(const FactoryMedia&) = delete;

  private:
    StateMedia kept_;
};

// The names the driver registers its maps under on a fresh card of the model as the factory leaves it, as
// regs list prints them (a versioned map's with its "_Ver" suffix); none when the driver cannot say (it has
// no entry, or does not take the card).
std::optional<std::vector<std::string>> registeredMaps(const std::string& model) {
    const FactoryMedia factory;
    auto virtualCard = hosthw::VirtualBasecard::make(model);
    if (!virtualCard || nQOAPAL200_driverEntry == nullptr) return std::nullopt;
    hostharness::Harness harness;
    std::optional<std::vector<std::string>> names;
    if (harness.load(nQOAPAL200_driverEntry) == 0 && harness.loaded()) {
        if (harness.plug(virtualCard->function()).bound) {
            if (auto file = harness.open("brannic_vexak")) {
                armclient::Client client(harness, *file);
                std::string list;
                if (client.list(list).ok()) {
                    names.emplace();
                    *names = regnames::listed(list);
                }
                harness.close(*file);
            }
            harness.unplug(virtualCard->function());
        }
        harness.unload();
    }
    return names;
}

// Whether map names an instance that no registered map has: a name with a description of its own (its
// default name or namespace) names only that, but one with more before it names a registration.
// Asks the driver only for a name that it has to; a driver that cannot say is taken to have it.
bool unregisteredInstance(const std::string& map, const std::string& model) {
    const std::string name = map.substr(0, map.find("_Ver"));
    for (const auto& entry : arm::catalog::kMaps)
        if (name == entry.name || name == entry.scope) return false;
    const auto registered = registeredMaps(model);
    return registered && std::none_of(registered->begin(), registered->end(), [&](const std::string& listed) {
               return listed.substr(0, listed.find("_Ver")) == name;
           });
}

// Whether a card of the model as the factory leaves it registers a map under the name (its version
// aside); true when the driver cannot say.
bool registeredOnAFactoryCard(const std::string& map, const std::string& model) {
    const std::string name = map.substr(0, map.find("_Ver"));
    const auto registered = registeredMaps(model);
    return !registered || std::any_of(registered->begin(), registered->end(), [&](const std::string& listed) {
               return listed.substr(0, listed.find("_Ver")) == name;
           });
}

// The model's name as the output shows it ("Tessor").
std::string boardName(const std::string& model) {
    for (const auto& identity : nVEXAK000::board::kIdentities)
        if (strcasecmp(identity.name, model.c_str()) == 0) return identity.name;
    return model;
}

// Checks the operands of a regs operation; prints why on failure.
bool parseRegs(const std::vector<std::string>& args, bool force, const std::string& model,
               RegsRequest& request) {
    if (args.empty()) {
        jsonout::complain("regs", "an operation is needed (list, read, get, write, set, flush, refresh, format)");
        return false;
    }
    request.op = args[0];
    request.force = force;
    size_t operands = 0;
    if (request.op == "list") {
        operands = args.size() > 1 ? 1 : 0;
    } else if (request.op == "read" || request.op == "get" || request.op == "flush" ||
               request.op == "refresh" || request.op == "format") {
        operands = 2;
    } else if (request.op == "write" || request.op == "set") {
        operands = 3;
    } else {
        jsonout::complain("regs", "unknown operation " + simtext::quoted(request.op));
        return false;
    }
    if (force && request.op != "write" && request.op != "flush") {
        jsonout::complain("regs " + request.op, "--force applies to regs write and regs flush only");
        return false;
    }
    if (args.size() != operands + 1) {
        jsonout::complain("regs " + request.op, std::to_string(operands) + " operand(s) expected, " +
                                                    std::to_string(args.size() - 1) + " given");
        return false;
    }
    if (operands >= 1) request.map = args[1];
    // A name several maps share would reach one of them by chance: every operation refuses it alike.
    if (operands >= 1) {
        if (const auto maps = regnames::sharing(request.map); !maps.empty()) {
            const auto registered = registeredMaps(model);
            jsonout::complain("regs " + request.op, regnames::shared(request.map, maps, registered ? &*registered : nullptr,
                                                                     boardName(model)));
            return false;
        }
    }
    if (request.op == "list" && operands == 1 && regnames::mapOf(request.map) == nullptr) {
        jsonout::complain("regs list", "no map description ends " + simtext::quoted(request.map));
        return false;
    }
    // A version the driver cannot read is refused before any driver runs, whatever the operation: a
    // listing from the description alone would take it, and the driver would answer only its status.
    if (operands >= 1 && regnames::mapOf(request.map) != nullptr) {
        if (const std::string fault = regnames::versionFault(request.map); !fault.empty()) {
            jsonout::complain("regs " + request.op, fault);
            return false;
        }
    }
    // A description's name with an instance before it that the driver never registered
    // ("DioAux2_AuxInterfaceRegMap") is no map's either.
    if (request.op == "list" && operands == 1 && unregisteredInstance(request.map, model)) {
        jsonout::complain("regs list", regnames::unknownMap(request.map));
        return false;
    }
    // Every name regs list prints has a description: a name without one is no map's, whatever the ID.
    if (operands >= 2 && regnames::mapOf(request.map) == nullptr) {
        jsonout::complain("regs", regnames::unknownMap(request.map));
        return false;
    }
    if (operands >= 2) {
        std::string why;
        if (!regnames::resolveId(request.map, args[2], request.id, why)) {
            // A name not found in a map that is not there is the map's fault, not the name's.
            const bool named = std::isalpha(static_cast<unsigned char>(args[2][0])) || args[2][0] == '_';
            jsonout::complain("regs", named && unregisteredInstance(request.map, model)
                                          ? regnames::unknownMap(request.map)
                                          : why);
            return false;
        }
    }
    if (operands == 3) {
        uint64_t value = 0;
        std::string why;
        if (!simnumbers::parseUnsigned(args[3], 4, "the value", value, why)) {
            jsonout::complain("regs", why);
            return false;
        }
        request.value = static_cast<uint32_t>(value);
    }
    return true;
}

struct RegsOutcome {
    armclient::Result result;
    std::optional<uint32_t> value;
    std::vector<std::string> names;
    // regs list CONTAINER: whether the driver's list holds the name (a container has no register of its
    // own for a look-up to reach).
    std::optional<bool> listed;
    std::vector<armclient::Field> fields;
    std::vector<hosthw::Access> bus;
};

void runRegs(armclient::Client& client, hosthw::BasecardFunction& card, const RegsRequest& r,
             RegsOutcome& out) {
    card.log().clear();
    uint32_t value = 0;
    const arm::catalog::tMapEntry* entry = regnames::mapOf(r.map);
    if (r.op == "list" && entry != nullptr && entry->composite && regnames::versionAnswer(r.map, *entry) == 0) {
        // A container registers under its name but answers no look-up: the driver's list tells whether
        // it registered one under the name, and a card whose start failed answers it as every call.
        std::string list;
        out.result = client.list(list);
        const std::string name = r.map.substr(0, r.map.find("_Ver"));
        const std::vector<std::string> names = regnames::listed(list);
        out.listed = std::any_of(names.begin(), names.end(), [&](const std::string& listed) {
            return listed.substr(0, listed.find("_Ver")) == name;
        });
    } else if (r.op == "list" && !r.map.empty()) {
        // The driver's answer for the name: its look-up, by the cached value, which reaches no hardware.
        out.result = client.get(r.map, regnames::lookupId(r.map), value);
    } else if (r.op == "list") {
        // The tab-separated list, not the 64-byte name slots, which cut the longer names.
        std::string list;
        out.result = client.list(list);
        out.names = regnames::listed(list);
    } else if (r.op == "read") {
        out.result = client.read(r.map, r.id, value);
        out.value = value;
    } else if (r.op == "get") {
        out.result = client.get(r.map, r.id, value);
        out.value = value;
    } else if (r.op == "write") {
        out.result = client.write(r.map, r.id, r.value, r.force);
    } else if (r.op == "set") {
        out.result = client.set(r.map, r.id, r.value);
    } else if (r.op == "flush") {
        out.result = client.flush(r.map, r.id, r.force);
    } else if (r.op == "refresh") {
        out.result = client.refresh(r.map, r.id);
    } else if (r.op == "format") {
        out.result = client.format(r.map, r.id, armclient::Client::kFormatCapacity, out.fields);
    }
    for (const hosthw::Access& a : card.log().take()) {
        if (a.space == hosthw::Space::kMemory) out.bus.push_back(a);
    }
}

// One regs request made on a freshly started card through "brannic_vexak": what the call answered, and
// what kept it from being made.
struct RegsSession {
    RegsOutcome outcome;
    std::vector<std::string> problems;
    bool called = false;
    std::string board;

    // The driver registered no map under the name: as unknown as a name without a description.
    bool unregistered() const {
        if (outcome.listed) return called && outcome.result.ok() && !*outcome.listed;
        return called && outcome.result.ioctl == 0 &&
               outcome.result.status == qoregitools::kStatusNameNotRegistered;
    }
    // An answer that does not say whether the driver registered a map under the name: none (the card was
    // not reached), or a failure that is not about the name (a card whose start failed answers its start's
    // status for every name). An answer about the version found the map.
    bool undecided() const {
        if (!called) return true;
        const int32_t status = outcome.result.status;
        return !outcome.result.ok() && !unregistered() && status != qoregitools::kStatusVersionRequired &&
               status != qoregitools::kStatusVersionNotSupported && status != qoregitools::kStatusVersionTooOld;
    }
    // The versions the map has, as regs list shows its name, where the driver refused the version asked.
    std::string versions(const std::string& map) const {
        const int32_t status = outcome.result.status;
        if (!called || outcome.result.ioctl != 0 ||
            (status != qoregitools::kStatusVersionRequired && status != qoregitools::kStatusVersionNotSupported &&
             status != qoregitools::kStatusVersionTooOld))
            return "";
        const auto* entry = regnames::mapOf(map);
        return entry != nullptr ? regnames::versionsOf(map, *entry) : "";
    }
};

// Starts the model's card and makes the request on it; kOk when a card and a driver entry were there to try.
int callOnCard(const std::string& modelName, const RegsRequest& request, RegsSession& session) {
    // A complete card, so the driver's start brings the board up and the level gate lets the calls in.
    auto virtualCard = hosthw::VirtualBasecard::make(modelName);
    if (!virtualCard) {
        jsonout::complain("", "unknown model " + simtext::quoted(modelName) + " (varnel, tessor or pellin)");
        return kUsage;
    }
    if (nQOAPAL200_driverEntry == nullptr) {
        jsonout::complain("regs", "the driver core has no entry point");
        return kDriverFailed;
    }
    hosthw::BasecardFunction* card = &virtualCard->function();
    session.board = card->board().name;
    hostharness::Harness harness;
    int32_t code = harness.load(nQOAPAL200_driverEntry);
    if (!harness.loaded()) {
        session.problems.push_back("the driver entry failed (" + simstatus::withMeaning(code) + ")");
        return kOk;
    }
    const auto plugged = harness.plug(*card);
    const std::string unreadEeprom = cardeeprom::unread(*virtualCard, plugged);
    if (!plugged.bound) {
        session.problems.push_back("the driver did not take the basecard: " + plugged.message);
    } else if (!unreadEeprom.empty()) {
        session.problems.push_back(unreadEeprom);
    } else if (auto file = harness.open("brannic_vexak", 0, &code)) {
        armclient::Client client(harness, *file);
        runRegs(client, *card, request, session.outcome);
        session.called = true;
        harness.close(*file);
    } else {
        session.problems.push_back("\"brannic_vexak\" could not be opened (" + simstatus::withMeaning(code) + ")");
    }
    const auto unload = harness.unload();
    for (const auto& p : unload.problems) session.problems.push_back("unload: " + p);
    return kOk;
}

// regs list MAP that the driver refused: its answer (the description alone would take any version, and
// on a card whose start failed no map), as every other operation shows it.
int refusedListing(bool json, const std::string& map, const RegsSession& session) {
    const armclient::Result& r = session.outcome.result;
    const std::string versions = session.versions(map);
    if (json) {
        Json out = {{"op", "list"}, {"map", map}};
        if (session.called && r.ioctl != 0) {
            out["ioctl"] = r.ioctl;
            out["ioctlMeaning"] = simstatus::meaning(r.ioctl);
        }
        if (session.called) {
            out["status"] = r.status;
            out["meaning"] = simstatus::meaning(r.status);
        }
        if (!versions.empty()) out["versions"] = versions;
        if (!session.problems.empty()) out["problems"] = session.problems;
        out["exitCode"] = kDriverFailed;
        jsonout::emit(out);
        return kDriverFailed;
    }
    for (const auto& p : session.problems) std::fprintf(stderr, "vexak-sim regs: %s\n", p.c_str());
    if (!session.called) return kDriverFailed;
    std::printf("list %s\n", map.c_str());
    if (r.ioctl != 0) std::printf("ioctl failed: %s\n", simstatus::withMeaning(r.ioctl).c_str());
    std::printf("status %s\n", simstatus::withMeaning(r.status).c_str());
    if (!versions.empty()) std::printf("%s\n", versions.c_str());
    return kDriverFailed;
}

// regs list MAP: the map's registers and fields, from its description.
int describeMap(bool json, const std::string& map) {
    const arm::catalog::tMapEntry* entry = regnames::mapOf(map);
    if (entry == nullptr) {
        jsonout::complain("regs list", "no map description ends " + simtext::quoted(map));
        return kUsage;
    }
    if (!json) {
        for (const auto& line : regnames::describe(*entry)) std::printf("%s\n", line.c_str());
        return kOk;
    }
    // A container of windows has no register of its own: its members register under their own names,
    // which tells its empty list of registers from an empty map's.
    Json out = {{"op", "list"},
                {"map", map},
                {"description", entry->name},
                {"namespace", entry->scope},
                {"container", entry->composite},
                {"registers", Json::array()}};
    for (u32 r = 0; r < entry->registerCount; ++r) {
        const auto& d = entry->registers[r];
        Json fields = Json::array();
        for (u32 f = d.firstField; f < d.firstField + d.fieldCount; ++f) {
            const auto& fd = entry->fields[f];
            fields.push_back(
                {{"name", fd.name}, {"id", fd.id}, {"lsb", fd.lsb}, {"width", fd.width}, {"type", fd.type}});
        }
        // The identifier the text shows and regs takes: a read-only register's is its read layout's; a
        // register with two layouts has its read layout's beside it, as the text shows it.
        Json reg = {{"name", d.name},
                    {"offset", d.offset},
                    {"access", d.access},
                    {"id", d.writeView != 0 ? d.writeView : d.readView},
                    {"reset", d.reset},
                    {"fields", std::move(fields)}};
        if (d.writeView != 0 && d.readView != 0) reg["readLayoutId"] = d.readView;
        out["registers"].push_back(std::move(reg));
    }
    out["exitCode"] = 0;
    jsonout::emit(out);
    return kOk;
}

int regs(const std::string& modelName, bool json, const RegsRequest& request) {
    RegsSession session;
    if (const int code = callOnCard(modelName, request, session); code != kOk) return code;
    const RegsOutcome& outcome = session.outcome;
    const std::vector<std::string>& problems = session.problems;
    const bool called = session.called;
    // A name with a description that the driver registered no map under is as unknown as one without,
    // whatever the card: where the card's answer cannot tell (its start failed), a card as the factory
    // leaves it tells.
    const bool noMap = !request.map.empty() &&
                       (session.unregistered() ||
                        (session.undecided() && !registeredOnAFactoryCard(request.map, modelName)));
    const arm::catalog::tMapEntry* entry = regnames::mapOf(request.map);
    if (noMap) {
        // regs list MAP still describes a description's own name or namespace, with a version it takes.
        if (request.op == "list" && entry != nullptr && regnames::versionAnswer(request.map, *entry) >= 0)
            return describeMap(json, request.map);
        jsonout::complain("regs", regnames::unknownMap(request.map));
        return kUsage;
    }
    if (request.op == "list" && !request.map.empty())
        return called && outcome.result.ok() && problems.empty() ? describeMap(json, request.map)
                                             : refusedListing(json, request.map, session);
    const bool failed = !problems.empty() || !called || !outcome.result.ok();
    // A version the driver refused: the versions the map has, as regs list shows its name.
    const std::string versions = session.versions(request.map);
    // A value wider than its field: the map kept what fits, and the reply says what.
    std::optional<regsreply::Cut> cut;
    if (called && outcome.result.status >= 0 && (request.op == "write" || request.op == "set"))
        cut = regsreply::cutOf(request.map, request.id, request.value);

    if (json) {
        Json out = {{"model", session.board}, {"op", request.op}};
        if (!request.map.empty()) {
            out["map"] = request.map;
            out["id"] = request.id;
        }
        if (request.op == "write" || request.op == "set") out["value"] = request.value;
        if (called) {
            out["ioctl"] = outcome.result.ioctl;
            out["status"] = outcome.result.status;
            out["meaning"] = simstatus::meaning(outcome.result.status);
            out["ioctlMeaning"] = simstatus::meaning(outcome.result.ioctl);
            if (outcome.value && outcome.result.status >= 0) out["result"] = *outcome.value;
            if (cut)
                out["cut"] = {{"field", cut->field},
                              {"width", cut->width},
                              {"took", cut->took},
                              {"note", regsreply::describeCut(*cut, request.value)}};
            if (request.op == "list") out["names"] = outcome.names;
            if (!versions.empty()) out["versions"] = versions;
            if (request.op == "format") {
                out["fields"] = Json::array();
                for (const auto& field : outcome.fields)
                    out["fields"].push_back({{"type", field.type}, {"mask", hex(field.mask, 8)}});
            }
            out["bus"] = Json::array();
            for (const hosthw::Access& a : outcome.bus)
                out["bus"].push_back({{"access", a.write ? "write" : "read"},
                                      {"bar", a.bar},
                                      {"offset", a.offset},
                                      {"width", a.width * 8},
                                      {"value", a.value}});
        }
        out["problems"] = problems;
        out["exitCode"] = failed ? kDriverFailed : kOk;
        jsonout::emit(out);
        return failed ? kDriverFailed : kOk;
    }

    for (const auto& p : problems) std::fprintf(stderr, "vexak-sim regs: %s\n", p.c_str());
    if (!called) return kDriverFailed;
    const armclient::Result& r = outcome.result;
    if (request.op == "list") {
        std::printf("%zu map(s) registered on %s:\n", outcome.names.size(), session.board.c_str());
        for (const auto& name : outcome.names) std::printf("  %s\n", name.c_str());
    } else {
        std::printf("%s %s %s", request.op.c_str(), request.map.c_str(), hex(request.id, 8).c_str());
        if (request.op == "write" || request.op == "set") std::printf(" %s", hex(request.value, 8).c_str());
        if (request.force && (request.op == "write" || request.op == "flush")) std::printf(" (forced)");
        if (outcome.value && r.status >= 0)
            std::printf(": %s (%u)", hex(*outcome.value, 8).c_str(), *outcome.value);
        std::printf("\n");
        for (size_t i = 0; i < outcome.fields.size(); ++i) {
            std::printf("  field %zu: type %u, mask %s\n", i, outcome.fields[i].type,
                        hex(outcome.fields[i].mask, 8).c_str());
        }
    }
    if (r.ioctl != 0) std::printf("ioctl failed: %s\n", simstatus::withMeaning(r.ioctl).c_str());
    std::printf("status %s\n", simstatus::withMeaning(r.status).c_str());
    if (!versions.empty()) std::printf("%s\n", versions.c_str());
    if (cut) std::printf("note: %s\n", regsreply::describeCut(*cut, request.value).c_str());
    if (request.op != "list") {
        std::printf("bus accesses: %zu\n", outcome.bus.size());
        for (const hosthw::Access& a : outcome.bus) {
            std::printf("  %s BAR%d+%s (%u bits) = %s\n", a.write ? "write" : "read ", a.bar,
                        hex(a.offset, 4).c_str(), a.width * 8, hex(a.value, 8).c_str());
        }
    }
    return failed ? kDriverFailed : kOk;
}

}  // namespace

int dispatch(const std::string& command, const std::string& model, bool json,
             const std::vector<std::string>& operands, const RegsRequest& regsRequest);

// Checks call's operands and builds the input record from them; says why on failure.
bool prepareCall(const std::vector<std::string>& operands, std::optional<ioctlcall::CodeRecord>& code,
                 ioctlcall::Built& built) {
    if (operands.empty() || operands.size() > 2) {
        jsonout::complain("call", "usage: call NAME [JSON]");
        return false;
    }
    code = ioctlcall::findCode(operands[0]);
    if (!code) {
        jsonout::complain("call", "no ioctl code is named " + simtext::quoted(operands[0]) + " (call list shows them all)");
        return false;
    }
    ioctlcall::JsonFields fields;
    std::string error;
    if (!fields.parse(operands.size() == 2 ? operands[1] : "{}", error) ||
        !ioctlcall::build(*code, fields.values(), built, error)) {
        jsonout::complain("call", error);
        return false;
    }
    return true;
}

// vexak-sim call list, call help NAME: the codes and their records, from the tables (no driver needed).
int callCatalog(bool json, const std::vector<std::string>& operands) {
    std::optional<ioctlcall::CodeRecord> code;
    if (operands[0] == "help") {
        if (operands.size() != 2) return usageError("call", "usage: call help NAME");
        code = ioctlcall::findCode(operands[1]);
        if (!code) return usageError("call", "no ioctl code is named " + simtext::quoted(operands[1]) + " (call list shows them all)");
    } else if (operands.size() != 1) {
        return usageError("call", "usage: call list");
    }
    if (json) {
        Json out = code ? ioctlcall::describeCodeJson(*code) : ioctlcall::listingJson();
        out["exitCode"] = 0;
        jsonout::emit(out);
    } else {
        std::fputs((code ? ioctlcall::describeCode(*code) : ioctlcall::listing()).c_str(), stdout);
    }
    return kOk;
}

// vexak-sim call NAME [JSON]: one code on a freshly plugged basecard.
int callCode(const std::string& modelName, bool json, const std::vector<std::string>& operands) {
    std::optional<ioctlcall::CodeRecord> code;
    ioctlcall::Built built;
    if (!prepareCall(operands, code, built)) return kUsage;
    auto card = hosthw::VirtualBasecard::make(modelName);
    if (!card) {
        jsonout::complain("", "unknown model " + simtext::quoted(modelName) + " (varnel, tessor or pellin)");
        return kUsage;
    }
    if (nQOAPAL200_driverEntry == nullptr) {
        jsonout::complain("call", "the driver core has no entry point");
        return kDriverFailed;
    }
    hostharness::Harness harness;
    std::vector<std::string> problems;
    std::vector<uint8_t> out(code->info->outSize, 0);
    hostharness::IoctlResult result{0, 0};
    bool called = false;
    int32_t entry = harness.load(nQOAPAL200_driverEntry);
    if (!harness.loaded()) {
        problems.push_back("the driver entry failed (" + simstatus::withMeaning(entry) + ")");
    } else {
        const auto plugged = harness.plug(card->function());
        const char* interfaceName = code->onVexak ? "brannic_vexak" : "brannic_atomickovaddkwqt";
        const std::string unreadEeprom = cardeeprom::unread(*card, plugged);
        if (!plugged.bound) {
            problems.push_back("the driver did not take the basecard: " + plugged.message);
        } else if (!unreadEeprom.empty()) {
            problems.push_back(unreadEeprom);
        } else if (auto file = harness.open(interfaceName, 0, &entry)) {
            std::vector<std::unique_ptr<hostkal::UserRange>> ranges;
            for (auto& [name, bytes] : built.buffers)
                if (!bytes->empty()) ranges.push_back(std::make_unique<hostkal::UserRange>(bytes->data(), bytes->size()));
            result = harness.ioctl(*file, code->info->code, built.in.data(), code->info->inSize, out.data(),
                                   code->info->outSize);
            called = true;
            ranges.clear();
            harness.close(*file);
        } else {
            problems.push_back(std::string("\"") + interfaceName + "\" could not be opened (" +
                               simstatus::withMeaning(entry) + ")");
        }
        const auto unload = harness.unload();
        for (const auto& p : unload.problems) problems.push_back("unload: " + p);
    }
    // A reply whose status word holds an error fails the call, as a failed stage fails a run.
    const std::optional<int64_t> status = called ? ioctlcall::replyStatus(*code, out) : std::nullopt;
    const int64_t statusCode = status.value_or(0);
    const bool statusFailed = statusCode < 0;
    const int exitCode = problems.empty() && called && result.code == 0 && !statusFailed ? kOk : kDriverFailed;
    if (json) {
        Json document = {{"name", code->info->name}, {"code", code->info->code}};
        if (called) {
            document["ioctl"] = result.code;
            document["bytesReturned"] = result.bytesReturned;
            document["record"] = ioctlcall::describeJson(code->fields->out, code->fields->outCount, out);
            document["ioctlMeaning"] = simstatus::meaning(result.code);
            // The meaning of the record's status word, beside the record that holds it.
            if (status.has_value()) document["statusMeaning"] = simstatus::meaning(statusCode);
            document["buffers"] = Json::object();
            for (const auto& [name, bytes] : built.buffers) document["buffers"][name] = ioctlcall::hex(*bytes);
        }
        document["problems"] = problems;
        document["exitCode"] = exitCode;
        jsonout::emit(document);
    } else {
        std::printf("%s (0x%08" PRIX32 ") on %s\n", code->info->name, code->info->code,
                    code->onVexak ? "brannic_vexak" : "brannic_atomickovaddkwqt");
        if (called) {
            const std::string record = ioctlcall::describe(code->fields->out, code->fields->outCount, out);
            std::printf("ioctl %s, %" PRIu32 " bytes returned\nreply record:%s", simstatus::withMeaning(result.code).c_str(),
                        result.bytesReturned,
                        record.empty() ? " no fields (the code's reply record has none)\n" : ("\n" + record).c_str());
            for (const auto& [name, bytes] : built.buffers)
                std::printf("user memory at %s (%zu bytes): %s\n", name.c_str(), bytes->size(),
                            ioctlcall::hex(*bytes).c_str());
        }
        for (const auto& p : problems) std::printf("problem: %s\n", p.c_str());
        if (statusFailed)
            std::printf("failed: the reply's status is the error %s\n", simstatus::withMeaning(statusCode).c_str());
    }
    return exitCode;
}

// The program; main below makes sure that with --json it prints one document however it ends.
int simMain(int argc, char** argv) {
    // Options alone (commandFirst found no command among the words): no command was given, though a help
    // option among them still shows the help.
    const auto isHelp = [](const std::string& arg) { return arg == "-h" || arg == "--help"; };
    if (argc < 2 || (argv[1][0] == '-' && !isHelp(argv[1]))) {
        for (int i = 1; i < argc; ++i)
            if (isHelp(argv[i])) return printHelp();
        // An option the program does not have is named as such, not taken for a missing command.
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const std::string name = arg.substr(0, arg.find('='));
            const bool takesValue = name == "--model" || name == "--state" || name == "--fail" || name == "--head";
            if (takesValue && arg.find('=') == std::string::npos) ++i;  // its value
            else if (!takesValue && arg != "--json" && arg != "--force")
                return usageError("", "unknown option " + simtext::quoted(arg));
        }
        return usageError("", "no command given (run, devices, fpga, regs, ifw, listmode, call, help, version)");
    }
    const std::string command = argv[1];
    bool json = false;
    bool force = false;
    std::string model = "tessor";
    std::string stateFolder;
    HeadOption head;
    std::string runHead;  // run: the heads cabled to the card itself
    std::string fail;
    std::vector<std::string> operands;
    std::vector<std::string> given;  // the options with a value met so far
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that takes a value: "--name VALUE" or "--name=VALUE".
        std::optional<std::string> value;
        std::string name = arg;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            name = arg.substr(0, arg.find('='));
            value = arg.substr(arg.find('=') + 1);
        }
        const bool takesValue = name == "--model" || name == "--state" || name == "--fail" || name == "--head";
        if (takesValue) {
            if (!value) {
                if (i + 1 >= argc) return usageError("", "option " + simtext::quoted(arg) + " needs a value");
                value = argv[++i];
            }
            // An option is never taken for a value: "--state --json" would keep the state in a folder
            // named --json and print text.
            if (!value->empty() && (*value)[0] == '-')
                return usageError(
                    "", "option " + simtext::quoted(name) + " needs a value, not " + simtext::quoted(*value) +
                            (name == "--state"
                                 ? " (a folder whose name begins with '-' can be given as ./" +
                                       (value->size() <= simtext::kShownBytes ? simtext::escaped(*value) : "NAME") + ")"
                                 : ""));
            if (value->empty())
                return usageError("", "option " + simtext::quoted(name) + " needs a value; '' gives none" +
                                          (name == "--state" ? " (without --state a temporary state is used)" : ""));
            if (std::find(given.begin(), given.end(), name) != given.end())
                return usageError("", "option " + simtext::quoted(name) + " is given twice");
            given.push_back(name);
        }
        // An option without a value is given once too, as the exit statuses say of every option.
        if ((arg == "--json" && json) || (arg == "--force" && force))
            return usageError("", "option " + simtext::quoted(arg) + " is given twice");
        if (arg == "--json") {
            json = true;
        } else if (arg == "--force") {
            if (command != "regs") return usageError("", "--force applies to regs write and regs flush only");
            force = true;
        } else if (name == "--model") {
            model = *value;
        } else if (name == "--state") {
            stateFolder = *value;
        } else if (name == "--fail") {
            if (command != "run") return usageError("", "option '--fail' applies to run only, not to " + command);
            // Names are taken in any letter case, as the models are.
            fail = lowercase(*value);
            bool known = false;
            for (const auto& stage : hosthw::bringup::faultStages()) known = known || fail == stage.name;
            if (!known) return usageError("", "unknown stage " + simtext::quoted(*value));
        } else if (name == "--head" && command == "run") {
            runHead = lowercase(*value);
            std::vector<bool> morvexByPort;
            std::string error;
            if (!hosthw::bringup::HeadCable::parse(runHead, morvexByPort, error))
                return usageError("", "unknown head " + simtext::quoted(*value) + headHint(runHead, true));
        } else if (name == "--head") {
            if (!parseHeadOption(lowercase(*value), head))
                return usageError("", "unknown head " + simtext::quoted(*value) + headHint(lowercase(*value), false));
        } else if (arg == "-h" || arg == "--help") {
            return printHelp();
        } else if (arg.empty() || arg[0] != '-' || (command == "call" && arg.size() == 1) ||
                   (command == "regs" &&
                    (arg.size() == 1 || std::isdigit(static_cast<unsigned char>(arg[1]))))) {
            operands.push_back(arg);  // what each command takes of them is checked below
        } else {
            return usageError("", "unknown option " + simtext::quoted(arg));
        }
    }
    const bool help = command == "help" || command == "--help" || command == "-h";
    const char* const commands[] = {"run", "devices", "fpga", "ifw", "listmode", "call", "regs"};
    const bool known = help || command == "version" ||
                       std::find(std::begin(commands), std::end(commands), command) != std::end(commands);
    if (!known) return usageError("", "unknown command " + simtext::quoted(command));
    // What runs no instrument takes no option but --json: the help, the version and call's catalogue.
    const bool catalogue =
        command == "call" && !operands.empty() && (operands[0] == "list" || operands[0] == "help");
    if (help || command == "version" || catalogue) {
        const std::string what = help ? "help" : catalogue ? "call " + operands[0] : command;
        if (!given.empty()) return usageError("", "option " + simtext::quoted(given.front()) + " does not apply to " + what);
    }
    // The words a command takes: help a command's name, call and regs their operands, the rest none.
    if (help && operands.size() > 1)
        return usageError("help", "one command at most, not " + simtext::quoted(operands[1]));
    if (help && !operands.empty() && operands[0] != "help" && operands[0] != "version" &&
        std::find(std::begin(commands), std::end(commands), operands[0]) == std::end(commands))
        return usageError("help", "unknown command " + simtext::quoted(operands[0]));
    if (!help && command != "call" && command != "regs" && !operands.empty())
        return usageError(command,
                          simtext::quoted(operands[0]) + " is not an option, and " + command + " takes no operands");
    if (help) return printHelp();
    if (command == "version") {
        if (json) {
            jsonout::emit({{"program", "vexak-sim"}, {"version", kVersion}, {"exitCode", 0}});
        } else {
            std::printf("vexak-sim %s\n", kVersion);
        }
        return kOk;
    }
    bool knownModel = false;
    for (const auto& identity : nVEXAK000::board::kIdentities)
        knownModel = knownModel || strcasecmp(identity.name, model.c_str()) == 0;
    if (!knownModel) return usageError("", "unknown model " + simtext::quoted(model) + " (varnel, tessor or pellin)");
    // The operands are checked before the instrument's state is made: a usage error makes nothing.
    RegsRequest regsRequest;
    if (command == "regs") {
        if (!parseRegs(operands, force, model, regsRequest)) return kUsage;
    } else if (command == "call") {
        if (!operands.empty() && (operands[0] == "list" || operands[0] == "help")) return callCatalog(json, operands);
        std::optional<ioctlcall::CodeRecord> code;
        ioctlcall::Built built;
        if (!prepareCall(operands, code, built)) return kUsage;
    }
    // The instrument's persistent media: the bridge's EEPROM model takes its image from the state.
    uint16_t subsystem = nVEXAK000::board::kSubsystemTessor;
    for (const auto& identity : nVEXAK000::board::kIdentities) {
        if (strcasecmp(identity.name, model.c_str()) == 0) subsystem = identity.subsystemID;
    }
    // A Varnel has no accessory ports: no head could be brought up on it.
    if ((head.present || !runHead.empty()) && subsystem == nVEXAK000::board::kSubsystemVarnel) {
        return usageError("--head", "a Varnel basecard has no accessory ports (a Tessor or Pellin has)");
    }
    // The heads' flashes kept in the state, opened (and made, when missing) with the basecard's media:
    // run's heads when a state folder is given (without one each gets a fresh factory image, as the
    // card's own media are fresh), and the head of the other commands.
    std::vector<hosthw::storage::InstrumentState::Head> stateHeads;
    if (command == "run" && !runHead.empty() && !stateFolder.empty()) {
        std::vector<bool> morvexByPort;
        std::string error;
        hosthw::bringup::HeadCable::parse(runHead, morvexByPort, error);
        for (size_t port = 0; port < morvexByPort.size(); ++port)
            stateHeads.push_back({static_cast<int>(port), hosthw::storage::HeadKind::kGrovan});
    }
    if (head.present) stateHeads.push_back({head.port, hosthw::storage::HeadKind::kGrovan});
    std::string stateError;
    std::unique_ptr<hosthw::storage::InstrumentState> state;
    if (stateFolder.empty()) {
        // A temporary state goes with every ending a signal makes too, whenever one comes: one that
        // comes while its folder is made waits until the folder is known, and no longer, so that a stop
        // while its media are made is prompt.
        std::string temporary;
        {
            statecleanup::HoldSignals held;
            temporary = hosthw::storage::InstrumentState::makeTemporaryFolder(&stateError);
            if (!temporary.empty()) statecleanup::removeOnSignal(temporary);
        }
        if (!temporary.empty())
            state =
                hosthw::storage::InstrumentState::open(temporary, subsystem, &stateError, stateHeads, true);
    } else {
        // A medium is made without a name and named whole: a stop at any moment leaves each whole or
        // missing, so the signals are never held back here. A wait for another run's lock on the folder
        // is said once (on standard error, beside a document), and goes on until that run lets it go.
        hosthw::storage::setFolderLockWait(sayLockWait);
        // What it makes is named however the run ends: a signal that stops it before it said so names
        // what was made by then.
        {
            statecleanup::HoldSignals held;
            const std::vector<std::string> missing = hosthw::storage::missingFoldersOnTheWay(stateFolder);
            std::vector<std::string> missingShown;
            for (const auto& way : missing) missingShown.push_back(simtext::cutPath(way));
            statecleanup::nameWhatIsMade(stateFolder, simtext::cutPathWithLength(stateFolder), missing, missingShown);
        }
        hosthw::storage::setProvisioningProbe(onProvisioning);
        hosthw::storage::InstrumentState::Made made;
        state = hosthw::storage::InstrumentState::open(stateFolder, subsystem, &stateError, stateHeads, false,
                                                       &made);
        if (!state) sayWhatWasMade(stateFolder, made, json);
    }
    if (!state) {
        if (!json) statecleanup::whatWasMadeSaid();
        jsonout::complain("", simtext::withPathCut(stateError, stateFolder));
        return kUsage;
    }
    std::vector<std::shared_ptr<hosthw::storage::Medium>> runHeadFlashes;
    if (command == "run")
        for (const auto& kept : stateHeads) runHeadFlashes.push_back(state->headFlash(kept.port, kept.kind));
    if (!state->temporary())
        sayWhatWasMade(state->folder(), {state->madeFolders(), state->provisioned()}, json);
    // Said on standard error; a document says it only once it is printed.
    if (!json) statecleanup::whatWasMadeSaid();
    useStateMedia({state->eeprom(), state->basecardFlash()});
    if (head.present) {
        const auto image = state->headFlash(head.port, hosthw::storage::HeadKind::kGrovan);
        if (attachGrovanHead(head, image, json) != 0) {
            useStateMedia({});
            return kDriverFailed;
        }
    }
    const int code = command == "run" ? instrumentRun(model, json, runHead, fail, std::move(runHeadFlashes))
                                      : dispatch(command, model, json, operands, regsRequest);
    useStateMedia({});
    return code;
}

int dispatch(const std::string& command, const std::string& model, bool json,
             const std::vector<std::string>& operands, const RegsRequest& regsRequest) {
    if (command == "devices") return run(model, json);
    if (command == "fpga") return fpga(model, json);
    if (command == "ifw") return ifwTree(model, json);
    if (command == "listmode") return listModeDemo(model, json);
    if (command == "call") return callCode(model, json, operands);
    if (command == "regs") return regs(model, json, regsRequest);
    return usageError("", "unknown command " + simtext::quoted(command));
}

// Options may come before the command too ("vexak-sim --json help"): the first word that is neither an
// option nor an option's value is the command, and moves to the front.
std::vector<char*> commandFirst(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" || arg == "--state" || arg == "--fail" || arg == "--head") {
            ++i;  // its value
        } else if (arg.empty() || arg[0] != '-') {
            std::rotate(args.begin() + 1, args.begin() + i, args.begin() + i + 1);
            break;
        }
    }
    return args;
}

int main(int argc, char** argv) {
    // Before any file is opened or line printed: a temporary state made from now on goes however the
    // program ends, and what it prints is checked.
    statecleanup::catchEndings();
    checkedstdout::install();
    // What the lines printed to be run begin with.
    startedas::remember(argv[0]);
    std::vector<char*> args = commandFirst(argc, argv);
    for (int i = 1; i < argc; ++i) jsonout::enable(jsonout::enabled() || std::strcmp(args[i], "--json") == 0);
    const int code = simMain(argc, args.data());
    // A usage error says what was wrong and where help is, not the whole help.
    if (code == kUsage && !jsonout::enabled())
        std::fprintf(stderr, "vexak-sim: the commands and options are listed by: %s help\n",
                     startedas::words().c_str());
    // The temporary state is gone with simMain's end: a signal from now on has nothing to remove.
    statecleanup::forget();
    const int exitCode = jsonout::finish(code);
    // The document, printed now, names what the run made.
    statecleanup::whatWasMadeSaid();
    return checkedstdout::close(exitCode);
}
