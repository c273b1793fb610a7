// A card whose head a client of the running driver waits on: the client's file, its call stalled in a
// head's wait on a thread of its own, and the close and unplug that end the test whatever it left open.
// The waits a client can start on each head family are one table (headWaits); every wait is ended by a
// removal and by a close through the same two bodies.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "core/accessories/grovan/primitives/grovan_primitive_support.h"
#include "core/platform/codes/platform_codes.h"
#include "tests/basecard/head_cable.h"
#include "tests/basecard/head_poll_calls.h"
#include "tests/basecard/stalled_call.h"

namespace basecard_test {

// One wait a client starts on a head of the running card.
struct HeadWait {
    const char* name;
    bool zr1;                                          // a ZR1 head (the card takes it only with the heads built in)
    std::function<void(HeadCable&)> plug;              // the head on DIO aux port 0
    std::function<void(HeadCable&)> stick;             // what the wait reads never becomes ready
    std::function<uint64_t(HeadCable&)> polls;         // the head's reads of it so far
    std::function<int32_t(hostharness::Harness&, hostharness::File&)> call;  // on the client's file
    int32_t timedOut;                                  // the call's code once its own deadline passed
};

inline constexpr int32_t kWaitAborted = static_cast<int32_t>(nQOAPALS100::kStatusNotAcceptingIO);

inline const std::vector<HeadWait>& headWaits() {
    constexpr int32_t kWouldWait = static_cast<int32_t>(nQOAPALS100::kStatusWouldWait);
    constexpr int32_t kHardwareCheck = static_cast<int32_t>(nQOAPALS100::kStatusHardwareCheckFailed);
    constexpr uint32_t kTxDetectorControl = 0x800 + 0x1E0;
    constexpr uint32_t kTmp122 = hosthw::heads::zr1::Zr1PowerControl::kTmp122;
    auto grovan = [](HeadCable& c) { c.plugGrovan(0).setAccessoryPresent(0, false); };
    auto silentAdc = [](HeadCable& c) { c.head()->setAdcSilent(true); };
    auto adcReads = [](HeadCable& c) -> uint64_t { return c.head()->adcResultReads(); };
    static const std::vector<HeadWait> waits = {
        {"Grovan power-meter samples", false, grovan, silentAdc, adcReads,
         [](hostharness::Harness& h, hostharness::File& f) {
             // The first detector of the head on RF port 0.
             return callGetSamples(h, f, {nVEXAK000::kGrovanPowerMeterGroup, 213, 0});
         },
         kWouldWait},
        {"Grovan temperature", false, grovan, silentAdc, adcReads,
         [](hostharness::Harness& h, hostharness::File& f) { return callGetTemperature(h, f, 18); }, kWouldWait},
        {"Sulmar detector sample", true, [](HeadCable& c) { c.plugSulmar(0); },
         [](HeadCable& c) { c.zr1()->head().board(0xB2)->setState(0x1E0, 0); },
         [kTxDetectorControl](HeadCable& c) { return c.zr1()->readsAt(kTxDetectorControl); },
         [](hostharness::Harness& h, hostharness::File& f) { return callGetSamples(h, f, {1024, 120, 0}); },
         kHardwareCheck},
        {"Drevik temperature", true, [](HeadCable& c) { c.plugDrevik(0); },
         [](HeadCable& c) { c.zr1()->head().powerControl().setTmp122Stuck(true); },
         [kTmp122](HeadCable& c) { return c.zr1()->readsAt(kTmp122); },
         [](hostharness::Harness& h, hostharness::File& f) { return callGetTemperature(h, f, 46); }, kHardwareCheck},
    };
    return waits;
}

// The waits of the ZR1 heads, or of the others.
inline std::vector<const HeadWait*> headWaitsOf(bool zr1) {
    std::vector<const HeadWait*> out;
    for (const HeadWait& wait : headWaits()) {
        if (wait.zr1 == zr1) out.push_back(&wait);
    }
    return out;
}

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

    // The card with the wait's head on it, the head among the factory's accessories, the client's file.
    void plugAndOpen(const HeadWait& wait) {
        this->plugWith("tessor", wait.plug);
        if (this->HasFatalFailure()) return;
        ASSERT_EQ(this->headCount(), 1u);
        openClient();
    }
    int32_t call(const HeadWait& wait) { return wait.call(this->harness, file_); }

    // Starts call on its own thread; returns once waiting() says the head sees it wait.
    void startStalledCall(const std::function<int32_t()>& call, const std::function<bool()>& waiting) {
        ASSERT_TRUE(stalled_.start(call, waiting));
    }
    // The client's call in a wait that never ends; returns once the head sees it poll.
    void startStalledCall(const HeadWait& wait) {
        HeadCable& cable = *this->cable_;
        wait.stick(cable);
        const uint64_t before = wait.polls(cable);
        startStalledCall([this, &wait] { return call(wait); },
                         [&wait, &cable, before] { return wait.polls(cable) > before + 5; });
    }
    // The call ended within a real-time bound far below its deadline; its code.
    int32_t joinClient() {
        bool inTime = false;
        const int32_t code = stalled_.finish(&inTime);
        EXPECT_TRUE(inTime);
        return code;
    }

    // The card is removed while the client waits: the removal runs beside the client, whose call ends
    // at once with the removal's code, unless the removal's own timed waits moved the virtual clock past
    // the wait's deadline first. The unload that follows reports anything the driver still holds.
    void removalEndsTheWait(const HeadWait& wait) {
        plugAndOpen(wait);
        if (this->HasFatalFailure()) return;
        startStalledCall(wait);
        if (this->HasFatalFailure()) return;
        std::thread removal([this] { this->unplugCard(); });
        const int32_t code = joinClient();
        removal.join();
        EXPECT_TRUE(code == kWaitAborted || code == wait.timedOut) << code;
        closeAndUnplug();
    }

    // The client closes its file while its call waits: the close completes when the wait is over (its
    // own deadline here), the call reports it, and nothing is left.
    void closeEndsAfterTheWait(const HeadWait& wait) {
        plugAndOpen(wait);
        if (this->HasFatalFailure()) return;
        HeadCable& cable = *this->cable_;
        wait.stick(cable);
        const uint64_t before = wait.polls(cable);
        std::atomic<bool> done{false};
        int32_t code = 0;
        std::thread client([&] {
            code = call(wait);
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return wait.polls(cable) > before || done.load(); }));
        this->harness.close(file_);
        file_ = {};
        client.join();
        EXPECT_TRUE(done.load());
        EXPECT_EQ(code, wait.timedOut);
        closeAndUnplug();
    }

    hostharness::File file_;
    StalledCall stalled_;
};

}  // namespace basecard_test
