/*
 * Brings up the Quillon-bus links from a Drevik head's power-control FPGA to its bias and
 * front-end boards, and the link to a second head behind RF port 0. Each board link configures its
 * bus master, sets the linked bit, then checks the slave's board ID and firmware versions; the
 * outcome goes into that link's own result, which mergeLinkStatus folds together. The one status
 * passed through linkBiasBoards makes every link after a fatal failure record that failure and
 * skip its own work. resetMasters undoes the masters only after linkBiasBoards ran, choosing the
 * front-end master from the variant linkFrontEnd stored.
 */
#include "core/accessories/drevik/drevik_quillon_bus.h"

#include "core/accessories/common/quillon_bus_utilities.h"
#include "core/accessories/common/zr1_head_device.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/regaccess/ifw/version_compatibility.h"

namespace nVEXAK000 {

using vrdsharedk::QuillonBusUtilities;

namespace {

// Read-modify-write on the register's cached value, clearing before setting so a bit in both masks
// ends set: value 0x104 with set 0x4 and clear 0x100 gives 0x004. Nothing is written once status
// is fatal.
template <typename TRegister>
void writeBits(TRegister& reg, u32 set, u32 clear, tStatus& status) {
    if (status.isFatal()) return;
    reg.store((reg.value & ~clear) | set);
    reg.flush(status, true);
}

// The slave signature carries the board ID in its upper 16 bits: a signature of 0x00B70000 gives
// 183, the Rx board's ID.
constexpr u32 kBoardIdShift = 16;

}  // namespace

ZR1BQuillonBus::ZR1BQuillonBus(iGrovanLinkMaster* master, u8 port, tDrevikRegMapSupport* board,
                               tDrevikDeviceCapabilities* capabilities)
    : master_(master), port_(port), board_(board), capabilities_(capabilities), linked_(false) {}

unsigned long ZR1BQuillonBus::serial() const {
    return capabilities_ != nullptr ? static_cast<unsigned long>(capabilities_->serialNumber()) : 0;
}

template <typename TComposite>
void ZR1BQuillonBus::_linkDaughterBiasBoard(nZR1B::nBusExpansionRegMap::tBusExpansionRegMap& master,
                                            TComposite& slave, u32 expectedId, u32 driverVersion,
                                            u32 oldestCompatible, tStatus& result, tStatus& status) {
    // A failure from an earlier step is copied into this link's result, so mergeLinkStatus still
    // reports it, and no register of this link is touched.
    if (status.isFatal()) {
        result.merge(status);
        return;
    }
    // Drops an earlier attempt's outcome so the result describes only this attempt; the front-end
    // link keeps its old failure instead.
    result.clear();
    auto& setup = master.BusExpAuxSetup;
    auto& aux = slave.AuxInterfaceWin;
    QuillonBusUtilities::configureQuillonBus(
        QuillonBusUtilities::QuillonBusSetupRegs<decltype(setup), decltype(aux.SlaveSetup),
                                                 decltype(aux.SlaveSignature), decltype(setup)>{
            setup, aux.SlaveSetup, aux.SlaveSignature, setup},
        result, aborts_);
    // On a failed bus configuration the master endpoint is reset and the failure goes out through
    // status, so every later link skips.
    if (result.isFatal()) {
        QuillonBusUtilities::resetMasterEndpoint(setup, setup, status);
        status.merge(result);
        return;
    }
    writeBits(setup, kMasterLinked, 0, status);
    aux.SlaveSignature.refresh(status);
    const u32 id = aux.SlaveSignature.value >> kBoardIdShift;
    checkBoardId(static_cast<i32>(id), static_cast<i32>(expectedId), status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: Bias board ID: %lX ID check failed.", port_, serial(),
                    static_cast<unsigned long>(expectedId));
    } else {
        aux.SlaveVersion.refresh(status);
        aux.SlaveOldestCompatibleVersion.refresh(status);
        checkVersionCompatibility(driverVersion, oldestCompatible, aux.SlaveVersion.value,
                                  aux.SlaveOldestCompatibleVersion.value, status);
        if (status.isFatal())
            QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: Bias board ID: %lX Cpld Version checks failed.",
                        port_, serial(), static_cast<unsigned long>(expectedId));
    }
    // A configuration failure never reaches this line; ID and version failures join the result
    // here, so it holds everything about this link.
    result.merge(status);
}

// The three bias-board links, whichever of them this build's predicates call.
template void ZR1BQuillonBus::_linkDaughterBiasBoard(nZR1B::nBusExpansionRegMap::tBusExpansionRegMap&,
                                                     tDrevikRegMapSupport::tLoBias&, u32, u32, u32, tStatus&,
                                                     tStatus&);
template void ZR1BQuillonBus::_linkDaughterBiasBoard(nZR1B::nBusExpansionRegMap::tBusExpansionRegMap&,
                                                     tDrevikRegMapSupport::tRxBias&, u32, u32, u32, tStatus&,
                                                     tStatus&);
template void ZR1BQuillonBus::_linkDaughterBiasBoard(nZR1B::nBusExpansionRegMap::tBusExpansionRegMap&,
                                                     tDrevikRegMapSupport::tTxBias&, u32, u32, u32, tStatus&,
                                                     tStatus&);

void ZR1BQuillonBus::linkBiasBoards(tStatus& status) {
    if (status.isFatal()) return;
    // From here on the masters are this head's to tear down.
    linked_ = true;
    auto& control = board_->pwrCtrl()->BoardControlRegMapWin;
    // Only the LO board gets a power step: its supply-enable bit is set and it gets 2 ms before
    // its link is configured.
    if (featureToggleZR1LinkLoBias()) {
        writeBits(control.PwrCtrlPowerSupplyControl, kLoBiasEnable, 0, status);
        bringup::sleepMilliseconds(2);
        _linkDaughterBiasBoard(control.LoBiasBusExpWin, *board_->loBias(), kLoBoardId, kDriverVersion, kLoOldest,
                               loResult_, status);
    }
    // Rx and Tx share the dual oldest-compatible version; a failed Rx link leaves status fatal, so
    // the Tx link only records that failure.
    if (featureToggleZR1LinkDualBias()) {
        _linkDaughterBiasBoard(control.RxBiasBusExpWin, *board_->rxBias(), kRxBoardId, kDriverVersion, kDualOldest,
                               rxResult_, status);
        _linkDaughterBiasBoard(control.TxBiasBusExpWin, *board_->txBias(), kTxBoardId, kDriverVersion, kDualOldest,
                               txResult_, status);
    }
    if (featureToggleZR1LinkL2Bias() || featureToggleZR1LinkFem()) linkFrontEnd(status);
}

void ZR1BQuillonBus::linkFrontEnd(tStatus& status) {
    if (status.isFatal()) {
        frontEndResult_.merge(status);
        return;
    }
    // The front end is always linked through the L2 master, even a variant-1 board; only
    // resetMasters switches to the G10 master.
    auto& setup = board_->pwrCtrl()->BoardControlRegMapWin.L2_BiasBusExpWin.BusExpAuxSetup;
    auto& aux = board_->l2Bias()->AuxInterfaceWin;
    // An earlier failure stays recorded: this attempt then fails at once.
    QuillonBusUtilities::configureQuillonBus(
        QuillonBusUtilities::QuillonBusSetupRegs<decltype(setup), decltype(aux.SlaveSetup),
                                                 decltype(aux.SlaveSignature), decltype(setup)>{
            setup, aux.SlaveSetup, aux.SlaveSignature, setup},
        frontEndResult_, aborts_);
    if (frontEndResult_.isFatal()) {
        QuillonBusUtilities::resetMasterEndpoint(setup, setup, status);
        status.merge(frontEndResult_);
        return;
    }
    writeBits(setup, kMasterLinked, 0, status);
    aux.SlaveSignature.refresh(status);
    const u32 id = aux.SlaveSignature.value >> kBoardIdShift;
    u32 variant = 0;
    // ID 180 gives variant 0 and 185 gives variant 1; any other ID fails the hardware check before
    // a variant is stored, so the capabilities keep their previous one.
    if (id == kFrontEndVariant0Id) {
        variant = 0;
    } else if (id == kFrontEndVariant1Id) {
        variant = 1;
    } else {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  fem ID check failed.", port_);
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        frontEndResult_.merge(status);
        return;
    }
    // Stored before the version check, so the variant stays set even when the versions then fail,
    // and resetMasters reads it.
    capabilities_->setFrontEndVariant(variant, status);
    aux.SlaveVersion.refresh(status);
    aux.SlaveOldestCompatibleVersion.refresh(status);
    checkVersionCompatibility(kDriverVersion, kFrontEndOldest, aux.SlaveVersion.value,
                              aux.SlaveOldestCompatibleVersion.value, status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d fem Cpld Version checks failed.", port_);
        frontEndResult_.merge(status);
    }
}

void ZR1BQuillonBus::mergeLinkStatus(tStatus& status) const {
    status.merge(loResult_);
    status.merge(rxResult_);
    status.merge(txResult_);
    status.merge(frontEndResult_);
}

void ZR1BQuillonBus::linkDownstream(tDescriptors& descriptors, tStatus& status) {
    if (status.isFatal() || port_ != 0) return;
    // Failures here are only logged: the head itself works without the head behind it.
    tStatus local(status.getStructureSize());
    tAccessoryDescriptor descriptor{};
    descriptor.valid = 1;
    auto& aux = board_->pwrCtrl()->AuxInterfaceWin;
    // Enables the downstream port, then pulses its reset with a signature read after asserting and
    // after releasing, and waits 500 ms to settle.
    writeBits(aux.SlaveSetup, QuillonBusUtilities::kSlaveDownstreamEnable, 0, local);
    writeBits(aux.SlaveSetup, QuillonBusUtilities::kSlaveDownstreamReset, 0, local);
    aux.SlaveSignature.refresh(local);
    writeBits(aux.SlaveSetup, 0, QuillonBusUtilities::kSlaveDownstreamReset, local);
    aux.SlaveSignature.refresh(local);
    bringup::sleepMilliseconds(kDownstreamSettleMs);
    // Errors from the register accesses above are dropped so the link attempt still runs.
    local.clear();
    if (master_ == nullptr) {
        QO_SET_STATUS(local, nQOAPALS100::kStatusNotSupported);
    } else {
        master_->bringUpLink(1, descriptor, local);
    }
    if (local.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: Failed to link downstream RF%d", port_, serial(), 1);
        return;
    }
    // With the ZR1B boards on ZR1 hardware the downstream head must report the Sulmar type,
    // otherwise the Drevik type.
    const u64 expected =
        featureToggleZR1BUsesZR1Hardware() ? tAccessoryDescriptor::kTypeSulmarHead : tAccessoryDescriptor::kTypeDrevikHead;
    if (descriptor.typeCode != expected) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: Expected RF%d Device Id: 0x%lX Actual Linked Device Id: 0x%lX", 1,
                    static_cast<unsigned long>(expected), static_cast<unsigned long>(descriptor.typeCode));
        // A mismatched device has its endpoint reset and is not appended; the invalid-parameter
        // status stays local.
        master_->resetEndpoint(descriptor.port, local);
        QO_SET_STATUS(local, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    descriptors.push_back(descriptor, local);
}

void ZR1BQuillonBus::resetMasters() {
    if (!linked_ || board_ == nullptr || board_->pwrCtrl() == nullptr) return;
    auto& control = board_->pwrCtrl()->BoardControlRegMapWin;
    // Each write uses a fresh status, so a failed write on one master neither stops the others nor
    // is reported.
    auto teardown = [](nZR1B::nBusExpansionRegMap::tBusExpansionRegMap& master) {
        tStatus fresh;
        writeBits(master.BusExpAuxSetup, kMasterTeardown, 0, fresh);
    };
    teardown(control.LoBiasBusExpWin);
    teardown(control.RxBiasBusExpWin);
    teardown(control.TxBiasBusExpWin);
    // A variant-1 front end has its G10 master torn down; any other case, including no
    // capabilities, the L2 master.
    if (capabilities_ != nullptr && capabilities_->frontEndVariant() == 1) {
        teardown(control.G10_BiasBusExpWin);
    } else {
        teardown(control.L2_BiasBusExpWin);
    }
}

}  // namespace nVEXAK000
