/*
 * Stands in for the kernel around a driver core. load calls the driver entry to fill an operations
 * record. plug and unplug drive add-device, remove and delete for virtual PCI functions, and open,
 * ioctl, map and close play user space against the callbacks. lock_ serialises load, plug, unplug,
 * open and unload. filesLock_ guards the table of open files, and each file has a shared-mutex
 * gate that calls hold shared and close takes exclusively. unload closes leftover files, calls the
 * driver's unload and counts what the driver left behind in the kernel layer and bus services.
 */
#include "host/harness/harness.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "core/platform/board_identity.h"
#include "core/platform/codes/kal_codes.h"
#include "host/bds/bds_control.h"
#include "host/kal/platform_control.h"

// The driver's PCI-ID table, when the driver entry is linked in.
extern "C" const char gPCIIDTable[] __attribute__((weak));

namespace hostharness {

namespace {

const char* pciIdTable() {
    // Reading through a volatile local stops the compiler from treating the weak symbol's address
    // as non-null, so a build without the driver entry gets null here.
    const char* volatile table = gPCIIDTable;  // a weak symbol's address may be null
    return table;
}

// The identities of a PCI-ID table text; empty when the text is not one.
std::vector<hosthw::PciIdentity> parseTable(const char* text) {
    std::vector<hosthw::PciIdentity> out;
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    // Lines before the begin marker are ignored and the end marker stops the scan. A line inside
    // that does not yield four hex fields is skipped. So "0x1111 0x2222 0x1111 0x0003" gives one
    // identity, and text with no begin marker gives none.
    while (std::getline(lines, line)) {
        if (line == "nQOKAL200_beginPCIIDTable") {
            inside = true;
        } else if (line == "nQOKAL200_endPCIIDTable") {
            break;
        } else if (inside) {
            unsigned v, d, sv, s;
            if (std::sscanf(line.c_str(), "0x%4x 0x%4x 0x%4x 0x%4x", &v, &d, &sv, &s) == 4) {
                hosthw::PciIdentity identity;
                identity.vendorID = static_cast<uint16_t>(v);
                identity.deviceID = static_cast<uint16_t>(d);
                identity.subsystemVendorID = static_cast<uint16_t>(sv);
                identity.subsystemID = static_cast<uint16_t>(s);
                out.push_back(identity);
            }
        }
    }
    return out;
}

}  // namespace

// Unloads a driver that is still loaded; the report is dropped.
Harness::~Harness() {
    if (loaded()) unload();
}

int32_t Harness::load(DriverEntry entry) {
    std::lock_guard<std::mutex> guard(lock_);
    if (operations_ != nullptr) return nQOKALCodes::kBusy;
    if (entry == nullptr) return nQOKALCodes::kNotFound;
    // Live blocks are sampled before the entry runs, so the unload report counts only blocks
    // beyond this level.
    blocksAtLoad_ = hostkal::allocationStats().liveBlocks;
    auto* operations = new nQOKAL200_tDriverOperations{};
    // The record is zeroed by value-initialisation and carries its size for the entry to check.
    operations->size = sizeof(nQOKAL200_tDriverOperations);
    const int32_t code = entry(operations);
    // Only a negative code rejects the driver; zero or a positive code keeps the record and is
    // returned as is.
    if (code < 0) {
        delete operations;
        return code;
    }
    operations_ = operations;
    // The name is copied because unload compares it with the registries after the driver's unload
    // callback has run.
    driverName_ = operations->name != nullptr ? operations->name : "";
    return code;
}

bool Harness::tableMatches(const hosthw::PciIdentity& identity) const {
    std::vector<hosthw::PciIdentity> table;
    if (const char* text = pciIdTable()) table = parseTable(text);
    // Falls back to the basecard identities both when no table is linked in and when the linked
    // text parses to no entries.
    if (table.empty()) {
        for (const auto& board : nVEXAK000::board::kIdentities) {
            hosthw::PciIdentity id;
            id.vendorID = nVEXAK000::board::kVendorID;
            id.deviceID = nVEXAK000::board::kBridgeDeviceID;
            id.subsystemVendorID = nVEXAK000::board::kVendorID;
            id.subsystemID = board.subsystemID;
            table.push_back(id);
        }
    }
    // All four IDs must match; the revision is not compared.
    for (const hosthw::PciIdentity& entry : table) {
        if (entry.vendorID == identity.vendorID && entry.deviceID == identity.deviceID &&
            entry.subsystemVendorID == identity.subsystemVendorID && entry.subsystemID == identity.subsystemID) {
            return true;
        }
    }
    return false;
}

PlugResult Harness::plug(hosthw::PciFunction& function, bool force) {
    // lock_ is held through add-device and the settle wait, so opens, unplugs and unloads wait
    // until the plug is over.
    std::lock_guard<std::mutex> guard(lock_);
    if (operations_ == nullptr) return {nQOKALCodes::kNotFound, false, nullptr, "no driver is loaded"};
    for (const hostkal::BoundDevice& bound : hostkal::boundDevices()) {
        if (bound.function == &function) return {nQOKALCodes::kBusy, false, nullptr, "already bound"};
    }
    if (!force && !tableMatches(function.identity())) {
        return {nQOKALCodes::kNotFound, false, nullptr, "the driver's device table does not name it"};
    }
    if (operations_->addDevice == nullptr) {
        return {nQOKALCodes::kNotSupported, false, nullptr, "the driver has no add-device callback"};
    }
    void* kernelDevice = hostkal::createKernelDevice(function.name(), &function);
    // The context starts as the kernel device, and add-device must replace it with its own
    // non-null object. An unchanged or null context counts as failure, reported as kInternal when
    // the callback's code was not negative.
    void* context = kernelDevice;
    const int32_t code = operations_->addDevice(&function.record(), nullptr, &context);
    if (code < 0 || context == nullptr || context == kernelDevice) {
        hostkal::destroyKernelDevice(kernelDevice);
        return {code < 0 ? code : nQOKALCodes::kInternal, false, nullptr, "add-device failed"};
    }
    hostkal::bindDevice({kernelDevice, context, operations_, &function});
    // Plugging is over once bus services have started the device's PDO and inserted its FDO.
    hostbds::waitSettled();
    return {code, true, context, ""};
}

std::future<PlugResult> Harness::plugInBackground(hosthw::PciFunction& function, bool force) {
    {
        // The function is recorded before the thread starts, so an unplug issued right after this
        // returns already waits for the plug.
        std::lock_guard<std::mutex> guard(pluggingLock_);
        plugging_.insert(&function);
    }
    // The lambda holds a reference to the function, so the function must stay alive until the
    // future is ready.
    return std::async(std::launch::async, [this, &function, force] {
        const PlugResult result = plug(function, force);
        {
            std::lock_guard<std::mutex> guard(pluggingLock_);
            // The multiset holds one entry per background plug. Erasing the found iterator removes
            // only this plug's entry, so an unplug keeps waiting while another plug of the same
            // function runs.
            plugging_.erase(plugging_.find(&function));
        }
        // Notified after the lock is dropped; waiters recheck the set under the lock.
        plugEnded_.notify_all();
        return result;
    });
}

bool Harness::unplug(hosthw::PciFunction& function) {
    {
        std::unique_lock<std::mutex> plugging(pluggingLock_);
        // Waits before taking lock_, because the background plug needs lock_ to finish; holding
        // lock_ here would leave both threads waiting.
        plugEnded_.wait(plugging, [this, &function] { return plugging_.count(&function) == 0; });
    }
    std::lock_guard<std::mutex> guard(lock_);
    for (const hostkal::BoundDevice& bound : hostkal::boundDevices()) {
        if (bound.function != &function) continue;
        // Remove, then delete, then the harness drops its binding and kernel device, reversing
        // plug. Only the first binding of the function is handled.
        if (bound.operations->removeDevice != nullptr) bound.operations->removeDevice(bound.device);
        if (bound.operations->deleteDevice != nullptr) bound.operations->deleteDevice(bound.device);
        hostkal::unbindDevice(bound.device);
        hostkal::destroyKernelDevice(bound.kernelDevice);
        return true;
    }
    return false;
}

std::optional<File> Harness::open(const std::string& interfaceName, size_t occurrence, int32_t* code) {
    // Opens and plugging or unplugging do not overlap: the node's object is valid for the open.
    std::lock_guard<std::mutex> guard(lock_);
    auto record = hostkal::findInterface(interfaceName, occurrence);
    if (!record || record->operations == nullptr || record->operations->open == nullptr) {
        if (code != nullptr) *code = nQOKALCodes::kNotFound;
        return std::nullopt;
    }
    // The interface's object goes in as the context. Whatever the driver leaves there becomes the
    // session that keys the open-file table and every later call.
    void* context = record->object;
    const int32_t result = record->operations->open(nullptr, &context);
    if (code != nullptr) *code = result;
    if (result < 0) return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(filesLock_);
        // A session equal to one already open replaces that record with a fresh one.
        files_[context] = std::make_shared<OpenFile>();
    }
    return File{context, interfaceName};
}

std::shared_ptr<Harness::OpenFile> Harness::pin(const File& file, std::shared_lock<std::shared_mutex>& held) {
    std::shared_ptr<OpenFile> open;
    {
        std::lock_guard<std::mutex> guard(filesLock_);
        auto it = files_.find(file.session);
        if (it == files_.end()) return nullptr;
        open = it->second;
    }
    // The gate is taken after filesLock_ is dropped, so a close waiting for this file's calls does
    // not block lookups of other files.
    held = std::shared_lock<std::shared_mutex>(open->gate);
    // A close may have forgotten the file between the lookup and taking the gate. The flag it sets
    // refuses the call here, and the shared pointer still keeps the record alive.
    if (open->closed) {
        held.unlock();
        return nullptr;
    }
    return open;
}

std::shared_ptr<Harness::OpenFile> Harness::forget(const File& file) {
    std::lock_guard<std::mutex> guard(filesLock_);
    auto it = files_.find(file.session);
    if (it == files_.end()) return nullptr;
    std::shared_ptr<OpenFile> open = it->second;
    files_.erase(it);
    return open;
}

size_t Harness::openFiles() const {
    std::lock_guard<std::mutex> guard(filesLock_);
    return files_.size();
}

IoctlResult Harness::ioctl(const File& file, uint32_t code, const void* input, uint32_t inputSize, void* output,
                           uint32_t outputSize, bool registerBuffers) {
    nQOKAL200_tDriverOperations* operations = operations_;
    if (operations == nullptr || operations->ioControl == nullptr) return {nQOKALCodes::kNotFound, 0};
    // The file outlives the call's hold on it, even when a close during the call forgets it.
    std::shared_ptr<OpenFile> pinned;
    // pinned is declared before held, so it is destroyed after held: the gate is unlocked while
    // the record that owns the mutex is still alive.
    std::shared_lock<std::shared_mutex> held;
    pinned = pin(file, held);
    if (!pinned) return {nQOKALCodes::kNoSession, 0};
    // make_unique zero-initialises the descriptor, so bytesReturned reads 0 when the driver writes
    // nothing back.
    auto descriptor = std::make_unique<IoctlDescriptor>();
    descriptor->input = reinterpret_cast<uint64_t>(input);
    descriptor->output = reinterpret_cast<uint64_t>(output);
    descriptor->inputSize = inputSize;
    descriptor->outputSize = outputSize;
    // The descriptor is registered as user memory, and so is each non-empty buffer when
    // registerBuffers is set. These range objects stay in scope through the driver's call.
    hostkal::UserRange descriptorRange(descriptor.get(), sizeof(IoctlDescriptor));
    std::optional<hostkal::UserRange> inputRange, outputRange;
    if (registerBuffers && input != nullptr && inputSize != 0) inputRange.emplace(input, inputSize);
    if (registerBuffers && output != nullptr && outputSize != 0) outputRange.emplace(output, outputSize);
    const int32_t result =
        operations->ioControl(file.session, code, reinterpret_cast<uint64_t>(descriptor.get()));
    // bytesReturned is read from the descriptor after the callback, where the driver stores it.
    return {result, descriptor->bytesReturned};
}

int32_t Harness::ioctlRaw(const File& file, uint32_t code, uint64_t argument) {
    nQOKAL200_tDriverOperations* operations = operations_;
    if (operations == nullptr || operations->ioControl == nullptr) return nQOKALCodes::kNotFound;
    // The file outlives the call's hold on it, even when a close during the call forgets it.
    std::shared_ptr<OpenFile> pinned;
    std::shared_lock<std::shared_mutex> held;
    pinned = pin(file, held);
    if (!pinned) return nQOKALCodes::kNoSession;
    // The argument reaches the driver unchanged; no descriptor is built and nothing is registered
    // as user memory here.
    return operations->ioControl(file.session, code, argument);
}

std::optional<Mapping> Harness::map(const File& file, uint16_t region, uint64_t size, uint32_t access,
                                    int32_t* code) {
    nQOKAL200_tDriverOperations* operations = operations_;
    if (operations == nullptr || operations->mapMemory == nullptr) {
        if (code != nullptr) *code = nQOKALCodes::kNotSupported;
        return std::nullopt;
    }
    std::shared_ptr<OpenFile> pinned;
    std::shared_lock<std::shared_mutex> held;
    pinned = pin(file, held);
    if (!pinned) {
        if (code != nullptr) *code = nQOKALCodes::kNoSession;
        return std::nullopt;
    }
    // A user map of the requested size and access is created first and handed to the driver to
    // fill.
    void* userMap = hostkal::createUserMap(size, access);
    uint32_t mapped = 0;
    void* mapObject = nullptr;
    const int32_t result = operations->mapMemory(file.session, region, userMap, &mapped, &mapObject);
    if (code != nullptr) *code = result;
    // A non-negative code with nothing mapped still fails: the user map is destroyed and code
    // keeps the driver's result.
    if (result < 0 || mapped == 0) {
        hostkal::destroyUserMap(userMap);
        return std::nullopt;
    }
    // target and size are read back from the user map after the driver filled it, not taken from
    // the request.
    return Mapping{userMap, mapObject, hostkal::userMapTarget(userMap), hostkal::userMapMappedSize(userMap)};
}

void Harness::unmap(Mapping& mapping) {
    nQOKAL200_tDriverOperations* operations = operations_;
    // An empty Mapping returns at once, and the reset at the end makes a second unmap of the same
    // Mapping a no-op.
    if (mapping.userMap == nullptr) return;
    if (operations != nullptr && operations->unmapMemory != nullptr) operations->unmapMemory(mapping.mapObject);
    hostkal::destroyUserMap(mapping.userMap);
    mapping = Mapping{};
}

void Harness::close(File& file) {
    // Forgetting first makes later pins fail the lookup; pins that found the record earlier are
    // caught by the closed flag.
    std::shared_ptr<OpenFile> open = forget(file);
    if (open) {
        // Calls already in the driver finish first; later ones find the file closed.
        std::unique_lock<std::shared_mutex> exclusive(open->gate);
        open->closed = true;
        nQOKAL200_tDriverOperations* operations = operations_;
        // The driver's close runs with the gate still held exclusively, so no call on the file
        // runs alongside it.
        if (operations != nullptr && operations->close != nullptr) operations->close(file.session);
    }
    // Cleared even when the file was not open, so this File cannot reach the session again.
    file.session = nullptr;
}

void Harness::closeDuringCalls(File& file) {
    std::shared_ptr<OpenFile> open = forget(file);
    if (open) {
        // No gate is taken, so calls pinned earlier keep running in the driver during its close.
        // The flag still refuses calls that pin afterwards.
        open->closed = true;
        nQOKAL200_tDriverOperations* operations = operations_;
        if (operations != nullptr && operations->close != nullptr) operations->close(file.session);
    }
    file.session = nullptr;
}

void Harness::closeFiles() {
    std::vector<void*> sessions;
    {
        std::lock_guard<std::mutex> guard(filesLock_);
        // Sessions are copied out and closed after filesLock_ is dropped, because close takes
        // filesLock_ again through forget.
        for (const auto& [session, open] : files_) sessions.push_back(session);
    }
    for (void* session : sessions) {
        // The name stays empty; close uses only the session.
        File file{session, ""};
        close(file);
    }
}

UnloadReport Harness::unload() {
    std::lock_guard<std::mutex> guard(lock_);
    UnloadReport report;
    if (operations_ == nullptr) return report;
    report.wasLoaded = true;
    // A module cannot go while files of it are open; the processes that held them end first.
    report.filesLeftOpen = openFiles();
    closeFiles();
    if (operations_->unload != nullptr) {
        operations_->unload(operations_);
    } else {
        report.problems.push_back("the driver has no unload callback");
    }
    // Lets bus services finish the state changes the unload set off before the leftovers are
    // counted.
    hostbds::waitSettled();

    if (hostkal::registeredDriver(driverName_) == operations_) {
        report.problems.push_back("the driver is still registered with the layer");
    }
    for (const std::string& name : hostbds::registeredDrivers()) {
        if (name == driverName_) report.problems.push_back("the driver is still registered with bus services");
    }
    // Only devices bound under the driver's name count.
    report.devicesLeft = hostkal::boundDevices(driverName_).size();
    for (const hostkal::InterfaceRecord& record : hostkal::interfaces()) {
        if (record.operations == operations_) ++report.interfacesLeft;
    }
    // Every property the layer still holds counts, whatever code created it.
    report.propertiesLeft = hostkal::properties().size();
    report.pdosLeft = hostbds::livePdos();
    report.workerThreadsLeft = hostbds::liveWorkerThreads();
    report.socketBuffersLeft = hostkal::liveSocketBuffers();
    report.allocations = hostkal::allocationStats();
    // A difference that stops at zero: 10 live blocks at load and 13 now give 3, and fewer than at
    // load give 0.
    report.blocksSinceLoad =
        report.allocations.liveBlocks > blocksAtLoad_ ? report.allocations.liveBlocks - blocksAtLoad_ : 0;

    // A zero count adds no problem line.
    auto problem = [&report](size_t count, const char* what) {
        if (count == 0) return;
        report.problems.push_back(std::to_string(count) + " " + what + " left at unload");
    };
    problem(report.filesLeftOpen, "open file(s) (closed before the unload)");
    problem(report.devicesLeft, "device(s)");
    problem(report.interfacesLeft, "device interface(s)");
    problem(report.propertiesLeft, "propert(ies)");
    problem(report.pdosLeft, "PDO(s)");
    problem(report.workerThreadsLeft, "worker thread(s)");
    problem(report.socketBuffersLeft, "socket buffer(s)");
    if (report.blocksSinceLoad != 0) {
        report.problems.push_back(std::to_string(report.blocksSinceLoad) + " allocation(s) (" +
                                  std::to_string(report.allocations.liveBytes) + " bytes live) leaked");
    }

    for (const hostkal::BoundDevice& bound : hostkal::boundDevices(driverName_)) {
        hostkal::unbindDevice(bound.device);  // the driver is gone: nothing may call into it again
    }
    // The record stays allocated when the driver left a device behind: that device may still hold it.
    if (report.devicesLeft == 0) delete operations_;
    operations_ = nullptr;
    driverName_.clear();
    return report;
}

std::string describePropertyValue(const std::vector<uint8_t>& value) {
    // 64 bytes hold the longest form, 41 characters: 20 decimal digits, " (0x", 16 hex digits and
    // ")".
    char text[64];
    // Exactly 4 or 8 bytes always print as numbers in host byte order, even when they hold text.
    // "abc" with its terminator is 4 bytes and prints as a number.
    if (value.size() == 4) {
        uint32_t v;
        std::memcpy(&v, value.data(), 4);
        std::snprintf(text, sizeof text, "%u (0x%08X)", v, v);
        return text;
    }
    if (value.size() == 8) {
        uint64_t v;
        std::memcpy(&v, value.data(), 8);
        std::snprintf(text, sizeof text, "%" PRIu64 " (0x%016" PRIX64 ")", v, v);
        return text;
    }
    // Every byte before the final zero must be printable ASCII, so an interior zero sends the
    // value to hex.
    if (!value.empty() && value.back() == 0) {
        bool printable = true;
        for (size_t i = 0; i + 1 < value.size(); ++i) printable = printable && value[i] >= 0x20 && value[i] < 0x7F;
        if (printable) return "\"" + std::string(reinterpret_cast<const char*>(value.data())) + "\"";
    }
    std::string out;
    for (uint8_t byte : value) {
        std::snprintf(text, sizeof text, "%02X", byte);
        out += text;
    }
    // Hex bytes run together with no separator, so {0x01, 0xFF} gives "01FF"; an empty value gives
    // "(empty)".
    return out.empty() ? "(empty)" : out;
}

}  // namespace hostharness
