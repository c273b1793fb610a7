/*
 * Drives the bridge's configuration port and I/O port 2 through the core window. A configuration
 * write puts the data word first and then the command word with the write bit. A read sends the
 * command with the read bit, polls the command register for the done bit, then reads the data
 * register. Port 2 is switched by its configuration word and a poll of its read-back, then its
 * setting and target words are written.
 */
#include "core/fpga/download/configuration_vyx3.h"

#include "core/fpga/download/download_codes.h"
#include "core/fpga/download/poll.h"
#include "core/platform/debug.h"
#include "core/platform/presence.h"

namespace qokova {

using namespace nVyx3;

void ConfigurationVyx3::waitForPoscDone(tStatus& status) {
    if (status.isFatal()) return;
    // A failed read lands in scratch and counts only as not done, so the poll runs on to its 15 s
    // limit; an all-ones answer fails the caller's status instead.
    const bool done = pollFor(kPoscTimeoutMs, status, [&] {
        tStatus scratch;
        const u32 value = bridgeCore_->read32(kPoscStatus, scratch);
        return scratch.isSuccess() && !noAnswer(value, status) && (value & 3) == kPoscDone;
    });
    // The timeout is reported only on a status still free of errors, so an earlier no-answer error
    // stays the one reported.
    if (!done && status.isNotFatal()) {
        QO_REPORT_ERROR(status, kStatusHardwareFault, "HardwareFault",
                        "timed out waiting for the POSC to finish");
    }
}

void ConfigurationVyx3::initialize(tStatus& status) {
    if (status.isFatal()) return;
    const u32 value = bridgeCore_->read32(kBridgeSetup, status);
    // The word goes back with the set-up bits added: all ones from a card gone from the bus is no word.
    if (!nVEXAK000::deviceAnswered(value, bridgeCore_->getPresence(), status, "The bridge set-up register")) return;
    bridgeCore_->write32(kBridgeSetup, value | kBridgeSetupBits, status);
}

void ConfigurationVyx3::sendConfigCommand(const ConfigTarget& target, u32 port, u32 data, tStatus& status) {
    if (status.isFatal()) return;
    bridgeCore_->write32(kConfigData, data, status);
    // For example, port 0 and the port 2 target give 0x200 from the target, and 0x201 with the
    // write bit.
    bridgeCore_->write32(kConfigCommand, port << 24 | target.commandBits() | kCommandWrite, status);
}

u32 ConfigurationVyx3::readConfig(const ConfigTarget& target, u32 port, tStatus& status) {
    if (status.isFatal()) return 0;
    bridgeCore_->write32(kConfigCommand, port << 24 | target.commandBits() | kCommandRead, status);
    const bool done = pollFor(kHandshakeTimeoutMs, status, [&] {
        tStatus scratch;
        const u32 command = bridgeCore_->read32(kConfigCommand, scratch);
        return scratch.isSuccess() && !noAnswer(command, status) && (command & kCommandReadDone) != 0;
    });
    // On a timeout 0 comes back, and callers that mask it with 0xF1 then match neither 0x01 nor
    // 0xF0.
    if (!done) {
        if (status.isNotFatal()) {
            QO_REPORT_ERROR(status, kStatusHardwareFault, "HardwareFault", "timed out reading VYX3 config");
        }
        return 0;
    }
    const u32 value = bridgeCore_->read32(kConfigData, status);
    return status.isFatal() ? 0 : value;
}

void ConfigurationVyx3::disableIoPort2(tStatus& status) {
    if (status.isFatal()) return;
    sendConfigCommand(kIoPort2Target, 0, 1, status);
    // Off reads back as bit 0 set with bits 4-7 clear.
    const bool done = pollFor(kHandshakeTimeoutMs, status,
                              [&] { return (readConfig(kIoPort2Target, 0, status) & 0xF1) == 0x01; });
    if (!done && status.isNotFatal()) {
        QO_REPORT_ERROR(status, kStatusHardwareFault, "HardwareFault", "timed out disabling IOPort 2");
    }
}

void ConfigurationVyx3::enableIoPort2(u32 mode, bool enable, bool clearLow, u32 value, tStatus& status) {
    // The flag is cleared before the status check, so every enable ends a release, even one that
    // fails.
    releasedForDownload_ = false;
    if (status.isFatal()) return;
    // The arguments from enableIoPorts (mode 1, enable) give 6.
    const u32 data = (mode == 1 ? 4u : 0u) | (enable ? 2u : 0u);
    sendConfigCommand(kIoPort2Target, 0, data, status);
    const bool done = pollFor(kHandshakeTimeoutMs, status,
                              [&] { return (readConfig(kIoPort2Target, 0, status) & 0xF1) == 0xF0; });
    if (!done && status.isNotFatal()) {
        QO_REPORT_ERROR(status, kStatusHardwareFault, "HardwareFault", "timed out enabling IOPort2");
    }
    // The port setting and target word follow the wait in every case; a failed status makes them no-ops.
    u32 low = 0;
    if (!clearLow) {
        // The kept bits go back: all ones from a card gone from the bus gives none, and nothing is written.
        const u32 setting = bridgeCore_->read32(kIoPort2Setting, status);
        if (!nVEXAK000::deviceAnswered(setting, bridgeCore_->getPresence(), status, "The I/O port 2 setting"))
            return;
        low = setting & 0xF;
    }
    // enableIoPorts passes value 3 with clearLow, so the setting written is 0x30.
    bridgeCore_->write32(kIoPort2Setting, value << 4 | low, status);
    const ConfigTarget& t = kIoPort2Target;
    // The target word repeats the command-word layout with value in place of t0: for value 3 and
    // the port 2 target it is 0x300000 | 0x200 = 0x300200.
    bridgeCore_->write32(kIoPort2TargetWord,
                         value << 20 | (u32{t.t4} & 7) << 17 | (u32{t.t3} & 7) << 14 | (u32{t.t2} & 7) << 11 |
                             (u32{t.t1} & 7) << 8,
                         status);
}

void ConfigurationVyx3::enableIoPorts(tStatus& status) {
    enableIoPort2(1, true, true, 3, status);
}

ConfigurationVyx3::tIoPort2State ConfigurationVyx3::readIoPort2State(bool on, tStatus& status) {
    tIoPort2State found{on, 0, 0};
    if (status.isFatal()) return found;
    found.setting = bridgeCore_->read32(kIoPort2Setting, status);
    found.target = bridgeCore_->read32(kIoPort2TargetWord, status);
    // Neither word holds all ones as the port's enable writes them: a card that left the bus, whose
    // words are not written back.
    if (status.isNotFatal() && !noAnswer(found.setting, status)) noAnswer(found.target, status);
    return found;
}

void ConfigurationVyx3::restoreIoPort2(const tIoPort2State& found, tStatus& status) {
    // A port that was off gets nothing written, and the status is left as it was.
    if (!found.on) return;
    enableIoPorts(status);
    // These writes come after the enable, so the saved words replace the 0x30 and 0x300200 it just
    // wrote.
    bridgeCore_->write32(kIoPort2Setting, found.setting, status);
    bridgeCore_->write32(kIoPort2TargetWord, found.target, status);
}

}  // namespace qokova
