// The accessory device of a Drevik head: its identity, the head's register-map set, the built-in
// capability record, the Quillon-bus links of its bias boards, its power sequencing and its primitive
// manager. Bring-up registers the maps, links the boards, powers the head and initialises the
// primitives; the outcome of the last bring-up is kept, so the state checks see a head that came up
// only partly and not just the link and power results.
#pragma once

#include "core/accessories/drevik/drevik_capabilities.h"
#include "core/accessories/drevik/drevik_power.h"
#include "core/accessories/drevik/drevik_primitive_manager.h"
#include "core/accessories/drevik/drevik_quillon_bus.h"
#include "core/accessories/drevik/drevik_regmap_support.h"
#include "core/accessories/factory/accessory_device.h"

namespace nVEXAK000 {

class tDrevikDevice final : public iAccessoryDevice {
  public:
    static constexpr u32 kLoSwitchSet = 1u << 2;
    static constexpr u32 kLoSwitchClear = 0x3;

    tDrevikDevice(tTessorMasterDeviceImpl* master, const tAccessoryDescriptor& descriptor,
                  armki::ARMDispatcher& dispatcher, tStatus& status);
    ~tDrevikDevice() override;

    static iAccessoryDevice* create(const tAccessoryCreateArgs& args, tStatus& status);

    void initialize(tStatus& status) override;
    void loadCalFlash(tStatus& status) override {}
    void shutdown(tStatus& status) override;
    void linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status) override;
    void linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status) override;
    void ensureStateLevel(i32 level, tStatus& status) override;
    void mergeKeptStatuses(tStatus& status) override;
    void refreshRegMapRegistration() override;
    void registerSnoopedRegMaps(const qoifw::ContextInterface*, const qoifw::ContextInterface*, tStatus&) override {}
    void reinitializeAndVerify(tStatus& status) override;
    void markRegMapsDirty() override;
    iPrimitiveManager* getPrimitiveManager() override { return &primitives_; }
    wqtk::iFlashPartitionManager* getCalFlashManager() override { return nullptr; }
    rfplatki::FlashId getIdentity() override;
    u64 getSerialNumber() override { return capabilities_.serialNumber(); }
    u32 getCapabilityWord() override { return 0; }
    u32 getCapabilityByte() override { return capabilities_.moduleRevision(); }
    u32 getCapabilityField(u32 index, tStatus& status) override;
    u16 getProductId() override { return static_cast<u16>(capabilities_.productCode()); }
    void getCapabilityPair(u32 selector, u32& first, u32& second) override;
    void setCapabilityPair(u32 selector, u32 first, u32 second, tStatus& status) override;
    void commitCapabilities(tStatus& status) override;
    u32 getGenerationFlag() override { return 0; }
    void handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) override;

    const u64* identity() const { return identity_; }
    tDrevikRegMapSupport& maps() { return maps_; }
    ZR1BQuillonBus& link() { return link_; }
    tDrevikPowerPrimitive& power() { return power_; }
    tDrevikPrimitiveManager& primitives() { return primitives_; }
    const tStatus& initializeStatus() const { return initializeStatus_; }
    // The card's shared timers, whose list read resources the device aborts on removal, stop, reset and
    // close: the head's waits end with them (none: they run to their time-outs).
    void setSharedTimers(SharedTimerManager* timers) { sharedTimers_ = timers; }

  private:
    u8 rfPort() const { return static_cast<u8>(identity_[1] & 0xFF); }

    u64 identity_[4];
    tDrevikRegMapSupport maps_;
    tDrevikDeviceCapabilities capabilities_;
    ZR1BQuillonBus link_;
    tDrevikPowerPrimitive power_;
    tDrevikPrimitiveManager primitives_;
    tStatus initializeStatus_;
    SharedTimerManager* sharedTimers_ = nullptr;
};

}  // namespace nVEXAK000
