// The accessory device of a Sulmar head: its identity, the head's register-map set, calibration-flash
// stack and capability record, the Quillon-bus links of its bias boards, its power sequencing, its
// reservation policies and its primitive manager. Bring-up registers the maps, links the boards, powers
// the head and creates the primitives. The outcome of the last bring-up is kept, so the state checks
// and verification see a head that came up only partly, not just the link and power results.
#pragma once

#include "core/accessories/factory/accessory_device.h"
#include "core/accessories/sulmar/primitives/sulmar_primitive_manager.h"
#include "core/accessories/sulmar/sulmar_power_primitive.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/accessories/sulmar/zr1_quillon_bus.h"
#include "core/regmaps/zr1/pwrctrl_mem_interface_regmap_ZR1.h"
#include "core/storage/cal_flash_manager.h"

namespace nVEXAK000 {

using tSulmarFlashStack = tAccessoryCalFlashStackT<MicronFlashAccessorOverMap<nZR1::nMemInterfaceRegMap::tMemInterfaceRegMap>>;

class tNorwyndDevice final : public iAccessoryDevice {
  public:
    static constexpr u32 kLoSwitchSet = 1u << 2;
    static constexpr u32 kLoSwitchClear = 0x3;
    static constexpr u32 kTxThermalAlert = 1u << 30;
    static constexpr u32 kDownstreamAlert = 1u << 31;

    tNorwyndDevice(tTessorMasterDeviceImpl* master, const tAccessoryDescriptor& descriptor,
                   armki::ARMDispatcher& dispatcher, void* boardIo,
                   rfvrdreserve::iReservationPolicyRegistry* registry, cbak::SettlingTimerHandler* acqSettling,
                   cbak::SettlingTimerHandler* genSettling, SharedTimerManager* sharedTimers, tStatus& status);
    ~tNorwyndDevice() override;

    static iAccessoryDevice* create(const tAccessoryCreateArgs& args, tStatus& status);

    void initialize(tStatus& status) override;
    void loadCalFlash(tStatus& status) override;
    // Runs whatever status holds: the LO path back to idle, then the power-down.
    void shutdown(tStatus& status) override;
    void linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status) override;
    void linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status) override;
    void ensureStateLevel(i32 level, tStatus& status) override;
    void mergeKeptStatuses(tStatus& status) override;
    void refreshRegMapRegistration() override { maps_.removeFromDispatcher(); }
    void registerSnoopedRegMaps(const qoifw::ContextInterface*, const qoifw::ContextInterface*, tStatus&) override {}
    void reinitializeAndVerify(tStatus& status) override;
    void markRegMapsDirty() override { maps_.markRegMapsDirty(); }
    iPrimitiveManager* getPrimitiveManager() override { return primitives_; }
    wqtk::iFlashPartitionManager* getCalFlashManager() override { return flashStack_.getCalFlashManager(); }
    rfplatki::FlashId getIdentity() override { return flashId_; }
    u64 getSerialNumber() override { return capabilities_.serialNumber(); }
    u32 getCapabilityWord() override { return 0; }
    u32 getCapabilityByte() override { return capabilities_.moduleRevision(); }
    u32 getCapabilityField(u32 index, tStatus& status) override;
    u16 getProductId() override { return capabilities_.productCode(); }
    void readCapabilitiesLeftUnread(tStatus& status) override { capabilities_.readAgainIfLeftUnread(status); }
    void getCapabilityPair(u32 selector, u32& first, u32& second) override {
        capabilities_.firmwareRevisions(selector, first, second);
    }
    void setCapabilityPair(u32 selector, u32 first, u32 second, tStatus& status) override {
        capabilities_.setFirmwareRevisions(selector, first, second, status);
    }
    void commitCapabilities(tStatus& status) override { capabilities_.writeCapabilities(status); }
    u32 getGenerationFlag() override { return 0; }
    void handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) override;

    const u64* identity() const { return identity_; }
    u8 topologyIndex() const { return topologyIndex_; }
    tSulmarRegMapSupport& maps() { return maps_; }
    ZR1QuillonBus& link() { return link_; }
    tSulmarPowerPrimitive& power() { return power_; }
    tNorwyndPrimitiveManager* primitives() { return primitives_; }
    tSulmarDeviceCapabilities& capabilities() { return capabilities_; }
    const tStatus& initializeStatus() const { return initializeStatus_; }

    // The topology index of an identity as the device derives it (6 when status holds an error).
    static u8 topologyIndexOf(const u64* identity, const tStatus& status);

  private:
    u8 rfPort() const { return static_cast<u8>(identity_[1] & 0xFF); }
    void refreshFlashId();

    u64 identity_[4];
    void* boardIo_;
    rfplatki::FlashId flashId_;
    tSulmarRegMapSupport maps_;
    tSulmarFlashStack flashStack_;
    tSulmarDeviceCapabilities capabilities_;
    ZR1QuillonBus link_;
    tSulmarPowerPrimitive power_;
    u8 topologyIndex_;
    SharedTimerManager* sharedTimers_;
    tSulmarReservationPolicies* policies_;
    tNorwyndPrimitiveManager* primitives_;
    tStatus initializeStatus_;
};

}  // namespace nVEXAK000
