// Reads of a start whose all ones a card gone from the bus answers: a daughter board's revision (its
// setup status), which reads all ones from a board that is not fitted, is confirmed by the card's
// configuration space, so a card that answers starts as before and one that does not fails its load
// (-52018) rather than going on as a board of revision "other" without its calibration flash; the
// configuration port count (bits no field uses) refuses all ones at once and the plug fails.
#include <gtest/gtest.h>

#include <string>

#include "core/basecard/tessor_device.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/fpga/fixed_logic.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "tests/hw/reads_all_ones.h"

namespace start_gone_reads {
namespace {

using nVEXAK000::tTessorDevice;
namespace pal = nVEXAK000::nQOAPAL000;

constexpr int64_t kHardwareCheckFailed = -52018;
constexpr int64_t kKernelHardwareCheckFailed = -51152;  // the same, as the plug reports it
constexpr uint64_t kModemRevision = hosthw::fpga::FixedLogic::kTreeOffset + 0x6314;
constexpr uint64_t kConfigPortResource = 0x18;

// The configuration space's vendor word does not answer: the card is gone as far as a read there shows.
hosthw::FaultRule vendorWordGone() {
    hosthw::FaultRule rule;
    rule.space = hosthw::Space::kConfig;
    rule.offsetBegin = 0;
    rule.offsetEnd = 2;
    rule.write = false;
    return rule;
}

struct Plugged {
    bool bound;
    int64_t code;        // the plug's code when refused
    int64_t loadStatus;  // the load status when bound
};

Plugged plugWith(const std::vector<hosthw::FaultRule>& rules) {
    hostharness::Harness harness;
    auto card = hosthw::VirtualBasecard::make("tessor");
    EXPECT_NE(card, nullptr);
    if (card == nullptr) return {};
    // A serial number whose upper half is not all ones: the revision is then the start's first read of
    // all ones (a walk that meets a card gone ends the start's reads there).
    hosthw::BridgeIdentityModel::Identity identity;
    identity.serial = 0x000000010012ABCDull;
    card->identity()->setIdentity(identity);
    for (const hosthw::FaultRule& rule : rules) card->function().injectFault(rule);
    EXPECT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
    hostkal::clearPrintedLines();
    const auto plugged = harness.plug(card->function());
    Plugged out{plugged.bound, plugged.code, 0};
    if (plugged.bound) {
        auto& device = *static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device));
        out.loadStatus = device.getFpgaLoadStatus().getCode();
        card->function().clearFaults();
        EXPECT_TRUE(harness.unplug(card->function()));
    }
    const auto report = harness.unload();
    for (const auto& problem : report.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(report.allocations.liveBlocks, 0u);
    return out;
}

bool printed(const std::string& text) {
    for (const std::string& line : hostkal::printedLines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(StartGoneReads, AnUnfittedBoardStartsAsBeforeWhileTheCardAnswersAndFailsTheLoadOnceItDoesNot) {
    const Plugged answers = plugWith({hwtest::readsAllOnes(kModemRevision)});
    EXPECT_TRUE(answers.bound);
    EXPECT_EQ(answers.loadStatus, 0);

    const Plugged gone = plugWith({hwtest::readsAllOnes(kModemRevision), vendorWordGone()});
    EXPECT_TRUE(gone.bound);
    EXPECT_EQ(gone.loadStatus, kHardwareCheckFailed);
    // The register read itself refuses the word (the revision's own check comes after it).
    EXPECT_TRUE(printed("a register reads all ones: the device does not answer"));
}

TEST(StartGoneReads, AConfigurationPortCountOfAllOnesFailsThePlug) {
    const Plugged gone = plugWith({hwtest::readsAllOnes(kConfigPortResource)});
    EXPECT_FALSE(gone.bound);
    EXPECT_EQ(gone.code, kKernelHardwareCheckFailed);
    EXPECT_TRUE(printed("The configuration port count reads all ones"));
}

}  // namespace
}  // namespace start_gone_reads
