#include "host/hw/bringup/head_cable.h"

#include "host/hw/bringup/board_tree_models.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/serial_flash.h"

namespace hosthw::bringup {

HeadCable::HeadCable(Bar0Handler* next) : next_(next) { bus_.attach(&fabric_); }

HeadCable::~HeadCable() {
    morvex_.reset();
    disconnect();
    bus_.detach(&fabric_);
}

bool HeadCable::plug(const std::string& heads, std::string& error, std::shared_ptr<storage::Medium> flash) {
    if (head_) {
        error = "a head is already cabled";
        return false;
    }
    if (heads != "grovan" && heads != "grovan+morvex") {
        error = "unknown head '" + heads + "' (grovan or grovan+morvex)";
        return false;
    }
    if (!flash) {
        flash = storage::SerialFlash::blankMedium();
        storage::provisionHeadFlash(*flash, storage::HeadKind::kGrovan,
                                    storage::factoryHeadPairs(storage::HeadKind::kGrovan));
    }
    head_ = std::make_unique<heads::GrovanHead>(heads::GrovanHead::portBase(0), std::move(flash));
    if (heads == "grovan+morvex") {
        morvex_ = std::make_unique<heads::kelvara::MorvexSwitch>(*head_, 0);
        morvex_->provision();
    }
    reconnect();
    return true;
}

void HeadCable::disconnect() {
    if (!head_ || !cabled_) return;
    head_->uncable();
    cabled_ = false;
}

void HeadCable::reconnect() {
    if (!head_ || cabled_) return;
    head_->cableTo(fabric_, bus_, 0);
    cabled_ = true;
}

uint32_t HeadCable::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    uint32_t at = 0;
    if (!cabled(offset, width, at)) return next_->read(bar0, offset, width);
    nQOAPALS100::tStatus status;
    return bus_.read32(at, status);
}

void HeadCable::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    uint32_t at = 0;
    if (!cabled(offset, width, at)) return next_->write(bar0, offset, width, value);
    nQOAPALS100::tStatus status;
    bus_.write32(at, value, status);
}

bool HeadCable::cabled(uint64_t offset, unsigned width, uint32_t& at) {
    constexpr uint64_t tree = BoardTreeModels::kTreeOffset;
    if (width != 4 || offset < tree + kFirst || offset >= tree + kEnd) return false;
    at = static_cast<uint32_t>(offset - tree);
    return true;
}

}  // namespace hosthw::bringup
