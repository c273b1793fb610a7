#include "core/accessories/drevik/drevik_regmap_support.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"

namespace nVEXAK000 {

namespace {
// Composite names in registration order (power control first).
constexpr const char* kCompositeNames[tDrevikRegMapSupport::kCompositeCount] = {
    "ZR1_PwrCtrlRegMapWindows", "LoBiasRegMapWindows",   "RxBiasRegMapWindows",       "TxBiasRegMapWindows",
    "L2_BiasRegMapWindows",     "G10_BiasRegMapWindows", "G10_BiasRegMapWindows_2nd",
};

// Builds one bias composite into slot, destroying one that was there.
template <typename TComposite>
bool build(TComposite*& slot, qokova::kernel::IIoAccessor* accessor, const arm::tWindow& window, tStatus& status) {
    delete slot;
    slot = new (status, true) TComposite(accessor, status, window.baseAddress, window.windowOffset, window.windowSize);
    return slot != nullptr;
}

// One composite's registration walk, kept out of line: each walk composes its sub-map names in
// buffers of its own, and inlined together they would make one frame too large for a kernel stack.
template <typename TComposite>
__attribute__((noinline)) void addComposite(TComposite& composite, armki::ARMDispatcher& dispatcher,
                                            const char* name, tStatus& status) {
    composite.addToDispatcher(dispatcher, status, name, false);
}
template <typename TComposite>
__attribute__((noinline)) void removeComposite(TComposite& composite, armki::ARMDispatcher& dispatcher,
                                               const char* name) {
    tStatus scratch;
    composite.removeFromDispatcher(dispatcher, scratch, name, false);
}
}  // namespace

arm::tWindow tDrevikRegMapSupport::biasWindow(const arm::tWindow& pwrCtrl, u32 offset) {
    const u32 b = pwrCtrl.baseAddress;
    const u32 w = pwrCtrl.windowOffset;
    const u32 s = pwrCtrl.windowSize;
    const u32 base = b + offset - w;
    const u64 top = u64{b} + offset;  // the comparison with W is not taken modulo 2^32
    if (u64{w} > top || s <= offset) return arm::tWindow{base, 0, 0};
    const u32 left = s - offset;
    return arm::tWindow{base, 0, left < kBiasWindow ? left : kBiasWindow};
}

tDrevikRegMapSupport::tDrevikRegMapSupport(const tDrevikHeadWindow& window, armki::ARMDispatcher& dispatcher,
                                           u8 rfIndex, tStatus& status)
    : pwrCtrl_(nullptr),
      self_(this),
      loBias_(nullptr),
      rxBias_(nullptr),
      txBias_(nullptr),
      l2Bias_(nullptr),
      g10First_(nullptr),
      g10Second_(nullptr),
      dispatcher_(&dispatcher),
      rfIndex_(rfIndex),
      registered_(false) {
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
    if (registered_) removeFromDispatcher();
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

bool tDrevikRegMapSupport::formName(u32 index, char (&name)[kNameBuffer]) const {
    if (index >= kCompositeCount) return false;
    const int length = qort::snprintf(name, kNameBuffer, "rf%d_%s", static_cast<int>(rfIndex_), kCompositeNames[index]);
    return length >= 0 && static_cast<u32>(length) < kNameBuffer;
}

// fn(index, composite) for each composite that exists, power control first.
template <typename TFn>
void tDrevikRegMapSupport::forEachComposite(TFn&& fn) {
    if (pwrCtrl_ != nullptr) fn(0u, *pwrCtrl_);
    if (loBias_ != nullptr) fn(1u, *loBias_);
    if (rxBias_ != nullptr) fn(2u, *rxBias_);
    if (txBias_ != nullptr) fn(3u, *txBias_);
    if (l2Bias_ != nullptr) fn(4u, *l2Bias_);
    if (g10First_ != nullptr) fn(5u, *g10First_);
    if (g10Second_ != nullptr) fn(6u, *g10Second_);
}

void tDrevikRegMapSupport::addToDispatcher(tStatus& status) {
    if (status.isFatal() || registered_) return;
    if (rfIndex_ > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    if (pwrCtrl_ == nullptr || loBias_ == nullptr || rxBias_ == nullptr || txBias_ == nullptr ||
        l2Bias_ == nullptr || g10First_ == nullptr || g10Second_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    forEachComposite([&](u32 index, auto& composite) {
        if (status.isFatal()) return;
        if (!formName(index, name_)) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        addComposite(composite, *dispatcher_, name_, status);
    });
    if (status.isFatal()) {
        removeFromDispatcher();
        return;
    }
    registered_ = true;
}

void tDrevikRegMapSupport::removeFromDispatcher() {
    forEachComposite([&](u32 index, auto& composite) {
        if (!formName(index, name_)) return;
        removeComposite(composite, *dispatcher_, name_);
    });
    registered_ = false;
}

void tDrevikRegMapSupport::markDirtyRegMap() {
    forEachComposite([](u32, auto& composite) { composite.markDirtyRegMap(); });
}

}  // namespace nVEXAK000
