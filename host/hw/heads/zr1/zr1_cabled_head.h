// A virtual ZR1-family head (a Sulmar or a Drevik) cabled to a DIO aux port of the basecard, as a daughter
// model for the cable's board bus. The port's first 0x80 bytes are the basecard's DIO aux port, which
// the Quillon fabric answers, and the fabric reports the head's slave identity there; past them the head's
// own window (power-control FPGA and bias boards) answers while the fabric has the head linked, and reads
// the link-lost word otherwise. The head's flash engine reads the serial flash given.
//
// A second head can hang behind the head on port 0: it is cabled to that head's downstream port, so the
// fabric reports it on port 1 only once the head on port 0 has opened its pass-through (its SlaveSetup
// written with bit 8, then with bit 12 as well). The head on port 0 stays reachable while the link to
// the head behind it is up, since that link runs through it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/zr1/zr1_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/serial_flash.h"

namespace hosthw::heads::zr1 {

class CabledZr1Head final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kAuxSpan = 0x80;
    static constexpr uint32_t kLinkLost = 0xE8808801u;

    // A head of the configuration for DIO aux port `port`; flash: the medium its flash engine reads
    // (null: an erased one in memory).
    CabledZr1Head(int port, Zr1HeadConfig config, std::shared_ptr<storage::Medium> flash);
    ~CabledZr1Head() override;

    static uint32_t portBase(int port) { return 0x8000 + 0x1000 * static_cast<uint32_t>(port); }

    // The fabric reports the head on the port and answers its aux port; the head goes on the bus in front
    // of the fabric. Undone by uncable.
    void cableTo(bringup::QuillonFabric& fabric, boards::BoardBus& bus);
    // This head (made for port 1) on the downstream port of upstream (the head on port 0, already cabled):
    // on the bus now, reported by the fabric once upstream opens its pass-through. Undone by uncable;
    // this head must go before upstream.
    void cableBehind(CabledZr1Head& upstream, bringup::QuillonFabric& fabric, boards::BoardBus& bus);
    void uncable();

    // The virtual time (ns) the pass-through of this head opened (0: not yet), and the one at which this
    // head first answered a read of its own window (0: never).
    uint64_t passThroughOpenedAt();
    uint64_t firstAnsweredAt();

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    // The reads of a head offset the head answered since it was made.
    uint64_t readsAt(uint32_t offset);

    Zr1Head& head() { return head_; }
    storage::SerialFlash& flash() { return flash_; }

  private:
    boards::DaughterModel* modelOf(uint32_t address);
    bool reachable();
    // Cabled behind a pass-through that is open and reported linked by the fabric.
    bool passThroughReached();
    // A write of this head's SlaveSetup (head offset 0x010), as the fabric takes it too.
    void slaveSetupWritten(uint32_t value);
    // The fabric reports this head from now on.
    void reveal();

    const int port_;
    const uint32_t base_;
    Zr1Head head_;
    storage::SerialFlash flash_;
    std::mutex lock_;
    bringup::QuillonFabric* fabric_ = nullptr;
    boards::BoardBus* bus_ = nullptr;
    std::map<uint32_t, uint64_t> reads_;
    CabledZr1Head* downstream_ = nullptr;   // the head behind this one
    CabledZr1Head* upstream_ = nullptr;     // the head this one is behind
    bool hidden_ = false;                   // behind a pass-through not yet opened
    bool downstreamEnabled_ = false;        // SlaveSetup bit 8 written
    uint64_t passThroughOpenedAt_ = 0;
    uint64_t firstAnsweredAt_ = 0;
};

}  // namespace hosthw::heads::zr1
