// The virtual card on the harness as the FPGA fuzz runs disturb it, from one disturbance thread: device
// resets through a file of "brannic_vexak", board faults raised on the card (or the shutdown their
// handling runs) and their mends, restores of the FPGA resources (also over a live context), I/O
// suspensions, stops, removals and sleeps after a suspension, and, with heads cabled (a Grovan on DIO aux port
// 0, a Morvex on its accessory port 0), head removals and attaches that the card raises and the driver's
// interrupt thread takes. Every replacement and action runs under the watch of the thread that calls it.
//
// Oracles: a board fault raised while the board's interrupt is armed (the driver's shutdown interrupt
// armed, read before the raise, and the fault's word taken by the bridge, not dropped as masked) is taken
// within the watch's fault limit. The stored statuses alone do not tell the arming. A stop, a removal or a
// sleep ends within the watch's short limit whatever suspension came before it (a sleep from Ready too).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "core/basecard/tessor_device.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/basecard/head_cable.h"
#include "tests/fuzz/fpga_watch.h"

namespace fuzztest {

class FpgaCard {
  public:
    struct Counts {
        uint64_t resets = 0, cardFaults = 0, faultsNotTaken = 0, shutdowns = 0, restores = 0,
                 liveRestores = 0, suspensions = 0, removals = 0, attaches = 0, interrupts = 0;
        // Stops, device removals and sleeps after a suspension (each mode), sleeps from Ready (each mode),
        // those with client threads waiting in the driver as they began, and those that did not end in
        // time.
        uint64_t stopsAfterSuspension[3] = {}, removalsAfterSuspension[3] = {}, sleepsAfterSuspension[3] = {},
                 sleepsFromReady[3] = {}, stopsBesideWaits = 0, stopsHung = 0;
        // Board faults raised while armed (the oracle watched them), those with client threads waiting in
        // the driver beside them, and those not taken within the limit (the oracle fired).
        uint64_t faultsWatched = 0, faultsBesideWaits = 0, faultsMissed = 0;
    };

    FpgaCard(Watch& watch, size_t thread) : watch_(watch), thread_(thread) {}
    ~FpgaCard();
    FpgaCard(const FpgaCard&) = delete;
    FpgaCard& operator=(const FpgaCard&) = delete;

    // Loads the driver and plugs the card, heads cabled when asked; false (with a failure added) when
    // the driver does not take it.
    bool plug(bool heads);
    // Removes the card: every wait ends, and the calls after it find the device gone.
    void unplug();
    // Unloads the driver (what files are still open closed first); a failure for each thing it left.
    void unload();
    // The allocations left at unload are no failure (a context ended while a DMA channel did not stop, and
    // the driver keeps such a channel's ring for good rather than free it under the channel): noted.
    void excuseLeaks() { leaksExcused_ = true; }

    Watch& watch() { return watch_; }
    hostharness::Harness& harness() { return harness_; }
    nVEXAK000::tTessorDevice& device() { return *device_; }
    hosthw::VirtualBasecard& card() { return *card_; }
    const Counts& counts() const { return counts_; }
    bool down() const { return device_->getStoredErrorCode() != 0; }
    // Head events raised, replacements begun and replacements ended so far (any thread may ask). A
    // fault's replacement begins with its raise, since the driver may begin the shutdown at once.
    uint32_t headEvents() const { return headEvents_.load(); }
    uint32_t replacements() const { return replacements_.load(); }
    uint32_t replaced() const { return replaced_.load(); }
    // Suspensions begun and ended (their resume, stop or removal done) so far: a suspension with mode 0
    // or 1 drains the FPGA context (its waits end, its FIFOs stop).
    uint32_t suspensions() const { return suspensions_.load(); }
    uint32_t suspended() const { return suspended_.load(); }

    // rfplat_resetDevice through a file of "brannic_vexak" (the file is stale after it).
    void resetDevice();
    // A board fault: on the card while its fault interrupt is armed as far as this knows, else (and now
    // and then) the shutdown the fault handling runs. The shutdown has ended when this returns.
    void fault(Random& r);
    // The card down: a reset, or a restore when the shutdown it saw left nothing to take it down again.
    void mend(Random& r);
    // A restore over the live context (and now and then the board image reloaded).
    void restoreLive(Random& r) { restore(r, true); }
    // I/O suspended (the gate paused in pausedPercent of them, else closed and the waits ended) and
    // resumed, with a board fault while suspended in faultPercent of them. Whether the resume kept the
    // context the suspension drained (the gate was closed, and no fault replaced the context meanwhile).
    bool suspend(Random& r, unsigned faultPercent = 40, unsigned pausedPercent = 60);
    // What ends an epoch after a suspension: the device stopped and started again, removed and plugged
    // again, or put to sleep and then stopped and started (a sleep tears the device down as a stop does).
    enum class AfterSuspension { kStop, kRemoval, kSleep };
    // I/O suspended through the device's change of state (mode 0 or 1 closes the gate and ends the waits,
    // mode 2 pauses it), then the device stopped, removed or put to sleep, and the card back up. A sleep
    // fromReady goes to Sleep straight from Ready with the mode (which suspends on the way). The stop,
    // removal or sleep that has not ended within the short limit is a failure; endWaits then ends the
    // waits in flight (the run closes its clients' files beside them) so that it finishes. Whether it
    // ended in time.
    bool endAfterSuspension(AfterSuspension end, uint32_t mode, bool fromReady,
                            const std::function<void()>& endWaits);
    // The card raises a head removal or an attach, the board interrupt's accessory events enabled.
    void raiseHeadEvent(bool removal);
    // Until the driver has taken every head event the card raised (the card up); false when it took
    // none within the limit, even after a reset.
    bool settleHeadEvents();
    // An interrupt thread's, until stop: one of the personality's IRQs 0 to irqs - 1 or the FPGA
    // interrupt line every few hundred microseconds, as the personality's logic may at any time.
    void raiseInterrupts(uint64_t seed, unsigned irqs, const std::atomic<bool>& stop);
    // While one lives, raiseInterrupts raises nothing (none is being raised once it is made).
    class QuietInterrupts {
      public:
        explicit QuietInterrupts(FpgaCard& card);
        ~QuietInterrupts();
        QuietInterrupts(const QuietInterrupts&) = delete;
        QuietInterrupts& operator=(const QuietInterrupts&) = delete;

      private:
        FpgaCard& card_;
    };

  private:
    // A replacement, and a suspension, counted from its start to its end.
    struct Replacing : Spanning<uint32_t> {
        explicit Replacing(FpgaCard& card) : Spanning(card.replacements_, card.replaced_) {}
    };
    struct Suspending : Spanning<uint32_t> {
        explicit Suspending(FpgaCard& card) : Spanning(card.suspensions_, card.suspended_) {}
    };

    // Binds the card to the loaded driver; false (with a failure added) when the driver does not take it.
    bool bind();
    // restoreFpgaResources, over the live context or after a shutdown; now and then the board image
    // reloaded after it.
    void restore(Random& r, bool live);
    // A board fault on the card's fixed logic, until the driver takes it; whether it did. One raised
    // while armed that it does not take within the limit is a failure.
    bool raiseOnCard();
    // The driver's shutdown interrupt armed, its handler in the board slot with the thread's action set.
    bool shutdownInterruptArmed();
    // What the driver had read of the card, and done to it, when a fault was raised.
    struct RaiseMark {
        uint64_t statusReads, modemReads, ifReads, programmings;
        size_t waitsBeside;  // client threads waiting in the driver
    };
    RaiseMark raiseMark();
    // What the driver and the card show of the board's interrupt after a fault was missed.
    std::string missedFault(const RaiseMark& mark);
    bool headEventsPending();
    void enableHeadEvents();

    Watch& watch_;
    size_t thread_;
    std::unique_ptr<hosthw::VirtualBasecard> card_;
    std::unique_ptr<basecard_test::HeadCable> cable_;
    hostharness::Harness harness_;
    nVEXAK000::tTessorDevice* device_ = nullptr;
    std::optional<hostharness::File> vexak_;
    bool plugged_ = false;
    bool loaded_ = false;
    // The board's interrupt (its faults, its head events) is armed, as far as this knows.
    bool armed_ = false;
    // The card is down by a shutdown this saw end, and no fault raised on the card can still be taken
    // late: a restore may mend it.
    bool restorable_ = false;
    bool leaksExcused_ = false;
    Counts counts_;
    std::atomic<uint32_t> headEvents_{0}, replacements_{0}, replaced_{0}, suspensions_{0}, suspended_{0};
    std::mutex interruptsLock_;
    unsigned quiet_ = 0;  // QuietInterrupts alive
};

}  // namespace fuzztest
