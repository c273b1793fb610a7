/*
 * Maps each ioctl code of the FPGA-session group onto one operation of the session core. Each
 * handler gets the core out of the event's session, or refuses the call when there is none. It
 * copies user memory only where an address and size agree and stay under a cap, calls the core and
 * writes results through the output pointers. The validity, FPGA-download and flash codes also
 * take their own device-core entry through tIoBracket, which checks the session again once
 * admitted. AtomicKovaSession ties the core to the device's generation and context epoch, both
 * read at open, so a later move marks it stale or its context gone.
 */
#include "core/fpga/session/kova_session.h"

#include "core/basecard/tessor_device.h"
#include "core/fpga/hmb/hmb_manager.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_sync.h"

namespace wqtkova {

namespace nq = nVEXAK000::nQOAPAL000;

// Both counters are read exactly once, here. checkValidity later compares the live generation with
// snapshot_, and contextLives compares the live epoch with contextSnapshot_, so only a move after
// construction makes the session stale or its context gone. The destructor still reads both
// pointers, so what they point to must outlive the session.
AtomicKovaSession::AtomicKovaSession(nq::tDeviceInterface* interface, const std::atomic<u32>* generation,
                                     const std::atomic<u32>* contextEpoch, AtomicKovaDeviceContext* context,
                                     tStatus& status)
    : tSession(interface, status),
      core_(context),
      generation_(generation),
      snapshot_(generation->load()),
      contextEpoch_(contextEpoch),
      contextSnapshot_(contextEpoch->load()) {}

AtomicKovaSession::~AtomicKovaSession() {
    // The check runs first so that a session whose generation moved poisons its core with the
    // stale code before the members are torn down; when the epoch moved as well, the core is also
    // told to forget its context.
    tStatus local;
    checkValidity(local);
    if (!contextLives()) core_.forgetContext();
}

void AtomicKovaSession::checkValidity(tStatus& status) {
    // The order matters: a moved generation adds the stale code first, then any fatal status
    // poisons the core. That includes one the caller brought in, so a call that already failed for
    // another reason poisons the core even though the generation still matches.
    if (generation_->load() != snapshot_) QO_SET_STATUS(status, qokova::kStatusSessionInvalidatedByReset);
    if (status.isFatal()) core_.setPoisonCode(static_cast<i32>(status.getCode()));
}

namespace {

// The FPGA interface creates only these sessions; a call without one is refused (-52010).
qokova::Session* sessionOf(const nq::tEventDescriptor& event, tStatus& status) {
    // A missing session sets the status and returns null; every handler that asks for a session
    // returns at once on null, before writing any output.
    if (event.session == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return nullptr;
    }
    return &static_cast<AtomicKovaSession*>(event.session)->getSession();
}

// Turns the caller's 64-bit owner value into the pointer type the core takes; nothing here
// dereferences it.
const void* ownerOf(u64 owner) {
    return reinterpret_cast<const void*>(owner);
}

// The device-core entry the "session" codes take themselves. The frame checked the session before the
// entry, which may wait at a paused gate; a reset, shutdown or stop that ran meanwhile freed the context
// without waiting for this call, so the session is checked again once admitted (a stale one is poisoned
// and its operation touches nothing of that context).
class tIoBracket {
  public:
    tIoBracket(nVEXAK000::IoctlCollection* collection, const nq::tEventDescriptor& event, tStatus& status)
        : device_(collection->getDevice()), session_(event.session), entered_(false) {
        // entered_ records whether enterIO admitted the call, so the destructor calls exitIO only
        // then; checkKovaSession runs after the entry whatever its outcome.
        entered_ = device_->enterIO(session_, status, 0xFFFFFFFF);
        collection->checkKovaSession(session_);
    }
    // For a code whose frame already holds the device lock: the entry may wait at a paused gate, and
    // whoever opens the gate again may need that lock, so this thread lets go of it for the wait and
    // takes it back (as deep as it held it) once it is in.
    struct tYieldDeviceLock {};
    tIoBracket(tYieldDeviceLock, nVEXAK000::IoctlCollection* collection, const nq::tEventDescriptor& event,
               tStatus& status)
        : device_(collection->getDevice()), session_(event.session), entered_(false) {
        nq::tMutex& lock = collection->getDevice()->getDeviceLock();
        // The depth is counted only when this thread owns the lock, and the lock is released and
        // reacquired that many times. A lock held two deep is two deep again afterwards, and one
        // owned by another thread is left alone with a depth of 0.
        const u32 depth = lock.getOwner() == nQOKAL100_getThreadHandle() ? lock.getDepth() : 0;
        for (u32 i = 0; i < depth; ++i) lock.release();
        entered_ = device_->enterIO(session_, status, 0xFFFFFFFF);
        for (u32 i = 0; i < depth; ++i) lock.acquire();
        collection->checkKovaSession(session_);
    }
    ~tIoBracket() {
        // Runs on every return path of the handler, so a successful entry is always balanced by
        // exactly one exit.
        if (entered_) device_->exitIO(session_);
    }
    // Copying is refused so that one entry can never be exited twice.
    tIoBracket(const tIoBracket&) = delete;
    tIoBracket& operator=(const tIoBracket&) = delete;

  private:
    nq::tDeviceCore* device_;
    nq::tSession* session_;
    bool entered_;
};

// An address and a length that disagree (one zero, the other not): -52005.
bool consistent(u64 address, u32 length, tStatus& status) {
    // Both zero (an empty transfer) and both nonzero pass; for example, a nonzero address with
    // length 0 is refused.
    if ((address == 0) != (length == 0)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return false;
    }
    return true;
}

}  // namespace

// Attribute 1 is a word of the interface, shared by every session and kept apart from the FPGA.
void KovaIoctlImpl::qokova_getAttribute32(tCollection*, const tEvent& event, u32 attribute, u32* value,
                                          tStatus& status) {
    // The word lives in this KovaIoctlImpl rather than in any session, so it needs neither a
    // session nor the FPGA. A status already fatal on entry reports 0xFFFFFFFF instead of the
    // stored word.
    if (attribute == kAttributeInterfaceWord) {
        *value = status.isFatal() ? 0xFFFFFFFF : attribute1_.load();
        return;
    }
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    *value = session->getAttribute32(attribute, status);
}

void KovaIoctlImpl::qokova_setAttribute32(tCollection*, const tEvent& event, u32 attribute, u32 value,
                                          tStatus& status) {
    if (attribute == kAttributeInterfaceWord) {
        // A fatal status on entry leaves the word unchanged; the atomic store lets every session
        // read either the old or the new value.
        if (!status.isFatal()) attribute1_.store(value);
        return;
    }
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->setAttribute32(attribute, value, status);
}

void KovaIoctlImpl::qokova_isSessionValid(tCollection* collection, const tEvent& event, u8* valid,
                                          tStatus& status) {
    // The bracket covers the core's answer as well, so validity is judged after any wait at a
    // paused gate.
    tIoBracket bracket(collection, event, status);
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    *valid = session->isSessionValid(status) ? 1 : 0;
}

void KovaIoctlImpl::qokova_configurePersonalityWqt(tCollection* collection, const tEvent& event,
                                                   u64 personality, u32 personalitySize, u64 fifoList,
                                                   u32 fifoListSize, u64 bitfile, u32 bitfileSize,
                                                   u32 personalityCurrent, u32 personalityOldest, u32 compat2,
                                                   u32 compat3, u8 checkCompatibility, u8* result,
                                                   tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    *result = 0;
    // The result is already 0 here, so a status fatal on entry returns with no download reported
    // and nothing deserialized.
    if (status.isFatal()) return;
    // The deserializer reads the caller's personality, FIFO list and bitfile description. The
    // bitfile's page list it yields is destroyed below on every path past this point, whether or
    // not configuration ran.
    qokova::ConfigurePersonalityCommonDeserializer request(const_cast<tEvent*>(&event), personality,
                                                           personalitySize, fifoList, fifoListSize, bitfile,
                                                           bitfileSize, status, true);
    const qokova::BitfilePageList& pages = request.getBitfile();
    bool downloaded = false;
    // A personality built for other flash revisions is refused before anything of it is configured.
    if (checkCompatibility != 0 && collection != nullptr)
        collection->checkPersonalityCompatibility(personalityCurrent, personalityOldest, compat2, compat3, status);
    // Configuration runs only when deserialization and the optional compatibility check (asked for
    // and given a collection) left the status non-fatal. The bitfile is passed as byte count,
    // offset into its first page and page-list handle.
    if (status.isNotFatal()) {
        session->configurePersonality({pages.size, pages.offset, pages.handle}, request,
                                      static_cast<u32>(request.getAttributeFlags()), request.getFifoRecords(),
                                      qokova::Signature(request.getSignature(), request.getSignatureCount()),
                                      request.getInUseStatus(), &downloaded, status);
    }
    // The handle is destroyed as soon as the core returns, so the core may use the pages only
    // during the call.
    if (pages.handle != nullptr) nQOKAL220_tPageList_destroy(pages.handle);
    *result = downloaded ? 1 : 0;
}

void KovaIoctlImpl::qokova_releasePersonality(tCollection*, const tEvent& event, u64 owner,
                                              u8 resetOnLastRelease, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    // Any nonzero byte asks for the reset on last release.
    session->releasePersonality(ownerOf(owner), resetOnLastRelease != 0);
}

// The bitfile streams to the FPGA from the caller's pinned pages; it is never copied.
void KovaIoctlImpl::qokova_downloadToFpga(tCollection* collection, const tEvent& event, u64 bitfile,
                                          u32 bitfileSize, tStatus& status) {
    // The yielding bracket lets go of a device lock held by this frame while it waits at the gate.
    tIoBracket bracket(tIoBracket::tYieldDeviceLock{}, collection, event, status);
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    // On a fatal status or a disagreeing pair, the session is still asked whether it is valid,
    // with the status as it stands, before returning.
    if (status.isFatal() || !consistent(bitfile, bitfileSize, status)) {
        session->isSessionValid(status);
        return;
    }
    const u64 page = nQOKAL100_getPageSize();
    // A zero page size and a range that wraps past the top of the 64-bit space are both refused
    // before any page is counted.
    if (page == 0 || bitfile + bitfileSize < bitfile) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // Example: with 4096-byte pages, a bitfile at 10000 of 5000 bytes gives inPage = 1808 and
    // count = (4096 + 5000 + 1808 - 1) / 4096 = 2. These pages cover 8192 to 16383, which holds
    // bytes 10000 to 14999.
    const u64 inPage = bitfile % page;
    const u64 count = (page + bitfileSize + inPage - 1) / page;
    // The list starts at the page boundary below the bitfile; a null handle means the pages could
    // not be taken.
    void* handle = nQOKAL220_tPageList_createFromUser(bitfile - inPage, count, 8);
    if (handle == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusResourceUnavailable);
        return;
    }
    // The core streams bitfileSize bytes starting inPage bytes into the first page; the list is
    // destroyed once the call returns.
    session->downloadToFpga({bitfileSize, inPage, handle}, status);
    nQOKAL220_tPageList_destroy(handle);
}

void KovaIoctlImpl::qokova_abortWaits(tCollection*, const tEvent& event, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    // The caller picks no code: the waits this wakes always end with kStatusWaitsAbortedByReset.
    session->abortWaits(qokova::kStatusWaitsAbortedByReset, status);
}

void KovaIoctlImpl::qokova_reset(tCollection*, const tEvent& event, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->reset(status);
}

void KovaIoctlImpl::qokova_abort(tCollection*, const tEvent& event, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->abort(status);
}

// operand0 and operand1: the input record and its size; only a 16-byte record is copied in.
void KovaIoctlImpl::qokova_clientFunctionCall(tCollection*, const tEvent& event, u32 selector, u32 function,
                                              u64 operand0, u64 operand1, u64, u64, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    // A fatal status on entry calls nothing.
    if (session == nullptr || status.isFatal()) return;
    u8 record[16] = {};
    // A call the session refuses reads nothing of the caller's memory.
    if (selector != 0) {
        session->clientFunctionCall(selector, function, record, operand1, status);
        return;
    }
    // Only a call with selector 0, the HMB descriptor function and an operand1 of exactly 16 reads
    // from operand0. Any other call gets the zeroed record, with operand1 still passed as the
    // size; for instance, operand1 = 8 reads nothing and hands the core 16 zero bytes.
    if (operand1 == sizeof record && function == qokova::HMBManager::kClientFunctionDescriptor)
        nq::tUserBuffer(event, reinterpret_cast<void*>(operand0), sizeof record)
            .read(0, record, sizeof record, status);
    session->clientFunctionCall(selector, function, record, operand1, status);
}

namespace {

// The kernel copy of one block transfer: blocks of up to 64 bytes use the call's own buffer, larger ones a
// zeroed heap buffer of at most the cap.
class tBlockBuffer {
public:
    // Steps in order: a fatal status leaves data null, a size over kMaxBlockBytes (1 MiB) is
    // refused, up to 64 bytes uses inline_, and anything larger is allocated. Size 0 therefore
    // gets the non-null inline array and still reaches the core; 64 stays inline while 65 goes to
    // the heap.
    tBlockBuffer(u32 size, tStatus& status) {
        if (status.isFatal()) return;
        if (size > KovaIoctlImpl::kMaxBlockBytes) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        if (size <= KovaIoctlImpl::kInlineBlockBytes) {
            data_ = inline_;
            return;
        }
        data_ = nQOAPALS100::allocateArray<u8>(size, status);
        // Zeroed like the inline array, so any byte the core leaves unwritten reads back as zero.
        if (data_ != nullptr) qort::memset(data_, 0, size);
    }
    ~tBlockBuffer() {
        // Only a heap buffer is freed; the inline array goes with the object.
        if (data_ != inline_) nQOAPALS100::freeArray(data_);
    }
    // Copying is refused because data_ may point into this object's own inline_ array.
    tBlockBuffer(const tBlockBuffer&) = delete;
    tBlockBuffer& operator=(const tBlockBuffer&) = delete;
    u8* data() const { return data_; }

private:
    u8* data_ = nullptr;
    u8 inline_[KovaIoctlImpl::kInlineBlockBytes] = {};
};

}  // namespace

void KovaIoctlImpl::qokova_readBlock(tCollection*, const tEvent& event, u32 offset, u64 buffer, u32 size,
                                     u32 elementSize, u32 increment, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    tBlockBuffer block(size, status);
    // A null buffer means the size was refused or the allocation failed; either way the status
    // already says so.
    if (block.data() == nullptr || status.isFatal()) return;
    session->readBlock(offset, block.data(), size, elementSize, increment, status);
    // Bytes go back to the caller only after a read that left the status non-fatal, and only for a
    // nonzero size.
    if (!status.isFatal() && size != 0)
        nq::tUserBuffer(event, reinterpret_cast<void*>(buffer), size).write(0, block.data(), size, status);
}

void KovaIoctlImpl::qokova_writeBlock(tCollection*, const tEvent& event, u32 offset, u64 buffer, u32 size,
                                      u32 elementSize, u32 increment, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    tBlockBuffer block(size, status);
    if (block.data() == nullptr || status.isFatal()) return;
    // A zero size skips the user copy but still calls the core, with the inline buffer.
    if (size != 0)
        nq::tUserBuffer(event, reinterpret_cast<void*>(buffer), size).read(0, block.data(), size, status);
    session->writeBlock(offset, block.data(), size, elementSize, increment, status);
}

void KovaIoctlImpl::qokova_read32(tCollection*, const tEvent& event, u32 offset, u32* value,
                                  tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    *value = session->read32(offset, status);
}

void KovaIoctlImpl::qokova_write32(tCollection*, const tEvent& event, u32 offset, u32 value,
                                   tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->write32(offset, value, status);
}

void KovaIoctlImpl::qokova_getMemoryMappedIoWindowSize(tCollection*, const tEvent& event, u32* size,
                                                       tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    *size = session->getMemoryMappedIoWindowSize(status);
}

void KovaIoctlImpl::qokova_irqNodeReserve(tCollection*, const tEvent& event, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->irqNodeReserve(status);
}

void KovaIoctlImpl::qokova_irqNodeUnreserve(tCollection*, const tEvent& event, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->irqNodeUnreserve(status);
}

void KovaIoctlImpl::qokova_waitOnIrqs(tCollection*, const tEvent& event, u32 irqs, u32 timeout, u32* asserted,
                                      u8* timedOut, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    // A local bool receives the timeout, and the output byte is then set to 1 or 0 from it.
    bool expired = false;
    *asserted = session->waitOnIrqs(irqs, timeout, &expired, status);
    *timedOut = expired ? 1 : 0;
}

void KovaIoctlImpl::qokova_unlockFifoBuffer(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                                            tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->unlockFifoBuffer(ownerOf(owner), fifo, status);
}

void KovaIoctlImpl::qokova_startFifo(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                                     tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->startFifo(ownerOf(owner), fifo, status);
}

void KovaIoctlImpl::qokova_stopFifo(tCollection*, const tEvent& event, u64 owner, u32 fifo, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->stopFifo(ownerOf(owner), fifo, status);
}

void KovaIoctlImpl::qokova_acquireFifoBytes(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                                            u64 elements, u32 timeout, u64* acquired, u8* flag,
                                            tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    // As for IRQ waits, the timeout comes back through a local bool and is stored as a 1 or 0
    // byte.
    bool timedOut = false;
    *acquired = session->acquireFifoBytes(ownerOf(owner), fifo, elements, timeout, &timedOut, status);
    *flag = timedOut ? 1 : 0;
}

void KovaIoctlImpl::qokova_releaseFifoBytes(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                                            u64 elements, tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->releaseFifoBytes(ownerOf(owner), fifo, elements, status);
}

void KovaIoctlImpl::qokova_unreserveFifo(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                                         tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->unreserveFifo(ownerOf(owner), fifo, status);
}

void KovaIoctlImpl::qokova_deployFifoSettings(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                                              const nVEXAK000::nIoctl::tFifoSettings& settings,
                                              tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    // Only the host buffer address, its size and setting4 carry over; every other field keeps the
    // value the braces gave it.
    qokova::FifoSettings converted{};
    converted.address = settings.hostBuffer;
    converted.size = settings.hostBufferSize;
    converted.mode = settings.setting4;
    session->deployFifoSettings(const_cast<tEvent*>(&event), ownerOf(owner), fifo, converted, status);
}

// The image is copied into the kernel only when it is within the cap.
void KovaIoctlImpl::qokova_downloadToFlash(tCollection* collection, const tEvent& event, u64 image,
                                           u32 imageSize, tStatus& status) {
    tIoBracket bracket(collection, event, status);
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    if (status.isFatal() || !consistent(image, imageSize, status)) {
        session->isSessionValid(status);
        return;
    }
    // The cap is 64 MiB, checked after consistency so that an oversized image is refused before
    // any allocation.
    if (imageSize > kMaxFlashImageBytes) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    u8* data = nullptr;
    // An empty image passes a null buffer and size 0 to the core; otherwise the copy is zeroed,
    // then filled from the caller.
    if (imageSize != 0) {
        data = nQOAPALS100::allocateArray<u8>(imageSize, status);
        if (data == nullptr) return;
        qort::memset(data, 0, imageSize);
        nq::tUserBuffer(event, reinterpret_cast<void*>(image), imageSize).read(0, data, imageSize, status);
    }
    session->downloadToFlash(data, imageSize, status);
    // The kernel copy is freed on return from the core, so the core may use it only during the
    // call.
    if (data != nullptr) nQOAPALS100::freeArray(data);
}

void KovaIoctlImpl::qokova_setFlashAutoloadMode(tCollection* collection, const tEvent& event, u32 mode,
                                                tStatus& status) {
    // Like the other flash codes, this one takes its own device entry, so a session made stale
    // while waiting at the gate is caught.
    tIoBracket bracket(collection, event, status);
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->setFlashAutoloadMode(mode, status);
}

void KovaIoctlImpl::qokova_getFlashAutoloadMode(tCollection* collection, const tEvent& event, u32* mode,
                                                tStatus& status) {
    tIoBracket bracket(collection, event, status);
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    *mode = session->getFlashAutoloadMode(status);
}

void KovaIoctlImpl::qokova_clearFlash(tCollection* collection, const tEvent& event, tStatus& status) {
    tIoBracket bracket(collection, event, status);
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    session->clearFlash(status);
}

void KovaIoctlImpl::qokova_getP2PEndpointId(tCollection*, const tEvent& event, u32 fifo, u32* endpointId,
                                            tStatus& status) {
    qokova::Session* session = sessionOf(event, status);
    if (session == nullptr) return;
    *endpointId = session->getP2PEndpointId(fifo, status);
}

}  // namespace wqtkova
