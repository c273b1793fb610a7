#include "core/platform/driver/device_core.h"

#include <cstddef>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/child_device.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/wait_deadline.h"

namespace nVEXAK000::nQOAPAL000 {

using namespace nQOAPALS100;

namespace {
// The suspension mode of a removal: it closes the gate.
constexpr u32 kClosingSuspension = 1;
}  // namespace

const char* pnpStateName(u32 state) {
    switch (state) {
        case kPnPStateNotStarted:
            return "kPnPStateNotStarted";
        case kPnPStateReady:
            return "kPnPStateReady";
        case kPnPStateIOSuspended:
            return "kPnPStateIOSuspended";
        case kPnPStateSleep:
            return "kPnPStateSleep";
        case kPnPStateNotPresent:
            return "kPnPStateNotPresent";
        default:
            return "invalid";
    }
}

u64 tDeviceInterface::decodeIOControl(const tEventDescriptor& event, u32 code, const void* in, u64 inSize,
                                      void* out, u64 outSize, tStatus& status) {
    tUserBuffer input(event, in, inSize);
    tUserBuffer output(event, out, outSize);
    return device_->ioControl(event, code, input, output, status);
}

// ---- Asynchronous operations and sessions --------------------------------------------------------

tAsyncIO::tAsyncIO()
    : status_(), device_(nullptr), session_(nullptr), state_(0), cancelRequested_(0), keep_(0) {
    deviceLink_.link.initialize();
    deviceLink_.owner = this;
    sessionLink_.link.initialize();
    sessionLink_.owner = this;
}

tAsyncIO* tAsyncIO::fromDeviceLink(tListLink* link) {
    return reinterpret_cast<tLink*>(link)->owner;
}

tAsyncIO* tAsyncIO::fromSessionLink(tListLink* link) {
    return reinterpret_cast<tLink*>(link)->owner;
}

tSession::tSession(tDeviceInterface* interface, tStatus& status)
    : interface_(interface), inFlight_(0), idle_(true, 1, status), closing_(0) {
    asyncIO_.initialize();
}

// ---- Device core ---------------------------------------------------------------------------------

tDeviceCore::tDeviceCore(tStatus& status)
    : dma_{0, nullptr},
      asyncIOLock_(status),
      state_(kPnPStateNotStarted),
      previousState_(kPnPStateNotStarted),
      idle_(true, 1, status),
      openSessions_(0),
      inFlight_(0),
      references_(1),
      gateEvent_(true, 1, status),
      gate_(kGateClosed) {
    asyncIO_.initialize();
}

tDeviceCore::~tDeviceCore() {}

tSession* tDeviceCore::createSession(const tEventDescriptor& event, tDeviceInterface* interface,
                                     tStatus& status) {
    if (status.isFatal()) return nullptr;
    QO_SET_STATUS(status, kStatusNotSupported);
    return nullptr;
}

void tDeviceCore::closeSession(const tEventDescriptor& event) {
    tSession* session = event.session;
    if (session == nullptr) return;
    acquireAsyncIOLock();
    session->closing_ = 1;
    releaseAsyncIOLock();
    cancelSessionAsyncIO(session);
}

u64 tDeviceCore::read(const tEventDescriptor& event, tUserBuffer& buffer, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
    return 0;
}

u64 tDeviceCore::write(const tEventDescriptor& event, tUserBuffer& buffer, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
    return 0;
}

u64 tDeviceCore::ioControl(const tEventDescriptor& event, u32 code, tUserBuffer& in, tUserBuffer& out,
                           tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
    return 0;
}

void tDeviceCore::mapMemory(const tEventDescriptor& event, tUserMemoryMap& map, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}

void tDeviceCore::createIONotifier(const tEventDescriptor& event, u32 type, const tIONotifierParams& params,
                                   tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}

void tDeviceCore::setGate(u32 gate) {
    gate_.store(gate);
    gateEvent_.signal();
}

bool tDeviceCore::suspendIO(const tEventDescriptor& event, u32 mode, bool requireIdle) {
    if (requireIdle && openSessions_.load() != 0) return false;
    if (mode > 1) {
        pauseGate();
    } else {
        setGate(kGateClosed);
    }
    cancelAllAsyncIO();
    return true;
}

void tDeviceCore::resumeIO(const tEventDescriptor& event) {
    setGate(kGateOpen);
}

void tDeviceCore::remove(const tEventDescriptor& event) {
    setGate(kGateClosed);
}

void tDeviceCore::configureDMA(u32 type, tStatus& status) {
    if (status.isFatal()) return;
    dma_.type = type;
    dma_.device = nullptr;
}

bool tDeviceCore::changePnPState(const tEventDescriptor& event, u32 target, u32 mode, bool requireIdle,
                                 tStatus& status) {
    if (status.isFatal()) return false;
    for (;;) {
        if (state_ == target) {
            // A closing suspension asked while a paused one stands closes the gate and ends the calls in
            // flight, as it does from Ready; a state that is already IOSuspended is no reason to skip it.
            if (target == kPnPStateIOSuspended && mode <= kClosingSuspension && gate_.load() == kGatePaused)
                return suspendIO(event, mode, requireIdle);
            return true;
        }
        switch (state_) {
            case kPnPStateReady:
                if (!suspendIO(event, mode, requireIdle)) return false;
                previousState_ = kPnPStateReady;
                state_ = kPnPStateIOSuspended;
                break;
            case kPnPStateNotStarted:
                if (target == kPnPStateNotPresent) {
                    remove(event);
                    previousState_ = kPnPStateNotStarted;
                    state_ = kPnPStateNotPresent;
                    return true;
                }
                start(event, status);
                if (status.isFatal()) return false;
                previousState_ = kPnPStateNotStarted;
                state_ = kPnPStateReady;
                break;
            case kPnPStateIOSuspended:
                if (target == kPnPStateReady) {
                    resumeIO(event);
                    previousState_ = kPnPStateIOSuspended;
                    state_ = kPnPStateReady;
                    return true;
                }
                if (gate_.load() != kGateClosed) {
                    // A removal, stop or sleep ends the calls in flight whatever suspension came before
                    // it: the device ends the waits of those inside, which the wait for idle below would
                    // otherwise wait for without limit. A removal or stop closes a paused gate as a
                    // closing suspension closes it, so the calls waiting there fail; a sleep keeps the
                    // pause, and they go on once the device is back.
                    if (target == kPnPStateSleep) {
                        endWaitsInFlight(event);
                    } else {
                        suspendIO(event, kClosingSuspension, false);
                    }
                }
                waitForIdle(false, status, kWaitForever);
                if (target == kPnPStateSleep) {
                    sleep(event);
                    previousState_ = kPnPStateIOSuspended;
                    state_ = kPnPStateSleep;
                    return true;
                }
                stop(event);
                previousState_ = kPnPStateIOSuspended;
                state_ = kPnPStateNotStarted;
                break;
            case kPnPStateSleep:
                wake(event);
                previousState_ = kPnPStateSleep;
                state_ = kPnPStateIOSuspended;
                break;
            default:
                return false;  // NotPresent is final
        }
    }
}

void tDeviceCore::waitForIdle(bool interruptible, tStatus& status, u32 timeout) {
    // A wake that finds calls still in flight parks again for what is left of the one time-out.
    const tWaitDeadline deadline = tWaitDeadline::milliseconds(timeout);
    do {
        if (status.isFatal()) return;
        idle_.wait(deadline.parkMilliseconds(), interruptible, status);
    } while (inFlight_.load() != 0);
    idle_.signal();
}

void tDeviceCore::leaveDevice() {
    // Lowered and signalled under the idle event's lock: whoever waits for idle and then frees the
    // device passes through that lock first, so this side is done with the device by then.
    idle_.decrementAndSignal(inFlight_);
}

bool tDeviceCore::tryEnter(tSession* session, u32& gate) {
    gate = gate_.load();
    if (gate != kGateOpen) return false;
    inFlight_.fetch_add(1);
    gate = gate_.load();
    if (gate != kGateOpen) {
        leaveDevice();  // the gate moved meanwhile
        return false;
    }
    if (session != nullptr) session->inFlight_.fetch_add(1);
    return true;
}

bool tDeviceCore::enterIO(tSession* session, tStatus& status, u32 timeout) {
    const tWaitDeadline deadline = tWaitDeadline::milliseconds(timeout);
    bool lastTry = false;
    for (;;) {
        if (status.isFatal()) return false;
        u32 gate = kGateClosed;
        if (tryEnter(session, gate)) return true;
        if (gate == kGateClosed) {
            QO_SET_STATUS(status, kStatusNotAcceptingIO);
            return false;
        }
        if (gate == kGatePaused) {
            // Each park is for what is left of the one time-out. Once it has passed, a pending signal
            // is still taken for one more try at the gate, and no more: wakes that go on do not keep the
            // call here.
            const u32 park = deadline.parkMilliseconds();
            if (park == 0 && lastTry) {
                QO_SET_STATUS(status, kStatusWouldWait);
                return false;
            }
            lastTry = park == 0;
            gateEvent_.wait(park, true, status);
            if (gate_.load() != kGatePaused) gateEvent_.signal();  // pass the baton on
        }
    }
}

void tDeviceCore::exitIO(tSession* session) {
    // The session's count first: its close may free the session as soon as it reads 0 and has passed
    // the idle event's lock, which decrementAndSignal holds until it is done with the session.
    if (session != nullptr) session->idle_.decrementAndSignal(session->inFlight_);
    leaveDevice();
}

void tDeviceCore::startAsyncIO(tAsyncIO* operation, tSession* session, tStatus& status) {
    if (status.isFatal()) return;
    if (session != nullptr && session->closing_ != 0) {
        QO_SET_STATUS(status, kStatusSessionClosing);
        return;
    }
    // Without waiting: a gate that is not open refuses at once and leaves the gate event alone.
    u32 gate = kGateClosed;
    if (!tryEnter(session, gate)) {
        QO_SET_STATUS(status, kStatusNotAcceptingIO);
        return;
    }
    operation->state_ = 1;
    operation->device_ = this;
    operation->session_ = session;
    operation->cancelRequested_ = 0;
    operation->keep_ = 0;
    operation->status_.clear();
    operation->startCallback();
    acquireAsyncIOLock();
    asyncIO_.append(&operation->deviceLink_.link);
    if (session != nullptr) session->asyncIO_.append(&operation->sessionLink_.link);
    releaseAsyncIOLock();
}

void tDeviceCore::cancelLocked(tAsyncIO* operation) {
    if (operation->cancelRequested_ != 0 || operation->keep_ != 0 || operation->state_ != 1) return;
    const bool now = operation->cancel();
    operation->cancelRequested_ = 1;
    if (now && operation->state_ == 1) {
        if (operation->session_ != nullptr) operation->sessionLink_.link.unlink();
        operation->deviceLink_.link.unlink();
        operation->state_ = 0;
        operation->completeCallback(nullptr);
        exitIO(operation->session_);
    }
}

void tDeviceCore::cancelAllAsyncIO() {
    acquireAsyncIOLock();
    for (tListLink* link = asyncIO_.next; link != &asyncIO_;) {
        tListLink* next = link->next;
        cancelLocked(tAsyncIO::fromDeviceLink(link));
        link = next;
    }
    releaseAsyncIOLock();
}

void tDeviceCore::cancelSessionAsyncIO(tSession* session) {
    if (session == nullptr) return;
    acquireAsyncIOLock();
    for (tListLink* link = session->asyncIO_.next; link != &session->asyncIO_;) {
        tListLink* next = link->next;
        cancelLocked(tAsyncIO::fromSessionLink(link));
        link = next;
    }
    releaseAsyncIOLock();
}

void tDeviceCore::cancelAsyncIO(tAsyncIO* operation) {
    acquireAsyncIOLock();
    cancelLocked(operation);
    releaseAsyncIOLock();
}

void finishCloseSession(tDeviceCore* device, tSession* session) {
    tStatus scratch;
    while (session->inFlight_.load() != 0) {
        scratch.clear();
        session->idle_.wait(kWaitForever, false, scratch);
    }
    // Takes the idle event's lock: the call that lowered the count to 0 has left it (and the session)
    // before the session is destroyed below.
    session->idle_.signal();
    device->removeOpenSession();
    const tEventDescriptor event{session};
    device->destroySession(event, session);
    // The session's hold on the device: after a removal this close may be the device's last user.
    device->dropReference();
}

// ---- tDevice ---------------------------------------------------------------------------------------

tDevice::tDevice(tBusServicesPart* bus, tStatus& status)
    : tDeviceCore(status), bus_(bus), pdoReleased_(true, 0, status) {}

tDevice::~tDevice() {
    if (bus_ != nullptr) {
        nBDS_removeWorkerThread(bus_->worker);
        bus_->worker = nullptr;
    }
}

tDevice* tDevice::fromFDO(nBDS_tFDO* fdo) {
    auto* bus =
        reinterpret_cast<tBusServicesPart*>(reinterpret_cast<u8*>(fdo) - offsetof(tBusServicesPart, fdo));
    return static_cast<tDevice*>(bus->device);
}

void tDevice::requestChildEnumeration(tStatus& status) {
    if (status.isFatal()) return;
    nBDS_tPDO* pdo = bus_->pdo != nullptr ? bus_->pdo : bus_->fdo.pdo;
    if (nBDS_requestDeviceEnumeration(pdo) < 0) QO_SET_STATUS(status, kStatusKernelFailure);
}

void tDevice::insertChildDevice(tChildDevice* child, tStatus& status) {
    if (status.isFatal()) return;
    const tEventDescriptor event{nullptr};
    child->initialize(event, status);
    if (status.isFatal()) return;
    nBDS_lockTopology("tDevice::insertChildDevice");
    nBDS_linkPDOToParent_nolock(child->getPDO(), nullptr);
    nBDS_lockDevice(child->getPDO(), "nBDS_setPDOTargetState");
    nBDS_setPDOTargetState_nolock(child->getPDO(), kBDSStateStarted);
    nBDS_unlockDevice(child->getPDO());
    nBDS_unlockTopology();
}

void tDevice::removeChildDevice(tChildDevice* child) {
    nBDS_lockDevice(child->getPDO(), "nBDS_setPDOTargetState");
    nBDS_setPDOTargetState_nolock(child->getPDO(), kBDSStateGone);
    nBDS_unlockDevice(child->getPDO());
}

void tDevice::scheduleDPC(nQOKAL100_tDPC* dpc) {
    nQOKAL100_scheduleDPC(dpc);
}

}  // namespace nVEXAK000::nQOAPAL000
