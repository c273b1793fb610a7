// The basecard's reference clock: which input feeds the HMC703 reference PLL of the LO1 board, the
// PLL's programming and lock, the export of the reference to the reference output, and the settle
// count of the LO1 external-reference lock management. Client requests only go into the two
// reservation policies; a commit message makes the hardware follow their agreed values.
#pragma once

#include "core/platform/status.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/regaccess/listmode/read_resources.h"
#include "core/regmaps/lo1/clocking_regmap.h"
#include "core/regmaps/lo1/lock_mgmt_regmap.h"
#include "core/reservation/basecard_policy_set.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class tTessorRefClockPrimitive : public cbak::iPrimitive {
  public:
    using LockMap = nShared::nLockMgmtRegMap::tLockMgmtRegMap;
    using SourceSettings = BasecardConfigV1ki::ReferenceClockSourceSettings;
    using SourcePolicy = rfvrdreserve_impl::SharedReservationSingleSettingsDeployPolicy<SourceSettings>;
    using ExportPolicy = rfvrdreserve_impl::SharedReservationMultipleSettingsDeployPolicy<bool>;

    static constexpr u32 kSourcePrimitiveId = 0;
    static constexpr u32 kOutputPrimitiveId = 2;
    static constexpr u32 kExternalFrequencyHz = 10000000;
    static constexpr i64 kNotLockedCode = -1074097950;  // 0xBFFA90E2: the reference clock's PLL did not lock
    // The PLL is given this long to lock before its lock bit is polled, then the poll's deadline.
    static constexpr u32 kLockSleepMicroseconds = 1500000;
    static constexpr u32 kLockPollMilliseconds = 100;
    // The settle counter counts 40 per microsecond in 31 bits.
    static constexpr u64 kSettleCountsPerUs = 40;
    static constexpr u32 kMaxSettleCount = 0x7FFFFFFFu;
    static constexpr u32 kSettledBit = 1u << 31;
    static constexpr u32 kTimeDuringListCompile = 0xFFFFFFFFu;

    tTessorRefClockPrimitive(nClockingRegMap::tClockingRegMap* clocking, LockMap* receiveLockMap,
                             LockMap* transmitLockMap, listmodek::ListModeRegisterReadResources* listResources,
                             tTessorReservationPolicies& policies);
    ~tTessorRefClockPrimitive() override = default;

    // Brings the reference PLL up on the on-board oscillator after every load of the board FPGA.
    void initBoardAfterFPGALoad(tStatus& status);
    // Type 1 commits the agreed settings; 2 and 7 are accepted; anything else -52002.
    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(const u32& unused, const ConfigV1_MessageType& type, tStatus& status) override;
    void BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                        rfvrdreserve::ReservationClientID client, bool enable,
                                                        tStatus& status) override;
    void BasecardConfigV1_setReferenceClockSource(const u32& id, rfvrdreserve::ReservationClientID client,
                                                  const SourceSettings* settings, tStatus& status) override;
    // Programs the settle count of both lock-management blocks; time comes back unchanged when both
    // have settled, 0 when not, 0xFFFFFFFF while a list commit is being compiled.
    void BasecardConfigV1_getTimeSettled(const u32& id, u32& time, tStatus& status) override;

    struct SourceState {
        bool valid;
        SourceSettings settings;
    };
    struct OutputState {
        bool valid;
        bool enabled;
    };
    const SourceState& committedSource() const { return source_; }
    const OutputState& committedOutput() const { return output_; }

    // The parts of a commit, also used by the bring-up.
    void selectReferenceSource(u32 source, bool forced, tStatus& status);
    void programReferencePll(u32 referenceDivider, u32 integerDivider, u32 tuning, tStatus& status);
    void waitForLock(tStatus& status);
    void applyReferenceSource(const SourceSettings& settings, tStatus& status);
    void setReferenceOutput(bool enable, tStatus& status);
    void commitSettings(tStatus& status);

  private:
    nClockingRegMap::tClockingRegMap* clocking_;
    LockMap* lockMaps_[2];  // receive, transmit
    listmodek::ListModeRegisterReadResources* listResources_;
    SourceState source_;
    OutputState output_;
    SourcePolicy& sourcePolicy_;
    ExportPolicy& exportPolicy_;
};

}  // namespace nVEXAK000
