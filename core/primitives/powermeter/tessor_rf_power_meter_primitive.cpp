/*
 * Serves raw readings of the ten power-meter points and moves sample lists out to a caller. The
 * constructor registers one listener entry per point in kListenerOrder. Each reading goes
 * getSamples → getSample → readDetector: readDetector maps the component number to a register, and
 * for an mmWave point it first selects the ADC channel. getSamplesForCaller caps the count,
 * zero-fills a kernel buffer, lets the composite manager fill it and copies it to the caller's
 * address.
 */
#include "core/primitives/powermeter/tessor_rf_power_meter_primitive.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/platform/presence.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

// The listener order of the ten points and each one's side (0 receive, 1 transmit).
struct Point {
    // The component number within group kGroup; readDetector's case labels use the same numbers.
    u8 component;
    u32 side;
};
// The entries are appended in this order, and each side value becomes the third field of its
// PrimitiveListenerData.
constexpr Point kListenerOrder[tTessorRFPowerMeterPrimitive::kPointCount] = {
    {241, 1}, {243, 0}, {211, 1}, {221, 0}, {212, 1}, {222, 0}, {216, 0}, {217, 0}, {226, 1}, {227, 1},
};

// Only bits 15:0 are kept: a register word of 0x0001ABCD reads as 0xABCD.
constexpr u32 kValueMask = 0xFFFFu;

// The masked value is returned whatever refreshAnswered reported, so callers check status before
// using it.
template <typename TRegister>
u32 readLow16(TRegister& reg, const iDevicePresence* presence, tStatus& status) {
    refreshAnswered(reg, presence, status, "A power detector reading");
    return reg.value & kValueMask;
}

}  // namespace

tTessorRFPowerMeterPrimitive::tTessorRFPowerMeterPrimitive(IfLoMonitor* transmitIfLo, IfLoMonitor* receiveIfLo,
                                                           MmWaveLo* mmWaveA, MmWaveLo* mmWaveB, IfMonitor* transmitIf,
                                                           IfMonitor* receiveIf,
                                                           qohtl::Vector<PrimitiveListenerData>& listeners,
                                                           tStatus& status)
    : transmitIfLo_(transmitIfLo),
      receiveIfLo_(receiveIfLo),
      mmWaveA_(mmWaveA),
      mmWaveB_(mmWaveB),
      transmitIf_(transmitIf),
      receiveIf_(receiveIf) {
    // A fatal status stops the loop, and the entries already appended stay in the vector.
    for (const Point& p : kListenerOrder) {
        if (status.isFatal()) return;
        listeners.push_back(PrimitiveListenerData{ConfigV1ki::ComponentUID{kGroup, p.component, 0}, kMessageFamily,
                                                  p.side, kTargetId},
                            status);
    }
}

void tTessorRFPowerMeterPrimitive::ConfigV1_sendMessage(const u32&, const ConfigV1_MessageType& type,
                                                        tStatus& status) {
    if (status.isFatal()) return;
    if (type == 8) initBoardAfterFPGALoad(status);
}

void tTessorRFPowerMeterPrimitive::initBoardAfterFPGALoad(tStatus&) {}

void tTessorRFPowerMeterPrimitive::readDetector(const ConfigV1ki::ComponentUID& uid, u32& value, tStatus& status) {
    if (status.isFatal()) return;
    // Any group other than kGroup is refused with kStatusBadSize before a register is touched.
    if (uid.group != kGroup) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // These are set only by the mmWave cases; the other cases read their register and return
    // inside the switch.
    MmWaveLo* adc = nullptr;
    u8 channel = 0;
    switch (uid.component) {
        case 211:
            value = readLow16(transmitIfLo_->PowerMeterReading0, presence_, status);
            return;
        case 212:
            value = readLow16(transmitIfLo_->PowerMeterReading1, presence_, status);
            return;
        case 221:
            value = readLow16(receiveIfLo_->PowerMeterReading0, presence_, status);
            return;
        case 222:
            value = readLow16(receiveIfLo_->PowerMeterReading1, presence_, status);
            return;
        case 241:
            value = readLow16(transmitIf_->DetectorReader, presence_, status);
            return;
        case 243:
            value = readLow16(receiveIf_->DetectorReader, presence_, status);
            return;
        case 216:
        case 217:
            adc = mmWaveA_;
            // The lower component of each pair reads channel 1: 216 selects channel 1, 217 channel
            // 2, and 226/227 do the same on block B.
            channel = uid.component == 216 ? 1 : 2;
            break;
        case 226:
        case 227:
            adc = mmWaveB_;
            channel = uid.component == 226 ? 1 : 2;
            break;
        default:
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
    }
    // The channel select is written only when it changes (or the register is dirty).
    adc->Lo1AdcSelReg.setBits0_1(channel);
    adc->Lo1AdcSelReg.flush(status, false);
    // The value register is read after the select flush, so it answers for the channel just
    // chosen.
    value = readLow16(adc->Lo1AdcValueReg, presence_, status);
}

void tTessorRFPowerMeterPrimitive::getSample(const ConfigV1ki::ComponentUID& uid, u32& value, tStatus& status) {
    if (status.isFatal()) return;
    switch (uid.component) {
        case 212:
        case 222:
        case 241:
        case 243:
            // These detectors answer a fresh reading only on the second read.
            readDetector(uid, value, status);
            if (status.isFatal()) return;
            readDetector(uid, value, status);
            return;
        default:
            readDetector(uid, value, status);
            return;
    }
}

void tTessorRFPowerMeterPrimitive::getSamples(const ConfigV1ki::ComponentUID& uid, u32* values, u32 count,
                                              tStatus& status) {
    if (status.isFatal()) return;
    // A count of 0 reads nothing and leaves status as it was.
    for (u32 i = 0; i < count; ++i) {
        u32 value = 0;
        getSample(uid, value, status);
        if (status.isFatal()) return;
        values[i] = value;
    }
}

void getSamplesForCaller(CompositePrimitiveManager& composite, const nQOAPAL000::tEventDescriptor& event, u32 instance,
                         u32 selector, const ConfigV1ki::ComponentUID& uid, u64 samples, u32 count, tStatus& status) {
    if (status.isFatal()) return;
    // The cap is checked before anything is allocated: 65536 passes, 65537 is refused.
    if (u64{count} > kMaxPowerMeterSamples) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // A zero count still reaches the composite manager, with a null buffer, and nothing is copied
    // out.
    if (count == 0) {
        composite.getSamples(instance, selector, uid, nullptr, 0, status);
        return;
    }
    const u64 bytes = u64{count} * sizeof(u32);  // at most 256 KiB
    qohtl::Vector<u32> buffer;
    buffer.resize(count, status);
    if (status.isFatal()) return;
    // The zeroing matters when a reading fails midway: the words after it go out as zero.
    qort::memset(buffer.data(), 0, static_cast<u32>(bytes));
    composite.getSamples(instance, selector, uid, buffer.data(), count, status);
    // The copy-out gets its own status, so the buffer is written even after a failed reading;
    // merge then combines both outcomes.
    tStatus copy;
    nQOAPAL000::tUserBuffer(event, reinterpret_cast<const void*>(samples), bytes)
        .write(0, buffer.data(), static_cast<u32>(bytes), copy);
    status.merge(copy);
}

}  // namespace nVEXAK000
