// The level gate: which stored start status each guarded call needs, the FPGA sessions' poison, and
// firmware-update mode, which refuses every level but the flash's.
#include "core/basecard/tessor_device.h"
#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

void tTessorDevice::checkDriverStatusLevel(u32 level, tStatus& status) {
    if (status.isFatal() || level == kLevelNone) return;
    if (firmwareUpdateMode_ && level != kLevelFlash) {
        QO_SET_STATUS(status, kStatusFirmwareUpdate);
        return;
    }
    switch (level) {
        case kLevelFlash:
            // A flash that did not load refuses level-1 calls before the stored start status is asked.
            checkCalFlash(status);
            status.merge(flashStatus_);
            return;
        case kLevelBasecard:
            status.merge(basecardStatus_);
            break;
        case kLevelDaughtercard:
            status.merge(daughtercardStatus_);
            break;
        case kLevelFpgaLoad:
            status.merge(fpgaLoadStatus_);
            break;
        default:
            QO_SET_STATUS(status, kStatusBadSize);
            break;
    }
    const i32 stored = storedErrorCode_.load();
    if (stored != 0) QO_SET_STATUS(status, stored);
}

void tTessorDevice::checkInitializationStatus(i32 type, tStatus& status) {
    if (status.isFatal()) return;
    // Its call takes no device lock, and an FPGA session's download rewrites the statuses under it.
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    switch (type) {
        case 0:
            checkDriverStatusLevel(kLevelBasecard, status);
            checkDriverStatusLevel(kLevelDaughtercard, status);
            break;
        case 1:
            checkDriverStatusLevel(kLevelBasecard, status);
            break;
        case 2:
            checkDriverStatusLevel(kLevelDaughtercard, status);
            break;
        default:
            QO_SET_STATUS(status, kStatusBadSize);
            break;
    }
}

void tTessorDevice::checkKovaSession(nQOAPAL000::tSession* session) {
    if (session == nullptr) return;
    tStatus check;
    if (firmwareUpdateMode_) QO_SET_STATUS(check, kStatusFirmwareUpdate);
    const i32 stored = storedErrorCode_.load();
    if (stored != 0) QO_SET_STATUS(check, stored);
    if (session->getInterface() == &kovaInterface_)
        static_cast<wqtkova::AtomicKovaSession*>(session)->checkValidity(check);
}
void tTessorDevice::reserveDeviceForFirmwareUpdate(tStatus& status) {
    if (status.isFatal()) return;
    // The notifiers are muted for as long as the mode holds (they read it themselves).
    if (firmwareUpdateMode_.exchange(true)) QO_SET_STATUS(status, kStatusFirmwareUpdate);
}

void tTessorDevice::unreserveDeviceAfterFirmwareUpdate(tStatus& status) {
    if (status.isFatal()) return;
    if (!firmwareUpdateMode_.exchange(false)) QO_SET_STATUS(status, kStatusInvalidParameter);
}
}  // namespace nVEXAK000
