#include "core/accessories/drevik/drevik_regmap_support.h"

#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

namespace {
// Composite names in registration order (power control first).
constexpr const char* kCompositeNames[tDrevikRegMapSupport::kCompositeCount] = {
    "ZR1_PwrCtrlRegMapWindows", "LoBiasRegMapWindows",   "RxBiasRegMapWindows",       "TxBiasRegMapWindows",
    "L2_BiasRegMapWindows",     "G10_BiasRegMapWindows", "G10_BiasRegMapWindows_2nd",
};

}  // namespace

tDrevikRegMapSupport::tDrevikRegMapSupport(const tDrevikHeadWindow& window, armki::ARMDispatcher& dispatcher,
                                           u8 rfIndex, tStatus& status)
    : tZR1RegMapSetBase(dispatcher, rfIndex, kCompositeNames, kCompositeCount),
      pwrCtrl_(nullptr),
      self_(this),
      loBias_(nullptr),
      rxBias_(nullptr),
      txBias_(nullptr),
      l2Bias_(nullptr),
      g10First_(nullptr),
      g10Second_(nullptr) {
    if (status.isFatal()) return;
    pwrCtrl_ = new (status, true)
        tPwrCtrl(window.accessor, status, window.base, window.windowStart, window.windowSize);
    if (pwrCtrl_ == nullptr) return;

    auto* accessor = window.accessor;
    const arm::tWindow pnc = pwrCtrl_->window();
    if (!build(loBias_, accessor, biasWindow(pnc, kLoOffset), status)) return;
    pwrCtrl_->LoBiasComposite = loBias_;
    if (!build(rxBias_, accessor, biasWindow(pnc, kRxOffset), status)) return;
    pwrCtrl_->RxBiasComposite = rxBias_;
    if (!build(txBias_, accessor, biasWindow(pnc, kTxOffset), status)) return;
    pwrCtrl_->TxBiasComposite = txBias_;
    if (!build(l2Bias_, accessor, biasWindow(pnc, kL2Offset), status)) return;
    pwrCtrl_->L2_BiasComposite = l2Bias_;
    // The first G10 board shares the L2 window and takes the L2 port slot over.
    if (!build(g10First_, accessor, biasWindow(pnc, kL2Offset), status)) return;
    pwrCtrl_->L2_BiasComposite = g10First_;
    if (!build(g10Second_, accessor, biasWindow(pnc, kG10SecondOffset), status)) return;
    pwrCtrl_->G10_BiasComposite = g10Second_;
}

tDrevikRegMapSupport::~tDrevikRegMapSupport() {
    if (isRegistered()) removeFromDispatcher();
    destroyBias();
    delete pwrCtrl_;
    pwrCtrl_ = nullptr;
}

void tDrevikRegMapSupport::destroyBias() {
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
    delete g10First_;
    g10First_ = nullptr;
    clear(&tPwrCtrl::G10_BiasComposite);
    delete g10Second_;
    g10Second_ = nullptr;
}

}  // namespace nVEXAK000
