// The power sequencer of one Sulmar head: the power-control board's rails and fan first, then the LO,
// Tx/Rx and L2 bias boards and their amplifier banks, each group behind its build-time predicate; the
// reverse on power-down. The first failure of each group is kept in a status of its own, which the head
// reads back when it checks itself.
#pragma once

#include "core/accessories/sulmar/sulmar_amp_helper.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/storage/head_capabilities.h"

namespace nVEXAK000 {

class tSulmarPowerPrimitive {
  public:
    using tPwrCtrl = tSulmarRegMapSupport::tPwrCtrl;
    using tDualSupplyMap = nZR1Shared::nBiasMainPowerSupplyRegMap::tBiasMainPowerSupplyRegMap;

    // The capability key whose non-zero value selects target set A for the Tx bank.
    static constexpr u32 kAmplifierTargetKey = 21;
    // Power-control rails.
    static constexpr u32 kPncRailEnables = 0x137;  // bits 0, 1, 2, 4, 5, 8
    static constexpr u32 kPncGoodMask = 0x801F0000;
    static constexpr u32 kPncOff = 0x80080000;
    static constexpr u32 kPncGoodReads = 100;
    static constexpr u32 kPncGoodInARow = 8;
    static constexpr u32 kFanPwrEnable = 1u << 9;
    static constexpr u32 kFanPwrError = 1u << 24;
    // Bias boards.
    static constexpr u32 kLoSupplyMask = 0x70FFF;
    static constexpr u32 kLoTrxMask = 0x3;
    static constexpr u32 kBiasGoodMask = 0x3F0000;
    static constexpr u32 kNegativeLdosGood = 1u << 21;
    static constexpr u64 kSupplyUpTimeoutUs = 950'000;
    static constexpr u64 kSupplyDownTimeoutUs = 1'000'000;

    tSulmarPowerPrimitive(tSulmarRegMapSupport* regMaps, const u64* identity,
                          tSulmarDeviceCapabilities* capabilities);
    tSulmarPowerPrimitive(const tSulmarPowerPrimitive&) = delete;
    tSulmarPowerPrimitive& operator=(const tSulmarPowerPrimitive&) = delete;

    void powerUp(tStatus& status);
    // Runs whatever status holds; every step on a fresh status merged into status.
    void powerDown(tStatus& status);
    // The four group statuses into status, one line per failed group (a failed power-control group
    // stops there).
    void checkPowerStatus(tStatus& status) const;
    void getPnCStatus(tStatus& status) const { status.merge(pncStatus_); }
    void getLoBiasStatus(tStatus& status) const { status.merge(loBiasStatus_); }
    void getDualBiasStatus(tStatus& status) const { status.merge(dualBiasStatus_); }
    void getL2BiasStatus(tStatus& status) const { status.merge(l2BiasStatus_); }
    // Searches the gate bias of every powered amplifier again; stops at the first failing bank.
    void readjustAmplifierBias(tStatus& status);

  private:
    // Power-control board (rails and fan).
    void _powerUpPnC(tStatus& status);
    void _powerUpBoardControlAndFan(tStatus& status);
    void _powerDownPnC(tStatus& status);
    void _waitForFanInterface(tStatus& status);
    template <typename TRegister>
    void _writeFanRegister(TRegister& reg, u32 value, tStatus& status);
    template <typename TRegister>
    void _writeFanReadWriteRegister(TRegister& reg, u32 value, tStatus& status);
    // Bias boards.
    void _powerUpLoBias(tStatus& status);
    void _powerDownLoBias(tStatus& status);
    void _powerUpDualBias(tDualSupplyMap& map, tStatus& status);
    void _powerDownDualBias(tDualSupplyMap& map, tStatus& status);
    void _powerUpL2Bias(tStatus& status);
    void _powerDownL2Bias(tStatus& status);
    // Amplifier banks.
    void _powerUpTxAmplifiers(tStatus& status);
    void _powerUpRxAmplifiers(tStatus& status);
    void _powerUpL2Amplifiers(tStatus& status);
    void _powerDownTxAmplifiers(tStatus& status);
    void _powerDownRxAmplifiers(tStatus& status);
    void _powerDownL2Amplifiers(tStatus& status);
    template <typename TBank>
    void powerUpBank(tStatus& status);
    template <typename TBank>
    void powerDownBank(tStatus& status);
    template <typename TBank>
    bool readjustBank(tStatus& status);

    // The head's RF port for the messages.
    int rf() const;
    bool amplifierFlag() const;
    // Any composite missing: -52003 (a head whose maps were never built has nothing to switch).
    bool haveMaps(tStatus& status) const;
    static void waitMilliseconds(u64 milliseconds);
    // The tail of power-up when the fan failed: the rails go down again, on a dropped status.
    void dropRailsAfterFanFailure();

    friend struct tSulmarTxBank;
    friend struct tSulmarRxBank;
    friend struct tSulmarL2Bank;

    tSulmarRegMapSupport* regMaps_;
    const u64* identity_;
    // Read again where a write left it unread before a command reads it.
    tSulmarDeviceCapabilities* capabilities_;
    tStatus pncStatus_;
    tStatus loBiasStatus_;
    tStatus dualBiasStatus_;
    tStatus l2BiasStatus_;
};

}  // namespace nVEXAK000
