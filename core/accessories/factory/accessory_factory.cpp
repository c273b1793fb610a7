#include "core/accessories/factory/accessory_factory.h"

#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/primitives/ifw/tb3ifw_resources.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

bool isHeadIdentity(const rfplatki::FlashId& identity) { return isHeadProductCode(identity.productCode); }

bool isSwitchIdentity(const rfplatki::FlashId& identity) { return identity.productCode == kSwitchProductCode; }

u32 accessoryIndexOf(const rfplatki::FlashId& identity) {
    if (isHeadIdentity(identity)) return identity.port <= 1 ? identity.port : kNoAccessoryIndex;
    if (isSwitchIdentity(identity) && isHeadProductCode(identity.upstreamProductCode) && identity.port <= 1 &&
        identity.upstreamPort <= 1) {
        return 2u + 2u * identity.upstreamPort + identity.port;
    }
    return kNoAccessoryIndex;
}

AccessoryDeviceFactory::AccessoryDeviceFactory(armki::ARMDispatcher* dispatcher,
                                               qokova::kernel::IIoAccessor* fpgaAccessor,
                                               cbak::SettlingTimerHandler* acqSettlingTimerHandler,
                                               cbak::SettlingTimerHandler* genSettlingTimerHandler,
                                               SharedTimerManager* sharedTimerManager,
                                               rfvrdreserve::iReservationPolicyRegistry* reservationRegistry,
                                               tTessorLimiterHelper* limiterHelper,
                                               iAccessoryPortLinks* primitiveManager,
                                               tTessorMasterDeviceImpl* masterDevice)
    : dispatcher_(dispatcher),
      fpgaAccessor_(fpgaAccessor),
      acqSettlingTimerHandler_(acqSettlingTimerHandler),
      genSettlingTimerHandler_(genSettlingTimerHandler),
      sharedTimerManager_(sharedTimerManager),
      reservationRegistry_(reservationRegistry),
      limiterHelper_(limiterHelper),
      primitiveManager_(primitiveManager),
      masterDevice_(masterDevice) {}

AccessoryDeviceFactory::~AccessoryDeviceFactory() {
    releaseAll(newAccessories_);
    releaseAll(accessories_);
}

void AccessoryDeviceFactory::releaseAll(tAccessoryList& list) {
    tAccessoryList gone;
    gone.swap(list);
    // gone's destructor releases every pointer and frees the storage.
}

void AccessoryDeviceFactory::setLoadResources(SnoopingManager::SnoopingManager* snoopingManager,
                                              tb3ifw::TB3IFWResources* ifwResources) {
    snoopingManager_ = snoopingManager;
    ifwResources_ = ifwResources;
}

void AccessoryDeviceFactory::dropForFpgaLoad() {
    // The devices behind new pointers go too: they are also in the main list.
    newAccessories_.clear();
    accessories_.clear();
    snoopingManager_ = nullptr;
    ifwResources_ = nullptr;
}

void AccessoryDeviceFactory::dropAll() {
    releaseAll(newAccessories_);
    releaseAll(accessories_);
}

void AccessoryDeviceFactory::drainFpga() {
    if (fpgaAccessor_ == nullptr) return;
    tStatus drain;
    fpgaAccessor_->read32(kFpgaDrainOffset, drain);
}

void AccessoryDeviceFactory::createAccessoryDevice(tAccessoryPtr& out, const tAccessoryDescriptor& descriptor,
                                                   bool& expandable, tStatus& accessoryStatus, tStatus& status) {
    expandable = false;
    out.reset();
    if (status.isFatal()) return;
    const tAccessoryCreator create = lookup_ != nullptr ? lookup_(descriptor.typeCode) : nullptr;
    if (create == nullptr) {
        QO_SET_STATUS(accessoryStatus, kStatusInvalidParameter);
        return;
    }
    const tAccessoryCreateArgs args{masterDevice_,         &descriptor,           dispatcher_,
                                    fpgaAccessor_,         acqSettlingTimerHandler_, genSettlingTimerHandler_,
                                    snoopingManager_,      sharedTimerManager_,   reservationRegistry_,
                                    limiterHelper_};
    iAccessoryDevice* device = create(args, accessoryStatus);
    if (device == nullptr) {
        // A creator that could not allocate leaves that in the accessory's status.
        if (accessoryStatus.isNotFatal()) QO_SET_STATUS(accessoryStatus, kStatusMemoryFull);
        return;
    }
    if (accessoryStatus.isFatal()) {
        delete device;
        return;
    }
    // The control block is the caller's allocation; on failure the device is deleted.
    tAccessoryPtr created(device, status);
    if (!created) return;
    out = static_cast<tAccessoryPtr&&>(created);
    // Only a head has accessory ports to look behind.
    expandable = descriptor.typeCode == tAccessoryDescriptor::kTypeGrovanHead;
}

bool AccessoryDeviceFactory::takeCardGone() {
    const bool gone = cardGone_ || (primitiveManager_ != nullptr && primitiveManager_->takeCardGone());
    cardGone_ = false;
    return gone;
}

// A link behind a head, or an accessory's creation or initialization, that failed as reads of all ones
// fail may have lost its accessory to a card that left the bus: presence decides.
void AccessoryDeviceFactory::noteCardGone(const tStatus& accessoryStatus) {
    if (accessoryStatus.getCode() == kStatusHardwareCheckFailed) askCardGone();
}

void AccessoryDeviceFactory::askCardGone() {
    if (!cardGone_ && !cardAnswers()) cardGone_ = true;
}

// A created accessory's calibration load, then its initialization. A step whose failure the accessory
// keeps in a status of its own (a record read at its creation, the load, a link or power step) never
// reaches accessoryStatus: any failure there may be a card that left the bus meanwhile, and presence
// decides (read only then), so the call that brought the accessory up answers it.
void AccessoryDeviceFactory::bringUp(iAccessoryDevice& accessory, tStatus& accessoryStatus) {
    accessory.loadCalFlash(accessoryStatus);
    accessory.initialize(accessoryStatus);
    noteCardGone(accessoryStatus);
    tStatus kept;
    accessory.mergeKeptStatuses(kept);
    if (kept.isFatal()) askCardGone();
}

// A head that could not be linked because the card left the bus is no head that is absent: the call
// that looked for it fails (-52018), so a reset or a start never answers success without it.
void AccessoryDeviceFactory::reportCardGone(tStatus& status) {
    lastFoundCardGone_ = takeCardGone();
    if (lastFoundCardGone_ && status.isNotFatal())
        QO_REPORT_ERROR(status, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                        "An accessory link found the card gone from the bus");
}

void AccessoryDeviceFactory::enumerate(tStatus& snoopedStatus, tStatus& status) {
    lastFoundCardGone_ = false;
    if (status.isFatal()) return;
    if (snoopingManager_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    (void)takeCardGone();
    enumerateLinks(snoopedStatus, status);
    reportCardGone(status);
}

void AccessoryDeviceFactory::enumerateLinks(tStatus& snoopedStatus, tStatus& status) {
    newAccessories_.clear();
    accessories_.clear();

    tAccessoryDescriptor descriptor{};
    tStatus accessoryStatus;
    if (primitiveManager_ != nullptr) primitiveManager_->refreshAccessoryLink(descriptor, accessoryStatus);
    drainFpga();
    if (descriptor.accessor == nullptr) return;

    tAccessoryPtr accessory;
    bool expandable = false;
    createAccessoryDevice(accessory, descriptor, expandable, accessoryStatus, status);
    noteCardGone(accessoryStatus);
    if (status.isFatal() || accessoryStatus.isFatal() || !accessory) return;
    bringUp(*accessory, accessoryStatus);
    accessories_.push_back(accessory, status);
    if (status.isFatal()) return;
    // Whatever the basecard's own link found is asked for what lies behind it: a head of any family
    // may pass a second head through to RF port 1.
    if (accessoryStatus.isNotFatal()) newAccessories_.push_back(accessory, status);
    if (status.isNotFatal()) processNewAccessories(snoopedStatus, status);
}

void AccessoryDeviceFactory::processNewAccessories(tStatus& snoopedStatus, tStatus& status) {
    while (!newAccessories_.empty() && status.isNotFatal()) {
        tAccessoryPtr accessory = newAccessories_.back();
        newAccessories_.pop_back();
        if (snoopingManager_ == nullptr) {
            QO_SET_STATUS(status, kStatusInvalidParameter);
            return;
        }
        tAccessoryDescriptors descriptors;
        tStatus accessoryStatus;
        accessory->linkDownstream(descriptors, accessoryStatus);
        drainFpga();
        noteCardGone(accessoryStatus);
        if (accessoryStatus.isNotFatal()) createFromDescriptors(descriptors, status);
    }
    if (status.isFatal()) return;
    registerSnoopedMaps(snoopedStatus);
}

void AccessoryDeviceFactory::registerSnoopedMaps(tStatus& snoopedStatus) {
    if (snoopedStatus.isFatal()) return;
    if (ifwResources_ == nullptr) {
        QO_SET_STATUS(snoopedStatus, kStatusInvalidParameter);
        return;
    }
    const qoifw::ContextInterface* acquisition = ifwResources_->findAcqContext(snoopedStatus);
    const qoifw::ContextInterface* generation = ifwResources_->findGenContext(snoopedStatus);
    for (tAccessoryPtr& accessory : accessories_) accessory->registerSnoopedRegMaps(acquisition, generation, snoopedStatus);
}

bool AccessoryDeviceFactory::isKnown(iAccessoryDevice& candidate, tStatus& status) {
    const u64 serial = candidate.getSerialNumber();
    const rfplatki::FlashId identity = candidate.getIdentity();
    for (tAccessoryPtr& accessory : accessories_) {
        accessory->readCapabilitiesLeftUnread(status);
        if (status.isFatal()) return false;
        if (accessory->getSerialNumber() == serial && accessory->getIdentity() == identity) return true;
    }
    return false;
}

void AccessoryDeviceFactory::createFromDescriptors(const tAccessoryDescriptors& descriptors, tStatus& status) {
    for (const tAccessoryDescriptor& descriptor : descriptors) {
        if (status.isFatal()) return;
        if (descriptor.isEmpty()) {
            QO_SET_STATUS(status, kStatusInvalidParameter);
            return;
        }
        tAccessoryPtr accessory;
        bool expandable = false;
        tStatus accessoryStatus;
        createAccessoryDevice(accessory, descriptor, expandable, accessoryStatus, status);
        noteCardGone(accessoryStatus);
        // A duplicate is released at once, with the pointer going out of scope.
        if (!accessory || accessoryStatus.isFatal()) continue;
        // A read again that fails ends the relink with its error; one the card cut is a link that
        // found the card gone, which the calls answer until a reset.
        tStatus compared;
        const bool known = isKnown(*accessory, compared);
        if (compared.isFatal()) askCardGone();
        status.merge(compared);
        if (status.isFatal()) return;
        if (known) continue;
        bringUp(*accessory, accessoryStatus);
        accessories_.push_back(accessory, status);
        if (status.isNotFatal() && accessoryStatus.isNotFatal() && expandable)
            newAccessories_.push_back(accessory, status);
    }
}

void AccessoryDeviceFactory::relinkDownstream(iAccessoryDevice* head, i32 selection, tStatus& snoopedStatus,
                                              tStatus& status) {
    lastFoundCardGone_ = false;
    if (status.isFatal()) return;
    if (snoopingManager_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    newAccessories_.clear();
    if (head == nullptr) return;
    (void)takeCardGone();
    tAccessoryDescriptors descriptors;
    tStatus accessoryStatus;
    head->linkDownstreamSelected(static_cast<u32>(selection), descriptors, accessoryStatus);
    drainFpga();
    noteCardGone(accessoryStatus);
    if (accessoryStatus.isNotFatal()) {
        createFromDescriptors(descriptors, status);
        if (status.isNotFatal()) processNewAccessories(snoopedStatus, status);
    }
    reportCardGone(status);
}

void AccessoryDeviceFactory::removeDownstream(iAccessoryDevice* head, u32 flags, tStatus& status) {
    if (status.isFatal() || head == nullptr) return;
    const rfplatki::FlashId headId = head->getIdentity();
    auto onPort1Head = [](u64 productCode, u8 port) { return isHeadProductCode(productCode) && port == 1; };
    u64 kept = 0;
    for (u64 i = 0; i < accessories_.size(); ++i) {
        const rfplatki::FlashId id = accessories_[i]->getIdentity();
        bool remove = false;
        if (isSwitchIdentity(id) && id.upstreamProductCode == headId.productCode && id.upstreamPort == headId.port) {
            remove = (id.port == 0 && (flags & kRemoveSwitchPort0) != 0) ||
                     (id.port == 1 && (flags & kRemoveSwitchPort1) != 0);
        }
        if ((flags & kRemovePort1Heads) != 0 &&
            (onPort1Head(id.productCode, id.port) || onPort1Head(id.upstreamProductCode, id.upstreamPort))) {
            remove = true;
        }
        if (remove) {
            accessories_[i].reset();
            continue;
        }
        if (kept != i) accessories_[kept] = static_cast<tAccessoryPtr&&>(accessories_[i]);
        ++kept;
    }
    accessories_.truncate(kept);
}

void AccessoryDeviceFactory::findHeads(tAccessoryPtr& port0, tAccessoryPtr& port1) {
    port0.reset();
    port1.reset();
    for (tAccessoryPtr& accessory : accessories_) {
        const rfplatki::FlashId id = accessory->getIdentity();
        if (!isHeadIdentity(id)) continue;
        if (id.port == 0 && !port0) port0 = accessory;
        if (id.port == 1 && !port1) port1 = accessory;
    }
}

void AccessoryDeviceFactory::shutdownAll(tStatus& status) {
    for (u64 i = accessories_.size(); i > 0; --i) {
        tStatus one;
        accessories_[i - 1]->shutdown(one);
        status.merge(one);
    }
}

}  // namespace nVEXAK000
