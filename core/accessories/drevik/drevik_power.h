// Switches the boards of a Drevik head on and off in a fixed order and remembers how each group fared:
// the power-control (PnC) board and its fan first, then the LO bias board, the Tx and Rx (dual) bias
// boards, the L2 bias board and the amplifiers on them, and last the ready LED. Each step is checked
// against the hardware's power-good readbacks. Power-up stops at the first failure; power-down runs
// every step, each on a fresh status, so one failure never leaves another board powered.
//
// The optional bias-board steps exist only where their build-time predicates are on.
#pragma once

#include "core/accessories/common/head_waits.h"
#include "core/accessories/drevik/drevik_amp_helper.h"
#include "core/accessories/drevik/drevik_regmap_support.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

class tDrevikPowerPrimitive {
  public:
    // PnC supply enables (bits 0, 1, 2, 4, 5, 8), their power-good readbacks and the value of all off.
    static constexpr u32 kPncEnables = 0x137;
    static constexpr u32 kPncGoodMask = 0x801F0000;
    static constexpr u32 kPncOff = 0x80080000;
    static constexpr u32 kFanPwrEnable = 1u << 9;
    static constexpr u32 kFanPwrError = 1u << 24;
    static constexpr u32 kLedReady = 1u << 0;
    static constexpr u32 kLedPoweringDown = 1u << 1;
    static constexpr u32 kDetectorsOn = 1u << 1;
    static constexpr u32 kL2DetectorsOn = (1u << 1) | (1u << 2);
    static constexpr u32 kL2LedUp = 0x55;
    static constexpr u32 kL2LedDown = 0xAA;
    static constexpr u32 kSuppliesGood = 0x3F0000;
    static constexpr u32 kNegativeLdosGood = 1u << 21;
    static constexpr u32 kLoTxAllOn = 0x70FFF;
    static constexpr u32 kLoTrxAllOn = 0x3;
    static constexpr u32 kPncSettleMs = 2;
    static constexpr u32 kRailSettleMs = 50;
    static constexpr u32 kLoGroupMs = 15;
    static constexpr u64 kRailUpTimeoutUs = 950000;
    static constexpr u64 kRailDownTimeoutUs = 1000000;
    static constexpr u64 kFanReadyTimeoutUs = 5000;
    static constexpr u32 kFanSpinUs = 3;

    using tBiasSupplies = nZR1BShared::nBiasMainPowerSupplyRegMap::tBiasMainPowerSupplyRegMap;

    // identity: the device's identity words; word 1's low byte is the RF port. Touches no hardware.
    tDrevikPowerPrimitive(tDrevikRegMapSupport& maps, const u64* identity);

    void powerUp(tStatus& status);
    // The device aborts these on removal, stop, reset and close: a power-good or fan wait ends then.
    void setWaitAborts(const nHeadWaits::tAborts* aborts) { aborts_ = aborts; }
    // Runs whatever the caller's status holds; its own first error is merged at the end.
    void powerDown(tStatus& status);
    void checkPowerStatus(tStatus& status) const;
    void mergePnCStatus(tStatus& status) const { status.merge(pncStatus_); }
    void mergeLoBiasStatus(tStatus& status) const { status.merge(loBiasStatus_); }
    void mergeDualBiasStatus(tStatus& status) const { status.merge(dualBiasStatus_); }
    void mergeL2BiasStatus(tStatus& status) const { status.merge(l2BiasStatus_); }
    const tStatus& pncStatus() const { return pncStatus_; }
    const tStatus& loBiasStatus() const { return loBiasStatus_; }
    const tStatus& dualBiasStatus() const { return dualBiasStatus_; }
    const tStatus& l2BiasStatus() const { return l2BiasStatus_; }

    // The PnC board.
    void powerUpPnC(tStatus& status);
    void powerDownPnC(tStatus& status);

    // The fan controller.
    void waitForFanController(tStatus& status);
    // r: the chip register; the read-write ones (0x26, 0x27) keep their read request clear. An
    // unknown chip register: -52003.
    void writeFanControllerRegister(u32 r, u8 value, tStatus& status);
    void powerUpFan(tStatus& status);

    // The bias boards' supplies.
    void powerUpLoBias(tStatus& status);
    void powerDownLoBias(tStatus& status);
    void powerUpDualBiasSupplies(tBiasSupplies& supplies, tStatus& status);
    void powerDownDualBiasSupplies(tBiasSupplies& supplies, tStatus& status);
    void powerUpL2BiasSupplies(tStatus& status);
    void powerDownL2BiasSupplies(tStatus& status);

    // The amplifiers of one board, with the kind's operations.
    enum class tBoard { Tx, Rx, L2 };
    void powerUpAmplifiers(tBoard board, tStatus& status);
    void powerDownAmplifiers(tBoard board, tStatus& status);

  private:
    struct tAmpBoard {
        const tDrevikAmpHelper::tKind* kind;
        tDrevikAmpHelper::tMap* map;
        tStatus* group;
    };
    tAmpBoard ampBoard(tBoard board);
    int rfPort() const { return static_cast<int>(identity_[1] & 0xFF); }
    void powerUpDualBoard(tBoard board, tStatus& status);
    void powerDownDualBoard(tBoard board, tStatus& status);
    void powerUpL2(tStatus& status);
    void powerDownL2(tStatus& status);

    tDrevikRegMapSupport& maps_;
    const u64* identity_;
    tStatus pncStatus_;
    tStatus loBiasStatus_;
    tStatus dualBiasStatus_;
    tStatus l2BiasStatus_;
    const nHeadWaits::tAborts* aborts_ = nullptr;
};

}  // namespace nVEXAK000
