// The register-map tree of one Sulmar head: the power-control FPGA's composite and the four bias-board
// composites behind its bus-expansion masters (LO, Rx, Tx, L2), all over the one accessor of the head's
// window, registered by name with the basecard's dispatcher under the head's RF-port prefix ("rf%d_%s").
//
// Registration and removal are the common ZR1 set's (zr1_regmap_set.h).
#pragma once

#include "core/accessories/common/zr1_board_composites.h"
#include "core/regmaps/zr1/l2_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/lo_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/pwrctrl_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/rx_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/tx_bias_regmap_windows_ZR1.h"

namespace nVEXAK000 {

using tSulmarHeadWindow = tZR1HeadWindow;

using tSulmarBoardComposites = tZR1BoardComposites<
    nZR1::nZR1_PwrCtrlRegMapWindows::tZR1_PwrCtrlRegMapWindows,
    nZR1::nLoBiasRegMapWindows::tLoBiasRegMapWindows, nZR1::nRxBiasRegMapWindows::tRxBiasRegMapWindows,
    nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows, nZR1::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows>;

class tSulmarRegMapSupport : public tSulmarBoardComposites {
  public:
    static constexpr u32 kCompositeCount = kBoardCompositeCount;

    // Builds the power-control composite, then the bias composites in the order LO, Rx, Tx, L2; an
    // allocation failure stops the building there (-52000). Touches no hardware.
    tSulmarRegMapSupport(const tSulmarHeadWindow& window, armki::ARMDispatcher& dispatcher, u8 rfIndex,
                         tStatus& status);
    // Removes the tree from the dispatcher when this set registered it, clears the link records and
    // destroys the composites.
    ~tSulmarRegMapSupport();
    tSulmarRegMapSupport(const tSulmarRegMapSupport&) = delete;
    tSulmarRegMapSupport& operator=(const tSulmarRegMapSupport&) = delete;

    // The board part: the composites.
    tSulmarRegMapSupport& getBoard() { return *this; }

    // Registers every composite and its sub-maps; nothing when already registered. RF index above 1 or
    // a bias composite missing: -52003 and nothing registered. A failed registration removes what this
    // call registered, the first error stays.
    void addToDispatcher(tStatus& status) { registerAll(*this, haveBoardComposites(), status); }
    // Removes every composite's names, each on a fresh status; reports nothing.
    void removeFromDispatcher() { removeAll(*this); }
    // Every register of every existing composite marked dirty.
    void markRegMapsDirty() { markAllDirty(*this); }
    // -52003 when a bias composite is missing.
    void checkBiasComposites(tStatus& status) const;
    // Builds the bias composites again, replacing the ones held (nothing on an error status).
    void createBiasComposites(tStatus& status);

  private:
    tPwrCtrl** pwrCtrlRef_;
};

}  // namespace nVEXAK000
