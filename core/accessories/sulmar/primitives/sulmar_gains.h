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

// Base of the gain Impls: no switch of a gain block is found. A commit's wait for an attenuator ends
// once the device aborts the given read resources.
class tSulmarGainImplBase : public RFPrimitiveImplBase {
  public:
    RFSwitchSettings* findSwitchSetting(u32, tStatus&) { return nullptr; }
    void setWaitAborts(const nHeadWaits::tAborts* aborts) { aborts_ = aborts; }

  protected:
    const nHeadWaits::tAborts* aborts_ = nullptr;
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

// The layout of the RF-out chain (Tx board) and of the RF-in chain (Rx board).
const tSulmarRFChainGainImpl::tLayout& rfChainLayout(const nZR1::nTxBiasSwitchesRegMap::tTxBiasSwitchesRegMap*);
const tSulmarRFChainGainImpl::tLayout& rfChainLayout(const nZR1::nRxBiasSwitchesRegMap::tRxBiasSwitchesRegMap*);

// The chain of one board: its step attenuators and the path field of its RF-path register.
template <typename TSwitches>
class tSulmarRFChainGainImplFor final : public tSulmarRFChainGainImpl {
  public:
    tSulmarRFChainGainImplFor(u8 headIndex, tSulmarDSAs* dsas, TSwitches* switches,
                              cbak::SettlingTimerHandler* handler, bool enabled, ListenerVector& listeners,
                              tStatus& status)
        : tSulmarRFChainGainImpl(rfChainLayout(switches), headIndex, dsas,
                                 switches == nullptr ? nullptr : &switches->SwitchControl_RfPath, handler, enabled,
                                 listeners, status),
          switches_(switches) {}

  private:
    void flushPath(bool force, tStatus& status) override { switches_->SwitchControl_RfPath.flush(status, force); }
    TSwitches* switches_;
};

using tSulmarRFOutGainPrimitiveImpl = tSulmarRFChainGainImplFor<nZR1::nTxBiasSwitchesRegMap::tTxBiasSwitchesRegMap>;
using tSulmarRFInGainPrimitiveImpl = tSulmarRFChainGainImplFor<nZR1::nRxBiasSwitchesRegMap::tRxBiasSwitchesRegMap>;

// What the reservable gains share: their policies, identifiers and shared settling timers. They hold
// no switch (-52002), and their settling settings go to the shared timers.
template <u32 kElements>
class tSulmarReservableGainImpl : public tSulmarGainImplBase {
  public:
    ~tSulmarReservableGainImpl() override {
        if (timersAdded_) nSulmarPrimitives::removeSharedTimers(timers_, uids_, kElements);
    }
    RFSwitchSettings* findSwitchSetting(u32, tStatus& status) {
        cbak::reportNotSupported(status);
        return nullptr;
    }
    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        nSulmarPrimitives::setSharedTimerCount(timers_, engine, setting, status);
    }
    void init(tStatus& status) {
        if (status.isFatal()) return;
        for (auto* policy : policies_) nSulmarPrimitives::setAgreedValue(policy, default_);
    }
    const ConfigV1ki::ComponentUID& uid(u32 element) const { return uids_[element]; }
    SuggestedSettingsPolicy* policy(u32 element) const { return policies_[element]; }

  protected:
    tSulmarReservableGainImpl(SharedTimerManager* timers, u32 defaultValue)
        : timers_(timers), default_(defaultValue), policies_{}, uids_{}, timersAdded_(false) {}
    // Identifiers from the component bytes of head 0 and head 1, their listener entries (kind, then each
    // listed side), and their shared timers.
    void setUp(u8 headIndex, const u8* head0, const u8* head1, u32 kind, u32 primitiveId, const u32* sides,
               ListenerVector& listeners, tStatus& status) {
        using namespace nSulmarPrimitives;
        for (u32 i = 0; i < kElements; ++i)
            uids_[i] = uidOf(ConfigV1ki::kGainGroup, componentFor(headIndex, head0[i], head1[i], status));
        for (const auto& uid : uids_)
            for (u32 side = 0; side < 2; ++side) addListener(listeners, uid, kind, sides[side], primitiveId, status);
        if (status.isFatal()) return;
        addSharedTimers(timers_, uids_, kElements, status);
        timersAdded_ = status.isNotFatal();
    }

    SharedTimerManager* timers_;
    u32 default_;
    SuggestedSettingsPolicy* policies_[kElements];
    ConfigV1ki::ComponentUID uids_[kElements];
    bool timersAdded_;
};

class tSulmarRFInOutGainPrimitiveImpl final : public tSulmarReservableGainImpl<2> {
  public:
    using tSwitches = nZR1::nL2BiasSwitchesRegMap::tL2BiasSwitchesRegMap;
    static constexpr u32 kPathCodes[3] = {5, 10, 0};

    tSulmarRFInOutGainPrimitiveImpl(u8 headIndex, tSwitches* switches, SharedTimerManager* timers,
                                    tSulmarReservationPolicies* policies, bool enabled, ListenerVector& listeners,
                                    tStatus& status);

    bool isValidGain(u32 value, tStatus&) const { return value <= 2 || (value >= 100 && value <= 102); }
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    void commit(u32 id, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session, tStatus& status,
                bool force);

  private:
    tSwitches* switches_;
    bool enabled_;
};

class tSulmarLOCommonGainPrimitiveImpl final : public tSulmarReservableGainImpl<3> {
  public:
    using tLoRegs = nZR1::nLoBiasRegs::tLoBiasRegs;
    static constexpr u32 kDefault = 63;

    tSulmarLOCommonGainPrimitiveImpl(u8 headIndex, tLoRegs* lo, SharedTimerManager* timers,
                                     tSulmarReservationPolicies* policies, ListenerVector& listeners, tStatus& status);

    bool isValidGain(u32 value, tStatus&) const { return value <= 63 || (value >= 100 && value <= 163); }
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    void commit(u32 id, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session, tStatus& status,
                bool force);

  private:
    tLoRegs* lo_;
};

using tSulmarLOInGainPrimitive = RFGainPrimitive<tSulmarLOInGainPrimitiveImpl>;
using tSulmarRFOutGainPrimitive = RFGainPrimitive<tSulmarRFOutGainPrimitiveImpl>;
using tSulmarRFInGainPrimitive = RFGainPrimitive<tSulmarRFInGainPrimitiveImpl>;
using tSulmarRFInOutGainPrimitive = RFGainPrimitive<tSulmarRFInOutGainPrimitiveImpl>;
using tSulmarLOCommonGainPrimitive = RFGainPrimitive<tSulmarLOCommonGainPrimitiveImpl>;

}  // namespace nVEXAK000
