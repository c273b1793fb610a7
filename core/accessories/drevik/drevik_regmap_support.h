// The register-map tree of one Drevik head: the power-control FPGA's composite and the six bias-board
// composites behind its bus-expansion ports (LO, Rx, Tx, L2 and two G10 boards), all over the one
// accessor of the head's window, registered by name with the basecard's dispatcher under the head's
// RF-port prefix ("rf%d_%s").
//
// Registration and removal are the common ZR1 set's (zr1_regmap_set.h). The tree is removed from the
// dispatcher on destruction only while this set holds it registered: a second set for the same port
// (a duplicate of a live head) must not take the live head's names away.
#pragma once

#include "core/accessories/common/zr1_board_composites.h"
#include "core/regmaps/zr1/g10_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/l2_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/lo_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/pwrctrl_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/rx_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/tx_bias_regmap_windows_ZR1B.h"

namespace nVEXAK000 {

using tDrevikHeadWindow = tZR1HeadWindow;

using tDrevikBoardComposites = tZR1BoardComposites<
    nZR1B::nZR1_PwrCtrlRegMapWindows::tZR1_PwrCtrlRegMapWindows,
    nZR1B::nLoBiasRegMapWindows::tLoBiasRegMapWindows, nZR1B::nRxBiasRegMapWindows::tRxBiasRegMapWindows,
    nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows, nZR1B::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows>;

// The common board's composites, then the two G10 composites only this head has.
class tDrevikRegMapSupport : public tDrevikBoardComposites {
  public:
    using tG10Bias = nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows;

    static constexpr u32 kG10SecondOffset = 0x1000;
    static constexpr u32 kCompositeCount = 7;

    // Builds the power-control composite, then the bias composites in the order LO, Rx, Tx, L2, first
    // G10, second G10; an allocation failure stops the building there (-52000). Touches no hardware.
    tDrevikRegMapSupport(const tDrevikHeadWindow& window, armki::ARMDispatcher& dispatcher, u8 rfIndex,
                         tStatus& status);
    // Removes the tree from the dispatcher when this set registered it, then destroys the composites.
    ~tDrevikRegMapSupport();
    tDrevikRegMapSupport(const tDrevikRegMapSupport&) = delete;
    tDrevikRegMapSupport& operator=(const tDrevikRegMapSupport&) = delete;

    // The board part: the composites.
    tDrevikRegMapSupport& getBoard() { return *this; }

    // Registers every composite and its sub-maps; nothing when already registered. RF index above 1 or
    // a bias composite missing: -52003 and nothing registered. A failed registration removes what this
    // call registered, the first error stays.
    void addToDispatcher(tStatus& status) { registerAll(*this, haveComposites(), status); }
    // Removes every composite's names, each on a fresh status; reports nothing.
    void removeFromDispatcher() { removeAll(*this); }
    // Every register of every composite marked dirty.
    void markDirtyRegMap() { markAllDirty(*this); }

    tG10Bias* g10Bias(u32 which) const { return which == 0 ? g10First_ : g10Second_; }

    // fn(index, composite) for each of the first count composites that exist: 0 power control, then
    // LO, Rx, Tx, L2, first G10, second G10.
    template <typename TFn>
    void forEachComposite(u32 count, TFn&& fn) {
        tDrevikBoardComposites::forEachComposite(count, fn);
        if (count > 5 && g10First_ != nullptr) fn(5u, *g10First_);
        if (count > 6 && g10Second_ != nullptr) fn(6u, *g10Second_);
    }

  private:
    bool haveComposites() const {
        return haveBoardComposites() && g10First_ != nullptr && g10Second_ != nullptr;
    }

    tDrevikRegMapSupport* self_;
    tG10Bias* g10First_;
    tG10Bias* g10Second_;
};

}  // namespace nVEXAK000
