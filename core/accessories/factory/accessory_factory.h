// The basecard's accessory factory: finds the accessories on the accessory bus (the head on RF port 0
// through the basecard's own link, everything further through the heads), creates one device per
// accessory from its descriptor, brings each up, and keeps them in the order found. The accessories are
// dropped before every board FPGA programming and when the bus reports a removal, and shut down at stop
// and in shutdown recovery.
//
// Used only under the basecard's device lock (start, reset, stop, the guarded ioctls and the board
// interrupt handler), so it has no lock of its own.
#pragma once

#include "core/accessories/factory/accessory_device.h"
#include "core/accessories/factory/master_device.h"
#include "core/platform/containers/shared_ptr.h"
#include "core/platform/containers/vector.h"

namespace tb3ifw {
class TB3IFWResources;
}

namespace nVEXAK000 {

using tAccessoryPtr = qohtl::SharedPtr<iAccessoryDevice>;
using tAccessoryList = qohtl::Vector<tAccessoryPtr>;

// Where an accessory sits, from its identity: 0 and 1 the heads on RF ports 0 and 1; 2 and 3 the switch
// accessories on ports 0 and 1 behind the head on RF port 0; 4 and 5 those behind the head on RF port 1.
constexpr u32 kAccessoryIndexCount = 6;
constexpr u32 kNoAccessoryIndex = 6;
u32 accessoryIndexOf(const rfplatki::FlashId& identity);
bool isHeadIdentity(const rfplatki::FlashId& identity);
bool isSwitchIdentity(const rfplatki::FlashId& identity);

class AccessoryDeviceFactory final : public nQOAPALS100::tHeapObject, public iCalFlashAccessoryList {
  public:
    // After every bus operation the host FPGA window is read here (value discarded).
    static constexpr u32 kFpgaDrainOffset = 0x7FF8;
    // removeDownstream flag bits.
    static constexpr u32 kRemovePort1Heads = 1u << 0;
    static constexpr u32 kRemoveSwitchPort0 = 1u << 1;
    static constexpr u32 kRemoveSwitchPort1 = 1u << 2;

    using tCreatorLookup = tAccessoryCreator (*)(u64 typeCode);

    AccessoryDeviceFactory(armki::ARMDispatcher* dispatcher, qokova::kernel::IIoAccessor* fpgaAccessor,
                           cbak::SettlingTimerHandler* acqSettlingTimerHandler,
                           cbak::SettlingTimerHandler* genSettlingTimerHandler,
                           SharedTimerManager* sharedTimerManager,
                           rfvrdreserve::iReservationPolicyRegistry* reservationRegistry,
                           tTessorLimiterHelper* limiterHelper, iAccessoryPortLinks* primitiveManager,
                           tTessorMasterDeviceImpl* masterDevice);
    ~AccessoryDeviceFactory();
    AccessoryDeviceFactory(const AccessoryDeviceFactory&) = delete;
    AccessoryDeviceFactory& operator=(const AccessoryDeviceFactory&) = delete;

    // After each board FPGA load.
    void setLoadResources(SnoopingManager::SnoopingManager* snoopingManager, tb3ifw::TB3IFWResources* ifwResources);
    tAccessoryList& getAccessories() { return accessories_; }
    // Before an FPGA programming: no accessory, no load resources.
    void dropForFpgaLoad();
    // Every accessory goes and the list's storage with it.
    void dropAll();

    // A device of the descriptor's type, built with accessoryStatus; an unknown type -52003 on
    // accessoryStatus. Replaces out; out stays empty when either status ends in error.
    void createAccessoryDevice(tAccessoryPtr& out, const tAccessoryDescriptor& descriptor, bool& expandable,
                               tStatus& accessoryStatus, tStatus& status);
    // Finds every accessory afresh: the basecard's link, then everything behind each new accessory;
    // the snooped maps are registered with snoopedStatus. Without a snooping manager: -52003.
    void enumerate(tStatus& snoopedStatus, tStatus& status);
    // Links again behind a head the ports a selection names (connect-mask bits).
    void relinkDownstream(iAccessoryDevice* head, i32 selection, tStatus& snoopedStatus, tStatus& status);
    // Whether the last enumerate or relinkDownstream failed (-52018) for a card gone from the bus: what
    // it dropped or brought up half is then no accessory absent or whole.
    bool lastFoundCardGone() const { return lastFoundCardGone_; }
    // One presence read (true where the factory cannot tell): asked once a check of what is linked has
    // failed, which a card gone from the bus also makes fail.
    bool cardAnswers() { return primitiveManager_ == nullptr || primitiveManager_->cardAnswers(); }
    // Removes what a head reported gone (flag bits above), keeping the order of the rest.
    void removeDownstream(iAccessoryDevice* head, u32 flags, tStatus& status);
    // The heads on basecard RF ports 0 and 1 (empty when absent).
    void findHeads(tAccessoryPtr& port0, tAccessoryPtr& port1);
    // Shuts every accessory down, last first, each on a fresh status merged into status.
    void shutdownAll(tStatus& status);

    // The calibration flash router's view.
    u64 accessoryCount() override { return accessories_.size(); }
    iCalFlashAccessory* accessoryAt(u64 index) override {
        return index < accessories_.size() ? accessories_[index].get() : nullptr;
    }

    // Tests build devices of their own through this lookup.
    void setCreatorLookup(tCreatorLookup lookup) { lookup_ = lookup; }
    tAccessoryList& getNewAccessories() { return newAccessories_; }
    SnoopingManager::SnoopingManager* getSnoopingManager() const { return snoopingManager_; }
    tTessorMasterDeviceImpl* getMasterDevice() const { return masterDevice_; }

  private:
    void enumerateLinks(tStatus& snoopedStatus, tStatus& status);
    // Whether a port link since the last ask found the card gone, and forgets it; reportCardGone answers
    // it (-52018).
    bool takeCardGone();
    void reportCardGone(tStatus& status);
    void noteCardGone(const tStatus& accessoryStatus);
    // One presence read: a card that does not answer is remembered as gone.
    void askCardGone();
    void bringUp(iAccessoryDevice& accessory, tStatus& accessoryStatus);

    void drainFpga();
    void processNewAccessories(tStatus& snoopedStatus, tStatus& status);
    void createFromDescriptors(const tAccessoryDescriptors& descriptors, tStatus& status);
    void registerSnoopedMaps(tStatus& snoopedStatus);
    // A record a write left unread is read again before it is compared; false with its error when it
    // cannot be.
    bool isKnown(iAccessoryDevice& candidate, tStatus& status);
    static void releaseAll(tAccessoryList& list);

    armki::ARMDispatcher* dispatcher_;
    qokova::kernel::IIoAccessor* fpgaAccessor_;
    cbak::SettlingTimerHandler* acqSettlingTimerHandler_;
    cbak::SettlingTimerHandler* genSettlingTimerHandler_;
    SharedTimerManager* sharedTimerManager_;
    rfvrdreserve::iReservationPolicyRegistry* reservationRegistry_;
    tTessorLimiterHelper* limiterHelper_;
    iAccessoryPortLinks* primitiveManager_;
    // A link behind a head found the card gone since the last report.
    bool cardGone_ = false;
    bool lastFoundCardGone_ = false;
    tTessorMasterDeviceImpl* masterDevice_;
    SnoopingManager::SnoopingManager* snoopingManager_ = nullptr;
    tb3ifw::TB3IFWResources* ifwResources_ = nullptr;
    tAccessoryList accessories_;
    tAccessoryList newAccessories_;
    tCreatorLookup lookup_ = &findAccessoryCreator;
};

}  // namespace nVEXAK000
