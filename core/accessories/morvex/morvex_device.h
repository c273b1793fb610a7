// nVEXAK000::tMorvexDevice: a Morvex switch accessory cabled to an accessory port of a head. It owns the
// Kelvara board's maps and their registration by name, the accessory's calibration flash and capability
// record, its switch policy and its primitive manager. The head brings the link up; the device has no
// power sequencing of its own.
//
// Outcomes kept for later checks: the firmware-revision check (levels 3 and verify) and the whole of the
// last initialize (levels 2 to 4 and verify), so an accessory that failed to come up never reports sound.
#pragma once

#include "core/accessories/common/head_device_base.h"
#include "core/accessories/morvex/morvex_primitive_manager.h"
#include "core/regmaps/heads/kelvara/kelvara_regmap.h"
#include "core/regmaps/heads/shared/mem_interface_regmap.h"
#include "core/reservation/accessory_policy_sets.h"
#include "core/storage/cal_flash_manager.h"
#include "core/storage/head_capabilities.h"

namespace nVEXAK000 {

using tMorvexFlashStack =
    tAccessoryCalFlashStackT<MicronFlashAccessorOverMap<nShared::nMemInterfaceRegMap::tMemInterfaceRegMap>>;

class tMorvexDevice final : public tHeadDeviceBase {
  public:
    // Firmware revisions this driver runs with, and the oldest it accepts.
    static constexpr const char* kDriverFirmwareRevision = "1.0.3f0";
    static constexpr const char* kOldestFirmwareRevision = "1.0.0f0";
    static constexpr u32 kBoardId = 160;
    static constexpr i32 kHighestStateLevel = 4;

    tMorvexDevice(const tAccessoryDescriptor& descriptor, armki::ARMDispatcher* dispatcher,
                  tTessorMasterDeviceImpl* owner, qokova::kernel::IIoAccessor* ioWindow, const void* serviceA,
                  const void* serviceB, SnoopingManager::SnoopingManager* snooping, SharedTimerManager* timers,
                  rfvrdreserve::iReservationPolicyRegistry* registry, tStatus& status);
    ~tMorvexDevice() override;

    static iAccessoryDevice* create(const tAccessoryCreateArgs& args, tStatus& status);

    void initialize(tStatus& status) override;
    void loadCalFlash(tStatus& status) override;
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
    iPrimitiveManager* getPrimitiveManager() override;
    wqtk::iFlashPartitionManager* getCalFlashManager() override;
    rfplatki::FlashId getIdentity() override;
    u64 getSerialNumber() override;
    u32 getCapabilityWord() override;
    u32 getCapabilityByte() override;
    u32 getCapabilityField(u32 index, tStatus& status) override;
    u16 getProductId() override;
    void readCapabilitiesLeftUnread(tStatus& status) override { capabilities_.readAgainIfLeftUnread(status); }
    void getCapabilityPair(u32 selector, u32& current, u32& oldest) override;
    void setCapabilityPair(u32 selector, u32 current, u32 oldest, tStatus& status) override;
    void commitCapabilities(tStatus& status) override;
    void handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) override;

    // "Quorvale<u>Kelvara<p>RegMap", or null (the container's default name) when a port is not 0 or 1.
    const char* registrationName() const { return name_[0] != '\0' ? name_ : nullptr; }
    u8 switchInstance() const { return instance_; }
    bool registered() const { return registered_; }
    nKelvaraRegMap::tKelvaraRegMap& maps() { return maps_; }
    tMorvexDeviceCapabilities& capabilities() { return capabilities_; }
    tMorvexPrimitiveManager* primitiveManager() { return manager_; }
    tMorvexReservationPolicies* policies() { return policies_; }

  private:
    void registerMaps(tStatus& status);
    void checkFirmware();

    rfplatki::FlashId identity_;
    nKelvaraRegMap::tKelvaraRegMap maps_;
    armki::ARMDispatcher* dispatcher_;
    bool registered_;
    char name_[32];
    tMorvexFlashStack flash_;
    tMorvexDeviceCapabilities capabilities_;
    const void* serviceA_;
    const void* serviceB_;
    SharedTimerManager* timers_;
    u8 instance_;
    tMorvexReservationPolicies* policies_;
    tMorvexPrimitiveManager* manager_;
    tStatus initStatus_;        // the firmware-revision check
    tStatus initializeStatus_;  // the last initialize
};

}  // namespace nVEXAK000
