// The virtual Grovan head on its own (no fabric: it answers its whole window): the AutoHW engine's
// stop and restart and its modes, the links toward the bias board and a switch, rails, offset DACs,
// the ADC mailbox, the fan mirrors, the flash engine over the head image, and the injectable faults.
#include <gtest/gtest.h>

#include "host/hw/heads/grovan_head.h"
#include "host/hw/storage/head_provisioning.h"

namespace {

using hosthw::heads::AutoHwMode;
using hosthw::heads::GrovanHead;
using hosthw::heads::GrovanLink;

// Drives a lone GrovanHead by offset, with no bus or status in between.
class Head : public ::testing::Test {
  protected:
    uint32_t read(uint32_t offset) { return head.read(offset); }
    void write(uint32_t offset, uint32_t value) { head.write(offset, value); }
    // The Quillon-bus bring-up of one master toward its slave setup.
    bool link(uint32_t master, uint32_t slaveSetup) {
        // Master reset, training and link-enable values, then the slave setup's enable; bit 8 of
        // the master read back reports the link, and the final 1 is written whether or not it came
        // up.
        for (uint32_t value : {0x3000u, 0x0u, 0x1u, 0x105u}) write(master, value);
        write(slaveSetup, 1);
        const bool up = (read(master) & 0x100) != 0;
        write(master, 1);
        return up;
    }
    // Head 0 with no flash medium, its engine not running, so the bias board reads all ones until
    // linked.
    GrovanHead head{0, nullptr, AutoHwMode::kNotRunning};
};

TEST_F(Head, ARunningEngineStopsOnBit24AndACoreResetStartsItAgain) {
    // Running mode sets the valid, linked and powered bits and brings up the bias board (147) and
    // the Acc0 switch (160) on its own.
    head.setMode(AutoHwMode::kRunning);
    const uint32_t running = read(GrovanHead::kAutoConfig);
    EXPECT_EQ(running & (GrovanHead::kValid | GrovanHead::kBiasLinked | GrovanHead::kBiasPowered |
                         GrovanHead::kAccLinked[0] | GrovanHead::kBravantPowered),
              GrovanHead::kValid | GrovanHead::kBiasLinked | GrovanHead::kBiasPowered | GrovanHead::kAccLinked[0] |
                  GrovanHead::kBravantPowered);
    EXPECT_EQ(read(GrovanHead::kQuorvale) >> 16, 147u);
    EXPECT_EQ(read(GrovanHead::kKelvara[0]) >> 16, 160u);
    EXPECT_EQ(read(GrovanHead::kKelvara[1]), 0xFFFFFFFFu);  // nothing on Acc1
    EXPECT_EQ(read(GrovanHead::kPowerRailsStatus) & 0x3F73, 0x3F73u);

    // Bit 24 stops the engine; then 0x10 and 0x0 on the Bravant slave setup pulse a core reset:
    // valid drops during the pulse and returns with the stop cleared.
    write(GrovanHead::kAutoConfig, 1u << 24);
    EXPECT_NE(read(GrovanHead::kAutoConfig) & GrovanHead::kStopped, 0u);
    write(GrovanHead::kBravantSlaveSetup, 0x10);
    EXPECT_EQ(read(GrovanHead::kAutoConfig) & GrovanHead::kValid, 0u);
    write(GrovanHead::kBravantSlaveSetup, 0x0);
    EXPECT_EQ(read(GrovanHead::kAutoConfig) & (GrovanHead::kValid | GrovanHead::kStopped), GrovanHead::kValid);
}

TEST_F(Head, ADisabledEngineStaysDisabledAfterACoreReset) {
    // In disabled mode the same pulse leaves valid and stopped both set, and the bias board stays
    // unreachable.
    head.setMode(AutoHwMode::kDisabled);
    write(GrovanHead::kBravantSlaveSetup, 0x10);
    write(GrovanHead::kBravantSlaveSetup, 0x0);
    EXPECT_EQ(read(GrovanHead::kAutoConfig) & (GrovanHead::kValid | GrovanHead::kStopped),
              GrovanHead::kValid | GrovanHead::kStopped);
    EXPECT_EQ(read(GrovanHead::kQuorvale), 0xFFFFFFFFu);
}

TEST_F(Head, TheErrorModesShowTheirBits) {
    head.setMode(AutoHwMode::kHardwareError);
    // Hardware errors show in bits 16 to 17, firmware errors in bits 20 to 21.
    EXPECT_NE(read(GrovanHead::kAutoConfig) & (3u << 16), 0u);
    head.setMode(AutoHwMode::kFirmwareError);
    EXPECT_NE(read(GrovanHead::kAutoConfig) & (3u << 20), 0u);
    // The first argument's bits read set and the second's read clear, whatever the mode says.
    head.forceStatusBits(1u << 17, GrovanHead::kValid);
    EXPECT_EQ(read(GrovanHead::kAutoConfig) & (GrovanHead::kValid | (1u << 17)), 1u << 17);
}

TEST_F(Head, LinksComeUpOnlyWhileTrainingAndStayDownWhenFaulted) {
    EXPECT_EQ(read(GrovanHead::kQuorvale), 0xFFFFFFFFu);
    EXPECT_TRUE(link(GrovanHead::kBiasMaster, GrovanHead::kQuorvale + 0x10));
    EXPECT_EQ(read(GrovanHead::kQuorvale) >> 16, 147u);
    // Bit 0 of the slave setup is its ready bit; bit 14 of an Acc master tells a switch is there.
    EXPECT_EQ(read(GrovanHead::kQuorvale + 0x10) & 1u, 1u);  // ready
    EXPECT_NE(read(GrovanHead::kAccMaster[0]) & (1u << 14), 0u);  // a switch on Acc0
    EXPECT_EQ(read(GrovanHead::kAccMaster[1]) & (1u << 14), 0u);
    EXPECT_TRUE(link(GrovanHead::kAccMaster[0], GrovanHead::kKelvara[0] + 0x10));

    // Never-ready clears only the ready bit; never-links makes training fail, so the board reads
    // all ones.
    head.setNeverReady(GrovanLink::kBias, true);
    EXPECT_EQ(read(GrovanHead::kQuorvale + 0x10) & 1u, 0u);
    head.setNeverLinks(GrovanLink::kBias, true);
    EXPECT_FALSE(link(GrovanHead::kBiasMaster, GrovanHead::kQuorvale + 0x10));
    EXPECT_EQ(read(GrovanHead::kQuorvale), 0xFFFFFFFFu);
}

TEST_F(Head, RailsDacsAndTheAdcMailboxAnswer) {
    // 0x110 raises status bits 0x1111; 0x330 raises all of 0x3F73.
    write(GrovanHead::kPowerRailsSetup, 0x110);
    EXPECT_EQ(read(GrovanHead::kPowerRailsStatus) & 0x1111, 0x1111u);
    write(GrovanHead::kPowerRailsSetup, 0x330);
    EXPECT_EQ(read(GrovanHead::kPowerRailsStatus) & 0x3F73, 0x3F73u);
    write(GrovanHead::kAccRails, 0x50000);
    // Writing 0x1F reads back 0xF: bit 4 of the Acc rails is not kept.
    write(GrovanHead::kAccRails, 0x5001F);
    EXPECT_EQ(read(GrovanHead::kAccRails), 0x5000Fu);

    // Writing 0x10 reads 0x11 under mask 0x111; a stuck DAC reads 0x100 instead.
    write(GrovanHead::kOffsetDac, 0x10);
    EXPECT_EQ(read(GrovanHead::kOffsetDac) & 0x111, 0x11u);

    // Channel 7's result sits at kAdcResult0 + 7 * 4 = 28, the reading 0x1234 with bit 16 set to
    // mark it ready; writing 0x100 again clears that bit.
    head.setAdcReading(7, 0x1234);
    write(GrovanHead::kAdcMailbox, 0x100);
    write(GrovanHead::kAdcMailbox, 1u << 7);
    EXPECT_EQ(read(GrovanHead::kAdcResult0 + 28), 0x11234u);
    write(GrovanHead::kAdcMailbox, 0x100);
    EXPECT_EQ(read(GrovanHead::kAdcResult0 + 28) & (1u << 16), 0u);

    // Only the low 8 bits of 0x1A5 are kept, reading 0xA5.
    write(0x704, 0x1A5);
    EXPECT_EQ(read(0x704), 0xA5u);
    EXPECT_EQ(read(GrovanHead::kFanStatus) & 1u, 1u);
}

TEST_F(Head, StuckRailsDacsAndASilentAdcNeverAnswer) {
    head.setRailsStuck(true);
    head.setDacStuck(true);
    head.setAdcSilent(true);
    write(GrovanHead::kPowerRailsSetup, 0x330);
    EXPECT_EQ(read(GrovanHead::kPowerRailsStatus), 0u);
    write(GrovanHead::kOffsetDac, 0x10);
    EXPECT_EQ(read(GrovanHead::kOffsetDac) & 0x111, 0x100u);
    // Channel 3's result at offset 12 never gets its ready bit.
    write(GrovanHead::kAdcMailbox, 1u << 3);
    EXPECT_EQ(read(GrovanHead::kAdcResult0 + 12) & (1u << 16), 0u);
}

TEST(HeadFlash, TheFlashEngineReadsTheProvisionedImage) {
    auto medium = hosthw::storage::SerialFlash::blankMedium();
    hosthw::storage::provisionHeadFlash(*medium, hosthw::storage::HeadKind::kGrovan,
                                        hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kGrovan));
    // The head reads its flash from a blank medium provisioned with the factory Grovan pairs.
    GrovanHead head(0, medium);
    // 0x304 picks the record and 0x10 on 0x300 starts the read; each read of 0x308 then gives the
    // next word, as the three different values show, until 0 on 0x300 ends it.
    head.write(0x304, 0x30000);  // DAC record
    head.write(0x300, 0x10);     // read
    EXPECT_EQ(head.read(0x308), 0x20BA2010u);
    EXPECT_EQ(head.read(0x308), 0x8000u);
    EXPECT_EQ(head.read(0x308), 0x7F00u);
    head.write(0x300, 0);
}

}  // namespace
