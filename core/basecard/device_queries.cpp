#include "core/basecard/device_queries.h"

#include "core/accessories/factory/accessory_factory.h"
#include "core/primitives/framework/i_primitive_manager.h"
#include "core/storage/property_record.h"
#include "core/storage/storage_codes.h"
#include "core/storage/tb_cal_eeprom_controller.h"

#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_regmap_support.h"

#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/regaccess/ifw/version_compatibility.h"
#include "core/regaccess/version.h"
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
    const int phase = ok ? qoregitools::Version::phaseOfLetter(*p++) : -1;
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

namespace {

constexpr u32 kNoValue = 0xFFFFFFFF;

// "name: FAIL(code)" for an error, "WARN" for a warning, "PASS(0)" for a clean status.
void printStatusLine(const char* name, const tStatus& outcome) {
    if (outcome.getCode() == 0) {
        QO_PRINT_AT(kQosdbgLevelError, "%sPASS(0)%s", name, "\n");
        return;
    }
    QO_PRINT_AT(kQosdbgLevelError, "%s%s(%ld)%s", name, outcome.isFatal() ? "FAIL" : "WARN",
                static_cast<long>(outcome.getCode()), "\n");
}

// The accessory index of a head sensor, or kNoAccessoryIndex for a sensor that is no head's.
u32 sensorAccessoryIndex(u32 sensor) {
    if (sensor >= 18 && sensor <= 23) return sensor - 18;
    if (sensor >= 46 && sensor <= 71) return sensor % 2;
    return kNoAccessoryIndex;
}

}  // namespace

// The accessory with that identity, or null.
static iAccessoryDevice* findAccessory(AccessoryDeviceFactory* factory, const rfplatki::FlashId& id) {
    if (factory == nullptr) return nullptr;
    for (tAccessoryPtr& accessory : factory->getAccessories()) {
        if (accessory->getIdentity() == id) return accessory.get();
    }
    return nullptr;
}

// The accessory with that identity whose record answers as the next start reads it; null (none, or a
// record a write left unread that still cannot be read: its error in status) otherwise.
static iAccessoryDevice* findReadAccessory(AccessoryDeviceFactory* factory, const rfplatki::FlashId& id,
                                           tStatus& status) {
    iAccessoryDevice* accessory = findAccessory(factory, id);
    if (accessory != nullptr) accessory->readCapabilitiesLeftUnread(status);
    return status.isFatal() ? nullptr : accessory;
}

u64 tTessorDevice::getSerialNumber(const rfplatki::FlashId& id, tStatus& status) const {
    if (id == flashId_) return serialNumber_;
    iAccessoryDevice* accessory = findReadAccessory(accessoryFactory_, id, status);
    return accessory != nullptr ? accessory->getSerialNumber() : 0;
}

u32 tTessorDevice::getSerialNumberPrefix(const rfplatki::FlashId& id, tStatus& status) const {
    // Only accessories carry a prefix; the basecard answers 0.
    if (id == flashId_) return 0;
    iAccessoryDevice* accessory = findReadAccessory(accessoryFactory_, id, status);
    return accessory != nullptr ? accessory->getCapabilityWord() : 0;
}

namespace {

// The basecard and the identities of the accessories that reach the level (and, for flash devices,
// report a calibration flash), written 32 bytes each when the buffer asks for them.
u32 listDevices(const rfplatki::FlashId& basecard, AccessoryDeviceFactory* factory, i32 level, bool needFlash,
                const nQOAPAL000::tUserBuffer& buffer, tStatus& status) {
    if (status.isFatal()) return 0;
    // The entries are taken first so that the count and the entries written agree.
    tAccessoryList listed;
    if (factory != nullptr) {
        for (tAccessoryPtr& accessory : factory->getAccessories()) {
            // A record a write left unread is read again first: a read that fails is this call's answer,
            // not a device that did not reach the level.
            accessory->readCapabilitiesLeftUnread(status);
            if (status.isFatal()) return 0;
            tStatus reached;
            accessory->ensureStateLevel(level, reached);
            if (reached.isFatal()) continue;
            if (needFlash && accessory->getCalFlashManager() == nullptr) continue;
            listed.push_back(accessory, status);
            if (status.isFatal()) return 0;
        }
    }
    const u64 count = 1 + listed.size();
    if (buffer.getSize() == 0 || buffer.getAddress() == nullptr) return static_cast<u32>(count);
    if (buffer.getSize() != count * sizeof(rfplatki::FlashId)) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return 0;
    }
    buffer.write(0, &basecard, sizeof basecard, status);
    for (u64 i = 0; i < listed.size() && status.isNotFatal(); ++i) {
        const rfplatki::FlashId id = listed[i]->getIdentity();
        buffer.write((i + 1) * sizeof id, &id, sizeof id, status);
    }
    return status.isFatal() ? 0 : static_cast<u32>(count);
}

}  // namespace

u32 tTessorDevice::getFlashDevices(const nQOAPAL000::tUserBuffer& buffer, tStatus& status) {
    return listDevices(flashId_, accessoryFactory_, 1, true, buffer, status);
}

u32 tTessorDevice::getConnectedDevices(const nQOAPAL000::tUserBuffer& buffer, tStatus& status) {
    return listDevices(flashId_, accessoryFactory_, 2, false, buffer, status);
}

// The first accessory with that index, or null.
static iAccessoryDevice* findAccessoryAt(AccessoryDeviceFactory* factory, u32 index) {
    if (factory == nullptr) return nullptr;
    for (tAccessoryPtr& accessory : factory->getAccessories()) {
        if (accessoryIndexOf(accessory->getIdentity()) == index) return accessory.get();
    }
    return nullptr;
}

iAccessoryDevice* tTessorDevice::ensureAccessoryLevel(u32 index, i32 level, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (index >= kAccessoryIndexCount) {
        QO_SET_STATUS(status, kStatusNotFound);
        return nullptr;
    }
    iAccessoryDevice* accessory = findAccessoryAt(accessoryFactory_, index);
    if (accessory != nullptr) accessory->ensureStateLevel(level, status);
    return accessory;
}

void tTessorDevice::reloadDeviceSpecificInDoubt(tStatus& status) {
    if (status.isFatal() || !deviceSpecificInDoubt_) return;
    tStatus read;
    nQOAPAL000::tQOCapabilityBRIGOAccessor accessor(this, read, 12, 16, 20);
    nQOAPAL000::tDeviceSpecific<nQOAPAL000::tBRIGO> fresh;
    accessor.getCapability(fresh, read);
    // A read that fails, a card that left part way among them, keeps the mark and the data it had.
    if (read.isFatal()) {
        status.merge(read);
        return;
    }
    u8* const data = deviceSpecific_.data_;
    deviceSpecific_.data_ = fresh.data_;
    deviceSpecific_.size_ = fresh.size_;
    fresh.data_ = data;
    deviceSpecificInDoubt_ = false;
}

// Stored capabilities that cannot be decoded answer no zeros: the next start cannot read them either.
// False, with -1074097804, for a stream of size bytes that did not decode.
static bool decodedWhole(const tTessorTBFlashDeviceCapabilities& capabilities, u32 size, tStatus& status) {
    if (status.isFatal()) return false;
    if (size == 0 || capabilities.isValid()) return true;
    QO_PRINT_AT(kQosdbgLevelError, "Error: the card's device capabilities cannot be decoded\n");
    QO_SET_STATUS(status, wqtk::kStatusCorruptStorage);
    return false;
}

void tTessorDevice::decodeDeviceCapabilities(tTessorTBFlashDeviceCapabilities& capabilities,
                                             tStatus& status) {
    reloadDeviceSpecificInDoubt(status);
    if (status.isFatal() || deviceSpecific_.size_ == 0) return;
    capabilities.deserialize(deviceSpecific_.data_, deviceSpecific_.size_, status);
}

void tTessorDevice::getFirmwareRevisions(u32 selector, const rfplatki::FlashId& id, u32& current, u32& oldest,
                                         tStatus& status) {
    current = 0;
    oldest = 0;
    if (status.isFatal()) return;
    if (id == flashId_) {
        if (selector != 0) return;
        tTessorTBFlashDeviceCapabilities capabilities;
        decodeDeviceCapabilities(capabilities, status);
        if (!decodedWhole(capabilities, deviceSpecific_.size_, status)) return;
        current = capabilities.getFirmwareRevision(0);
        oldest = capabilities.getFirmwareRevision(1);
        return;
    }
    iAccessoryDevice* accessory = findReadAccessory(accessoryFactory_, id, status);
    if (accessory != nullptr) accessory->getCapabilityPair(selector, current, oldest);
}

void tTessorDevice::programFirmwareRevisions(u32 selector, const rfplatki::FlashId& id, u32 current, u32 oldest,
                                             tStatus& status) {
    if (status.isFatal()) return;
    if (id != flashId_) {
        iAccessoryDevice* accessory = findAccessory(accessoryFactory_, id);
        if (accessory == nullptr) {
            QO_SET_STATUS(status, kStatusBadSize);
            return;
        }
        accessory->readCapabilitiesLeftUnread(status);
        accessory->setCapabilityPair(selector, current, oldest, status);
        accessory->commitCapabilities(status);
        return;
    }
    if (selector != 0) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    // The new list is the one stored with the new pair: read again first where a write left it in doubt.
    tTessorTBFlashDeviceCapabilities capabilities;
    decodeDeviceCapabilities(capabilities, status);
    capabilities.setFirmwareRevisions(current, oldest);
    if (status.isFatal()) return;
    tByteWriter writer;
    capabilities.serialize(writer, status);
    if (status.isFatal()) return;
    if (writer.bytes.size() > nQOAPAL000::tDeviceSpecific<nQOAPAL000::tBRIGO>::kMaxBytes) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    if (fpgaBoard_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    TBCalEEPROMController* eeprom = fpgaBoard_->getEEPROMController(status);
    if (eeprom == nullptr || status.isFatal()) return;
    // The stored form is the stream's byte count, then the stream; a start keeps the stream alone (the
    // count is the capability's), and so must the copy the card answers from after a write.
    if (writer.bytes.size() < 4) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    const u32 streamSize = static_cast<u32>(writer.bytes.size() - 4);
    // The copy is made first: nothing may refuse once the EEPROM has changed.
    u8* copy = allocateArray<u8>(streamSize == 0 ? 1 : streamSize, status);
    if (copy == nullptr) return;
    qort::memcpy(copy, writer.bytes.data() + 4, streamSize);
    eeprom->writeDeviceSpecificCapability(writer.bytes.data(), static_cast<u32>(writer.bytes.size()), status);
    if (status.isFatal()) {
        freeArray(copy);
        // The EEPROM could not read its flag back: the next query reads the list as the next start
        // will. A refusal leaves the list as the flag named it before, known or in doubt as it was.
        if (status.getCode() == wqtk::kStatusCorruptStorage) deviceSpecificInDoubt_ = true;
        return;
    }
    // The card answers with the new pair from now on, as it will after the next start.
    freeArray(deviceSpecific_.data_);
    deviceSpecific_.data_ = copy;
    deviceSpecific_.size_ = streamSize;
    deviceSpecificInDoubt_ = false;
}

u32 tTessorDevice::getModuleRev(i32 module, tStatus& status) {
    if (status.isFatal()) return kNoValue;
    if (module < 0 || module > 8) {
        QO_SET_STATUS(status, kStatusBadSize);
        return kNoValue;
    }
    if (module >= 3) {
        tStatus reached;
        iAccessoryDevice* accessory = nullptr;
        if (basecardStatus_.isNotFatal() && daughtercardStatus_.isNotFatal()) {
            // A record a write left unread is read again first: a read that fails is this call's
            // answer, not a head that did not reach its level.
            accessory = findAccessoryAt(accessoryFactory_, static_cast<u32>(module - 3));
            if (accessory != nullptr) accessory->readCapabilitiesLeftUnread(status);
            if (status.isFatal()) return kNoValue;
            if (accessory != nullptr) accessory->ensureStateLevel(1, reached);
        }
        if (accessory == nullptr || reached.isFatal()) {
            printStatusLine("_basecardStatus: ", basecardStatus_);
            printStatusLine("_daughtercardStatus: ", daughtercardStatus_);
            return kNoValue;
        }
        return accessory->getCapabilityByte();
    }
    const tStatus* stored[3] = {&flashStatus_, &basecardStatus_, &daughtercardStatus_};
    const char* names[3] = {"_flashStatus: ", "_basecardStatus: ", "_daughtercardStatus: "};
    if (stored[module]->isFatal()) {
        printStatusLine(names[module], *stored[module]);
        return kNoValue;
    }
    tTessorTBFlashDeviceCapabilities capabilities;
    decodeDeviceCapabilities(capabilities, status);
    if (status.isFatal()) return kNoValue;
    if (module != 0 && !decodedWhole(capabilities, deviceSpecific_.size_, status)) return kNoValue;
    switch (module) {
        case 0:
            // A record without one, or one that cannot be decoded, reports the revision the last load
            // derived.
            return capabilities.getFlashRevision() != 0 ? capabilities.getFlashRevision() : getFlashRevision();
        case 1:
            return capabilities.getBasecardRevision();
        default:
            return capabilities.getDaughtercardRevision();
    }
}

u32 tTessorDevice::getModulePartNumber(i32 module, u32 index, tStatus& status) {
    if (status.isFatal()) return kNoValue;
    if (module == 0) {
        if (flashStatus_.isFatal()) {
            printStatusLine("_flashStatus: ", flashStatus_);
            return kNoValue;
        }
        if (index > 1) {
            QO_SET_STATUS(status, kStatusBadSize);
            return kNoValue;
        }
        tTessorTBFlashDeviceCapabilities capabilities;
        decodeDeviceCapabilities(capabilities, status);
        return decodedWhole(capabilities, deviceSpecific_.size_, status) ? capabilities.getPartNumber(index) : kNoValue;
    }
    if (module < 3 || module > 8) {
        QO_SET_STATUS(status, kStatusBadSize);
        return kNoValue;
    }
    iAccessoryDevice* accessory = ensureAccessoryLevel(static_cast<u32>(module - 3), 1, status);
    if (status.isFatal()) {
        printStatusLine("getAccessoryDriverFlashStatus(accDeviceEnum, status): ", status);
        return kNoValue;
    }
    if (accessory == nullptr) return kNoValue;
    accessory->readCapabilitiesLeftUnread(status);
    return status.isFatal() ? kNoValue : accessory->getCapabilityField(index, status);
}

bool tTessorDevice::getAccessoryTemperature(u32 sensor, u32 argument, i32* reading, i32* limit, tStatus& status) {
    const u32 index = sensorAccessoryIndex(sensor);
    if (index == kNoAccessoryIndex) return false;
    if (status.isFatal()) return true;
    iAccessoryDevice* accessory = ensureAccessoryLevel(index, 3, status);
    if (accessory == nullptr || status.isFatal()) return true;
    iPrimitiveManager* manager = accessory->getPrimitiveManager();
    if (manager != nullptr) manager->getTemperature(sensor, argument, reading, limit, status);
    return true;
}

void tTessorDevice::selfTest(const rfplatki::FlashId& id, tStatus& status) {
    const i32 stored = storedErrorCode_.load();
    if (stored != 0) QO_SET_STATUS(status, stored);
    if (status.isNotFatal()) {
        if (!(id == flashId_)) {
            iAccessoryDevice* accessory = findAccessory(accessoryFactory_, id);
            if (accessory == nullptr) {
                QO_SET_STATUS(status, kStatusBadSize);
            } else {
                accessory->reinitializeAndVerify(status);
            }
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
