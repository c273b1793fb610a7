// A virtual ZR1-family head (a Sulmar or a Drevik) cabled to a DIO aux port of the basecard, as a daughter
// model for the cable's board bus. The port's first 0x80 bytes are the basecard's DIO aux port, which
// the Quillon fabric answers, and the fabric reports the head's slave identity there; past them the head's
// own window (power-control FPGA and bias boards) answers while the fabric has the head linked, and reads
// the link-lost word otherwise. The head's flash engine reads the serial flash given.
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
    void uncable();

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

    const int port_;
    const uint32_t base_;
    Zr1Head head_;
    storage::SerialFlash flash_;
    std::mutex lock_;
    bringup::QuillonFabric* fabric_ = nullptr;
    boards::BoardBus* bus_ = nullptr;
    std::map<uint32_t, uint64_t> reads_;
};

}  // namespace hosthw::heads::zr1
