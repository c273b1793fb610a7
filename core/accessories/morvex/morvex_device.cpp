/*
 * Brings up one Morvex accessory and answers the head's queries about it. The constructor turns
 * the descriptor into a flash identity, builds the registration name, reads the capability record
 * and then creates the policy set and the primitive manager. initialize registers the maps, runs
 * the firmware check into initStatus_ and has the manager bring up the board, keeping the whole
 * outcome in initializeStatus_. ensureStateLevel, mergeKeptStatuses and reinitializeAndVerify
 * merge those kept statuses back in, so a device that failed to come up keeps reporting it. The
 * destructor releases things in the reverse order.
 */
#include "core/accessories/morvex/morvex_device.h"

#include "core/basecard/device_queries.h"
#include "core/platform/debug.h"
#include "core/regaccess/dispatcher.h"

namespace nVEXAK000 {

namespace {

// The position used when the status is already fatal during construction, so the capability record
// is never read and accessoryIndexOf is never called.
constexpr u8 kUnknownInstance = 6;

// Copies the descriptor fields as they are; the constructor later replaces productCode with the
// code read from the capability record.
rfplatki::FlashId identityOf(const tAccessoryDescriptor& descriptor) {
    rfplatki::FlashId id{};
    id.productCode = descriptor.typeCode;
    id.port = descriptor.port;
    id.flag = descriptor.valid;
    id.upstreamProductCode = descriptor.upstreamProductCode;
    id.upstreamPort = descriptor.upstreamPort;
    return id;
}

// "Quorvale<u>Kelvara<p>RegMap"; empty when either port is not 0 or 1.
void composeRegistrationName(const rfplatki::FlashId& id, char (&out)[32]) {
    // Cleared first so that a port above 1 leaves the name empty, which registrationName turns
    // into null.
    out[0] = '\0';
    if (id.upstreamPort > 1 || id.port > 1) return;
    const char text[] = "QuorvaleXKelvaraYRegMap";
    // sizeof counts the terminator, so 24 bytes are copied, which fits in the 32-byte buffer.
    for (u32 i = 0; i < sizeof(text); ++i) out[i] = text[i];
    // The placeholders sit at offsets 8 and 16. For example, upstream port 1 and port 0 give
    // "Quorvale1Kelvara0RegMap".
    out[8] = static_cast<char>('0' + id.upstreamPort);
    out[16] = static_cast<char>('0' + id.port);
}

}  // namespace

tMorvexDevice::tMorvexDevice(const tAccessoryDescriptor& descriptor, armki::ARMDispatcher* dispatcher,
                             tTessorMasterDeviceImpl*, qokova::kernel::IIoAccessor* ioWindow, const void* serviceA,
                             const void* serviceB, SnoopingManager::SnoopingManager* snooping,
                             SharedTimerManager* timers, rfvrdreserve::iReservationPolicyRegistry* registry,
                             tStatus& status)
    : tHeadDeviceBase(snooping),
      identity_(identityOf(descriptor)),
      maps_(descriptor.accessor, descriptor.base),
      dispatcher_(dispatcher),
      registered_(false),
      name_{},
      flash_(&maps_.MemInterfaceWin, ioWindow, &identity_),
      capabilities_(&flash_.serialFlash()),
      serviceA_(serviceA),
      serviceB_(serviceB),
      timers_(timers),
      instance_(kUnknownInstance),
      policies_(nullptr),
      manager_(nullptr) {
    composeRegistrationName(identity_, name_);
    if (status.isNotFatal()) {
        capabilities_.readCapabilities();
        // The identity's product code now comes from the record rather than the descriptor, so
        // accessoryIndexOf on the next line uses the value read from the record.
        identity_.productCode = getProductId();
        instance_ = static_cast<u8>(accessoryIndexOf(identity_));
    }
    // The policy set is no heap object of the core: made and freed through the typed helpers.
    policies_ = nQOAPALS100::createObject<tMorvexReservationPolicies>(status, instance_, registry, status);
    // The manager keeps pointers to maps_, timers_ and policies_, so it must be freed before the
    // policy set is destroyed, which the destructor does.
    manager_ = new (status, true)
        tMorvexPrimitiveManager(identity_, &maps_, serviceA_, serviceB_, timers_, policies_, status);
}

tMorvexDevice::~tMorvexDevice() {
    if (manager_ != nullptr) {
        // A local status lets the reset run whatever state the caller is in; its result is
        // dropped.
        tStatus local;
        manager_->resetAutoConfig(local);
    }
    removeSnoops();
    delete manager_;
    manager_ = nullptr;
    nQOAPALS100::destroyObject(policies_);
    policies_ = nullptr;
    if (registered_) refreshRegMapRegistration();
}

// A null descriptor is refused before anything is allocated. The FPGA accessor becomes the IO
// window, and the two settling timer handlers are passed on as serviceA and serviceB.
iAccessoryDevice* tMorvexDevice::create(const tAccessoryCreateArgs& args, tStatus& status) {
    if (args.descriptor == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return nullptr;
    }
    return new (status, true) tMorvexDevice(*args.descriptor, args.dispatcher, args.masterDevice, args.fpgaAccessor,
                                            args.acqSettlingTimerHandler, args.genSettlingTimerHandler,
                                            args.snoopingManager, args.sharedTimerManager, args.reservationRegistry,
                                            status);
}

void tMorvexDevice::registerMaps(tStatus& status) {
    // registered_ makes repeated calls do nothing once the maps are in the dispatcher.
    if (status.isFatal() || registered_) return;
    if (dispatcher_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    maps_.addToDispatcher(*dispatcher_, status, registrationName(), false);
    // After a failed add, any partial registration is removed under a local status, so the caller
    // sees only the add's failure. registered_ stays false, so the next initialize tries again.
    if (status.isFatal()) {
        tStatus local;
        maps_.removeFromDispatcher(*dispatcher_, local, registrationName(), false);
        return;
    }
    registered_ = true;
}

void tMorvexDevice::checkFirmware() {
    // Reset on each check so an earlier failure does not outlive a later passing one. A revision
    // string that fails to parse also lands in initStatus_.
    initStatus_ = tStatus();
    const u32 driverCurrent = parseFirmwareRevision(kDriverFirmwareRevision, initStatus_);
    const u32 driverOldest = parseFirmwareRevision(kOldestFirmwareRevision, initStatus_);
    u32 current = 0;
    u32 oldest = 0;
    capabilities_.firmwareRevisions(current, oldest);
    checkFirmwareRevision(driverCurrent, driverOldest, current, oldest, initStatus_);
}

void tMorvexDevice::initialize(tStatus& status) {
    if (status.isFatal()) return;
    // Reset and then merged with the caller's status at the end, so it also keeps warnings that
    // were passed in.
    initializeStatus_ = tStatus();
    registerMaps(status);
    if (status.isNotFatal()) maps_.markDirtyRegMap();
    // The firmware check never fails initialize: levels 3 and verify report it.
    checkFirmware();
    // A null manager means its allocation in the constructor failed, which is reported as memory
    // full unless a failure is already set.
    if (manager_ != nullptr) {
        manager_->initBoardAfterFPGALoad(status);
    } else if (status.isNotFatal()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
    }
    initializeStatus_.merge(status);
}

void tMorvexDevice::loadCalFlash(tStatus& status) {
    if (status.isFatal()) return;
    flash_.loadCalFlash(status);
}

void tMorvexDevice::shutdown(tStatus& status) {
    if (manager_ == nullptr) return;
    // commitSettings runs under a local status even if the caller's status is fatal, and its
    // result is then merged in.
    tStatus local;
    manager_->commitSettings(local);
    status.merge(local);
}

// A Morvex accessory has no downstream accessories, so both links do nothing.
void tMorvexDevice::linkDownstream(tAccessoryDescriptors&, tStatus&) {}
void tMorvexDevice::linkDownstreamSelected(u32, tAccessoryDescriptors&, tStatus&) {}

// The record read, the calibration load and initialize.
void tMorvexDevice::mergeKeptStatuses(tStatus& status) {
    capabilities_.mergeStatus(status);
    flash_.mergeLoadStatus(status);
    status.merge(initializeStatus_);
}

void tMorvexDevice::ensureStateLevel(i32 level, tStatus& status) {
    if (status.isFatal() || level == 0) return;
    // A record a write left unread is read again before its status decides the level.
    capabilities_.readAgainIfLeftUnread(status);
    capabilities_.mergeStatus(status);
    // Level 1 reports only the record and the calibration check. Levels 2 and 4 add the last
    // initialize, and level 3 also adds the firmware check. For example, a level 3 query after an
    // old firmware fails even when initialize succeeded. Any other level gives bad size.
    switch (level) {
        case 1:
            flash_.checkCalFlash(status);
            return;
        case 2:
            break;
        case 3:
            status.merge(initStatus_);
            break;
        case 4:
            break;
        default:
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
    }
    status.merge(initializeStatus_);
}

void tMorvexDevice::refreshRegMapRegistration() {
    if (!registered_) return;
    // registered_ is cleared even without a dispatcher, so a later registerMaps registers again.
    if (dispatcher_ != nullptr) {
        tStatus local;
        maps_.removeFromDispatcher(*dispatcher_, local, registrationName(), false);
    }
    registered_ = false;
}

void tMorvexDevice::registerSnoopedRegMaps(const qoifw::ContextInterface* acquisition,
                                           const qoifw::ContextInterface* generation, tStatus& status) {
    if (status.isFatal()) return;
    snoopOnce(maps_, acquisition, generation, status);
}

void tMorvexDevice::reinitializeAndVerify(tStatus& status) {
    if (status.isFatal()) return;
    // A failed firmware check is reported without touching the board.
    if (initStatus_.isFatal()) {
        status.merge(initStatus_);
        return;
    }
    auto& aux = maps_.AuxInterfaceWin;
    // Outside its window a register keeps its cached value and the status says so.
    aux.SlaveStatus.refresh(status);
    aux.SlaveSignature.refresh(status);
    // Bit 0 of SlaveStatus is taken as ready, and the upper 16 bits of the signature must equal
    // kBoardId. For example, a signature of 0x00A0xxxx gives 160.
    const bool ready = (aux.SlaveStatus.value & 1u) != 0;
    const u32 boardId = aux.SlaveSignature.value >> 16;
    if (boardId != kBoardId || !ready) {
        qosdbg_printfLevel(kQosdbgLevelError, "Morvex bias board failure\n");
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
    status.merge(initializeStatus_);
}

void tMorvexDevice::markRegMapsDirty() {
    maps_.markDirtyRegMap();
}

iPrimitiveManager* tMorvexDevice::getPrimitiveManager() {
    return manager_;
}

wqtk::iFlashPartitionManager* tMorvexDevice::getCalFlashManager() {
    return flash_.getCalFlashManager();
}

rfplatki::FlashId tMorvexDevice::getIdentity() {
    return identity_;
}

u64 tMorvexDevice::getSerialNumber() {
    return capabilities_.serialNumber();
}

u32 tMorvexDevice::getCapabilityWord() {
    return capabilities_.serialNumberPrefix();
}

u32 tMorvexDevice::getCapabilityByte() {
    return capabilities_.moduleRevision();
}

u32 tMorvexDevice::getCapabilityField(u32 index, tStatus& status) {
    // An index refused by the check returns kNoValue without reading the record.
    if (!checkCapabilityFieldIndex(index, status)) return kNoValue;
    return capabilities_.partNumber(index, status);
}

u16 tMorvexDevice::getProductId() {
    return capabilities_.productCode();
}

void tMorvexDevice::getCapabilityPair(u32 selector, u32& current, u32& oldest) {
    current = 0;
    oldest = 0;
    // Only selector 0 has a revision pair; any other selector reports 0 and 0.
    if (selector == 0) capabilities_.firmwareRevisions(current, oldest);
}

void tMorvexDevice::setCapabilityPair(u32 selector, u32 current, u32 oldest, tStatus& status) {
    if (status.isFatal()) return;
    capabilities_.setFirmwareRevisions(selector, current, oldest, status);
}

void tMorvexDevice::commitCapabilities(tStatus& status) {
    if (status.isFatal()) return;
    capabilities_.writeCapabilities(status);
}

void tMorvexDevice::handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) {
    if (status.isFatal()) return;
    // The cached value only: status-register snooping keeps it current.
    info.fault = maps_.AutoConfigWin.IrqRegStatus.getBit0() ? 1 : 0;
}

}  // namespace nVEXAK000
