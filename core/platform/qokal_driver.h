// Driver, device-interface and property services of the kernel abstraction layer, and the records the
// layer and the driver share: the driver-operations record and the PCI function record of add-device.
#pragma once

#include <cstddef>

#include "core/platform/types.h"

extern "C" {

// Callbacks the layer makes into the driver. Every code returned is one of the layer's (-51000 and below).
// open: (unused, &context word: the interface object on entry, the session on success).
using nQOKAL200_tOpenCallback = i32 (*)(void* unused, void** context);
using nQOKAL200_tCloseCallback = void (*)(void* session);
// read, write: (session, user buffer, size, unused, &u64 byte count).
using nQOKAL200_tReadWriteCallback = i32 (*)(void* session, void* userBuffer, u64 size, void* unused,
                                             u64* byteCount);
// ioctl: (session, code, argument: the user address of the 32-byte descriptor or the notifier record).
using nQOKAL200_tIoControlCallback = i32 (*)(void* session, u32 code, u64 argument);
// unload: the argument is the driver-operations record.
using nQOKAL200_tUnloadCallback = void (*)(void* argument);
// add-device: (PCI function record, unused, &context word: the layer's device handle on entry, the
// driver's device on success, null on failure).
using nQOKAL200_tAddDeviceCallback = i32 (*)(void* pciFunction, void* unused, void** context);
using nQOKAL200_tDeviceCallback = void (*)(void* device);
// map: (session, region, user-map handle, &u32 mapped flag, &map object).
using nQOKAL200_tMapCallback = i32 (*)(void* session, u16 region, void* userMap, u32* mapped, void** mapObject);
using nQOKAL200_tUnmapCallback = void (*)(void* mapObject);

// The driver-operations record. The layer allocates and zeroes it and passes it to the driver entry;
// the driver fills the name and the eleven callbacks and leaves every other field as the layer set it.
struct nQOKAL200_tDriverOperations {
    u64 size;                                   // +0   the record's size, set by the layer
    void* layerPrivate[2];                      // +8   the layer's
    const char* name;                           // +24  driver name
    void* layerReserved;                        // +32  the layer's
    nQOKAL200_tOpenCallback open;               // +40
    nQOKAL200_tCloseCallback close;             // +48
    nQOKAL200_tReadWriteCallback read;          // +56
    nQOKAL200_tReadWriteCallback write;         // +64
    nQOKAL200_tIoControlCallback ioControl;     // +72
    nQOKAL200_tUnloadCallback unload;           // +80
    nQOKAL200_tAddDeviceCallback addDevice;     // +88
    nQOKAL200_tDeviceCallback removeDevice;     // +96
    nQOKAL200_tMapCallback mapMemory;           // +104
    nQOKAL200_tUnmapCallback unmapMemory;       // +112
    nQOKAL200_tDeviceCallback deleteDevice;     // +120
    void* layerTail[6];                         // +128 the layer's
};

// One resource of a PCI function, in BAR order.
struct nQOKAL200_tPCIResource {
    u64 start;
    u64 size;
    u32 flags;  // bit 0: I/O ports, bit 1: memory
    u32 reserved;
};

constexpr u32 kQOKALResourceIO = 0x1;
constexpr u32 kQOKALResourceMemory = 0x2;

// The PCI function record handed to the add-device callback.
struct nQOKAL200_tPCIFunction {
    void* osDevice;                          // +0  passed to every PCI operation of the layer
    u64 layerReserved;                       // +8
    u16 bus;                                 // +16
    u16 device;                              // +18
    u16 function;                            // +20
    u16 vendorID;                            // +22
    u16 deviceID;                            // +24
    u16 subsystemVendorID;                   // +26
    u16 subsystemID;                         // +28
    u16 revision;                            // +30
    u32 hasLegacyInterrupt;                  // +32 non-zero with a legacy line
    u32 interrupt;                           // +36 the legacy line; the MSI vector after a granted request
    u64 layerReserved2;                      // +40
    nQOKAL200_tPCIResource resources[6];     // +48
};

// Property kinds.
constexpr u32 kQOKALPropertyDevice = 0;
constexpr u32 kQOKALPropertyBus = 1;
constexpr u32 kQOKALPropertyInterface = 2;

// The driver's one export, called once at load with the record the layer allocated. Negative on failure.
i32 nQOAPAL200_driverEntry(nQOKAL200_tDriverOperations* operations);

// Registers the driver (by the name at +24). 0, or a negative code (another driver of that name is
// registered, or the record is malformed).
i32 nQOKAL200_registerDriver(nQOKAL200_tDriverOperations* operations);
// The argument is the one the unload callback received. 0 or a negative code.
i32 nQOKAL200_unregisterDriver(void* argument);

// Makes one device node visible to user space under name; index counts the device's interfaces from 0.
// Opening the node hands interfaceObject to the open callback. A handle, or null on failure.
void* nQOKAL240_registerDeviceInterface(nQOKAL200_tDriverOperations* operations, void* kernelDevice,
                                       const char* name, u32 index, void* interfaceObject);
// Null is accepted and ignored.
void nQOKAL200_unregisterDeviceInterface(void* interfaceHandle);

// Publishes a property of the given kind against a device (kinds 0, 1) or an interface (kind 2). The
// layer copies size bytes of value. A handle, or null on failure.
void* nQOKAL200_registerProperty(u32 kind, void* handle, const char* name, const void* value, u64 size);
// Null is accepted and ignored.
void nQOKAL200_unregisterProperty(void* propertyHandle);

// Tells user space that the interface's node appeared. 0 or a negative code.
i32 nQOKAL240_notifyUserspaceAddEvent(void* interfaceHandle);

}  // extern "C"

static_assert(offsetof(nQOKAL200_tDriverOperations, name) == 24);
static_assert(offsetof(nQOKAL200_tDriverOperations, open) == 40);
static_assert(offsetof(nQOKAL200_tDriverOperations, unload) == 80);
static_assert(offsetof(nQOKAL200_tDriverOperations, addDevice) == 88);
static_assert(offsetof(nQOKAL200_tDriverOperations, deleteDevice) == 120);
static_assert(offsetof(nQOKAL200_tPCIFunction, bus) == 16);
static_assert(offsetof(nQOKAL200_tPCIFunction, vendorID) == 22);
static_assert(offsetof(nQOKAL200_tPCIFunction, revision) == 30);
static_assert(offsetof(nQOKAL200_tPCIFunction, hasLegacyInterrupt) == 32);
static_assert(offsetof(nQOKAL200_tPCIFunction, interrupt) == 36);
static_assert(offsetof(nQOKAL200_tPCIFunction, resources) == 48);
static_assert(sizeof(nQOKAL200_tPCIResource) == 24);
