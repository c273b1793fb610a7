/*
 * Reads a Sulmar head's own sensors through its bias-board registers. The health primitive hands
 * three static field decoders to its shared base, which decides when they run. The power meter
 * registers one listener entry per detector component when it is constructed. It then serves each
 * sample request by finding the component in a fixed table, running one conversion on that board's
 * control register and returning one 16-bit half of a read register. The interrupt primitive
 * decides whether a sensor is present from a fixed list, a board version field or a trial reading
 * through the health primitive.
 */
#include "core/accessories/sulmar/primitives/sulmar_health.h"

#include "core/accessories/sulmar/sulmar_waits.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

namespace {

// Bit 0 of a detector control register: setting it and flushing the register starts one
// conversion.
constexpr u32 kBiasStart = 1u << 0;
// A temperature sum equal to this value makes isTemperatureSensorPresent report the sensor as
// absent.
constexpr i32 kSensorNotFitted = -4096;

// Polls bit 31 of reg until it reads 1 (each read refreshes the cache), without pauses; an abort of
// aborts ends it.
template <typename TRegister>
void waitReady(TRegister& reg, u64 timeoutUs, const nHeadWaits::tAborts* aborts, tStatus& status) {
    // The zero argument is the pause between polls; status receives the time-out or abort result,
    // and callers check isFatal after it.
    nHeadWaits::waitReadyBit(reg, timeoutUs, 0, status, aborts);
}

}  // namespace

// Health primitive.

tSulmarDeviceHealthPrimitive::tSulmarDeviceHealthPrimitive(u8 topologyIndex, tBoardControl* boardControl, tLoRegs* lo,
                                                           tTemperature* rx, tTemperature* tx, tTemperature* l2,
                                                           bool loPresent, bool dualPresent, bool l2Present)
    : tSulmarHealthBase(topologyIndex, boardControl, lo, rx, tx, l2, loPresent, dualPresent, l2Present,
                        {readBiasTemperatureA, readBiasTemperatureB, readBiasTemperatureC},
                        {kConversionTimeoutUs, 0}) {}

// The temperature registers have bits no field uses: all ones is a card that left the bus, no reading.
i32 tSulmarDeviceHealthPrimitive::readBiasTemperatureA(tTemperature& map, tStatus& status) {
    refreshAnswered(map.LocalTemperature, nullptr, status, "A temperature register");
    // Bit 10 is the sign of an 11-bit field (mask 0x7FF): a raw 0x7FF sign-extends to -1, while
    // 0x3FF stays 1023.
    return static_cast<i32>(DeviceHealthUtilities::signExtendField(map.LocalTemperature.value, 0x400, 0x7FF));
}
i32 tSulmarDeviceHealthPrimitive::readBiasTemperatureB(tTemperature& map, tStatus& status) {
    refreshAnswered(map.ExternalTemperature, nullptr, status, "A temperature register");
    // A 13-bit field with sign bit 12: a raw 0x1FFF becomes -1, while 0x0FFF stays 4095.
    return static_cast<i32>(DeviceHealthUtilities::signExtendField(map.ExternalTemperature.value, 0x1000, 0x1FFF));
}
i32 tSulmarDeviceHealthPrimitive::readBiasTemperatureC(tTemperature& map, tStatus& status) {
    // Decoder C refreshes the same register as decoder B and differs only in which half it
    // decodes.
    refreshAnswered(map.ExternalTemperature, nullptr, status, "A temperature register");
    // Shifting right by 16 moves the second 13-bit field to the bottom before the same sign
    // extension.
    return static_cast<i32>(DeviceHealthUtilities::signExtendField(map.ExternalTemperature.value >> 16, 0x1000, 0x1FFF));
}

// Power meter.

namespace {

// The register map a detector lives on; it selects the branch taken in readSample.
enum class tDetectorBoard : u8 { lo, tx, rx, l2 };
// One detector: its component id inside the ComponentUID, its board, which read register holds it
// and which 16-bit half.
struct tDetectorComponent {
    u8 component;
    tDetectorBoard board;
    u8 readRegister;  // index of the read register on its board
    bool high;        // bits 16-31
};
// In registration order.
constexpr tDetectorComponent kDetectorComponents[tSulmarRFPowerMeterPrimitive::kComponentCount] = {
    {135, tDetectorBoard::lo, 0, false}, {136, tDetectorBoard::lo, 0, true},  {120, tDetectorBoard::tx, 0, false},
    {121, tDetectorBoard::tx, 0, true},  {122, tDetectorBoard::tx, 1, false}, {123, tDetectorBoard::tx, 2, true},
    {124, tDetectorBoard::tx, 2, false}, {125, tDetectorBoard::tx, 1, true},  {137, tDetectorBoard::tx, 3, false},
    {129, tDetectorBoard::rx, 0, false}, {130, tDetectorBoard::rx, 0, true},  {131, tDetectorBoard::rx, 1, false},
    {132, tDetectorBoard::rx, 2, true},  {133, tDetectorBoard::rx, 2, false}, {134, tDetectorBoard::rx, 1, true},
    {127, tDetectorBoard::l2, 0, false}, {126, tDetectorBoard::l2, 0, true},
};
// The listener kind and setting id written into every registered detector entry.
constexpr u32 kDetectorListenerKind = 2;
constexpr u32 kDetectorPrimitiveId = 12;

// One conversion: ready, start, ready (detector time-out); clearStart drops the start bit from the cache.
template <typename TRegister>
void convert(TRegister& ctrl, u64 timeoutUs, bool clearStart, const nHeadWaits::tAborts* aborts, tStatus& status) {
    // The first wait holds until any earlier conversion has finished before the start bit is set.
    waitReady(ctrl, timeoutUs, aborts, status);
    if (status.isFatal()) return;
    // Sets the start bit on top of the cached control value and leaves its other bits as they
    // were.
    ctrl.store(ctrl.value | kBiasStart);
    ctrl.flush(status, true);
    if (status.isFatal()) return;
    // With clearStart false (the LO control register), the cached value keeps bit 0 set after the
    // write.
    if (clearStart) ctrl.value &= ~kBiasStart;
    // The second wait holds until the conversion finishes, so the read register read next holds a
    // fresh result.
    waitReady(ctrl, timeoutUs, aborts, status);
}

// Both halves are readings: all ones may be two legal readings, so the card's presence decides.
template <typename TRegister>
u32 half(TRegister& reg, bool high, const nHeadWaits::tAborts* aborts, tStatus& status) {
    refreshAnswered(reg, nHeadWaits::presenceOf(aborts), status, "A power detector reading");
    // Example: a register value of 0x12345678 gives 0x1234 as the high half and 0x5678 as the low
    // half.
    return high ? reg.value >> 16 : reg.value & 0xFFFF;
}

}  // namespace

// Pointers and presence flags are stored as given; a null pointer or a false flag makes readSample
// skip that board.
tSulmarRFPowerMeterPrimitive::tSulmarRFPowerMeterPrimitive(u8 topologyIndex, tLoRegs* lo, tRxDetectors* rx,
                                                           tTxDetectors* tx, tL2Detectors* l2, bool loPresent,
                                                           bool rxPresent, bool txPresent, bool l2Present,
                                                           PrimitiveManagerCommon::ListenerEntries& entries,
                                                           tStatus& status)
    : lo_(lo),
      rx_(rx),
      tx_(tx),
      l2_(l2),
      loPresent_(loPresent),
      rxPresent_(rxPresent),
      txPresent_(txPresent),
      l2Present_(l2Present),
      detectorTimeoutMs_(kDetectorTimeoutMs) {
    // An already fatal status registers nothing. A failed push stops registration, and the entries
    // pushed before it stay in entries.
    if (status.isFatal()) return;
    // Head positions 0 and 1 get groups 1024 and 1025; every other position registers its
    // detectors under group 0.
    const u16 group = groupOf(topologyIndex);
    for (const tDetectorComponent& c : kDetectorComponents) {
        cbak::iPrimitive::PrimitiveListenerData entry{};
        entry.uid = ConfigV1ki::ComponentUID{group, c.component, 0};
        entry.kind = kDetectorListenerKind;
        entry.index = 0;
        entry.settingId = kDetectorPrimitiveId;
        entries.push_back(entry, status);
        if (status.isFatal()) return;
    }
}

// A single sample with no component given is not served: any non-fatal status becomes not-found.
void tSulmarRFPowerMeterPrimitive::getSample(tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
}

void tSulmarRFPowerMeterPrimitive::readSample(const ConfigV1ki::ComponentUID& uid, i32& sample, tStatus& status) {
    // Only the two head-position groups are served; a uid from any other group, including 0, is
    // refused before the table is searched.
    if (uid.group != 1024 && uid.group != 1025) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    const tDetectorComponent* found = nullptr;
    // The scan covers the whole table and keeps the last match; the component ids in the table are
    // unique, so at most one entry matches.
    for (const tDetectorComponent& c : kDetectorComponents)
        if (c.component == uid.component) found = &c;
    if (found == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    // The millisecond setting is converted to microseconds: 1000 ms gives 1,000,000 us for each of
    // the two ready waits.
    const u64 timeoutUs = u64{detectorTimeoutMs_} * 1000;
    const u32 r = found->readRegister;
    u32 value = 0;
    switch (found->board) {
        case tDetectorBoard::lo:
            // A board that is not built in, or has no register map, returns with both sample and
            // status left untouched.
            if (!loPresent_ || lo_ == nullptr) return;
            // The LO detectors use their own control and read register pair, and they keep the
            // start bit in the cache.
            convert(lo_->LoPowerDetectorsCtrl2, timeoutUs, false, aborts_, status);
            value = half(lo_->LoPowerDetectorsRead2, found->high, aborts_, status);
            break;
        case tDetectorBoard::tx: {
            if (!txPresent_ || tx_ == nullptr) return;
            convert(tx_->PowerDetectorsCtrl, timeoutUs, true, aborts_, status);
            // Read-register index 3 (component 137) reaches PowerDetectorsRead3, and so would any
            // index above 2.
            auto& reg = r == 0 ? tx_->PowerDetectorsRead0
                        : r == 1 ? tx_->PowerDetectorsRead1
                        : r == 2 ? tx_->PowerDetectorsRead2
                                 : tx_->PowerDetectorsRead3;
            value = half(reg, found->high, aborts_, status);
            break;
        }
        case tDetectorBoard::rx: {
            if (!rxPresent_ || rx_ == nullptr) return;
            convert(rx_->PowerDetectorsCtrl, timeoutUs, true, aborts_, status);
            // The Rx board has three read registers: indexes 0 and 1 pick their own, and any other
            // index picks Read2.
            auto& reg = r == 0 ? rx_->PowerDetectorsRead0 : r == 1 ? rx_->PowerDetectorsRead1 : rx_->PowerDetectorsRead2;
            value = half(reg, found->high, aborts_, status);
            break;
        }
        case tDetectorBoard::l2:
            if (!l2Present_ || l2_ == nullptr) return;
            convert(l2_->PowerDetectorsCtrl, timeoutUs, true, aborts_, status);
            value = half(l2_->L2PowerDetectorsRead, found->high, aborts_, status);
            break;
    }
    // The sample is written only if neither the conversion nor the read failed, so a failure
    // leaves the caller's value unchanged.
    if (status.isNotFatal()) sample = static_cast<i32>(value);
}

void tSulmarRFPowerMeterPrimitive::getSamples(const ConfigV1ki::ComponentUID& uid, i32* samples, u32 count,
                                              tStatus& status) {
    // A zero count returns before the buffer is checked, so a null buffer with count 0 is
    // accepted.
    if (status.isFatal() || count == 0) return;
    if (samples == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // A board that is not built in leaves the value as it was: 0 on the first sample.
    i32 sample = 0;
    // Each element runs readSample again, one conversion per element. The local sample carries
    // over between elements, so an absent board fills every slot with 0.
    for (u32 i = 0; i < count; ++i) {
        readSample(uid, sample, status);
        if (status.isFatal()) return;
        samples[i] = sample;
    }
}

// Interrupt primitive.

bool tSulmarIrqPrimitive::isTemperatureSensorPresent(u32 sensor, tStatus& status) {
    // Only sensor numbers 46 to 71 can be present; a fatal status answers false without reading
    // anything.
    if (status.isFatal() || sensor < 46 || sensor > 71) return false;
    switch (sensor) {
        // These sensors are reported present without any register read.
        case 46: case 47: case 48: case 49: case 54: case 55: case 60: case 61: case 66: case 67:
            return true;
        case 50: case 51: {
            if (maps_->loBias() == nullptr) return false;
            auto& versions = maps_->loBias()->LoBiasRegsWin.LO_BoardsVersions;
            // A separate status keeps a failed version read out of the caller's status.
            tStatus read(status.getStructureSize());
            versions.refresh(read);  // after a failed read the cached value answers
            // Bits 16-19 of the LO board version register; any non-zero version counts as the
            // sensor being fitted.
            return ((versions.value >> 16) & 0xF) != 0;
        }
        case 52: case 53: case 64:
            // These sensors are always reported absent on this head.
            return false;
        default: {
            i32 sum = 0;
            i32 divisor = 1;
            // Any other sensor in range is read once, and errors from that reading go to the
            // caller's status.
            health_->getTemperature(sensor, 1, sum, divisor, status);
            return sum != kSensorNotFitted;
        }
    }
}

void tSulmarIrqPrimitive::sampleTemperature(u32 sensor, tStatus& status) {
    if (status.isFatal() || health_ == nullptr) return;
    i32 sum = 0;
    i32 divisor = 1;
    // The sum and divisor are discarded; the call matters only for the read itself and the status
    // it sets.
    health_->getTemperature(sensor, 1, sum, divisor, status);
}

}  // namespace nVEXAK000
