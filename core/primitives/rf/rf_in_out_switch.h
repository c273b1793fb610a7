// nVEXAK000::tTessorRFInOutSwitchPrimitiveImpl: the IF board's shared transmit/receive switches (IF0,
// IF1, RX cross, TX cross), wrapped as RFSwitchPrimitive with message target id 1. The positions live in
// the basecard's reservation policies; a commit decides per IF switch whether this session may move it
// (holder and list-mode rules), moves it through the one-shot commands of tIfTrxQuick and keeps the
// cached tSwitches in step with what the command sets. The cross switches are never written: they only
// guard the IF positions that would connect them.
#pragma once

#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/rf/rf_commit_support.h"
#include "core/primitives/templates/rf_primitive_impl.h"
#include "core/regmaps/basecard/if_trx_regmap.h"
#include "core/reservation/basecard_policy_set.h"

namespace nVEXAK000 {

class tTessorRFInOutSwitchPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    static constexpr ConfigV1ki::ComponentUID kIf0 = uidOf(ConfigV1ki::kSwitchGroup, 244);
    static constexpr ConfigV1ki::ComponentUID kRxCross = uidOf(ConfigV1ki::kSwitchGroup, 245);
    static constexpr ConfigV1ki::ComponentUID kTxCross = uidOf(ConfigV1ki::kSwitchGroup, 246);
    static constexpr ConfigV1ki::ComponentUID kIf1 = uidOf(ConfigV1ki::kSwitchGroup, 247);
    // Power-on position of all four switches.
    static constexpr u32 kPowerOnPosition = 2;

    tTessorRFInOutSwitchPrimitiveImpl(nIfTrxRegMap::tIfTrxRegMap* ifTrx, SharedTimerManager* sharedTimers,
                                      cbak::SettlingTimerHandler* receiveHandler,
                                      cbak::SettlingTimerHandler* transmitHandler,
                                      tTessorReservationPolicies& policies, ListenerVector& listeners,
                                      tStatus& status);
    // Gives the two shared timers back.
    ~tTessorRFInOutSwitchPrimitiveImpl() override;
    tTessorRFInOutSwitchPrimitiveImpl(const tTessorRFInOutSwitchPrimitiveImpl&) = delete;
    tTessorRFInOutSwitchPrimitiveImpl& operator=(const tTessorRFInOutSwitchPrimitiveImpl&) = delete;

    // Power-on positions, the IF switches with no holder. The commit that follows (the board manager's
    // initialisation and message 8) may take the IF switches whatever the policies say.
    void init(tStatus& status);
    // force rewrites the registers a taken switch uses; it never overrides who may take a switch. Only the
    // commit right after init does that.
    void commit(u32 targetId, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force);
    void setSwitch(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client,
                   tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);

  private:
    using IfPolicy = SuggestedSettingsListModePolicy;
    using CrossPolicy = tTessorReservationPolicies::Exclusive;

    // Whether this session may move the IF switch; value gets the position with any suggestion removed.
    bool takes(IfPolicy& policy, const ConfigV1ki::SessionInformation& session, bool forceTake, u32& value,
               tStatus& status);
    void applyIf0Switch(u32 position, u32 rxCross, bool force, u32 bank, bool& changed, tStatus& status);
    void applyIf1Switch(u32 position, u32 txCross, bool force, u32 bank, bool& changed, tStatus& status);
    void applyPair(tStatus& status);
    // A position the switch refuses: beyond 2, or crossPosition while its cross switch is not at 0.
    static bool refuses(u32 position, u32 crossPosition, u32 cross) {
        return position > 2 || (position == crossPosition && cross != 0);
    }
    // The switches' cache as it was before a command.
    struct SwitchesCache {
        u32 value;
        bool dirty;
    };
    void flushQuick(bool force, const SwitchesCache& before, tStatus& status);

    nIfTrxRegMap::tIfTrxRegMap* ifTrx_;
    SharedTimerManager* sharedTimers_;
    cbak::SettlingTimerHandler* receiveHandler_;
    cbak::SettlingTimerHandler* transmitHandler_;
    IfPolicy* if0_;
    IfPolicy* if1_;
    CrossPolicy* rxCross_;
    CrossPolicy* txCross_;
    // Set by init, consumed by the next commit.
    bool takeOnNextCommit_;
};

}  // namespace nVEXAK000
