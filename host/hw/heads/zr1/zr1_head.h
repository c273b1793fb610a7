// A virtual head of the ZR1 family over a board bus: the power-control FPGA (rails and their power-good
// word, fan handshake, TMP122 sensor, interrupt register, the bus-expansion masters to the bias boards,
// the flash engine) and the bias boards behind it (supplies with power-good, amplifiers whose drain
// current follows their gate DAC). Everything that differs between heads of the family (head id,
// versions, which bias boards sit where, rail counts, amplifier layouts, timings) is in Zr1HeadConfig;
// drevik() gives the ZR1B head, a ZR1 head is another configuration of the same model.
//
// Time is the host's virtual clock: a change takes effect a configured delay after the write that made
// it, measured when the register is read, so a driver polling within its limits sees the change and one
// that does not wait long enough does not.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/hw/heads/head_space.h"
#include "host/hw/modem/flash_engine.h"

namespace hosthw::heads::zr1 {

// The drain current an amplifier senses for a gate-DAC code: offset + code * numerator / denominator,
// capped at 0xFFFF. Rising, and by at most numerator / denominator counts per code.
struct CurrentModel {
    uint32_t offset = 100;
    uint32_t numerator = 1;
    uint32_t denominator = 2;
    uint32_t at(uint32_t code) const;
};

struct AmplifierConfig {
    uint32_t ldo;        // LDO enables register (from the amplifier block); sense at +4
    bool hasDac = true;  // gate DAC at +8 when present
    CurrentModel current;
};

struct BiasBoardConfig {
    uint32_t offset;  // from the power-control base
    uint32_t slaveId;
    uint32_t revision;
    uint32_t oldest;
    uint32_t master;           // the power-control master (BusExpAuxSetup) that links it
    uint32_t railCount = 0;    // supply enables 0..n-1, power-good 16..16+n-1 (0: no main supplies)
    uint32_t alwaysGood = 0;   // power-good bits that read 1 whatever the enables
    std::vector<AmplifierConfig> amplifiers;  // the amplifier block at +0x100 (empty: none)
    std::vector<uint32_t> readBack = {};     // words that read back exactly what was written
};

struct Timings {
    uint64_t pncRailsNs = 1'500'000;       // power-control rails settle (driver allows 2 ms)
    uint64_t railUpNs = 100'000'000;       // bias-board power-good after enable (driver allows 950 ms)
    uint64_t railDownNs = 100'000'000;     // bias-board power-good gone after disable (1 s)
    uint64_t ldoGoodNs = 10'000'000;       // amplifier VDD power-good (1 s)
    uint64_t dacReadyNs = 50'000;          // gate DAC takes a write (200 ms)
    uint64_t senseNs = 50'000;             // drain-current conversion (100 ms)
    uint64_t tmp122Ns = 1'000'000;         // TMP122 conversion (500 ms)
    uint64_t linkNs = 500'000;             // bus-expansion link up (5 ms)
};

// A word a bias board reads when a head is at rest: its conversions done, its step attenuators ready.
struct RestState {
    uint32_t slaveId;
    uint32_t offset;
    uint32_t value;
};

struct Zr1HeadConfig {
    uint32_t headId;
    uint32_t revision;
    uint32_t oldest;
    uint32_t span = 0x1200;
    std::vector<BiasBoardConfig> boards;
    std::vector<RestState> atRest;  // what settleAtRest sets
    Timings timings;

    // The ZR1B head of a Drevik: Tx, Rx, LO and front-end (L2) bias boards.
    static Zr1HeadConfig drevik();
    // The ZR1 head of a Sulmar (sulmar_head_config.cpp): Tx, Rx, LO and L2 bias boards.
    static Zr1HeadConfig sulmar();
};

class Zr1BiasBoard;

// The power-control FPGA at offset 0 of the head window.
class Zr1PowerControl final : public FlashBoard {
  public:
    static constexpr uint32_t kIrq = 0x060;
    static constexpr uint32_t kLedActiveReady = 0x184;
    static constexpr uint32_t kSupplyControl = 0x210;
    static constexpr uint32_t kTmp122 = 0x220;
    // The memory interface of the power-control composite (FlashOpSetup/Status, FlashAddress, data).
    static constexpr uint32_t kFlashEngine = 0x500;
    static constexpr uint32_t kFanControl = 0x660;
    static constexpr uint32_t kFanStatus = 0x664;
    // Enables 0, 1, 2, 4, 5 and 8; their power-good bits; the bits that read 1 in any state.
    static constexpr uint32_t kRailEnables = 0x137;
    static constexpr uint32_t kRailsGood = 0x801F0000;
    static constexpr uint32_t kRailsOff = 0x80080000;
    static constexpr uint32_t kFanEnable = 1u << 9;
    static constexpr uint32_t kFanError = 1u << 24;

    Zr1PowerControl(uint32_t base, const Zr1HeadConfig& config);

    // Fault injection.
    void holdRailDown(uint32_t goodBit, bool held);  // a power-good bit (16-20) that never asserts
    void setFanError(bool error);
    void setTemperatureSixteenths(int32_t value);
    void setTmp122Stuck(bool stuck);  // conversions never finish
    void raiseIrq(uint32_t bits);
    void attach(Zr1BiasBoard* board, uint32_t master) { links_.push_back({master, board}); }
    uint32_t suppliesWritten();

  protected:
    bool delegated(uint32_t offset, uint32_t* value, const uint32_t* written) override;

  private:
    uint32_t supplyRead(uint64_t now) const;
    struct Link {
        uint32_t master;
        Zr1BiasBoard* board;
    };
    const Timings timings_;
    std::vector<Link> links_;
    uint32_t supplies_ = 0;
    uint32_t goodBefore_ = kRailsOff;
    uint64_t suppliesAt_ = 0;
    uint32_t heldDown_ = 0;
    bool fanError_ = false;
    int32_t temperature_ = 25 * 16;
    bool tmpStuck_ = false;
    uint32_t tmpWritten_ = 0;
    uint64_t tmpStartedAt_ = 0;
    bool tmpConverting_ = false;
    struct MasterState {
        uint32_t setup = 0;
        uint64_t enabledAt = 0;
    };
    std::vector<std::pair<uint32_t, MasterState>> masters_;
    MasterState* master(uint32_t offset);
};

// One bias board: aux block, main supplies at +0x50, amplifier block at +0x100.
class Zr1BiasBoard final : public HeadSpace {
  public:
    static constexpr uint32_t kSpan = 0x200;
    static constexpr uint32_t kSupplies = 0x50;
    static constexpr uint32_t kAmplifiers = 0x100;
    static constexpr uint32_t kDacStatus = kAmplifiers + 0x4;
    static constexpr uint32_t kSenseControl = kAmplifiers + 0x8;

    Zr1BiasBoard(uint32_t base, const BiasBoardConfig& config, const Timings& timings);

    const BiasBoardConfig& config() const { return config_; }
    bool slaveEnabled();
    uint32_t dacCode(size_t amplifier);
    bool ldoOn(size_t amplifier);
    // Fault injection.
    void setDacStuck(bool stuck);            // the DAC ready bit never returns after a write
    void holdRailDown(uint32_t rail, bool held);
    void setCurrentModel(size_t amplifier, const CurrentModel& model);

  protected:
    bool delegated(uint32_t offset, uint32_t* value, const uint32_t* written) override;

  private:
    struct Amplifier {
        AmplifierConfig config;
        uint32_t ldo = 0;
        uint64_t ldoAt = 0;
        uint32_t dac = 0;
    };
    uint32_t suppliesRead(uint64_t now) const;
    int amplifierAt(uint32_t offset, uint32_t* which) const;

    BiasBoardConfig config_;
    const Timings timings_;
    uint32_t enables_ = 0;
    uint32_t goodBefore_ = 0;
    uint64_t enablesAt_ = 0;
    uint32_t heldDown_ = 0;
    std::vector<Amplifier> amps_;
    uint64_t dacWrittenAt_ = 0;
    bool dacPending_ = false;
    bool dacStuck_ = false;
    uint64_t senseStartedAt_ = 0;
    bool sensing_ = false;
    uint32_t slaveSetup_ = 0;
};

// The head: its power-control FPGA and bias boards, each a daughter model for a board bus.
class Zr1Head {
  public:
    Zr1Head(uint32_t base, Zr1HeadConfig config);

    const Zr1HeadConfig& config() const { return config_; }
    Zr1PowerControl& powerControl() { return *pnc_; }
    // The bias board whose slave id is given (nullptr if the head has none).
    Zr1BiasBoard* board(uint32_t slaveId);
    std::vector<boards::DaughterModel*> models();
    // The bias boards answer as at rest (the configuration's atRest words): conversions and
    // attenuators that the model does not run of itself read done.
    void settleAtRest();

  private:
    Zr1HeadConfig config_;
    std::unique_ptr<Zr1PowerControl> pnc_;
    std::vector<std::unique_ptr<Zr1BiasBoard>> boards_;
};

}  // namespace hosthw::heads::zr1
