/*
 * Reads, programs and start-up-checks the four temperature sensors. Sensor ids map to indices 0 to
 * 3 (transmit IF LO, receive IF LO, transmit IF, receive IF), and readSensor turns an index into a
 * refresh of that sensor's register. readTemperatures sums decoded readings for the caller to
 * divide. checkTemperatureSensors first writes the thresholds, then polls all four sensors in
 * passes until enough good passes in a row or a failure. The three public operations return at
 * once when the status already holds an error.
 */
#include "core/primitives/bringup/tessor_device_health.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

namespace {

// The 13-bit reading and threshold field, bits 12:0.
constexpr u32 kFieldMask = 0x1FFF;
// Bit 16 of a reading; when set, isGood rejects it.
constexpr u32 kSensorFlag = 1u << 16;
constexpr i32 kLowestCelsius = -55;
constexpr i32 kHighestCelsius = 150;
// Readings are in 1/16 degree, so 1440 counts is 90 degrees.
constexpr i32 kCountsPerDegree = 16;

// Sensor order of the check and of the thresholds: transmit IF LO, receive IF LO, transmit IF, receive IF.
constexpr u32 kSensorCount = 4;

template <typename TRegister>
void writeThresholds(TRegister& reg, u32 upper, u32 lower, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // Upper goes in bits 28:16 and lower in 12:0, other cached bits kept; 1440 and 1360 give
    // 0x05A00550 in those fields.
    const u32 fields = (kFieldMask << 16) | kFieldMask;
    reg.store((reg.value & ~fields) | ((upper & kFieldMask) << 16) | (lower & kFieldMask));
    // true: written out whether or not the cache changed.
    reg.flush(status, true);
}

}  // namespace

tTessorDeviceHealthPrimitive::tTessorDeviceHealthPrimitive(
    nIfLoMonitorRegMap::tIfLoMonitorRegMap& transmitIfLo, nIfLoMonitorRegMap::tIfLoMonitorRegMap& receiveIfLo,
    nMonitorRegMap::tMonitorRegMap& transmitIf, nMonitorRegMap::tMonitorRegMap& receiveIf)
    : upperThreshold(kUpperThreshold),
      lowerThreshold(kLowerThreshold),
      transmitIfLo_(transmitIfLo),
      receiveIfLo_(receiveIfLo),
      transmitIf_(transmitIf),
      receiveIf_(receiveIf) {}

u32 tTessorDeviceHealthPrimitive::readSensor(u32 index, nQOAPALS100::tStatus& status) {
    // Index 3 and any larger value read the receive IF sensor; callers pass only 0 to 3.
    switch (index) {
        case 0:
            transmitIfLo_.TemperatureReading.refresh(status);
            return transmitIfLo_.TemperatureReading.value;
        case 1:
            receiveIfLo_.TemperatureReading.refresh(status);
            return receiveIfLo_.TemperatureReading.value;
        case 2:
            transmitIf_.TempSenseReader.refresh(status);
            return transmitIf_.TempSenseReader.value;
        default:
            receiveIf_.TempSenseReader.refresh(status);
            return receiveIf_.TempSenseReader.value;
    }
}

bool tTessorDeviceHealthPrimitive::isGood(u32 raw) const {
    // The compare is unsigned, so a reading below 0 degrees has bit 12 set and is never below
    // 1360; e.g. -1 degree is 0x1FF0 (8176), while 80 degrees (1280) with bit 16 clear is good.
    return (raw & kFieldMask) < lowerThreshold && (raw & kSensorFlag) == 0;
}

void tTessorDeviceHealthPrimitive::readTemperatures(u32 sensorId, u32 count, i32& sum, u32& divisor,
                                                    nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // Checked before any read, so a count that is too large leaves sum and divisor untouched.
    if (static_cast<u64>(count) > kMaxReadCount) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // A divisor of 0 tells the caller there is nothing to divide; sum is left as passed in.
    if (count == 0) {
        divisor = 0;
        return;
    }
    // Maps the public sensor id to a readSensor index; an unknown id reads nothing.
    u32 index = 0;
    switch (sensorId) {
        case kTransmitIfLo:
            index = 0;
            break;
        case kReceiveIfLo:
            index = 1;
            break;
        case kTransmitIf:
            index = 2;
            break;
        case kReceiveIf:
            index = 3;
            break;
        default:
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
    }
    for (u32 i = 0; i < count; ++i) {
        const u32 raw = readSensor(index, status);
        // Bits 13-15 and 17-31 belong to no field: all ones is a card that left the bus, no reading.
        if (status.isNotFatal() && raw == 0xFFFFFFFF) QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        if (status.isFatal()) return;
        // Each value is added as it is decoded, so a failure after some readings leaves those in
        // sum and divisor unwritten.
        const i32 value = DeviceHealthUtilities::decodeAndCheckAdcField(
            raw, kFieldMask, kLowestCelsius, kHighestCelsius, kCountsPerDegree, status);
        if (status.isFatal()) return;
        sum += value;
    }
    // E.g. count 8 gives divisor 128, so sum / divisor is whole degrees.
    divisor = static_cast<u32>(static_cast<u64>(count) * kCountsPerDegree);
}

void tTessorDeviceHealthPrimitive::programThresholds(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    writeThresholds(transmitIfLo_.TemperatureLimits, upperThreshold, lowerThreshold, status);
    writeThresholds(receiveIfLo_.TemperatureLimits, upperThreshold, lowerThreshold, status);
    writeThresholds(transmitIf_.TempSenseSetup, upperThreshold, lowerThreshold, status);
    writeThresholds(receiveIf_.TempSenseSetup, upperThreshold, lowerThreshold, status);
}

void tTessorDeviceHealthPrimitive::checkTemperatureSensors(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    programThresholds(status);
    // goodPasses counts consecutive all-good passes; once one pass is good, any later bad pass
    // fails the check.
    u32 goodPasses = 0;
    u32 passes = 0;
    bool lastPassBad = false;
    bool failed = false;
    for (;;) {
        // A read error does not end the check: the later reads are skipped and the cached values judged.
        bool allGood = true;
        for (u32 index = 0; index < kSensorCount; ++index) {
            if (!isGood(readSensor(index, status))) allGood = false;
        }
        if (allGood) {
            // The fourth good pass in a row returns without a sleep, since goodPasses holds only
            // the earlier three.
            if (goodPasses == kGoodPassesNeeded - 1) return;
            ++goodPasses;
            lastPassBad = false;
        } else {
            if (goodPasses > 0) {
                failed = true;
                break;
            }
            lastPassBad = true;
        }
        bringup::sleepMilliseconds(kPassIntervalMilliseconds);
        ++passes;
        // passes counts completed sleeps, so bad passes from the start fail after the twelfth,
        // about 3 s in; a good pass clears lastPassBad, and a bad pass after it fails through the
        // branch above.
        if (passes >= kBadPassLimit && lastPassBad) {
            failed = true;
            break;
        }
    }
    // Only a failure prints and sets the status; a read error already in the status is left as it
    // is.
    if (failed) {
        QO_PRINT_AT(kQosdbgLevelError, "Invalid temperatures detected from temperature sensors.");
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
}

}  // namespace nVEXAK000
