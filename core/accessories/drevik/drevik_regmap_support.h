// The register-map tree of one Drevik head: the power-control FPGA's composite and the six bias-board
// composites behind its bus-expansion ports (LO, Rx, Tx, L2 and two G10 boards), all over the one
// accessor of the head's window, registered by name with the basecard's dispatcher under the head's
// RF-port prefix ("rf%d_%s").
//
// Registration names are formed in fixed buffers, so removal never depends on memory. The tree is
// removed from the dispatcher on destruction only while this set holds it registered: a second set
// for the same port (a duplicate of a live head) must not take the live head's names away.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dispatcher.h"
#include "core/regmaps/zr1/g10_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/l2_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/lo_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/pwrctrl_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/rx_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/tx_bias_regmap_windows_ZR1B.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// The head's register window as the basecard's link hands it over.
struct tDrevikHeadWindow {
    qokova::kernel::IIoAccessor* accessor;
    u32 base;
    u32 windowStart;
    u32 windowSize;
};

class tDrevikRegMapSupport : public nQOAPALS100::tHeapObject {
  public:
    using tPwrCtrl = nZR1B::nZR1_PwrCtrlRegMapWindows::tZR1_PwrCtrlRegMapWindows;
    using tLoBias = nZR1B::nLoBiasRegMapWindows::tLoBiasRegMapWindows;
    using tRxBias = nZR1B::nRxBiasRegMapWindows::tRxBiasRegMapWindows;
    using tTxBias = nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows;
    using tL2Bias = nZR1B::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows;
    using tG10Bias = nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows;

    // Offsets of the bias boards above the power-control base and the window each may have.
    static constexpr u32 kTxOffset = 0x800;
    static constexpr u32 kRxOffset = 0xA00;
    static constexpr u32 kLoOffset = 0xC00;
    static constexpr u32 kL2Offset = 0xE00;
    static constexpr u32 kG10SecondOffset = 0x1000;
    static constexpr u32 kBiasWindow = 0x200;
    // A registration name with its terminator.
    static constexpr u32 kNameBuffer = 127;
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
    // a bias composite missing: -52003 and nothing registered. A failed registration removes the whole
    // tree again, the first error stays.
    void addToDispatcher(tStatus& status);
    // Removes every composite's names, each on a fresh status; reports nothing.
    void removeFromDispatcher();
    // Every register of every composite marked dirty.
    void markDirtyRegMap();

    bool isRegistered() const { return registered_; }
    u8 rfIndex() const { return rfIndex_; }
    tPwrCtrl* pwrCtrl() const { return pwrCtrl_; }
    tLoBias* loBias() const { return loBias_; }
    tRxBias* rxBias() const { return rxBias_; }
    tTxBias* txBias() const { return txBias_; }
    tL2Bias* l2Bias() const { return l2Bias_; }
    tG10Bias* g10Bias(u32 which) const { return which == 0 ? g10First_ : g10Second_; }

    // The window of a bias composite at offset above the power-control window: base B + O - W, start 0,
    // size 0 when W > B + O or S <= O, else the smaller of S - O and 0x200.
    static arm::tWindow biasWindow(const arm::tWindow& pwrCtrl, u32 offset);
    // The registration name of composite index (0 power control, then LO, Rx, Tx, L2, G10, second G10)
    // for this RF port; false when it does not fit.
    bool formName(u32 index, char (&name)[kNameBuffer]) const;

  private:
    template <typename TFn>
    void forEachComposite(TFn&& fn);
    void destroyBias();

    tPwrCtrl* pwrCtrl_;
    tDrevikRegMapSupport* self_;
    tLoBias* loBias_;
    tRxBias* rxBias_;
    tTxBias* txBias_;
    tL2Bias* l2Bias_;
    tG10Bias* g10First_;
    tG10Bias* g10Second_;
    armki::ARMDispatcher* dispatcher_;
    u8 rfIndex_;
    bool registered_;
    // The name being registered or removed: kept here rather than on the stack (the device serialises
    // registration, removal and destruction).
    char name_[kNameBuffer];
};

}  // namespace nVEXAK000
