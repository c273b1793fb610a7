#include "core/accessories/sulmar/sulmar_regmap_support.h"

#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

namespace {
// Composite names in registration order (power control first).
constexpr const char* kCompositeNames[tSulmarRegMapSupport::kCompositeCount] = {
    "ZR1_PwrCtrlRegMapWindows", "LoBiasRegMapWindows", "RxBiasRegMapWindows", "TxBiasRegMapWindows",
    "L2_BiasRegMapWindows",
};

}  // namespace

tSulmarRegMapSupport::tSulmarRegMapSupport(const tSulmarHeadWindow& window, armki::ARMDispatcher& dispatcher,
                                           u8 rfIndex, tStatus& status)
    : tSulmarBoardComposites(dispatcher, rfIndex, kCompositeNames, kCompositeCount), pwrCtrlRef_(&pwrCtrl_) {
    if (status.isFatal()) return;
    if (!buildPwrCtrl(window, status)) return;
    createBiasComposites(status);
}

void tSulmarRegMapSupport::createBiasComposites(tStatus& status) {
    if (status.isFatal() || *pwrCtrlRef_ == nullptr) return;
    buildBias(**pwrCtrlRef_, status);
}

tSulmarRegMapSupport::~tSulmarRegMapSupport() {
    // Only a registration of this set is taken out: a second set for the same port (a duplicate of a
    // live head) must not take the live head's names away. The composites go with the board part.
    if (isRegistered()) removeFromDispatcher();
}

void tSulmarRegMapSupport::checkBiasComposites(tStatus& status) const {
    if (status.isFatal()) return;
    if (loBias_ == nullptr || rxBias_ == nullptr || txBias_ == nullptr || l2Bias_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    }
}

}  // namespace nVEXAK000
