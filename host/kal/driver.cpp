// Driver registration, device interfaces, properties and user-space add events of the layer, kept in
// tables the harness and tests read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_driver.h"
#include "host/kal/platform_control.h"

namespace hostkal {
namespace {

struct KernelDevice {
    std::string name;
    hosthw::PciFunction* function;
};

struct Interface {
    InterfaceRecord record;
};

struct Property {
    PropertyRecord record;
};

// One process-wide table behind a single mutex. Objects handed out as handles sit behind
// unique_ptr, so their addresses stay fixed as the vectors grow. The fail*At fields hold an
// absolute call count, and 0 means off.
struct Registry {
    std::mutex lock;
    std::vector<nQOKAL200_tDriverOperations*> drivers;
    int32_t failDriverCode = 0;
    std::vector<std::unique_ptr<KernelDevice>> kernelDevices;
    std::vector<std::unique_ptr<Interface>> interfaces;
    std::vector<std::unique_ptr<Property>> properties;
    std::vector<std::string> addEvents;
    std::vector<BoundDevice> bound;
    uint64_t interfaceCalls = 0;
    uint64_t failInterfaceAt = 0;
    uint64_t propertyCalls = 0;
    uint64_t failPropertyAt = 0;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// A null table or an unnamed driver reads as the empty string.
std::string nameOf(const nQOKAL200_tDriverOperations* operations) {
    return operations != nullptr && operations->name != nullptr ? operations->name : "";
}

}  // namespace

// An empty name matches the first driver registered; otherwise the first driver with that name
// matches.
nQOKAL200_tDriverOperations* registeredDriver(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (nQOKAL200_tDriverOperations* operations : r.drivers) {
        if (name.empty() || nameOf(operations) == name) return operations;
    }
    return nullptr;
}

// A nonzero code is returned once, by the next registration that passes its parameter checks.
void failDriverRegistration(int32_t code) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.failDriverCode = code;
}

std::vector<InterfaceRecord> interfaces() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<InterfaceRecord> out;
    for (const auto& i : r.interfaces) out.push_back(i->record);
    return out;
}

// occurrence counts matches from zero, and the decrement runs only when the name matches, so
// occurrence 1 skips the first match and returns the second. It searches a copy, so the lock is
// not held.
std::optional<InterfaceRecord> findInterface(const std::string& name, size_t occurrence) {
    for (const InterfaceRecord& record : interfaces()) {
        if (record.name == name && occurrence-- == 0) return record;
    }
    return std::nullopt;
}

void failInterfaceRegistrationAt(uint64_t nth) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Converts the relative nth to an absolute call number: with 7 calls made and nth 2,
    // failInterfaceAt becomes 9, which the second call from now reaches.
    r.failInterfaceAt = nth == 0 ? 0 : r.interfaceCalls + nth;
}

std::vector<PropertyRecord> properties() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<PropertyRecord> out;
    for (const auto& p : r.properties) out.push_back(p->record);
    return out;
}

std::optional<PropertyRecord> findProperty(void* owner, const std::string& name) {
    for (const PropertyRecord& record : properties()) {
        if (record.owner == owner && record.name == name) return record;
    }
    return std::nullopt;
}

void failPropertyRegistrationAt(uint64_t nth) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.failPropertyAt = nth == 0 ? 0 : r.propertyCalls + nth;
}

// Also switches off all three kinds of registration fault injection.
void clearAddEvents() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.addEvents.clear();
    r.failDriverCode = 0;
    r.failInterfaceAt = 0;
    r.failPropertyAt = 0;
}

std::vector<std::string> addEvents() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.addEvents;
}

// The returned pointer is the registry-owned record and serves as the kernel device handle until
// destroyKernelDevice.
void* createKernelDevice(const std::string& name, hosthw::PciFunction* function) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.kernelDevices.push_back(std::make_unique<KernelDevice>(KernelDevice{name, function}));
    return r.kernelDevices.back().get();
}

void destroyKernelDevice(void* kernelDevice) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::erase_if(r.kernelDevices, [kernelDevice](const auto& d) { return d.get() == kernelDevice; });
}

// An unknown or destroyed handle gives the empty string.
std::string kernelDeviceName(void* kernelDevice) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& d : r.kernelDevices) {
        if (d.get() == kernelDevice) return d->name;
    }
    return "";
}

void bindDevice(const BoundDevice& bound) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.bound.push_back(bound);
}

// Removes every binding of the device; true when at least one was removed.
bool unbindDevice(void* device) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return std::erase_if(r.bound, [device](const BoundDevice& b) { return b.device == device; }) != 0;
}

// An empty driver name returns every binding.
std::vector<BoundDevice> boundDevices(const std::string& driverName) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<BoundDevice> out;
    for (const BoundDevice& b : r.bound) {
        if (driverName.empty() || nameOf(b.operations) == driverName) out.push_back(b);
    }
    return out;
}

}  // namespace hostkal

using hostkal::registry;

extern "C" i32 nQOKAL200_registerDriver(nQOKAL200_tDriverOperations* operations) {
    if (operations == nullptr || operations->name == nullptr || operations->name[0] == '\0') {
        return nQOKALCodes::kInvalidParameter;
    }
    auto& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The injected code is consumed by the first call that passes the parameter checks, and that
    // call registers nothing.
    if (r.failDriverCode != 0) {
        const i32 code = r.failDriverCode;
        r.failDriverCode = 0;
        return code;
    }
    // The same table, or another table with the same name, is refused with kBusy, so names stay
    // unique.
    for (nQOKAL200_tDriverOperations* other : r.drivers) {
        if (other == operations || hostkal::nameOf(other) == operations->name) return nQOKALCodes::kBusy;
    }
    r.drivers.push_back(operations);
    return nQOKALCodes::kSuccess;
}

extern "C" i32 nQOKAL200_unregisterDriver(void* argument) {
    auto& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The argument is taken as the operations pointer that was registered; kNotFound when it is
    // not in the table.
    const auto removed = std::erase(r.drivers, static_cast<nQOKAL200_tDriverOperations*>(argument));
    return removed != 0 ? nQOKALCodes::kSuccess : nQOKALCodes::kNotFound;
}

extern "C" void* nQOKAL240_registerDeviceInterface(nQOKAL200_tDriverOperations* operations, void* kernelDevice,
                                                  const char* name, u32 index, void* interfaceObject) {
    auto& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The count grows before any check, so invalid calls also count toward the nth call that
    // fails, and the failing call returns null whatever its arguments.
    ++r.interfaceCalls;
    if (r.failInterfaceAt != 0 && r.interfaceCalls == r.failInterfaceAt) return nullptr;
    if (name == nullptr || name[0] == '\0' || kernelDevice == nullptr) return nullptr;
    auto node = std::make_unique<hostkal::Interface>();
    // The record's handle is the node's own address, the same value returned to the caller and
    // matched by unregister and notify.
    node->record = {node.get(), kernelDevice, name, index, interfaceObject, operations};
    r.interfaces.push_back(std::move(node));
    return r.interfaces.back().get();
}

// Null or unknown handles are ignored.
extern "C" void nQOKAL200_unregisterDeviceInterface(void* interfaceHandle) {
    if (interfaceHandle == nullptr) return;
    auto& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::erase_if(r.interfaces, [interfaceHandle](const auto& i) { return i.get() == interfaceHandle; });
}

extern "C" void* nQOKAL200_registerProperty(u32 kind, void* handle, const char* name, const void* value, u64 size) {
    auto& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Counted before validation, as with interfaces.
    ++r.propertyCalls;
    if (r.failPropertyAt != 0 && r.propertyCalls == r.failPropertyAt) return nullptr;
    if (kind > kQOKALPropertyInterface || handle == nullptr || name == nullptr) return nullptr;
    // A property carries at most a page; a larger size is a caller's fault.
    if (size > 4096 || (size != 0 && value == nullptr)) return nullptr;
    auto node = std::make_unique<hostkal::Property>();
    // The value's size bytes are copied into the record; size 0 with a null value gives an empty
    // copy.
    const auto* bytes = static_cast<const uint8_t*>(value);
    node->record = {node.get(), kind, handle, name, std::vector<uint8_t>(bytes, bytes + size)};
    r.properties.push_back(std::move(node));
    return r.properties.back().get();
}

extern "C" void nQOKAL200_unregisterProperty(void* propertyHandle) {
    if (propertyHandle == nullptr) return;
    auto& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::erase_if(r.properties, [propertyHandle](const auto& p) { return p.get() == propertyHandle; });
}

// Records the interface's name as an add event; a handle that is not registered, null included,
// gives kNotFound and records nothing.
extern "C" i32 nQOKAL240_notifyUserspaceAddEvent(void* interfaceHandle) {
    auto& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& i : r.interfaces) {
        if (i.get() == interfaceHandle) {
            r.addEvents.push_back(i->record.name);
            return nQOKALCodes::kSuccess;
        }
    }
    return nQOKALCodes::kNotFound;
}
