// The basecard LO chain's twenty reservation policies and what the LO back end asks of them: deploy a
// client's whole LO settings block, collect the settings to write in an LO commit with one changed flag
// per LO part, mark them committed, commit the external LO, reset parts of the chain to their power-on
// defaults and tell which synthesizers a client's settings use.
#pragma once

#include "core/reservation/deploy_gate.h"
#include "core/reservation/deploy_policies.h"
#include "core/reservation/lo_policies.h"

namespace nVEXAK000 {

class tTessorLoReservationPolicies {
  public:
    static constexpr u32 kPolicyCount = 20;
    // Changed flags of prepareSettingsToCommit: the four synthesizers (LO1A, LO1B, LO2Tx, LO2Rx), the
    // LO1A and LO1B path groups (bridge, path, gate-lag path) and the LO1 common path.
    static constexpr u32 kChangedCount = 7;
    // The reference-clock source of the associated LO conflicts with this code.
    static constexpr i32 kReferenceClockConflictCode = -1074100463;  // the reference-clock source is reserved otherwise

    // Builds the policies and, with a clean status, registers them in table order.
    tTessorLoReservationPolicies(rfvrdreserve::iReservationPolicyRegistry* registry, tStatus& status);
    // Unregisters every stored id (failures dropped), then the members go in reverse order.
    ~tTessorLoReservationPolicies();
    tTessorLoReservationPolicies(const tTessorLoReservationPolicies&) = delete;
    tTessorLoReservationPolicies& operator=(const tTessorLoReservationPolicies&) = delete;

    // Deploys every part of the block for the client, policies 1-20 in order; the first failure ends it.
    void deploySettings(const brannicLo::LoSettingsBlock& record, const ReservationClientID& client,
                        tStatus& status);
    // The same, but only under the id the calling open attached (anything else: -1074097800, nothing
    // deployed), so a request cannot make records for ids no open holds.
    void deploySettings(const tDeployGate& caller, const brannicLo::LoSettingsBlock& record,
                        const ReservationClientID& client, tStatus& status);
    // The settings to write in an LO commit of client, and which parts changed (the caller clears
    // changed first). Runs every step whatever the status holds.
    void prepareSettingsToCommit(brannicLo::LoSettingsBlock& out, bool changed[kChangedCount],
                                 const ReservationClientID& client, tStatus& status);
    // Policies 1-18, in order, stopping at the first error.
    void markSettingsCommitted(tStatus& status);
    // Commit of the external LO and its reference-clock source.
    void commitLorvaneLoSettings(const ReservationClientID& client, tStatus& status);
    void resetToDefaults(tStatus& status);
    void resetCommonPathSettings(brannicLo::LoSettingsBlock& record, tStatus& status);
    void resetLorvaneLoSettings();
    // Per synthesizer (0 LO1A, 1 LO1B, 2 LO2Tx, 3 LO2Rx): is the client's setting definite, immediate.
    void findClientLoReservations(bool definite[4], bool immediate[4], const ReservationClientID& client,
                                  tStatus& status);

    rfvrdreserve::ReservationPolicyID id(u32 index) const { return ids_[index]; }
    rfvrdreserve::iReservationPolicy* policy(u32 index) const { return all_[index]; }

    template <typename T>
    using ListMode = tLoReservationSharedListModePolicy<T>;
    template <typename T>
    using Plain = tLoReservationPolicy<T>;

    // In table order (the registration, deploy and id order).
    ListMode<brannicLo::LoSynthSubsystemSettings> lo1ASynth;
    ListMode<brannicLo::LoSynthSubsystemSettings> lo1BSynth;
    ListMode<brannicLo::LoSynthSubsystemSettings> lo2TxSynth;
    ListMode<brannicLo::LoSynthSubsystemSettings> lo2RxSynth;
    ListMode<brannicLo::LoCommonBridgeSwitches> lo1ABridge;
    ListMode<brannicLo::LoCommonBridgeSwitches> lo1BBridge;
    Plain<brannicLo::LoCommonBridgeSwitches> lo2TxBridge;
    Plain<brannicLo::LoCommonBridgeSwitches> lo2RxBridge;
    ListMode<brannicLo::Lo1PathSettings> lo1APath;
    ListMode<brannicLo::Lo1PathSettings> lo1BPath;
    ListMode<brannicLo::Lo1PathGateLagComponentSettings> lo1AGateLagPath;
    ListMode<brannicLo::Lo1PathGateLagComponentSettings> lo1BGateLagPath;
    Plain<brannicLo::Lo2PathSettings> lo2TxPath;
    Plain<brannicLo::Lo2PathSettings> lo2RxPath;
    ListMode<brannicLo::LoCommonPathSwitchSettings> lo1CommonSwitch;
    Plain<brannicLo::LoCommonPathOutputSettings> lo1CommonOutput;
    Plain<brannicLo::LoCommonPathSwitchSettings> lo2CommonSwitch;
    Plain<brannicLo::LoCommonPathOutputSettings> lo2CommonOutput;
    LoLorvaneReservationPolicy associatedLo;
    rfvrdreserve_impl::SharedReservationSingleSettingsDeployPolicy<unsigned int>
        associatedLoReferenceClockSource;

  private:
    // Sets policies 1-18's current settings from a block (holders unchanged).
    void installCurrent(const brannicLo::LoSettingsBlock& block);

    rfvrdreserve::iReservationPolicyRegistry* registry_;
    rfvrdreserve::ReservationPolicyID ids_[kPolicyCount];
    rfvrdreserve::iReservationPolicy* all_[kPolicyCount];
};

}  // namespace nVEXAK000
