// A device presence a test sets: whether the device answers, and how often it was asked.
#pragma once

#include <atomic>

#include "core/platform/presence.h"

namespace presencetest {

struct FakePresence final : nVEXAK000::iDevicePresence {
    bool answers() const override {
        ++asked;
        return there.load();
    }
    std::atomic<bool> there{true};
    mutable std::atomic<int> asked{0};
};

}  // namespace presencetest
