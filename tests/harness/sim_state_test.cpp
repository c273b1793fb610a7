// vexak-sim over a state folder, as a user runs it: a medium that cannot be read (a head's image too),
// or a state of another model, refuses any command as a usage error before anything is plugged and is
// left as it is, and a folder that cannot be used, or a medium that cannot get its space on a full
// filesystem or under the file-size limit, is refused with the system's reason; media of the right size whose contents the card cannot
// read fail the command, naming what failed; a head on a card without accessory ports is a usage error.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/board_identity.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/nor_eeprom.h"
#include "host/hw/storage/provisioning.h"
#include "tests/hw/sim_program.h"
#include "tools/vexak-sim/shown.h"
#include "tools/vexak-sim/status_meaning.h"

namespace {

using simtest::runProgram;
using simtest::simProgram;
using simtest::Words;

// A Tessor's media provisioned in the folder where missing, both heads' flashes among them.
void provision(const std::string& folder) {
    std::string error;
    auto state = hosthw::storage::InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error);
    EXPECT_TRUE(state) << error;
    for (int port = 0; state && port < 2; ++port)
        EXPECT_TRUE(state->headFlash(port, hosthw::storage::HeadKind::kGrovan, &error)) << error;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SimState, AStateThatCannotBeReadOrIsAnotherModelsIsRefusedAndKept) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    struct Row {
        const char* what;
        const char* file;       // the medium cut short ("" for none)
        Words arguments;  // the command and its options but "--state DIR"
        const char* missing = "";  // a medium removed first: the run makes it, and names it as it is refused
    };
    // Every command refuses such a state as a usage error, whichever head's image is cut.
    const Row rows[] = {
        {"a cut EEPROM image", "eeprom.img", {"run"}},
        {"a cut basecard flash", "basecard-flash.img", {"run"}},
        {"a cut head flash", "head0-flash.img", {"run", "--head", "grovan"}},
        {"a cut second head flash", "head1-flash.img", {"run", "--head", "grovan,grovan"}},
        {"a cut head flash, devices", "head1-flash.img", {"devices", "--head", "grovan:1"}},
        {"a cut head flash, fpga", "head1-flash.img", {"fpga", "--head", "grovan:1"}},
        {"a cut head flash, ifw", "head1-flash.img", {"ifw", "--head", "grovan:1"}},
        {"a Tessor's state run as a Varnel", "", {"run", "--model", "varnel"}},
        {"a cut basecard flash beside a missing EEPROM", "basecard-flash.img", {"devices"}, "eeprom.img"},
        {"a cut head flash beside a missing basecard flash", "head0-flash.img",
         {"devices", "--head", "grovan", "--json"}, "basecard-flash.img"},
    };
    const std::string folder = ::testing::TempDir() + "sim-state-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    provision(folder);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string named = *row.file != '\0' ? row.file : "eeprom.img";
        const std::string path = folder + "/" + named;
        if (*row.file != '\0') std::filesystem::resize_file(path, 4096);
        if (*row.missing != '\0') std::filesystem::remove(folder + "/" + row.missing);
        const auto size = std::filesystem::file_size(path);
        const auto written = std::filesystem::last_write_time(path);
        std::string output;
        EXPECT_EQ(runProgram(row.arguments + Words{"--state", folder}, output), 2) << output;
        if (*row.missing != '\0')
            EXPECT_NE(output.find(row.arguments.has("--json")
                                      ? "{\"made\":{\"folders\":[],\"media\":[\"" + std::string(row.missing) +
                                            "\"]},"
                                      : "vexak-sim: provisioned new media in " + simtext::cutPathWithLength(folder) +
                                            ": " + row.missing + "\nvexak-sim: cannot use " +
                                            simtext::eachPathCut(path, folder)),
                      std::string::npos)
                << output;
        // Refused before anything ran, naming the file (a long folder cut); the file is as it was.
        EXPECT_NE(output.find(simtext::eachPathCut(path, folder)), std::string::npos) << output;
        EXPECT_EQ(output.find("driver: "), std::string::npos) << output;
        EXPECT_EQ(output.find("head grovan on DIO aux port"), std::string::npos) << output;
        EXPECT_EQ(std::filesystem::file_size(path), size);
        EXPECT_EQ(std::filesystem::last_write_time(path), written);
        // Whole again for the next row: a missing medium is provisioned anew.
        if (*row.file != '\0') {
            std::filesystem::remove(path);
            provision(folder);
        }
    }
    std::filesystem::remove_all(folder);
}

// A medium that is not a regular file (a FIFO, a device, a link to one) refuses any command as a usage
// error, saying what it is, and is never opened: no open of the FIFO shows, and nothing of the folder
// changes.
TEST(SimState, AMediumThatIsNotARegularFileIsNamedForWhatItIsAndNeverOpened) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string folder = ::testing::TempDir() + "sim-state-special-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    provision(folder);
    const struct {
        const char* what;
        const char* file;
        Words arguments;
        const char* kind;  // what the message says the file is
    } rows[] = {
        {"a FIFO", "eeprom.img", {"run"}, "not a regular file but a FIFO"},
        {"a link to /dev/zero", "eeprom.img", {"devices", "--json"}, "not a regular file but a character device (a link to '/dev/zero')"},
        {"a device", "basecard-flash.img", {"run"}, "not a regular file but a character device"},
        {"a head's flash a FIFO", "head1-flash.img", {"devices", "--head", "grovan:1"}, "not a regular file but a FIFO"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = folder + "/" + row.file;
        const std::string kept = path + ".kept";
        std::filesystem::rename(path, kept);
        if (std::string(row.what).find("FIFO") != std::string::npos) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink(std::string(row.what).find("zero") != std::string::npos ? "/dev/zero" : "/dev/null", path);
        }
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_CREATE | IN_MODIFY | IN_DELETE), 0);
        std::string output;
        EXPECT_EQ(runProgram(row.arguments + Words{"--state", folder}, output), 2) << output;
        EXPECT_NE(output.find(simtext::eachPathCut(path + ": " + row.kind, folder)), std::string::npos) << output;
        EXPECT_EQ(output.find("driver: "), std::string::npos) << output;
        // What happened in the folder meanwhile: the media before the special file are opened, nothing is
        // made, changed or removed, and the special file is never opened.
        alignas(inotify_event) char events[16384];
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len > 0 ? event->name : "";
            EXPECT_FALSE(event->mask & (IN_CREATE | IN_MODIFY | IN_DELETE)) << name;
            if (event->mask & IN_OPEN) EXPECT_NE(name, row.file);
        }
        close(watch);
        std::filesystem::remove(path);
        std::filesystem::rename(kept, path);
    }
    std::filesystem::remove_all(folder);
}

// A folder the program cannot use is refused with the reason the system gave, and what it could not use
// or make is named once: a link that leads nowhere with its target, a folder it may not write with the
// file it could not make there, a temporary folder with where it was tried.
TEST(SimState, AStateFolderThatCannotBeUsedIsRefusedWithTheSystemsReason) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string root = ::testing::TempDir() + "sim-state-unusable-" + std::to_string(::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/dangling");
    std::ofstream(root + "/file") << "not a folder\n";
    std::filesystem::create_symlink(root + "/nowhere/eeprom.img", root + "/dangling/eeprom.img");
    std::filesystem::create_symlink(root + "/nowhere", root + "/link");
    std::filesystem::create_directories(root + "/read-only");
    std::filesystem::permissions(root + "/read-only",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root writes where the folder's mode forbids it; without that capability it may not either.
    const Words unprivileged = ::geteuid() == 0 ? Words{"setpriv", "--bounding-set=-dac_override"} : Words{};
    const struct {
        Words before;        // what runs the program (a privilege dropped)
        Words environment;   // what its environment changes
        std::string folder;  // "" for no --state
        std::string reason;  // the state folder named as it is: cut below when long
    } rows[] = {
        {{}, {}, root + "/file", "cannot use state folder '" + root + "/file': Not a directory"},
        {{}, {}, root + "/file/state", "cannot use state folder '" + root + "/file/state': Not a directory"},
        {{}, {}, root + "/" + std::string(300, 'n'), "File name too long"},
        {{}, {}, root + "/dangling",
         "cannot use " + root + "/dangling/eeprom.img: a link to '" + root +
             "/nowhere/eeprom.img', which cannot be opened: No such file or directory"},
        {{}, {}, root + "/link",
         "cannot use state folder '" + root + "/link': a link to '" + root +
             "/nowhere', which cannot be opened: No such file or directory"},
        {{}, {}, root + "/link/state",
         "cannot use state folder '" + root + "/link/state': '" + root + "/link' is a link to '" + root +
             "/nowhere', which cannot be opened"},
        {unprivileged, {}, root + "/read-only",
         "vexak-sim: " +
             simtext::withPathCut("cannot make " + root + "/read-only/eeprom.img: Permission denied", root + "/read-only") +
             "\n"},
        {{}, {"TMPDIR=" + root + "/nowhere"}, "",
         "vexak-sim: cannot make a temporary state folder in '" + root +
             "/nowhere' (TMPDIR): No such file or directory\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((row.before + row.environment).shown() + " " + row.folder);
        childprocess::Command command;
        command.argv = row.before + Words{simProgram(), "devices"} +
                       (row.folder.empty() ? Words{} : Words{"--state", row.folder});
        command.environment = row.environment;
        std::string output;
        EXPECT_EQ(childprocess::run(command, output), 2) << output;
        EXPECT_NE(output.find(simtext::eachPathCut(row.reason, row.folder)), std::string::npos) << output;
    }
    // The links are left as they are, and nothing is made where they lead.
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/dangling/eeprom.img"));
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/link"));
    EXPECT_FALSE(std::filesystem::exists(root + "/nowhere"));
    EXPECT_TRUE(std::filesystem::is_empty(root + "/read-only"));
    std::filesystem::remove_all(root);
}

// How a test spoils a medium while keeping its size.
enum class Spoil {
    kZeros,       // all 0x00 (cut to nothing and grown again: a file of holes)
    kErased,      // all 0xFF
    kFirstBytes,  // its first 16 bytes inverted
    kRandom,      // bytes of a fixed pseudo-random sequence throughout
};

void spoil(const std::string& path, Spoil how) {
    const auto size = std::filesystem::file_size(path);
    if (how == Spoil::kZeros) {
        std::filesystem::resize_file(path, 0);
        std::filesystem::resize_file(path, size);
        return;
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes(how == Spoil::kErased || how == Spoil::kRandom ? size : 16, '\xFF');
    if (how == Spoil::kRandom) {
        std::mt19937 random(90);  // one sequence: the status the card stores for it is the same each run
        for (char& byte : bytes) byte = static_cast<char>(random());
    }
    if (how == Spoil::kFirstBytes) {
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        for (char& byte : bytes) byte = static_cast<char>(~byte);
        file.seekp(0);
    }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Media of the right size that hold nothing the card can read fail the command with exit 1, its last
// line naming the failed status and the medium's file: an EEPROM the card could not read alike under
// every command that starts the card, which then drives nothing of it; a run says nothing of the switch
// behind a head it could not bring up.
TEST(SimState, MediaTheCardCannotReadFailTheCommandNamingWhatFailed) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string folder = ::testing::TempDir() + "sim-state-zeroed-" + std::to_string(::getpid());
    const auto file = [&](const std::string& name) { return simtext::fileInParentheses(folder + "/" + name); };
    const std::string eeprom = "stored flash status " + simstatus::withMeaning(-52002) + ": the card's EEPROM " +
                               file("eeprom.img") + " could not be read";
    const std::string unreadEeprom = "failed: " + eeprom;
    const struct {
        const char* file;
        Spoil how;
        Words arguments;   // but "--state DIR"
        std::string last;  // the last line
    } rows[] = {
        {"eeprom.img", Spoil::kZeros, {"devices"}, unreadEeprom},
        {"eeprom.img", Spoil::kZeros, {"run"}, unreadEeprom},
        {"eeprom.img", Spoil::kErased, {"run"}, unreadEeprom},
        {"eeprom.img", Spoil::kFirstBytes, {"run"}, unreadEeprom},
        {"eeprom.img", Spoil::kRandom, {"devices"}, unreadEeprom},
        {"eeprom.img", Spoil::kRandom, {"run"}, unreadEeprom},
        {"eeprom.img", Spoil::kRandom, {"ifw"}, "vexak-sim ifw: " + eeprom},
        {"eeprom.img", Spoil::kRandom, {"fpga"}, "failed: step 'plug': bound, but " + eeprom},
        {"eeprom.img", Spoil::kRandom, {"listmode"}, "vexak-sim listmode: " + eeprom},
        {"eeprom.img", Spoil::kRandom, {"call", "rfplat_getTemperature"}, "problem: " + eeprom},
        {"eeprom.img", Spoil::kRandom, {"regs", "list"}, "vexak-sim regs: " + eeprom},
        {"eeprom.img", Spoil::kRandom, {"regs", "read", "TICDCE18005RegMap_Ver1.0.0d0", "OutputDivider0"},
         "vexak-sim regs: " + eeprom},
        {"head0-flash.img", Spoil::kZeros, {"devices", "--head", "grovan"},
         "failed: the flash of head grovan on DIO aux port 0 " + file("head0-flash.img") + " could not be read: "
         "capability record status " + simstatus::withMeaning(-52018)},
        {"head0-flash.img", Spoil::kZeros, {"run", "--head", "grovan+morvex"},
         "failed: the flash of the head on port 0 " + file("head0-flash.img") + " could not be read: "
         "capability record status " + simstatus::withMeaning(-52018)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown() + ", " + row.file + " spoilt " +
                     std::to_string(static_cast<int>(row.how)));
        std::filesystem::remove_all(folder);
        provision(folder);
        spoil(folder + "/" + row.file, row.how);
        std::string output;
        EXPECT_EQ(runProgram(row.arguments + Words{"--state", folder}, output), 1) << output;
        const std::string& last = row.last;
        const size_t tail = output.size() >= last.size() + 1 ? output.size() - last.size() - 1 : 0;
        EXPECT_EQ(output.substr(tail), last + "\n") << output;
        EXPECT_EQ(output.find("Morvex switch"), std::string::npos) << output;
        // Nothing of a card that did not start is shown as if it had.
        for (const char* misleading : {"no register port", "compiled list", "reply record", "map(s) registered"})
            EXPECT_EQ(output.find(misleading), std::string::npos) << misleading << "\n" << output;
    }
    // The same in the document of each command that starts the card, which keeps its members.
    const struct {
        Words arguments;
        const char* member;  // a member the document has had
    } documents[] = {
        {{"devices"}, "\"queries\":"},      {{"ifw"}, "\"portStatus\":"},
        {{"fpga"}, "\"steps\":"},           {{"listmode"}, "\"engineWrites\":"},
        {{"call", "rfplat_getTemperature"}, "\"code\":"}, {{"regs", "list"}, "\"op\":\"list\""},
    };
    const std::string named = "the card's EEPROM " + file("eeprom.img") + " could not be read";
    for (const auto& row : documents) {
        SCOPED_TRACE(row.arguments.shown());
        std::filesystem::remove_all(folder);
        provision(folder);
        spoil(folder + "/eeprom.img", Spoil::kRandom);
        std::string output;
        EXPECT_EQ(runProgram(row.arguments + Words{"--json", "--state", folder}, output), 1) << output;
        EXPECT_TRUE(simtest::JsonDocument::isOne(output)) << output;
        EXPECT_NE(output.find(named), std::string::npos) << output;
        EXPECT_NE(output.find(row.member), std::string::npos) << output;
        EXPECT_NE(output.find("\"exitCode\":1}"), std::string::npos) << output;
    }
    std::filesystem::remove_all(folder);
}

// A call can write a board identity that no model has into the EEPROM; the state is then refused by every
// command, naming the identity, saying that no model has it and how to go on: removing the EEPROM's file
// provisions it anew. Another model's identity makes the state that model's, as its refusal says.
TEST(SimState, AnIdentityNoModelHasIsNamedWithTheWayOn) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string folder = ::testing::TempDir() + "sim-state-identity-" + std::to_string(::getpid());
    const std::string eeprom = folder + "/eeprom.img";
    const struct {
        const char* identity;
        std::string refusal;  // what every command is told, after the file's name, to the line's end
        Words wayOn;          // the arguments that run the state again, none to remove the EEPROM's file
    } identities[] = {
        {"0x1234",
         " holds the board identity (subsystem ID) 0x1234, which no basecard model has (Varnel 0x7A01, Tessor "
         "0x7A02, Pellin 0x7A03), so no model can run it: remove it, and the next run provisions a factory-fresh "
         "EEPROM of its model there (what the old one held is lost: the board identity with its serial number, "
         "and the calibration data; the flashes are kept), or use another state folder",
         {}},
        {"0x7A03",
         " holds a Pellin basecard, not a Tessor one: run it as that model (--model pellin) or use another state "
         "folder",
         {"devices", "--model", "pellin"}},
    };
    const Words commands[] = {{"devices"}, {"run"}, {"ifw"}, {"fpga"}, {"listmode"}, {"call", "rfplat_getTemperature"},
                              {"regs", "list"}, {"call", "rfplat_programSubsystemId_developmentUseOnly"}};
    for (const auto& row : identities) {
        SCOPED_TRACE(row.identity);
        std::filesystem::remove_all(folder);
        std::string written;
        ASSERT_EQ(runProgram({"call", "rfplat_programSubsystemId_developmentUseOnly",
                              std::string("{\"subsystemId\":") + row.identity + "}", "--state", folder},
                             written),
                  0)
            << written;
        for (const Words& command : commands) {
            SCOPED_TRACE(command.shown());
            std::string output;
            EXPECT_EQ(runProgram(command + Words{"--state", folder}, output), 2) << output;
            EXPECT_NE(output.find("vexak-sim: " + simtext::withPathCut(eeprom + row.refusal, folder) + "\n"),
                      std::string::npos)
                << output;
            EXPECT_EQ(output.find("driver: "), std::string::npos) << output;
        }
        // The way on the refusal gives runs the state again.
        if (row.wayOn.empty()) std::filesystem::remove(eeprom);
        std::string again;
        const Words wayOn = row.wayOn.empty() ? Words{"devices"} : row.wayOn;
        EXPECT_EQ(runProgram(wayOn + Words{"--state", folder}, again), 0) << again;
        EXPECT_NE(again.find(row.wayOn.empty() ? "basecard model Tessor" : "basecard model Pellin"),
                  std::string::npos)
            << again;
        if (row.wayOn.empty())
            EXPECT_NE(again.find("provisioned new media in " + simtext::cutPathWithLength(folder) + ": eeprom.img\n"),
                      std::string::npos)
                << again;
    }
    std::filesystem::remove_all(folder);
}

// A model's card as the calls that store revisions name it.
struct ModelCard {
    const char* model;
    const char* productCode;
    std::string flashId() const {
        return std::string("\"flashId\":{\"productCode\":") + productCode + ",\"flag\":1,\"upstreamProductCode\":" +
               productCode + "}";
    }
};
const ModelCard kModelCards[] = {{"varnel", "0x7A01"}, {"tessor", "0x7A02"}, {"pellin", "0x7A03"}};

// Stores firmware revisions (current and oldest, as the call takes them) in the folder's EEPROM, as a
// user does, the folder made first.
void storeRevisions(const std::string& folder, const ModelCard& card, const std::string& revisions) {
    std::filesystem::remove_all(folder);
    std::string written;
    EXPECT_EQ(runProgram({"call", "rfplat_programFirmwareRevisions", "{" + card.flashId() + "," + revisions + "}",
                          "--model", card.model, "--state", folder},
                         written),
              0)
        << written;
}

// The way back an unstartable folder's message gives, between its parentheses ("" when there is none).
std::string wayBackIn(const std::string& message) {
    const std::string before = "program the factory's back (", after = "), or remove eeprom.img";
    const size_t start = message.find(before);
    const size_t end = message.rfind(after);
    if (start == std::string::npos || end == std::string::npos || end < start) return "";
    return message.substr(start + before.size(), end - start - before.size());
}

// Runs a line as a user pasting it into a plain shell: bash reads it as it is, with no vexak-sim on the
// path, in another folder than the one the program ran in (a folder of its own, removed after).
int pasted(const std::string& line, std::string& output) {
    const std::string elsewhere = ::testing::TempDir() + "sim-pasted-" + std::to_string(::getpid());
    std::filesystem::create_directories(elsewhere);
    childprocess::Command command;
    command.argv = {"bash", "-c", line};
    command.folder = elsewhere;
    command.environment = {"PATH=/usr/bin:/bin"};
    const int code = childprocess::run(command, output);
    std::filesystem::remove_all(elsewhere);
    return code;
}

// Firmware revisions in the EEPROM that the start refuses (programFirmwareRevisions stores any) fail run
// and devices naming the status, the EEPROM's file, both revisions in hexadecimal and the ways back; each
// way back runs the state again.
TEST(SimState, FirmwareRevisionsTheStartRefusesAreNamedWithTheWaysBack) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string folder = ::testing::TempDir() + "sim-state-revisions-" + std::to_string(::getpid());
    const std::string eeprom = folder + "/eeprom.img";
    const struct {
        const char* revisions;  // current and oldest, as the call takes them
        const char* shown;      // as the message names them
        int64_t status;
        bool programBack;  // the way back taken: the factory's revisions programmed back, else no EEPROM
    } rows[] = {
        {"\"current\":4294967295,\"oldest\":4294967295", "current 0xFFFFFFFF and oldest 0xFFFFFFFF",
         -1074098139, true},
        {"\"current\":1,\"oldest\":1", "current 0x00000001 and oldest 0x00000001", -1074098141, false},
        {"\"current\":0x0101C000,\"oldest\":0x0101C001", "current 0x0101C000 and oldest 0x0101C001", -52003,
         true},
    };
    const ModelCard& tessor = kModelCards[1];
    for (const auto& row : rows) {
        SCOPED_TRACE(row.revisions);
        storeRevisions(folder, tessor, row.revisions);
        const std::string refusal =
            "stored basecard status " + simstatus::withMeaning(row.status) + ": the card's EEPROM " +
            simtext::fileInParentheses(eeprom) + " holds the firmware revisions " + row.shown +
            ", which this driver (current 0x0102C000, oldest 0x0101C000) cannot start with";
        // The program as it was started, by its absolute path.
        // The folder is quoted for the shell as the tool quotes it: the line is pasted into one below.
        const std::string programBack = simtext::commandWord(simProgram()) + " call rfplat_programFirmwareRevisions '{" + tessor.flashId() +
                                        ",\"current\":0x0205C000,\"oldest\":0x0100C000}' --model tessor --state " +
                                        simtext::shellWord(folder);
        const std::string ways =
            ": program the factory's back (" + programBack +
            "), or remove eeprom.img, and the next run provisions a factory-fresh EEPROM of its "
            "model there (what the old one held is lost: the board identity with its serial "
            "number, and the calibration data; the flashes are kept), or use another state folder";
        for (const Words& command :
             {Words{"run"}, Words{"devices"}, Words{"run", "--json"}, Words{"devices", "--json"}}) {
            SCOPED_TRACE(command.shown());
            std::string output;
            EXPECT_EQ(runProgram(command + Words{"--state", folder}, output), 1) << output;
            const bool json = command.has("--json");
            EXPECT_NE(output.find((json ? "\"failure\":\"" : "failed: ") + refusal), std::string::npos)
                << output;
            // The document's string escapes the quotes of the call's record, and the backslashes of a
            // program's path quoted for the shell.
            const std::string escaped = nlohmann::json(ways).dump();
            const std::string expected = json ? escaped.substr(1, escaped.size() - 2) : ways;
            EXPECT_NE(output.find(refusal + expected), std::string::npos) << output;
        }
        // The way back the message gives runs the state again.
        std::string back;
        if (row.programBack)
            EXPECT_EQ(pasted(programBack, back), 0) << back;
        else
            std::filesystem::remove(eeprom);
        std::string again;
        EXPECT_EQ(runProgram({"run", "--state", folder}, again), 0) << again;
    }
    std::filesystem::remove_all(folder);
}

// The way back runs pasted into a plain shell as printed, where the user is, on every model and whatever
// the folder's name: it starts with the program as it was started (by its absolute path, or the README's
// "bash tools/sim.sh" as the script's absolute path, with no vexak-sim on the path), names the card's
// model (the call refuses another model's state), and the folder whole (never cut), from the root and
// quoted, also when the user gave it relative to where the program ran: pasted in another folder, the
// line mends the user's own state. Run and devices, text or document, give the same line; taken, the
// folder runs again.
TEST(SimState, TheWayBackRunsPastedAsPrintedOnEveryModelAndFolder) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string root = ::testing::TempDir() + "sim-way-back-" + std::to_string(::getpid());
    const std::string folders[] = {"/plain", "/my state", "/it's $HOME; (x) & \"y\" \\z",
                                   "/" + std::string(230, 'd') + "/state", "/rel 'st'"};
    const struct {
        const ModelCard& card;
        const std::string& folder;  // below the folder the program is started in
        bool script;                // started as the README starts it, through tools/sim.sh
        bool relative;              // --state given relative to the folder the program is started in
    } rows[] = {
        {kModelCards[0], folders[0], false, false}, {kModelCards[0], folders[1], false, false},
        {kModelCards[0], folders[2], false, false}, {kModelCards[0], folders[3], false, false},
        {kModelCards[1], folders[0], false, false}, {kModelCards[1], folders[1], false, false},
        {kModelCards[1], folders[2], false, false}, {kModelCards[1], folders[3], false, false},
        {kModelCards[2], folders[0], false, false}, {kModelCards[2], folders[1], false, false},
        {kModelCards[2], folders[2], false, false}, {kModelCards[2], folders[3], false, false},
        {kModelCards[0], folders[2], true, false},  {kModelCards[1], folders[1], true, false},
        {kModelCards[2], folders[3], true, false},
        {kModelCards[0], folders[4], false, true},  {kModelCards[1], folders[4], true, true},
        {kModelCards[2], folders[2], false, true},
    };
    const simtest::ThroughSimSh readme("way-back");
    ASSERT_FALSE(readme.findsTheProgram());
    std::filesystem::create_directories(root);
    for (const auto& row : rows) {
        const ModelCard& card = row.card;
        SCOPED_TRACE(std::string(card.model) + ", " + row.folder.substr(0, 40) + (row.script ? ", through sim.sh" : "") +
                     (row.relative ? ", given relative" : ""));
        // The script runs where its shell is, the repository's copy; the program, in root.
        const std::string here = row.script ? readme.root() : root;
        const std::string folder = here + row.folder;
        const std::string given = row.relative ? row.folder.substr(1) : folder;
        storeRevisions(folder, card, "\"current\":4294967295,\"oldest\":4294967295");
        const auto started = [&](const Words& arguments, std::string& output) {
            childprocess::Command command;
            command.argv = Words{simProgram()} + arguments;
            command.folder = here;
            return row.script ? readme.run(arguments, output) : childprocess::run(command, output);
        };
        const Words state = {"--model", card.model, "--state", given};
        std::string run, devices;
        EXPECT_EQ(started(Words{"run"} + state, run), 1) << run;
        EXPECT_EQ(started(Words{"devices", "--json"} + state, devices), 1) << devices;
        const std::string line = wayBackIn(run);
        ASSERT_FALSE(line.empty()) << run;
        const auto document = nlohmann::json::parse(devices, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << devices;
        EXPECT_EQ(wayBackIn(document.value("failure", "")), line);
        EXPECT_EQ(line.rfind((row.script ? "bash " + simtext::shellWord(readme.root() + "/tools/sim.sh")
                                         : simtext::commandWord(simProgram())) +
                                 " call ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find(std::string(" --model ") + card.model + " "), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.find(" --state ")), " --state " + simtext::shellWord(folder)) << line;
        // Pasted in another folder than the one the program ran in.
        std::string back;
        EXPECT_EQ(row.script ? readme.paste(line, back) : pasted(line, back), 0) << line << "\n" << back;
        std::string again;
        EXPECT_EQ(started(Words{"run"} + state, again), 0) << again;
    }
    std::filesystem::remove_all(root);
}

// A card whose start failed is answered by its driver alone, and every regs operation answers it alike:
// regs list MAP asks the driver for the map, as read asks it, so for a map the driver registers on a card
// that starts (a container of windows among them) both give the start's status, whatever the version,
// without the map's versions (the driver checked none), or both name the EEPROM the card could not read
// (exit 1). A name the driver registers no map under on a card that starts is a usage error on every card
// (exit 2), though the failed card's driver answers every name with the start's status, and a
// description's own name lists on every card. run shows each step's status as the driver returned it, a
// program of the route among them, and a step that is no ioctl as a check of the virtual card, without a
// status.
TEST(SimState, ACardWhoseStartFailedShowsOnlyWhatItsDriverReturned) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string folder = ::testing::TempDir() + "sim-state-unstartable-" + std::to_string(::getpid());
    const std::string zeroed = folder + "-zeroed";
    const std::string good = folder + "-good";
    storeRevisions(folder, kModelCards[1], "\"current\":4294967295,\"oldest\":4294967295");
    std::filesystem::remove_all(zeroed);
    std::filesystem::remove_all(good);
    provision(zeroed);
    provision(good);
    spoil(zeroed + "/eeprom.img", Spoil::kZeros);
    const std::string start = simstatus::withMeaning(-1074098139);
    const struct {
        Words arguments;
        int failed;  // the exit code on both failed cards
        int good;    // on a card that starts (-1: not run here)
    } rows[] = {
        {{"regs", "list", "TICDCE18005RegMap_Ver0.9.0d0"}, 1, -1},
        {{"regs", "read", "TICDCE18005RegMap_Ver0.9.0d0", "OutputDivider0"}, 1, -1},
        {{"regs", "list", "TICDCE18005RegMap_Ver"}, 1, -1},
        {{"regs", "get", "TICDCE18005RegMap_Ver", "OutputDivider0"}, 1, -1},
        {{"regs", "list", "TICDCE18005RegMap"}, 1, -1},
        {{"regs", "list", "DioAux0_AuxInterfaceRegMap_Ver1.0.0d0"}, 1, -1},
        {{"regs", "format", "DioAux0_AuxInterfaceRegMap_Ver1.0.0d0", "SlaveSignature"}, 1, -1},
        // A map the driver registers, with no version or the one it takes: list as read.
        {{"regs", "list", "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap"}, 1, 0},
        {{"regs", "read", "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap", "IfPowerStatus"}, 1, 0},
        {{"regs", "list", "TICDCE18005RegMap_Ver1.0.0d0"}, 1, 0},
        // A container of windows, which answers no look-up of its own: list as read too.
        {{"regs", "list", "Modem_ModemCommonRegMap"}, 1, 0},
        {{"regs", "read", "Modem_ModemCommonRegMap", "0"}, 1, -1},
        // Names the driver registers no map under: a usage error whatever the card.
        {{"regs", "list", "TallowbyBrigoCoreRegMap"}, 2, 2},
        {{"regs", "read", "TallowbyBrigoCoreRegMap_Ver1.0.0d0", "BrigoId"}, 2, 2},
        {{"regs", "read", "IfSetupRegMap", "IfPowerStatus"}, 2, 2},
        // A description's own name lists, on every card.
        {{"regs", "list", "IfSetupRegMap"}, 0, 0},
        {{"regs", "list", "TallowbyBrigoCoreRegMap_Ver1.0.0d0"}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown());
        std::string output, json, unread, started;
        EXPECT_EQ(runProgram(row.arguments + Words{"--state", folder}, output), row.failed) << output;
        EXPECT_EQ(runProgram(row.arguments + Words{"--state", zeroed}, unread), row.failed) << unread;
        if (row.good >= 0)
            EXPECT_EQ(runProgram(row.arguments + Words{"--state", good}, started), row.good) << started;
        if (row.failed == 2) {
            EXPECT_NE(output.find("no map is named"), std::string::npos) << output;
            EXPECT_NE(unread.find("no map is named"), std::string::npos) << unread;
        }
        if (row.failed != 1) continue;
        EXPECT_NE(output.find("\nstatus " + start + "\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("regs list shows it as"), std::string::npos) << output;
        EXPECT_NE(unread.find("the card's EEPROM " + simtext::fileInParentheses(zeroed + "/eeprom.img") +
                              " could not be read"),
                  std::string::npos)
            << unread;
        EXPECT_EQ(runProgram(row.arguments + Words{"--json", "--state", folder}, json), 1) << json;
        const auto document = nlohmann::json::parse(json, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << json;
        EXPECT_EQ(document.value("status", 0), -1074098139) << json;
        EXPECT_FALSE(document.contains("versions")) << json;
    }
    std::filesystem::remove_all(zeroed);
    std::filesystem::remove_all(good);
    std::string run, json;
    EXPECT_EQ(runProgram({"run", "--state", folder}, run), 1) << run;
    EXPECT_NE(run.find("  routing: program                               ioctl 0, status " + start + ", expected 0\n"),
              std::string::npos)
        << run;
    EXPECT_NE(run.find("  list: run on the engine                        no ioctl: checked on the virtual card, "
                       "FAILED\n"),
              std::string::npos)
        << run;
    EXPECT_EQ(run.find("status -1 ("), std::string::npos) << run;
    EXPECT_EQ(runProgram({"run", "--json", "--state", folder}, json), 1) << json;
    const auto document = nlohmann::json::parse(json, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json;
    size_t checks = 0;
    for (const auto& step : document["steps"]) {
        SCOPED_TRACE(step.dump());
        if (step.value("check", false)) {
            ++checks;
            EXPECT_FALSE(step.contains("ioctl"));
            EXPECT_FALSE(step.contains("status"));
            continue;
        }
        // Every status shown is one the driver returned, never one the run made up.
        EXPECT_NE(step["status"], -1);
        if (step["name"] == "routing: program") EXPECT_EQ(step["status"], -1074098139);
    }
    EXPECT_GE(checks, 1u);
    std::filesystem::remove_all(folder);
}

// What a run makes for a state folder is named: the folders on the way that were missing, and each medium
// it provisioned (on standard error, or in the document with --json); a long folder's name is cut wherever
// a message echoes it, its length given.
TEST(SimState, WhatARunMakesForItsStateIsNamedAndALongFolderIsCut) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string root = ::testing::TempDir() + "sim-state-made-" + std::to_string(::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // 300 bytes and more: too long for one name, or a path of two long names.
    const std::string tooLong = root + "/" + std::string(300, 'n');
    const std::string longPath = root + "/" + std::string(150, 'a') + "/" + std::string(150, 'b');
    // As the messages that name what was made show a folder: cut when long, as any folder may be here.
    const std::string deep = simtext::cutPathWithLength(root + "/deep/x");
    const struct {
        Words arguments;
        int exitCode;
        std::vector<std::string> said;  // each part of the output, in order
        std::string never;              // what the output never holds ("" for nothing)
    } rows[] = {
        {{"devices", "--state", root + "/deep/x"}, 0,
         {"vexak-sim: made the state folder " + deep + ", and the folders on its way: " +
              simtext::cutPath(root + "/deep") + "\n",
          "vexak-sim: provisioned new media in " + deep + ": eeprom.img, basecard-flash.img\n"},
         ""},
        // A folder that holds the basecard's media: only what it made is named.
        {{"run", "--head", "grovan", "--state", root + "/deep/x"}, 0,
         {"vexak-sim: provisioned new media in " + deep + ": head0-flash.img\n"},
         "eeprom.img, "},
        {{"devices", "--head", "grovan:1", "--state", root + "/deep/x"}, 0, {"head1-flash.img\n"}, "made the state folder"},
        {{"devices", "--json", "--state", root + "/deeper/x"}, 0,
         {"{\"made\":{\"folders\":[\"" + root + "/deeper\",\"" + root +
          "/deeper/x\"],\"media\":[\"eeprom.img\",\"basecard-flash.img\"]},\"model\":\"Tessor\""},
         ""},
        {{"devices", "--state", root + "/deep/x"}, 0, {"vexak-sim devices"}, "vexak-sim: "},
        {{"devices", "--state", tooLong}, 2,
         {"cannot use state folder '" + root.substr(0, 16), "nnnnnnnn': File name too long (the path ",
          " is " + std::to_string(tooLong.size()) + " bytes long)\n"},
         std::string(100, 'n')},
        {{"devices", "--state", longPath}, 0,
         {"vexak-sim: made the state folder ", "bbbbbbbb (" + std::to_string(longPath.size()) + " bytes)",
          "vexak-sim: provisioned new media in "},
         std::string(100, 'b')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown());
        std::string output;
        EXPECT_EQ(runProgram(row.arguments, output), row.exitCode) << output;
        size_t at = 0;
        for (const auto& part : row.said) {
            at = output.find(part, at);
            EXPECT_NE(at, std::string::npos) << part << "\n" << output;
            if (at == std::string::npos) break;
        }
        if (!row.never.empty()) EXPECT_EQ(output.find(row.never), std::string::npos) << output;
    }
    // A medium in a long folder that the card or head cannot read: named cut, with its length.
    provision(longPath);
    spoil(longPath + "/eeprom.img", Spoil::kRandom);
    spoil(longPath + "/head1-flash.img", Spoil::kZeros);
    const struct {
        Words arguments;
        const char* file;
    } unreadable[] = {{{"ifw"}, "/eeprom.img"}, {{"ifw", "--head", "grovan:1"}, "/head1-flash.img"}};
    for (const auto& row : unreadable) {
        SCOPED_TRACE(row.arguments.shown());
        std::string unread;
        EXPECT_EQ(runProgram(row.arguments + Words{"--state", longPath}, unread), 1) << unread;
        EXPECT_NE(unread.find("bbbbbbbb" + std::string(row.file) + ", " +
                              std::to_string(longPath.size() + std::strlen(row.file)) + " bytes) could not be read"),
                  std::string::npos)
            << unread;
        EXPECT_EQ(unread.find(std::string(100, 'b')), std::string::npos) << unread;
    }
    std::filesystem::remove_all(root);
}

// A filesystem of its own for a test, that the program can fill: a tmpfs of a given size mounted in a
// mount namespace of the commands' own, so that nothing outside sees it and it goes with them.
struct SmallFilesystem {
    explicit SmallFilesystem(const std::string& name)
        : root(::testing::TempDir() + "sim-state-" + name + "-" + std::to_string(::getpid())),
          mountPoint(root + "/fs") {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(mountPoint);
    }
    ~SmallFilesystem() { std::filesystem::remove_all(root); }
    // Runs the command over a tmpfs of mib MiB at mountPoint, its output (both streams) into the file
    // out and its exit code, a line, into out.code; then lists the folder listed (ls -A) into out.kept.
    // Its exit code and the output of what ran around the command: 97 when the filesystem could not be
    // made (why in output). Root makes the namespace, anyone else a user namespace as well.
    int run(int mib, const childprocess::Command& command, const std::string& listed, const std::string& out,
            std::string& output) const {
        childprocess::Command inside = command;
        inside.argv = Words{"unshare", ::geteuid() == 0 ? "-m" : "-rm", "sh", "-c",
                            "mount -t tmpfs -o \"size=$1\" vexak-test \"$2\" || exit 97\n"
                            "listed=$3 out=$4\nshift 4\n"
                            "\"$@\" >\"$out\" 2>&1\necho $? >\"$out.code\"\nls -A \"$listed\" >\"$out.kept\"",
                            "-", std::to_string(mib) + "m", mountPoint, listed, out} +
                      command.argv;
        return childprocess::run(inside, output);
    }
    std::string root;
    std::string mountPoint;
};

// A medium that cannot get its space on a full filesystem is refused like any state the program cannot
// use: exit 2, the medium's file and the system's reason named, one document with --json, the media made
// before it kept whole and a temporary state removed. The filesystem holds the EEPROM's 8 MiB but not
// a 64 MiB flash beside it (20 MiB), or the basecard's flash but not a head's (100 MiB).
TEST(SimState, AMediumThatCannotGetItsSpaceIsRefusedNamingItsFile) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    SmallFilesystem fs("full");
    std::string probe;
    childprocess::Command nothing;
    nothing.argv = {"true"};
    if (fs.run(1, nothing, fs.mountPoint, fs.root + "/probe", probe) != 0)
        GTEST_SKIP() << "no small filesystem can be mounted here, so none can be filled: " << probe;
    const std::string dir = fs.mountPoint;
    const std::string state = simtext::cutPathWithLength(dir + "/state");  // as what was made names it
    const struct {
        int mib;
        Words arguments;        // a temporary state under the filesystem without --state
        const char* medium;     // the one that cannot get its space
        std::string kept;       // what the folder keeps (ls -A), "" for a temporary state
        std::string made;       // what the output says the run made ("" for nothing)
    } rows[] = {
        {20, {"run", "--model", "tessor", "--state", dir + "/state"}, "basecard-flash.img", "eeprom.img\n",
         "vexak-sim: made the state folder " + state + "\nvexak-sim: provisioned new media in " + state +
             ": eeprom.img\n"},
        {20, {"run", "--model", "tessor", "--state", dir + "/state", "--json"}, "basecard-flash.img", "eeprom.img\n",
         "{\"made\":{\"folders\":[\"" + dir + "/state\"],\"media\":[\"eeprom.img\"]},"},
        {20, {"run", "--model", "tessor", "--json"}, "basecard-flash.img", "", ""},
        {100, {"devices", "--head", "grovan", "--state", dir + "/state"}, "head0-flash.img",
         "basecard-flash.img\neeprom.img\n",
         "provisioned new media in " + state + ": eeprom.img, basecard-flash.img\n"},
        {100, {"devices", "--head", "grovan"}, "head0-flash.img", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown());
        const bool temporary = !row.arguments.has("--state");
        const std::string out = fs.root + "/out";
        childprocess::Command command;
        command.argv = Words{simProgram()} + row.arguments;
        if (temporary) command.environment = {"TMPDIR=" + dir};
        std::string around;
        const int code = fs.run(row.mib, command, temporary ? dir : dir + "/state", out, around);
        ASSERT_EQ(code, 0) << around;
        const std::string output = readFile(out);
        EXPECT_EQ(readFile(out + ".code"), "2\n") << output;
        // The file named, with the system's reason.
        const std::string folder =
            temporary ? dir + "/vexak-state-" : simtext::eachPathCut(dir + "/state/" + row.medium, dir + "/state");
        EXPECT_NE(output.find("cannot make " + folder), std::string::npos) << output;
        EXPECT_NE(output.find(std::string("/") + row.medium + ": No space left on device"), std::string::npos)
            << output;
        if (row.arguments.has("--json")) {
            EXPECT_TRUE(simtest::JsonDocument::isOne(output)) << output;
        }
        if (!row.made.empty()) EXPECT_NE(output.find(row.made), std::string::npos) << output;
        if (row.made.empty()) EXPECT_EQ(output.find("made"), std::string::npos) << output;
        EXPECT_EQ(readFile(out + ".kept"), row.kept);
    }
}

// A medium that would grow past the file-size limit (RLIMIT_FSIZE) is refused as one on a full disk is:
// exit 2, its file and the system's reason named, the media made before it kept whole and a temporary
// state removed; the limit's signal does not end the program. The limit holds the EEPROM's 8 MiB but not
// a 64 MiB flash.
TEST(SimState, AMediumPastTheFileSizeLimitIsRefusedNamingItsFile) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string root = ::testing::TempDir() + "sim-state-limit-" + std::to_string(::getpid());
    const std::string state = root + "/state";
    const std::string temporary = root + "/tmp";
    // As the messages show the state folder: cut when long, its length beside where they name what was made.
    const std::string made = simtext::cutPathWithLength(state);
    const std::string tooLarge =
        simtext::withPathCut("cannot make " + state + "/basecard-flash.img: File too large", state);
    const struct {
        Words arguments;
        std::string kept;  // what the folder keeps ("" for a temporary state)
        std::string made;  // what the output says the run made ("" for nothing)
    } rows[] = {
        {{"run", "--state", state}, "eeprom.img",
         "vexak-sim: made the state folder " + made + "\nvexak-sim: provisioned new media in " + made +
             ": eeprom.img\nvexak-sim: " + tooLarge + "\n"},
        {{"devices", "--json", "--state", state}, "eeprom.img",
         "{\"made\":{\"folders\":[\"" + state + "\"],\"media\":[\"eeprom.img\"]},\"errors\":[\"" + tooLarge +
             "\"],\"exitCode\":2}\n"},
        // The folders on the way are named as well.
        {{"devices", "--state", state + "/deep"}, "deep",
         "vexak-sim: made the state folder " + simtext::cutPathWithLength(state + "/deep") +
             ", and the folders on its way: " + simtext::cutPath(state) + "\nvexak-sim: provisioned new media in " +
             simtext::cutPathWithLength(state + "/deep") + ": eeprom.img\n"},
        {{"run", "--json"}, "", ""},
        {{"devices"}, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(temporary);
        simtest::Start how;
        how.environment = {"TMPDIR=" + temporary};
        how.outputFile = root + "/out";
        how.fileSizeLimit = 20 << 20;
        const pid_t pid = simtest::startProgram(row.arguments, how);
        ASSERT_GT(pid, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string output = readFile(root + "/out");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << "\n" << output;
        const bool temporaryState = row.kept.empty();
        const std::string stateFolder = state + (row.kept == "deep" ? "/deep" : "");
        EXPECT_NE(output.find("cannot make " + (temporaryState ? temporary + "/vexak-state-"
                                                               : simtext::eachPathCut(stateFolder + "/", stateFolder))),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("/basecard-flash.img: File too large"), std::string::npos) << output;
        if (row.arguments.has("--json")) EXPECT_TRUE(simtest::JsonDocument::isOne(output)) << output;
        if (!row.made.empty()) EXPECT_NE(output.find(row.made), std::string::npos) << output;
        if (row.made.empty()) EXPECT_EQ(output.find("made"), std::string::npos) << output;
        if (temporaryState) {
            EXPECT_TRUE(std::filesystem::is_empty(temporary));
        } else {
            std::string kept;
            for (const auto& entry : std::filesystem::directory_iterator(state))
                kept += entry.path().filename().string();
            EXPECT_EQ(kept, row.kept);
            const std::string medium = stateFolder + "/eeprom.img";
            EXPECT_EQ(std::filesystem::file_size(medium), hosthw::storage::NorEeprom::kSize);
        }
    }
    std::filesystem::remove_all(root);
}

TEST(SimState, AHeadOnACardWithoutAccessoryPortsIsAUsageError) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    for (const Words& arguments : {Words{"run", "--head", "grovan"}, Words{"run", "--head", "grovan+morvex,grovan"},
                                   Words{"devices", "--head", "grovan"}, Words{"devices", "--head", "grovan:1"}}) {
        SCOPED_TRACE(arguments.shown());
        std::string output;
        EXPECT_EQ(runProgram(arguments + Words{"--model", "varnel"}, output), 2) << output;
        EXPECT_NE(output.find("Varnel"), std::string::npos) << output;
        EXPECT_EQ(output.find("driver: loaded"), std::string::npos) << output;
    }
}

}  // namespace
