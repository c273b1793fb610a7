// The complete virtual basecard: it plugs and unplugs cleanly for every model with both interfaces
// open, and vexak-sim's run and fpga commands succeed end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/hw/sim_program.h"
#include "tools/vexak-sim/fpga_steps.h"

namespace {

using simtest::runProgram;
using simtest::simProgram;

using hosthw::VirtualBasecard;

class PerModel : public ::testing::TestWithParam<const char*> {};

TEST_P(PerModel, PlugsWithBothInterfacesAndUnplugsCleanly) {
    auto card = VirtualBasecard::make(GetParam());
    ASSERT_NE(card, nullptr);
    hostharness::Harness harness;
    ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
    const auto plugged = harness.plug(card->function());
    ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
    auto* device = static_cast<nVEXAK000::tTessorDevice*>(
        static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    EXPECT_TRUE(device->hasFpgaContext()) << device->getFpgaContextStatus().getCode();
    // The driver found its vendor capabilities through the identity window, clear of the FPGA window.
    ASSERT_NE(card->identity(), nullptr);
    EXPECT_GT(card->identity()->windowReads(), 0u);
    EXPECT_EQ(device->getSerialNumberValue(), 0x0012ABCDu);
    // Start programmed the board FPGA image.
    EXPECT_TRUE(card->fpga().programmed());
    ASSERT_TRUE(card->fpga().personality().has_value());
    EXPECT_EQ(card->fpga().personality()->name, "tallowby-board");

    for (const char* name : {"brannic_vexak", "brannic_atomickovaddkwqt"}) {
        int32_t code = -1;
        auto file = harness.open(name, 0, &code);
        ASSERT_TRUE(file.has_value()) << name << " " << code;
        harness.close(*file);
    }
    EXPECT_TRUE(harness.unplug(card->function()));
    const auto unload = harness.unload();
    EXPECT_TRUE(unload.clean()) << (unload.problems.empty() ? "" : unload.problems.front());
    EXPECT_EQ(unload.allocations.liveBlocks, 0u);
}

// Nothing is cabled to the card: its DIO master reports the link down, so a start that looks behind the
// first accessory port gives the link-up its time-out and hands the shared master back to link enable.
TEST_P(PerModel, WithNothingCabledTheAccessoryLinkNeverComesUp) {
    auto card = VirtualBasecard::make(GetParam());
    ASSERT_NE(card, nullptr);
    hostharness::Harness harness;
    ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
    ASSERT_TRUE(harness.plug(card->function()).bound);
    const auto writes = card->fixedLogic().connAuxSetupWrites(hosthw::fpga::FixedLogic::kDioEndpoint);
    if (std::string(GetParam()) == "varnel") {
        EXPECT_TRUE(writes.empty());  // the model without accessory ports never looks
    } else {
        // Reset, training, then the recovery once the link stayed down.
        const std::vector<uint32_t> timedOut = {0x3000, 0x0, 0x1, 0x105, 0x3001, 0x1};
        ASSERT_GE(writes.size(), timedOut.size());
        EXPECT_EQ(std::vector<uint32_t>(writes.end() - timedOut.size(), writes.end()), timedOut);
        // Polled until its 5 ms ran out, not answered at the first poll.
        EXPECT_GT(card->fixedLogic().treeReads(hosthw::fpga::FixedLogic::kConnAux[3]), 20u);
    }
    EXPECT_TRUE(harness.unplug(card->function()));
    EXPECT_TRUE(harness.unload().clean());
}

TEST_P(PerModel, FpgaStepsSucceedEndToEnd) {
    const fpgasteps::Report report = fpgasteps::run(nQOAPAL200_driverEntry, GetParam());
    std::string names;
    for (const auto& step : report.steps) {
        names += step.name + ";";
        EXPECT_TRUE(step.ok) << step.name << ": " << step.detail;
    }
    EXPECT_EQ(names, "plug;open;configure;signature;register;irq;fifo loopback;reset;stale session;unplug;");
    EXPECT_TRUE(report.unloaded);
    EXPECT_TRUE(report.unload.clean());
    EXPECT_EQ(report.unload.allocations.liveBlocks, 0u);
    EXPECT_TRUE(report.ok());
}

INSTANTIATE_TEST_SUITE_P(Models, PerModel, ::testing::Values("varnel", "tessor", "pellin"));

TEST(VirtualBasecard, UnknownModelIsRefused) {
    EXPECT_EQ(VirtualBasecard::make("quorn"), nullptr);
    const auto report = fpgasteps::run(nQOAPAL200_driverEntry, "quorn");
    EXPECT_FALSE(report.ok());
    EXPECT_FALSE(report.unloaded);
}

// The records a client deploys: the common buffer names the personality's registers and signature;
// one record per FIFO of the loopback pair.
TEST(VirtualBasecard, DeploymentRecords) {
    const auto d = VirtualBasecard::deployment(VirtualBasecard::kSignature);
    ASSERT_EQ(d.commonBuffer.size(), 48u);
    ASSERT_EQ(d.fifoRecords.size(), 2 * 37u);
    auto word = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
               uint32_t{b[at + 3]} << 24;
    };
    EXPECT_EQ(word(d.commonBuffer, 0), VirtualBasecard::kRegisters.control);
    EXPECT_EQ(word(d.commonBuffer, 8), VirtualBasecard::kRegisters.irq);
    EXPECT_EQ(word(d.commonBuffer, 12), VirtualBasecard::kRegisters.signature);
    EXPECT_EQ(word(d.commonBuffer, 16), VirtualBasecard::kNoHmb);
    EXPECT_EQ(word(d.commonBuffer, 44), VirtualBasecard::kSignature[3]);
    EXPECT_EQ(d.fifoRecords[1], 1u);  // host to device
    EXPECT_EQ(word(d.fifoRecords, 20), VirtualBasecard::kTxOffset);
    EXPECT_EQ(d.fifoRecords[37 + 1], 0u);  // device to host
    EXPECT_EQ(word(d.fifoRecords, 37 + 16), 1u);
    EXPECT_EQ(word(d.fifoRecords, 37 + 20), VirtualBasecard::kRxOffset);
    EXPECT_FALSE(d.bitfile.empty());
}

TEST(VexakSim, DevicesAndFpgaCommandsSucceed) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    std::string run;
    EXPECT_EQ(runProgram({"devices", "--model", "pellin", "--json"}, run), 0) << run;
    EXPECT_NE(run.find("\"fpgaInterfaceCode\":0"), std::string::npos) << run;
    EXPECT_NE(run.find("\"clean\":true"), std::string::npos) << run;

    std::string fpga;
    EXPECT_EQ(runProgram({"fpga", "--model", "varnel", "--json"}, fpga), 0) << fpga;
    EXPECT_NE(fpga.find("\"name\":\"fifo loopback\",\"ok\":true"), std::string::npos) << fpga;
    EXPECT_EQ(fpga.find("\"ok\":false"), std::string::npos) << fpga;

    std::string text;
    EXPECT_EQ(runProgram({"fpga"}, text), 0) << text;
    EXPECT_NE(text.find("all steps succeeded"), std::string::npos) << text;

    std::string unknown;
    EXPECT_EQ(runProgram({"fpga", "--model", "quorn"}, unknown), 2) << unknown;
}

}  // namespace
