// Controls of the host's platform services for tests, the harness and tools: registered drivers,
// device interfaces, properties and add events; user memory and copy failures; notification queues;
// user maps; deferred procedure calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/qokal_driver.h"

namespace hosthw {
class PciFunction;
}

namespace hostkal {

// ---- Drivers, interfaces, properties -------------------------------------------------------------

// The registered driver of that name (any when empty), or null.
nQOKAL200_tDriverOperations* registeredDriver(const std::string& name = "");
// Fails the next nQOKAL200_registerDriver with code (0 switches it off).
void failDriverRegistration(int32_t code);

struct InterfaceRecord {
    void* handle;
    void* kernelDevice;
    std::string name;
    uint32_t index;
    void* object;  // what the open callback receives
    nQOKAL200_tDriverOperations* operations;
};
std::vector<InterfaceRecord> interfaces();
// The occurrence-th registered interface of that name (0: the first registered).
std::optional<InterfaceRecord> findInterface(const std::string& name, size_t occurrence = 0);
// Fails the nth interface registration from now (1 = the next); 0 switches it off.
void failInterfaceRegistrationAt(uint64_t nth);

struct PropertyRecord {
    void* handle;
    uint32_t kind;
    void* owner;  // the kernel device (kinds 0, 1) or the interface handle (kind 2)
    std::string name;
    std::vector<uint8_t> value;
};
std::vector<PropertyRecord> properties();
std::optional<PropertyRecord> findProperty(void* owner, const std::string& name);
void failPropertyRegistrationAt(uint64_t nth);

// Interface names that nQOKAL240_notifyUserspaceAddEvent announced, in order.
std::vector<std::string> addEvents();
// Forgets the add events and switches the registration failures off.
void clearAddEvents();

// ---- Devices the layer bound to a driver ---------------------------------------------------------

// The layer's handle of a device, which add-device receives in its context word.
void* createKernelDevice(const std::string& name, hosthw::PciFunction* function);
void destroyKernelDevice(void* kernelDevice);
std::string kernelDeviceName(void* kernelDevice);

struct BoundDevice {
    void* kernelDevice;
    void* device;  // what add-device stored in its context word
    nQOKAL200_tDriverOperations* operations;
    hosthw::PciFunction* function;
};
void bindDevice(const BoundDevice& bound);
// Forgets the binding of device; false when it was not bound.
bool unbindDevice(void* device);
std::vector<BoundDevice> boundDevices(const std::string& driverName = "");

// ---- Hardware access -----------------------------------------------------------------------------

// 8-, 16- and 32-bit memory accesses made through the layer so far, to models or plain memory.
uint64_t memoryAccessCount();

// ---- User memory ---------------------------------------------------------------------------------

// Copies to and from user space succeed only inside registered ranges.
void registerUserRange(const void* start, uint64_t size);
void unregisterUserRange(const void* start);
bool isUserRange(const void* start, uint64_t size);
// Whether every byte of [start, start + size) lies in registered ranges (one or several adjacent).
bool isUserMemory(const void* start, uint64_t size);
// Fails the nth user copy from now (1 = the next) with code; 0 switches it off.
void failUserCopyAt(uint64_t nth, int code = -51401);
uint64_t userCopyCount();
enum class UserCopyDirection { inbound, outbound };
// The next copy in that direction fails with code (a layer code; 0 switches it off).
void failNextUserCopy(UserCopyDirection direction, int code);
struct UserCopyCounters {
    uint64_t inboundCalls;
    uint64_t inboundBytes;
    uint64_t outboundCalls;
    uint64_t outboundBytes;
};
UserCopyCounters userCopyCounters();
// Unit tests of the marshalling code, which pass their own buffers as user memory, may let every
// non-null address count as registered.
void setAllMemoryIsUser(bool all);
void resetUserCopyCounters();

// A registered range for the lifetime of the object.
class UserRange {
public:
    UserRange(const void* start, uint64_t size) : start_(start) { registerUserRange(start, size); }
    ~UserRange() { unregisterUserRange(start_); }
    UserRange(const UserRange&) = delete;
    UserRange& operator=(const UserRange&) = delete;

private:
    const void* start_;
};

// ---- Notifications -------------------------------------------------------------------------------

struct Notification {
    uint32_t port;
    uint32_t type;
    std::vector<uint8_t> message;
};
// Messages sent to the port since the last take, in order.
std::vector<Notification> takeNotifications(uint32_t port);
size_t pendingNotifications(uint32_t port);
// Sends to a closed port fail (the buffer stays the sender's). Ports are open by default.
void setPortOpen(uint32_t port, bool open);
void failSocketBufferAt(uint64_t nth);
// Empties every port's queue, opens every port and switches socket-buffer failures off.
void resetNotifications();
// Socket buffers created and neither sent nor released.
uint64_t liveSocketBuffers();

// ---- User maps -----------------------------------------------------------------------------------

// A mapping the process asked for: size bytes with access (bit 0 read, bit 1 write).
void* createUserMap(uint64_t size, uint32_t access);
void destroyUserMap(void* userMap);
// What the driver mapped into it (null while nothing is mapped).
uint8_t* userMapTarget(void* userMap);
uint64_t userMapMappedSize(void* userMap);
// How many live user maps show the pages of a kernel page list.
uint64_t userMapsShowing(void* pageList);

// ---- Deferred procedure calls --------------------------------------------------------------------

// Waits (bounded, real time) until every scheduled call has run; false on time-out.
bool drainDPCs(unsigned milliseconds = 2000);

}  // namespace hostkal
