#include "core/basecard/device_queries.h"

#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_regmap_support.h"

#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/regaccess/ifw/version_compatibility.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using tAuxMap = nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<qokova::kernel::IIoAccessor>;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number without a leading zero before another digit, below limit; advances text.
bool parseNumber(const char*& text, u32 limit, u32& out) {
    if (!isDigit(*text)) return false;
    if (*text == '0' && isDigit(text[1])) return false;
    u64 value = 0;
    while (isDigit(*text)) {
        value = value * 10 + static_cast<u32>(*text - '0');
        if (value >= limit) return false;
        ++text;
    }
    out = static_cast<u32>(value);
    return true;
}

int phaseOf(char c) {
    switch (c) {
        case 'd':
            return 0;
        case 'a':
            return 1;
        case 'b':
            return 2;
        case 'f':
            return 3;
        default:
            return -1;
    }
}

// SlaveStatus bit 0 and the SlaveSignature id of one auxiliary interface.
bool slaveAnswers(tAuxMap& aux, u16 id, tStatus& status) {
    const u32 ready = aux.SlaveStatus.readRegister(status);
    const u32 signature = aux.SlaveSignature.readRegister(status);
    return status.isNotFatal() && (ready & 1u) != 0 && (signature >> 16) == id;
}

}  // namespace

u32 parseFirmwareRevision(const char* text, tStatus& status) {
    if (status.isFatal()) return 0;
    u32 major = 0, minor = 0, update = 0, build = 0;
    const char* p = text;
    bool ok = p != nullptr && parseNumber(p, 256, major) && *p++ == '.' && parseNumber(p, 16, minor) &&
              *p++ == '.' && parseNumber(p, 16, update);
    const int phase = ok ? phaseOf(*p++) : -1;
    ok = ok && phase >= 0 && parseNumber(p, 16384, build);
    if (!ok) {
        QO_SET_STATUS(status, kStatusMalformedRevision);
        return 0;
    }
    return major << 24 | minor << 20 | update << 16 | static_cast<u32>(phase) << 14 | build;
}

tRevisionPair driverRevisionsFor(u16 subsystemId) {
    constexpr u32 k101 = 0x0101C000;
    constexpr u32 k102 = 0x0102C000;
    if (subsystemId == board::kSubsystemVarnel || subsystemId == board::kSubsystemPellin) return {k101, k101};
    return {k102, k101};
}

void checkFirmwareRevision(u32 driverCurrent, u32 driverOldest, u32 firmwareCurrent, u32 firmwareOldest,
                           tStatus& status) {
    if (status.isFatal()) return;
    const tVersionCompatibility check(driverCurrent, driverOldest, firmwareCurrent, firmwareOldest,
                                      kStatusFirmwareTooOld, kStatusDriverTooOld,
                                      static_cast<i32>(kStatusHardwareCheckFailed),
                                      static_cast<i32>(kStatusInvalidParameter));
    if (check.getStatusCode() != 0) QO_SET_STATUS(status, check.getStatusCode());
}

void boardSelfTest(nTessorBoard::tTessorBoard* board, tStatus& status) {
    if (status.isFatal()) return;
    if (board == nullptr || board->hostMap == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    const u32 signature = board->hostMap->PrivateEndpointWin.CoreBrdWin.DeviceSignature.readRegister(status);
    if (status.isFatal()) return;
    if (signature != kBoardSignature) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: board signature 0x%X invalid\n", signature);
        QO_SET_STATUS(status, kStatusHardwareCheckFailed);
        return;
    }
    struct tDaughter {
        tAuxMap* windows[3];  // common, receive, transmit
        u16 id;
        const char* failure;
    };
    auto auxOf = [](auto* map) -> tAuxMap* { return map != nullptr ? &map->AuxInterfaceWin : nullptr; };
    const tDaughter daughters[3] = {
        {{auxOf(board->ifCommon), auxOf(board->ifReceive), auxOf(board->ifTransmit)}, kIfSlaveId,
         "If daughtercard failure\n"},
        {{auxOf(static_cast<nLo1CommonRegMap::tLo1CommonRegMap*>(board->lo1Common)),
          auxOf(static_cast<nLo1ReceiveRegMap::tLo1ReceiveRegMap*>(board->lo1Receive)),
          auxOf(static_cast<nLo1TransmitRegMap::tLo1TransmitRegMap*>(board->lo1Transmit))},
         kLo1SlaveId, "Lo1 daughtercard failure\n"},
        {{auxOf(static_cast<nModemCommonRegMap::tModemCommonRegMap*>(board->modemCommon)),
          auxOf(static_cast<nModemReceiveRegMap::tModemReceiveRegMap*>(board->modemReceive)),
          auxOf(static_cast<nModemTransmitRegMap::tModemTransmitRegMap*>(board->modemTransmit))},
         kModemSlaveId, "Modem daughtercard failure\n"},
    };
    for (const tDaughter& daughter : daughters) {
        bool good = true;
        for (tAuxMap* aux : daughter.windows) {
            if (aux == nullptr) {
                good = false;
                break;
            }
            if (!slaveAnswers(*aux, daughter.id, status)) {
                good = false;
                break;
            }
        }
        if (status.isFatal()) return;
        if (!good) {
            QO_PRINT_AT(kQosdbgLevelError, "%s", daughter.failure);
            QO_SET_STATUS(status, kStatusHardwareCheckFailed);
            return;
        }
    }
}

void tTessorDevice::selfTest(const rfplatki::FlashId& id, tStatus& status) {
    const i32 stored = storedErrorCode_.load();
    if (stored != 0) QO_SET_STATUS(status, stored);
    if (status.isNotFatal()) {
        if (!(id == flashId_)) {
            QO_SET_STATUS(status, kStatusBadSize);
        } else {
            status.merge(firmwareRevisionStatus_);
            boardSelfTest(regMapSupport_ != nullptr ? regMapSupport_->getBoard() : nullptr, status);
        }
    }
    if (status.isFatal() && fpgaBoard_ != nullptr && fpgaBoard_->getFpgaIoAccessor() != nullptr) {
        tStatus drain;
        fpgaBoard_->getFpgaIoAccessor()->read32(tTessorInterruptHandler::kFpgaDrainOffset, drain);
    }
}

}  // namespace nVEXAK000
