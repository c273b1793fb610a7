// The handshakes both engines' data paths number alike in their action lists: 1 start (the run bit
// cleared then set, writes not awaiting completion), 2 stop (the run bit cleared), 3 wait for the
// done bit; and the refusal of an action or request the engine does not know.
#pragma once

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/data_path_shared.h"
#include "core/primitives/ifw/done_poll.h"

namespace wqtifwprim {

// An action list or request the engine cannot take (-52005).
inline void refuseRequest(tStatus& status) {
    QO_SET_STATUS(status, cbak::kPrimitiveMissing);
}

// The run bit and done bit of an engine's handshakes.
template <typename RunRecord, typename DoneRecord>
struct EngineHandshake {
    RunRecord& run;
    DoneRecord& done;
    u8 subsystemId;
    RegisterPoller::PollerStore* pollers;
};

template <typename RunRecord, typename DoneRecord>
EngineHandshake(RunRecord&, DoneRecord&, u8, RegisterPoller::PollerStore*)
    -> EngineHandshake<RunRecord, DoneRecord>;

// Runs action 1, 2 or 3; false (nothing done) for any other action.
template <typename Map, typename RunRecord, typename DoneRecord>
bool runHandshakeAction(u32 action, Map& map, const EngineHandshake<RunRecord, DoneRecord>& engine,
                        tStatus& status) {
    switch (action) {
        case 1:
            withoutWriteCompletion(map, [&] {
                writeField(engine.run, 1, 0, 0, status);
                writeField(engine.run, 1, 0, 1, status);
            });
            return true;
        case 2:
            writeField(engine.run, 1, 0, 0, status);
            return true;
        case 3:
            enginePoll(engine.done, engine.subsystemId, engine.pollers, status);
            return true;
        default:
            return false;
    }
}

// The common frame of executeActions: nothing for an empty list, a null list refused, and each action
// in turn while the status holds no error; handshakes 1-3 run here, the rest go to engineAction.
template <typename Map, typename RunRecord, typename DoneRecord, typename EngineAction>
void runActionList(const u32* actions, u32 count, Map& map,
                   const EngineHandshake<RunRecord, DoneRecord>& engine, tStatus& status,
                   EngineAction&& engineAction) {
    if (status.isFatal() || count == 0) return;
    if (actions == nullptr) {
        refuseRequest(status);
        return;
    }
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        if (!runHandshakeAction(actions[i], map, engine, status)) engineAction(actions[i]);
    }
}

}  // namespace wqtifwprim
