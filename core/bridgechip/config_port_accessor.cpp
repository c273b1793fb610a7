/*
 * Sets up one bridge configuration port for SPI and runs write transfers on it. The constructor
 * only stores the maps and settings and builds the data-window accessor. configure refreshes the
 * port registers, derives bitTime_ and overhead_ from the bus settings, then writes the port's
 * mode nibble and the bus and read/write modes. transfer sets the bit counts, writes the data word
 * and calls waitWhileBusy, whose wait uses those timings; before configure runs, that wait is the
 * 30 µs margin alone.
 */
#include "core/bridgechip/config_port_accessor.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/time.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// The status parameter is ignored.
BrigoConfigPortAccessor::BrigoConfigPortAccessor(nVYX3::tBrigoConfigPortBaseRegMap* baseMap,
                                                 nVYX3::tBrigoConfigPortSPIRegMap* portMap, u32 portNumber,
                                                 u32 baseClockSelect, u8 busBit15,
                                                 const tBrigoWindowDescriptor& window, u8 busBit14, tStatus&)
    : baseMap_(baseMap),
      portMap_(portMap),
      dataWindow_(window.size, window.barPhysicalAddress + window.offset,
                  window.barMappedAddress + window.offset, false),
      baseClockSelect_(baseClockSelect),
      busBit15_(busBit15),
      busBit14_(busBit14),
      overhead_(0),
      bitTime_(0),
      portNumber_(portNumber) {}

BrigoConfigPortAccessor::~BrigoConfigPortAccessor() = default;

void BrigoConfigPortAccessor::configure(tStatus& status) {
    if (status.isFatal()) return;
    // Without its maps the accessor cannot reach the port at all.
    if (baseMap_ == nullptr || portMap_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    auto& portsMode = baseMap_->ConfigurationPortsMode;
    auto& bus = portMap_->BusSettings;
    auto& readMode = portMap_->ReadMode;
    auto& writeMode = portMap_->WriteMode;
    // All four shadows are read first, so the read-modify-writes below keep every field they do
    // not set.
    portsMode.refresh(status);
    bus.refresh(status);
    readMode.refresh(status);
    writeMode.refresh(status);

    // The timing follows whatever the shadow holds, also after a failed refresh.
    const u64 period = baseClockSelect_ == 1 ? 32 : 8;
    // With base clock select 1 the period is 32 ns, and any other value gives 8 ns. For example, a
    // half period of 5 gives bitTime_ 2 x 5 x 32 = 320 ns, and delays of 3 and 4 give overhead_ 7
    // x 32 = 224 ns.
    bitTime_ = 2 * u64{bus.getBitHalfPeriod()} * period;
    overhead_ = (u64{bus.getDelayCycles0()} + bus.getDelayCycles1()) * period;
    if (status.isFatal()) return;

    // A port above 7 would shift its nibble past bit 31.
    if (portNumber_ > kMaxPort) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    const u32 shift = 4 * portNumber_;
    // Each port owns a 4-bit field: port 3 clears bits 12-15 and writes kSpiMode there, leaving
    // the other ports' modes as they were.
    portsMode.store((portsMode.value & ~(0xFu << shift)) | (kSpiMode << shift));
    portsMode.flush(status, false);

    bus.setBit15(busBit15_ & 1u).setBit14(busBit14_ & 1u).setBit31(true);
    readMode.setBits8_13(0);
    writeMode.setBits8_13(0);
    readMode.setBit14(true);
    writeMode.setBit14(true);
    readMode.setBits0_4(0);
    writeMode.setBits0_4(0);
    readMode.setBit5(true);
    writeMode.setBit5(true);
    // The fields set above reach the hardware only through these flushes.
    bus.flush(status, false);
    readMode.flush(status, false);
    writeMode.flush(status, false);
}

void BrigoConfigPortAccessor::transfer(u32 address, u32 prefixBits, u32 data, u32 dataBits, tStatus& status) {
    if (status.isFatal()) return;
    if (dataBits > kMaxDataBits || portMap_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    auto& writeMode = portMap_->WriteMode;
    // The register field gets the prefix count masked to six bits, but the wait below uses the
    // unmasked count.
    writeMode.setDataBitCount(static_cast<u8>(dataBits))
        .setPrefixBitCount(static_cast<u8>(prefixBits & 0x3Fu));
    writeMode.flush(status, false);
    dataWindow_.write32(address, data, status);
    // The sum cannot wrap into a short wait.
    const u64 bits = u64{dataBits} + prefixBits;
    waitWhileBusy(bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(bits), status);
}

u64 BrigoConfigPortAccessor::estimateTransferTime(u32 bitCount) const {
    // Thirty-two bits with bitTime_ 64 ns and overhead_ 64 ns give (42 x 64 + 64) / 1000 = 2 µs,
    // rounded down.
    return ((u64{bitCount} + 10) * bitTime_ + overhead_) / 1000;
}

void BrigoConfigPortAccessor::waitWhileBusy(u32 bitCount, tStatus& status) {
    if (status.isFatal()) return;
    if (baseMap_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    auto& spiStatus = baseMap_->SPIStatus;
    // An idle port, or a failed read, returns at once without waiting.
    if (!spiStatus.readBusy(status) || status.isFatal()) return;
    // The status register is not read during the wait: the whole estimate is spent.
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebasePrecise> wait(
        estimateTransferTime(bitCount) + kWaitMarginMicroseconds, nQOAPAL200_kTimeUnitMicrosecond, true);
    wait.waitForTimeout();
    // A port still busy after the full wait is reported as a hardware failure, unless that read
    // itself failed.
    if (spiStatus.readBusy(status) && status.isNotFatal()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
}

}  // namespace nVEXAK000
