// vexak-sim over a state folder, as a user runs it: a medium that cannot be read, or a state of another
// model, refuses the run before anything is plugged and is left as it is; a head on a card without
// accessory ports is a usage error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/platform/board_identity.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/provisioning.h"
#include "tests/hw/sim_program.h"

namespace {

using simtest::runProgram;
using simtest::simProgram;

// A Tessor's media provisioned in a fresh folder, head 0's flash among them.
std::string provisionedFolder(const std::string& name) {
    const std::string folder = ::testing::TempDir() + name + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::string error;
    auto state = hosthw::storage::InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error);
    EXPECT_TRUE(state) << error;
    if (state) EXPECT_TRUE(state->headFlash(0, hosthw::storage::HeadKind::kGrovan, &error)) << error;
    return folder;
}

TEST(SimState, AStateThatCannotBeReadOrIsAnotherModelsIsRefusedAndKept) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    struct Row {
        const char* what;
        const char* file;       // the medium cut short ("" for none)
        const char* arguments;  // after "run --state DIR"
    };
    const Row rows[] = {
        {"a cut EEPROM image", "eeprom.img", ""},
        {"a cut basecard flash", "basecard-flash.img", ""},
        {"a cut head flash", "head0-flash.img", "--head grovan"},
        {"a Tessor's state run as a Varnel", "", "--model varnel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = provisionedFolder("sim-state");
        const std::string named = *row.file != '\0' ? row.file : "eeprom.img";
        const std::string path = folder + "/" + named;
        if (*row.file != '\0') std::filesystem::resize_file(path, 4096);
        const auto size = std::filesystem::file_size(path);
        const auto written = std::filesystem::last_write_time(path);
        std::string output;
        EXPECT_EQ(runProgram("run --state " + folder + " " + row.arguments, output), 2) << output;
        // Refused before anything ran, naming the file; the file is as it was.
        EXPECT_NE(output.find(path), std::string::npos) << output;
        EXPECT_EQ(output.find("driver: loaded"), std::string::npos) << output;
        EXPECT_EQ(std::filesystem::file_size(path), size);
        EXPECT_EQ(std::filesystem::last_write_time(path), written);
        std::filesystem::remove_all(folder);
    }
}

TEST(SimState, AHeadOnACardWithoutAccessoryPortsIsAUsageError) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    for (const char* arguments : {"run --head grovan", "run --head grovan+morvex,grovan", "devices --head grovan",
                                  "devices --head grovan:1"}) {
        SCOPED_TRACE(arguments);
        std::string output;
        EXPECT_EQ(runProgram(std::string(arguments) + " --model varnel", output), 2) << output;
        EXPECT_NE(output.find("Varnel"), std::string::npos) << output;
        EXPECT_EQ(output.find("driver: loaded"), std::string::npos) << output;
    }
}

}  // namespace
