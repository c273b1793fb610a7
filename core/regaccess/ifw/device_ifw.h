// What a device holds of the instruction framework: the register port over its window of BAR 0 and
// the subsystem map discovered through it. A port that fails its checks leaves nothing; a port that
// works stays even when discovery fails (the device can still reach blocks it knows), and the map is
// then absent.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/driver/pci_device.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/register_port.h"
#include "core/regaccess/ifw/subsystem_map.h"

namespace qoifw {

class DeviceInstructionFramework : public nQOAPALS100::tHeapObject {
  public:
    // Maps BAR barIndex and builds the port at offset portOffset of it. status: the port's failure;
    // discoveryStatus: the map's.
    DeviceInstructionFramework(nVEXAK000::nQOAPAL000::tPCIDevice& device, u8 barIndex, u64 portOffset,
                               nQOAPALS100::tStatus& status, nQOAPALS100::tStatus& discoveryStatus);
    ~DeviceInstructionFramework();
    DeviceInstructionFramework(const DeviceInstructionFramework&) = delete;
    DeviceInstructionFramework& operator=(const DeviceInstructionFramework&) = delete;

    qoregport::RegisterPort* getRegisterPort() const { return port; }
    SubsystemMap* getSubsystemMap() const { return map; }
    // The root of the context tree, or null without a map.
    const ContextInterface* getRoot() const;

  private:
    nVEXAK000::nQOAPAL000::tPCIDevice& device;
    void* mapping;
    qoregport::PCIRegisterAccessor* accessor;
    qoregport::RegisterPort* port;
    SubsystemMap* map;
};

}  // namespace qoifw
