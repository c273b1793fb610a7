// The register-map tree of one Sulmar head: the power-control FPGA's composite and the four bias-board
// composites behind its bus-expansion masters (LO, Rx, Tx, L2), all over the one accessor of the head's
// window, registered by name with the basecard's dispatcher under the head's RF-port prefix ("rf%d_%s").
//
// Registration names are formed in a fixed buffer, so removal never depends on memory; every
// composite is removed on a fresh status, and a failed registration takes back only what that call
// registered.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dispatcher.h"
#include "core/regmaps/zr1/l2_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/lo_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/pwrctrl_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/rx_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/tx_bias_regmap_windows_ZR1.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// The head's register window as the basecard's link hands it over.
struct tSulmarHeadWindow {
    qokova::kernel::IIoAccessor* accessor;
    u32 base;
    u32 windowStart;
    u32 windowSize;
};

class tSulmarRegMapSupport : public nQOAPALS100::tHeapObject {
  public:
    using tPwrCtrl = nZR1::nZR1_PwrCtrlRegMapWindows::tZR1_PwrCtrlRegMapWindows;
    using tLoBias = nZR1::nLoBiasRegMapWindows::tLoBiasRegMapWindows;
    using tRxBias = nZR1::nRxBiasRegMapWindows::tRxBiasRegMapWindows;
    using tTxBias = nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows;
    using tL2Bias = nZR1::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows;

    // Offsets of the bias boards above the power-control base and the window each may have.
    static constexpr u32 kTxOffset = 0x800;
    static constexpr u32 kRxOffset = 0xA00;
    static constexpr u32 kLoOffset = 0xC00;
    static constexpr u32 kL2Offset = 0xE00;
    static constexpr u32 kBiasWindow = 0x200;
    // A registration name with its terminator.
    static constexpr u32 kNameBuffer = 127;
    static constexpr u32 kCompositeCount = 5;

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
    armki::ARMDispatcher* getDispatcher() const { return dispatcher_; }

    // Registers every composite and its sub-maps; nothing when already registered. RF index above 1 or
    // a bias composite missing: -52003 and nothing registered. A failed registration removes what this
    // call registered, the first error stays.
    void addToDispatcher(tStatus& status);
    // Removes every composite's names, each on a fresh status; reports nothing.
    void removeFromDispatcher();
    // Every register of every existing composite marked dirty.
    void markRegMapsDirty();
    // -52003 when a bias composite is missing.
    void checkBiasComposites(tStatus& status) const;
    // Builds the bias composites again, replacing the ones held (nothing on an error status).
    void createBiasComposites(tStatus& status);

    bool isRegistered() const { return registered_; }
    u8 rfIndex() const { return rfIndex_; }
    tPwrCtrl* pwrCtrl() const { return pwrCtrl_; }
    tLoBias* loBias() const { return loBias_; }
    tRxBias* rxBias() const { return rxBias_; }
    tTxBias* txBias() const { return txBias_; }
    tL2Bias* l2Bias() const { return l2Bias_; }

    // The window of a bias composite at offset above the power-control window: base B + O - W, start 0,
    // size 0 when W > B + O or S <= O, else the smaller of S - O and 0x200.
    static arm::tWindow biasWindow(const arm::tWindow& pwrCtrl, u32 offset);
    // The registration name of composite index (0 power control, then LO, Rx, Tx, L2) for this RF
    // port; false when it does not fit.
    bool formName(u32 index, char (&name)[kNameBuffer]) const;

  private:
    template <typename TFn>
    void forEachComposite(u32 count, TFn&& fn);

    tPwrCtrl* pwrCtrl_;
    tPwrCtrl** pwrCtrlRef_;
    tLoBias* loBias_;
    tRxBias* rxBias_;
    tTxBias* txBias_;
    tL2Bias* l2Bias_;
    armki::ARMDispatcher* dispatcher_;
    u8 rfIndex_;
    bool registered_;
    // The name being registered or removed: kept here rather than on the stack (the device serialises
    // registration, removal and destruction).
    char name_[kNameBuffer];
};

}  // namespace nVEXAK000
