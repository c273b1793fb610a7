// The Sulmar head's gain blocks, each the Impl of an RFGainPrimitive: the LO-in step attenuator of the
// Tx or Rx bias board, the three LO step attenuators of the LO bias board (reservable), the RF-out and
// RF-in chains (IF step, two ADRF5474 steps, amplifier path) and the front end's two amplifier paths
// (reservable). Set calls record or deploy; messages 6 and 1 commit, 8 restores the defaults.
#pragma once

#include "core/accessories/sulmar/primitives/sulmar_primitive_support.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/primitives/templates/rf_gain_primitive.h"
#include "core/reservation/accessory_policy_sets.h"

namespace nVEXAK000 {

using tSulmarDSAs = nZR1Shared::nBiasDSAsRegMap::tBiasDSAsRegMap;

// Base of the gain Impls: no switch of a gain block is found.
class tSulmarGainImplBase : public RFPrimitiveImplBase {
  public:
    RFSwitchSettings* findSwitchSetting(u32, tStatus&) { return nullptr; }
};

class tSulmarLOInGainPrimitiveImpl final : public tSulmarGainImplBase {
  public:
    static constexpr u32 kDefault = 63;
    tSulmarLOInGainPrimitiveImpl(bool tx, u8 headIndex, tSulmarDSAs* dsas, cbak::SettlingTimerHandler* handler,
                                 bool enabled, ListenerVector& listeners, tStatus& status);

    bool isValidGain(u32 value, tStatus&) const { return value <= 63; }
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID, tStatus& status);
    void init(tStatus& status);
    void commit(u32 id, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session, tStatus& status,
                bool force);
    void setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        nSulmarPrimitives::setHandlerSettling(handler_, setting, status);
    }
    const ConfigV1ki::ComponentUID& uid() const { return uid_; }
    u32 recorded() const { return recorded_; }

  private:
    bool tx_;
    tSulmarDSAs* dsas_;
    cbak::SettlingTimerHandler* handler_;
    bool enabled_;
    ConfigV1ki::ComponentUID uid_;
    u32 recorded_;
};

// The RF-out and RF-in chains: four elements of four kinds, in the chain's own order.
class tSulmarRFChainGainImpl : public tSulmarGainImplBase {
  public:
    enum class tElement : u8 { ifStep, rfStepA, rfStepB, path };
    struct tLayout {
        tElement kinds[4];
        u8 head0[4];
        u8 head1[4];
        u32 listenerSide;
        u32 pathMask;
        u32 pathCodes[3];  // by mode
    };
    static constexpr u32 kElements = 4;
    static constexpr u32 kMaxValue = 34;
    static constexpr u32 kMaxIfStep = 15;

    bool isValidGain(u32 value, tStatus&) const { return value <= kMaxValue; }
    // The IF step has four bits: 16 and above are refused (-52005) and nothing is recorded.
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID, tStatus& status);
    void init(tStatus& status);
    void commit(u32 id, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session, tStatus& status,
                bool force);
    void setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        nSulmarPrimitives::setHandlerSettling(handler_, setting, status);
    }
    // Stores a value in an element's record; an unknown component: -52005.
    void setSettingValue(u8 component, u32 value, tStatus& status);
    RFGainSettings* getSetting(u8 component);
    // The path code of a mode; above 2: -52005.
    u32 getPathSwitchCode(u32 mode, tStatus& status) const;
    const RFGainSettings& record(u32 element) const { return records_[element]; }

  protected:
    tSulmarRFChainGainImpl(const tLayout& layout, u8 headIndex, tSulmarDSAs* dsas, arm::tCachedRecord<u32>* pathReg,
                           cbak::SettlingTimerHandler* handler, bool enabled, ListenerVector& listeners,
                           tStatus& status);
    virtual void flushPath(bool force, tStatus& status) = 0;

    const tLayout& layout_;
    tSulmarDSAs* dsas_;
    arm::tCachedRecord<u32>* pathReg_;
    cbak::SettlingTimerHandler* handler_;
    bool enabled_;
    RFGainSettings records_[kElements];
};

class tSulmarRFOutGainPrimitiveImpl final : public tSulmarRFChainGainImpl {
  public:
    using tSwitches = nZR1::nTxBiasSwitchesRegMap::tTxBiasSwitchesRegMap;
    tSulmarRFOutGainPrimitiveImpl(u8 headIndex, tSulmarDSAs* dsas, tSwitches* switches,
                                  cbak::SettlingTimerHandler* handler, bool enabled, ListenerVector& listeners,
                                  tStatus& status);

  private:
    void flushPath(bool force, tStatus& status) override { switches_->SwitchControl_RfPath.flush(status, force); }
    tSwitches* switches_;
};

class tSulmarRFInGainPrimitiveImpl final : public tSulmarRFChainGainImpl {
  public:
    using tSwitches = nZR1::nRxBiasSwitchesRegMap::tRxBiasSwitchesRegMap;
    tSulmarRFInGainPrimitiveImpl(u8 headIndex, tSulmarDSAs* dsas, tSwitches* switches,
                                 cbak::SettlingTimerHandler* handler, bool enabled, ListenerVector& listeners,
                                 tStatus& status);

  private:
    void flushPath(bool force, tStatus& status) override { switches_->SwitchControl_RfPath.flush(status, force); }
    tSwitches* switches_;
};

class tSulmarRFInOutGainPrimitiveImpl final : public tSulmarGainImplBase {
  public:
    using tSwitches = nZR1::nL2BiasSwitchesRegMap::tL2BiasSwitchesRegMap;
    static constexpr u32 kPathCodes[3] = {5, 10, 0};

    tSulmarRFInOutGainPrimitiveImpl(u8 headIndex, tSwitches* switches, SharedTimerManager* timers,
                                    tSulmarReservationPolicies* policies, bool enabled, ListenerVector& listeners,
                                    tStatus& status);
    ~tSulmarRFInOutGainPrimitiveImpl() override;

    bool isValidGain(u32 value, tStatus&) const { return value <= 2 || (value >= 100 && value <= 102); }
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    RFSwitchSettings* findSwitchSetting(u32, tStatus& status);
    void init(tStatus& status);
    void commit(u32 id, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session, tStatus& status,
                bool force);
    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        nSulmarPrimitives::setSharedTimerCount(timers_, engine, setting, status);
    }
    const ConfigV1ki::ComponentUID& uid(u32 port) const { return uids_[port]; }
    SuggestedSettingsPolicy* policy(u32 port) const { return policies_[port]; }

  private:
    tSwitches* switches_;
    SharedTimerManager* timers_;
    bool enabled_;
    SuggestedSettingsPolicy* policies_[2];
    ConfigV1ki::ComponentUID uids_[2];
    bool timersAdded_;
};

class tSulmarLOCommonGainPrimitiveImpl final : public tSulmarGainImplBase {
  public:
    using tLoRegs = nZR1::nLoBiasRegs::tLoBiasRegs;
    static constexpr u32 kDefault = 63;

    tSulmarLOCommonGainPrimitiveImpl(u8 headIndex, tLoRegs* lo, SharedTimerManager* timers,
                                     tSulmarReservationPolicies* policies, ListenerVector& listeners, tStatus& status);
    ~tSulmarLOCommonGainPrimitiveImpl() override;

    bool isValidGain(u32 value, tStatus&) const { return value <= 63 || (value >= 100 && value <= 163); }
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    RFSwitchSettings* findSwitchSetting(u32, tStatus& status);
    void init(tStatus& status);
    void commit(u32 id, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session, tStatus& status,
                bool force);
    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        nSulmarPrimitives::setSharedTimerCount(timers_, engine, setting, status);
    }
    const ConfigV1ki::ComponentUID& uid(u32 step) const { return uids_[step]; }
    SuggestedSettingsPolicy* policy(u32 step) const { return policies_[step]; }

  private:
    tLoRegs* lo_;
    SharedTimerManager* timers_;
    SuggestedSettingsPolicy* policies_[3];
    ConfigV1ki::ComponentUID uids_[3];
    bool timersAdded_;
};

using tSulmarLOInGainPrimitive = RFGainPrimitive<tSulmarLOInGainPrimitiveImpl>;
using tSulmarRFOutGainPrimitive = RFGainPrimitive<tSulmarRFOutGainPrimitiveImpl>;
using tSulmarRFInGainPrimitive = RFGainPrimitive<tSulmarRFInGainPrimitiveImpl>;
using tSulmarRFInOutGainPrimitive = RFGainPrimitive<tSulmarRFInOutGainPrimitiveImpl>;
using tSulmarLOCommonGainPrimitive = RFGainPrimitive<tSulmarLOCommonGainPrimitiveImpl>;

}  // namespace nVEXAK000
