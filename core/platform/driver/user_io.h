// The caller's memory for ioctl records and read/write buffers, user memory maps, and the notifiers
// that send short event messages to a process over a kernel socket.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

// A region of the caller's address space. Owns nothing.
class tUserBuffer {
  public:
    tUserBuffer(const tEventDescriptor& event, const void* address, u64 size)
        : address_(const_cast<void*>(address)), size_(size) {}

    // Copy length bytes from / to user address + offset. The callers check sizes before they copy.
    void read(u64 offset, void* destination, u32 length, tStatus& status) const;
    void write(u64 offset, const void* source, u32 length, tStatus& status) const;

    void* getAddress() const { return address_; }
    u64 getSize() const { return size_; }

  private:
    void* address_;
    u64 size_;
};

class tPageList;

// A mapping the process asked for, which the driver fills with device memory or kernel pages.
class tUserMemoryMap : public nQOAPALS100::tHeapObject {
  public:
    tUserMemoryMap(u64 size, u16 region, u32 access, void* userMap, void* address, tSession* session)
        : size_(size),
          region_(region),
          access_(access),
          userMap_(userMap),
          address_(address),
          session_(session) {}
    virtual ~tUserMemoryMap() {}

    void mapPhysicalAddress(const tEventDescriptor& event, u64 physicalAddress, u64 size, u32 mode,
                            tStatus& status);
    // Maps the pages holding [offset, offset + size) of the list (offset page-aligned, else -52005).
    void mapPageList(const tEventDescriptor& event, const tPageList& list, u64 offset, u64 size,
                     tStatus& status);

    u64 getSize() const { return size_; }
    u16 getRegion() const { return region_; }
    u32 getAccess() const { return access_; }
    void* getUserMap() const { return userMap_; }
    void* getAddress() const { return address_; }
    tSession* getSession() const { return session_; }

  private:
    u64 size_;
    u16 region_;
    u32 access_;  // 16 when the mapping may be written, else 8
    void* userMap_;
    void* address_;
    tSession* session_;
};

struct tIONotifierParams {
    u64 cookie;
    u32 port;
};

// Sends 48-byte messages {u64 cookie, u32 count, 32 data bytes, 4 zero bytes} to a user-space port.
class tIONotifier : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u64 kMessageSize = 48;
    static constexpr u32 kMaxData = 32;
    static constexpr u32 kTypeData = 1;
    static constexpr u32 kTypeClosed = 2;

    tIONotifier() : cookie_(0), buffer_(nullptr), port_(0) {}
    // Takes the buffer the closing message will travel in. An active notifier is closed first (its
    // closing message sent and its buffer given up), so a second initialise never strands a buffer.
    virtual void initialize(const tIONotifierParams& params, tStatus& status);
    // Sends the closed message through the kept buffer; an inactive notifier does nothing.
    virtual void close();
    virtual ~tIONotifier() { close(); }
    virtual void notify(const void* data, u32 size, tStatus& status);

    bool isActive() const { return buffer_ != nullptr; }
    u64 getCookie() const { return cookie_; }
    u32 getPort() const { return port_; }

  private:
    u64 cookie_;
    void* buffer_;
    u32 port_;
};

}  // namespace nVEXAK000::nQOAPAL000
