// The composites every ZR1-generation head carries: the power-control FPGA's composite and the LO, Rx,
// Tx and L2 bias-board composites behind its bus-expansion ports. A head's set names its own board
// generation's classes and adds what only its head has; building, the link records in the
// power-control composite, the walk over the composites and their destruction are the same for every
// head and live here.
#pragma once

#include "core/accessories/common/zr1_regmap_set.h"

namespace nVEXAK000 {

template <typename TPwrCtrl, typename TLoBias, typename TRxBias, typename TTxBias, typename TL2Bias>
class tZR1BoardComposites : public tZR1RegMapSetBase {
  public:
    using tPwrCtrl = TPwrCtrl;
    using tLoBias = TLoBias;
    using tRxBias = TRxBias;
    using tTxBias = TTxBias;
    using tL2Bias = TL2Bias;

    // The number of composites held here, power control included.
    static constexpr u32 kBoardCompositeCount = 5;

    tPwrCtrl* pwrCtrl() const { return pwrCtrl_; }
    tLoBias* loBias() const { return loBias_; }
    tRxBias* rxBias() const { return rxBias_; }
    tTxBias* txBias() const { return txBias_; }
    tL2Bias* l2Bias() const { return l2Bias_; }

    // fn(index, composite) for each of the first count composites that exist: 0 power control, then
    // LO, Rx, Tx, L2.
    template <typename TFn>
    void forEachComposite(u32 count, TFn&& fn) {
        if (count > 0 && pwrCtrl_ != nullptr) fn(0u, *pwrCtrl_);
        if (count > 1 && loBias_ != nullptr) fn(1u, *loBias_);
        if (count > 2 && rxBias_ != nullptr) fn(2u, *rxBias_);
        if (count > 3 && txBias_ != nullptr) fn(3u, *txBias_);
        if (count > 4 && l2Bias_ != nullptr) fn(4u, *l2Bias_);
    }

  protected:
    tZR1BoardComposites(armki::ARMDispatcher& dispatcher, u8 rfIndex, const char* const* names, u32 count)
        : tZR1RegMapSetBase(dispatcher, rfIndex, names, count),
          pwrCtrl_(nullptr),
          loBias_(nullptr),
          rxBias_(nullptr),
          txBias_(nullptr),
          l2Bias_(nullptr) {}
    // Whatever the head's set has not destroyed yet.
    ~tZR1BoardComposites() {
        destroyBias();
        delete pwrCtrl_;
        pwrCtrl_ = nullptr;
    }

    // Builds the power-control composite over the head window as handed in; false on failure.
    bool buildPwrCtrl(const tZR1HeadWindow& window, tStatus& status) {
        pwrCtrl_ = new (status, true)
            tPwrCtrl(window.accessor, status, window.base, window.windowStart, window.windowSize);
        return pwrCtrl_ != nullptr;
    }

    // Builds the LO, Rx, Tx and L2 composites above pnc's window, over its accessor, replacing those
    // held, and links each into pnc; stops at the first failure (false). A composite being replaced
    // leaves its link record first, so no record points at a deleted map.
    bool buildBias(tPwrCtrl& pnc, tStatus& status) {
        auto* accessor = pnc.accessor;
        const arm::tWindow window = pnc.window();
        pnc.LoBiasComposite = nullptr;
        if (!build(loBias_, accessor, biasWindow(window, kLoOffset), status)) return false;
        pnc.LoBiasComposite = loBias_;
        pnc.RxBiasComposite = nullptr;
        if (!build(rxBias_, accessor, biasWindow(window, kRxOffset), status)) return false;
        pnc.RxBiasComposite = rxBias_;
        pnc.TxBiasComposite = nullptr;
        if (!build(txBias_, accessor, biasWindow(window, kTxOffset), status)) return false;
        pnc.TxBiasComposite = txBias_;
        pnc.L2_BiasComposite = nullptr;
        if (!build(l2Bias_, accessor, biasWindow(window, kL2Offset), status)) return false;
        pnc.L2_BiasComposite = l2Bias_;
        return true;
    }

    bool haveBoardComposites() const {
        return pwrCtrl_ != nullptr && loBias_ != nullptr && rxBias_ != nullptr && txBias_ != nullptr &&
               l2Bias_ != nullptr;
    }

    // Takes the LO, Rx, Tx and L2 composites out of their link records and destroys them. Out of line:
    // both destructors call it.
    __attribute__((noinline)) void destroyBias() {
        destroyLinked(&tPwrCtrl::LoBiasComposite, loBias_);
        destroyLinked(&tPwrCtrl::RxBiasComposite, rxBias_);
        destroyLinked(&tPwrCtrl::TxBiasComposite, txBias_);
        destroyLinked(&tPwrCtrl::L2_BiasComposite, l2Bias_);
    }

    // Clears link slot of the power-control composite (when there is one), then destroys composite.
    template <typename TComposite>
    void destroyLinked(arm::tMapInterface* tPwrCtrl::*slot, TComposite*& composite) {
        if (pwrCtrl_ != nullptr) pwrCtrl_->*slot = nullptr;
        delete composite;
        composite = nullptr;
    }

    tPwrCtrl* pwrCtrl_;
    tLoBias* loBias_;
    tRxBias* rxBias_;
    tTxBias* txBias_;
    tL2Bias* l2Bias_;
};

}  // namespace nVEXAK000
