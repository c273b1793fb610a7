/*
 * Commits the RF-out filter and switch inside a limiter session. Both paths refresh the switch
 * registers, engage the limiter, commit the filter and then the switch, and release the limiter.
 * After a switch commit, the switch's force flag records whether that commit failed. A commit on a
 * message passes the previous force flag, while the board commit re-initialises both blocks and
 * forces.
 */
#include "core/primitives/lo/lo_committer_primitive.h"

namespace nVEXAK000 {

LoCommitterPrimitive::LoCommitterPrimitive(tTessorLimiterHelper& limiter, tTessorRFOutFilterPrimitive* filter,
                                           OutSwitch* outSwitch, qohtl::Vector<PrimitiveListenerData>& listeners,
                                           tStatus& status)
    : limiter_(limiter), filter_(filter), outSwitch_(outSwitch) {
    // Two listener entries, sides 0 and 1, both under the zero component identifier.
    for (u32 side : {0u, 1u}) {
        if (status.isFatal()) return;
        listeners.push_back(PrimitiveListenerData{ConfigV1ki::ComponentUID{0, 0, 0}, kMessageFamily, side, kTargetId},
                            status);
    }
}

LoCommitterPrimitive::~LoCommitterPrimitive() {
    // A local status keeps destruction from depending on, or changing, any caller's status.
    tStatus own;
    limiter_.release(own);
}

void LoCommitterPrimitive::ConfigV1_sendMessage(u32, const u32&, const ConfigV1_MessageType& type,
                                                const ConfigV1ki::SessionInformation& session, tStatus& status) {
    if (status.isFatal() || (type != 1 && type != 6)) return;
    if (outSwitch_ != nullptr) outSwitch_->impl().refreshSwitchRegisters(status);
    limiter_.engage(status);
    if (filter_ != nullptr) filter_->commit(status, false);
    if (outSwitch_ != nullptr && status.isNotFatal()) {
        outSwitch_->impl().commit(kMessageCommitId, session, status, outSwitch_->forceFlag());
        // A failed commit leaves the flag set, so the next message commit is forced.
        outSwitch_->setForceFlag(status.isFatal());
    }
    // Reached on every path past the type check, including after a failed step.
    limiter_.release(status);
}

void LoCommitterPrimitive::commit(tStatus& status) {
    if (status.isFatal()) return;
    if (outSwitch_ != nullptr) outSwitch_->impl().refreshSwitchRegisters(status);
    limiter_.engage(status);
    if (filter_ != nullptr) filter_->init(status);
    if (outSwitch_ != nullptr && status.isNotFatal()) {
        outSwitch_->impl().init(status);
        outSwitch_->impl().commit(outSwitch_->targetId(), ConfigV1ki::SessionInformation::none(), status, true);
        outSwitch_->setForceFlag(status.isFatal());
    }
    limiter_.release(status);
}

}  // namespace nVEXAK000
