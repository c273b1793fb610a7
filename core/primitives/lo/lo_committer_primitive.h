// nVEXAK000::LoCommitterPrimitive: writes the two RF-out blocks that do not commit themselves, the RF-out
// filter and the RF-out switch, always inside a limiter session: on a commit message (types 1 and 6) and,
// re-initialised and forced, at every board initialisation. It listens to LO configuration messages of
// target id 12 on both sides, under no identifier of its own.
#pragma once

#include "core/primitives/bringup/tessor_limiter_helper.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/rf/rf_out_filter.h"
#include "core/primitives/rf/rf_out_primitives.h"
#include "core/primitives/templates/rf_switch_primitive.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class LoCommitterPrimitive : public cbak::iPrimitive {
  public:
    using OutSwitch = RFSwitchPrimitiveInternalCommit<tTessorRFOutSwitchPrimitiveImpl>;

    static constexpr u32 kMessageFamily = 3;  // LO configuration messages
    static constexpr u32 kTargetId = 12;
    // The switch's identifier in a commit made on a message.
    static constexpr u32 kMessageCommitId = 1;

    // Filter and switch may be null; appends the two listener entries (sides 0 and 1).
    LoCommitterPrimitive(tTessorLimiterHelper& limiter, tTessorRFOutFilterPrimitive* filter, OutSwitch* outSwitch,
                         qohtl::Vector<PrimitiveListenerData>& listeners, tStatus& status);
    // Closes a limiter session a failed commit left open.
    ~LoCommitterPrimitive() override;

    using cbak::iPrimitive::ConfigV1_sendMessage;
    // Types 1 and 6 commit both blocks; every other type does nothing.
    void ConfigV1_sendMessage(u32 side, const u32& id, const ConfigV1_MessageType& type,
                              const ConfigV1ki::SessionInformation& session, tStatus& status) override;
    // Re-initialises both blocks and commits them forced.
    void commit(tStatus& status);

  private:
    tTessorLimiterHelper& limiter_;
    tTessorRFOutFilterPrimitive* filter_;
    OutSwitch* outSwitch_;
};

}  // namespace nVEXAK000
