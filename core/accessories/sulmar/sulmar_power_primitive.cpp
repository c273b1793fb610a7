/*
 * Runs power sequencing for a Sulmar head's boards. powerUp powers the PnC rails and the fan, then
 * the LO bias board, the tx and rx dual-bias boards with their detectors and amplifier banks, and
 * the L2 bias board with its amplifiers and LED. A feature toggle gates each of those bias boards,
 * and the ready LED is set last. powerDown takes the boards down in reverse, each step on its own
 * status so none is skipped. checkPowerStatus reads back the group statuses filled during
 * power-up. The bank structs give powerUpBank, powerDownBank and readjustBank one interface over
 * the three amplifier banks.
 */
#include "core/accessories/sulmar/sulmar_power_primitive.h"

#include "core/accessories/sulmar/sulmar_waits.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"

namespace nVEXAK000 {

namespace {
// kLedPoweredUp and kLedPoweringDown are bits of the power-control LED register; kDetectorsPowered
// is a bit of each dual board's detector control, and kLockDisable a bit of each bank's global
// lock-disable register.
constexpr u32 kLedPoweredUp = 1u << 0;
constexpr u32 kLedPoweringDown = 1u << 1;
constexpr u32 kDetectorsPowered = 1u << 1;
constexpr u32 kLockDisable = 1u << 0;
constexpr u32 kL2LedUp = 0x55;    // bits 0, 2, 4, 6 set; 1, 3, 5, 7 clear
constexpr u32 kL2LedDown = 0xAA;  // the opposite
// What a register of an unreachable board reads: all ones, or the bus-failure word.
constexpr u32 kBusFailureWord = 0xE8808801;

// Runs step on a fresh status and merges it into status: every step runs, the first error is kept.
template <typename TStep>
void freshStep(tStatus& status, TStep&& step) {
    tStatus local;
    step(local);
    status.merge(local);
}

// Logs at info level: a board skipped by a toggle is not a failure and sets no status.
void logSkip(const char* line) {
    const qosdbg_Location location = QO_DEBUG_LOCATION();
    qosdbg_printfLevelAt(kQosdbgLevelInfo, &location, "%s", line);
}
}  // namespace

// The three amplifier banks: their map, size, per-amplifier operations and group status.
struct tSulmarTxBank {
    using tMap = tSulmarAmpHelper::tTxMap;
    static constexpr u32 kCount = tSulmarAmpHelper::kTxAmplifiers;
    static tMap* map(tSulmarPowerPrimitive& p) { return &p.regMaps_->txBias()->TxBiasAmplifiersWin; }
    // Tx and rx share dualBiasStatus_, so checkPowerStatus reports a failure of either as one
    // DualBias failure.
    static tStatus& group(tSulmarPowerPrimitive& p) { return p.dualBiasStatus_; }
    static void clear(u32 i, tMap& m, tStatus& s) { tSulmarAmpHelper::clearTxAmpGateBias(i, m, s); }
    static void ldo(bool on, u32 i, tMap& m, tStatus& s) { tSulmarAmpHelper::setTxAmpLdoEnables(on, i, m, s); }
    static void adjust(tSulmarPowerPrimitive& p, u32 i, tMap& m, tStatus& s) {
        tSulmarAmpHelper::adjustTxAmpGateBias(i, m, p.amplifierFlag(), s);
    }
    // A bank counts as built only when its board's link toggle is on; readjustAmplifierBias skips
    // banks that are not built.
    static bool built() { return featureToggleZR1LinkDualBias(); }
};
struct tSulmarRxBank {
    using tMap = tSulmarAmpHelper::tRxMap;
    static constexpr u32 kCount = tSulmarAmpHelper::kRxAmplifiers;
    static tMap* map(tSulmarPowerPrimitive& p) { return &p.regMaps_->rxBias()->RxBiasAmplifiersWin; }
    static tStatus& group(tSulmarPowerPrimitive& p) { return p.dualBiasStatus_; }
    static void clear(u32 i, tMap& m, tStatus& s) { tSulmarAmpHelper::clearRxAmpGateBias(i, m, s); }
    static void ldo(bool on, u32 i, tMap& m, tStatus& s) { tSulmarAmpHelper::setRxAmpLdoEnables(on, i, m, s); }
    static void adjust(tSulmarPowerPrimitive& p, u32 i, tMap& m, tStatus& s) {
        tSulmarAmpHelper::adjustRxAmpGateBias(i, m, p.amplifierFlag(), s);
    }
    static bool built() { return featureToggleZR1LinkDualBias(); }
};
struct tSulmarL2Bank {
    using tMap = tSulmarAmpHelper::tL2Map;
    static constexpr u32 kCount = tSulmarAmpHelper::kL2Amplifiers;
    static tMap* map(tSulmarPowerPrimitive& p) { return &p.regMaps_->l2Bias()->L2BiasAmplifiersWin; }
    // L2 has its own group status and toggle, and its gate-bias search takes no amplifier flag.
    static tStatus& group(tSulmarPowerPrimitive& p) { return p.l2BiasStatus_; }
    static void clear(u32 i, tMap& m, tStatus& s) { tSulmarAmpHelper::clearL2AmpGateBias(i, m, s); }
    static void ldo(bool on, u32 i, tMap& m, tStatus& s) { tSulmarAmpHelper::setL2AmpLdoEnables(on, i, m, s); }
    static void adjust(tSulmarPowerPrimitive&, u32 i, tMap& m, tStatus& s) {
        tSulmarAmpHelper::adjustL2AmpGateBias(i, m, s);
    }
    static bool built() { return featureToggleZR1LinkL2Bias(); }
};

tSulmarPowerPrimitive::tSulmarPowerPrimitive(tSulmarRegMapSupport* regMaps, const u64* identity,
                                             tSulmarDeviceCapabilities* capabilities)
    : regMaps_(regMaps), identity_(identity), capabilities_(capabilities) {}

int tSulmarPowerPrimitive::rf() const {
    // Word 1 carries the valid flag above the port.
    if (identity_ != nullptr) return static_cast<int>(identity_[1] & 0xFF);
    // Without identity words the map set's rf index is used, or 0 when there are no maps; in this
    // code the value only labels log lines.
    return regMaps_ != nullptr ? regMaps_->rfIndex() : 0;
}

bool tSulmarPowerPrimitive::amplifierFlag() const {
    // False without a capability record; otherwise true when the record's amplifier target field
    // is nonzero. Only the tx and rx gate-bias searches take it.
    return capabilities_ != nullptr && capabilities_->field(kAmplifierTargetKey) != 0;
}

bool tSulmarPowerPrimitive::haveMaps(tStatus& status) const {
    // Checked first by powerUp, powerDown and readjustAmplifierBias. A missing power-control
    // composite gives invalid parameter, and checkBiasComposites can fail the rest.
    if (status.isFatal()) return false;
    if (regMaps_ == nullptr || regMaps_->pwrCtrl() == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    regMaps_->checkBiasComposites(status);
    return status.isNotFatal();
}

void tSulmarPowerPrimitive::waitMilliseconds(u64 milliseconds) { nSulmarWaits::sleepMilliseconds(milliseconds); }

template <typename TBank>
void tSulmarPowerPrimitive::powerUpBank(tStatus& status) {
    // Every gate bias is cleared before the lock is released. Then each amplifier in turn gets its
    // LDO on and its gate bias searched. A failure undoes only that amplifier, turning its LDO off
    // or clearing its gate on a dropped status, and ends the loop. Earlier amplifiers stay on, so
    // the callers power the whole bank down.
    if (status.isFatal()) return;
    auto& map = *TBank::map(*this);
    for (u32 i = 0; i < TBank::kCount; ++i) TBank::clear(i, map, status);
    if (status.isFatal()) return;
    map.AmpBiasGlobalLockDisable.store(map.AmpBiasGlobalLockDisable.value | kLockDisable);
    map.AmpBiasGlobalLockDisable.flush(status, true);
    for (u32 i = 0; i < TBank::kCount && status.isNotFatal(); ++i) {
        TBank::ldo(true, i, map, status);
        if (status.isFatal()) {
            tStatus dropped;
            TBank::ldo(false, i, map, dropped);
            break;
        }
        TBank::adjust(*this, i, map, status);
        if (status.isFatal()) {
            tStatus dropped;
            TBank::clear(i, map, dropped);
            break;
        }
    }
    // The bank's outcome goes into its group status for checkPowerStatus; this line is reached
    // only once the clearing loop has passed.
    TBank::group(*this).merge(status);
}

template <typename TBank>
void tSulmarPowerPrimitive::powerDownBank(tStatus& status) {
    // The reverse of powerUpBank. Every amplifier has its gate cleared and its LDO turned off,
    // each on a fresh status so one failure skips nothing. The lock-disable bit is cleared only
    // after all of them.
    if (status.isFatal()) return;
    auto& map = *TBank::map(*this);
    for (u32 i = 0; i < TBank::kCount; ++i) {
        freshStep(status, [&](tStatus& s) { TBank::clear(i, map, s); });
        freshStep(status, [&](tStatus& s) { TBank::ldo(false, i, map, s); });
    }
    freshStep(status, [&](tStatus& s) {
        map.AmpBiasGlobalLockDisable.store(map.AmpBiasGlobalLockDisable.value & ~kLockDisable);
        map.AmpBiasGlobalLockDisable.flush(s, true);
    });
}

void tSulmarPowerPrimitive::_powerUpTxAmplifiers(tStatus& status) { powerUpBank<tSulmarTxBank>(status); }
void tSulmarPowerPrimitive::_powerUpRxAmplifiers(tStatus& status) { powerUpBank<tSulmarRxBank>(status); }
void tSulmarPowerPrimitive::_powerUpL2Amplifiers(tStatus& status) { powerUpBank<tSulmarL2Bank>(status); }
void tSulmarPowerPrimitive::_powerDownTxAmplifiers(tStatus& status) { powerDownBank<tSulmarTxBank>(status); }
void tSulmarPowerPrimitive::_powerDownRxAmplifiers(tStatus& status) { powerDownBank<tSulmarRxBank>(status); }
void tSulmarPowerPrimitive::_powerDownL2Amplifiers(tStatus& status) { powerDownBank<tSulmarL2Bank>(status); }

void tSulmarPowerPrimitive::powerUp(tStatus& status) {
    if (status.isFatal()) return;
    // With power-on disabled by the toggle, no register is touched and status stays clear.
    if (featureToggleZR1PowerOnDisabled()) {
        logSkip("ZR1 power on disabled through feature toggle");
        return;
    }
    if (!haveMaps(status)) return;
    // A PnC failure stops power-up before the fan and every bias board.
    _powerUpPnC(status);
    if (status.isFatal()) return;
    {
        // The fan runs on its own status so that a fan failure can drop the rails before the error
        // reaches status; the later steps then run with that failure already in status.
        tStatus fan;
        _powerUpBoardControlAndFan(fan);
        // Rails without a running fan are not left on until the next shutdown.
        if (fan.isFatal()) dropRailsAfterFanFailure();
        status.merge(fan);
    }
    if (featureToggleZR1LinkLoBias()) {
        _powerUpLoBias(status);
    } else {
        logSkip("ZR1 link lo bias feature toggle not enabled  -- skipping lo bias power on");
    }
    if (featureToggleZR1LinkDualBias()) {
        auto& tx = *regMaps_->txBias();
        auto& rx = *regMaps_->rxBias();
        // For each dual board: main supplies, then the detector power bit, then the amplifier
        // bank. A bank that fails is powered down whole on a dropped status, while its error stays
        // in status. Rx runs after tx with whatever status tx left.
        auto dualBoard = [&](tDualSupplyMap& supplies, auto& detectors, void (tSulmarPowerPrimitive::*up)(tStatus&),
                             void (tSulmarPowerPrimitive::*down)(tStatus&)) {
            _powerUpDualBias(supplies, status);
            if (status.isNotFatal()) {
                detectors.store(detectors.value | kDetectorsPowered);
                detectors.flush(status, true);
            }
            if (featureToggleZR1BiasAmplifiers() && status.isNotFatal()) {
                (this->*up)(status);
                if (status.isFatal()) {
                    tStatus dropped;
                    (this->*down)(dropped);
                }
            }
        };
        dualBoard(tx.BiasMainPowerSupplyWin, tx.TxBiasDetectorsWin.PowerDetectorsCtrl,
                  &tSulmarPowerPrimitive::_powerUpTxAmplifiers, &tSulmarPowerPrimitive::_powerDownTxAmplifiers);
        dualBoard(rx.BiasMainPowerSupplyWin, rx.RxBiasDetectorsWin.PowerDetectorsCtrl,
                  &tSulmarPowerPrimitive::_powerUpRxAmplifiers, &tSulmarPowerPrimitive::_powerDownRxAmplifiers);
    } else {
        logSkip("ZR1 link dual bias feature toggle not enabled  -- skipping dual bias power on");
    }
    if (featureToggleZR1LinkL2Bias()) {
        _powerUpL2Bias(status);
        if (featureToggleZR1BiasAmplifiers() && status.isNotFatal()) {
            _powerUpL2Amplifiers(status);
            if (status.isFatal()) {
                tStatus dropped;
                _powerDownL2Amplifiers(dropped);
            }
        }
        if (status.isNotFatal()) {
            auto& led = regMaps_->l2Bias()->L2BiasLedWin.L2BiasLed;
            // Only the low byte of the L2 LED register changes: a cached 0x1234AA becomes 0x123400
            // | 0x55 = 0x123455.
            led.store((led.value & ~0xFFu) | kL2LedUp);
            led.flush(status, true);
        }
    } else {
        logSkip("ZR1 link l2 bias feature toggle not enabled  -- skipping l2 bias power on");
    }
    // The ready LED is set only if every step before it succeeded.
    if (status.isNotFatal()) {
        auto& led = regMaps_->pwrCtrl()->BoardControlRegMapWin.LedActiveReady;
        led.store(led.value | kLedPoweredUp);
        led.flush(status, true);
    }
}

void tSulmarPowerPrimitive::powerDown(tStatus& status) {
    // Steps collect into result, which is merged into status only at the end, so an error the
    // caller already held skips nothing.
    tStatus result;
    // Without the maps nothing is powered down; only the map error is reported.
    if (!haveMaps(result)) {
        status.merge(result);
        return;
    }
    freshStep(result, [&](tStatus& s) {
        auto& led = regMaps_->pwrCtrl()->BoardControlRegMapWin.LedActiveReady;
        led.store(led.value | kLedPoweringDown);
        led.flush(s, true);
    });
    // Boards come down in the reverse order of power-up. First L2, then the rx and then the tx
    // dual-bias boards (amplifiers, detectors, supplies each), then LO. The PnC supply word is
    // cleared last, which also removes fan power.
    if (featureToggleZR1LinkL2Bias()) {
        // The L2 LED write is skipped once an earlier step has failed, unlike the freshStep calls,
        // which always run.
        if (result.isNotFatal()) {
            auto& led = regMaps_->l2Bias()->L2BiasLedWin.L2BiasLed;
            led.store((led.value & ~0xFFu) | kL2LedDown);
            led.flush(result, true);
        }
        freshStep(result, [&](tStatus& s) { _powerDownL2Amplifiers(s); });
        freshStep(result, [&](tStatus& s) { _powerDownL2Bias(s); });
    } else {
        logSkip("ZR1 link l2 bias feature toggle not enabled  -- skipping l2 bias power down");
    }
    if (featureToggleZR1LinkDualBias()) {
        auto& tx = *regMaps_->txBias();
        auto& rx = *regMaps_->rxBias();
        auto detectorsOff = [](auto& detectors, tStatus& s) {
            detectors.store(detectors.value & ~kDetectorsPowered);
            detectors.flush(s, true);
        };
        freshStep(result, [&](tStatus& s) { _powerDownRxAmplifiers(s); });
        freshStep(result, [&](tStatus& s) { detectorsOff(rx.RxBiasDetectorsWin.PowerDetectorsCtrl, s); });
        freshStep(result, [&](tStatus& s) { _powerDownDualBias(rx.BiasMainPowerSupplyWin, s); });
        freshStep(result, [&](tStatus& s) { _powerDownTxAmplifiers(s); });
        freshStep(result, [&](tStatus& s) { detectorsOff(tx.TxBiasDetectorsWin.PowerDetectorsCtrl, s); });
        freshStep(result, [&](tStatus& s) { _powerDownDualBias(tx.BiasMainPowerSupplyWin, s); });
    } else {
        logSkip("ZR1 link dual bias feature toggle not enabled  -- skipping dual bias power down");
    }
    if (featureToggleZR1LinkLoBias()) {
        freshStep(result, [&](tStatus& s) { _powerDownLoBias(s); });
    } else {
        logSkip("ZR1 link lo bias feature toggle not enabled  -- skipping lo bias power down");
    }
    freshStep(result, [&](tStatus& s) { _powerDownPnC(s); });
    status.merge(result);
}

void tSulmarPowerPrimitive::checkPowerStatus(tStatus& status) const {
    // A PnC failure is reported alone; the bias groups are not examined in that case.
    status.merge(pncStatus_);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Sulmar PnC power failure");
        return;
    }
    struct tGroup {
        const tStatus* status;
        const char* line;
    };
    const tGroup groups[] = {{&loBiasStatus_, "Sulmar LoBias power failure"},
                             {&dualBiasStatus_, "Sulmar DualBias power failure"},
                             {&l2BiasStatus_, "Sulmar L2Bias power failure"}};
    for (const tGroup& group : groups) {
        // The group statuses are const members, so each is copied before merging. Every failed
        // group is logged, not just the first.
        tStatus copy = *group.status;
        if (copy.isFatal()) QO_PRINT_AT(kQosdbgLevelError, "%s", group.line);
        status.merge(copy);
    }
}

// One pass: every amplifier of the bank searched again; at the first failure that amplifier's gate
// DAC is cleared on a dropped status and the pass ends. False when the pass failed.
template <typename TBank>
bool tSulmarPowerPrimitive::readjustBank(tStatus& status) {
    auto& map = *TBank::map(*this);
    for (u32 i = 0; i < TBank::kCount; ++i) {
        TBank::adjust(*this, i, map, status);
        if (status.isFatal()) {
            tStatus dropped;
            TBank::clear(i, map, dropped);
            return false;
        }
    }
    return true;
}

void tSulmarPowerPrimitive::readjustAmplifierBias(tStatus& status) {
    // Does nothing when the amplifier toggle is off. Otherwise the maps are checked and the record
    // is read again if needed before any board is touched.
    if (status.isFatal() || !featureToggleZR1BiasAmplifiers()) return;
    if (!haveMaps(status)) return;
    // The adjustment reads the record's amplifier target.
    if (capabilities_ != nullptr) capabilities_->readAgainIfLeftUnread(status);
    if (status.isFatal()) return;
    // Only boards built into this driver are asked; one that cannot be reached (its read fails, or
    // answers all ones or the bus-failure word) counts as not powered.
    auto powered = [](auto& map) {
        tStatus readStatus;
        map.AmpBiasGlobalLockDisable.refresh(readStatus);
        if (readStatus.isFatal()) return false;
        const u32 value = map.AmpBiasGlobalLockDisable.value;
        return value != 0xFFFFFFFFu && value != kBusFailureWord && (value & kLockDisable) != 0;
    };
    bool allPowered = true;
    // powered() is evaluated before && allPowered, so every built board is read even after one has
    // already failed.
    if (tSulmarTxBank::built()) allPowered = powered(*tSulmarTxBank::map(*this)) && allPowered;
    if (tSulmarRxBank::built()) allPowered = powered(*tSulmarRxBank::map(*this)) && allPowered;
    if (tSulmarL2Bank::built()) allPowered = powered(*tSulmarL2Bank::map(*this)) && allPowered;
    // One unpowered built board stops the whole readjustment with invalid parameter before any
    // amplifier is touched.
    if (!allPowered) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // A failed pass ends the run: later passes would only touch amplifiers they cannot adjust.
    if (tSulmarTxBank::built() && !readjustBank<tSulmarTxBank>(status)) return;
    if (tSulmarRxBank::built() && !readjustBank<tSulmarRxBank>(status)) return;
    if (tSulmarL2Bank::built()) readjustBank<tSulmarL2Bank>(status);
}

}  // namespace nVEXAK000
