// Brings the RF amplifiers on a Drevik head's bias FPGAs to their operating point: one amplifier's LDOs
// on or off, its gate DAC searched until the drain current lies in a narrow window around a stored
// target (a coarse search in steps of 256 codes, then a fine one in steps of 5), and its gate DAC back
// to code 0. Also the bias boards' temperature readers. Stateless: everything lives in the maps' caches
// and in the hardware. Every wait is a 10-microsecond spinning register poll; nothing sleeps.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dynamic_access.h"
#include "core/regmaps/zr1/bias_temperature_regmap_ZR1B.h"
#include "core/regmaps/zr1/g10_bias_amplifiers_regmap_ZR1B.h"
#include "core/regmaps/zr1/g10_bias_temperature_regmap_ZR1B.h"
#include "core/regmaps/zr1/l2_bias_amplifiers_regmap_ZR1B.h"
#include "core/regmaps/zr1/rx_bias_amplifiers_regmap_ZR1B.h"
#include "core/regmaps/zr1/tx_bias_amplifiers_regmap_ZR1B.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class tDrevikAmpHelper {
  public:
    using tTxMap = nZR1B::nTxBiasAmplifiersRegMap::tTxBiasAmplifiersRegMap;
    using tRxMap = nZR1B::nRxBiasAmplifiersRegMap::tRxBiasAmplifiersRegMap;
    using tL2Map = nZR1B::nL2BiasAmplifiersRegMap::tL2BiasAmplifiersRegMap;
    using tG10Map = nZR1B::nG10BiasAmplifiersRegMap::tG10BiasAmplifiersRegMap;
    using tTemperatureMap = nZR1BShared::nBiasTemperatureRegMap::tBiasTemperatureRegMap;
    using tG10TemperatureMap = nZR1B::nG10BiasTemperatureRegMap::tG10BiasTemperatureRegMap;

    // Poll limits, microseconds.
    static constexpr u64 kPollIntervalUs = 10;
    static constexpr u64 kLdoGoodTimeoutUs = 1000000;
    static constexpr u64 kSenseTimeoutUs = 100000;
    static constexpr u64 kDacTimeoutUs = 200000;
    static constexpr u32 kCoarseStep = 256;
    static constexpr u32 kFineStep = 5;
    static constexpr u32 kFineSteps = 13107;

    // Registers common to the four amplifier maps.
    static constexpr u32 kLockDisableId = 0x807067A7;
    static constexpr u32 kDacStatusId = 0x80C27C7F;
    static constexpr u32 kSenseControlId = 0x804A96FF;

    // One amplifier of a kind: its name in messages, LDO kind, register ids (gate DAC 0: none) and
    // the row of the kind's target table its adjustment uses.
    struct tAmplifier {
        const char* name;
        bool dualLdo;
        u32 ldoId;
        u32 senseId;
        u32 dacId;
        i32 row;
    };
    // A target-table row: coarse minimum, fine minimum, target, fine maximum.
    struct tTargetRow {
        u16 coarseMin;
        u16 fineMin;
        u16 target;
        u16 fineMax;
    };
    struct tKind {
        const tAmplifier* amplifiers;
        u32 count;
        const tTargetRow* targets;
        // The first amplifier has no gate DAC and is never adjusted (Tx, Rx).
        bool firstFixed;
    };
    static const tKind kTx;
    static const tKind kRx;
    static const tKind kL2;
    static const tKind kG10;
    static const tTargetRow kAmplifierTargets[8];
    static const tTargetRow kL2Targets[8];

    static void setTxAmpLdos(bool enable, u32 amplifier, tTxMap& map, tStatus& status);
    static void adjustTxAmpBias(u32 amplifier, tTxMap& map, tStatus& status);
    static void resetTxAmpGateDac(u32 amplifier, tTxMap& map, tStatus& status);
    static void setRxAmpLdos(bool enable, u32 amplifier, tRxMap& map, tStatus& status);
    static void adjustRxAmpBias(u32 amplifier, tRxMap& map, tStatus& status);
    static void resetRxAmpGateDac(u32 amplifier, tRxMap& map, tStatus& status);
    static void setL2AmpLdos(bool enable, u32 amplifier, tL2Map& map, tStatus& status);
    static void adjustL2AmpBias(u32 amplifier, tL2Map& map, tStatus& status);
    static void resetL2AmpGateDac(u32 amplifier, tL2Map& map, tStatus& status);
    static void setG10AmpLdos(bool enable, u32 amplifier, tG10Map& map, tStatus& status);
    static void adjustG10AmpBias(u32 amplifier, tG10Map& map, tStatus& status);
    static void resetG10AmpGateDac(u32 amplifier, tG10Map& map, tStatus& status);

    // The same over any amplifier map of the kind given.
    using tMap = arm::DynamicAccessInterfaceBase<tStatus>;
    static void setAmpLdos(const tKind& kind, bool enable, u32 amplifier, tMap& map, tStatus& status);
    static void adjustAmpBias(const tKind& kind, u32 amplifier, tMap& map, tStatus& status);
    static void resetAmpGateDac(const tKind& kind, u32 amplifier, tMap& map, tStatus& status);

    // Temperature readers: the register read now (its cached value after a failure or on an error
    // status), the field sign-extended.
    static i32 readBiasInternalTemperature(tTemperatureMap& map, tStatus& status);
    static i32 readBiasExternalTemperatureLow(tTemperatureMap& map, tStatus& status);
    static i32 readBiasExternalTemperatureHigh(tTemperatureMap& map, tStatus& status);
    static i32 readG10InternalTemperature(tG10TemperatureMap& map, tStatus& status);
    static i32 readG10ExternalTemperature1Low(tG10TemperatureMap& map, tStatus& status);
    static i32 readG10ExternalTemperature1High(tG10TemperatureMap& map, tStatus& status);
    static i32 readG10ExternalTemperature2Low(tG10TemperatureMap& map, tStatus& status);

    // The low `bits` bits of value, sign-extended from the highest of them (1 to 31 bits).
    static i32 signExtend(u32 value, u32 bits);

    // Register access by id: read now (the cached value after a failure), write now (always written).
    static u32 readNow(tMap& map, u32 id, tStatus& status);
    static u32 cached(tMap& map, u32 id);
    static void writeNow(tMap& map, u32 id, u32 value, tStatus& status);
    // Polls bit `bit` of register id every 10 microseconds until it equals expected (-52018 after
    // the time-out).
    static void pollBit(tMap& map, u32 id, u32 bit, u32 expected, u64 timeoutUs, tStatus& status);
};

}  // namespace nVEXAK000
