/*
 * Reads the board's eight-channel monitor ADC through a mailbox handshake and serves it to two
 * primitives. The RF power meter maps each detector component to one channel, and device health
 * sums repeated readings of the temperature channel. readAdcChannel pulses a reset and then a
 * channel request into the mailbox. It then polls that channel's result register until bit 16
 * acknowledges, an abort code appears, or 100 ms pass. Both primitives pass their aborts_
 * resources to it and keep only the low 16 bits of each reading.
 */
#include "core/accessories/grovan/primitives/grovan_monitor_adc.h"

#include <cstdint>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/presence.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/time.h"
#include "core/regaccess/listmode/read_resources.h"

namespace nVEXAK000 {

namespace {

constexpr u32 kAdcChannelCount = 8;
constexpr u32 kMailboxReset = 1u << 8;
constexpr u32 kMailboxRequestBits = 0x1FF;
constexpr u32 kAdcAcknowledge = 1u << 16;
constexpr u64 kAdcWaitMicroseconds = 100000;
constexpr u8 kTemperatureChannel = 7;
constexpr u32 kReadingMask = 0xFFFF;

// Mailbox requests are pulses: after a write the request bits leave the shadow.
void pulseMailbox(tGrovanBoardControlMap* board, u32 bits, tStatus& status) {
    auto& mailbox = board->MonitorChMailbox;
    mailbox.value |= bits;
    mailbox.flush(status, true);
    if (status.isFatal()) return;
    // Bits 0-8 cover every channel request and the reset bit. Clearing them and the dirty flag
    // keeps a later flush from repeating the pulse.
    mailbox.value &= ~kMailboxRequestBits;
    mailbox.dirty = false;
}

template <typename TResult>
u32 resultOf(TResult& result, bool fromHardware, tStatus& status) {
    // With fromHardware false, the cached shadow value is returned and nothing is read from the
    // card.
    if (fromHardware) result.refresh(status);
    return result.value;
}

// A result register uses bits 0-16 only: all ones is a card that left the bus, not an acknowledged
// reading of 65535.
bool answered(u32 value, tStatus& status) { return deviceAnswered(value, nullptr, status); }

template <typename TBoard>
auto& resultRegister(TBoard* board, u8 channel) {
    switch (channel) {
        case 0: return board->MonitorCh0Value;
        case 1: return board->MonitorCh1Value;
        case 2: return board->MonitorCh2Value;
        case 3: return board->MonitorCh3Value;
        case 4: return board->MonitorCh4Value;
        case 5: return board->MonitorCh5Value;
        case 6: return board->MonitorCh6Value;
        default: return board->MonitorCh7Value;
    }
}

// Detector components of the head on RF port 0 and on port 1, and their ADC channels.
constexpr u8 kDetectorComponents[2][tGrovanRFPowerMeterPrimitive::kDetectorCount] = {{213, 214, 215, 218},
                                                                                     {223, 224, 225, 228}};
// Detector i reads channel kDetectorChannels[i], the same on both heads; for example, the second
// detector reads channel 5.
constexpr u8 kDetectorChannels[tGrovanRFPowerMeterPrimitive::kDetectorCount] = {0, 5, 1, 3};

}  // namespace

u32 readAdcChannel(u8 channel, tGrovanBoardControlMap* board, tStatus& status,
                   const listmodek::ListModeRegisterReadResources* aborts) {
    if (status.isFatal()) return 0;
    // Checked before any mailbox write. A channel of 8 would otherwise pulse bit 8, the reset bit,
    // instead of a request.
    if (channel >= kAdcChannelCount) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return 0;
    }
    pulseMailbox(board, kMailboxReset, status);
    pulseMailbox(board, 1u << channel, status);
    // A failed request leaves the hardware alone: the loop then looks at the cached result only, and
    // the first error stays in the status.
    const bool fromHardware = status.isNotFatal();
    auto& result = resultRegister(board, channel);
    tStatus local;
    tStatus& reads = fromHardware ? status : local;

    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebaseEfficient> deadline(
        kAdcWaitMicroseconds, nQOAPAL200_kTimeUnitMicrosecond, true);
    for (;;) {
        const u32 value = resultOf(result, fromHardware, reads);
        if (reads.isFatal() || (fromHardware && !answered(value, status))) return 0;
        if ((value & kAdcAcknowledge) != 0) break;
        // While waiting, a non-zero abort code from the list-mode resources ends the wait and
        // becomes the status.
        const i64 aborted = aborts != nullptr ? aborts->getAbortCode() : 0;
        if (aborted != 0) {
            QO_SET_STATUS(status, aborted);
            return 0;
        }
        nQOKAL200_yield();
        if (deadline.hasExpired()) {
            // One last read is made after the deadline, so a result acknowledged during the final
            // yield is still returned instead of timing out.
            const u32 last = resultOf(result, fromHardware, reads);
            if (reads.isFatal() || (fromHardware && !answered(last, status))) return 0;
            if ((last & kAdcAcknowledge) != 0) return last;
            QO_PRINT_AT(kQosdbgLevelError, "Power detector ACK register did not read true in time limit.");
            QO_SET_STATUS(status, nQOAPALS100::kStatusWouldWait);
            return 0;
        }
    }
    // This reads once more after the acknowledgment. The value returned still carries bit 16,
    // which callers drop with kReadingMask.
    const u32 value = resultOf(result, fromHardware, reads);
    return reads.isFatal() || (fromHardware && !answered(value, status)) ? 0 : value;
}

// ---- RF power meter ------------------------------------------------------------------------------

tGrovanRFPowerMeterPrimitive::tGrovanRFPowerMeterPrimitive(u8 topologyIndex, tGrovanBoardControlMap* board,
                                                           ListenerVector& listeners, tStatus& status)
    : board_(board), components_{}, channels_{} {
    // Every detector is unset before the index check. A rejected head index therefore leaves
    // nothing getSample can match, and every request fails with kStatusInvalidParameter.
    for (u32 i = 0; i < kDetectorCount; ++i) {
        components_[i] = kGrovanUnsetComponent;
        channels_[i] = kDetectorChannels[i];
    }
    if (status.isFatal() || !acceptHeadIndex(topologyIndex, status)) return;
    for (u32 i = 0; i < kDetectorCount; ++i) {
        components_[i] = kDetectorComponents[topologyIndex][i];
        addListener(listeners, uidOf(kGrovanPowerMeterGroup, components_[i]), kRFConfigFamily, kReceiveSide,
                    kGrovanPowerMeterSettingId, status);
    }
}

void tGrovanRFPowerMeterPrimitive::ConfigV1_sendMessage(const u32&, const ConfigV1_MessageType& type,
                                                        tStatus& status) {
    if (status.isFatal()) return;
    // Message 8 runs initBoardAfterFPGALoad, which does nothing; every other message is ignored.
    if (type == 8) initBoardAfterFPGALoad(status);
}

void tGrovanRFPowerMeterPrimitive::initBoardAfterFPGALoad(tStatus&) {}

void tGrovanRFPowerMeterPrimitive::getSample(const ConfigV1ki::ComponentUID& uid, i32& out, tStatus& status) {
    if (status.isFatal()) return;
    // A uid outside the power-meter group gives kStatusBadSize. A uid in the group but with no
    // matching detector gives kStatusInvalidParameter.
    if (uid.group != kGrovanPowerMeterGroup) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    for (u32 i = 0; i < kDetectorCount; ++i) {
        if (components_[i] != kGrovanUnsetComponent && components_[i] == uid.component) {
            const u32 value = readAdcChannel(channels_[i], board_, status, aborts_);
            // Only the low 16 bits are kept: an acknowledged raw 0x10123 yields 291.
            if (status.isNotFatal()) out = static_cast<i32>(value & kReadingMask);
            return;
        }
    }
    QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
}

void tGrovanRFPowerMeterPrimitive::getSamples(const ConfigV1ki::ComponentUID& uid, i32* buffer, u32 count,
                                              tStatus& status) {
    // A count of 0 returns before the buffer is checked, so a null buffer is accepted then. Each
    // entry is a separate ADC read, and the first failure stops the loop with earlier entries
    // already filled.
    if (status.isFatal() || count == 0) return;
    if (buffer == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) getSample(uid, buffer[i], status);
}

// ---- Device health -------------------------------------------------------------------------------

tGrovanDeviceHealthPrimitive::tGrovanDeviceHealthPrimitive(u8 topologyIndex, tGrovanBoardControlMap* board,
                                                           tGrovanBiasControlMap* bias)
    : topologyIndex_(topologyIndex), board_(board), bias_(bias) {}

u8 tGrovanDeviceHealthPrimitive::sensorTopologyIndex(u32 sensor, tStatus& status) {
    // Sensors map to head topology indexes: 18 and 19 to 0 and 1, 20..23 to 2..5 (21 gives 3), and
    // 46..71 by parity (47 gives 1).
    if (sensor == 18) return 0;
    if (sensor == 19) return 1;
    if (sensor >= 20 && sensor <= 23) return static_cast<u8>(sensor - 18);
    if (sensor >= 46 && sensor <= 71) return static_cast<u8>(sensor & 1);
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
    return kGrovanNoTopology;
}

void tGrovanDeviceHealthPrimitive::getTemperature(u32 sensor, u32 count, i32& sum, u32& countOut, tStatus& status) {
    if (status.isFatal()) return;
    const u8 index = sensorTopologyIndex(sensor, status);
    // A sensor belonging to another head returns without touching status, sum or countOut.
    if (status.isFatal() || index != topologyIndex_) return;
    if (u64{count} > kMaxReadings) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    auto& sensorControl = bias_->MicroCircuitTempSensor;
    storeField(sensorControl, 1u, 0u);
    sensorControl.flush(status, false);
    if (status.isFatal()) return;
    // Readings are unsigned 16-bit codes: many of them overflow a 32-bit sum, so it is formed wide and
    // handed back only when it fits.
    i64 total = sum;
    for (u32 i = 0; i < count; ++i) {
        // A conversion that acknowledges at once never looks at the abort itself.
        const i64 aborted = aborts_ != nullptr ? aborts_->getAbortCode() : 0;
        if (aborted != 0) {
            QO_SET_STATUS(status, aborted);
            return;
        }
        const u32 value = readAdcChannel(kTemperatureChannel, board_, status, aborts_);
        if (status.isFatal()) return;
        total += static_cast<i64>(value & kReadingMask);
    }
    // On overflow, neither sum nor countOut changes.
    if (total > INT32_MAX || total < INT32_MIN) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    sum = static_cast<i32>(total);
    // countOut is replaced by this call's count rather than added to, even though sum accumulates.
    countOut = count;
}

}  // namespace nVEXAK000
