// Amplifier bias of the Sulmar bias boards: switching an amplifier's LDOs, clearing its gate DAC and
// searching the gate-DAC code until its drain current lies in a narrow window around a fixed target;
// and the control word of the ADRF5474 step attenuator. Stateless: everything lives in the amplifier maps.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/zr1/l2_bias_amplifiers_regmap_ZR1.h"
#include "core/regmaps/zr1/rx_bias_amplifiers_regmap_ZR1.h"
#include "core/regmaps/zr1/tx_bias_amplifiers_regmap_ZR1.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class tSulmarAmpHelper {
  public:
    using tTxMap = nZR1::nTxBiasAmplifiersRegMap::tTxBiasAmplifiersRegMap;
    using tRxMap = nZR1::nRxBiasAmplifiersRegMap::tRxBiasAmplifiersRegMap;
    using tL2Map = nZR1::nL2BiasAmplifiersRegMap::tL2BiasAmplifiersRegMap;

    static constexpr u32 kTxAmplifiers = 12;
    static constexpr u32 kRxAmplifiers = 11;
    static constexpr u32 kL2Amplifiers = 2;
    // Waits, in microseconds; every one spins in 10 us steps.
    static constexpr u64 kLdoGoodTimeoutUs = 1'000'000;
    static constexpr u64 kSenseReadyTimeoutUs = 100'000;
    static constexpr u64 kDacReadyTimeoutUs = 200'000;
    static constexpr u64 kPollPauseUs = 10;
    // Search limits: the coarse step, the fine step and the number of fine steps.
    static constexpr u32 kCoarseStep = 256;
    static constexpr u32 kFineStep = 5;
    static constexpr u32 kFineSteps = 13107;

    // One row of a target set: coarse minimum, fine minimum, target, fine maximum (ADC counts).
    struct tTarget {
        u16 coarseMin;
        u16 fineMin;
        u16 target;
        u16 fineMax;
    };
    static const tTarget kTargetSetA[8];
    static const tTarget kTargetSetB[8];

    static void setTxAmpLdoEnables(bool enable, u32 amplifier, tTxMap& map, tStatus& status);
    static void setRxAmpLdoEnables(bool enable, u32 amplifier, tRxMap& map, tStatus& status);
    static void setL2AmpLdoEnables(bool enable, u32 amplifier, tL2Map& map, tStatus& status);
    static void clearTxAmpGateBias(u32 amplifier, tTxMap& map, tStatus& status);
    static void clearRxAmpGateBias(u32 amplifier, tRxMap& map, tStatus& status);
    static void clearL2AmpGateBias(u32 amplifier, tL2Map& map, tStatus& status);
    // Target set A with the flag set, B with it clear; with the flag clear amplifier 11 is left alone.
    static void adjustTxAmpGateBias(u32 amplifier, tTxMap& map, bool flag, tStatus& status);
    // Target set A; with the flag clear nothing is done.
    static void adjustRxAmpGateBias(u32 amplifier, tRxMap& map, bool flag, tStatus& status);
    // Target set B.
    static void adjustL2AmpGateBias(u32 amplifier, tL2Map& map, tStatus& status);

    // The registers of one amplifier: LDO enables, current sense, gate DAC (null for amplifier 0 of
    // the Tx and Rx banks, which has none).
    struct tAmpRegs {
        arm::tCachedRecord<u32>* ldo;
        arm::tCachedRecord<u32>* sense;
        arm::tCachedRecord<u32>* dac;
        bool dual;
        const char* name;
        i32 row;  // target row, -1 for none
    };
    static bool txAmp(tTxMap& map, u32 amplifier, tAmpRegs& regs);
    static bool rxAmp(tRxMap& map, u32 amplifier, tAmpRegs& regs);
    static bool l2Amp(tL2Map& map, u32 amplifier, tAmpRegs& regs);

    // Internal steps, one per bank map type.
    template <typename TMap>
    static void _writeSingleLdoEnable(TMap& map, const tAmpRegs& regs, bool enable, tStatus& status);
    template <typename TMap>
    static void _writeDualLdoEnables(TMap& map, const tAmpRegs& regs, bool enable, tStatus& status);
    template <typename TMap>
    static u32 _readAmpCurrentSense(TMap& map, const tAmpRegs& regs, tStatus& status);
    template <typename TMap>
    static void _writeAmpGateDac(TMap& map, const tAmpRegs& regs, u32 code, tStatus& status);

  private:
    template <typename TMap>
    static void setLdo(TMap& map, const tAmpRegs& regs, bool enable, tStatus& status);
    template <typename TMap>
    static void search(TMap& map, const tAmpRegs& regs, const tTarget& target, tStatus& status);
};

class tSulmarADRF5474Helper {
  public:
    // Steps 0-7 give the step, 8-11 the step + 4; anything else -52003 and 15 (15 too on an error status).
    static u8 getControlWord(u32 step, tStatus& status);
};

}  // namespace nVEXAK000
