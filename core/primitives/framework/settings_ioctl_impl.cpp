/*
 * Serves the settings-HAL send-message request. It checks the caller's counts against the request
 * caps, copies the id list and payload from caller memory into scratch blocks of the ioctl
 * collection, runs the command through the composite manager, then copies the reply back. Ids,
 * payload and reply each use their own scratch index.
 */
#include "core/primitives/framework/settings_ioctl_impl.h"

#include "core/ioctl/ioctl_entry.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/rtl.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/request_caps.h"

namespace settingshal {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tUserBuffer;

namespace {

// Sizes the scratch buffer for n elements and, for caller data, copies them in.
void* fill(nVEXAK000::IoctlCollection& collection, const nVEXAK000::nQOAPAL000::tEventDescriptor& event,
           u32 index, u64 source, u64 n, u64 elementSize, bool copyIn, tStatus& status) {
    void* block = collection.reserveScratch(index, n, elementSize, status);
    // The reply block is reserved without a copy because its contents come from the command; n ==
    // 0 also skips the caller read.
    if (status.isFatal() || !copyIn || n == 0) return block;
    const u64 bytes = n * elementSize;  // within the caps, so well inside 32 bits
    // The largest copy is 65536 payload bytes, while 1024 ids at 4 bytes come to 4096.
    tUserBuffer(event, reinterpret_cast<const void*>(source), bytes)
        .read(0, block, static_cast<u32>(bytes), status);
    return block;
}

}  // namespace

void SettingsIoctlImpl::settingsHal_sendMessage(nVEXAK000::IoctlCollection* collection,
                                                const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u64 ids,
                                                u32 idCount, u32 messageType, u64 payload, u32 payloadSize,
                                                u64 reply, u32 replySize, tStatus& status) {
    if (status.isFatal()) return;
    if (collection == nullptr || composite_ == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    // The caps are checked before any scratch is reserved, so an oversized request allocates
    // nothing.
    if (idCount > cbak::kMaxMessageIds || payloadSize > cbak::kMaxCommandPayloadBytes ||
        replySize > cbak::kMaxCommandReplyBytes) {
        QO_SET_STATUS(status, cbak::kPrimitiveAllocationFailed);
        return;
    }
    const u32* idBlock =
        static_cast<const u32*>(fill(*collection, event, kIdBuffer, ids, idCount, 4, true, status));
    const void* payloadBlock =
        fill(*collection, event, kPayloadBuffer, payload, payloadSize, 1, true, status);
    void* replyBlock = fill(*collection, event, kReplyBuffer, 0, replySize, 1, false, status);
    if (status.isFatal()) return;
    // Zeroing makes any bytes the command does not write go back as zero rather than earlier
    // scratch contents.
    if (replySize != 0) qort::memset(replyBlock, 0, replySize);
    composite_->executeCommand(idBlock, idCount, messageType, payloadBlock, payloadSize, replyBlock,
                               replySize, status);
    // The reply travels back whatever the command reported; its bytes are this call's or zero.
    if (replySize != 0) {
        // A separate status lets the copy run even after a failed command; merge then adds any
        // copy failure to the command's status.
        tStatus copy;
        tUserBuffer(event, reinterpret_cast<const void*>(reply), replySize)
            .write(0, replyBlock, replySize, copy);
        status.merge(copy);
    }
}

}  // namespace settingshal
