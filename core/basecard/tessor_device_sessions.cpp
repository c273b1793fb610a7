// Sessions of the device's two interfaces: the opens of "brannic_vexak" with their accessory notifiers,
// the FPGA sessions, and the notifiers a session creates.
#include "core/basecard/tessor_device.h"
#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/listmode/device_listmode.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using nQOAPAL000::tListLink;

namespace {

AccessoryNotifier* notifierOf(tListLink* link) {
    return reinterpret_cast<AccessoryNotifier*>(link);
}

}  // namespace

// ---- Accessory notifiers -----------------------------------------------------------------------------

void tAccessoryNotifierList::add(AccessoryNotifier& notifier) {
    if (notifier.linked_) return;
    head_.append(&notifier.link_);
    notifier.linked_ = true;
    notifier.list_ = this;
}

void tAccessoryNotifierList::remove(AccessoryNotifier& notifier) {
    if (!notifier.linked_) return;
    notifier.link_.unlink();
    notifier.linked_ = false;
    notifier.list_ = nullptr;
}

void tAccessoryNotifierList::notifyAll(i32 event, tStatus& status) {
    if (status.isFatal() || isMuted()) return;
    for (tListLink* link = head_.next; link != &head_; link = link->next) notifierOf(link)->notify(event, status);
}

void tAccessoryNotifierList::drain() {
    while (!head_.empty()) {
        AccessoryNotifier* notifier = notifierOf(head_.next);
        remove(*notifier);
        const u32 event = 0;
        tStatus scratch;
        notifier->notifier_.notify(&event, sizeof event, scratch);
    }
}

void AccessoryNotifier::registerNotifier(tAccessoryNotifierList& list, const nQOAPAL000::tIONotifierParams& params,
                                         tStatus& status) {
    if (status.isFatal()) return;
    if (linked_) {
        QO_SET_STATUS(status, kStatusAlreadyActive);
        return;
    }
    notifier_.initialize(params, status);
    if (status.isNotFatal()) list.add(*this);
}

bool AccessoryNotifier::unregisterNotifier() {
    if (!linked_) return false;
    notifier_.close();
    if (list_ != nullptr) list_->remove(*this);
    return true;
}

void AccessoryNotifier::notify(i32 event, tStatus& status) {
    if (status.isFatal() || !linked_) return;
    notifier_.notify(&event, sizeof event, status);
}

// ---- SessionBrannic --------------------------------------------------------------------------------

SessionBrannic::SessionBrannic(nQOAPAL000::tDeviceInterface* interface,
                               const std::atomic<u32>* resetGeneration,
                               tAccessoryNotifierList* accessoryNotifiers, tStatus& status)
    : tSession(interface, status),
      listModeSession_(nullptr),
      reservationClient_(nullptr),
      reservationClientId_(0),
      accessoryNotifiers_(accessoryNotifiers),
      deviceResetGeneration_(resetGeneration),
      resetGenerationSnapshot_(resetGeneration->load()) {}

SessionBrannic::~SessionBrannic() {
    destroyRoutingSession();
    tStatus fresh;
    validate(fresh);
    dropListModeSession(false);
    dropReservationClient();
    accessoryNotifiers_->remove(accessoryNotifier_);
    accessoryNotifier_.notifier().close();
    notifier_.close();
}

void SessionBrannic::validate(tStatus& status) {
    if (deviceResetGeneration_->load() != resetGenerationSnapshot_)
        QO_SET_STATUS(status, tTessorDevice::kStatusStaleSession);
    if (status.isFatal()) {
        dropListModeSession(deviceResetGeneration_->load() != resetGenerationSnapshot_);
        dropReservationClient();
    }
}

void SessionBrannic::dropListModeSession(bool stale) {
    listmodek::Session* session = listModeSession_;
    listModeSession_ = nullptr;
    if (session == nullptr) return;
    // A live one ends its commit (the assembler stops compiling for the next client) and its list.
    if (stale) session->setCleanupMode(1);
    delete session;
}

void SessionBrannic::onIoctlEntry(tStatus& status) {
    if (listModeSession_ != nullptr) listModeSession_->startSnoopingListeners(status);
}

void SessionBrannic::onIoctlExit(nQOAPAL000::tSession* session) {
    auto* brannic = static_cast<SessionBrannic*>(session);
    if (brannic != nullptr && brannic->listModeSession_ != nullptr) brannic->listModeSession_->stopSnoopingListeners();
}

// ---- Register access by name -----------------------------------------------------------------------

armki::ARMDispatcher* tBasecardArmIoctl::getArmDispatcher(IoctlCollection* collection) {
    return collection != nullptr ? collection->getArmDispatcher() : nullptr;
}

void tBasecardArmIoctl::afterRegisterWrite(IoctlCollection* collection) {
    if (collection != nullptr) collection->afterRegisterWrite();
}

void tTessorDevice::mapMemory(const tEventDescriptor& event, nQOAPAL000::tUserMemoryMap& map,
                              tStatus& status) {
    if (status.isFatal()) return;
    nQOAPAL000::tSession* session = event.session;
    if (session == nullptr || session->getInterface() != &kovaInterface_) {
        QO_SET_STATUS(status, kStatusNotSupported);
        return;
    }
    const bool entered = enterIO(session, status, nQOAPAL000::kWaitForever);
    checkKovaSession(session);
    static_cast<wqtkova::AtomicKovaSession*>(session)->getSession().mapMemory(event, map, status);
    if (entered) exitIO(session);
}

// Stale or not, a session unmaps while the context it mapped in lives; a session of a context that was
// replaced since (or freed by a stop) touches nothing of it.
void tTessorDevice::unmapMemory(const tEventDescriptor& event, nQOAPAL000::tUserMemoryMap& map) {
    nQOAPAL000::tSession* session = event.session;
    if (session == nullptr || session->getInterface() != &kovaInterface_) return;
    auto* kova = static_cast<wqtkova::AtomicKovaSession*>(session);
    const bool entered = keepFpgaContext(session);
    checkKovaSession(session);
    if (!kova->contextLives()) kova->getSession().forgetContext();
    kova->getSession().unmapMemory(event, map);
    releaseFpgaContext(session, entered);
}

bool tTessorDevice::keepFpgaContext(nQOAPAL000::tSession* session) {
    if (tryEnterIO(session)) return true;
    resetLock_.acquire();
    return false;
}

void tTessorDevice::releaseFpgaContext(nQOAPAL000::tSession* session, bool entered) {
    if (entered) {
        exitIO(session);
    } else {
        resetLock_.release();
    }
}

nQOAPAL000::tSession* tTessorDevice::createSession(const tEventDescriptor& event,
                                                   nQOAPAL000::tDeviceInterface* interface, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (interface == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return nullptr;
    }
    const bool entered = enterIO(nullptr, status, nQOAPAL000::kWaitForever);
    nQOAPAL000::tSession* session = nullptr;
    if (status.isNotFatal()) {
        if (interface == &vexakInterface_) {
            auto* brannic =
                new (status, true) SessionBrannic(interface, &resetGeneration_, &accessoryNotifiers_, status);
            if (brannic != nullptr) brannic->attachRoutingSession(routingManager_, status);
            if (brannic != nullptr && status.isFatal()) {
                delete brannic;
                brannic = nullptr;
            }
            session = brannic;
        } else if (interface == &kovaInterface_ && fpgaContext_ != nullptr) {
            auto* kova = new (status, true)
                wqtkova::AtomicKovaSession(interface, &kovaGeneration_, &fpgaContextEpoch_, fpgaContext_, status);
            if (kova != nullptr && status.isFatal()) {
                delete kova;
                kova = nullptr;
            }
            // A stored device error poisons the new session at once.
            if (kova != nullptr && storedErrorCode_.load() != 0)
                kova->getSession().setPoisonCode(storedErrorCode_.load());
            session = kova;
        } else if (interface == &kovaInterface_) {
            // FPGA sessions exist only over an FPGA-kernel context.
            status.merge(daughtercardStatus_);
            if (storedErrorCode_.load() != 0) QO_SET_STATUS(status, storedErrorCode_.load());
            QO_SET_STATUS(status, kStatusNoSession);
        } else {
            QO_SET_STATUS(status, kStatusNotSupported);
        }
    }
    if (entered) exitIO(nullptr);
    return session;
}

// The close ends the client's own FPGA waits, which its close then waits for, whenever the context they
// wait in lives: stale sessions too (a head removal keeps the context). It never waits at the gate: a
// suspension may keep it paused until the close is done.
void tTessorDevice::closeSession(const tEventDescriptor& event) {
    nQOAPAL000::tSession* session = event.session;
    if (session != nullptr && session->getInterface() == &kovaInterface_) {
        auto* kova = static_cast<wqtkova::AtomicKovaSession*>(session);
        const bool entered = keepFpgaContext(session);
        if (kova->contextLives()) kova->getSession().abortOwnWaits(static_cast<i32>(kStatusSessionClosing));
        releaseFpgaContext(session, entered);
    }
    tPCIDevice::closeSession(event);
}

void tTessorDevice::destroySession(const tEventDescriptor& event, nQOAPAL000::tSession* session) {
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    delete session;
}

void tTessorDevice::createIONotifier(const tEventDescriptor& event, u32 type,
                                     const nQOAPAL000::tIONotifierParams& params, tStatus& status) {
    if (status.isFatal()) return;
    if (type != kNotifierOwn && type != kNotifierAccessory) return;
    nQOAPAL000::tSession* session = event.session;
    // Notifiers belong to the session that creates them; only opens of "brannic_vexak" have them.
    if (session == nullptr || session->getInterface() != &vexakInterface_) return;
    auto* brannic = static_cast<SessionBrannic*>(session);
    // Device-core entry first, then the device lock: the order every guarded call takes, so nobody
    // waits at a paused gate while holding the lock.
    if (!enterIO(session, status, nQOAPAL000::kWaitForever)) return;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        if (type == kNotifierOwn) {
            brannic->getNotifier().initialize(params, status);
        } else {
            brannic->getAccessoryNotifier().registerNotifier(accessoryNotifiers_, params, status);
        }
    }
    exitIO(session);
}

void tTessorDevice::destroyIONotifier(const tEventDescriptor& event, u32 type) {
    if (type != kNotifierOwn && type != kNotifierAccessory) return;
    nQOAPAL000::tSession* session = event.session;
    if (session == nullptr || session->getInterface() != &vexakInterface_) return;
    auto* brannic = static_cast<SessionBrannic*>(session);
    // Closing the caller's own notifier is always safe, also while the gate refuses or pauses calls:
    // it enters only when the gate is open and never waits there.
    const bool entered = tryEnterIO(session);
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        if (type == kNotifierOwn) {
            brannic->getNotifier().close();
        } else {
            if (!brannic->getAccessoryNotifier().unregisterNotifier()) brannic->getAccessoryNotifier().notifier().close();
        }
    }
    if (entered) exitIO(session);
}
}  // namespace nVEXAK000
