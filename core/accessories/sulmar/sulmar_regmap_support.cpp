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
    : tZR1RegMapSetBase(dispatcher, rfIndex, kCompositeNames, kCompositeCount),
      pwrCtrl_(nullptr),
      pwrCtrlRef_(&pwrCtrl_),
      loBias_(nullptr),
      rxBias_(nullptr),
      txBias_(nullptr),
      l2Bias_(nullptr) {
    if (status.isFatal()) return;
    pwrCtrl_ = new (status, true) tPwrCtrl(window.accessor, status, window.base, window.windowStart, window.windowSize);
    if (pwrCtrl_ == nullptr) return;
    createBiasComposites(status);
}

void tSulmarRegMapSupport::createBiasComposites(tStatus& status) {
    if (status.isFatal() || *pwrCtrlRef_ == nullptr) return;
    tPwrCtrl& pnc = **pwrCtrlRef_;
    auto* accessor = pnc.accessor;
    const arm::tWindow window = pnc.window();
    // A composite being replaced leaves its link record first, so no record points at a deleted map.
    pnc.LoBiasComposite = nullptr;
    if (!build(loBias_, accessor, biasWindow(window, kLoOffset), status)) return;
    pnc.LoBiasComposite = loBias_;
    pnc.RxBiasComposite = nullptr;
    if (!build(rxBias_, accessor, biasWindow(window, kRxOffset), status)) return;
    pnc.RxBiasComposite = rxBias_;
    pnc.TxBiasComposite = nullptr;
    if (!build(txBias_, accessor, biasWindow(window, kTxOffset), status)) return;
    pnc.TxBiasComposite = txBias_;
    pnc.L2_BiasComposite = nullptr;
    if (!build(l2Bias_, accessor, biasWindow(window, kL2Offset), status)) return;
    pnc.L2_BiasComposite = l2Bias_;
}

tSulmarRegMapSupport::~tSulmarRegMapSupport() {
    // Only a registration of this set is taken out: a second set for the same port (a duplicate of a
    // live head) must not take the live head's names away.
    if (isRegistered()) removeFromDispatcher();
    auto clear = [this](arm::tMapInterface* tPwrCtrl::*slot) {
        if (pwrCtrl_ != nullptr) pwrCtrl_->*slot = nullptr;
    };
    clear(&tPwrCtrl::LoBiasComposite);
    delete loBias_;
    loBias_ = nullptr;
    clear(&tPwrCtrl::RxBiasComposite);
    delete rxBias_;
    rxBias_ = nullptr;
    clear(&tPwrCtrl::TxBiasComposite);
    delete txBias_;
    txBias_ = nullptr;
    clear(&tPwrCtrl::L2_BiasComposite);
    delete l2Bias_;
    l2Bias_ = nullptr;
    delete pwrCtrl_;
    pwrCtrl_ = nullptr;
}

void tSulmarRegMapSupport::checkBiasComposites(tStatus& status) const {
    if (status.isFatal()) return;
    if (loBias_ == nullptr || rxBias_ == nullptr || txBias_ == nullptr || l2Bias_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    }
}

}  // namespace nVEXAK000
