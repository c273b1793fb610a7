#include "core/ioctl/ioctl_entry.h"

#include "core/basecard/tessor_device.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/rtl.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using nQOAPAL000::kWaitForever;

// ---- Entry guard ---------------------------------------------------------------------------------------

// Device-core entry before the device lock: a call that waits at a paused gate holds no lock, so the
// paths that pause, resume, stop or remove the device (which take the lock) are never held up by it.
void IoctlEntryHelper::take(tTessorDevice& device, tStatus& status) {
    if (device.enterIO(session_, status, kWaitForever)) enteredCore_ = &device;
    nQOAPAL000::tMutex& lock = device.getDeviceLock();
    lock.acquire();
    lock_ = &lock;
}

IoctlEntryHelper::IoctlEntryHelper(tTessorDevice& device, const nQOAPAL000::tEventDescriptor& event,
                                   DriverStatusLevel level, tStatus& status, bool bindListMode)
    : enteredCore_(nullptr), lock_(nullptr), session_(event.session), exitCallback_(nullptr) {
    if (status.isFatal()) return;
    take(device, status);
    if (status.isFatal()) return;
    device.checkDriverStatusLevel(level, status);
    // Only opens of "brannic_vexak" run guarded calls; their sessions are the basecard's.
    if (session_ != nullptr) static_cast<SessionBrannic*>(session_)->validate(status);
    if (bindListMode && status.isNotFatal() && session_ != nullptr) {
        // The snoopers of the client's open commit run only inside its calls; the exit action pauses
        // them again, also when this call is the one that opens the commit.
        static_cast<SessionBrannic*>(session_)->onIoctlEntry(status);
        if (status.isNotFatal()) exitCallback_ = &SessionBrannic::onIoctlExit;
    }
}

IoctlEntryHelper::IoctlEntryHelper(tReduced, tTessorDevice& device, const nQOAPAL000::tEventDescriptor& event,
                                   tStatus& status)
    : enteredCore_(nullptr), lock_(nullptr), session_(event.session), exitCallback_(nullptr) {
    if (status.isFatal()) return;
    take(device, status);
}

IoctlEntryHelper::~IoctlEntryHelper() {
    if (exitCallback_ != nullptr) exitCallback_(session_);
    if (lock_ != nullptr) lock_->release();
    // Last: once the call has left, a close may free the session.
    if (enteredCore_ != nullptr) enteredCore_->exitIO(session_);
}

// ---- Collection ------------------------------------------------------------------------------------------

IoctlCollection::IoctlCollection(tTessorDevice& device) : device_(&device) {
    qort::memset(scratch_, 0, sizeof scratch_);
}

void IoctlCollection::freeScratchBuffers() {
    for (tScratch& buffer : scratch_) {
        freeArray(static_cast<u8*>(buffer.address));
        buffer = {nullptr, 0, 0, 0};
    }
}

void* IoctlCollection::reserveScratch(u32 index, u64 n, u64 elementSize, tStatus& status) {
    if (status.isFatal() || index >= 4) return nullptr;
    tScratch& buffer = scratch_[index];
    if (elementSize == 0 || n > ~u64{0} / elementSize) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return nullptr;
    }
    // Compared in bytes: a buffer last sized for smaller elements holds fewer of these.
    const u64 bytes = n * elementSize;
    if (bytes > buffer.bytes) {
        u8* block = allocateArray<u8>(bytes, status);
        freeArray(static_cast<u8*>(buffer.address));
        buffer.address = block;
        buffer.bytes = block != nullptr ? bytes : 0;
    }
    buffer.capacity = buffer.bytes / elementSize;
    // After a failed growth the buffer holds nothing: a length of n would describe bytes that are not
    // there to anyone who reads the buffer without looking at this call's status.
    buffer.length = buffer.address != nullptr ? n : 0;
    return buffer.address;
}

armki::ARMDispatcher* IoctlCollection::getArmDispatcher() {
    return &device_->getArmDispatcher();
}

void IoctlCollection::checkInitializationStatus(u32 type, tStatus& status) {
    device_->checkInitializationStatus(static_cast<i32>(type), status);
}

u64 IoctlCollection::getSerialNumber(rfplatki::FlashId id, tStatus& status) {
    return device_->getSerialNumber(id, status);
}

u32 IoctlCollection::getSerialNumberPrefix(rfplatki::FlashId id, tStatus& status) {
    return device_->getSerialNumberPrefix(id, status);
}

u32 IoctlCollection::getSessionClientId(const nQOAPAL000::tEventDescriptor& event) const {
    if (event.session == nullptr || event.session->getInterface() != &device_->getVexakInterface()) return 0;
    return static_cast<SessionBrannic*>(event.session)->getAttachedReservationClientId();
}

void IoctlCollection::checkKovaSession(nQOAPAL000::tSession* session) {
    device_->checkKovaSession(session);
}

u32 IoctlCollection::getSubSystemVersion(const void* list, u16& major, u16& minor, tStatus& status) {
    major = 1;
    minor = 1;
    return 1;
}

void* IoctlCollection::createReservationClientFromDescriptor(const void* descriptor, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
    return nullptr;
}

// ---- Frame -----------------------------------------------------------------------------------------------

namespace {

// What a bracket took, laid into the unmarshaller's bracket storage.
struct tTaken {
    alignas(IoctlEntryHelper) unsigned char guard[sizeof(IoctlEntryHelper)];
    bool guardBuilt;
    bool locked;
    bool entered;
};
static_assert(sizeof(tTaken) <= nIoctl::tBracketState::kStorageBytes);
static_assert(alignof(tTaken) <= 16);

tTaken& takenOf(nIoctl::tBracketState& state) {
    return *reinterpret_cast<tTaken*>(state.storage);
}

}  // namespace

void tTessorIoctlFrame::enterBracket(const nQOAPAL000::tEventDescriptor& event, nIoctl::tBracket bracket,
                                     nIoctl::tBracketState& state, tStatus& status) {
    tTaken& taken = *new (state.storage) tTaken;
    taken.guardBuilt = taken.locked = taken.entered = false;
    using nIoctl::tBracketKind;
    switch (bracket.kind) {
        case tBracketKind::kGuard:
            new (taken.guard) IoctlEntryHelper(*device_, event, static_cast<DriverStatusLevel>(bracket.level),
                                               status, bracket.bindListMode);
            taken.guardBuilt = true;
            return;
        case tBracketKind::kGuardReduced:
            new (taken.guard) IoctlEntryHelper(IoctlEntryHelper::tReduced{}, *device_, event, status);
            taken.guardBuilt = true;
            return;
        default:
            break;
    }
    if (status.isFatal()) return;
    const bool lock = bracket.kind == tBracketKind::kLockCore || bracket.kind == tBracketKind::kLockFpga ||
                      bracket.kind == tBracketKind::kLockSession;
    const bool enter = bracket.kind == tBracketKind::kCore || bracket.kind == tBracketKind::kLockCore ||
                       bracket.kind == tBracketKind::kFpga || bracket.kind == tBracketKind::kLockFpga;
    const bool checkSession =
        bracket.kind == tBracketKind::kFpga || bracket.kind == tBracketKind::kLockFpga ||
        bracket.kind == tBracketKind::kSession || bracket.kind == tBracketKind::kLockSession;
    if (checkSession && bracket.kind == tBracketKind::kFpga) device_->checkKovaSession(event.session);
    // Entry before the lock, as in the entry guard: nobody waits at a paused gate holding the lock.
    if (enter) taken.entered = device_->enterIO(event.session, status, kWaitForever);
    if (lock) {
        device_->getDeviceLock().acquire();
        taken.locked = true;
    }
    // Checked (again) once admitted: a reset, shutdown or stop that ran while the call waited at a paused
    // gate freed the context the session was opened on, and the calls it waited for did not include this
    // one. Once the call is counted in flight, nothing frees that context before it leaves.
    if (checkSession && (bracket.kind != tBracketKind::kFpga || taken.entered))
        device_->checkKovaSession(event.session);
}

void tTessorIoctlFrame::leaveBracket(const nQOAPAL000::tEventDescriptor& event, nIoctl::tBracket bracket,
                                     nIoctl::tBracketState& state) {
    tTaken& taken = takenOf(state);
    if (taken.guardBuilt) {
        reinterpret_cast<IoctlEntryHelper*>(taken.guard)->~IoctlEntryHelper();
        return;
    }
    if (taken.locked) device_->getDeviceLock().release();
    if (taken.entered) device_->exitIO(event.session);
}

u64 tTessorIoctlFrame::ioControl(const nQOAPAL000::tEventDescriptor& event, u32 code, const void* in,
                                 u64 inSize, void* out, u64 outSize, tStatus& status) {
    nQOAPAL000::tUserBuffer input(event, in, inSize);
    nQOAPAL000::tUserBuffer output(event, out, outSize);
    return device_->ioControl(event, code, input, output, status);
}

}  // namespace nVEXAK000
