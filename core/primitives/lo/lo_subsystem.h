// nVEXAK000::tLoPrimitives: the basecard's LO subsystem. It owns the eight LO parts (the LO1A and LO1B
// synthesizers and paths, the LO2Tx and LO2Rx synthesizers, the LO1 and LO2 common paths), keeps the
// settings staged for the next LO commit and the settle-after-lock settings, and is the back end of the
// LO calls: messages (commits, resets, arming), deploys, lock-status checks and the settled query.
//
// A commit asks the LO policy set which settings to write, stages them into every part, asks each part
// whether it must write, and writes those in one fixed order inside one limiter session.
#pragma once

#include "core/platform/containers/shared_ptr.h"
#include "core/platform/status.h"
#include "core/primitives/bringup/tessor_limiter_helper.h"
#include "core/primitives/framework/engine_settling_resources.h"
#include "core/primitives/framework/primitive_manager_common.h"
#include "core/primitives/lo/lo1_synth_primitive.h"
#include "core/primitives/lo/lo2_synth_primitive.h"
#include "core/primitives/lo/lo_paths.h"
#include "core/regaccess/listmode/session.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "core/reservation/lo_policy_set.h"

namespace nTessorBoard {
class tTessorBoard;
}

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// The six daughter containers of the LO1 and modem boards that the LO parts drive.
struct tLoBoardMaps {
    nLo1TransmitRegMap::tLo1TransmitRegMap* lo1Transmit;
    nLo1ReceiveRegMap::tLo1ReceiveRegMap* lo1Receive;
    nLo1CommonRegMap::tLo1CommonRegMap* lo1Common;
    nModemTransmitRegMap::tModemTransmitRegMap* modemTransmit;
    nModemReceiveRegMap::tModemReceiveRegMap* modemReceive;
    nModemCommonRegMap::tModemCommonRegMap* modemCommon;
};
// Those of the basecard's map set (built with its LO1 and modem container types).
tLoBoardMaps loBoardMapsOf(nTessorBoard::tTessorBoard& board);

class tLoPrimitives : public nQOAPALS100::tHeapObject {
    // Ahead of the parts: the parts go first on destruction, the instruction-framework reference after.
    listmodek::ListModeRegisterReadResources& listResources;
    tTessorLimiterHelper& limiter;
    qohtl::SharedPtr<iEngineSettlingResources> ifwResources;

  public:
    // The code of an attach before the instruction-framework resources are known.
    static constexpr i64 kNoIfwResourcesCode = -1074097800;  // 0xBFFA9178
    // Settle-after-lock slots: A, then B, per LO (LO1A, LO1B, LO2Tx, LO2Rx).
    static constexpr u32 kSlotA = 0;
    static constexpr u32 kSlotB = 1;

    tLoPrimitives(listmodek::ListModeRegisterReadResources& listResources, tTessorLimiterHelper& limiter,
                  const tLoBoardMaps& maps, SharedTimerManager& timers, tTessorLoReservationPolicies& policies,
                  tStatus& status);
    ~tLoPrimitives();
    tLoPrimitives(const tLoPrimitives&) = delete;
    tLoPrimitives& operator=(const tLoPrimitives&) = delete;

    // Registers the synthesizers and LO1 paths with the manager; the common paths are reached only
    // through this subsystem.
    void addPrimitives(PrimitiveManagerCommon& manager, tStatus& status);
    void setIFWResources(const qohtl::SharedPtr<iEngineSettlingResources>& resources);
    void initBoardAfterFPGALoad(tStatus& status);
    void attachListModeListeners(listmodek::Session& session, tStatus& status);

    void sendMessage(const u32* ids, u32 count, LoMessageType type, const LoMessageContext& context, tStatus& status);
    // The record's client (word 0) must pass caller (an id attached on the device), else -1074097800 and
    // nothing is deployed or stored, the settle-after-lock pairs included.
    void deploy(const tDeployGate& caller, const brannicLo::LoSettings& record, tStatus& status);
    void checkStatus(const u32* ids, u32 count, i32* out, u32 subsystem, tStatus& status);
    void checkStatusWithContext(const u32* ids, u32 count, i32* out, ConfigV1ki::CheckStatusContext* contexts,
                                u32 subsystem, tStatus& status);
    // Never waits: the synthesizers answer at once, the paths are timed by the shared timers.
    bool waitUntilSettled(const u32* ids, u32 count, u32 timeoutMs, tStatus& status);
    // The LO commit of a type 0-3 message, when the status is clear.
    void commit(LoMessageType type, const LoMessageContext& context, tStatus& status);
    // The next commit writes every part in full.
    void invalidateCommittedSettings();

    const brannicLo::LoSettingsBlock& getCommitRecord() const { return commitRecord; }
    const LoSettleAfterLock& getSettleAfterLock(u32 lo, u32 slot) const { return settleAfterLock[lo][slot]; }

    // The parts, in field order.
    tTessorLo1Primitive lo1SynthA;
    tTessorLo1Primitive lo1SynthB;
    tTessorLo1PathPrimitive lo1PathA;
    tTessorLo1PathPrimitive lo1PathB;
    tTessorLo2Primitive lo2SynthTx;
    tTessorLo2Primitive lo2SynthRx;
    tTessorLo1CommonPathPrimitive lo1CommonPath;
    tTessorLo2CommonPathPrimitive lo2CommonPath;

  private:
    // Writes one part for a message type: commit (0, 2 forced) or pre-commit (1, 3 forced).
    void commitPart(LoMessageType type, const LoMessageContext& context, u32 id, tStatus& status);
    // Runs visit on the part an id names (0-5, 9, 10); false, nothing run, for any other id.
    template <typename Visit>
    bool visitPart(u32 id, Visit&& visit);
    // The same over the four synthesizers (0, 1, 3, 4).
    template <typename Visit>
    bool visitSynthesizer(u32 id, Visit&& visit);

    tTessorLoReservationPolicies& policies;
    brannicLo::LoSettingsBlock commitRecord;
    LoSettleAfterLock settleAfterLock[4][2];
};

}  // namespace nVEXAK000
