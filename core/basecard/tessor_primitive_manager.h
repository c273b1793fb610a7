// nVEXAK000::tTessorPrimitiveManager: the basecard's primitive manager. It builds the board's primitives
// (the RF gains, switches, filter and power meter, the LO subsystem and its committer) the first time the
// board FPGA comes up, keeps them registered for its whole life, brings them up again after every load
// of the image and returns them to their defaults when the device stops.
//
// The bring-up parts (accessory link, power, temperatures, interrupts) and the two reference-clock
// primitives are built with the manager: they need only the register maps, which exist before any
// image is loaded.
#pragma once

#include "core/accessories/factory/master_device.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/platform/containers/shared_ptr.h"
#include "core/platform/status.h"
#include "core/primitives/framework/engine_settling_resources.h"
#include "core/primitives/framework/fpga_reference_clock_primitive.h"
#include "core/primitives/framework/i_primitive_manager.h"
#include "core/primitives/framework/primitive_manager_common.h"
#include "core/primitives/lo/lo_committer_primitive.h"
#include "core/primitives/refclock/tessor_ref_clock_primitive.h"
#include "core/primitives/rf/rf_in_out_switch.h"
#include "core/primitives/rf/rf_in_primitives.h"
#include "core/primitives/rf/rf_out_filter.h"
#include "core/primitives/rf/rf_out_primitives.h"
#include "core/primitives/templates/rf_gain_primitive.h"
#include "core/primitives/templates/rf_switch_primitive.h"

namespace nTessorBoard {
class tTessorBoard;
}
namespace nVYX3 {
class tTICDCE18005RegMap;
}
namespace qokova::kernel {
class IIoAccessor;
}
namespace listmodek {
class ListModeRegisterReadResources;
}

namespace nVEXAK000 {

class tLoPrimitives;
class tTessorLimiterHelper;
class tTessorPowerPrimitive;
class tTessorQuillonBusPrimitive;
class tTessorDeviceHealthPrimitive;
class tTessorIrqPrimitive;
class tTessorRFPowerMeterPrimitive;
class tTessorReservationPolicies;
class SharedTimerManager;
struct tAccessoryDescriptor;

class tTessorPrimitiveManager final : public iBasecardPrimitiveManager, public iAccessoryPortLinks {
  public:
    using RFInGain = RFGainPrimitive<tTessorRFInGainPrimitiveImpl>;
    using RFOutGain = RFGainPrimitive<tTessorRFOutGainPrimitiveImpl>;
    using RFInOutSwitch = RFSwitchPrimitive<tTessorRFInOutSwitchPrimitiveImpl>;
    using RFInSwitch = RFSwitchPrimitive<tTessorRFInSwitchPrimitiveImpl>;
    using RFOutSwitch = RFSwitchPrimitiveInternalCommit<tTessorRFOutSwitchPrimitiveImpl>;

    // The subsystem identifier of the basecard whose host interrupt bits for the heads stay clear: the
    // model that never carries accessory heads.
    static constexpr u64 kVariantBoardProductCode = 0x7A01;
    static constexpr i64 kStatusMissingMap = -52003;  // the board lacks a map the bring-up needs

    // A board without one of the maps the bring-up parts need reports -52003; the manager is then
    // usable only to be destroyed.
    tTessorPrimitiveManager(const rfplatki::FlashId* identity, listmodek::ListModeRegisterReadResources* listReadResources,
                            nTessorBoard::tTessorBoard* board, nVYX3::tTICDCE18005RegMap* clockChipMap,
                            tTessorReservationPolicies* policies, cbak::SettlingTimerHandler* acqSettlingHandler,
                            cbak::SettlingTimerHandler* genSettlingHandler, SharedTimerManager* sharedTimers,
                            tTessorLimiterHelper* limiter, qokova::kernel::IIoAccessor* fpgaAccessor,
                            tStatus& status);
    ~tTessorPrimitiveManager() override;
    tTessorPrimitiveManager(const tTessorPrimitiveManager&) = delete;
    tTessorPrimitiveManager& operator=(const tTessorPrimitiveManager&) = delete;

    const ComponentUIDs& getComponentUIDs(tStatus& status) override;
    void configureClockChip(tStatus& status) override;
    void initBoardAfterFPGALoad(tStatus& status) override;
    void commitSettings(tStatus& status) override;
    // readings[0] takes the sum of count readings, limits[0] the divisor (count x 16).
    void getTemperature(u32 sensorGroup, u32 count, i32* readings, i32* limits, tStatus& status) override;
    void getStatusValue(i32& value, tStatus& status) override;
    void addGenListListeners(listmodek::Session& session, tStatus& status) override;
    void addAcqListListeners(listmodek::Session& session, tStatus& status) override;
    void addCommonListListeners(listmodek::Session& session, tStatus& status) override;
    void setGains(const ConfigV1ki::GainSetting* settings, u32 count, rfvrdreserve::ReservationClientID client,
                  tStatus& status) override;
    void sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count, const ConfigV1_MessageType& type,
                     const ConfigV1ki::SessionInformation& session, tStatus& status) override;
    void setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status) override;
    void setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                               rfvrdreserve::ReservationClientID client, tStatus& status) override;
    void setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) override;
    void setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                              rfvrdreserve::ReservationClientID client, tStatus& status) override;
    void setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting* settings, u32 count,
                            tStatus& status) override;
    void hookA(tStatus& status) override {}
    void hookB(tStatus& status) override {}
    void notFoundA(u32 a, u32 b, void* c, tStatus& status) override { common_.notFoundA(a, b, c, status); }
    void hookC(tStatus& status) override {}
    void notFoundB(u32 a, u32 b, void* c, tStatus& status) override { common_.notFoundB(a, b, c, status); }
    void getSamples(u32 instance, u32 selector, const ConfigV1ki::ComponentUID& uid, u32* buffer, u32 count,
                    tStatus& status) override;
    void executeCommand(const u32* ids, u32 idCount, ConfigV1_MessageType type, const void* payload,
                        u32 payloadSize, void* reply, u32 replySize, tStatus& status) override;

    void setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                       rfvrdreserve::ReservationClientID client, bool enable,
                                       tStatus& status) override;
    void setReferenceClockSource(const u32& id, rfvrdreserve::ReservationClientID client,
                                 const BasecardConfigV1ki::ReferenceClockSourceSettings* settings,
                                 tStatus& status) override;
    void getTimeSettled(const u32& id, u32& time, tStatus& status) override;

    // Keeps a new reference and releases the one held before; the LO subsystem gets it too.
    void setIFWResources(const qohtl::SharedPtr<iEngineSettlingResources>& resources);
    u8 readLo1SetupStatus(tStatus& status);
    u8 readIfSetupStatus(tStatus& status);
    u8 readModemSetupStatus(tStatus& status);
    // The accessory bus's links of the two RF ports, as the accessory factory and the heads use them.
    void refreshAccessoryLink(tAccessoryDescriptor& descriptor, tStatus& status) override;
    void connectAccessoryPort(u8 port, tAccessoryDescriptor& descriptor, tStatus& status) override;
    void resetAccessoryEndpoint(u8 port, tStatus& status) override;
    bool takeCardGone() override;
    bool cardAnswers() override;
    // The basecard as master of its accessory bus: lives and dies with these links.
    tTessorMasterDeviceImpl* getMasterDevice() { return &masterDevice_; }

    // What the device and the ioctl groups reach.
    PrimitiveManagerCommon& common() { return common_; }
    tLoPrimitives* getLoPrimitives() const { return loPrimitives_; }
    bool primitivesCreated() const { return primitivesCreated_; }
    const qohtl::SharedPtr<iEngineSettlingResources>& getIFWResources() const { return ifwResources_; }
    RFInGain* rfInGain() const { return rfInGain_; }
    RFOutGain* rfOutGain() const { return rfOutGain_; }
    RFInOutSwitch* rfInOutSwitch() const { return rfInOutSwitch_; }
    RFInSwitch* rfInSwitch() const { return rfInSwitch_; }
    RFOutSwitch* rfOutSwitch() const { return rfOutSwitch_; }
    tTessorRFOutFilterPrimitive* rfOutFilter() const { return rfOutFilter_; }
    tTessorRFPowerMeterPrimitive* rfPowerMeter() const { return rfPowerMeter_; }
    LoCommitterPrimitive* loCommitter() const { return loCommitter_; }

  private:
    // Creates, in order, what an earlier attempt did not: an object that exists stays with its
    // registrations, so a retry never re-registers or frees what the registry holds.
    void createPrimitives(tStatus& status);
    template <typename T, typename Make>
    bool createOnce(T*& slot, Make make, tStatus& status);
    // Steps shared by the initialisation and the return to defaults: the LO subsystem, the committer,
    // the gains, the two switches and the power meter.
    void reinitialisePrimitives(tStatus& status);
    void destroyPrimitives();

    const rfplatki::FlashId* identity_;
    listmodek::ListModeRegisterReadResources* listReadResources_;
    PrimitiveManagerCommon common_;
    nTessorBoard::tTessorBoard* board_;
    nVYX3::tTICDCE18005RegMap* clockChipMap_;
    tTessorReservationPolicies* policies_;
    qokova::kernel::IIoAccessor* fpgaAccessor_;
    qohtl::SharedPtr<iEngineSettlingResources> ifwResources_;
    bool primitivesCreated_ = false;
    tTessorQuillonBusPrimitive* quillonBus_ = nullptr;
    cbak::SettlingTimerHandler* acqSettlingHandler_;
    cbak::SettlingTimerHandler* genSettlingHandler_;
    SharedTimerManager* sharedTimers_;
    tTessorLimiterHelper* limiter_;
    tTessorPowerPrimitive* power_ = nullptr;
    FpgaReferenceClockPrimitive referenceClockChip_;
    tTessorDeviceHealthPrimitive* deviceHealth_ = nullptr;
    tTessorIrqPrimitive* irq_ = nullptr;
    RFInGain* rfInGain_ = nullptr;
    RFOutGain* rfOutGain_ = nullptr;
    RFInOutSwitch* rfInOutSwitch_ = nullptr;
    RFInSwitch* rfInSwitch_ = nullptr;
    RFOutSwitch* rfOutSwitch_ = nullptr;
    tTessorRFPowerMeterPrimitive* rfPowerMeter_ = nullptr;
    tTessorRFOutFilterPrimitive* rfOutFilter_ = nullptr;
    tTessorRefClockPrimitive* referenceClock_ = nullptr;
    LoCommitterPrimitive* loCommitter_ = nullptr;
    tLoPrimitives* loPrimitives_ = nullptr;
    tTessorMasterDeviceImpl masterDevice_{this};
};

}  // namespace nVEXAK000
