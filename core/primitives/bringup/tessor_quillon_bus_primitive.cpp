/*
 * Links the basecard's Quillon bus. After an FPGA load, initBoardAfterFPGALoad links the modem, IF
 * and LO1 boards, in that order, into three member statuses. IF and LO1 link through the board
 * upstream of them when that board linked, and otherwise go straight to the config endpoints with
 * a route written first. Both accessory ports share the Dio endpoint. connectAccessoryPort resets
 * and configures its master, waits for link-up, and checks the head's signature and revision
 * before filling a descriptor. A failure resets the port and records in cardGone_ whether presence
 * found the card gone. The read*SetupStatus calls refuse to read a board whose last link attempt
 * failed.
 */
#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"

#include "core/accessories/common/quillon_bus_utilities.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/regaccess/ifw/version_compatibility.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"

namespace nVEXAK000 {

namespace {

using vrdsharedk::QuillonBusUtilities;
using tAux = nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap;
using tEndpoint = nEndpointRegMap::tEndpointRegMap;

// The head's registers start 0x80 into a port, and each port spans 0x1000. Port 1's head therefore
// starts 0x1080 past the container base.
constexpr u32 kHeadWindowOffset = 0x80;
constexpr u32 kHeadWindowLimit = 0xF80;
constexpr u32 kPortStride = 0x1000;
constexpr u32 kAuxResetBit = 1u << 8;
constexpr u32 kAuxResetMicroseconds = 1000;
constexpr u32 kDioPortResetBit = 1u << 9;
constexpr u32 kSlaveEndpointReset = 1u << 1;
constexpr u32 kModemDioLinkBit = 1u << 8;
constexpr u8 kModemDioValue = 0xF8;

// Sets (or clears) bits in a register's cache and writes it.
template <typename TRegister>
void writeBits(TRegister& reg, u32 bits, bool set, nQOAPALS100::tStatus& status) {
    // Once a write has failed, further writeBits calls do nothing, so a chain of them stops at its
    // first failure.
    if (status.isFatal()) return;
    // Works on the cached value. For example, a cache of 0x5 with bits 0x100 set becomes 0x105,
    // and with bits 0x4 cleared it becomes 0x1.
    reg.store(set ? (reg.value | bits) : (reg.value & ~bits));
    reg.flush(status, true);
}

// After reads made from a clean status: whether one failed because its map refused all ones (a card
// that did not answer). The presence check is asked so that a watch over it learns it too.
bool refusedAllOnes(const iDevicePresence* presence, const nQOAPALS100::tStatus& status) {
    // Only HardwareCheckFailed counts here. Any other error, or none, returns false without asking
    // presence.
    if (status.getCode() != nQOAPALS100::kStatusHardwareCheckFailed) return false;
    if (presence != nullptr) (void)presence->answers();
    return true;
}

template <typename TMap>
TMap* daughter(arm::tMapInterface* map) {
    // The cast is unchecked, so the map must really be a TMap. A null map stays null, which the
    // callers' null checks rely on.
    return static_cast<TMap*>(map);
}

}  // namespace

tTessorQuillonBusPrimitive::tTessorQuillonBusPrimitive(nTessorBoard::tTessorBoard* board,
                                                       u64 upstreamProductCode, nQOAPALS100::tStatus&)
    : board_(board), upstreamProductCode_(upstreamProductCode), modemLinked_(false), ifLinked_(false) {}

tTessorQuillonBusPrimitive::~tTessorQuillonBusPrimitive() {
    nQOAPALS100::tStatus dropped;
    resetAccessoryEndpoints(dropped);
}

// A null result means the board set lacks that window; callers turn it into NotFound.
tAux* tTessorQuillonBusPrimitive::daughterAux(tBoard board, tKind kind) const {
    switch (board) {
        case kModem:
            if (kind == kCommon && board_->modemCommon != nullptr)
                return &daughter<nModemCommonRegMap::tModemCommonRegMap>(board_->modemCommon)
                            ->AuxInterfaceWin;
            if (kind == kReceive && board_->modemReceive != nullptr)
                return &daughter<nModemReceiveRegMap::tModemReceiveRegMap>(board_->modemReceive)
                            ->AuxInterfaceWin;
            if (kind == kTransmit && board_->modemTransmit != nullptr)
                return &daughter<nModemTransmitRegMap::tModemTransmitRegMap>(board_->modemTransmit)
                            ->AuxInterfaceWin;
            return nullptr;
        case kIf:
            if (kind == kCommon && board_->ifCommon != nullptr) return &board_->ifCommon->AuxInterfaceWin;
            if (kind == kReceive && board_->ifReceive != nullptr) return &board_->ifReceive->AuxInterfaceWin;
            if (kind == kTransmit && board_->ifTransmit != nullptr)
                return &board_->ifTransmit->AuxInterfaceWin;
            return nullptr;
        case kLo1:
            if (kind == kCommon && board_->lo1Common != nullptr)
                return &daughter<nLo1CommonRegMap::tLo1CommonRegMap>(board_->lo1Common)->AuxInterfaceWin;
            if (kind == kReceive && board_->lo1Receive != nullptr)
                return &daughter<nLo1ReceiveRegMap::tLo1ReceiveRegMap>(board_->lo1Receive)->AuxInterfaceWin;
            if (kind == kTransmit && board_->lo1Transmit != nullptr)
                return &daughter<nLo1TransmitRegMap::tLo1TransmitRegMap>(board_->lo1Transmit)
                            ->AuxInterfaceWin;
            return nullptr;
    }
    return nullptr;
}

// kCommon and any other value map to the LO config endpoint.
tEndpoint& tTessorQuillonBusPrimitive::endpointOf(tKind kind) const {
    switch (kind) {
        case kReceive:
            return board_->hostMap->RxConfigEndpointWin.EndpointWin;
        case kTransmit:
            return board_->hostMap->TxConfigEndpointWin.EndpointWin;
        case kCommon:
        default:
            return board_->hostMap->LoConfigEndpointWin.EndpointWin;
    }
}

tEndpoint& tTessorQuillonBusPrimitive::dioEndpoint() const {
    return board_->hostMap->DioConfigEndpointWin.EndpointWin;
}

tAux* tTessorQuillonBusPrimitive::dioAux(u8 port) const {
    // Any port other than 0 gives the second aux. Callers bound rfPort by kPortCount before this.
    return port == 0 ? board_->dioAux0 : board_->dioAux1;
}

// For example, id 161 always gives the Grovan pair. Id 182 is refused unless ZR1 heads are
// supported, and then takes the Sulmar pair when ZR1B uses ZR1 hardware. When both predicates
// hold, any other id, even an unknown one, gets the Sulmar pair.
bool tTessorQuillonBusPrimitive::chooseHeadVersionPair(u32 slaveId, bool zr1HeadsSupported,
                                                       bool zr1bUsesZr1Hardware, tQuillonVersionPair& pair) {
    if (slaveId == kGrovanId) {
        pair = kGrovanPair;
        return true;
    }
    if (slaveId == kDrevikId) {
        if (!zr1HeadsSupported) return false;
        pair = zr1bUsesZr1Hardware ? kSulmarPair : kDrevikPair;
        return true;
    }
    if (zr1HeadsSupported && zr1bUsesZr1Hardware) {
        pair = kSulmarPair;
        return true;
    }
    if (slaveId == kSulmarId && zr1HeadsSupported) {
        pair = kSulmarPair;
        return true;
    }
    return false;
}

void tTessorQuillonBusPrimitive::checkFpgaVersion(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    auto& core = board_->hostMap->PrivateEndpointWin.CoreBrdWin;
    // Both revision reads are issued before the status is checked. A failure in the first
    // therefore does not stop the second from being attempted.
    core.DeviceRevision.refresh(status);
    core.DeviceOldestCompatRev.refresh(status);
    if (status.isFatal()) return;
    const tVersionCompatibility result(kBoardFpgaPair.revision, kBoardFpgaPair.oldestAccepted,
                                       core.DeviceRevision.value, core.DeviceOldestCompatRev.value,
                                       kStatusAuxHardwareTooOld, kStatusAuxSoftwareTooOld,
                                       static_cast<i32>(nQOAPALS100::kStatusInvalidParameter),
                                       static_cast<i32>(nQOAPALS100::kStatusHardwareCheckFailed));
    // Only a nonzero code from the comparison is set, so a matching FPGA leaves the status
    // untouched.
    if (result.getStatusCode() != 0) QO_SET_STATUS(status, result.getStatusCode());
}

void tTessorQuillonBusPrimitive::checkSlaveVersion(tAux& aux, const tQuillonVersionPair& pair,
                                                   const iDevicePresence* presence, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // The first five reads of the oldest revision are discarded; the sixth counts.
    for (u32 i = 0; i < 6; ++i) aux.SlaveOldestCompatRev.refresh(status);
    aux.SlaveRevision.refresh(status);
    // This runs before the fatal check so that a read refused as all ones also asks presence, and
    // then returns with that error.
    if (refusedAllOnes(presence, status)) return;
    if (status.isFatal()) return;
    // A revision word may be anything: all ones is one only while the card answers.
    if (!deviceAnswered(aux.SlaveOldestCompatRev.value, presence, status, "A slave's oldest revision") ||
        !deviceAnswered(aux.SlaveRevision.value, presence, status, "A slave's revision"))
        return;
    // Runs only once both words are accepted as real answers.
    checkVersionCompatibility(pair.revision, pair.oldestAccepted, aux.SlaveRevision.value,
                              aux.SlaveOldestCompatRev.value, status);
}

void tTessorQuillonBusPrimitive::expectSlaveId(tAux& aux, u32 expected, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    aux.SlaveSignature.refresh(status);
    if (status.isFatal()) return;
    // The slave id is the upper 16 bits of the signature. For example, a signature of 0x0077xxxx
    // gives 119, which is kModemId.
    if ((aux.SlaveSignature.value >> 16) != expected) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
}

void tTessorQuillonBusPrimitive::checkDaughterVersion(tBoard board, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // Only the common window carries the revision that is checked.
    tAux* aux = daughterAux(board, kCommon);
    if (aux == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    checkSlaveVersion(*aux, kDaughterPair, presence_, status);
}

bool tTessorQuillonBusPrimitive::linkToEndpoint(tBoard board, tKind kind, u32 expectedId,
                                                nQOAPALS100::tStatus& status) {
    tAux* aux = daughterAux(board, kind);
    if (aux == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return false;
    }
    tEndpoint& endpoint = endpointOf(kind);
    // The bus setup's outcome travels only in status. linkToEndpoint returns false solely when the
    // window is missing.
    QuillonBusUtilities::configureQuillonBus(
        QuillonBusUtilities::QuillonBusSetupRegs<tEndpoint::tConnAuxSetupRegType, tAux::tSlaveSetup,
                                                 tAux::tSlaveSignature, tEndpoint::tConnAuxStatusRegType>{
            endpoint.ConnAuxSetup, aux->SlaveSetup, aux->SlaveSignature, endpoint.ConnAuxStatus},
        status);
    expectSlaveId(*aux, expectedId, status);
    return true;
}

void tTessorQuillonBusPrimitive::linkModemBoard(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    for (tKind kind : {kCommon, kReceive, kTransmit}) {
        // The loop stops early only on a missing window. Any other error stays in status for the
        // steps after it.
        if (!linkToEndpoint(kModem, kind, kModemId, status)) return;
    }
    if (status.isFatal()) return;
    // modemCommon is non-null here, because the kCommon link above would have returned false
    // otherwise.
    auto& dio =
        daughter<nModemCommonRegMap::tModemCommonRegMap>(board_->modemCommon)->DioConfigWin.DioConfigSetup;
    // Sets bit 8 and writes kModemDioValue into bits 0–7 of the cached value, then flushes both in
    // one write.
    dio.setBit8(true);
    dio.setBits0_7(kModemDioValue);
    dio.flush(status, false);
    checkDaughterVersion(kModem, status);
    // modemLinked_ turns true only on a clean link. linkIfBoard and linkLo1Board use it to decide
    // the route.
    if (status.isNotFatal()) modemLinked_ = true;
}

void tTessorQuillonBusPrimitive::linkBoardDirect(tBoard board, u32 expectedId, u8 route,
                                                 nQOAPALS100::tStatus& status) {
    for (tKind kind : {kCommon, kReceive, kTransmit}) {
        if (status.isFatal()) return;
        auto& routing = endpointOf(kind).ConnTestSetup;
        // Bits 8–9 of each endpoint's ConnTestSetup carry the route: 1 for the IF board, 2 for the
        // LO1 board.
        routing.setBits8_9(route);
        routing.flush(status, false);
    }
    for (tKind kind : {kCommon, kReceive, kTransmit}) {
        if (status.isFatal()) return;
        if (!linkToEndpoint(board, kind, expectedId, status)) return;
    }
}

void tTessorQuillonBusPrimitive::linkBoardThroughUpstream(tBoard upstream, tBoard board, u32 expectedId,
                                                          nQOAPALS100::tStatus& status) {
    for (tKind kind : {kCommon, kReceive, kTransmit}) {
        if (status.isFatal()) return;
        // For each window kind, the upstream board's aux acts as master for the same kind of
        // window on the downstream board.
        tAux* a = daughterAux(upstream, kind);
        tAux* b = daughterAux(board, kind);
        if (a == nullptr || b == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
            return;
        }
        QuillonBusUtilities::configureDownstreamQuillonBus(
            QuillonBusUtilities::DownstreamSetupRegs<tAux::tSlaveSetup, tAux::tSlaveSignature>{
                a->SlaveSetup, a->SlaveSignature, b->SlaveSetup, b->SlaveSignature},
            status);
        expectSlaveId(*b, expectedId, status);
    }
}

void tTessorQuillonBusPrimitive::linkIfBoard(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // If the modem linked, the IF board is reached through it; otherwise it gets the direct route
    // 1.
    if (modemLinked_) {
        linkBoardThroughUpstream(kModem, kIf, kIfId, status);
    } else {
        linkBoardDirect(kIf, kIfId, 1, status);
    }
    checkDaughterVersion(kIf, status);
    if (status.isNotFatal()) ifLinked_ = true;
}

void tTessorQuillonBusPrimitive::linkLo1Board(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // LO1 goes through the IF board only when both upstream boards linked, and directly only when
    // neither did. A mix sets HardwareCheckFailed, after which checkDaughterVersion returns at
    // once.
    if (ifLinked_ && modemLinked_) {
        linkBoardThroughUpstream(kIf, kLo1, kLo1Id, status);
    } else if (!ifLinked_ && !modemLinked_) {
        linkBoardDirect(kLo1, kLo1Id, 2, status);
    } else {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
    checkDaughterVersion(kLo1, status);
}

void tTessorQuillonBusPrimitive::initBoardAfterFPGALoad(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // Each load of the board FPGA is a new attempt: the link statuses take its outcome.
    modemLinkStatus_.clear();
    ifLinkStatus_.clear();
    lo1LinkStatus_.clear();
    // attempt counts passes from 1. Every retry relinks all three boards starting from the modem.
    for (u64 attempt = 1;;) {
        linkModemBoard(modemLinkStatus_);
        linkIfBoard(ifLinkStatus_);
        linkLo1Board(lo1LinkStatus_);
        // The loop ends when the modem or IF link failed, since retrying the LO1 would not help
        // there, or when the LO1 linked.
        if (modemLinkStatus_.isFatal() || ifLinkStatus_.isFatal() || lo1LinkStatus_.isNotFatal()) break;
        QO_PRINT_AT(kQosdbgLevelError, "%s The LO1 wasn't detected, reset the device (will retry %lu)",
                    "initBoardAfterFPGALoad", static_cast<unsigned long>(attempt));
        modemLinkStatus_.clear();
        ifLinkStatus_.clear();
        lo1LinkStatus_.clear();
        bringup::sleepMilliseconds(kLo1RetryMilliseconds);
        ++attempt;
        // After the 99th failed pass, attempt reaches 100, so at most 99 passes run.
        if (attempt == kLo1AttemptLimit) {
            QO_PRINT_AT(kQosdbgLevelError, "%s The LO1 wasn't detected, after %lu retries.",
                        "initBoardAfterFPGALoad", static_cast<unsigned long>(kLo1AttemptLimit));
            QO_PRINT_AT(kQosdbgLevelError, "%s Reboot or reload the driver manually.",
                        "initBoardAfterFPGALoad");
            // The link statuses were cleared just above, so this error is what reaches the caller
            // from this path.
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            break;
        }
    }
    // Merged in the order modem, IF, LO1, after the loop has settled which pass's outcome is kept.
    status.merge(modemLinkStatus_);
    status.merge(ifLinkStatus_);
    status.merge(lo1LinkStatus_);
}

void tTessorQuillonBusPrimitive::connectAccessoryPort(u8 rfPort, tAccessoryDescriptor& descriptor,
                                                      nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // Only ports 0 and 1 exist.
    if (rfPort >= kPortCount) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // The head's registers (0x80 to 0xFFF of its port) seen through the Dio endpoint container's window.
    const arm::tWindow container = board_->hostMap->DioConfigEndpointWin.window();
    const u64 headStart = u64{container.baseAddress} + kHeadWindowOffset;
    // Addresses are widened to 64 bits and then truncated. For example, baseAddress 0x20000,
    // windowOffset 0x20000 and port 1 give base 0x1080.
    const u32 base = static_cast<u32>(headStart + u64{rfPort} * kPortStride - container.windowOffset);
    // The size is the container's window capped at 0xF80, so that 0x80 + 0xF80 ends at the port's
    // 0x1000. It is 0 when the head's start lies below the window offset.
    const u32 size = headStart >= container.windowOffset
                         ? (container.windowSize < kHeadWindowLimit ? container.windowSize : kHeadWindowLimit)
                         : 0;

    tAux* aux = dioAux(rfPort);
    if (aux == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    tEndpoint& endpoint = dioEndpoint();
    // A read of all ones from a card that left the bus is no link, signature or revision: the port
    // fails with -52018 and the card's absence is kept for whoever enumerates (a head not supported is
    // only ever one that answered).
    tPresenceWatch watch(presence_);
    // Master reset, master configure and slave enable come first, then the link wait. Master
    // enable runs after the wait whether the link came up or not.
    QuillonBusUtilities::resetMasterEndpoint(endpoint.ConnAuxSetup, endpoint.ConnAuxStatus, status);
    QuillonBusUtilities::configureMasterEndpoint(endpoint.ConnAuxSetup, endpoint.ConnAuxStatus, status);
    QuillonBusUtilities::enableSlave(aux->SlaveSetup, status);
    // Outside the wait a -52018 is never a link still down: only a read refused as all ones.
    (void)refusedAllOnes(&watch, status);
    QuillonBusUtilities::waitForLinkUp<QuillonBusUtilities::kLinkUpBitOwnStatus>(endpoint.ConnAuxStatus,
                                                                                 status, nullptr, &watch);
    // Taken before enableMasterEndpoint, so that a later all-ones refusal is only looked for when
    // the link itself came up.
    const bool linked = status.isNotFatal();
    QuillonBusUtilities::enableMasterEndpoint(endpoint.ConnAuxSetup, endpoint.ConnAuxStatus, status);
    if (linked) (void)refusedAllOnes(&watch, status);
    if (status.isFatal()) {
        // cardGone_ accumulates across ports until takeCardGone reads and clears it.
        cardGone_ = cardGone_ || watch.foundGone();
        // A failure while the link is coming up recovers the shared master instead of resetting
        // just this port.
        recoverMasterEndpoint();
        return;
    }

    aux->SlaveSignature.refresh(status);
    // A signature of all ones fails here unless the watch confirms that the card still answers.
    if (!refusedAllOnes(&watch, status) && status.isNotFatal()) deviceAnswered(aux->SlaveSignature.value, &watch, status, "A head's signature");
    if (status.isFatal()) {
        cardGone_ = cardGone_ || watch.foundGone();
        resetAccessoryEndpoint(rfPort, status);
        return;
    }
    // Same layout as expectSlaveId: the id is in the upper 16 bits.
    const u32 slaveId = aux->SlaveSignature.value >> 16;
    tQuillonVersionPair pair{};
    if (!chooseHeadVersionPair(slaveId, featureToggleZR1HeadsSupported(), featureToggleZR1BUsesZR1Hardware(),
                               pair)) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d's SlaveId: 0x%X is not supported.",
                    static_cast<int>(rfPort), slaveId);
        // Id 112 gets an extra message. It reaches here only when chooseHeadVersionPair refused
        // it.
        if (slaveId == kGrovanRevA) {
            QO_PRINT_AT(kQosdbgLevelError, "Error: Grovan Rev A is no longer supported! Aborting link.");
        }
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        resetAccessoryEndpoint(rfPort, status);
        return;
    }
    checkSlaveVersion(*aux, pair, &watch, status);
    // Separates a card that left the bus, which is recorded silently, from a head whose revision
    // really failed, which is printed below.
    if (status.isFatal() && watch.foundGone()) {
        cardGone_ = true;
        resetAccessoryEndpoint(rfPort, status);
        return;
    }
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d: MmWave CPLD version error.", static_cast<int>(rfPort));
        resetAccessoryEndpoint(rfPort, status);
        return;
    }

    // The descriptor is written only after every check passed. A failed port leaves it as the
    // caller gave it.
    descriptor.accessor = endpoint.accessor;
    descriptor.base = base;
    descriptor.windowStart = kHeadWindowOffset;
    descriptor.windowSize = size;
    descriptor.typeCode = slaveId;
    descriptor.port = rfPort;
    descriptor.valid = 1;
    descriptor.upstreamProductCode = upstreamProductCode_;
    descriptor.upstreamPort = 0;
}

bool tTessorQuillonBusPrimitive::takeCardGone() {
    // Read-and-clear, so each card loss is reported once.
    const bool gone = cardGone_;
    cardGone_ = false;
    return gone;
}

// After a failed port link: the shared Dio master back to link enable, through its reset level.
void tTessorQuillonBusPrimitive::recoverMasterEndpoint() {
    nQOAPALS100::tStatus local;
    auto& setup = dioEndpoint().ConnAuxSetup;
    setup.store(0);
    // Reset level, reset pulse and master enable go out in one flush. The reset level is then
    // cleared in a second write, leaving pulse and enable set in the cache. Errors stay in a local
    // status and are dropped.
    setup.store(QuillonBusUtilities::kMasterResetLevel | QuillonBusUtilities::kMasterResetPulse |
                QuillonBusUtilities::kMasterEnable);
    setup.flush(local, true);
    writeBits(setup, QuillonBusUtilities::kMasterResetLevel, false, local);
}

void tTessorQuillonBusPrimitive::resetAccessoryEndpoint(u8 rfPort, nQOAPALS100::tStatus& status) {
    // An out-of-range port touches nothing and reports nothing.
    if (rfPort >= kPortCount) return;
    // Runs even when the caller's status holds an error; its own errors come after the caller's.
    nQOAPALS100::tStatus local;
    auto& master = dioEndpoint().ConnAuxSetup;
    tAux* aux = dioAux(rfPort);
    // The order is: raise the port reset on the master, reset the slave endpoint, pulse the master
    // reset, then drop the port reset. Because writeBits stops on a fatal local status, a failed
    // write ends the sequence there.
    writeBits(master, kDioPortResetBit, true, local);
    if (aux == nullptr) {
        // NotFound is recorded only if nothing failed before it, so an earlier write error stays
        // first.
        if (local.isNotFatal()) QO_SET_STATUS(local, nQOAPALS100::kStatusNotFound);
    } else {
        writeBits(aux->SlaveSetup, kSlaveEndpointReset, true, local);
    }
    writeBits(master, QuillonBusUtilities::kMasterResetPulse, true, local);
    writeBits(master, kDioPortResetBit, false, local);
    status.merge(local);
}

void tTessorQuillonBusPrimitive::resetAccessoryEndpoints(nQOAPALS100::tStatus& status) {
    nQOAPALS100::tStatus local;
    // Port 1 is reset before port 0, and errors from both are gathered before merging.
    resetAccessoryEndpoint(1, local);
    resetAccessoryEndpoint(0, local);
    status.merge(local);
}

void tTessorQuillonBusPrimitive::pulseAuxReset(nQOAPALS100::tStatus& status) {
    auto& reset = board_->hostMap->PrivateEndpointWin.PrivateWin.AuxResetSetup;
    // The aux reset bit is held high for 1000 µs and then lowered. If raising it failed, the
    // lowering write is skipped.
    writeBits(reset, kAuxResetBit, true, status);
    if (status.isFatal()) return;
    bringup::spinMicroseconds(kAuxResetMicroseconds);
    writeBits(reset, kAuxResetBit, false, status);
}

void tTessorQuillonBusPrimitive::refreshAccessoryLink(tAccessoryDescriptor& descriptor,
                                                      nQOAPALS100::tStatus& status) {
    // A board set without a port-0 aux makes this a no-op.
    if (status.isFatal() || board_->dioAux0 == nullptr) return;
    nQOAPALS100::tStatus local;
    resetAccessoryEndpoints(local);
    pulseAuxReset(local);
    // The 500 ms wait happens only after clean resets. connectAccessoryPort then does nothing at
    // all if the local status holds an error.
    if (local.isNotFatal()) bringup::sleepMilliseconds(kRefreshWaitMilliseconds);
    connectAccessoryPort(0, descriptor, local);
}

template <typename TRegister>
u8 tTessorQuillonBusPrimitive::readSetupStatus(TRegister* reg, const nQOAPALS100::tStatus& linkStatus,
                                               nQOAPALS100::tStatus& status) {
    // Refusals are checked in order: an error the caller already holds, then a failed link
    // (HardwareCheckFailed), then a missing register (NotFound).
    if (status.isFatal()) return 0;
    if (linkStatus.isFatal()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return 0;
    }
    if (reg == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return 0;
    }
    reg->refresh(status);
    // A value of all ones that presence does not confirm returns 0 here.
    if (status.isNotFatal() && !deviceAnswered(reg->value, presence_, status, "A daughter board's revision")) return 0;
    // For example, a register whose low nibble is 0xA gives 0x5, and all ones gives 0.
    return static_cast<u8>(~reg->value & 0xFu);
}

u8 tTessorQuillonBusPrimitive::readLo1SetupStatus(nQOAPALS100::tStatus& status) {
    // A null lo1Common stays null through the cast, so readSetupStatus reports NotFound instead of
    // dereferencing it.
    auto* common = daughter<nLo1CommonRegMap::tLo1CommonRegMap>(board_->lo1Common);
    return readSetupStatus(common != nullptr ? &common->Lo1SetupWin.Lo1BoardRevisionReg : nullptr,
                           lo1LinkStatus_, status);
}

u8 tTessorQuillonBusPrimitive::readIfSetupStatus(nQOAPALS100::tStatus& status) {
    auto* common = board_->ifCommon;
    return readSetupStatus(common != nullptr ? &common->IfSetupWin.IfBoardRevisionReg : nullptr,
                           ifLinkStatus_, status);
}

u8 tTessorQuillonBusPrimitive::readModemSetupStatus(nQOAPALS100::tStatus& status) {
    auto* common = daughter<nModemCommonRegMap::tModemCommonRegMap>(board_->modemCommon);
    return readSetupStatus(common != nullptr ? &common->ModemSetupWin.ModemBoardRevisionReg : nullptr,
                           modemLinkStatus_, status);
}

}  // namespace nVEXAK000
