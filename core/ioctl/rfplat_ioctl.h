// The platform-service operations ("rfplat"): identity, flash partitions, device lists, self-test,
// reset and the fixed answers. The bodies live in rfplat_ioctl.cpp.
#pragma once

#include "core/ioctl/ioctl_impl.h"

namespace nVEXAK000 {

// tRfplatIoctlImpl overrides every operation of nIoctl::iRfplatIoctl. Each one takes the
// collection and the event descriptor first and the status last, with the operation's own
// arguments in between. Results come back through the pointer parameters.
class tRfplatIoctlImpl : public nIoctl::iRfplatIoctl {
  public:
    // Version entries one getSubSystemVersion may pass (copied, never looked at).
    static constexpr u64 kMaxSubSystemVersions = 1024;

// VEXAK_RFPLAT puts "rfplat_" in front of the name and places the extra parameters between the
// event and the status. __VA_OPT__ adds the separating comma only when extra parameters are given,
// so an entry with none, such as resetDevice, expands to (collection, event, status). The macro is
// undefined after the list, so the name does not leak into files that include this header.
#define VEXAK_RFPLAT(name, ...) \
    void rfplat_##name(IoctlCollection* collection, const nQOAPAL000::tEventDescriptor& event __VA_OPT__(, ) __VA_ARGS__, \
                       nQOAPALS100::tStatus& status) override;
    // For example, this entry expands to void rfplat_getSerialNumber(IoctlCollection* collection,
    // const nQOAPAL000::tEventDescriptor& event, const nIoctl::tFlashId& flashId, u64*
    // serialNumber, nQOAPALS100::tStatus& status) override.
    VEXAK_RFPLAT(getSerialNumber, const nIoctl::tFlashId& flashId, u64* serialNumber)
    VEXAK_RFPLAT(getSerialNumberPrefix, const nIoctl::tFlashId& flashId, u64* prefix)
    VEXAK_RFPLAT(checkInitializationStatus, u32 type)
    VEXAK_RFPLAT(getFlashDeviceInfo, const nIoctl::tFlashId& flashId, u32* info0, u32* info1, u32* info2)
    VEXAK_RFPLAT(readPartitionTable, u64 buffer, u32 bufferSize, const nIoctl::tFlashId& flashId)
    VEXAK_RFPLAT(readPartition, u32 partitionId, u64 buffer, u32 bufferSize, const nIoctl::tFlashId& flashId,
                 u32 sequence, u32* size, u32* sequenceOut)
    VEXAK_RFPLAT(writePartition, u32 partitionId, u64 buffer, u32 size, u8 flag, const nIoctl::tFlashId& flashId,
                 u32 sequence, u32* sequenceOut)
    VEXAK_RFPLAT(deletePartition, u32 partitionId, const nIoctl::tFlashId& flashId, u32 sequence, u32* sequenceOut)
    VEXAK_RFPLAT(getPartitionList, u64 buffer, u32 bufferSize, const nIoctl::tFlashId& flashId, u32* count)
    VEXAK_RFPLAT(getModulePowerConsumption, u32* power)
    VEXAK_RFPLAT(getSubSystemVersion, u64 versions, u32 count, u16* major, u16* minor)
    VEXAK_RFPLAT(resetDevice)
    VEXAK_RFPLAT(getFlashDevices, u64 buffer, u32 bufferSize, u32* count)
    VEXAK_RFPLAT(getConnectedDevices, u64 buffer, u32 bufferSize, u32* count)
    VEXAK_RFPLAT(selfTest, const nIoctl::tFlashId& flashId)
    VEXAK_RFPLAT(programSubsystemId_developmentUseOnly, u16 subsystemId)
    VEXAK_RFPLAT(getTemperature, u32 sensor, u32 argument, u32* value0, u32* value1)
    VEXAK_RFPLAT(reserveDeviceForFirmwareUpdate)
    VEXAK_RFPLAT(unreserveDeviceAfterFirmwareUpdate)
    VEXAK_RFPLAT(getDriverAttributeU32, u32 attribute, u32 argument, u32* value)
    VEXAK_RFPLAT(getDriverInterfaceVersion, u32* version)
    VEXAK_RFPLAT(getSiloVariant, const nIoctl::tFlashId& flashId, u32* variant)
    VEXAK_RFPLAT(getModuleRev, u32 module, u32* revision)
    VEXAK_RFPLAT(getModulePartNumber, u32 module, u32 index, u32* partNumber)
    VEXAK_RFPLAT(getFirmwareRev, u32 selector, const nIoctl::tFlashId& flashId, u32* current, u32* oldest)
    VEXAK_RFPLAT(programFirmwareRevisions, u32 selector, const nIoctl::tFlashId& flashId, u32 current, u32 oldest)
#undef VEXAK_RFPLAT
};

}  // namespace nVEXAK000
