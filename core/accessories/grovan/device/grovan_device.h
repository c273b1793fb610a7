// nVEXAK000::tGrovanDevice: the device of one Grovan head cabled to a basecard RF port, as the accessory
// factory drives it. It owns the head's register maps, flash stack and capability record, power
// sequencer, Quillon-bus link, reservation policies and primitive manager, and hands the descriptors of
// what its accessory ports (and a passed-through head) carry back to the factory.
//
// The outcome of each bring-up step is kept where the state levels and the verification look, never
// only in the caller's status: a head that came up half powered fails its levels and the factory sees it.
#pragma once

#include "core/accessories/common/head_device_base.h"
#include "core/accessories/grovan/grovan_capabilities.h"
#include "core/accessories/grovan/grovan_flash_stack.h"
#include "core/accessories/grovan/grovan_power.h"
#include "core/accessories/grovan/grovan_quillon_bus.h"
#include "core/accessories/grovan/grovan_regmap_support.h"
#include "core/accessories/grovan/primitives/grovan_primitive_manager.h"

namespace nVEXAK000 {

class tGrovanDevice final : public tHeadDeviceBase {
  public:
    // Texts of the firmware revisions this driver expects of the head.
    static constexpr const char* kExpectedRevisionA = "2.0.4f0";
    static constexpr const char* kExpectedRevision = "2.0.5f0";
    static constexpr const char* kOldestCompatibleRevision = "1.0.0f0";
    static constexpr u64 kStopAutoHwMicroseconds = 5000;
    static constexpr u32 kLostPattern = 0xE8808801;

    tGrovanDevice(const tAccessoryCreateArgs& args, tStatus& status);
    ~tGrovanDevice() override;

    static iAccessoryDevice* create(const tAccessoryCreateArgs& args, tStatus& status);

    void initialize(tStatus& status) override;
    void loadCalFlash(tStatus& status) override;
    // Runs whatever the status holds; the caller's first error is kept.
    void shutdown(tStatus& status) override;
    void linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status) override;
    void linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status) override;
    void ensureStateLevel(i32 level, tStatus& status) override;
    void mergeKeptStatuses(tStatus& status) override;
    void refreshRegMapRegistration() override;
    void registerSnoopedRegMaps(const qoifw::ContextInterface* acquisition, const qoifw::ContextInterface* generation,
                                tStatus& status) override;
    void reinitializeAndVerify(tStatus& status) override;
    void markRegMapsDirty() override;
    iPrimitiveManager* getPrimitiveManager() override { return manager_; }
    wqtk::iFlashPartitionManager* getCalFlashManager() override;
    rfplatki::FlashId getIdentity() override { return flashId_; }
    u64 getSerialNumber() override { return capabilities_.serialNumber(); }
    u32 getCapabilityWord() override { return capabilities_.serialNumberPrefix(); }
    u32 getCapabilityByte() override { return capabilities_.moduleRevision(); }
    u32 getCapabilityField(u32 index, tStatus& status) override;
    u16 getProductId() override { return capabilities_.productCode(); }
    void readCapabilitiesLeftUnread(tStatus& status) override { capabilities_.readAgainIfLeftUnread(status); }
    void getCapabilityPair(u32 selector, u32& current, u32& oldest) override;
    void setCapabilityPair(u32 selector, u32 current, u32 oldest, tStatus& status) override;
    void commitCapabilities(tStatus& status) override;
    void handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) override;

    void checkFirmwareRevisions();
    void stopAutoHw(tStatus& status);

    const u64* identity() const { return identity_; }
    u8 topologyIndex() const { return topologyIndex_; }
    tGrovanRegMapSupport& regMaps() { return regMaps_; }
    tGrovanPrimitiveManager* manager() { return manager_; }
    tGrovanReservationPolicies* policies() { return policies_; }
    tGrovanQuillonBus& link() { return link_; }
    tGrovanPower& power() { return power_; }
    const tStatus& revisionStatus() const { return revisionStatus_; }
    const tStatus& bringUpStatus() const { return bringUpStatus_; }

  private:
    void refreshFlashId();
    // What every level above 0 merges first.
    void mergeRecordStatuses(tStatus& status) const;
    // Clears clearBit and then sets setBit of the cached interrupt enables, each time flushing them
    // (always is for the events whose two writes happen in any case).
    bool swapEnable(u32 clearBit, u32 setBit, bool always, tStatus& status);

    u64 identity_[4];
    rfplatki::FlashId flashId_;
    tGrovanRegMapSupport regMaps_;
    tGrovanFlashStack flashStack_;
    tGrovanDeviceCapabilities capabilities_;
    tGrovanPower power_;
    tGrovanQuillonBus link_;
    cbak::SettlingTimerHandler* acquisitionSettling_;
    cbak::SettlingTimerHandler* generationSettling_;
    u8 topologyIndex_;
    tGrovanReservationPolicies* policies_;
    tGrovanPrimitiveManager* manager_;
    tStatus revisionStatus_;
    // Failures of initialize from the bias-board link on (link, power, primitive initialisation), kept
    // for the levels and the verification.
    tStatus bringUpStatus_;
    // Construction ran through: every map, the link and the primitive manager exist.
    bool built_;
};

}  // namespace nVEXAK000
