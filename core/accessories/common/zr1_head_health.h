// nVEXAK000::tZr1HeadHealthPrimitive: the temperature sensors of a ZR1-family head, read by sensor
// number. The power-control board's TMP122 (pair 46), the LO bias board's three TMP122s (48-52) and
// the bias boards' shared temperature maps (Tx 54-58, Rx 60-62, L2 66-70) answer for the head at the
// sensor number's position; a sensor of another position leaves everything untouched. A head of the
// family instantiates it over its own generated register maps and gives its field decoders and waits.
#pragma once

#include "core/accessories/common/head_waits.h"
#include "core/accessories/common/zr1_head_topology.h"
#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

template <typename TBoardControl, typename TLoRegs, typename TTemperature>
class tZr1HeadHealthPrimitive : public nQOAPALS100::tHeapObject {
  public:
    using tBoardControl = TBoardControl;
    using tLoRegs = TLoRegs;
    using tTemperature = TTemperature;
    // Refreshes a field's register of a bias temperature map and decodes it (sign-extended).
    using tDecoder = i32 (*)(TTemperature&, tStatus&);
    struct tDecoders {
        tDecoder internal;      // counts of 1/8 degree
        tDecoder externalLow;   // 1/32 degree
        tDecoder externalHigh;  // 1/32 degree
    };
    // A conversion's ready wait: its time-out and the pause between reads.
    struct tWaits {
        u64 conversionTimeoutUs;
        u64 pauseUs;
    };

    // Readings one request may add up: the device-wide temperature cap (count x 32767 still fits the
    // signed 32-bit sum).
    static constexpr u64 kMaxCount = DeviceHealthUtilities::kMaxTemperatureReadings;

    tZr1HeadHealthPrimitive(u8 topologyIndex, TBoardControl* boardControl, TLoRegs* lo, TTemperature* rx,
                            TTemperature* tx, TTemperature* l2, bool loPresent, bool dualPresent, bool l2Present,
                            const tDecoders& decoders, const tWaits& waits)
        : topologyIndex_(topologyIndex),
          boardControl_(boardControl),
          lo_(lo),
          rx_(rx),
          tx_(tx),
          l2_(l2),
          loPresent_(loPresent),
          dualPresent_(dualPresent),
          l2Present_(l2Present),
          decoders_(decoders),
          waits_(waits) {}
    virtual ~tZr1HeadHealthPrimitive() = default;

    // Adds count readings of the sensor to sum (not cleared) and sets divisor to count x counts per
    // degree. A board whose link is not built in: -52002; 64, 65 and 18-23 (no sensor of a head): -52005;
    // a number of no position: -52006.
    void getTemperature(u32 sensor, u32 count, i32& sum, i32& divisor, tStatus& status) {
        if (status.isFatal()) return;
        const u8 position = zr1SensorPosition(sensor, status);
        if (status.isFatal() || position != topologyIndex_) return;
        if (static_cast<u64>(count) > kMaxCount) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        i32 perDegree = 1;
        const u32 pair = sensor & ~1u;
        struct tBiasSensor {
            u32 pair;
            TTemperature* map;
            tDecoder decoder;
            i32 perDegree;
            bool present;
        };
        const tBiasSensor biasSensors[] = {
            {54, tx_, decoders_.internal, 8, dualPresent_},  {56, tx_, decoders_.externalLow, 32, dualPresent_},
            {58, tx_, decoders_.externalHigh, 32, dualPresent_}, {60, rx_, decoders_.internal, 8, dualPresent_},
            {62, rx_, decoders_.externalLow, 32, dualPresent_},  {66, l2_, decoders_.internal, 8, l2Present_},
            {68, l2_, decoders_.externalLow, 32, l2Present_},    {70, l2_, decoders_.externalHigh, 32, l2Present_},
        };
        bool known = false;
        if (pair == 46) {
            known = true;
            perDegree = 16;
            readTmp122(&boardControl_->SimpleTmp122CtrlReg_t, true, count, sum, status);
        } else if (pair == 48 || pair == 50 || pair == 52) {
            known = true;
            perDegree = 16;
            auto* reg = lo_ == nullptr ? nullptr
                        : pair == 48   ? &lo_->SimpleTmp122CtrlReg0
                        : pair == 50   ? &lo_->SimpleTmp122CtrlReg2
                                       : &lo_->SimpleTmp122CtrlReg1;
            readTmp122(reg, loPresent_, count, sum, status);
        } else {
            for (const tBiasSensor& s : biasSensors) {
                if (s.pair != pair) continue;
                known = true;
                perDegree = s.perDegree;
                readSharedBiasTemperature(s.map, s.decoder, s.present, count, sum, status);
            }
        }
        if (!known) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        divisor = static_cast<i32>(count) * perDegree;
    }

    u8 topologyIndex() const { return topologyIndex_; }
    // The device aborts these on removal, stop, reset and close: a conversion wait ends then.
    void setWaitAborts(const nHeadWaits::tAborts* aborts) { aborts_ = aborts; }

  protected:
    static constexpr u32 kTmp122Start = 1u << 30;
    static constexpr u32 kBiasStart = 1u << 0;
    static constexpr u32 kBiasStrobes = 0x3;

    // One conversion: ready, start (a TMP122's request bit stays in the cache; the bias boards' strobes
    // leave it), ready again.
    template <typename TRegister>
    void updateTemperature(TRegister& reg, u32 startBit, u32 strobes, tStatus& status) {
        nHeadWaits::waitReadyBit(reg, waits_.conversionTimeoutUs, waits_.pauseUs, status, aborts_);
        if (status.isFatal()) return;
        reg.store(reg.value | startBit);
        reg.flush(status, true);
        if (status.isFatal()) return;
        reg.value &= ~strobes;
        nHeadWaits::waitReadyBit(reg, waits_.conversionTimeoutUs, waits_.pauseUs, status, aborts_);
    }

    // count TMP122 conversions of reg (13-bit readings, 1/16 degree) added to sum.
    template <typename TRegister>
    void readTmp122(TRegister* reg, bool present, u32 count, i32& sum, tStatus& status) {
        if (!present || reg == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
            return;
        }
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
            if (nHeadWaits::aborted(aborts_, status)) return;
            updateTemperature(*reg, kTmp122Start, 0, status);
            if (status.isNotFatal()) sum += tmp122Reading(reg->value);
        }
    }

    // count conversions of a bias board's shared temperature map, each decoded by decoder, added to sum.
    void readSharedBiasTemperature(TTemperature* map, tDecoder decoder, bool present, u32 count, i32& sum,
                                   tStatus& status) {
        if (!present || map == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
            return;
        }
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
            if (nHeadWaits::aborted(aborts_, status)) return;
            updateTemperature(map->TemperatureCtrl, kBiasStart, kBiasStrobes, status);
            if (status.isFatal()) return;
            const i32 value = decoder(*map, status);
            if (status.isNotFatal()) sum += value;
        }
    }

    bool loPresent() const { return loPresent_; }

  private:
    static i32 tmp122Reading(u32 value) {
        const u32 field = value & 0x1FFF;
        return static_cast<i32>(field ^ 0x1000) - 0x1000;
    }

    u8 topologyIndex_;
    TBoardControl* boardControl_;
    TLoRegs* lo_;
    TTemperature* rx_;
    TTemperature* tx_;
    TTemperature* l2_;
    bool loPresent_;
    bool dualPresent_;
    bool l2Present_;
    tDecoders decoders_;
    tWaits waits_;
    const nHeadWaits::tAborts* aborts_ = nullptr;
};

}  // namespace nVEXAK000
