/*
 * Links the boards behind one Grovan head over its Quillon buses: the bias board over the C2
 * daughter bus, a switch on each accessory port over the C3 or C4 expansion window, and, on RF
 * port 0, a second head passed through to the basecard's RF port 1. Each link first reads the
 * Bravant AutoHW engine status; while the engine runs it owns the links, so a missing link is an
 * error, and otherwise the link is configured by hand. Linked boards are checked by signature and
 * version and then recorded as descriptors. A switch gets its link-enable and power group through
 * iGrovanAccessoryPower, and the passed-through head through iGrovanLinkMaster. The constructor
 * recovers an engine stopped by a core reset before anything links, and unlinkAll undoes hand-made
 * links.
 */
#include "core/accessories/grovan/grovan_quillon_bus.h"

#include "core/accessories/common/quillon_bus_utilities.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"
#include "core/platform/time.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/regaccess/ifw/version_compatibility.h"

namespace nVEXAK000 {

namespace {

using vrdsharedk::QuillonBusUtilities;
using Bits = tGrovanAutoHwBits;

// Bit of a port's AccessoryAuxStatus that reads set when a switch is plugged in.
constexpr u32 kAccessoryConnected = 1u << 14;
constexpr u32 kMasterLinkReset = 1u << 9;
constexpr u32 kSlaveUnlink = 1u << 1;
constexpr u32 kPollMicroseconds = 3;

// Sets, then clears, in one forced write, so a bit in both ends up cleared; writes nothing under a
// failed status.
template <typename TRegister>
void writeBits(TRegister& reg, u32 set, u32 clear, tStatus& status) {
    if (status.isFatal()) return;
    reg.store((reg.value | set) & ~clear);
    reg.flush(status, true);
}

}  // namespace

tGrovanQuillonBus::tGrovanQuillonBus(iGrovanLinkMaster* master, const u64* identity, tGrovanRegMapSupport* regMaps,
                                     iGrovanAccessoryPower* power, const tGrovanDeviceCapabilities* capabilities,
                                     tStatus& status)
    : master_(master), identity_(identity), regMaps_(regMaps), power_(power), capabilities_(capabilities) {
    // Recovery comes before the register-access write, and both skip when the status already holds
    // an error.
    recoverAutoHwAfterCoreReset(status);
    writeRegAccessSetup(status);
}

nBravantAutoConfigRegMap::tBravantAutoConfigRegMap& tGrovanQuillonBus::autoConfig() {
    return regMaps_->maps().bravant->AutoConfigWin;
}

tGrovanRegMapSupport::tAux& tGrovanQuillonBus::bravantAux() { return regMaps_->maps().bravant->AuxInterfaceWin; }

nAccessoryBusExpansionRegMap::tAccessoryBusExpansionRegMap& tGrovanQuillonBus::accessoryMaster(u32 port) {
    auto& accessory = regMaps_->maps().bravant->AccessoryInterfaceWin;
    // Port 0 is the C3 window and any other port is C4; callers pass only 0 or 1.
    return port == 0 ? accessory.C3BusExpWin : accessory.C4BusExpWin;
}

tGrovanRegMapSupport::tAux& tGrovanQuillonBus::accessoryAux(u32 port) {
    return port == 0 ? *regMaps_->maps().accAux0 : *regMaps_->maps().accAux1;
}

unsigned long tGrovanQuillonBus::serial() const {
    return capabilities_ != nullptr ? static_cast<unsigned long>(capabilities_->serialNumber()) : 0;
}

bool tGrovanQuillonBus::isAutoHwRunning(tStatus& status) {
    return refreshRunning(autoConfig().AutoConfigStatus, status);
}

bool tGrovanQuillonBus::isRunningValue(u32 value) {
    // Running needs the valid bit with no hardware error, no firmware error and the state machine
    // not disabled; isAutoHwValid checks only the first two.
    return (value & Bits::kHwError) == 0 && (value & Bits::kAutoHwValid) != 0 &&
           (value & Bits::kFirmwareError) == 0 && (value & Bits::kDisableAutoHwFsm) == 0;
}

bool tGrovanQuillonBus::hasNoHardwareError() const {
    return (regMaps_->maps().bravant->AutoConfigWin.AutoConfigStatus.value & Bits::kHwError) == 0;
}

// The engine status has bits no field uses: all ones is a head (or card) that left the bus (-52018), not
// a stopped engine to reset nor one that is ready.
bool tGrovanQuillonBus::engineStatusAnswered(u32 value, tStatus& status) {
    // Also false when the status already held an error, for example from the read just before.
    if (status.isNotFatal() && value == 0xFFFFFFFF) QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    return status.isNotFatal();
}

bool tGrovanQuillonBus::isAutoHwValid() const {
    const u32 value = regMaps_->maps().bravant->AutoConfigWin.AutoConfigStatus.value;
    return (value & Bits::kAutoHwValid) != 0 && (value & Bits::kFirmwareError) == 0;
}

// Waits until every requested bit is set, reading every 3 µs for up to kAutoHwPollMilliseconds.
void tGrovanQuillonBus::pollAutoHw(u32 bits, tStatus& status) {
    using namespace nVEXAK000::nQOAPAL000;
    if (status.isFatal()) return;
    auto& reg = autoConfig().AutoConfigStatus;
    tTimeout<tTimeWasterSpin, tTimebasePrecise> deadline(kAutoHwPollMilliseconds, nQOAPAL200_kTimeUnitMillisecond,
                                                         true);
    for (;;) {
        reg.refresh(status);
        if (!engineStatusAnswered(reg.value, status)) return;
        if ((reg.value & bits) == bits) return;
        if (deadline.hasExpired()) break;
        tTimeout<tTimeWasterSpin, tTimebasePrecise> step(kPollMicroseconds, nQOAPAL200_kTimeUnitMicrosecond, true);
        step.waitForTimeout();
    }
    // Timeout is reported as would-wait, distinct from the hardware-check error of a bus that read
    // all ones.
    QO_SET_STATUS(status, nQOAPALS100::kStatusWouldWait);
}

void tGrovanQuillonBus::recoverAutoHwAfterCoreReset(tStatus& status) {
    if (status.isFatal()) return;
    auto& reg = autoConfig().AutoConfigStatus;
    reg.refresh(status);
    if (!engineStatusAnswered(reg.value, status)) return;
    // Only an engine whose state machine is disabled gets the reset below.
    if ((reg.value & Bits::kDisableAutoHwFsm) == 0) return;

    auto& setup = bravantAux().SlaveSetup;
    // Holds the slave board reset for kCoreResetMilliseconds, then releases it.
    writeBits(setup, QuillonBusUtilities::kSlaveBoardReset, 0, status);
    if (status.isFatal()) return;
    bringup::sleepMilliseconds(kCoreResetMilliseconds);
    writeBits(setup, 0, QuillonBusUtilities::kSlaveBoardReset, status);
    if (status.isFatal()) return;

    // The waits below share a local status, so one that times out makes the later polls return at
    // once, and none of them fails the caller.
    tStatus wait;
    pollAutoHw(Bits::kAutoHwValid, wait);
    if (wait.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelNotice, "Notice: RF%d: AutoHw was not loaded after core reset.", rfPort());
        return;
    }
    pollAutoHw(Bits::kBravantPowerUp, wait);
    reg.refresh(wait);
    pollAutoHw(Bits::kBiasPowerUp, wait);
    // Port power-ups are waited for only when their present bits are set; the status is re-read
    // before the port 1 check.
    if ((reg.value & Bits::kAcc0Present) != 0) pollAutoHw(Bits::kAcc0PowerUp, wait);
    reg.refresh(wait);
    if ((reg.value & Bits::kAcc1Present) != 0) pollAutoHw(Bits::kAcc1PowerUp, wait);
}

void tGrovanQuillonBus::writeRegAccessSetup(tStatus& status) {
    if (status.isFatal()) return;
    auto& reg = regMaps_->maps().bravant->BravantControlWin.RegAccessSetup;
    reg.store(kRegAccessSetupValue);
    reg.flush(status, true);
}

void tGrovanQuillonBus::checkSlave(tGrovanRegMapSupport::tAux& aux, u32 id, u32 version, u32 oldest,
                                   tStatus& status) {
    if (status.isFatal()) return;
    aux.SlaveSignature.refresh(status);
    if (status.isFatal()) return;
    // The board ID is the upper 16 bits of the slave signature.
    checkBoardId(static_cast<i32>(aux.SlaveSignature.value >> 16), static_cast<i32>(id), status);
    aux.SlaveOldestCompatRev.refresh(status);
    aux.SlaveRevision.refresh(status);
    if (status.isFatal()) return;
    checkVersionCompatibility(version, oldest, aux.SlaveRevision.value, aux.SlaveOldestCompatRev.value, status);
}

void tGrovanQuillonBus::linkBiasBoardManually(tStatus& status) {
    auto& c2 = regMaps_->maps().bravant->BoardControlWin.C2BusExpWin;
    auto& bias = regMaps_->maps().quorvale->AuxInterfaceWin;
    QuillonBusUtilities::configureQuillonBus(
        QuillonBusUtilities::QuillonBusSetupRegs<decltype(c2.DaughterAuxSetup), decltype(bias.SlaveSetup),
                                                 decltype(bias.SlaveSignature), decltype(c2.DaughterAuxStatus)>{
            c2.DaughterAuxSetup, bias.SlaveSetup, bias.SlaveSignature, c2.DaughterAuxStatus},
        status);
    if (status.isFatal()) {
        // Under the failed status this writes nothing: the master keeps its training value.
        QuillonBusUtilities::resetMasterEndpoint(c2.DaughterAuxSetup, c2.DaughterAuxStatus, status);
        return;
    }
    // Training bit A is set only after a successful bus setup.
    writeBits(c2.DaughterAuxSetup, QuillonBusUtilities::kMasterTrainA, 0, status);
}

void tGrovanQuillonBus::linkBiasBoard(tStatus& status) {
    // Cleared on each call and merged at the end, so it holds this attempt's outcome, including an
    // error the caller passed in.
    linkStatus_ = tStatus();
    if (status.isNotFatal()) {
        const bool running = isAutoHwRunning(status);
        const bool linked = (autoConfig().AutoConfigStatus.value & Bits::kBiasLinked) != 0;
        bool proceed = true;
        // Running and linked needs only the checks below; running but unlinked is an error; not
        // running always prints the notice, and then links by hand only when the bias board is not
        // already linked.
        if (running && !linked) {
            QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d SN: %lX: AutoHw was unable to link the BiasBoard.", rfPort(),
                        serial());
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            proceed = false;
        }
        if (proceed && !running) {
            QO_PRINT_AT(kQosdbgLevelNotice,
                        "Notice: RF%d SN: %lX: AutoHW is NOT running. Please Reprogram AutoHW. Driver will attempt "
                        "to run without AutoHW but does not guarantee the results.",
                        rfPort(), serial());
            if (!linked) {
                linkBiasBoardManually(status);
                if (status.isFatal()) {
                    QO_PRINT_AT(kQosdbgLevelError,
                                "Error: RF%d SN: %lX: AutoHw is NOT running and the BiasBoard failed to link.",
                                rfPort(), serial());
                    proceed = false;
                }
            }
        }
        if (proceed) {
            checkSlave(regMaps_->maps().quorvale->AuxInterfaceWin, kQuorvaleBoardId, kBiasDriverVersion,
                       kBiasDriverOldest, status);
            if (status.isFatal()) {
                QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: Bias board ID and/or Version checks failed.",
                            rfPort(), serial());
            }
        }
    }
    linkStatus_.merge(status);
}

void tGrovanQuillonBus::swapIrqEnable(u32 clearBit, u32 setBit, tStatus& status) {
    // Clears the enable at clearBit and sets the one at setBit in a single write.
    writeBits(autoConfig().IrqReg1, 1u << setBit, 1u << clearBit, status);
}

void tGrovanQuillonBus::linkPassThroughHead(tDescriptors& descriptors, tStatus& status) {
    // Only the head on RF port 0 passes another head through.
    if (status.isFatal() || rfPort() != 0) return;
    tStatus local;
    // A pass-through failure stays local: the head's own link goes on without the second head.
    passThroughToRF1(descriptors, local);
    if (local.isFatal()) return;
    tStatus probe;
    // The interrupt enable is moved from bit 1 to bit 3 only when the engine runs; an unreadable
    // status leaves it alone.
    if (!isAutoHwRunning(probe) || probe.isFatal()) return;
    swapIrqEnable(1, 3, status);
}

void tGrovanQuillonBus::passThroughToRF1(tDescriptors& descriptors, tStatus& status) {
    auto& setup = bravantAux().SlaveSetup;
    auto& signature = bravantAux().SlaveSignature;
    // Enables downstream, then pulses its reset with a signature read after each edge, then waits
    // kPassThroughMilliseconds before the basecard links port 1.
    writeBits(setup, QuillonBusUtilities::kSlaveDownstreamEnable, 0, status);
    writeBits(setup, QuillonBusUtilities::kSlaveDownstreamReset, 0, status);
    signature.refresh(status);
    writeBits(setup, 0, QuillonBusUtilities::kSlaveDownstreamReset, status);
    signature.refresh(status);
    bringup::sleepMilliseconds(kPassThroughMilliseconds);
    if (status.isFatal()) return;

    tAccessoryDescriptor descriptor{};
    descriptor.valid = 1;
    if (master_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    } else {
        master_->bringUpLink(1, descriptor, status);
    }
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: Failed to link downstream RF%d", rfPort(), serial(), 1);
        return;
    }
    // Anything other than a Grovan head on port 1 has its endpoint reset and fails with
    // invalid-parameter.
    if (descriptor.typeCode != tAccessoryDescriptor::kTypeGrovanHead) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: Expected RF%d Device Id: 0x%lX Actual Linked Device Id: 0x%lX", 1,
                    static_cast<unsigned long>(tAccessoryDescriptor::kTypeGrovanHead),
                    static_cast<unsigned long>(descriptor.typeCode));
        master_->resetEndpoint(descriptor.port, status);
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    descriptors.push_back(descriptor, status);
}

void tGrovanQuillonBus::linkSwitch(u32 port, tDescriptors& descriptors, tStatus& status) {
    // Ports above 1 return without setting any status.
    if (status.isFatal() || port > 1) return;
    auto& master = accessoryMaster(port);
    // The status has bits no field uses: all ones is a card gone, not a switch that is connected.
    if (!refreshAnswered(master.AccessoryAuxStatus, nullptr, status, "A switch port's status")) return;
    // No switch plugged in prints a notice and is not an error.
    if ((master.AccessoryAuxStatus.value & kAccessoryConnected) == 0) {
        QO_PRINT_AT(kQosdbgLevelError, "Notice: RF%d  SN: %lX: did not detect Switch%d as connected. No link made.",
                    rfPort(), serial(), static_cast<int>(port));
        return;
    }
    // Link and check failures go into this local status, so the caller's status fails only through
    // failIfCardGone.
    tStatus local;
    const bool running = isAutoHwRunning(status);
    refreshAnswered(autoConfig().AutoConfigStatus, nullptr, status, kEngineStatusName);
    // A status that did not answer decides nothing: no link is made by hand from the cached word.
    if (status.isFatal()) return;
    const u32 linkedBit = port == 0 ? Bits::kAcc0Linked : Bits::kAcc1Linked;
    auto& aux = accessoryAux(port);
    // Not linked by the engine: an error while it runs, or else the port's link-enable power and a
    // hand-made link.
    if ((autoConfig().AutoConfigStatus.value & linkedBit) == 0) {
        if (running) {
            QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: AutoHw did not link Switch%d", rfPort(), serial(),
                        static_cast<int>(port));
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            return;
        }
        if (power_ != nullptr) power_->powerUpAccLinkEnable(port, local);
        QuillonBusUtilities::configureQuillonBus(
            QuillonBusUtilities::QuillonBusSetupRegs<decltype(master.AccessoryAuxSetup), decltype(aux.SlaveSetup),
                                                     decltype(aux.SlaveSignature),
                                                     decltype(master.AccessoryAuxStatus)>{
                master.AccessoryAuxSetup, aux.SlaveSetup, aux.SlaveSignature, master.AccessoryAuxStatus},
            local);
        if (local.isFatal()) {
            // Under the failed status this writes nothing: the master keeps its training value.
            QuillonBusUtilities::resetMasterEndpoint(master.AccessoryAuxSetup, master.AccessoryAuxStatus, local);
            QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: AutoHW is NOT running and Switch%d failed to link.",
                        rfPort(), serial(), static_cast<int>(port));
            failIfCardGone(status);
            return;
        }
    }
    checkSlave(aux, kKelvaraBoardId, kSwitchDriverVersion, kSwitchDriverOldest, local);
    if (local.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d SN: %lX: Connected Switch%d: ID and/or CPLD version check failed",
                    rfPort(), serial(), static_cast<int>(port));
        failIfCardGone(status);
        return;
    }
    tAccessoryDescriptor descriptor{};
    descriptor.accessor = aux.accessor;
    descriptor.base = aux.baseAddress;
    descriptor.typeCode = tAccessoryDescriptor::kTypeMorvexSwitch;
    descriptor.port = static_cast<u8>(port);
    descriptor.valid = 1;
    descriptor.upstreamProductCode = identity_[0];
    descriptor.upstreamPort = static_cast<u8>(rfPort());
    descriptors.push_back(descriptor, status);
    // Moves the port's interrupt enable (9 to 11 for port 0, 13 to 15 for port 1) only when the
    // engine links the port.
    if (running) {
        if (port == 0) {
            swapIrqEnable(9, 11, status);
        } else {
            swapIrqEnable(13, 15, status);
        }
    }
    // The power group comes last; its failure switches the port off without failing the link.
    if (power_ != nullptr) power_->powerUpAcc(port, status);
}

// A switch whose link or check failed is left unlinked, the head's link going on; unless the card left
// the bus, which fails both alike: then the switch is no switch absent, and the link fails (-52018).
void tGrovanQuillonBus::failIfCardGone(tStatus& status) {
    // Without a link master there is nothing to ask, so the failure stays the switch's own.
    if (master_ == nullptr || master_->cardAnswers()) return;
    QO_REPORT_ERROR(status, nQOAPALS100::kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "A switch's link found the card gone from the bus");
}

void tGrovanQuillonBus::linkAcc0(tDescriptors& descriptors, tStatus& status) {
    // Skipped under a failed status, as linkAcc1 is.
    if (status.isNotFatal()) linkSwitch(0, descriptors, status);
}

void tGrovanQuillonBus::linkAcc1(tDescriptors& descriptors, tStatus& status) {
    if (status.isNotFatal()) linkSwitch(1, descriptors, status);
}

void tGrovanQuillonBus::unlinkAll() {
    tStatus local;
    // Hand-made links exist only without the engine; an unreadable engine status also leaves
    // everything linked.
    if (isAutoHwRunning(local) || local.isFatal()) return;
    // Port 1 is undone before port 0, and an unconnected port is skipped.
    for (u32 port : {1u, 0u}) {
        auto& master = accessoryMaster(port);
        master.AccessoryAuxStatus.refresh(local);
        if (local.isFatal()) return;
        if ((master.AccessoryAuxStatus.value & kAccessoryConnected) == 0) continue;
        // Each bus is undone the same way: hold the master's link reset, unlink the slave, pulse
        // the master reset, release the link reset.
        writeBits(master.AccessoryAuxSetup, kMasterLinkReset, 0, local);
        writeBits(accessoryAux(port).SlaveSetup, kSlaveUnlink, 0, local);
        writeBits(master.AccessoryAuxSetup, QuillonBusUtilities::kMasterResetPulse, 0, local);
        writeBits(master.AccessoryAuxSetup, 0, kMasterLinkReset, local);
        if (local.isFatal()) return;
    }
    // The bias board's bus is undone last, after both ports; a failed write skips the writes after
    // it, since writeBits does nothing under the failed local status.
    auto& c2 = regMaps_->maps().bravant->BoardControlWin.C2BusExpWin;
    writeBits(c2.DaughterAuxSetup, kMasterLinkReset, 0, local);
    writeBits(regMaps_->maps().quorvale->AuxInterfaceWin.SlaveSetup, kSlaveUnlink, 0, local);
    writeBits(c2.DaughterAuxSetup, QuillonBusUtilities::kMasterResetPulse, 0, local);
    writeBits(c2.DaughterAuxSetup, 0, kMasterLinkReset, local);
}

}  // namespace nVEXAK000
