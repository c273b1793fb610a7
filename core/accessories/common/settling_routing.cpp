/*
 * Hands each settling setting, in list order, to the primitive the registry finds for its target.
 */
#include "core/accessories/common/settling_routing.h"

#include "core/primitives/framework/i_primitive.h"

namespace nVEXAK000 {

void routeSettlingAfterIO(PrimitiveManagerCommon& common, u32 ioKind, const ConfigV1ki::SettlingSetting* settings,
                          u32 count, i64 nullListCode, tStatus& status) {
    if (status.isFatal() || count == 0) return;
    if (settings == nullptr) {
        QO_SET_STATUS(status, nullListCode);
        return;
    }
    // Stops at the first fatal status: with three settings and the second one failing, the third
    // is never routed.
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        cbak::iPrimitive* primitive = common.getPrimitive(settings[i].target, status);
        if (primitive == nullptr || status.isFatal()) return;
        primitive->setSettlingAfterIO(ioKind, settings[i], status);
    }
}

}  // namespace nVEXAK000
