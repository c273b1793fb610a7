// A card that leaves the bus at the nth read of a BAR 0 offset and comes back just before the next BAR 0
// write. Every read in between, a presence check's included, finds it gone; the write that follows (a
// read-modify-write's, a restore's) meets a card that answers, so what the driver builds from the read
// lands on the card and shows in the model's state and access log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "host/hw/model.h"

namespace hwtest {

class LeaveUntilWrite {
  public:
    struct Progress {
        uint64_t matched = 0;  // reads at the offset seen so far
        bool left = false;
        bool returned = false;
    };

    // setGone(true) takes the card off the bus, setGone(false) brings it back; both run from the model's
    // access hook, which holds no lock of the model.
    LeaveUntilWrite(hosthw::Model& model, uint64_t offset, uint64_t nth, std::function<void(bool)> setGone)
        : model_(model), state_(std::make_shared<State>()) {
        auto state = state_;
        model_.setAccessHook([state, offset, nth, setGone](const hosthw::RoutedAccess& a) {
            if (a.space != hosthw::Space::kMemory || a.bar != 0) return;
            std::lock_guard<std::mutex> guard(state->lock);
            Progress& p = state->progress;
            if (p.left) {
                if (!p.returned && a.write) {
                    setGone(false);
                    p.returned = true;
                }
                return;
            }
            if (a.write || a.offset != offset || ++p.matched != nth) return;
            setGone(true);
            p.left = true;
        });
    }
    ~LeaveUntilWrite() { model_.setAccessHook(nullptr); }
    LeaveUntilWrite(const LeaveUntilWrite&) = delete;
    LeaveUntilWrite& operator=(const LeaveUntilWrite&) = delete;

    Progress progress() const {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->progress;
    }

  private:
    struct State {
        std::mutex lock;
        Progress progress;
    };
    hosthw::Model& model_;
    std::shared_ptr<State> state_;
};

}  // namespace hwtest
