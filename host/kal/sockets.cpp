// Kernel socket buffers: each port is an in-process queue of messages the harness or a test reads.
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_socket.h"
#include "host/kal/platform_control.h"

namespace hostkal {
namespace {

// A buffer records only its capacity; the message bytes are copied when it is sent.
struct SocketBuffer {
    uint64_t capacity;
};

// Shared by every port and guarded by lock: live holds the buffers that are handed out and not yet
// consumed, so send and release can reject other pointers; created counts every creation attempt,
// failed ones included, and failAt is an absolute value of created.
struct Sockets {
    std::mutex lock;
    std::set<SocketBuffer*> live;
    std::map<uint32_t, std::vector<Notification>> queues;
    std::set<uint32_t> closedPorts;
    uint64_t created = 0;
    uint64_t failAt = 0;
};

Sockets& sockets() {
    static Sockets* instance = new Sockets;
    return *instance;
}

}  // namespace

std::vector<Notification> takeNotifications(uint32_t port) {
    Sockets& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<Notification> taken;
    // operator[] makes an empty queue for an unknown port, so taking from an unused port returns
    // nothing and leaves an entry.
    taken.swap(s.queues[port]);
    return taken;
}

size_t pendingNotifications(uint32_t port) {
    Sockets& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.queues.find(port);
    return it == s.queues.end() ? 0 : it->second.size();
}

void setPortOpen(uint32_t port, bool open) {
    Sockets& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    if (open) {
        s.closedPorts.erase(port);
    } else {
        s.closedPorts.insert(port);
    }
}

void resetNotifications() {
    Sockets& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    // Live buffers and the created count are kept.
    s.queues.clear();
    s.closedPorts.clear();
    s.failAt = 0;
}

void failSocketBufferAt(uint64_t nth) {
    Sockets& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    // The ordinal counts from now: with created at 7 and nth 2, failAt becomes 9, so the second
    // creation after this call returns null.
    s.failAt = nth == 0 ? 0 : s.created + nth;
}

uint64_t liveSocketBuffers() {
    Sockets& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.live.size();
}

}  // namespace hostkal

using hostkal::sockets;

extern "C" void* nQOKAL250_createKernelSocketBuffer(u64 size) {
    auto& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.created;
    // failAt stays set, but created only grows past it, so each injection fails one creation.
    if (s.failAt != 0 && s.created == s.failAt) return nullptr;
    // A notification socket buffer holds one small message.
    if (size == 0 || size > 65536) return nullptr;
    auto* buffer = new hostkal::SocketBuffer{size};
    s.live.insert(buffer);
    return buffer;
}

// The buffer is consumed only on success; after any error code it stays live and the sender still
// has to release it.
extern "C" i32 nQOKAL250_kernelSocketSend(void* buffer, u32 port, u32 type, const void* message, u64 size) {
    auto& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* socketBuffer = static_cast<hostkal::SocketBuffer*>(buffer);
    if (socketBuffer == nullptr || s.live.count(socketBuffer) == 0) return nQOKALCodes::kInvalidParameter;
    if (size > socketBuffer->capacity || (size != 0 && message == nullptr)) return nQOKALCodes::kBadSize;
    if (s.closedPorts.count(port) != 0) return nQOKALCodes::kNotFound;
    const auto* bytes = static_cast<const uint8_t*>(message);
    s.queues[port].push_back({port, type, std::vector<uint8_t>(bytes, bytes + size)});
    s.live.erase(socketBuffer);
    delete socketBuffer;
    return nQOKALCodes::kSuccess;
}

extern "C" void nQOKAL250_releaseKernelSocketBuffer(void* buffer) {
    if (buffer == nullptr) return;
    auto& s = sockets();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* socketBuffer = static_cast<hostkal::SocketBuffer*>(buffer);
    // Erasing from live first means that releasing a buffer already sent or released does nothing.
    if (s.live.erase(socketBuffer) != 0) delete socketBuffer;
}
