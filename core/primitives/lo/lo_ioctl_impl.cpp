/*
 * Implements the LO ioctl entry points. Each looks up the LO primitives of the event's collection
 * and returns at once when there are none. It copies the caller's id list or settings record out
 * of user memory, then calls the matching tLoPrimitives method. The status checks also write
 * results, and optionally per-id contexts, back to user memory. Id counts are bounded by kMaxIds
 * before anything is copied into the fixed-size stack arrays.
 */
#include "core/primitives/lo/lo_ioctl_impl.h"

#include "core/ioctl/ioctl_entry.h"
#include "core/platform/containers/vector.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/rtl.h"

namespace brannicLo {

using nVEXAK000::nQOAPAL000::tUserBuffer;

namespace {

// Turns the caller's 64-bit address into the pointer that tUserBuffer takes.
const void* at(u64 address) { return reinterpret_cast<const void*>(address); }

}  // namespace

// Example: a count of 3 reads 12 bytes into out. A count of 0 reads nothing and only reports the
// status as it stands.
bool brannicLoIoctlImpl::copyIds(const tEventDescriptor& event, u64 ids, u32 count, u32* out, tStatus& status) {
    // Compared in 64 bits, so no count can wrap.
    if (u64{count} > kMaxIds) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return false;
    }
    const u64 bytes = u64{count} * sizeof(u32);
    if (bytes != 0) tUserBuffer(event, at(ids), bytes).read(0, out, static_cast<u32>(bytes), status);
    return status.isNotFatal();
}

void brannicLoIoctlImpl::brannicLo_sendMessage(IoctlCollection* collection, const tEventDescriptor& event, u64 ids,
                                               u32 idCount, u32 messageType, u32 sessionWord, tStatus& status) {
    if (status.isFatal()) return;
    nVEXAK000::tLoPrimitives* lo = getLoPrimitives(collection, event);
    if (lo == nullptr) return;
    u32 list[kMaxIds];
    if (!copyIds(event, ids, idCount, list, status)) return;
    // The context pairs the caller's client id with the session word exactly as passed.
    const nVEXAK000::LoMessageContext context{getClientId(collection, event), sessionWord};
    // The message type is cast straight to LoMessageType.
    lo->sendMessage(list, idCount, static_cast<nVEXAK000::LoMessageType>(messageType), context, status);
}

void brannicLoIoctlImpl::brannicLo_deploy(IoctlCollection* collection, const tEventDescriptor& event, u64 settings,
                                          tStatus& status) {
    if (status.isFatal()) return;
    nVEXAK000::tLoPrimitives* lo = getLoPrimitives(collection, event);
    if (lo == nullptr) return;
    // The single settings record is held in an allocated vector, and a failed allocation ends the
    // call.
    qohtl::Vector<LoSettings> record;
    record.resize(1, status);
    if (status.isFatal()) return;
    // Reads exactly sizeof(LoSettings) bytes from the caller's address.
    tUserBuffer(event, at(settings), sizeof(LoSettings)).read(0, record.data(), sizeof(LoSettings), status);
    lo->deploy(getDeployGate(collection, event), record[0], status);
}

void brannicLoIoctlImpl::brannicLo_checkStatus(IoctlCollection* collection, const tEventDescriptor& event, u64 ids,
                                               u32 idCount, u64 results, u32 resultSize, u32 subsystemType,
                                               tStatus& status) {
    // A zero context address and size select the path without contexts.
    brannicLo_checkStatusWithContext(collection, event, ids, idCount, results, resultSize, 0, 0, subsystemType,
                                     status);
}

// Without a context address (the plain check) no context is sized, filled or written.
void brannicLoIoctlImpl::brannicLo_checkStatusWithContext(IoctlCollection* collection, const tEventDescriptor& event,
                                                          u64 ids, u32 idCount, u64 results, u32 resultSize,
                                                          u64 contexts, u32 contextSize, u32 subsystemType,
                                                          tStatus& status) {
    if (status.isFatal()) return;
    nVEXAK000::tLoPrimitives* lo = getLoPrimitives(collection, event);
    if (lo == nullptr) return;
    if (u64{idCount} > kMaxIds) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    const bool withContext = contexts != 0;
    // Example: 4 ids need 16 result bytes and 4 contexts' worth of context bytes.
    const u64 resultBytes = u64{idCount} * sizeof(i32);
    const u64 contextBytes = u64{idCount} * sizeof(ConfigV1ki::CheckStatusContext);
    // Both buffer sizes are checked before any id is copied or any primitive is called.
    if (u64{resultSize} < resultBytes || (withContext && u64{contextSize} < contextBytes)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBufferTooSmall);
        return;
    }
    u32 list[kMaxIds];
    if (!copyIds(event, ids, idCount, list, status)) return;
    i32 out[kMaxIds];
    qohtl::Vector<ConfigV1ki::CheckStatusContext> contextBlock;
    if (withContext) {
        // Sized to at least one element, so data() has storage even for zero ids.
        contextBlock.resize(idCount == 0 ? 1 : idCount, status);
        if (status.isFatal()) return;
        lo->checkStatusWithContext(list, idCount, out, contextBlock.data(), subsystemType, status);
    } else {
        lo->checkStatus(list, idCount, out, subsystemType, status);
    }
    // Nothing is written back after a failure or for zero ids.
    if (status.isFatal() || idCount == 0) return;
    tUserBuffer(event, at(results), resultBytes).write(0, out, static_cast<u32>(resultBytes), status);
    if (withContext) {
        tUserBuffer(event, at(contexts), contextBytes).write(0, contextBlock.data(), static_cast<u32>(contextBytes),
                                                             status);
    }
}

void brannicLoIoctlImpl::brannicLo_waitUntilSettled(IoctlCollection* collection, const tEventDescriptor& event,
                                                    u64 ids, u32 idCount, u32 timeoutMs, u8* settled,
                                                    tStatus& status) {
    // Cleared first, so the caller reads 0 after any early return.
    if (settled != nullptr) *settled = 0;
    if (status.isFatal()) return;
    nVEXAK000::tLoPrimitives* lo = getLoPrimitives(collection, event);
    if (lo == nullptr) return;
    u32 list[kMaxIds];
    if (!copyIds(event, ids, idCount, list, status)) return;
    const bool answer = lo->waitUntilSettled(list, idCount, timeoutMs, status);
    // Set only when the wait returned without a fatal status.
    if (settled != nullptr && status.isNotFatal()) *settled = answer ? 1 : 0;
}

}  // namespace brannicLo
