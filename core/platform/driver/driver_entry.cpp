// The driver's one export and everything it hands to the abstraction layer and the bus services: the
// driver-operations callbacks (add, remove and delete of a device; open, close, read, write, ioctl,
// map, unmap), the bus-services descriptor with its FDO and PDO operations, the device tables the
// build tooling reads and the version record.
#include <cstddef>

#include "core/basecard/tessor_device.h"
#include "core/platform/bds.h"
#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/driver/pci_device.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_driver.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/qokal_usercopy.h"
#include "core/platform/qokal_usermap.h"
#include "core/platform/rtl.h"
#include "core/platform/startup.h"
#include "core/platform/status_translation.h"

using namespace nQOAPALS100;
using namespace nVEXAK000::nQOAPAL000;
namespace board = nVEXAK000::board;

// ---- Device tables and version record -------------------------------------------------------------------

#define VEXAK_ID_VARNEL "0x7E5A 0xB160 0x7E5A 0x7A01 none none"
#define VEXAK_ID_TESSOR "0x7E5A 0xB160 0x7E5A 0x7A02 none none"
#define VEXAK_ID_PELLIN "0x7E5A 0xB160 0x7E5A 0x7A03 none none"

namespace {

// Compares two NUL-terminated texts at compile time by stepping both while they agree and are not
// at an end. They are equal only if both stop on the same character, so "ab" against "abc" stops
// on '\0' against 'c' and gives false.
constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}
// The table texts are literals; they must say what the identity header says.
static_assert(sameText(VEXAK_ID_VARNEL, board::kIdentities[0].pciIDText));
static_assert(sameText(VEXAK_ID_TESSOR, board::kIdentities[1].pciIDText));
static_assert(sameText(VEXAK_ID_PELLIN, board::kIdentities[2].pciIDText));
// Each match text must be the ID text with the same "pci:" prefix that gDeviceIDTable puts before
// every entry; only the second identity is checked this way.
static_assert(sameText("pci:" VEXAK_ID_TESSOR, board::kIdentities[1].matchText));

}  // namespace

extern "C" {
// The used attribute keeps this array in the object although nothing in this file refers to it.
// Between its begin and end marker lines it lists one "pci:"-prefixed identity per line, in the
// order of board::kIdentities.
__attribute__((used)) const char gDeviceIDTable[] =
    "nQOBDS100_beginDeviceIDTable\n"
    "pci:" VEXAK_ID_VARNEL
    "\n"
    "pci:" VEXAK_ID_TESSOR
    "\n"
    "pci:" VEXAK_ID_PELLIN
    "\n"
    "nQOBDS100_endDeviceIDTable\n";

// The same three IDs without the prefix, between their own pair of marker lines.
__attribute__((used)) const char gPCIIDTable[] =
    "nQOKAL200_beginPCIIDTable\n" VEXAK_ID_VARNEL "\n" VEXAK_ID_TESSOR "\n" VEXAK_ID_PELLIN
    "\n"
    "nQOKAL200_endPCIIDTable\n";

// One version text shared by the product version, file version and internal name records below.
#define VEXAK_VERSION "1.0.0f1"
// Each version record is a single "key=value" text under the nQOVersion_ prefix, kept in the
// object by the used attribute like the tables.
__attribute__((used)) const char gVersionCompanyName[] = "nQOVersion_CompanyName=Quellant";
__attribute__((used)) const char gVersionLegalCopyright[] = "nQOVersion_LegalCopyright=Copyright Quellant";
__attribute__((used)) const char gVersionProductName[] = "nQOVersion_ProductName=VEXAK";
__attribute__((used)) const char gVersionOriginalFilename[] =
    "nQOVersion_OriginalFilename=vexak-unversioned.o";
__attribute__((used)) const char gVersionFileDescription[] =
    "nQOVersion_FileDescription=Driver core of the basecard RF instrument";
__attribute__((used)) const char gVersionProductVersion[] = "nQOVersion_ProductVersion=" VEXAK_VERSION;
__attribute__((used)) const char gVersionFileVersion[] = "nQOVersion_FileVersion=" VEXAK_VERSION;
__attribute__((used)) const char gVersionInternalName[] = "nQOVersion_InternalName=VEXAK " VEXAK_VERSION;
__attribute__((used)) const char gVersionComments[] =
    "nQOVersion_Comments=built " __DATE__ " " __TIME__ ", release configuration";
}

namespace {

// The same name goes into the kernel operations, the bus descriptor and each device descriptor's
// bus name.
constexpr const char* kDriverName = "vexak";
// Passed to both nBDS_createPDO and nBDS_destroyPDO; it must equal the size of tPDOExtension,
// which is asserted below.
constexpr u64 kPDOExtensionSize = 24;
constexpr u32 kIoctlDescriptorSize = 32;
// driverIoControl handles these two codes before the generic descriptor path. For the destroy
// code, the ioctl argument is the notifier identifier itself, not a user pointer.
constexpr u32 kCodeCreateNotifier = 0x4010FF00;
constexpr u32 kCodeDestroyNotifier = 0xFF01;
// 100000 microseconds, so the removal waits poll ten times a second.
constexpr u32 kRemovalPollMicroseconds = 100000;

// One match text per identity and a null end marker, handed to the bus through gDriverDescriptor.
const char* const gDeviceMatchList[] = {board::kIdentities[0].matchText, board::kIdentities[1].matchText,
                                        board::kIdentities[2].matchText, nullptr};

// Set just before kernel registration and cleared on failure or unload. driverAddDevice passes it
// when it registers device interfaces.
nQOKAL200_tDriverOperations* gDriverOperations = nullptr;

void* busInsertFDO(nBDS_tPDO* pdo, void* insertionContext);
void fdoNoOp(nBDS_tFDO* fdo) {}
void removeFDOWaitForChildren(nBDS_tFDO* fdo);
void fdoEnumerateChildren(nBDS_tFDO* fdo);
void pdoRelease(nBDS_tPDO* pdo);

// Registered with the bus only after kernel registration succeeds, and unregistered on unload
// after the bus has destroyed its devices.
nBDS_tDriverDescriptor gDriverDescriptor = {kDriverName, &busInsertFDO, gDeviceMatchList, {}};
// Each operation table begins with its own size. Insertion needs no work here, so that slot gets
// fdoNoOp.
const nBDS_tFDOOperations gFDOOperations = {
    sizeof(nBDS_tFDOOperations), &fdoNoOp, &removeFDOWaitForChildren, &fdoEnumerateChildren, {}};
const nBDS_tPDOOperations gPDOOperations = {sizeof(nBDS_tPDOOperations), &pdoRelease, {}};

// The PDO's 24-byte extension.
struct tPDOExtension {
    // The device this PDO stands for, set by createAndInitializeDevice and read back by
    // busInsertFDO and pdoRelease.
    tPCIDevice* device;
    // The PDO's identity pointer points at this field, so the bus reads the match text through the
    // extension for as long as the PDO lives.
    const char* matchText;
    u64 zero;
};
static_assert(sizeof(tPDOExtension) == kPDOExtensionSize);

// The extension is the kPDOExtensionSize bytes requested from nBDS_createPDO.
tPDOExtension* extensionOf(nBDS_tPDO* pdo) {
    return static_cast<tPDOExtension*>(pdo->extension);
}

// The 32-byte ioctl descriptor.
struct tIoctlDescriptor {
    // User-space address of the input buffer, handed to decodeIOControl as a pointer without being
    // copied here.
    u64 input;
    u64 output;
    u32 inputSize;
    u32 outputSize;
    // The only field written back to the user, at the offset asserted below.
    u32 bytesReturned;
    u32 unused;
};
static_assert(sizeof(tIoctlDescriptor) == kIoctlDescriptorSize);
static_assert(offsetof(tIoctlDescriptor, bytesReturned) == 24);

// Copied in from the user for the create-notifier code. cookie and port become tIONotifierParams,
// and type chooses the notifier kind.
struct tNotifierRecord {
    u64 cookie;
    u32 port;
    u32 type;
};
static_assert(sizeof(tNotifierRecord) == 16);

// Every callback that returns an i32 passes its tStatus through here, so a status code becomes a
// kernel return code.
i32 kernelCode(const tStatus& status) {
    return toKernelStatus(status.getCode());
}

// ---- Bus services ---------------------------------------------------------------------------------

void* busInsertFDO(nBDS_tPDO* pdo, void* insertionContext) {
    // The FDO lives inside the device's bus part, so nothing is allocated here. The FDO returned
    // is the one just inserted.
    tPCIDevice* device = extensionOf(pdo)->device;
    nBDS_tFDO& fdo = device->getBusPart()->fdo;
    fdo.operations = &gFDOOperations;
    fdo.descriptor = &gDriverDescriptor;
    fdo.pdo = pdo;
    nBDS_insertFDO(&fdo, insertionContext);
    return &fdo;
}

// The device is read before the PDO is destroyed because the extension goes with it. Signalling
// comes last so that driverDeleteDevice, which waits on this event, lets the device go only after
// the PDO is gone.
void pdoRelease(nBDS_tPDO* pdo) {
    tPCIDevice* device = extensionOf(pdo)->device;
    nBDS_destroyPDO(pdo, kPDOExtensionSize);
    device->getPDOReleasedEvent().signal();
}

// Works in two phases. First it marks every child Gone under the topology lock, taking each
// child's own lock around the change. Then it polls every 100 ms until the child list is empty,
// dropping the topology lock during each sleep so the children can detach.
void removeFDOWaitForChildren(nBDS_tFDO* fdo) {
    nBDS_tPDO* pdo = fdo->pdo;
    nBDS_lockTopology("tDevice::insertChildDevice");
    for (nBDS_tPDO* child = nBDS_getNextChild_nolock(pdo, nullptr); child != nullptr;
         child = nBDS_getNextChild_nolock(pdo, child)) {
        nBDS_lockDevice(child, "nBDS_setPDOTargetState");
        nBDS_setPDOTargetState_nolock(child, kBDSStateGone);
        nBDS_unlockDevice(child);
    }
    nBDS_unlockTopology();
    for (;;) {
        nBDS_lockTopology("tDevice::removeFDOWaitForChildren");
        const bool none = nBDS_getNextChild_nolock(pdo, nullptr) == nullptr;
        nBDS_unlockTopology();
        if (none) return;
        nQOKAL250_sleepTimeout(kRemovalPollMicroseconds);
    }
}

// Children are enumerated with an event that carries no session.
void fdoEnumerateChildren(nBDS_tFDO* fdo) {
    const tEventDescriptor event{nullptr};
    tDevice::fromFDO(fdo)->enumerateChildren(event);
}

// Wraps the _nolock setter in the per-device lock, so the caller must not already hold that lock.
void setTargetState(nBDS_tPDO* pdo, u32 state) {
    nBDS_lockDevice(pdo, "nBDS_setPDOTargetState");
    nBDS_setPDOTargetState_nolock(pdo, state);
    nBDS_unlockDevice(pdo);
}

// ---- Properties ---------------------------------------------------------------------------------------

void publishProperties(u32 kind, void* handle, tPropertyRecord** list, tStatus& status) {
    // Once status is fatal, each later call does nothing, so chained publications skip the rest
    // after a failure. A null list means there are no properties.
    if (status.isFatal() || list == nullptr) return;
    for (tPropertyRecord** at = list; *at != nullptr; ++at) {
        tPropertyRecord& record = **at;
        const void* value = &record.value;
        u64 size = 0;
        // 32-bit types are narrowed into a local so that 4 bytes are registered; a kTypeU32 record
        // holding 0x100000005 registers 5.
        u32 narrow = 0;
        switch (record.type) {
            case tPropertyRecord::kTypeI32:
            case tPropertyRecord::kTypeU32:
                narrow = static_cast<u32>(record.value);
                value = &narrow;
                size = 4;
                break;
            case tPropertyRecord::kTypeI64:
            case tPropertyRecord::kTypeU64:
                // 64-bit values are registered in place from record.value, 8 bytes long.
                size = 8;
                break;
            case tPropertyRecord::kTypeText: {
                // record.value holds a text pointer. A null pointer is registered as empty text,
                // and the size counts the terminator, so "abc" registers 4 bytes.
                const char* text = reinterpret_cast<const char*>(record.value);
                value = text != nullptr ? text : "";
                size = qort::strlen(static_cast<const char*>(value)) + 1;
                break;
            }
            case tPropertyRecord::kTypeBlock:
                // For a block, second holds the address and value holds the length, cut to 32
                // bits.
                value = reinterpret_cast<const void*>(record.second);
                size = static_cast<u32>(record.value);
                break;
            // Any other type registers record.value with size 0.
            default:
                break;
        }
        record.handle = nQOKAL200_registerProperty(kind, handle, record.name, value, size);
        if (record.handle == nullptr) {
            // Withdraw the list and forget every handle, so that removal cannot withdraw them again.
            for (tPropertyRecord** undo = list; *undo != nullptr; ++undo) {
                nQOKAL200_unregisterProperty((*undo)->handle);
                (*undo)->handle = nullptr;
            }
            // Every registration failure is reported as kStatusInvalidParameter, and the rest of
            // the list is not attempted.
            QO_SET_STATUS(status, kStatusInvalidParameter);
            return;
        }
    }
}

// Counts up to the null end marker, then unregisters in reverse order of publication. Every handle
// is cleared, so a second call on the same list unregisters nothing.
void withdrawProperties(tPropertyRecord** list) {
    if (list == nullptr) return;
    u64 count = 0;
    while (list[count] != nullptr) ++count;
    while (count-- != 0) {
        // A failed publication already withdrew its list and cleared the handles.
        if (list[count]->handle != nullptr) nQOKAL200_unregisterProperty(list[count]->handle);
        list[count]->handle = nullptr;
    }
}

// ---- Device arrival and departure -------------------------------------------------------------------------

tPCIDevice* createAndInitializeDevice(tPCIDeviceDescriptor& descriptor, const char* matchText,
                                      tStatus& status) {
    // The worker thread is made first and handed over through the descriptor. If the allocation
    // below fails, no destructor runs, so the thread has to be removed here.
    descriptor.bus.worker = nBDS_addWorkerThread(status);
    if (status.isFatal()) return nullptr;
    auto* device = new (status, true) nVEXAK000::tTessorDevice(descriptor, status);
    if (device == nullptr) {
        nBDS_removeWorkerThread(descriptor.bus.worker);
        return nullptr;
    }
    // The allocation can succeed while the constructor still reports a fatal status, for example
    // from the slot path.
    if (status.isFatal()) {
        delete device;  // its destructor removes the worker thread
        return nullptr;
    }
    const tEventDescriptor event{nullptr};
    device->initialize(event, status);
    if (status.isFatal()) {
        delete device;
        return nullptr;
    }
    // Only the root lookup needs the topology lock. The PDO is created afterwards without it and
    // is not linked until driverAddDevice has registered the interfaces.
    nBDS_lockTopology("apal:createAndInitializeDevice");
    nBDS_tPDO* root = nBDS_getRootDevice_nolock();
    nBDS_unlockTopology();
    nBDS_tPDO* pdo = nBDS_createPDO(&gPDOOperations, &gDriverDescriptor, root, kPDOExtensionSize);
    if (pdo == nullptr) {
        delete device;
        QO_SET_STATUS(status, kStatusMemoryFull);
        return nullptr;
    }
    tPDOExtension* extension = extensionOf(pdo);
    extension->device = device;
    extension->matchText = matchText;
    extension->zero = 0;
    // The identity pointer is aimed at the extension's own matchText field.
    pdo->identity = &extension->matchText;
    device->setPDO(pdo);
    return device;
}

// Returns early once the device is NotPresent, so a second call does nothing. The order is: move
// the PDO to Removing and wait for it, withdraw interface, device and bus properties, change the
// PnP state, then unregister the interfaces in reverse order.
void removeDevice(tPCIDevice* device) {
    if (device->getPnPState() == kPnPStateNotPresent) return;
    if (nBDS_tPDO* pdo = device->getPDO()) {
        setTargetState(pdo, kBDSStateRemoving);
        while (nBDS_getDeviceCurrentState(pdo) != kBDSStateRemoving)
            nQOKAL250_sleepTimeout(kRemovalPollMicroseconds);
    }
    tDeviceInterface** interfaces = device->getDeviceInterfaces();
    if (interfaces != nullptr) {
        for (tDeviceInterface** at = interfaces; *at != nullptr; ++at)
            withdrawProperties((*at)->getProperties());
    }
    withdrawProperties(device->getDeviceProperties());
    withdrawProperties(device->getBusProperties());
    const tEventDescriptor event{nullptr};
    tStatus own;
    // The removal carries on whatever this reports, so the local status is not looked at.
    device->changePnPState(event, kPnPStateNotPresent, 1, false, own);
    if (interfaces != nullptr) {
        u64 count = 0;
        while (interfaces[count] != nullptr) ++count;
        while (count-- != 0) {
            // Interfaces whose registration failed or was undone carry no handle.
            if (interfaces[count]->getHandle() != nullptr)
                nQOKAL200_unregisterDeviceInterface(interfaces[count]->getHandle());
            interfaces[count]->setHandle(nullptr);
        }
    }
}

// After removal the PDO is set to Gone, so the bus can release it; that calls pdoRelease, which
// signals the event driverDeleteDevice waits on.
void driverRemoveDevice(void* context) {
    auto* device = static_cast<tPCIDevice*>(context);
    removeDevice(device);
    if (nBDS_tPDO* pdo = device->getPDO()) setTargetState(pdo, kBDSStateGone);
}

// Waits only while the device still has a PDO. When driverAddDevice destroys the PDO itself, it
// clears the pointer first, so this does not wait for ever on an event that will never come.
void driverDeleteDevice(void* context) {
    auto* device = static_cast<tPCIDevice*>(context);
    if (device->getPDO() != nullptr) {
        tStatus scratch;
        device->getPDOReleasedEvent().wait(kWaitForever, false, scratch);
    }
    // Sessions still open keep the device until their close.
    device->dropReference();
}

// On entry *context holds the kernel's device handle. On success it is replaced by the device, and
// on failure it is set to null after the same remove and delete steps the kernel would call.
i32 driverAddDevice(void* functionRecord, void* unused, void** context) {
    const auto& function = *static_cast<const nQOKAL200_tPCIFunction*>(functionRecord);
    tStatus status;
    tPCIDeviceDescriptor descriptor;
    // Zeroing leaves unused resource slots, both counts, the link fields and the interrupt fields
    // at 0.
    qort::memset(&descriptor, 0, sizeof descriptor);
    descriptor.kind = 1;
    descriptor.vendorID = function.vendorID;
    descriptor.deviceID = function.deviceID;
    descriptor.subsystemVendorID = function.subsystemVendorID;
    descriptor.subsystemID = function.subsystemID;
    descriptor.revision = static_cast<u8>(function.revision);
    descriptor.busNumber = static_cast<u8>(function.bus);
    descriptor.deviceNumber = static_cast<u8>(function.device);
    descriptor.functionNumber = static_cast<u8>(function.function);
    descriptor.numaNode = nQOKAL1_getDeviceNUMANode(function.osDevice);
    // I/O and memory resources are appended to their own lists in slot order and also recorded by
    // slot in bars, while rawBARs keeps the low 32 bits of every slot. With memory in slots 0 and
    // 2 only, memory[1] is slot 2, so tPCIDevice's BAR indexes count memory resources, not slots.
    for (u32 i = 0; i < tPCIDeviceDescriptor::kResourceCount; ++i) {
        const nQOKAL200_tPCIResource& resource = function.resources[i];
        if ((resource.flags & kQOKALResourceIO) != 0) {
            descriptor.io[descriptor.ioCount++] = {resource.start, resource.size, 0};
            descriptor.bars[i] = {resource.start, resource.size, tBARResource::kIo, 0};
        } else if ((resource.flags & kQOKALResourceMemory) != 0) {
            descriptor.memory[descriptor.memoryCount++] = {resource.start, resource.size, 0};
            descriptor.bars[i] = {resource.start, resource.size, tBARResource::kMemory, 0};
        }
        descriptor.rawBARs[i] = {static_cast<u32>(resource.start), static_cast<u32>(resource.size)};
    }
    // A legacy interrupt is recorded first; a granted MSI below replaces it.
    if (function.hasLegacyInterrupt != 0) {
        descriptor.interruptNumber = function.interrupt;
        descriptor.interruptKind = tPCIDeviceDescriptor::kInterruptLegacy;
    }
    descriptor.bus.kernelDevice = *context;
    descriptor.bus.osDevice = function.osDevice;
    descriptor.bus.name = kDriverName;

    tPCIDevice* device = nullptr;
    const char* matchText = nullptr;
    // Takes the first identity whose value equals the descriptor's. An unknown device gets
    // kStatusInvalidParameter and is never created.
    for (const board::tIdentity& identity : board::kIdentities) {
        if (descriptor.identity() == board::identityValue(identity)) {
            matchText = identity.matchText;
            break;
        }
    }
    if (matchText == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
    } else {
        // MSI is requested only for a matched device, and a return of 0 means it was granted.
        if (nQOKAL230_pciRequestMSI(function.osDevice, 1) == 0) {
            descriptor.msiGranted = 1;
            descriptor.interruptKind = tPCIDeviceDescriptor::kInterruptMSI;
            descriptor.interruptNumber = function.interrupt;  // now the vector
        }
        device = createAndInitializeDevice(descriptor, matchText, status);
    }

    const tEventDescriptor event{nullptr};
    // The device goes Ready before its interfaces are registered, so the kernel sees interfaces
    // only on a ready device.
    if (status.isNotFatal()) {
        *context = device;
        device->changePnPState(event, kPnPStateReady, 0, false, status);
    }
    tDeviceInterface** interfaces = status.isNotFatal() ? device->getDeviceInterfaces() : nullptr;
    if (interfaces != nullptr) {
        for (u32 i = 0; interfaces[i] != nullptr; ++i) {
            // The interface index and the interface itself are registered together; driverOpen
            // later receives that interface through its context.
            void* handle = nQOKAL240_registerDeviceInterface(gDriverOperations, descriptor.bus.kernelDevice,
                                                             interfaces[i]->getName(), i, interfaces[i]);
            interfaces[i]->setHandle(handle);
            if (handle != nullptr) continue;
            // Undo the registrations and the PDO and forget both, so that the unwinding below neither
            // unregisters twice nor touches or waits for the destroyed PDO.
            while (i-- != 0) {
                nQOKAL200_unregisterDeviceInterface(interfaces[i]->getHandle());
                interfaces[i]->setHandle(nullptr);
            }
            // The PDO was never linked to a parent, so it is destroyed directly rather than
            // through the bus state changes.
            nBDS_destroyPDO(device->getPDO(), kPDOExtensionSize);
            device->setPDO(nullptr);
            QO_SET_STATUS(status, kStatusMemoryFull);
            break;
        }
    }
    // The topology lock is taken before the device lock, the same order removeFDOWaitForChildren
    // uses.
    if (status.isNotFatal()) {
        nBDS_tPDO* pdo = device->getPDO();
        nBDS_lockTopology("apal:createAndInitializeDevice");
        nBDS_linkPDOToParent_nolock(pdo, nullptr);
        nBDS_lockDevice(pdo, "nBDS_setPDOTargetState");
        nBDS_setPDOTargetState_nolock(pdo, kBDSStateStarted);
        nBDS_unlockDevice(pdo);
        nBDS_unlockTopology();
        // Refreshed before publishing, so the records hold the link values and the list length
        // fits the link width.
        device->updateBusProperties();
        publishProperties(kQOKALPropertyBus, descriptor.bus.kernelDevice, device->getBusProperties(), status);
        publishProperties(kQOKALPropertyDevice, descriptor.bus.kernelDevice, device->getDeviceProperties(),
                          status);
        // Each interface's properties are registered under that interface's handle, and the loop
        // stops at the first fatal status.
        for (tDeviceInterface** at = interfaces; status.isNotFatal() && *at != nullptr; ++at) {
            if ((*at)->getProperties() != nullptr) {
                publishProperties(kQOKALPropertyInterface, (*at)->getHandle(), (*at)->getProperties(),
                                  status);
            }
        }
    }
    // Add events go out only after every registration and publication has succeeded.
    if (status.isNotFatal()) {
        for (tDeviceInterface** at = interfaces; *at != nullptr; ++at) {
            nQOKAL240_notifyUserspaceAddEvent((*at)->getHandle());
        }
        return kernelCode(status);
    }
    // Reuses the kernel's remove and delete callbacks. removeDevice does nothing if the device
    // never reached Ready, and driverDeleteDevice drops the device's reference.
    if (device != nullptr) {
        driverRemoveDevice(device);
        driverDeleteDevice(device);
    }
    *context = nullptr;
    return kernelCode(status);
}

// ---- Open files ---------------------------------------------------------------------------------------

tDeviceCore* deviceOf(tSession* session) {
    return session->getInterface()->getDevice();
}

// On entry *context holds the interface registered in driverAddDevice; on success it becomes the
// session. A failed open drops the reference it took, and a successful one also counts the open
// session.
i32 driverOpen(void* unused, void** context) {
    auto* interface = static_cast<tDeviceInterface*>(*context);
    tDeviceCore* device = interface->getDevice();
    tStatus status;
    const tEventDescriptor event{nullptr};
    // Held from before the session exists, so that a removal racing this open cannot free the device
    // under it.
    device->addReference();
    tSession* session = device->createSession(event, interface, status);
    if (status.isNotFatal()) {
        device->addOpenSession();
        *context = session;
    } else {
        device->dropReference();
    }
    return kernelCode(status);
}

// Closes with an event that carries the session, then finishes the close through
// finishCloseSession.
void driverClose(void* context) {
    auto* session = static_cast<tSession*>(context);
    tDeviceCore* device = deviceOf(session);
    const tEventDescriptor event{session};
    device->closeSession(event);
    finishCloseSession(device, session);
}

// The user pointer is wrapped in a tUserBuffer tied to the session's event. The byte count is
// written back even when the status is fatal.
i32 driverRead(void* context, void* userBuffer, u64 size, void* unused, u64* byteCount) {
    auto* session = static_cast<tSession*>(context);
    const tEventDescriptor event{session};
    tStatus status;
    tUserBuffer buffer(event, userBuffer, size);
    *byteCount = deviceOf(session)->read(event, buffer, status);
    return kernelCode(status);
}

i32 driverWrite(void* context, void* userBuffer, u64 size, void* unused, u64* byteCount) {
    auto* session = static_cast<tSession*>(context);
    const tEventDescriptor event{session};
    tStatus status;
    tUserBuffer buffer(event, userBuffer, size);
    *byteCount = deviceOf(session)->write(event, buffer, status);
    return kernelCode(status);
}

i32 driverIoControl(void* context, u32 code, u64 argument) {
    auto* session = static_cast<tSession*>(context);
    const tEventDescriptor event{session};
    tDeviceCore* device = deviceOf(session);
    void* user = reinterpret_cast<void*>(argument);
    // Always returns 0, whatever the destroy does.
    if (code == kCodeDestroyNotifier) {
        device->destroyIONotifier(event, static_cast<u32>(argument));
        return 0;
    }
    if (code == kCodeCreateNotifier) {
        tNotifierRecord record;
        qort::memset(&record, 0, sizeof record);
        tStatus status;
        const i64 copied =
            fromKernelStatus(nQOKAL100_replicateInboundIOControlBuffer(&record, user, sizeof record));
        // A failed copy is recorded in status before createIONotifier is called with that status.
        if (copied != 0) QO_SET_STATUS(status, copied);
        const tIONotifierParams params{record.cookie, record.port};
        device->createIONotifier(event, record.type, params, status);
        return kernelCode(status);
    }
    tIoctlDescriptor descriptor;
    // A negative kernel code from the copy is returned as it is, without going through tStatus.
    const i32 copied = nQOKAL100_replicateInboundIOControlBuffer(&descriptor, user, sizeof descriptor);
    if (copied < 0) return copied;
    descriptor.bytesReturned = 0;
    tStatus status;
    const u64 count = session->getInterface()->decodeIOControl(
        event, code, reinterpret_cast<const void*>(descriptor.input), descriptor.inputSize,
        reinterpret_cast<void*>(descriptor.output), descriptor.outputSize, status);
    // The count is cut to 32 bits, so 0x100000010 reports 16. Only this field goes back to the
    // user, and only when it is not 0, even after a fatal status.
    descriptor.bytesReturned = static_cast<u32>(count);
    const i32 result = kernelCode(status);
    if (descriptor.bytesReturned != 0) {
        nQOKAL100_replicateOutboundIOControlBuffer(
            static_cast<u8*>(user) + offsetof(tIoctlDescriptor, bytesReturned), &descriptor.bytesReturned,
            sizeof descriptor.bytesReturned);
    }
    return result;
}

// *mapped and *mapObject are set only when the device maps the memory. The object stored is handed
// back later to driverUnmapMemory.
i32 driverMapMemory(void* context, u16 region, void* userMap, u32* mapped, void** mapObject) {
    auto* session = static_cast<tSession*>(context);
    const tEventDescriptor event{session};
    tStatus allocation;
    // Chooses access 16 when the mode has the bit of value 2 set, and 8 otherwise.
    const u32 access = (nQOKAL220_tUserMemMap_getAccessMode(userMap) & 2) != 0 ? 16 : 8;
    auto* map =
        new (allocation, true) tUserMemoryMap(nQOKAL220_tUserMemMap_getSize(userMap), region, access, userMap,
                                              nQOKAL220_tUserMemMap_getVirtualAddress(userMap), session);
    // Nothing is mapped: the caller must not take the answer for a mapping.
    if (map == nullptr) return kernelCode(allocation);
    tStatus status;
    deviceOf(session)->mapMemory(event, *map, status);
    if (status.isNotFatal()) {
        *mapObject = map;
        *mapped = 1;
    } else {
        delete map;
    }
    return kernelCode(status);
}

// Finds the device through the map's session, then frees the map that driverMapMemory allocated.
void driverUnmapMemory(void* context) {
    auto* map = static_cast<tUserMemoryMap*>(context);
    const tEventDescriptor event{map->getSession()};
    deviceOf(map->getSession())->unmapMemory(event, *map);
    delete map;
}

// Undoes the entry in reverse order: first kernel unregistration, then the bus destroys its
// devices, then the bus descriptor is unregistered, and the runtime is shut down last.
void driverUnload(void* argument) {
    nQOKAL200_unregisterDriver(argument);
    nBDS_prepareToUnloadAndDestroyDevices(&gDriverDescriptor);
    nBDS_unregisterDriver(&gDriverDescriptor);
    gDriverOperations = nullptr;
    uninitializeRunTime();
}

}  // namespace

// The runtime comes up before anything else. The global is set before kernel registration and
// reset with the runtime if that fails. Bus registration follows only a successful kernel
// registration, and its result is not checked.
extern "C" __attribute__((visibility("default"))) i32 nQOAPAL200_driverEntry(
    nQOKAL200_tDriverOperations* operations) {
    initializeRunTime();
    operations->name = kDriverName;
    operations->open = &driverOpen;
    operations->close = &driverClose;
    operations->read = &driverRead;
    operations->write = &driverWrite;
    operations->ioControl = &driverIoControl;
    operations->unload = &driverUnload;
    operations->addDevice = &driverAddDevice;
    operations->removeDevice = &driverRemoveDevice;
    operations->mapMemory = &driverMapMemory;
    operations->unmapMemory = &driverUnmapMemory;
    operations->deleteDevice = &driverDeleteDevice;
    gDriverOperations = operations;
    const i32 result = nQOKAL200_registerDriver(operations);
    if (result < 0) {
        gDriverOperations = nullptr;
        uninitializeRunTime();
        return result;
    }
    nBDS_registerDriver(&gDriverDescriptor);
    return result;
}
