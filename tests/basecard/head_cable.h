// The cable between the basecard's DIO master and a head, for tests that plug a virtual basecard with a
// head on one of its RF ports.
#pragma once

#include <memory>

#include "host/hw/basecard.h"
#include "host/hw/bringup/board_tree_models.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/serial_flash.h"

namespace basecard_test {

// The cable between the basecard's DIO master and a head: the DIO aux ports and the DIO endpoint of the
// register-map tree go to a Quillon fabric with the head in front of it; the rest of BAR 0 goes on to
// the card's own models.
class HeadCable final : public hosthw::Bar0Handler {
  public:
    static constexpr uint32_t kFirst = 0x8000;  // DIO aux port 0
    static constexpr uint32_t kEnd = 0xA800;    // past the DIO endpoint

    explicit HeadCable(hosthw::Bar0Handler* next) : next_(next) { bus_.attach(&fabric_); }
    ~HeadCable() override {
        if (head_) head_->uncable();
        bus_.detach(&fabric_);
    }

    // A Grovan head on the port over the given serial-flash medium (a factory-fresh one when null), so
    // that a test can keep a head's flash across restarts.
    void plugGrovan(int port, std::shared_ptr<hosthw::storage::Medium> medium = nullptr) {
        if (!medium) medium = factoryGrovanFlash();
        head_ = std::make_unique<hosthw::heads::GrovanHead>(hosthw::heads::GrovanHead::portBase(port), medium);
        head_->cableTo(fabric_, bus_, port);
    }

    uint32_t read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        uint32_t at = 0;
        if (!cabled(offset, width, at)) return next_->read(bar0, offset, width);
        nQOAPALS100::tStatus status;
        return bus_.read32(at, status);
    }
    void write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        uint32_t at = 0;
        if (!cabled(offset, width, at)) return next_->write(bar0, offset, width, value);
        nQOAPALS100::tStatus status;
        bus_.write32(at, value, status);
    }

    hosthw::heads::GrovanHead* head() { return head_.get(); }

    static std::shared_ptr<hosthw::storage::Medium> factoryGrovanFlash() {
        auto medium = hosthw::storage::SerialFlash::blankMedium();
        hosthw::storage::provisionHeadFlash(*medium, hosthw::storage::HeadKind::kGrovan,
                                            hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kGrovan));
        return medium;
    }

  private:
    static bool cabled(uint64_t offset, unsigned width, uint32_t& at) {
        constexpr uint64_t tree = hosthw::bringup::BoardTreeModels::kTreeOffset;
        if (width != 4 || offset < tree + kFirst || offset >= tree + kEnd) return false;
        at = static_cast<uint32_t>(offset - tree);
        return true;
    }

    hosthw::Bar0Handler* next_;
    hosthw::bringup::QuillonFabric fabric_;
    hosthw::boards::BoardBus bus_;
    std::unique_ptr<hosthw::heads::GrovanHead> head_;
};

}  // namespace basecard_test
