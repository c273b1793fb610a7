// The step attenuators of a Grovan head's Quorvale bias board: two receive attenuators in the
// DsaControlRx view and two transmit attenuators in the DsaControlTx view of the one attenuator
// register, plus the transmit on/off control (TxPathControl bit 16). Codes written are value + 1.
// Both are wrapped by RFGainPrimitive (setting id 4): message 6 applies only rising attenuator codes
// (and an on/off control switched off), message 1 everything.
#pragma once

#include "core/accessories/grovan/primitives/grovan_element_table.h"
#include "core/accessories/grovan/primitives/grovan_primitive_support.h"
#include "core/platform/containers/vector.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/templates/rf_gain_primitive.h"

namespace nVEXAK000 {

// What both Grovan gain Impls share: the elements, their defaults and list save, the settling handler.
class tGrovanGainImplBase : public RFPrimitiveImplBase {
  public:
    static constexpr u32 kValueLimit = 64;
    static constexpr u32 kDefaultAttenuation = 63;

    ~tGrovanGainImplBase() override = default;

    bool isValidGain(u32 value, tStatus& status) const { return status.isNotFatal() && value < kValueLimit; }
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID, tStatus& status);
    // Gain blocks keep no switch entries: every switch setting is unknown (-52006 from the wrapper).
    RFSwitchSettings* findSwitchSetting(u32, tStatus&) { return nullptr; }
    void setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        if (status.isNotFatal()) settling_->setSettlingAfterIO(setting, status);
    }
    void saveDeployedSettings(tStatus& status) override { elements_.save(status); }
    void restoreDeployedSettings(tStatus& status) override { elements_.restore(status); }

    RFGainSettings* element(u8 component) { return elements_.find(component); }
    u8 component(u32 i) const { return components_[i]; }

  protected:
    tGrovanGainImplBase(tGrovanBiasControlMap* bias, cbak::SettlingTimerHandler* settling, u32 count)
        : bias_(bias), settling_(settling), count_(count), components_{} {
        for (u8& c : components_) c = kGrovanUnsetComponent;
    }
    // Elements for the components, their listener records on side, then the defaults.
    void build(u8 topologyIndex, const u8 (*components)[3], u32 side, ListenerVector& listeners, tStatus& status);
    // The value of the i-th component.
    u32 valueOf(u32 i, tStatus& status) { return elements_.valueOf(components_[i], status); }
    void setValue(u32 i, u32 value, tStatus& status) { elements_.setValue(components_[i], value, status); }
    // One attenuator field: left alone by a message-6 pass that would lower its code unless forced.
    template <typename TRegister>
    bool applyAttenuator(TRegister& reg, u32 i, u32 shift, bool forced, ConfigV1_MessageType type, tStatus& status);

    tGrovanBiasControlMap* bias_;
    cbak::SettlingTimerHandler* settling_;
    u32 count_;
    u8 components_[3];
    tGrovanElementTable<RFGainSettings> elements_;
};

class tGrovanRFInGainPrimitiveImpl final : public tGrovanGainImplBase {
  public:
    tGrovanRFInGainPrimitiveImpl(u8 topologyIndex, tGrovanBiasControlMap* bias, cbak::SettlingTimerHandler* acquisition,
                                 ListenerVector& listeners, tStatus& status);
    void init(tStatus& status);
    void commit(u32 settingId, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation&, tStatus& status,
                bool force);
    void onListAbort(tStatus& status) override;
};

class tGrovanRFOutGainPrimitiveImpl final : public tGrovanGainImplBase {
  public:
    tGrovanRFOutGainPrimitiveImpl(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                  cbak::SettlingTimerHandler* generation, ListenerVector& listeners, tStatus& status);
    void init(tStatus& status);
    void commit(u32 settingId, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation&, tStatus& status,
                bool force);
    void onListAbort(tStatus& status) override;
};

using tGrovanRFInGainPrimitive = RFGainPrimitive<tGrovanRFInGainPrimitiveImpl>;
using tGrovanRFOutGainPrimitive = RFGainPrimitive<tGrovanRFOutGainPrimitiveImpl>;

}  // namespace nVEXAK000
