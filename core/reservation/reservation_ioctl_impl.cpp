/*
 * Carries each reservation ioctl from user space to the calling session's ReservationClient and
 * copies the results back to caller addresses. Most entry points first find the session's client
 * through clientOrFail, then read ids or descriptor text from user memory with the length checked
 * before anything is allocated, then call the client. Reserve, release and deferral calls hand the
 * back end an Answer, which it runs as the request's last step, so dirtinesses, the cache flag and
 * the answer record reach user space inside the request. Calls whose act is not taken back write
 * their answer record first, through answered(). The two descriptor-setting calls instead require
 * that the session has no client yet, and create one through the device hooks.
 */
#include "core/reservation/reservation_ioctl_impl.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"

namespace reservationHal {

using nVEXAK000::nQOAPAL000::tUserBuffer;
using rfvrdreserve::DeviceActivityContextID;
using rfvrdreserve::ReservationClientID;
using rfvrdreserve::ReservationPolicyID;

namespace {

// Turns the u64 address the caller passed into a pointer for tUserBuffer, going through uintptr_t
// so the integer-to-pointer cast is well formed.
const void* userAddress(u64 address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// The caller's count ids; the count is checked before anything is allocated.
bool readIds(const tEventDescriptor& event, u64 address, u32 count, rfvrdreserve::PolicyIDList& ids,
             tStatus& status) {
    // A fatal status already set by an earlier step stops the chain here, so callers can test the
    // return value alone.
    if (status.isFatal()) return false;
    // The cap comes before the resize, so an oversized count allocates nothing and answers
    // memory-full rather than a lookup error.
    if (count > ReservationIoctlImpl::kMaxIdsPerCall) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return false;
    }
    // The list is sized to the count first, so the user read below has count slots to fill.
    ids.resize(count, ReservationPolicyID(), status);
    // A zero count returns true with an empty list and never touches the caller's address, which
    // may then be anything.
    if (status.isFatal() || count == 0) return status.isNotFatal();
    // The ids are filled as raw bytes from user memory, so each id must be exactly one u32 wide.
    static_assert(sizeof(ReservationPolicyID) == sizeof(u32));
    // With count at most kMaxIdsPerCall (4096), bytes is at most 16384, so the u32 product cannot
    // overflow.
    const u32 bytes = count * static_cast<u32>(sizeof(u32));
    const tUserBuffer user(event, userAddress(address), bytes);
    user.read(0, ids.data(), bytes, status);
    return status.isNotFatal();
}

// Copies the back end's error info into the ioctl record as raw values: the failing policy id and
// the client that held it.
nVEXAK000::nIoctl::tReserveErrorInfo toRecord(const rfvrdreserve::ReserveErrorInfo& info) {
    nVEXAK000::nIoctl::tReserveErrorInfo out{};
    out.policyId = info.policyId.value;
    out.clientId = info.conflictingClient.value;
    return out;
}

// The answer of a reserve, deferral or release to user space, as the step that ends its request (see
// iRequestLastStep): a reserve's dirtinesses to the caller's array, a cache reserve's flag, then the
// output record. When a copy fails the request leaves nothing behind, so the caller is never told of a
// failure while the back end holds what it asked for.
class Answer final : public rfvrdreserve::iRequestLastStep {
  public:
    // Used by release and the deferrals, which report only the answer record: no dirtiness array
    // and no flag.
    explicit Answer(nVEXAK000::nIoctl::tAnswerRecord& record) : record_(&record) {}
    // A reserve: one dirtiness per id to the array at address.
    Answer(nVEXAK000::nIoctl::tAnswerRecord& record, const tEventDescriptor& event, u64 address,
           const rfvrdreserve::DirtinessList& dirtinesses)
        : record_(&record), event_(&event), address_(address), dirtinesses_(&dirtinesses) {}
    // A cache reserve: the flag of the output record.
    Answer(nVEXAK000::nIoctl::tAnswerRecord& record, u32* allClean) : record_(&record), allClean_(allClean) {}

    // Reports the request's own status as the answer, so a failure of the earlier steps is what
    // the caller sees.
    void run(bool allClean, tStatus& status) const override { give(allClean, status, status); }
    // Used when the back end already knows the call's outcome, such as a not-found it will merge
    // later. The clean flag is then always reported as true.
    void runAnswering(const tStatus& answer, tStatus& status) const override { give(true, answer, status); }

  private:
    // Only the reserve constructor sets dirtinesses_, and it also sets event_, so the dereference
    // of event_ below is reached only when event_ is set.
    void give(bool allClean, const tStatus& answer, tStatus& status) const {
        if (status.isFatal()) return;
        // An empty dirtiness list skips the copy, so a reserve of zero ids writes nothing at
        // address.
        if (dirtinesses_ != nullptr && !dirtinesses_->empty()) {
            // The byte count follows the list the back end filled, one dirtiness per id read by
            // readIds.
            const u32 bytes =
                static_cast<u32>(dirtinesses_->size() * sizeof(reservation_ReservationDirtiness));
            const tUserBuffer user(*event_, userAddress(address_), bytes);
            user.write(0, dirtinesses_->data(), bytes, status);
        }
        // Written before the record, so the flag is in place by the time the record reaches the
        // caller.
        if (allClean_ != nullptr) *allClean_ = allClean ? 1u : 0u;
        // Always last: if the dirtiness copy failed, status is now fatal and the back end takes
        // the request back.
        record_->write(answer, status);
    }

    // Always set, by every constructor.
    nVEXAK000::nIoctl::tAnswerRecord* record_;
    // Set only by the reserve constructor, together with address_ and dirtinesses_.
    const tEventDescriptor* event_ = nullptr;
    u64 address_ = 0;
    // Points at the caller's list, which the back end fills during the same call. The Answer must
    // not outlive that list.
    const rfvrdreserve::DirtinessList* dirtinesses_ = nullptr;
    // Set only by the cache-reserve constructor; null means no flag is written.
    u32* allClean_ = nullptr;
};

// A call whose act is not taken back when the caller cannot be told gives its answer first: true when
// the answer reached the caller and the call may act (an act that then fails writes the answer again).
bool answered(nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) {
    // The record carries the status as it stands, which has no fatal error at this point because
    // each caller only gets here after its earlier checks succeeded.
    answer.write(status);
    return status.isNotFatal();
}

}  // namespace

// Returns null without touching status when status is already fatal, and sets kStatusNoClient when
// the session has none. Callers test only the pointer.
rfvrdreserve_impl::ReservationClient* ReservationIoctlImpl::clientOrFail(IoctlCollection* collection,
                                                                         const tEventDescriptor& event,
                                                                         tStatus& status) {
    if (status.isFatal()) return nullptr;
    rfvrdreserve_impl::ReservationClient* client = getClient(collection, event);
    if (client == nullptr) QO_SET_STATUS(status, kStatusNoClient);
    return client;
}

bool ReservationIoctlImpl::readDescriptor(const tEventDescriptor& event, u64 address, u32 length,
                                          qohtl::String& text, i64 tooLongCode, tStatus& status) {
    if (status.isFatal()) return false;
    // The check against kMaxDescriptorLength comes before the allocation, so a huge length never
    // reaches allocateArray.
    if (length > kMaxDescriptorLength) {
        QO_SET_STATUS(status, tooLongCode);
        return false;
    }
    char* bytes = nullptr;
    // A zero length reads no user memory and leaves bytes null, so the text below is built from an
    // empty literal with length 0.
    if (length != 0) {
        bytes = nQOAPALS100::allocateArray<char>(length, status);
        if (bytes == nullptr) return false;
        const tUserBuffer user(event, userAddress(address), length);
        user.read(0, bytes, length, status);
    }
    // Exactly the caller's bytes: a terminating zero it counted becomes part of the text.
    if (status.isNotFatal()) text = qohtl::String(bytes != nullptr ? bytes : "", length, status);
    // Reached on success and after a failed read alike, so the temporary array is released on
    // every path past the allocation.
    nQOAPALS100::freeArray(bytes);
    return status.isNotFatal();
}

// The flag picks the policy-id or client-id lookup, and token is the raw id. bufferSize is passed
// as the longest descriptor the lookup may answer.
void ReservationIoctlImpl::findDescriptor(const tEventDescriptor& event,
                                          rfvrdreserve_impl::ReservationClient& client, bool policy,
                                          u32 token, u64 buffer, u32 bufferSize, u32* descriptorLength,
                                          tStatus& status) {
    qohtl::String text;
    if (policy) {
        client.findReservationPolicyIDDescriptor(ReservationPolicyID(token), bufferSize, text, status);
    } else {
        client.findReservationClientIDDescriptor(ReservationClientID(token), bufferSize, text, status);
    }
    // The manager refuses a descriptor longer than the buffer, so the copy stays within it.
    const u32 length =
        status.isNotFatal() && text.length() <= bufferSize ? static_cast<u32>(text.length()) : 0;
    *descriptorLength = length;
    // No copy on failure or for an empty descriptor. No terminating zero is ever written: for
    // bufferSize 16 and text "abc", descriptorLength becomes 3 and 3 bytes are copied.
    if (status.isFatal() || length == 0) return;
    // The user buffer spans the whole bufferSize, but only length bytes are written into it.
    const tUserBuffer user(event, userAddress(buffer), bufferSize);
    user.write(0, text.c_str(), length, status);
}

void ReservationIoctlImpl::reservation_findReservationPolicyIDDescriptor(
    IoctlCollection* collection, const tEventDescriptor& event, u32 policyId, u64 buffer, u32 bufferSize,
    u32* descriptorLength, tStatus& status) {
    // Without a client the length keeps its seed (the buffer size), as for a refused bracket.
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    if (client == nullptr) return;
    findDescriptor(event, *client, true, policyId, buffer, bufferSize, descriptorLength, status);
}

void ReservationIoctlImpl::reservation_findReservationClientIDDescriptor(
    IoctlCollection* collection, const tEventDescriptor& event, u32 clientId, u64 buffer, u32 bufferSize,
    u32* descriptorLength, tStatus& status) {
    // Without a client the length keeps its seed (the buffer size), as for a refused bracket.
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    if (client == nullptr) return;
    findDescriptor(event, *client, false, clientId, buffer, bufferSize, descriptorLength, status);
}

// The unnamed u32 is the caller's seed for the output and is not used. The output is first zeroed
// so that a failed read answers 0.
void ReservationIoctlImpl::reservation_findReservationPolicyID(IoctlCollection* collection,
                                                               const tEventDescriptor& event, u64 descriptor,
                                                               u32 textLength, u32, u32* policyIdOut,
                                                               tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    if (client == nullptr) return;
    *policyIdOut = 0;
    // Reused by readDescriptor. It is empty when textLength is 0, and the lookup then receives the
    // empty text.
    qohtl::String text;
    // A text longer than any descriptor names no policy.
    if (!readDescriptor(event, descriptor, textLength, text, kStatusDescriptorInvalid, status)) return;
    *policyIdOut = client->findReservationPolicyID(text, status).value;
}

// Same shape as the policy-id lookup: the seed is ignored and the output is zeroed before the
// read.
void ReservationIoctlImpl::reservation_findDeviceActivityContextID(IoctlCollection* collection,
                                                                   const tEventDescriptor& event,
                                                                   u64 descriptor, u32 textLength, u32,
                                                                   u32* contextIdOut, tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    if (client == nullptr) return;
    *contextIdOut = 0;
    qohtl::String text;
    if (!readDescriptor(event, descriptor, textLength, text, kStatusDescriptorInvalid, status)) return;
    *contextIdOut = client->findDeviceActivityContextID(text, status).value;
}

// The output is written only when the session has a client; otherwise it keeps whatever the caller
// seeded.
void ReservationIoctlImpl::reservation_getReservationClientID(IoctlCollection* collection,
                                                              const tEventDescriptor& event, u32,
                                                              u32* clientIdOut, tStatus& status) {
    if (auto* client = clientOrFail(collection, event, status))
        *clientIdOut = client->getReservationClientID().value;
}

// The unnamed u32 is the caller's seed count. countOut stays untouched when no client is found.
void ReservationIoctlImpl::reservation_getNumOfReservableChildIDs(IoctlCollection* collection,
                                                                  const tEventDescriptor& event, u32 policyId,
                                                                  u32, u32* countOut, tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    if (client == nullptr) return;
    // The lookup answers a count also when it fails (0 for an id that names no metaresource); the seed
    // stands only for a call that never reached it.
    *countOut = static_cast<u32>(client->getNumOfReservableChildIDs(ReservationPolicyID(policyId), status));
}

void ReservationIoctlImpl::reservation_findReservableChildIDs(IoctlCollection* collection,
                                                              const tEventDescriptor& event, u32 policyId,
                                                              u32 capacity, u64 ids, u32* count,
                                                              tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    if (client == nullptr) return;
    rfvrdreserve::PolicyIDList children;
    // Capacity is passed down as the lookup's limit, and the result is checked against it again
    // below.
    client->findReservableChildIDs(ReservationPolicyID(policyId), capacity, children, status);
    // The lookup refuses more children than the capacity, so the copy stays within the caller's array.
    const u32 n = status.isNotFatal() && children.size() <= capacity ? static_cast<u32>(children.size()) : 0;
    *count = n;
    // A failure or an empty result still writes count as 0, but no ids. For capacity 8 and 3
    // children, count is 3 and 12 bytes are written.
    if (status.isFatal() || n == 0) return;
    const u32 bytes = n * static_cast<u32>(sizeof(u32));
    const tUserBuffer user(event, userAddress(ids), bytes);
    user.write(0, children.data(), bytes, status);
}

// Order matters: ids are read and capped before the back end sees them, and the dirtinesses reach
// user space through the Answer inside the request.
void ReservationIoctlImpl::reservation_reserve(IoctlCollection* collection, const tEventDescriptor& event,
                                               u32 count, u64 ids, u64 dirtiness,
                                               const nVEXAK000::nIoctl::tReserveErrorInfo& errorInfo,
                                               nVEXAK000::nIoctl::tReserveErrorInfo* errorInfoOut,
                                               nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    if (client == nullptr) return;
    rfvrdreserve::PolicyIDList list;
    // A bad count or an unreadable id array ends the call before any policy is asked. errorInfoOut
    // is then left as it was.
    if (!readIds(event, ids, count, list, status)) return;
    rfvrdreserve::DirtinessList dirtinesses;
    rfvrdreserve::ReserveErrorInfo info{ReservationPolicyID(errorInfo.policyId),
                                        ReservationClientID(errorInfo.clientId)};
    // The answer reaches the caller inside the request: a copy that fails gives the reservations back.
    const Answer last(answer, event, dirtiness, dirtinesses);
    // The Answer lives on this frame and is run before reserve returns, while dirtinesses is still
    // alive.
    client->reserve(list, dirtinesses, info, status, &last);
    *errorInfoOut = toRecord(info);
}

// Unlike reserve, release hands back no error info. The Answer is built before the client check
// but is used only if the client exists.
void ReservationIoctlImpl::reservation_release(IoctlCollection* collection, const tEventDescriptor& event,
                                               u32 count, u64 ids, nVEXAK000::nIoctl::tAnswerRecord& answer,
                                               tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    rfvrdreserve::PolicyIDList list;
    const Answer last(answer);
    // The short-circuit keeps the ids unread when there is no client, and keeps release uncalled
    // when the read fails.
    if (client != nullptr && readIds(event, ids, count, list, status)) client->release(list, status, &last);
}

void ReservationIoctlImpl::reservation_deferReleaseUntilIdle(IoctlCollection* collection,
                                                             const tEventDescriptor& event, u32 contextId,
                                                             u32 count, u64 ids,
                                                             nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                             tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    rfvrdreserve::PolicyIDList list;
    const Answer last(answer);
    // The context id is passed as is; the back end resolves it to device activity before touching
    // any policy.
    if (client != nullptr && readIds(event, ids, count, list, status))
        client->deferReleaseUntilIdle(DeviceActivityContextID(contextId), list, status, &last);
}

// The answer record is written before the cache is set. This call has no Answer in the request, so
// a failure after the answer is reported by answered's second write.
void ReservationIoctlImpl::reservation_setReservationCache(IoctlCollection* collection,
                                                           const tEventDescriptor& event, u32 count, u64 ids,
                                                           nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                           tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    rfvrdreserve::PolicyIDList list;
    // The order is client, then ids, then answer, then act. Each step runs only if every earlier
    // one succeeded.
    if (client != nullptr && readIds(event, ids, count, list, status) && answered(answer, status))
        client->setReservationCache(list, status);
}

// The flag is written twice: once inside the request by the Answer, and again after the call from
// clean, so the caller gets a value even when the last step never ran.
void ReservationIoctlImpl::reservation_reserveCache(IoctlCollection* collection,
                                                    const tEventDescriptor& event, u32* allClean,
                                                    nVEXAK000::nIoctl::tReserveErrorInfo* errorInfo,
                                                    nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                    tStatus& status) {
    rfvrdreserve_impl::ReservationClient* client = clientOrFail(collection, event, status);
    if (client == nullptr) return;
    // Starts true, so a reserve that fails before the back end touches it reports the cache as
    // clean.
    bool clean = true;
    rfvrdreserve::ReserveErrorInfo info{};
    // Points at the caller's flag, so the write inside give lands in the same place as the write
    // after the call.
    const Answer last(answer, allClean);
    client->reserveCache(clean, info, status, &last);
    *allClean = clean ? 1u : 0u;
    *errorInfo = toRecord(info);
}

// With no client, clientOrFail sets kStatusNoClient and the unused Answer writes nothing.
void ReservationIoctlImpl::reservation_releaseCache(IoctlCollection* collection,
                                                    const tEventDescriptor& event,
                                                    nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                    tStatus& status) {
    const Answer last(answer);
    if (auto* client = clientOrFail(collection, event, status)) client->releaseCache(status, &last);
}

void ReservationIoctlImpl::reservation_deferReleaseCacheUntilIdle(IoctlCollection* collection,
                                                                  const tEventDescriptor& event,
                                                                  u32 contextId,
                                                                  nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                                  tStatus& status) {
    // Built before the client lookup, the same way as for releaseCache; it is run only by the back
    // end.
    const Answer last(answer);
    if (auto* client = clientOrFail(collection, event, status))
        client->deferReleaseCacheUntilIdle(DeviceActivityContextID(contextId), status, &last);
}

void ReservationIoctlImpl::reservation_setIsListModeActive(IoctlCollection* collection,
                                                           const tEventDescriptor& event, u8 active,
                                                           nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                           tStatus& status) {
    // The fan-out acts whatever the status holds: the answer decides first.
    auto* client = clientOrFail(collection, event, status);
    // active is a u8 from user space: any nonzero value turns list mode on.
    if (client != nullptr && answered(answer, status)) client->setIsListModeActive(active != 0, status);
}

void ReservationIoctlImpl::reservation_releaseIdleResources(IoctlCollection* collection,
                                                            const tEventDescriptor& event,
                                                            nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                            tStatus& status) {
    // The idle pass acts whatever the status holds, and its releases cannot be taken back.
    auto* client = clientOrFail(collection, event, status);
    // The answer is written before the pass, so the caller sees success even if individual
    // releases in the pass fail afterwards.
    if (client != nullptr && answered(answer, status)) client->releaseIdleResources(status);
}

void ReservationIoctlImpl::reservation_setDescriptor(IoctlCollection* collection,
                                                     const tEventDescriptor& event, u64 descriptor,
                                                     u32 textLength, tStatus& status) {
    // getClient is used directly rather than clientOrFail, because here a missing client is the
    // expected state.
    if (status.isFatal()) return;
    // A second descriptor on a session that already has a client answers busy and leaves the
    // existing client as it is.
    if (getClient(collection, event) != nullptr) {
        QO_SET_STATUS(status, kStatusClientAlreadySet);
        return;
    }
    qohtl::String text;
    // Not even a descriptor: no client can come of it on any device.
    if (!readDescriptor(event, descriptor, textLength, text, nQOAPALS100::kStatusNotSupported, status))
        return;
    // The new client's id comes from the client itself, not from the caller. This call has no
    // answer record, so nothing is written before creation.
    rfvrdreserve_impl::ReservationClient* client =
        createReservationClientFromDescriptor(collection, text.c_str(), status);
    if (client != nullptr) setClient(collection, event, client, client->getReservationClientID());
}

void ReservationIoctlImpl::reservation_setDescriptorAndClientID(IoctlCollection* collection,
                                                                const tEventDescriptor& event, u64 descriptor,
                                                                u32 textLength, u32 clientId,
                                                                nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                                tStatus& status) {
    // Same guards as setDescriptor, but an over-long text answers kStatusDescriptorInvalid rather
    // than not-supported.
    if (status.isFatal()) return;
    if (getClient(collection, event) != nullptr) {
        QO_SET_STATUS(status, kStatusClientAlreadySet);
        return;
    }
    qohtl::String text;
    // The descriptor is read before answering, so a bad text fails the call with no answer written
    // and no client made.
    if (!readDescriptor(event, descriptor, textLength, text, kStatusDescriptorInvalid, status)) return;
    // A client once set is not taken back (its close would release what others hold under the same id).
    if (!answered(answer, status)) return;
    // The id is the caller's own, and it is attached together with the descriptor. Per the hook's
    // contract, null comes back only when memory was short.
    rfvrdreserve_impl::ReservationClient* client =
        createReservationClient(collection, text.c_str(), ReservationClientID(clientId), status);
    // Kept even when attaching the id failed: the client then never releases a token it did not take.
    if (client != nullptr) setClient(collection, event, client, ReservationClientID(clientId));
}

}  // namespace reservationHal
