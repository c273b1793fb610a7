/*
 * Implements the list-mode ioctls by finding the calling client's session through subclass hooks
 * and forwarding each call to it. listmode_setContext comes first: it reads a path from user
 * memory, makes a session with createSession and stores it with setSession. Until then every other
 * call except getTraits fails with kStatusNoListSession through sessionOrFail. Step, iteration,
 * size and flag results are zeroed when their read fails. The list buffer is copied to user memory
 * with tUserBuffer.
 */
#include "core/regaccess/listmode/listmode_ioctl_impl.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/rtl.h"
#include "core/regaccess/listmode/listmode_codes.h"

namespace listModeHal {

namespace {

// User addresses arrive as 64-bit integers; going through uintptr_t turns one into a pointer on
// either word size.
const void* userAddress(u64 address) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(address)); }

}  // namespace

// Returns null with the status unchanged when the status is already fatal. Returns null with
// kStatusNoListSession when the hook finds no session. Callers therefore need only test the
// pointer.
listmodek::Session* ListModeIoctlImpl::sessionOrFail(IoctlCollection* collection, const tEventDescriptor& event,
                                                     tStatus& status) {
    if (status.isFatal()) return nullptr;
    listmodek::Session* session = getSession(collection, event);
    if (session == nullptr) QO_SET_STATUS(status, kStatusNoListSession);
    return session;
}

void ListModeIoctlImpl::listmode_getTraits(IoctlCollection* collection, const tEventDescriptor& event,
                                           nVEXAK000::nIoctl::tListTraits* traits, tStatus& status) {
    if (status.isFatal()) return;
    listmodek::Session* session = getSession(collection, event);
    // No session: traits of all zeros (no engine), and no error.
    if (session == nullptr) return;
    // The traits land in a zeroed local first and reach the caller only on success, so a failed
    // getTraits leaves the caller's traits as they were; the static_assert keeps the two layouts
    // the same size.
    listmodek::CommandControlTraits read;
    qort::memset(&read, 0, sizeof read);
    session->getTraits(&read, status);
    static_assert(sizeof read == sizeof *traits);
    if (status.isNotFatal()) qort::memcpy(traits, &read, sizeof read);
}

// Like the other forwarders, the session call runs only when sessionOrFail found a session;
// otherwise the status already holds why not.
void ListModeIoctlImpl::listmode_initiate(IoctlCollection* collection, const tEventDescriptor& event,
                                          tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) session->initiate(status);
}

void ListModeIoctlImpl::listmode_abort(IoctlCollection* collection, const tEventDescriptor& event, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) session->abort(status);
}

void ListModeIoctlImpl::listmode_setContext(IoctlCollection* collection, const tEventDescriptor& event,
                                            u64 pathElements, u32 pathElementCount, tStatus& status) {
    if (status.isFatal()) return;
    // setContext never replaces a session: once one is stored, a second call is refused.
    if (getSession(collection, event) != nullptr) {
        QO_SET_STATUS(status, kStatusContextAlreadySet);
        return;
    }
    // The count sizes a kernel allocation: a path longer than any tree names nothing.
    // An empty path names nothing, on any device (with or without an instruction framework).
    if (pathElementCount == 0 || pathElementCount > listmodek::ListModeResources::kMaxPathElements) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    listmodek::Path path;
    // The path is sized before the copy so the user read has storage of exactly bytes; a failed
    // allocation ends the call with no session.
    path.resize(pathElementCount, qoifw::PathElement{}, status);
    if (status.isFatal()) return;
    {
        const u32 bytes = pathElementCount * static_cast<u32>(sizeof(qoifw::PathElement));
        const nVEXAK000::nQOAPAL000::tUserBuffer user(event, userAddress(pathElements), bytes);
        // A failed read from user memory ends the call before any session is created.
        user.read(0, &path[0], bytes, status);
        if (status.isFatal()) return;
    }
    listmodek::Session* session = createSession(collection, path, status);
    // A session returned together with an error is deleted here, after setCleanupMode(1), so it is
    // never stored and the caller sees only the error.
    if (status.isFatal() && session != nullptr) {
        session->setCleanupMode(1);
        delete session;
        session = nullptr;
    }
    // A null session without an error (a path naming no engine) stores nothing, and later calls
    // fail as if no context were set.
    if (session != nullptr) setSession(collection, event, session);
}

void ListModeIoctlImpl::listmode_commit(IoctlCollection* collection, const tEventDescriptor& event, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) session->commit(status);
}

void ListModeIoctlImpl::listmode_startCommitSnooping(IoctlCollection* collection, const tEventDescriptor& event,
                                                     tStatus& status) {
    listmodek::Session* session = sessionOrFail(collection, event, status);
    if (session == nullptr) return;
    // The listeners of a commit still open belong to it: a second start is refused by the session
    // before any listener is touched.
    if (session->isCommitSnooping()) {
        QO_SET_STATUS(status, listmodek::kStatusBusy);
        return;
    }
    // The client id comes from the reservation hook on every start, before any listener is
    // attached.
    session->setClientId(static_cast<listmodek::ClientId>(getReservationClientId(collection, event)));
    // The listeners of the previous commit are dropped without being told.
    if (session->hasListeners()) session->clearListeners();
    // Snooping starts only if attaching succeeded; listeners left on the session by a failed
    // attach are dropped by the next start's clearListeners.
    attachListeners(collection, *session, status);
    if (status.isNotFatal()) session->startCommitSnooping(status);
}

void ListModeIoctlImpl::listmode_setListStepUnderCompile(IoctlCollection* collection, const tEventDescriptor& event,
                                                         u64 step, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) session->setListStepUnderCompile(step, status);
}

void ListModeIoctlImpl::listmode_stopCommitSnooping(IoctlCollection* collection, const tEventDescriptor& event,
                                                    tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) session->stopCommitSnooping(status);
}

void ListModeIoctlImpl::listmode_getBufferSizeInElements(IoctlCollection* collection, const tEventDescriptor& event,
                                                         u32* size, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) {
        // The size goes out as 0 when the query fails.
        const u32 words = session->getBufferSizeInElements(status);
        *size = status.isNotFatal() ? words : 0;
    }
}

void ListModeIoctlImpl::listmode_getBufferContents(IoctlCollection* collection, const tEventDescriptor& event,
                                                   u64 buffer, u32 capacity, tStatus& status) {
    listmodek::Session* session = sessionOrFail(collection, event, status);
    if (session == nullptr) return;
    // The size is asked first so the capacity check, in 64-bit words, comes before any copy: 5
    // words into a capacity of 4 fails with kStatusBufferTooSmall and writes nothing.
    const u32 words = session->getBufferSizeInElements(status);
    if (status.isFatal()) return;
    if (capacity < words) {
        QO_SET_STATUS(status, kStatusBufferTooSmall);
        return;
    }
    const u64* contents = session->getBufferContents(status);
    // An empty list, or no contents, returns with nothing copied and no error.
    if (status.isFatal() || words == 0 || contents == nullptr) return;
    // Computed in 64 bits because 2^29 words already make 2^32 bytes, which a u32 cannot hold.
    const u64 bytes = u64{words} * sizeof(u64);
    const nVEXAK000::nQOAPAL000::tUserBuffer user(event, userAddress(buffer), bytes);
    // The copy takes a 32-bit length; a list of 2^29 words or more goes in pieces.
    constexpr u64 kPiece = u64{1} << 30;
    // Example: 2^31 + 16 bytes go out as two pieces of 2^30 bytes and one of 16; a failed write
    // ends the loop and leaves the later pieces unwritten.
    for (u64 offset = 0; offset < bytes && status.isNotFatal(); offset += kPiece) {
        const u64 rest = bytes - offset;
        const u32 piece = static_cast<u32>(rest < kPiece ? rest : kPiece);
        user.write(offset, reinterpret_cast<const u8*>(contents) + offset, piece, status);
    }
}

void ListModeIoctlImpl::listmode_deployListSettings(IoctlCollection* collection, const tEventDescriptor& event,
                                                    const nVEXAK000::nIoctl::tListSettings& settings,
                                                    tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) {
        // The two settings are passed as the two-element array the session takes; no range check
        // is made here.
        const u64 values[2] = {settings.first, settings.second};
        session->deployListSettings(values, status);
    }
}

void ListModeIoctlImpl::listmode_readStepInProgress(IoctlCollection* collection, const tEventDescriptor& event,
                                                    u64* step, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) {
        // The 32-bit step widens into the 64-bit output, which is 0 on failure.
        const u32 value = session->readStepInProgress(status);
        *step = status.isNotFatal() ? value : 0;
    }
}

void ListModeIoctlImpl::listmode_readIterationInProgress(IoctlCollection* collection, const tEventDescriptor& event,
                                                         u64* iteration, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) {
        const u32 value = session->readIterationInProgress(status);
        *iteration = status.isNotFatal() ? value : 0;
    }
}

void ListModeIoctlImpl::listmode_readListIsDone(IoctlCollection* collection, const tEventDescriptor& event, u8* done,
                                                tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) {
        // 1 only when the read succeeded and reported true; a failed read gives 0.
        const bool value = session->readListIsDone(status);
        *done = status.isNotFatal() && value ? 1 : 0;
    }
}

void ListModeIoctlImpl::listmode_readIsFifoUnderflow(IoctlCollection* collection, const tEventDescriptor& event,
                                                     u8* underflow, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) {
        // As for done: 1 only on a successful read that reported an underflow.
        const bool value = session->readIsFifoUnderflow(status);
        *underflow = status.isNotFatal() && value ? 1 : 0;
    }
}

void ListModeIoctlImpl::listmode_readDeviceStatus(IoctlCollection* collection, const tEventDescriptor& event,
                                                  i32* statusWord, u64* firstDetail, u64* secondDetail,
                                                  tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) {
        // Results are read into zeroed locals, and the outputs are written only on success, so a
        // failure leaves them as the caller had them. The status word is reinterpreted as i32, so
        // words above 0x7FFFFFFF go out negative.
        u32 word = 0;
        u64 low = 0, high = 0;
        session->readDeviceStatus(&word, &low, &high, status);
        if (status.isFatal()) return;
        *statusWord = static_cast<i32>(word);
        *firstDetail = low;
        *secondDetail = high;
    }
}

// The trigger and event indexes of this and the next two calls are passed through with no check
// made here.
void ListModeIoctlImpl::listmode_waitForListTrigger(IoctlCollection* collection, const tEventDescriptor& event,
                                                    u8 triggerIndex, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) session->waitForListTrigger(triggerIndex, status);
}

void ListModeIoctlImpl::listmode_generateListEvent(IoctlCollection* collection, const tEventDescriptor& event,
                                                   u8 eventIndex, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) session->generateListEvent(eventIndex, status);
}

void ListModeIoctlImpl::listmode_readyForListTrigger(IoctlCollection* collection, const tEventDescriptor& event,
                                                     u8 triggerIndex, tStatus& status) {
    if (auto* session = sessionOrFail(collection, event, status)) session->readyForListTrigger(triggerIndex, status);
}

}  // namespace listModeHal
