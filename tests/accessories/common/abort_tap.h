// A tap in front of one register of a board bus: at the n-th read of it the device's list read resources
// are aborted, as removal, reset or a close does while a client waits, and the read then goes on to the
// board that answers the address. models: the boards attached to the bus, in their order. Taken off the
// bus again when it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/regaccess/listmode/read_resources.h"
#include "host/hw/lo1/board_bus.h"

namespace accessories_test {

class AbortTap final : public hosthw::boards::DaughterModel {
  public:
    AbortTap(hosthw::boards::BoardBus& bus, const std::vector<hosthw::boards::DaughterModel*>& models,
             uint32_t address, listmodek::ListModeRegisterReadResources& resources, int64_t code, unsigned atRead)
        : bus_(bus), address_(address), resources_(resources), code_(code), atRead_(atRead) {
        for (auto* model : models) {
            if (inner_ == nullptr && model->covers(address)) inner_ = model;
        }
        // The bus asks its boards in the order they were attached: the tap goes first, the boards after
        // it in their own order.
        for (auto* model : models) bus_.detach(model);
        bus_.attach(this);
        for (auto* model : models) bus_.attach(model);
    }
    ~AbortTap() override { bus_.detach(this); }

    bool covers(uint32_t address) const override { return address == address_; }
    uint32_t read(uint32_t address) override {
        if (++reads_ == atRead_) resources_.abortWaits(code_);
        return inner_ != nullptr ? inner_->read(address) : 0;
    }
    void write(uint32_t address, uint32_t value) override {
        if (inner_ != nullptr) inner_->write(address, value);
    }
    unsigned reads() const { return reads_; }

  private:
    hosthw::boards::BoardBus& bus_;
    uint32_t address_;
    listmodek::ListModeRegisterReadResources& resources_;
    int64_t code_;
    unsigned atRead_;
    unsigned reads_ = 0;
    hosthw::boards::DaughterModel* inner_ = nullptr;
};

}  // namespace accessories_test
