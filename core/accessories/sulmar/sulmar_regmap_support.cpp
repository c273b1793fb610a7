#include "core/accessories/sulmar/sulmar_regmap_support.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"

namespace nVEXAK000 {

namespace {
// Composite names in registration order (power control first).
constexpr const char* kCompositeNames[tSulmarRegMapSupport::kCompositeCount] = {
    "ZR1_PwrCtrlRegMapWindows", "LoBiasRegMapWindows", "RxBiasRegMapWindows", "TxBiasRegMapWindows",
    "L2_BiasRegMapWindows",
};

// Builds one bias composite into slot, destroying one that was there; the slot is empty on failure.
template <typename TComposite>
bool build(TComposite*& slot, qokova::kernel::IIoAccessor* accessor, const arm::tWindow& window, tStatus& status) {
    delete slot;
    slot = nullptr;
    slot = new (status, true) TComposite(accessor, status, window.baseAddress, window.windowOffset, window.windowSize);
    return slot != nullptr && status.isNotFatal();
}

// One composite's registration walk, kept out of line: each walk composes its sub-map names in buffers
// of its own, and inlined together they would make one frame too large for a kernel stack.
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

arm::tWindow tSulmarRegMapSupport::biasWindow(const arm::tWindow& pwrCtrl, u32 offset) {
    const u32 b = pwrCtrl.baseAddress;
    const u32 w = pwrCtrl.windowOffset;
    const u32 s = pwrCtrl.windowSize;
    const u32 base = b + offset - w;
    const u64 top = u64{b} + offset;  // the comparison with W is not taken modulo 2^32
    if (u64{w} > top || s <= offset) return arm::tWindow{base, 0, 0};
    const u32 left = s - offset;
    return arm::tWindow{base, 0, left < kBiasWindow ? left : kBiasWindow};
}

tSulmarRegMapSupport::tSulmarRegMapSupport(const tSulmarHeadWindow& window, armki::ARMDispatcher& dispatcher,
                                           u8 rfIndex, tStatus& status)
    : pwrCtrl_(nullptr),
      pwrCtrlRef_(&pwrCtrl_),
      loBias_(nullptr),
      rxBias_(nullptr),
      txBias_(nullptr),
      l2Bias_(nullptr),
      dispatcher_(&dispatcher),
      rfIndex_(rfIndex),
      registered_(false) {
    name_[0] = '\0';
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
    if (registered_) removeFromDispatcher();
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

bool tSulmarRegMapSupport::formName(u32 index, char (&name)[kNameBuffer]) const {
    if (index >= kCompositeCount) return false;
    const int length = qort::snprintf(name, kNameBuffer, "rf%d_%s", static_cast<int>(rfIndex_), kCompositeNames[index]);
    return length >= 0 && static_cast<u32>(length) < kNameBuffer;
}

// fn(index, composite) for each of the first count composites that exist, power control first.
template <typename TFn>
void tSulmarRegMapSupport::forEachComposite(u32 count, TFn&& fn) {
    if (count > 0 && pwrCtrl_ != nullptr) fn(0u, *pwrCtrl_);
    if (count > 1 && loBias_ != nullptr) fn(1u, *loBias_);
    if (count > 2 && rxBias_ != nullptr) fn(2u, *rxBias_);
    if (count > 3 && txBias_ != nullptr) fn(3u, *txBias_);
    if (count > 4 && l2Bias_ != nullptr) fn(4u, *l2Bias_);
}

void tSulmarRegMapSupport::checkBiasComposites(tStatus& status) const {
    if (status.isFatal()) return;
    if (loBias_ == nullptr || rxBias_ == nullptr || txBias_ == nullptr || l2Bias_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    }
}

void tSulmarRegMapSupport::addToDispatcher(tStatus& status) {
    if (status.isFatal() || registered_) return;
    if (rfIndex_ > 1 || pwrCtrl_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    checkBiasComposites(status);
    if (status.isFatal()) return;
    u32 attempted = 0;
    forEachComposite(kCompositeCount, [&](u32 index, auto& composite) {
        if (status.isFatal()) return;
        attempted = index + 1;
        if (!formName(index, name_)) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        addComposite(composite, *dispatcher_, name_, status);
    });
    if (status.isFatal()) {
        // Only the composites this call reached: a name it never added may be someone else's.
        forEachComposite(attempted, [&](u32 index, auto& composite) {
            if (!formName(index, name_)) return;
            removeComposite(composite, *dispatcher_, name_);
        });
        return;
    }
    registered_ = true;
}

void tSulmarRegMapSupport::removeFromDispatcher() {
    forEachComposite(kCompositeCount, [&](u32 index, auto& composite) {
        if (!formName(index, name_)) return;
        removeComposite(composite, *dispatcher_, name_);
    });
    registered_ = false;
}

void tSulmarRegMapSupport::markRegMapsDirty() {
    forEachComposite(kCompositeCount, [](u32, auto& composite) { composite.markDirtyRegMap(); });
}

}  // namespace nVEXAK000
