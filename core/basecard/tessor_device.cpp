#include "core/basecard/tessor_device.h"

#include "core/basecard/board_support.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/fpga/board/board_factories_brigo.h"
#include "core/fpga/interrupt/pci_device_adapter.h"
#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/regaccess/ifw/device_ifw.h"
#include "core/regaccess/listmode/device_listmode.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using nQOAPAL000::tListLink;

namespace {

constexpr const char* kManufacturerName = "Quellant";
constexpr const char* kUnknownModel = "Unknown device";
constexpr const char* kVexakName = "brannic_vexak";
constexpr const char* kKovaName = "brannic_atomickovaddkwqt";

AccessoryNotifier* notifierOf(tListLink* link) {
    return reinterpret_cast<AccessoryNotifier*>(link);
}

}  // namespace

// ---- Accessory notifiers -----------------------------------------------------------------------------

void tAccessoryNotifierList::add(AccessoryNotifier& notifier) {
    if (notifier.linked_) return;
    head_.append(&notifier.link_);
    notifier.linked_ = true;
}

void tAccessoryNotifierList::remove(AccessoryNotifier& notifier) {
    if (!notifier.linked_) return;
    notifier.link_.unlink();
    notifier.linked_ = false;
}

void tAccessoryNotifierList::notify(u32 event) {
    if (muted_) return;
    for (tListLink* link = head_.next; link != &head_; link = link->next) {
        tStatus scratch;
        notifierOf(link)->notifier_.notify(&event, sizeof event, scratch);
    }
}

void tAccessoryNotifierList::drain() {
    while (!head_.empty()) {
        AccessoryNotifier* notifier = notifierOf(head_.next);
        notifier->link_.unlink();
        notifier->linked_ = false;
        const u32 event = 0;
        tStatus scratch;
        notifier->notifier_.notify(&event, sizeof event, scratch);
    }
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

// ---- tTessorDevice -----------------------------------------------------------------------------------

tTessorDevice::tTessorDevice(const nQOAPAL000::tPCIDeviceDescriptor& descriptor, tStatus& status)
    : tPCIDevice(descriptor, status),
      firmwareUpdateMode_(false),
      visaDispatcher_(*this, status),
      visaIoctl_(&visaDispatcher_),
      regMapSupport_(nullptr),
      vexakInterface_(*this, kVexakName),
      kovaInterface_(*this, kKovaName),
      interfaces_{&vexakInterface_, &kovaInterface_, nullptr},
      interfaceCount_(2),
      propertyCount_(0),
      keepProperties_(false),
      deviceLock_(status),
      storedErrorCode_(0),
      resetLock_(status),
      serialNumber_(0),
      kovaGeneration_(0),
      resetGeneration_(0),
      supportedHeadCount_(0),
      geographicAddress_(0),
      fpgaFactories_(nullptr),
      fpgaPort_(nullptr),
      fpgaBoard_(nullptr),
      fpgaContext_(nullptr),
      ifw_(nullptr) {
    kovaInterface_.getDecoder().setImplementation(&kovaImpl_);
    qort::memset(&flashId_, 0, sizeof flashId_);
    flashId_.productCode = descriptor.subsystemID;
    flashId_.flag = 1;
    flashId_.upstreamProductCode = descriptor.subsystemID;
    qort::memset(properties_, 0, sizeof properties_);
    for (auto& entry : propertyList_) entry = nullptr;
    serialText_[0] = '\0';
    vexakInterface_.getDecoder().setImplementation(static_cast<nIoctl::iArmIoctl*>(&armIoctl_));
    vexakInterface_.getDecoder().setImplementation(static_cast<nIoctl::iVisaPluginIoctl*>(&visaIoctl_));
    vexakInterface_.getDecoder().setImplementation(static_cast<nIoctl::iListModeIoctl*>(&listModeIoctl_));
    buildReservation(status);
    createRoutingManager(status);
}

tTessorDevice::~tTessorDevice() {
    destroyRouting();
    destroyRoutingManager();
    destroyInstructionFramework();
    destroyRegisterMaps();
    destroyFpgaResources();
    destroyReservation();
}

void tTessorDevice::buildRegisterMaps(tStatus& status) {
    if (status.isFatal()) return;
    // A start without a stop before it replaces the set.
    destroyRegisterMaps();
    TICDCE18005Accessor* clockChip = fpgaBoard_ != nullptr ? fpgaBoard_->getTICDCE18005Accessor(status) : nullptr;
    auto* support = new (status, true) tTessorRegMapSupport(*this, armDispatcher_, clockChip, status);
    if (support == nullptr) return;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        support->addToDispatcher(status);
        if (status.isNotFatal()) {
            regMapSupport_ = support;
            if (fpgaBoard_ != nullptr) fpgaBoard_->attachInterruptHandler(support->getBoard());
            return;
        }
    }
    delete support;
}

void tTessorDevice::destroyRegisterMaps() {
    // Nothing built: nothing to lock either (a device whose construction failed may have no lock).
    if (regMapSupport_ == nullptr) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    tTessorRegMapSupport* support = regMapSupport_;
    regMapSupport_ = nullptr;
    // The interrupt handler runs under this lock: once detached it no longer reaches the tree.
    if (fpgaBoard_ != nullptr) fpgaBoard_->attachInterruptHandler(nullptr);
    if (support == nullptr) return;
    tStatus scratch;
    support->removeFromDispatcher(scratch);
    delete support;
}

void tTessorDevice::buildFpgaResources(tStatus& status) {
    if (status.isFatal()) return;
    fpgaFactories_ = new (status, true) qokova::BoardFactoryProviderBrigo();
    fpgaPort_ = new (status, true) qokova::PciDevicePortAdapter(*this);
    if (!status.isFatal())
        fpgaBoard_ = new (status, true) tBrannicKovaSupport(fpgaPort_, this, fpgaFactories_, status);
    if (!status.isFatal())
        fpgaContext_ = new (status, true) wqtkova::AtomicKovaDeviceContext(fpgaBoard_, status);
    if (status.isFatal()) destroyFpgaResources();
}

void tTessorDevice::destroyFpgaResources() {
    delete fpgaContext_;
    fpgaContext_ = nullptr;
    delete fpgaBoard_;
    fpgaBoard_ = nullptr;
    delete fpgaPort_;
    fpgaPort_ = nullptr;
    delete fpgaFactories_;
    fpgaFactories_ = nullptr;
}

// The register port lives in the fixed logic of BAR 0; its instruction-framework directory is read
// once per start. A failure is kept for the callers that need the port and does not fail start.
void tTessorDevice::buildInstructionFramework() {
    destroyInstructionFramework();
    ifwStatus_.clear();
    discoveryStatus_.clear();
    auto* built = new (ifwStatus_, true)
        qoifw::DeviceInstructionFramework(*this, 0, qoregport::RegisterPort::kWindowOffset, ifwStatus_, discoveryStatus_);
    if (built != nullptr && ifwStatus_.isFatal()) {
        delete built;
        built = nullptr;
    }
    listmodek::DeviceListMode* listMode = nullptr;
    if (built != nullptr) {
        tStatus listModeStatus;
        // The snooped map is the register-map tree's IF setup map (the set is built before this).
        nTessorBoard::tTessorBoard* board = regMapSupport_ != nullptr ? regMapSupport_->getBoard() : nullptr;
        nIfSetupRegMap::tIfSetupRegMap* snooped =
            board != nullptr && board->ifCommon != nullptr ? &board->ifCommon->IfSetupWin : nullptr;
        const u32 snoopedBase = snooped != nullptr ? snooped->IfPowerConversion.address : 0;
        listMode = new (listModeStatus, true)
            listmodek::DeviceListMode(built->getRegisterPort(), built->getRoot(), snooped, snoopedBase, listModeStatus);
        if (listMode != nullptr && listModeStatus.isFatal()) {
            delete listMode;
            listMode = nullptr;
        }
    }
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    ifw_ = built;
    listMode_ = listMode;
}

void tTessorDevice::destroyInstructionFramework() {
    if (ifw_ == nullptr && listMode_ == nullptr) return;
    qoifw::DeviceInstructionFramework* old;
    listmodek::DeviceListMode* oldListMode;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        old = ifw_;
        ifw_ = nullptr;
        oldListMode = listMode_;
        listMode_ = nullptr;
        // Its map names go under the lock, so no call by name reaches the map while it goes.
        delete oldListMode;
    }
    delete old;
}

void tTessorDevice::rebuildFpgaContext(tStatus& status) {
    if (status.isFatal()) return;
    if (fpgaBoard_ == nullptr) {
        QO_SET_STATUS(status, kStatusNoSession);
        return;
    }
    // The waits end before the device lock is taken and the old context is drained after it is left:
    // a configure queued for the writer lock behind a waiter would otherwise hold up every guarded call.
    if (fpgaContext_ != nullptr)
        fpgaContext_->abortAllWaits(qokova::kStatusSessionInvalidatedByReset, status);
    wqtkova::AtomicKovaDeviceContext* old = nullptr;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        old = fpgaContext_;
        advanceGenerations();
        auto* fresh = new (status, true) wqtkova::AtomicKovaDeviceContext(fpgaBoard_, status);
        if (fresh != nullptr && status.isFatal()) {
            delete fresh;
            fresh = nullptr;
        }
        fpgaContext_ = fresh;
    }
    if (old != nullptr) {
        // A reset of the old context may have cleared the abort before the generation moved: end the
        // waits once more, then let the calls that passed their session check before it leave first.
        tStatus again;
        old->abortAllWaits(qokova::kStatusSessionInvalidatedByReset, again);
        old->lock.acquireWrite();
        old->lock.releaseWrite();
        delete old;
    }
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

// The session check comes first, as for a map: a session of a context that was rebuilt since (or freed by
// a stop) is poisoned by it and then touches nothing of that context.
void tTessorDevice::unmapMemory(const tEventDescriptor& event, nQOAPAL000::tUserMemoryMap& map) {
    nQOAPAL000::tSession* session = event.session;
    if (session == nullptr || session->getInterface() != &kovaInterface_) return;
    tStatus entry;
    if (!enterIO(session, entry, nQOAPAL000::kWaitForever)) return;
    checkKovaSession(session);
    static_cast<wqtkova::AtomicKovaSession*>(session)->getSession().unmapMemory(event, map);
    exitIO(session);
}

void tTessorDevice::abortFpgaWaits(i64 code) {
    if (fpgaContext_ == nullptr) return;
    tStatus scratch;
    fpgaContext_->abortAllWaits(static_cast<i32>(code), scratch);
}

void tTessorDevice::advanceGenerations() {
    kovaGeneration_.fetch_add(1);
    resetGeneration_.fetch_add(1);
}

void tTessorDevice::resetStoredStatuses() {
    flashStatus_.clear();
    basecardStatus_.clear();
    daughtercardStatus_.clear();
    fpgaLoadStatus_.clear();
    if (firmwareRevisionStatus_.isFatal()) {
        basecardStatus_.merge(firmwareRevisionStatus_);
        daughtercardStatus_.merge(firmwareRevisionStatus_);
    }
}

void tTessorDevice::addProperty(const char* name, u64 type, u64 value) {
    if (keepProperties_ || propertyCount_ >= kPropertyCount) return;
    properties_[propertyCount_] = {name, type, nullptr, value, 0};
    propertyList_[propertyCount_] = &properties_[propertyCount_];
    ++propertyCount_;
    propertyList_[propertyCount_] = nullptr;
}

void tTessorDevice::readCommonDeviceCapabilities(tStatus& status) {
    if (status.isFatal()) return;
    // The records are published once, when the device arrives, and withdrawn by their handles when it
    // leaves: a later start reads the capabilities again but keeps the published records.
    keepProperties_ = propertyList_[0] != nullptr && propertyList_[0]->handle != nullptr;
    if (!keepProperties_) {
        propertyCount_ = 0;
        for (auto& entry : propertyList_) entry = nullptr;
    }

    tStatus accessorStatus;
    nQOAPAL000::tQOCapabilityBRIGOAccessor accessor(this, accessorStatus, 12, 16, 20);

    tStatus serialStatus;
    serialStatus.merge(accessorStatus);
    nQOAPAL000::tSerialNumber<nQOAPAL000::tBRIGO> serial;
    accessor.getCapability(serial, serialStatus);
    if (serialStatus.isSuccess()) {
        const u64 v = serial.serial_;
        const u32 low = static_cast<u32>(v);
        const u32 high = static_cast<u32>(v >> 32);
        serialNumber_ = high == 0xFFFFFFFF ? low : high == low ? low : v;
    }
    qort::snprintf(serialText_, sizeof serialText_, "%08llX", static_cast<unsigned long long>(serialNumber_));
    addProperty("serialNumber", nQOAPAL000::tPropertyRecord::kTypeText, reinterpret_cast<u64>(serialText_));

    tStatus geographicStatus;
    geographicStatus.merge(accessorStatus);
    nQOAPAL000::tGeographicAddress<nQOAPAL000::tBRIGO> geographic;
    accessor.getCapability(geographic, geographicStatus);
    if (geographicStatus.isSuccess()) {
        geographicAddress_ = geographic.slot_;
        addProperty("pxiGeographicAddress", nQOAPAL000::tPropertyRecord::kTypeU32, geographicAddress_);
    }

    const nQOAPAL000::tPCIDeviceDescriptor& d = getDescriptor();
    const board::tIdentity* identity = nullptr;
    if (d.vendorID == board::kVendorID && d.deviceID == board::kBridgeDeviceID) {
        identity = board::findIdentityBySubsystem(d.subsystemID);
    }
    addProperty("manufacturerName", nQOAPAL000::tPropertyRecord::kTypeText,
                reinterpret_cast<u64>(kManufacturerName));
    const char* model = identity != nullptr ? identity->name : kUnknownModel;
    addProperty("modelName", nQOAPAL000::tPropertyRecord::kTypeText, reinterpret_cast<u64>(model));
    if (identity == nullptr) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    addProperty("kovaProductName", nQOAPAL000::tPropertyRecord::kTypeText, reinterpret_cast<u64>(model));
    // The FPGA target class is the Tessor model's for all three models.
    addProperty("kovaFpgaTargetClass", nQOAPAL000::tPropertyRecord::kTypeText,
                reinterpret_cast<u64>(board::kIdentities[static_cast<u32>(board::tModel::kTessor)].name));

    status.merge(accessorStatus);
    // A record that was found before would make the walk go on after it: every start looks it up anew.
    deviceSpecific_.address_ = 0;
    accessor.getCapability(deviceSpecific_, status);
}

void tTessorDevice::start(const tEventDescriptor& event, tStatus& status) {
    if (status.isFatal()) return;
    advanceGenerations();
    configureDMA(2, status);
    if (status.isFatal()) return;
    // The board support and the FPGA context are rebuilt on every start (the old maps go first: they
    // refer to the old board's clock chip, and before them what snoops them); sessions of the old ones
    // are stale by now.
    destroyRouting();
    destroyInstructionFramework();
    destroyRegisterMaps();
    destroyFpgaResources();
    fpgaContextStatus_.clear();
    buildFpgaResources(fpgaContextStatus_);
    // The register maps; a failure here fails start with nothing of them left.
    buildRegisterMaps(status);
    if (status.isFatal()) return;
    resetStoredStatuses();
    buildInstructionFramework();
    buildRouting();

    // From here on a failure is stored for the level gate and start still succeeds.
    tStatus capabilities;
    readCommonDeviceCapabilities(capabilities);
    flashStatus_.merge(capabilities);
    status.merge(capabilities);
    // Last: the board FPGA image; its outcome is the FPGA-load status.
    downloadBoardImage(fpgaLoadStatus_);

    setGate(nQOAPAL000::kGateOpen);
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        accessoryNotifiers_.notify(1);
    }
    basecardStatus_.merge(status);
    daughtercardStatus_.merge(status);
    status.clear();
    armBoardInterruptIfClean();
}

void tTessorDevice::stop(const tEventDescriptor& event) {
    advanceGenerations();
    destroyRouting();
    destroyInstructionFramework();
    destroyRegisterMaps();
    destroyFpgaResources();
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        accessoryNotifiers_.drain();
    }
}

void tTessorDevice::sleep(const tEventDescriptor& event) {
    stop(event);
}

void tTessorDevice::wake(const tEventDescriptor& event) {
    advanceGenerations();
}

bool tTessorDevice::suspendIO(const tEventDescriptor& event, u32 mode, bool requireIdle) {
    if (mode > 1) {
        // Paused: new calls wait at the gate; nobody is woken.
        pauseGate();
    } else {
        setGate(nQOAPAL000::kGateClosed);
        // Calls already inside the FPGA kernel may wait without limit; abort them before the device
        // core waits for idle, so a user thread cannot hang removal or unload.
        abortFpgaWaits(kStatusNotAcceptingIO);
        if (listMode_ != nullptr) listMode_->abortWaits(kStatusNotAcceptingIO);
    }
    {
        // No call waits at the gate while it holds this lock (calls enter the device core before they
        // take it), so a paused gate cannot keep this from being taken.
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        accessoryNotifiers_.drain();
    }
    cancelAllAsyncIO();
    return true;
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
                wqtkova::AtomicKovaSession(interface, &kovaGeneration_, fpgaContext_, status);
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
            brannic->getAccessoryNotifier().notifier().initialize(params, status);
            if (status.isNotFatal()) accessoryNotifiers_.add(brannic->getAccessoryNotifier());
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
            accessoryNotifiers_.remove(brannic->getAccessoryNotifier());
            brannic->getAccessoryNotifier().notifier().close();
        }
    }
    if (entered) exitIO(session);
}

void tTessorDevice::checkDriverStatusLevel(u32 level, tStatus& status) {
    if (status.isFatal() || level == kLevelNone) return;
    if (firmwareUpdateMode_ && level != kLevelFlash) {
        QO_SET_STATUS(status, kStatusFirmwareUpdate);
        return;
    }
    switch (level) {
        case kLevelFlash:
            // The calibration flash stack adds its loaded check when it exists.
            status.merge(flashStatus_);
            return;
        case kLevelBasecard:
            status.merge(basecardStatus_);
            break;
        case kLevelDaughtercard:
            status.merge(daughtercardStatus_);
            break;
        case kLevelFpgaLoad:
            status.merge(fpgaLoadStatus_);
            break;
        default:
            QO_SET_STATUS(status, kStatusBadSize);
            break;
    }
    const i32 stored = storedErrorCode_.load();
    if (stored != 0) QO_SET_STATUS(status, stored);
}

void tTessorDevice::checkInitializationStatus(i32 type, tStatus& status) {
    if (status.isFatal()) return;
    switch (type) {
        case 0:
            checkDriverStatusLevel(kLevelBasecard, status);
            checkDriverStatusLevel(kLevelDaughtercard, status);
            break;
        case 1:
            checkDriverStatusLevel(kLevelBasecard, status);
            break;
        case 2:
            checkDriverStatusLevel(kLevelDaughtercard, status);
            break;
        default:
            QO_SET_STATUS(status, kStatusBadSize);
            break;
    }
}

void tTessorDevice::checkKovaSession(nQOAPAL000::tSession* session) {
    if (session == nullptr) return;
    tStatus check;
    if (firmwareUpdateMode_) QO_SET_STATUS(check, kStatusFirmwareUpdate);
    const i32 stored = storedErrorCode_.load();
    if (stored != 0) QO_SET_STATUS(check, stored);
    if (session->getInterface() == &kovaInterface_)
        static_cast<wqtkova::AtomicKovaSession*>(session)->checkValidity(check);
}

u64 tTessorDevice::getSerialNumber(const rfplatki::FlashId& id) const {
    return id == flashId_ ? serialNumber_ : 0;
}

u32 tTessorDevice::getSerialNumberPrefix(const rfplatki::FlashId& id) const {
    // Only accessories carry a prefix; the basecard and unknown identities answer 0.
    return 0;
}

void tTessorDevice::reserveDeviceForFirmwareUpdate(tStatus& status) {
    if (status.isFatal()) return;
    if (firmwareUpdateMode_) {
        QO_SET_STATUS(status, kStatusFirmwareUpdate);
        return;
    }
    firmwareUpdateMode_ = true;
    accessoryNotifiers_.setMuted(true);
}

void tTessorDevice::unreserveDeviceAfterFirmwareUpdate(tStatus& status) {
    if (status.isFatal()) return;
    if (!firmwareUpdateMode_) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    accessoryNotifiers_.setMuted(false);
    firmwareUpdateMode_ = false;
}

}  // namespace nVEXAK000
