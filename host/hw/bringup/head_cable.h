// The cable between the basecard's DIO master and its heads: the DIO aux ports and the DIO endpoint of
// the register-map tree go to a Quillon fabric with the heads in front of it; every other BAR 0 access
// goes on to the next handler (the card's own models). A Grovan head sits on DIO aux port 0; a second
// Grovan can hang behind it as the head on port 1, reached through the first one's downstream port (the
// pass-through). A Morvex switch can hang on accessory port 0 of either head.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/hw/basecard.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/heads/kelvara/morvex_switch.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/medium.h"

namespace hosthw::bringup {

class HeadCable final : public Bar0Handler {
  public:
    static constexpr uint32_t kFirst = 0x8000;  // DIO aux port 0
    static constexpr uint32_t kEnd = 0xA800;    // past the DIO endpoint
    static constexpr int kPorts = 2;

    explicit HeadCable(Bar0Handler* next);
    ~HeadCable() override;
    HeadCable(const HeadCable&) = delete;
    HeadCable& operator=(const HeadCable&) = delete;

    // What a head text asks for, by port: "grovan" or "grovan+morvex" for the head on port 0, and a
    // second such item after a comma for the head behind it on port 1 ("grovan+morvex,grovan"). Each
    // entry says whether that head has a Morvex on its accessory port 0. False (and why) for any other
    // text.
    static bool parse(const std::string& heads, std::vector<bool>& morvexByPort, std::string& error);

    // Cables the heads the text asks for. flashes[p] is the serial flash of the head on port p (kept by
    // the caller across restarts); a head without one gets a fresh factory image. False (and why) for a
    // text parse refuses or when heads are already cabled.
    bool plug(const std::string& heads, std::string& error,
              const std::vector<std::shared_ptr<storage::Medium>>& flashes = {});

    // Pulls the cable out of port 0 (no head links any more: the second hangs behind the first), and
    // puts it back.
    void disconnect();
    void reconnect();

    int headCount() const;
    // What the factory writes to the flash of the head on port (its serial number the port's own).
    static storage::KeyValuePairs factoryPairs(int port);
    heads::GrovanHead* grovan(int port = 0) { return heads_[port].get(); }
    heads::kelvara::MorvexSwitch* morvex(int port = 0) { return morvex_[port].get(); }

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

  private:
    static bool cabled(uint64_t offset, unsigned width, uint32_t& at);

    Bar0Handler* next_;
    QuillonFabric fabric_;
    boards::BoardBus bus_;
    std::array<std::unique_ptr<heads::GrovanHead>, kPorts> heads_;
    std::array<std::unique_ptr<heads::kelvara::MorvexSwitch>, kPorts> morvex_;
    bool cabled_ = false;
};

}  // namespace hosthw::bringup
