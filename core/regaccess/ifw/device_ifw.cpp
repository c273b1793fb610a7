/*
 * Builds a device's register-port stack in order: check that the window fits the BAR, map the BAR,
 * wrap the window in an accessor, build the port, then discover the subsystem map. Each step runs
 * only if the one before succeeded. Port failures go to status, and discovery failure goes only to
 * discoveryStatus.
 */
#include "core/regaccess/ifw/device_ifw.h"

#include "core/platform/codes/platform_codes.h"

namespace qoifw {

using nQOAPALS100::tStatus;

DeviceInstructionFramework::DeviceInstructionFramework(nVEXAK000::nQOAPAL000::tPCIDevice& pciDevice, u8 barIndex,
                                                       u64 portOffset, tStatus& status, tStatus& discoveryStatus)
    : device(pciDevice), mapping(nullptr), accessor(nullptr), port(nullptr), map(nullptr) {
    if (status.isFatal()) return;
    // A window that would run past the BAR's end fails before anything is mapped.
    if (portOffset + qoregport::RegisterPort::kWindowSize > device.getBARSize(barIndex)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    mapping = device.mapBAR(barIndex, status, 0);
    if (status.isFatal()) return;
    accessor = new (status, true)
        qoregport::PCIRegisterAccessor(static_cast<u8*>(mapping) + portOffset, qoregport::RegisterPort::kWindowSize);
    if (status.isFatal()) return;
    port = new (status, true) qoregport::RegisterPort(accessor, status);
    // Only the failed port is dropped here; the accessor stays for the destructor to free.
    if (status.isFatal()) {
        delete port;
        port = nullptr;
        return;
    }
    port->setPresence(device.getPresence());
    map = new (discoveryStatus, true) SubsystemMap(port, discoveryStatus);
    if (discoveryStatus.isFatal()) {
        delete map;
        map = nullptr;
    }
}

// Torn down in reverse order of construction, so each object goes before the one it was built
// over.
DeviceInstructionFramework::~DeviceInstructionFramework() {
    delete map;
    delete port;
    delete accessor;
    if (mapping != nullptr) device.unmapBAR(mapping, 0);
}

const ContextInterface* DeviceInstructionFramework::getRoot() const {
    if (map == nullptr) return nullptr;
    tStatus scratch;
    // A failed lookup is not reported to the caller.
    return map->getContext(0, scratch);
}

}  // namespace qoifw
