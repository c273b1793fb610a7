// Platform-service operations. Identities are the basecard's own or those of the accessories the device
// holds; a query for any other identity is refused (-52005) rather than answered with a zero that reads
// like a value.
#include "core/ioctl/rfplat_ioctl.h"

#include "core/accessories/factory/accessory_factory.h"
#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/ioctl/request_blocks.h"
#include "core/platform/codes/platform_codes.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/i_primitive_manager.h"
#include "core/primitives/framework/primitive_utilities.h"
#include "core/storage/flash_partition_manager.h"
#include "core/storage/tb_cal_eeprom_controller.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using namespace nIoctlBodies;
using nQOAPAL000::tEventDescriptor;
using nQOAPAL000::tUserBuffer;

namespace {

// Copies the ioctl identity record byte for byte into the flash-id type. The static_assert stops
// compilation if the two sizes differ, and memcpy avoids reading one type through a pointer to the
// other.
rfplatki::FlashId toFlashId(const nIoctl::tFlashId& record) {
    rfplatki::FlashId id;
    static_assert(sizeof id == sizeof record);
    qort::memcpy(&id, &record, sizeof id);
    return id;
}

// False with -52005 unless the identity is the basecard's or one of its accessories'.
bool isKnownDevice(IoctlCollection* collection, const nIoctl::tFlashId& record, tStatus& status) {
    // Returns false and leaves the earlier status untouched, so callers skip their write either
    // way.
    if (status.isFatal()) return false;
    const rfplatki::FlashId id = toFlashId(record);
    tTessorDevice* device = collection->getDevice();
    // The basecard's own identity is tried first.
    if (id == device->getFlashId()) return true;
    // A device with no accessory factory can match only its own identity.
    if (AccessoryDeviceFactory* factory = device->getAccessoryFactory()) {
        // A linear scan; the first accessory whose identity equals id ends the search.
        for (tAccessoryPtr& accessory : factory->getAccessories()) {
            if (accessory->getIdentity() == id) return true;
        }
    }
    // Reached only when nothing matched. The identity is refused with kStatusBadSize and the
    // caller's output stays unwritten.
    QO_SET_STATUS(status, kStatusBadSize);
    return false;
}

// Returns null in two cases. After an earlier error it leaves the status alone; when the
// collection has no cal-flash router it sets not-found. Callers test only the pointer.
wqtk::iFlashPartitionManager* router(IoctlCollection* collection, tStatus& status) {
    if (status.isFatal()) return nullptr;
    wqtk::iFlashPartitionManager* manager = collection->getCalFlashRouter();
    if (manager == nullptr) QO_SET_STATUS(status, kStatusNotFound);
    return manager;
}

// A caller buffer; an address or a size of 0 makes the empty buffer, which asks for a size or count only.
tUserBuffer userBuffer(const tEventDescriptor& event, u64 address, u64 size) {
    // Either value being zero gives the empty buffer. A nonzero address with size 0 still becomes
    // the empty form, so the callee is asked only for a size or count.
    if (address == 0 || size == 0) return tUserBuffer(event, nullptr, 0);
    return tUserBuffer(event, reinterpret_cast<const void*>(address), size);
}

// Two inclusive ranges, 18 to 23 and 46 to 71, for 32 sensor numbers in all. In this file they
// decide only whether the reading count is capped.
bool sensorIsHeads(u32 sensor) {
    return (sensor >= 18 && sensor <= 23) || (sensor >= 46 && sensor <= 71);
}

// Six fixed sensor numbers. Only these can fall through to the basecard manager when no accessory
// takes the sensor.
bool isBasecardSensor(u32 sensor) {
    return sensor == 10 || sensor == 12 || sensor == 13 || sensor == 15 || sensor == 16 || sensor == 17;
}

}  // namespace

// ---- identity ------------------------------------------------------------------------------------------

void tRfplatIoctlImpl::rfplat_getSerialNumber(IoctlCollection* collection, const tEventDescriptor& event,
                                              const nIoctl::tFlashId& flashId, u64* serialNumber,
                                              tStatus& status) {
    // An unknown identity returns before serialNumber is written, so the caller keeps its own
    // preset.
    if (!isKnownDevice(collection, flashId, status)) return;
    *serialNumber = collection->getSerialNumber(toFlashId(flashId), status);
}

void tRfplatIoctlImpl::rfplat_getSerialNumberPrefix(IoctlCollection* collection, const tEventDescriptor& event,
                                                    const nIoctl::tFlashId& flashId, u64* prefix,
                                                    tStatus& status) {
    if (!isKnownDevice(collection, flashId, status)) return;
    *prefix = collection->getSerialNumberPrefix(toFlashId(flashId), status);
}

// No status check here: the type and the status go straight to the collection.
void tRfplatIoctlImpl::rfplat_checkInitializationStatus(IoctlCollection* collection, const tEventDescriptor& event,
                                                        u32 type, tStatus& status) {
    collection->checkInitializationStatus(type, status);
}

void tRfplatIoctlImpl::rfplat_selfTest(IoctlCollection* collection, const tEventDescriptor& event,
                                       const nIoctl::tFlashId& flashId, tStatus& status) {
    // Unlike the serial-number queries, the identity is not checked against the known devices; it
    // goes to the device's selfTest as given.
    if (status.isFatal()) return;
    collection->getDevice()->selfTest(toFlashId(flashId), status);
}

// count is written whatever the status. A zero address or size turns the call into a count query.
void tRfplatIoctlImpl::rfplat_getFlashDevices(IoctlCollection* collection, const tEventDescriptor& event,
                                              u64 buffer, u32 bufferSize, u32* count, tStatus& status) {
    *count = collection->getDevice()->getFlashDevices(userBuffer(event, buffer, bufferSize), status);
}

void tRfplatIoctlImpl::rfplat_getConnectedDevices(IoctlCollection* collection, const tEventDescriptor& event,
                                                  u64 buffer, u32 bufferSize, u32* count, tStatus& status) {
    *count = collection->getDevice()->getConnectedDevices(userBuffer(event, buffer, bufferSize), status);
}

// ---- revisions and part numbers ------------------------------------------------------------------------

void tRfplatIoctlImpl::rfplat_getModuleRev(IoctlCollection* collection, const tEventDescriptor& event, u32 module,
                                           u32* revision, tStatus& status) {
    *revision = collection->getDevice()->getModuleRev(static_cast<i32>(module), status);
}

// module is converted to i32 for the device call, and partNumber is written whatever the status.
void tRfplatIoctlImpl::rfplat_getModulePartNumber(IoctlCollection* collection, const tEventDescriptor& event,
                                                  u32 module, u32 index, u32* partNumber, tStatus& status) {
    *partNumber = collection->getDevice()->getModulePartNumber(static_cast<i32>(module), index, status);
}

void tRfplatIoctlImpl::rfplat_getFirmwareRev(IoctlCollection* collection, const tEventDescriptor& event,
                                             u32 selector, const nIoctl::tFlashId& flashId, u32* current,
                                             u32* oldest, tStatus& status) {
    // current and oldest are passed by reference, so the device writes them directly, and only
    // when no error came before.
    if (status.isFatal()) return;
    collection->getDevice()->getFirmwareRevisions(selector, toFlashId(flashId), *current, *oldest, status);
}

// No status check here; the device call receives the status as it stands.
void tRfplatIoctlImpl::rfplat_programFirmwareRevisions(IoctlCollection* collection, const tEventDescriptor& event,
                                                       u32 selector, const nIoctl::tFlashId& flashId, u32 current,
                                                       u32 oldest, tStatus& status) {
    collection->getDevice()->programFirmwareRevisions(selector, toFlashId(flashId), current, oldest, status);
}

// ---- temperature ------------------------------------------------------------------------------------------

void tRfplatIoctlImpl::rfplat_getTemperature(IoctlCollection* collection, const tEventDescriptor& event,
                                             u32 sensor, u32 argument, u32* value0, u32* value1,
                                             tStatus& status) {
    if (status.isFatal()) return;
    // Every sensor needs the daughter cards, whatever level the guard took.
    collection->getDevice()->checkDriverStatusLevel(kLevelDaughtercard, status);
    // Returns before any reading when the daughter-card level is not met.
    if (status.isFatal()) return;
    // The argument is the count of readings to add up: each is a register read or a conversion under
    // the device lock, so the count is capped here as well as in every sensor's own loop.
    if (u64{argument} > DeviceHealthUtilities::kMaxTemperatureReadings &&
        (isBasecardSensor(sensor) || sensorIsHeads(sensor))) {
        // Only basecard and head sensors are capped here. Any other sensor number goes to the
        // accessory path with its argument as given.
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    // The sum and the divisor start at the record's presets: a sensor that reports nothing (a head
    // index with no head behind it) leaves 0 and 1, never a divisor of 0 with a clean status.
    i32 reading = static_cast<i32>(*value0);
    i32 limit = static_cast<i32>(*value1);
    // True means an accessory took the sensor. Its reading and limit replace the caller's presets
    // only if it left no fatal status.
    if (collection->getDevice()->getAccessoryTemperature(sensor, argument, &reading, &limit, status)) {
        // On an error the caller's two values stay as preset.
        if (status.isFatal()) return;
        *value0 = static_cast<u32>(reading);
        *value1 = static_cast<u32>(limit);
        return;
    }
    // A sensor that no accessory took must be one of the six basecard sensors. A head sensor with
    // no accessory to take it ends here with invalid-parameter.
    if (!isBasecardSensor(sensor)) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    CompositePrimitiveManager* composite = collection->getCompositePrimitiveManager();
    iBasecardPrimitiveManager* basecard = composite != nullptr ? composite->basecardManager() : nullptr;
    // A missing composite manager or basecard manager is reported as kStatusBadSize, and no
    // reading is taken.
    if (basecard == nullptr) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    // The basecard manager starts from the same presets and receives the same count of readings.
    basecard->getTemperature(sensor, argument, &reading, &limit, status);
    if (status.isFatal()) return;
    *value0 = static_cast<u32>(reading);
    *value1 = static_cast<u32>(limit);
}

// ---- calibration flash -------------------------------------------------------------------------------------

void tRfplatIoctlImpl::rfplat_getFlashDeviceInfo(IoctlCollection* collection, const tEventDescriptor& event,
                                                 const nIoctl::tFlashId& flashId, u32* info0, u32* info1,
                                                 u32* info2, tStatus& status) {
    wqtk::iFlashPartitionManager* manager = router(collection, status);
    if (manager == nullptr) return;
    u32 size = 0, sector = 0, alignment = 0;
    manager->getFlashDeviceInfo(size, sector, alignment, toFlashId(flashId), status);
    // The answer lands in locals first; the caller's three outputs change only when the manager
    // leaves no fatal status.
    if (status.isFatal()) return;
    *info0 = size;
    *info1 = sector;
    *info2 = alignment;
}

void tRfplatIoctlImpl::rfplat_readPartitionTable(IoctlCollection* collection, const tEventDescriptor& event,
                                                 u64 buffer, u32 bufferSize, const nIoctl::tFlashId& flashId,
                                                 tStatus& status) {
    wqtk::iFlashPartitionManager* manager = router(collection, status);
    if (manager == nullptr) return;
    // A zero address or size sends the empty buffer to the manager.
    manager->readPartitionTable(userBuffer(event, buffer, bufferSize), toFlashId(flashId), status);
}

void tRfplatIoctlImpl::rfplat_readPartition(IoctlCollection* collection, const tEventDescriptor& event,
                                            u32 partitionId, u64 buffer, u32 bufferSize,
                                            const nIoctl::tFlashId& flashId, u32 sequence, u32* size,
                                            u32* sequenceOut, tStatus& status) {
    wqtk::iFlashPartitionManager* manager = router(collection, status);
    if (manager == nullptr) return;
    // The caller's sequence goes in as number, and the manager may update it. Both outputs are
    // written after the call whatever its status, so sequenceOut is the input sequence unless the
    // manager changed it.
    u32 number = sequence;
    const u32 length =
        manager->readPartition(partitionId, userBuffer(event, buffer, bufferSize), toFlashId(flashId), number, status);
    *size = length;
    *sequenceOut = number;
}

void tRfplatIoctlImpl::rfplat_writePartition(IoctlCollection* collection, const tEventDescriptor& event,
                                             u32 partitionId, u64 buffer, u32 size, u8 flag,
                                             const nIoctl::tFlashId& flashId, u32 sequence, u32* sequenceOut,
                                             tStatus& status) {
    if (status.isFatal()) return;
    // Refused before the router lookup. The buffer below is built directly rather than through
    // userBuffer, so a nonzero address with size 0 reaches the manager unchanged.
    if (buffer == 0) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    wqtk::iFlashPartitionManager* manager = router(collection, status);
    if (manager == nullptr) return;
    u32 number = sequence;
    // flag passes unchanged. sequenceOut gets number after the call even when the manager failed.
    manager->writePartition(partitionId, tUserBuffer(event, reinterpret_cast<const void*>(buffer), size), flag,
                            toFlashId(flashId), number, status);
    *sequenceOut = number;
}

void tRfplatIoctlImpl::rfplat_deletePartition(IoctlCollection* collection, const tEventDescriptor& event,
                                              u32 partitionId, const nIoctl::tFlashId& flashId, u32 sequence,
                                              u32* sequenceOut, tStatus& status) {
    wqtk::iFlashPartitionManager* manager = router(collection, status);
    if (manager == nullptr) return;
    u32 number = sequence;
    // As with reads and writes, sequenceOut is written from number whatever the manager's status.
    manager->deletePartition(partitionId, toFlashId(flashId), number, status);
    *sequenceOut = number;
}

void tRfplatIoctlImpl::rfplat_getPartitionList(IoctlCollection* collection, const tEventDescriptor& event,
                                               u64 buffer, u32 bufferSize, const nIoctl::tFlashId& flashId,
                                               u32* count, tStatus& status) {
    wqtk::iFlashPartitionManager* manager = router(collection, status);
    // The returned count is written whatever the status; an empty buffer asks for the count only.
    if (manager == nullptr) return;
    *count = manager->getPartitionList(userBuffer(event, buffer, bufferSize), toFlashId(flashId), status);
}

void tRfplatIoctlImpl::rfplat_programSubsystemId_developmentUseOnly(IoctlCollection* collection,
                                                                   const tEventDescriptor& event, u16 subsystemId,
                                                                   tStatus& status) {
    if (status.isFatal()) return;
    tBrannicKovaSupport* board = collection->getDevice()->getBoardSupport();
    if (board == nullptr) {
        QO_SET_STATUS(status, kStatusNotFound);
        return;
    }
    TBCalEEPROMController* eeprom = board->getEEPROMController(status);
    // A null controller with no fatal status ends the call without changing the status.
    if (status.isFatal() || eeprom == nullptr) return;
    eeprom->programSubsystemId(subsystemId, status);
}

// ---- device-wide actions ----------------------------------------------------------------------------------

// Takes its own locks; nothing runs once the caller's status holds an error.
void tRfplatIoctlImpl::rfplat_resetDevice(IoctlCollection* collection, const tEventDescriptor& event,
                                          tStatus& status) {
    if (status.isFatal()) return;
    collection->getDevice()->resetDevice(status);
}

void tRfplatIoctlImpl::rfplat_reserveDeviceForFirmwareUpdate(IoctlCollection* collection,
                                                             const tEventDescriptor& event, tStatus& status) {
    // Neither reservation call checks the status here; the device receives it as it stands.
    collection->getDevice()->reserveDeviceForFirmwareUpdate(status);
}

void tRfplatIoctlImpl::rfplat_unreserveDeviceAfterFirmwareUpdate(IoctlCollection* collection,
                                                                 const tEventDescriptor& event, tStatus& status) {
    collection->getDevice()->unreserveDeviceAfterFirmwareUpdate(status);
}

// ---- fixed answers -----------------------------------------------------------------------------------------

void tRfplatIoctlImpl::rfplat_getSubSystemVersion(IoctlCollection* collection, const tEventDescriptor& event,
                                                  u64 versions, u32 count, u16* major, u16* minor,
                                                  tStatus& status) {
    // The list is copied as the interface asks, though the answer never depends on it.
    tArrayIn<u32> list(event, versions, count, kMaxSubSystemVersions, status);
    // A count above kMaxSubSystemVersions sets memory-full before allocation, and this return then
    // skips the collection.
    if (status.isFatal()) return;
    // major and minor are written through references by the collection.
    collection->getSubSystemVersion(list.get(), *major, *minor, status);
}

// The output pointer is not written and the status is untouched, so the caller reads whatever it
// preset.
void tRfplatIoctlImpl::rfplat_getModulePowerConsumption(IoctlCollection*, const tEventDescriptor&, u32*,
                                                        tStatus&) {}

// Refused with not-supported unless an earlier error is held; the output is not written.
void tRfplatIoctlImpl::rfplat_getDriverAttributeU32(IoctlCollection*, const tEventDescriptor&, u32, u32, u32*,
                                                    tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}

// Same as power consumption: nothing is written and the status is untouched.
void tRfplatIoctlImpl::rfplat_getDriverInterfaceVersion(IoctlCollection*, const tEventDescriptor&, u32*,
                                                        tStatus&) {}

// Neither the identity nor the output is touched.
void tRfplatIoctlImpl::rfplat_getSiloVariant(IoctlCollection*, const tEventDescriptor&, const nIoctl::tFlashId&,
                                             u32*, tStatus&) {}

}  // namespace nVEXAK000
