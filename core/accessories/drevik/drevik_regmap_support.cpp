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
    : tDrevikBoardComposites(dispatcher, rfIndex, kCompositeNames, kCompositeCount),
      self_(this),
      g10First_(nullptr),
      g10Second_(nullptr) {
    if (status.isFatal()) return;
    if (!buildPwrCtrl(window, status)) return;
    if (!buildBias(*pwrCtrl_, status)) return;

    auto* accessor = window.accessor;
    const arm::tWindow pnc = pwrCtrl_->window();
    // The first G10 board shares the L2 window and takes the L2 port slot over.
    if (!build(g10First_, accessor, biasWindow(pnc, kL2Offset), status)) return;
    pwrCtrl_->L2_BiasComposite = g10First_;
    if (!build(g10Second_, accessor, biasWindow(pnc, kG10SecondOffset), status)) return;
    pwrCtrl_->G10_BiasComposite = g10Second_;
}

tDrevikRegMapSupport::~tDrevikRegMapSupport() {
    if (isRegistered()) removeFromDispatcher();
    // In link order: the L2 slot names the first G10 board, cleared with the L2 composite.
    destroyBias();
    delete g10First_;
    g10First_ = nullptr;
    destroyLinked(&tPwrCtrl::G10_BiasComposite, g10Second_);
}

}  // namespace nVEXAK000
