/*
 * Implements the caller-memory copies, the user memory maps and the notifiers. Each entry point
 * that takes a status returns at once when the status is already fatal. Kernel results pass
 * through storeKernelResult. A notifier keeps one socket buffer from initialize for its closing
 * message, and each notify takes a fresh buffer for its data message.
 */
#include "core/platform/driver/user_io.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/dma/dma.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_memory.h"
#include "core/platform/qokal_socket.h"
#include "core/platform/qokal_usercopy.h"
#include "core/platform/qokal_usermap.h"
#include "core/platform/rtl.h"
#include "core/platform/status_translation.h"

namespace nVEXAK000::nQOAPAL000 {

using namespace nQOAPALS100;

namespace {

// A kernel result that translates to 0 leaves the status as it was, so success never overwrites an
// earlier code.
void storeKernelResult(i32 result, tStatus& status) {
    const i64 code = fromKernelStatus(result);
    if (code != 0) QO_SET_STATUS(status, code);
}

}  // namespace

// Inbound copy from the user address plus offset into the kernel destination.
void tUserBuffer::read(u64 offset, void* destination, u32 length, tStatus& status) const {
    if (status.isFatal()) return;
    storeKernelResult(
        nQOKAL100_replicateInboundIOControlBuffer(destination, static_cast<u8*>(address_) + offset, length),
        status);
}

void tUserBuffer::write(u64 offset, const void* source, u32 length, tStatus& status) const {
    if (status.isFatal()) return;
    storeKernelResult(
        nQOKAL100_replicateOutboundIOControlBuffer(static_cast<u8*>(address_) + offset, source, length),
        status);
}

void tUserMemoryMap::mapPhysicalAddress(const tEventDescriptor& event, u64 physicalAddress, u64 size,
                                        u32 mode, tStatus& status) {
    if (status.isFatal()) return;
    const u64 page = nQOKAL100_getPageSize();
    // The zero check comes before the modulo. With a 4096-byte page, 0x2000 passes and 0x2100
    // fails with kStatusBadSize.
    if (page == 0 || physicalAddress % page != 0) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    storeKernelResult(nQOKAL2280_tUserMemMap_mapPhysicalAddress(userMap_, physicalAddress, size, 1), status);
}

void tUserMemoryMap::mapPageList(const tEventDescriptor& event, const tPageList& list, u64 offset, u64 size,
                                 tStatus& status) {
    if (status.isFatal()) return;
    const u64 page = nQOKAL100_getPageSize();
    if (page == 0 || offset % page != 0) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    // Counted in 64 bits without the overflow size + page - 1 would have near the top.
    const u64 count = size / page + (size % page != 0 ? 1 : 0);
    // The kernel takes a first page index and a page count. With offset 8192, size 5000 and page
    // 4096, that is page 2 with a count of 2.
    storeKernelResult(nQOKAL220_tUserMemMap_mapPageList(userMap_, list.handle, offset / page, count), status);
}

namespace {

struct tMessage {
    u64 cookie;
    u32 count;
    u8 data[32];
    u8 zero[4];
};
// Must equal kMessageSize, since the send passes kMessageSize bytes starting at the message.
static_assert(sizeof(tMessage) == 48);

}  // namespace

void tIONotifier::initialize(const tIONotifierParams& params, tStatus& status) {
    if (status.isFatal()) return;
    close();
    // This buffer is reserved for the closing message and is sent or released only by close.
    void* buffer = nQOKAL250_createKernelSocketBuffer(kMessageSize);
    if (buffer == nullptr) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return;
    }
    buffer_ = buffer;
    cookie_ = params.cookie;
    port_ = params.port;
}

void tIONotifier::notify(const void* data, u32 size, tStatus& status) {
    // The size check runs before the fatal check, so 33 bytes sets kStatusBadSize and nothing is
    // sent.
    if (size > kMaxData) QO_SET_STATUS(status, kStatusBadSize);
    if (status.isFatal()) return;
    void* buffer = nQOKAL250_createKernelSocketBuffer(kMessageSize);
    if (buffer == nullptr) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return;
    }
    tMessage message;
    qort::memset(&message, 0, sizeof message);
    message.cookie = cookie_;
    message.count = size;
    if (size != 0) qort::memcpy(message.data, data, size);
    storeKernelResult(nQOKAL250_kernelSocketSend(buffer, port_, kTypeData, &message, kMessageSize), status);
    // A successful send consumes the buffer, so it is released only when the send fails.
    if (status.isFatal()) nQOKAL250_releaseKernelSocketBuffer(buffer);
}

void tIONotifier::close() {
    // An inactive notifier sends nothing, so a second close or the destructor's close does
    // nothing.
    if (buffer_ == nullptr) return;
    tMessage message;
    qort::memset(&message, 0, sizeof message);
    message.cookie = cookie_;
    // The send consumes the buffer on success; a failed send leaves it to be released here.
    if (nQOKAL250_kernelSocketSend(buffer_, port_, kTypeClosed, &message, kMessageSize) != 0) {
        nQOKAL250_releaseKernelSocketBuffer(buffer_);
    }
    buffer_ = nullptr;
    port_ = 0;
}

}  // namespace nVEXAK000::nQOAPAL000
