// The module harness: plays the kernel module and the kernel around the driver core. It loads the
// driver through its entry, plugs and unplugs virtual PCI functions (add-device, remove, delete), and
// offers user space's side: open an interface by name, ioctl with the 32-byte descriptor over
// registered user buffers, map, unmap, close. Unload reports what the driver left behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/platform/qokal_driver.h"
#include "host/hw/pci_function.h"
#include "host/kal/kal_control.h"

namespace hostharness {

using DriverEntry = i32 (*)(nQOKAL200_tDriverOperations* operations);

// The 32-byte ioctl descriptor user space passes.
struct IoctlDescriptor {
    uint64_t input;
    uint64_t output;
    uint32_t inputSize;
    uint32_t outputSize;
    uint32_t bytesReturned;
    uint32_t spare;
};
static_assert(sizeof(IoctlDescriptor) == 32);

struct PlugResult {
    int32_t code;         // the add-device callback's result (the layer's codes), or the harness's refusal
    bool bound;           // the driver took the function
    void* device;         // what add-device stored in its context word
    std::string message;  // why nothing was bound
};

struct File {
    void* session = nullptr;
    std::string name;
};

struct IoctlResult {
    int32_t code;
    uint32_t bytesReturned;
};

struct Mapping {
    void* userMap = nullptr;
    void* mapObject = nullptr;
    uint8_t* target = nullptr;  // the memory the driver mapped
    uint64_t size = 0;
};

struct UnloadReport {
    bool wasLoaded = false;
    size_t filesLeftOpen = 0;     // open files the harness closed before the unload (a problem)
    size_t devicesLeft = 0;       // bound devices the driver did not delete
    size_t interfacesLeft = 0;
    size_t propertiesLeft = 0;
    size_t pdosLeft = 0;
    size_t workerThreadsLeft = 0;
    uint64_t socketBuffersLeft = 0;
    hostkal::AllocationStats allocations{};  // live at unload
    uint64_t blocksSinceLoad = 0;            // live blocks beyond those live before load
    std::vector<std::string> problems;
    bool clean() const { return problems.empty(); }
};

class Harness {
public:
    Harness() = default;
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Calls the entry with a fresh driver-operations record; returns the entry's code. A negative code
    // leaves nothing loaded.
    int32_t load(DriverEntry entry);
    bool loaded() const { return operations_ != nullptr; }
    nQOKAL200_tDriverOperations* operations() const { return operations_; }

    // Offers the function to the loaded driver when its device-ID table names it (the driver's PCI-ID
    // table when linked in, else the supported basecard identities); force offers it regardless.
    PlugResult plug(hosthw::PciFunction& function, bool force = false);
    // Plugs on a thread of its own, as a kernel probes a device while the rest of the system goes on:
    // the device's start runs there. The function counts as being plugged from this call on.
    std::future<PlugResult> plugInBackground(hosthw::PciFunction& function, bool force = false);
    // Removes and deletes the driver's device of the function; false when none was bound. A plug of the
    // function still running ends first, as removal waits for a probe (the card may have left the bus
    // meanwhile: see AccessHold).
    bool unplug(hosthw::PciFunction& function);
    // Whether the loaded driver's device table names the identity.
    bool tableMatches(const hosthw::PciIdentity& identity) const;

    // User space. Codes are the layer's, as the callbacks return them.
    //
    // Open files live as in a kernel: independent of the device. Unplugging a device whose files are
    // still open removes and deletes it as usual; their calls then reach a driver whose device has
    // gone, and their close is a normal event. A call on a file that is already closed (a stale copy of
    // the File) is refused with the layer's bad-handle code and never reaches the driver.
    std::optional<File> open(const std::string& interfaceName, size_t occurrence = 0, int32_t* code = nullptr);
    // input and output are registered as user memory for the call unless registerBuffers is false.
    IoctlResult ioctl(const File& file, uint32_t code, const void* input, uint32_t inputSize, void* output,
                      uint32_t outputSize, bool registerBuffers = true);
    // The raw callback, with an argument the caller built (notifier codes).
    int32_t ioctlRaw(const File& file, uint32_t code, uint64_t argument);
    std::optional<Mapping> map(const File& file, uint16_t region, uint64_t size, uint32_t access,
                               int32_t* code = nullptr);
    void unmap(Mapping& mapping);
    // As the kernel's last close: waits until every call on the file that the harness passed to the
    // driver has returned, then calls the driver's close. Calls started after it are refused.
    void close(File& file);
    // The driver's close at once, while calls on the file may still be inside the driver (the device
    // core waits for them). Use only when every such call is known to have entered the device core.
    void closeDuringCalls(File& file);
    // Files open now (opened through this harness and not closed).
    size_t openFiles() const;

    UnloadReport unload();

private:
    // One open file: calls hold its gate shared for as long as they are in the driver.
    struct OpenFile {
        std::shared_mutex gate;
        std::atomic<bool> closed{false};
    };
    // The open file of the session, pinned for a call (its gate held shared); null when it is closed.
    std::shared_ptr<OpenFile> pin(const File& file, std::shared_lock<std::shared_mutex>& held);
    // Forgets the file and returns its record (null when it was not open).
    std::shared_ptr<OpenFile> forget(const File& file);
    void closeFiles();

    // The functions whose background plug has not ended.
    std::mutex pluggingLock_;
    std::condition_variable plugEnded_;
    std::multiset<const hosthw::PciFunction*> plugging_;
    mutable std::mutex filesLock_;
    std::map<void*, std::shared_ptr<OpenFile>> files_;
    mutable std::mutex lock_;
    nQOKAL200_tDriverOperations* operations_ = nullptr;
    std::string driverName_;
    uint64_t blocksAtLoad_ = 0;
};

// A property value as text: numbers for 4- and 8-byte values, the text of a zero-terminated one,
// else hexadecimal bytes.
std::string describePropertyValue(const std::vector<uint8_t>& value);

}  // namespace hostharness
