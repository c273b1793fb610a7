// A virtual Grovan head cabled to a DIO aux port of the basecard: the Bravant controller board with its
// AutoHW engine, power rails, offset DACs, monitor ADC mailbox, fan interface and serial-flash engine
// over the head's persistent image; the Quorvale bias board behind the Bravant board's C2 master; and a
// Morvex switch's Kelvara board on each accessory port that has one (C3 for Acc0, C4 for Acc1).
//
// Offsets are from the head window's base (0x000-0xFFF). The Bravant board's own slave endpoint
// (0x000-0x07F) is the basecard's DIO aux port: when the head is cabled to the basecard's fabric the
// fabric answers it (the head also acts on its writes: core reset, pass-through) and the head answers
// the rest of the window while the fabric reports the port linked; a head on its own answers it all.
//
// AutoHW modes: running (it has powered the boards and linked every present one), not running
// (AutoHwValid 0: the driver drives every step), disabled (bits 24 and 25 for good: a core reset does
// not restart it), hardware error and firmware error. A running engine stops on AutoConfigSetup bit 24
// (status bit 24) and starts again on a core reset (Bravant SlaveSetup bit 4 set, then cleared).
//
// A link comes up when its master holds the training value (bits 0, 2, 8, no reset bit) and its slave
// had its enable pulse meanwhile; master status bit 8 then reads 1. A board behind a link that is not up
// reads all ones and drops writes (its slave setup excepted). Faults: status bits forced set or clear,
// a link that never comes up, a board that never reports ready, rails, DAC or ADC that never answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/head_space.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/serial_flash.h"

namespace hosthw::heads {

enum class AutoHwMode { kRunning, kNotRunning, kDisabled, kHardwareError, kFirmwareError };
enum class GrovanLink { kBias = 0, kAcc0 = 1, kAcc1 = 2 };

class GrovanHead final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kSpan = 0x1000;
    static constexpr uint32_t kBravantAuxSpan = 0x80;
    // Register offsets.
    static constexpr uint32_t kBravantSlaveSetup = 0x010;
    static constexpr uint32_t kAccRails = 0x080;
    static constexpr uint32_t kAccMaster[2] = {0x0A8, 0x0C8};
    static constexpr uint32_t kAutoConfig = 0x140;
    static constexpr uint32_t kIrqReg1 = 0x170;
    static constexpr uint32_t kIrqReg2 = 0x174;
    static constexpr uint32_t kRegAccessSetup = 0x2F0;
    static constexpr uint32_t kPowerRailsSetup = 0x400;
    static constexpr uint32_t kPowerRailsStatus = 0x404;
    static constexpr uint32_t kOffsetDac = 0x600;
    static constexpr uint32_t kAdcMailbox = 0x644;
    static constexpr uint32_t kAdcResult0 = 0x650;
    static constexpr uint32_t kBiasMaster = 0x588;
    static constexpr uint32_t kQuorvale = 0x800;
    static constexpr uint32_t kKelvara[2] = {0xC00, 0xE00};
    static constexpr uint32_t kFanControl = 0x760;
    static constexpr uint32_t kFanStatus = 0x764;
    // The bias board's power enables (from the Quorvale board's base) and what a running engine sets.
    static constexpr uint32_t kBiasPowerSetup = 0x300;
    static constexpr uint32_t kBiasAllOn = 0xF70F7730;
    // AutoConfigStatus bits.
    static constexpr uint32_t kBravantPowered = 1u << 2;
    static constexpr uint32_t kBiasLinked = 1u << 5;
    static constexpr uint32_t kBiasPowered = 1u << 6;
    static constexpr uint32_t kAccPresent[2] = {1u << 8, 1u << 12};
    static constexpr uint32_t kAccLinked[2] = {1u << 9, 1u << 13};
    static constexpr uint32_t kAccPowered[2] = {1u << 10, 1u << 14};
    static constexpr uint32_t kHwError = 1u << 16;
    static constexpr uint32_t kFwError = 1u << 20;
    static constexpr uint32_t kStopped = 1u << 24;
    static constexpr uint32_t kValid = 1u << 25;

    // base: the bus address of head offset 0. The flash medium holds the head's image (null: an
    // erased image in memory).
    GrovanHead(uint32_t base, std::shared_ptr<storage::Medium> flash, AutoHwMode mode = AutoHwMode::kRunning);

    // Cables the head to a DIO aux port of the basecard: the fabric answers the Bravant board's slave
    // endpoint at 0x8000 + 0x1000 x port and reports the port linked; the rest of the window is the
    // head's, attached to the bus in front of the fabric. The head's base must be that port's. Undone
    // by uncable.
    void cableTo(bringup::QuillonFabric& fabric, boards::BoardBus& bus, int port);
    void uncable();
    static uint32_t portBase(int port) { return 0x8000 + 0x1000 * static_cast<uint32_t>(port); }

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    // Knobs.
    void setMode(AutoHwMode mode);  // the engine starts over in the new mode
    void setAccessoryPresent(int port, bool present);
    void forceStatusBits(uint32_t set, uint32_t clear);
    void setNeverLinks(GrovanLink link, bool never);
    void setNeverReady(GrovanLink link, bool never);
    void setRailsStuck(bool stuck);
    void setDacStuck(bool stuck);
    // Accessory rail bits (status positions) that never come on; bias PowerSetup bits that never read
    // back set.
    void setAccRailsStuck(uint32_t bits);
    void setBiasPowerStuck(uint32_t bits);
    uint32_t accRails();
    void setAdcSilent(bool silent);
    void setAdcReading(int channel, uint16_t value);
    // The acknowledge of a requested conversion shows only from the reads-th read of a result register
    // on (0: at once); the count of result reads since the last channel request.
    void setAdcAckAfterReads(uint32_t reads);
    uint32_t adcResultReads();
    void setIrqStatus(uint32_t s1, uint32_t s2);

    // What happened.
    uint32_t autoConfigStatus();
    bool linked(GrovanLink link);
    std::vector<uint32_t> writesTo(uint32_t offset);
    uint32_t lastWrite(uint32_t offset);

    BravantBoard& bravant() { return bravant_; }
    QuorvaleBoard& quorvale() { return quorvale_; }
    KelvaraBoard& kelvara(int port) { return port == 0 ? kelvara0_ : kelvara1_; }
    storage::SerialFlash& flash() { return flash_; }

  private:
    struct Link {
        uint32_t setup = 0;
        bool linked = false;
        bool slaveEnabled = false;
        bool never = false;
        bool neverReady = false;
    };

    HeadSpace* boardOf(uint32_t offset, int& link);
    bool training(const Link& link) const;
    void startEngineLocked();
    void publishLocked();
    void masterWriteLocked(int link, uint32_t value);
    void slaveSetupWriteLocked(int link, uint32_t value);
    void bravantWriteLocked(uint32_t offset, uint32_t value);
    bool cabledAndUp() const;

    std::mutex lock_;
    uint32_t base_;
    storage::SerialFlash flash_;
    BravantBoard bravant_;
    QuorvaleBoard quorvale_;
    KelvaraBoard kelvara0_;
    KelvaraBoard kelvara1_;
    AutoHwMode mode_;
    bool stopped_ = false;
    bool coreReset_ = false;
    std::array<bool, 2> accPresent_{true, false};
    std::array<Link, 3> links_;
    uint32_t forceSet_ = 0;
    uint32_t forceClear_ = 0;
    bool railsStuck_ = false;
    bool dacStuck_ = false;
    bool adcSilent_ = false;
    std::array<uint16_t, 8> adc_{};
    uint32_t adcAckAfterReads_ = 0;
    uint32_t adcReads_ = 0;
    uint32_t accRails_ = 0;
    uint32_t accRailsStuck_ = 0;
    uint32_t biasStuck_ = 0;
    bringup::QuillonFabric* fabric_ = nullptr;
    boards::BoardBus* bus_ = nullptr;
    int port_ = -1;
};

}  // namespace hosthw::heads
