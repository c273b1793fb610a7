// The cable between the basecard's DIO master and a head: the DIO aux ports and the DIO endpoint of the
// register-map tree go to a Quillon fabric with the head in front of it; every other BAR 0 access goes
// on to the next handler (the card's own models). A Morvex switch can hang on the head's accessory port 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/hw/basecard.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/heads/kelvara/morvex_switch.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/medium.h"

namespace hosthw::bringup {

class HeadCable final : public Bar0Handler {
  public:
    static constexpr uint32_t kFirst = 0x8000;  // DIO aux port 0
    static constexpr uint32_t kEnd = 0xA800;    // past the DIO endpoint

    explicit HeadCable(Bar0Handler* next);
    ~HeadCable() override;
    HeadCable(const HeadCable&) = delete;
    HeadCable& operator=(const HeadCable&) = delete;

    // "grovan" or "grovan+morvex": a Grovan head on DIO aux port 0, with a Morvex switch on its accessory
    // port 0 for the second. The head's serial flash is the given medium (kept by the caller across
    // restarts), or a fresh factory image without one. False (and why) for any other text.
    bool plug(const std::string& heads, std::string& error, std::shared_ptr<storage::Medium> flash = nullptr);

    // Pulls the head's cable out of the port (the port no longer links), and puts it back.
    void disconnect();
    void reconnect();

    heads::GrovanHead* grovan() { return head_.get(); }
    heads::kelvara::MorvexSwitch* morvex() { return morvex_.get(); }

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

  private:
    static bool cabled(uint64_t offset, unsigned width, uint32_t& at);

    Bar0Handler* next_;
    QuillonFabric fabric_;
    boards::BoardBus bus_;
    std::unique_ptr<heads::GrovanHead> head_;
    std::unique_ptr<heads::kelvara::MorvexSwitch> morvex_;
    bool cabled_ = false;
};

}  // namespace hosthw::bringup
