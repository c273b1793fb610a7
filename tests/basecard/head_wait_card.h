// A card whose head a client of the running driver waits on: the client's file, its call stalled in a
// head's wait on a thread of its own, and the close and unplug that end the test whatever it left open.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "tests/basecard/head_cable.h"
#include "tests/basecard/stalled_call.h"

namespace basecard_test {

// Card is the fixture that plugs the card and its head (a CabledCard).
template <class Card>
class HeadWaitCard : public Card {
  protected:
    void openClient() {
        auto opened = this->harness.open("brannic_vexak");
        ASSERT_TRUE(opened.has_value());
        file_ = *opened;
    }
    void closeAndUnplug() {
        if (file_.session != nullptr) this->harness.close(file_);
        file_ = {};
        this->unplugAll();
    }
    void TearDown() override { closeAndUnplug(); }

    // Starts call on its own thread; returns once waiting() says the head sees it wait.
    void startStalledCall(const std::function<int32_t()>& call, const std::function<bool()>& waiting) {
        ASSERT_TRUE(stalled_.start(call, waiting));
    }
    // The call ended within a real-time bound far below its deadline; its code.
    int32_t joinClient() {
        bool inTime = false;
        const int32_t code = stalled_.finish(&inTime);
        EXPECT_TRUE(inTime);
        return code;
    }

    // Closes the client's file while call runs on another thread, once waiting() says the call is in
    // its wait (or the call has ended); the close completes when the wait is over. The call's code.
    int32_t closeWhileCalling(const std::function<int32_t()>& call, const std::function<bool()>& waiting) {
        std::atomic<bool> done{false};
        int32_t code = 0;
        std::thread client([&] {
            code = call();
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return waiting() || done.load(); }));
        this->harness.close(file_);
        file_ = {};
        client.join();
        EXPECT_TRUE(done.load());
        return code;
    }

    hostharness::File file_;
    StalledCall stalled_;
};

}  // namespace basecard_test
