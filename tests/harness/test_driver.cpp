/*
 * Implements a small driver that entry installs into the layer's operations table and registers
 * with both the layer and the bus. For each PCI function, addDevice builds a Device that holds a
 * worker thread, the BAR 0 mapping, an interrupt service, a PDO, an interface and a bus-number
 * property, and hands that Device back as the context. removeDevice drives the PDO to removing,
 * undoes the setup in reverse and marks it gone; deleteDevice then waits for pdoRelease before
 * freeing the Device. Every callback bumps a field in the shared counters that tests read.
 */
#include "tests/harness/test_driver.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/platform/bds.h"
#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_socket.h"
#include "core/platform/qokal_usercopy.h"
#include "host/kal/interrupt_context.h"

namespace testdriver {
namespace {

// Shared by every device and callback; resetCounters rebuilds it in place.
Counters gCounters;
// Set only after layer registration succeeds, used to register interfaces, and cleared on unload.
nQOKAL200_tDriverOperations* gOperations = nullptr;

// The lock, released and pdoReleased fields form the handshake between pdoRelease, which sets the
// flag, and deleteDevice, which waits on it.
struct Device {
    void* kernelDevice;
    nQOKAL200_tPCIFunction* function;
    void* worker;
    nBDS_tPDO* pdo = nullptr;
    nBDS_tFDO fdo{};
    void* bar0 = nullptr;
    uint64_t bar0Size = 0;
    nQOKAL1400_tInterruptService service{};
    void* interfaceHandle = nullptr;
    void* propertyHandle = nullptr;
    std::mutex lock;
    std::condition_variable released;
    bool pdoReleased = false;
    int interfaceObject = 0;  // the open callback receives its address
};

// Null-terminated match list; its first entry is also placed in each PDO's identity.
const char* const kMatchList[] = {"pci:test", nullptr};
const char* const kMatchText = kMatchList[0];

void fdoNoOp(nBDS_tFDO*) {}
void fdoRemove(nBDS_tFDO*) { ++gCounters.fdoRemoves; }
void fdoEnumerate(nBDS_tFDO*) {}
const nBDS_tFDOOperations kFdoOperations = {sizeof(nBDS_tFDOOperations), fdoNoOp, fdoRemove, fdoEnumerate, {}};

void* insertFdo(nBDS_tPDO* pdo, void* context);
nBDS_tDriverDescriptor gDescriptor = {kName, insertFdo, kMatchList, {}};

// Reads the first pointer slot of the PDO extension, which addDevice fills right after creating
// the PDO.
Device* deviceOf(nBDS_tPDO* pdo) { return *static_cast<Device**>(pdo->extension); }

// Embeds the FDO in the Device, so it needs no allocation of its own and lives until deleteDevice.
void* insertFdo(nBDS_tPDO* pdo, void* context) {
    Device* device = deviceOf(pdo);
    device->fdo = {&kFdoOperations, &gDescriptor, pdo};
    nBDS_insertFDO(&device->fdo, context);
    ++gCounters.fdoInserts;
    return &device->fdo;
}

// The Device is fetched before the PDO is destroyed, because its pointer lives in the PDO's
// extension; 24 matches the size passed at creation.
void pdoRelease(nBDS_tPDO* pdo) {
    Device* device = deviceOf(pdo);
    nBDS_destroyPDO(pdo, 24);
    ++gCounters.releases;
    std::lock_guard<std::mutex> guard(device->lock);
    device->pdoReleased = true;
    device->released.notify_all();
}
const nBDS_tPDOOperations kPdoOperations = {sizeof(nBDS_tPDOOperations), pdoRelease, {}};

i32 isr(void* context) {
    ++gCounters.interrupts;
    if (hostkal::inInterruptContext()) ++gCounters.interruptsInContext;
    return 1;
}

// Takes the topology lock before the device lock and releases them in reverse, the same order
// addDevice uses.
void setTarget(nBDS_tPDO* pdo, u32 state) {
    nBDS_lockTopology("testdrv:target");
    nBDS_lockDevice(pdo, "nBDS_setPDOTargetState");
    nBDS_setPDOTargetState_nolock(pdo, state);
    nBDS_unlockDevice(pdo);
    nBDS_unlockTopology();
}

void removeDevice(void* handle) {
    auto* device = static_cast<Device*>(handle);
    ++gCounters.removes;
    if (device->pdo != nullptr) {
        setTarget(device->pdo, kBDSStateRemoving);
        // Polls for up to 2000 × 1 ms, about two seconds, then continues whether or not the state
        // was reached.
        for (int i = 0; i < 2000 && nBDS_getDeviceCurrentState(device->pdo) != kBDSStateRemoving; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    nQOKAL200_unregisterProperty(device->propertyHandle);
    device->propertyHandle = nullptr;
    nQOKAL200_unregisterDeviceInterface(device->interfaceHandle);
    device->interfaceHandle = nullptr;
    // Releases in the reverse order of addDevice; the PDO is set gone only after its resources are
    // released.
    nQOKAL100_relinquishInterrupt(device->function->interrupt, &device->service);
    nQOKAL230_unmapPhysicalFromKernel(device->bar0, 1);
    device->bar0 = nullptr;
    if (device->pdo != nullptr) setTarget(device->pdo, kBDSStateGone);
}

void deleteDevice(void* handle) {
    auto* device = static_cast<Device*>(handle);
    ++gCounters.deletes;
    if (device->pdo != nullptr) {
        std::unique_lock<std::mutex> guard(device->lock);
        // The predicate covers a release that happened before the wait began; the wait gives up
        // after 5 seconds.
        device->released.wait_for(guard, std::chrono::seconds(5), [device] { return device->pdoReleased; });
    }
    nBDS_removeWorkerThread(device->worker);
    delete device;
}

i32 addDevice(void* record, void*, void** context) {
    auto* function = static_cast<nQOKAL200_tPCIFunction*>(record);
    ++gCounters.adds;
    nQOAPALS100::tStatus status;
    // The worker is created first, so a failure returns before anything else is allocated.
    void* worker = nBDS_addWorkerThread(status);
    if (status.isFatal()) return nQOKALCodes::kResourceUnavailable;
    // kernelDevice comes from the incoming context, which is replaced by the Device at the end.
    auto* device = new Device{*context, function, worker};
    nQOKAL230_pciRequestMSI(function->osDevice, 1);
    device->bar0Size = function->resources[0].size;
    device->bar0 = nQOKAL230_mapPhysicalToKernel(function->resources[0].start, device->bar0Size, 1);
    device->service = {isr, device};
    nQOKAL1400_reserveInterrupt(function->interrupt, &device->service, kName, 1);

    nBDS_lockTopology("testdrv:create");
    nBDS_tPDO* root = nBDS_getRootDevice_nolock();
    nBDS_unlockTopology();
    // The 24-byte extension holds the Device pointer in slot 0 and the match text in slot 1.
    device->pdo = nBDS_createPDO(&kPdoOperations, &gDescriptor, root, 24);
    auto** extension = static_cast<void**>(device->pdo->extension);
    extension[0] = device;
    extension[1] = const_cast<char*>(kMatchText);
    device->pdo->identity = reinterpret_cast<const char* const*>(&extension[1]);

    device->interfaceHandle =
        nQOKAL240_registerDeviceInterface(gOperations, device->kernelDevice, kInterface, 0, &device->interfaceObject);
    nBDS_lockTopology("testdrv:link");
    nBDS_linkPDOToParent_nolock(device->pdo, nullptr);
    nBDS_lockDevice(device->pdo, "nBDS_setPDOTargetState");
    nBDS_setPDOTargetState_nolock(device->pdo, kBDSStateStarted);
    nBDS_unlockDevice(device->pdo);
    nBDS_unlockTopology();
    const u32 bus = function->bus;
    // Bus is copied into a 4-byte local so the property receives a u32.
    device->propertyHandle = nQOKAL200_registerProperty(kQOKALPropertyBus, device->kernelDevice, "pciBusNumber", &bus, 4);
    nQOKAL240_notifyUserspaceAddEvent(device->interfaceHandle);
    *context = device;
    return 0;
}

// Leaves context untouched.
i32 open(void*, void** context) {
    ++gCounters.opens;
    return 0;  // the session is the interface object itself
}

void close(void*) { ++gCounters.closes; }


// kNotify reads a 16-byte {cookie, port} record and sends a 48-byte zeroed message with the cookie
// in its first 8 bytes; the socket buffer is released here only if the send fails. Every other
// code first reads a 32-byte descriptor.
i32 ioControl(void* session, u32 code, u64 argument) {
    if (code == kNotify) {
        uint8_t record[16];
        const int copied = nQOKAL100_replicateInboundIOControlBuffer(record, reinterpret_cast<void*>(argument), 16);
        if (copied < 0) return copied;
        u32 port;
        std::memcpy(&port, record + 8, 4);
        void* buffer = nQOKAL250_createKernelSocketBuffer(48);
        if (buffer == nullptr) return nQOKALCodes::kMemoryFull;
        uint8_t message[48] = {};
        std::memcpy(message, record, 8);
        const i32 sent = nQOKAL250_kernelSocketSend(buffer, port, 1, message, sizeof message);
        if (sent < 0) nQOKAL250_releaseKernelSocketBuffer(buffer);
        return sent;
    }
    struct {
        u64 input, output;
        u32 inputSize, outputSize, bytesReturned, spare;
    } descriptor;
    const int copied =
        nQOKAL100_replicateInboundIOControlBuffer(&descriptor, reinterpret_cast<void*>(argument), sizeof descriptor);
    if (copied < 0) return copied;
    uint8_t buffer[256];
    u32 returned = 0;
    i32 result = 0;
    if (code == kEcho) {
        // Copies the smaller of the two sizes: input 300 and output 100 gives 100, while 300 and
        // 300 returns kBadSize.
        const u32 n = descriptor.inputSize < descriptor.outputSize ? descriptor.inputSize : descriptor.outputSize;
        if (n > sizeof buffer) return nQOKALCodes::kBadSize;
        result = nQOKAL100_replicateInboundIOControlBuffer(buffer, reinterpret_cast<void*>(descriptor.input), n);
        if (result == 0) {
            result = nQOKAL100_replicateOutboundIOControlBuffer(reinterpret_cast<void*>(descriptor.output), buffer, n);
        }
        if (result == 0) returned = n;
    } else {
        return nQOKALCodes::kNotSupported;
    }
    // Offset 24 is bytesReturned (8 + 8 + 4 + 4); it is written back only when bytes were actually
    // echoed.
    if (returned != 0) {
        nQOKAL100_replicateOutboundIOControlBuffer(reinterpret_cast<uint8_t*>(argument) + 24, &returned, 4);
    }
    return result;
}

// Layer unregistration comes first, then the bus destroys its devices before the descriptor is
// unregistered.
void unload(void* argument) {
    nQOKAL200_unregisterDriver(argument);
    nBDS_prepareToUnloadAndDestroyDevices(&gDescriptor);
    nBDS_unregisterDriver(&gDescriptor);
    gOperations = nullptr;
}

}  // namespace

Counters& counters() { return gCounters; }

// Atomics cannot be assigned, so the object is destroyed and constructed again in place.
void resetCounters() {
    gCounters.~Counters();
    new (&gCounters) Counters;
}

// If layer registration fails, the code is returned before gOperations is set or the bus
// descriptor is registered.
i32 entry(nQOKAL200_tDriverOperations* operations) {
    operations->name = kName;
    operations->open = open;
    operations->close = close;
    operations->ioControl = ioControl;
    operations->unload = unload;
    operations->addDevice = addDevice;
    operations->removeDevice = removeDevice;
    operations->deleteDevice = deleteDevice;
    const i32 code = nQOKAL200_registerDriver(operations);
    if (code < 0) return code;
    gOperations = operations;
    nBDS_registerDriver(&gDescriptor);
    return code;
}

}  // namespace testdriver
