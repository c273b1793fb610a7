/*
 * Links the bias boards of one Sulmar head over the power-control FPGA's bus-expansion masters,
 * and a second head behind RF port 0. linkBiasBoards walks LO, then Rx and Tx, then L2, each
 * behind its feature toggle, through _linkDaughterBiasBoard: bus setup, master training, a
 * board-id check from the slave signature, then the version pair. Each board's outcome lands in
 * its own link status, which checkBiasBoardLinks merges later. unlinkBiasBoards and linkDownstream
 * work only on scratch statuses, so neither reports to the caller.
 */
#include "core/accessories/sulmar/zr1_quillon_bus.h"

#include "core/accessories/common/quillon_bus_utilities.h"
#include "core/accessories/common/zr1_head_device.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"
#include "core/accessories/sulmar/sulmar_waits.h"
#include "core/regaccess/ifw/version_compatibility.h"

namespace nVEXAK000 {

using nSulmarWaits::sleepMilliseconds;

namespace {
// Set on the master only after configureQuillonBus succeeded, before the slave signature is read.
constexpr u32 kMasterTrainA = 1u << 2;
constexpr u32 kMasterUnlink = 1u << 9;
constexpr u32 kPncLoLinkSupply = 1u << 8;
constexpr u32 kSlaveDownstreamEnable = 1u << 8;
constexpr u32 kSlaveDownstreamReset = 1u << 12;

}  // namespace

ZR1QuillonBus::ZR1QuillonBus(tLinkMaster* master, u8 rfIndex, tSulmarRegMapSupport* regMaps,
                             const tSulmarDeviceCapabilities* capabilities)
    : master_(master), rfIndex_(rfIndex), regMaps_(regMaps), capabilities_(capabilities) {}

// Gives 0 without capabilities, so the error messages still print.
u64 ZR1QuillonBus::serialNumber() const { return capabilities_ != nullptr ? capabilities_->serialNumber() : 0; }

template <typename TBusExpansion, typename TComposite>
void ZR1QuillonBus::_linkDaughterBiasBoard(TBusExpansion& busExpansion, TComposite* composite, u32 expectedBoardId,
                                           u32 driverVersion, u32 oldestCompatible, tStatus& linkStatus,
                                           tStatus& status) {
    using vrdsharedk::QuillonBusUtilities;
    // An earlier board's failure is copied into this board's link status too, so
    // checkBiasBoardLinks reports every board after the first failure.
    if (status.isFatal()) {
        linkStatus.merge(status);
        return;
    }
    // Cleared so a repeated link starts from nothing, and a success leaves it clear.
    linkStatus.clear();
    if (composite == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        linkStatus.merge(status);
        return;
    }
    auto& setup = busExpansion.BusExpAuxSetup;
    auto& aux = composite->AuxInterfaceWin;
    QuillonBusUtilities::configureQuillonBus(
        QuillonBusUtilities::QuillonBusSetupRegs<decltype(setup), decltype(aux.SlaveSetup), decltype(aux.SlaveSignature),
                                                 decltype(setup)>{setup, aux.SlaveSetup, aux.SlaveSignature, setup},
        linkStatus, aborts_);
    // A failed bus setup puts the master back into reset, and the board's own failure becomes the
    // caller's status.
    if (linkStatus.isFatal()) {
        QuillonBusUtilities::resetMasterEndpoint(setup, setup, status);
        status.merge(linkStatus);
        return;
    }
    setup.store(setup.value | kMasterTrainA);
    setup.flush(status, true);
    aux.SlaveSignature.refresh(status);
    // The board id is the signature's upper 16 bits: a signature of 0x00B30000 gives 0xB3, the LO
    // board's id.
    checkBoardId(static_cast<i32>(aux.SlaveSignature.value >> 16), static_cast<i32>(expectedBoardId), status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: Bias board ID: %lX ID check failed.",
                    static_cast<int>(rfIndex_), static_cast<unsigned long>(serialNumber()),
                    static_cast<unsigned long>(expectedBoardId));
    } else {
        // Both versions are read on a status of their own, merged before the compatibility check.
        tStatus readStatus;
        aux.SlaveOldestCompatibleVersion.refresh(readStatus);
        aux.SlaveVersion.refresh(readStatus);
        status.merge(readStatus);
        checkVersionCompatibility(driverVersion, oldestCompatible, aux.SlaveVersion.value,
                                  aux.SlaveOldestCompatibleVersion.value, status);
        // Success returns here, so linkStatus stays clear.
        if (status.isNotFatal()) return;
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: Bias board ID: %lX Cpld Version checks failed.",
                    static_cast<int>(rfIndex_), static_cast<unsigned long>(serialNumber()),
                    static_cast<unsigned long>(expectedBoardId));
    }
    // Reached only on an id or version failure, which the board's link status then records.
    linkStatus.merge(status);
}

void ZR1QuillonBus::linkBiasBoards(tStatus& status) {
    if (status.isFatal()) return;
    auto* pnc = regMaps_ != nullptr ? regMaps_->pwrCtrl() : nullptr;
    // With every toggle off nothing is done, even when the power-control map is missing.
    const bool any = featureToggleZR1LinkLoBias() || featureToggleZR1LinkDualBias() || featureToggleZR1LinkL2Bias();
    if (!any) return;
    if (pnc == nullptr) {
        // Nothing to link over: a head whose power-control map was never built.
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    auto& board = pnc->BoardControlRegMapWin;
    if (featureToggleZR1LinkLoBias()) {
        auto& supply = board.PwrCtrlPowerSupplyControl;
        // Bit 8 of the power-supply control is set and given 2 ms before the LO board is linked.
        supply.store(supply.value | kPncLoLinkSupply);
        supply.flush(status, true);
        sleepMilliseconds(2);
        _linkDaughterBiasBoard(board.LoBiasBusExpWin, regMaps_->loBias(), kLoBoardId, kDriverVersion,
                               kLoOldestCompatible, loStatus_, status);
    }
    if (featureToggleZR1LinkDualBias()) {
        _linkDaughterBiasBoard(board.RxBiasBusExpWin, regMaps_->rxBias(), kRxBoardId, kDriverVersion,
                               kDualOldestCompatible, rxStatus_, status);
        _linkDaughterBiasBoard(board.TxBiasBusExpWin, regMaps_->txBias(), kTxBoardId, kDriverVersion,
                               kDualOldestCompatible, txStatus_, status);
    }
    if (featureToggleZR1LinkL2Bias()) {
        _linkDaughterBiasBoard(board.L2_BiasBusExpWin, regMaps_->l2Bias(), kL2BoardId, kDriverVersion,
                               kDualOldestCompatible, l2Status_, status);
    }
}

void ZR1QuillonBus::checkBiasBoardLinks(tStatus& status) const {
    // Order LO, Rx, Tx, L2; only fatal link statuses are merged.
    for (const tStatus* link : {&loStatus_, &rxStatus_, &txStatus_, &l2Status_}) {
        if (link->isFatal()) status.merge(*link);
    }
}

void ZR1QuillonBus::unlinkBiasBoards() {
    auto* pnc = regMaps_ != nullptr ? regMaps_->pwrCtrl() : nullptr;
    if (pnc == nullptr) return;
    auto& board = pnc->BoardControlRegMapWin;
    // Each master gets its own scratch status, so a failed write does not stop the others.
    auto unlink = [](auto& busExpansion) {
        tStatus scratch;
        auto& setup = busExpansion.BusExpAuxSetup;
        setup.store(setup.value | kMasterUnlink);
        setup.flush(scratch, true);
    };
    unlink(board.LoBiasBusExpWin);
    unlink(board.RxBiasBusExpWin);
    unlink(board.TxBiasBusExpWin);
    unlink(board.L2_BiasBusExpWin);
}

void ZR1QuillonBus::linkDownstream(qohtl::Vector<tAccessoryDescriptor>& descriptors, tStatus& status) {
    // Only RF port 0 links a downstream head; everything after uses scratch, leaving status
    // untouched.
    if (status.isFatal() || rfIndex_ != 0) return;
    tStatus scratch;
    tAccessoryDescriptor descriptor{};
    descriptor.valid = 1;
    auto* pnc = regMaps_ != nullptr ? regMaps_->pwrCtrl() : nullptr;
    if (pnc == nullptr) {
        QO_SET_STATUS(scratch, nQOAPALS100::kStatusInvalidParameter);
    } else {
        auto& aux = pnc->AuxInterfaceWin;
        // Enables the slave's downstream side, then pulses reset (bit 12 set, signature read,
        // cleared, read again).
        aux.SlaveSetup.store(aux.SlaveSetup.value | kSlaveDownstreamEnable);
        aux.SlaveSetup.flush(scratch, true);
        aux.SlaveSetup.store(aux.SlaveSetup.value | kSlaveDownstreamReset);
        aux.SlaveSetup.flush(scratch, true);
        aux.SlaveSignature.refresh(scratch);
        aux.SlaveSetup.store(aux.SlaveSetup.value & ~kSlaveDownstreamReset);
        aux.SlaveSetup.flush(scratch, true);
        aux.SlaveSignature.refresh(scratch);
    }
    // The 500 ms wait happens even when the slave preparation failed.
    sleepMilliseconds(500);
    if (master_ == nullptr) {
        QO_SET_STATUS(scratch, nQOAPALS100::kStatusInvalidParameter);
    } else {
        // The downstream head is always sought on RF port 1.
        master_->bringUpLink(1, descriptor, scratch);
    }
    if (scratch.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d  SN: %lX: Failed to link downstream RF%d",
                    static_cast<int>(rfIndex_), static_cast<unsigned long>(serialNumber()), 1);
        return;
    }
    // kSulmarModelId 0xB0 is 176, the same value as tAccessoryDescriptor::kTypeSulmarHead.
    if (descriptor.typeCode != kSulmarModelId) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: Expected RF%d Device Id: 0x%lX Actual Linked Device Id: 0x%lX", 1,
                    static_cast<unsigned long>(kSulmarModelId), static_cast<unsigned long>(descriptor.typeCode));
        // The wrong device's endpoint is reset and its descriptor is not appended.
        master_->resetEndpoint(descriptor.port, scratch);
        QO_SET_STATUS(scratch, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // A failed append also ends on scratch and is not reported.
    descriptors.push_back(descriptor, scratch);
}

}  // namespace nVEXAK000
