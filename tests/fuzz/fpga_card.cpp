#include "tests/fuzz/fpga_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/basecard/board_support.h"
#include "core/basecard/interrupt_handler.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/qokal_driver.h"
#include "host/kal/sync_control.h"
#include "tests/fuzz/fpga_pauses.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace fuzztest {

namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;
namespace rec = nVEXAK000::nIoctl;
using hosthw::VirtualBasecard;
using hosthw::fpga::FixedLogic;
using nVEXAK000::tTessorInterruptHandler;

constexpr uint32_t kModemIrqReg = 0x6318;  // tree offset of the modem setup map's IrqReg
constexpr int32_t kFault = tTessorInterruptHandler::kSetupBoardFaultCode;
constexpr uint32_t kHeadEvents =
    tTessorInterruptHandler::kAccessoryAttached | tTessorInterruptHandler::kAccessoryRemoved;

}  // namespace

FpgaCard::~FpgaCard() {
    unplug();
    unload();
}

bool FpgaCard::plug(bool heads) {
    card_ = VirtualBasecard::make("tessor");
    if (card_ == nullptr) {
        ADD_FAILURE() << "no virtual card";
        return false;
    }
    if (heads) {
        cable_ = std::make_unique<basecard_test::HeadCable>(&card_->boards());
        cable_->plugGrovan(0);
        cable_->plugMorvex(0);
        card_->fpga().setNext(cable_.get());
    }
    if (harness_.load(nQOAPAL200_driverEntry) != 0) {
        ADD_FAILURE() << "the driver did not load";
        return false;
    }
    loaded_ = true;
    return bind();
}

bool FpgaCard::bind() {
    const auto plugged = harness_.plug(card_->function());
    if (!plugged.bound) {
        ADD_FAILURE() << "the driver did not take the card: " << plugged.message;
        return false;
    }
    device_ = static_cast<nVEXAK000::tTessorDevice*>(
        static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    plugged_ = true;
    armed_ = true;
    return true;
}

void FpgaCard::unplug() {
    if (plugged_) EXPECT_TRUE(harness_.unplug(card_->function()));
    plugged_ = false;
}

void FpgaCard::unload() {
    if (vexak_) harness_.close(*vexak_);
    vexak_.reset();
    if (loaded_) {
        const auto report = harness_.unload();
        for (const auto& problem : report.problems) {
            if (leaksExcused_ && problem.find("leaked") != std::string::npos) {
                std::fprintf(stderr, "fuzz: unload: %s (a context ended while a channel did not stop)\n",
                             problem.c_str());
                continue;
            }
            ADD_FAILURE() << "unload: " << problem;
        }
    }
    loaded_ = false;
    if (cable_) card_->fpga().setNext(&card_->boards());
    card_.reset();
    cable_.reset();
    device_ = nullptr;
}

void FpgaCard::resetDevice() {
    Busy busy(watch_, watch_[thread_], Doing::kReplacement, kActionReset);
    const Replacing replacing(*this);
    if (vexak_) harness_.close(*vexak_);
    vexak_ = harness_.open(kVexak);
    if (!vexak_) return;
    rec::tIn_rfplat_resetDevice in{};
    rec::tOut_rfplat_resetDevice out{};
    const ioctlclient::Result r =
        ioctlclient::Caller(harness_, *vexak_).call(codes::rfplat_resetDevice, in, out);
    ++counts_.resets;
    // A clean reset arms the board's fault interrupt again.
    armed_ = r.ioctl == 0 && r.status == 0;
}

void FpgaCard::fault(Random& r) {
    // Counted from the raise: the driver may begin the shutdown at once.
    const Replacing replacing(*this);
    bool late = false;
    if (armed_ && r.chance(75)) {
        if (raiseOnCard()) {
            Busy busy(watch_, watch_[thread_], Doing::kReplacement, kActionShutdown);
            device_->awaitBoardShutdowns();
            restorable_ = true;
            return;
        }
        // Not armed after all (a reset leaves it off when a start status is not clean), or raised while
        // the handler had the interrupt masked.
        ++counts_.faultsNotTaken;
        late = true;
    }
    Busy busy(watch_, watch_[thread_], Doing::kReplacement, kActionShutdown);
    nQOAPALS100::tStatus status;
    device_->shutdownFpgaResources(kFault, status);
    ++counts_.shutdowns;
    restorable_ = !late;
}

bool FpgaCard::shutdownInterruptArmed() {
    nVEXAK000::tBrannicKovaSupport* support = device_->getBoardSupport();
    return support != nullptr && support->isShutdownInterruptArmed() && support->isShutdownInterruptInPlace();
}

bool FpgaCard::raiseOnCard() {
    // Until the driver takes it (the test's own wait, so not the replacement's limit).
    Busy busy(watch_, watch_[thread_], Doing::kAction, kActionCardFault);
    auto& logic = card_->fixedLogic();
    // Armed as the driver says just before the raise; whether the bridge took the word tells the card's
    // side (its board source on).
    const bool driverArmed = shutdownInterruptArmed();
    const RaiseMark mark = raiseMark();
    logic.takeTreeWrites();  // from here on, what the driver writes meanwhile
    logic.poke(kModemIrqReg, tTessorInterruptHandler::kSetupChain);  // on to the IF board
    logic.setIfIrqReg(0x1);
    const bool posted = logic.raise(tTessorInterruptHandler::kSetupBoardFault);
    ++counts_.cardFaults;
    const bool watched = driverArmed && posted;
    const auto deadline = Clock::now() + std::chrono::seconds(watched ? Watch::faultLimit() : 2);
    while (device_->getStoredErrorCode() != kFault && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const bool taken = device_->getStoredErrorCode() == kFault;
    if (watched) {
        ++counts_.faultsWatched;
        if (mark.waitsBeside != 0) ++counts_.faultsBesideWaits;
        if (!taken) {
            ++counts_.faultsMissed;
            ADD_FAILURE() << missedFault(mark);
        }
    }
    // The fault goes away on the card; the card stays down until it is mended.
    logic.setIfIrqReg(0);
    logic.poke(kModemIrqReg, 0);
    armed_ = false;
    return taken;
}

FpgaCard::RaiseMark FpgaCard::raiseMark() {
    auto& logic = card_->fixedLogic();
    return {logic.treeReads(FixedLogic::kIrqStatus), logic.treeReads(kModemIrqReg),
            logic.treeReads(FixedLogic::kIfIrqReg), card_->fpga().counters().starts,
            hostkal::clientWaitingThreadCount()};
}

std::string FpgaCard::missedFault(const RaiseMark& mark) {
    const RaiseMark now = raiseMark();
    const auto enables = card_->bridge().interruptEnables();
    const auto counters = card_->bridge().interruptCounters();
    const auto thread = hostkal::threadsNamed("vexak");
    const bool armedNow = shutdownInterruptArmed();
    // The chain the raise set in the modem board's IrqReg: still there, or written over.
    uint64_t modemWrites = 0;
    uint32_t modemWritten = 0;
    for (const auto& [offset, value] : card_->fixedLogic().takeTreeWrites()) {
        if (offset != kModemIrqReg) continue;
        ++modemWrites;
        modemWritten = value;
    }
    char text[1400];
    std::snprintf(
        text, sizeof text,
        "a board fault raised on the card while its interrupt was armed (the driver's shutdown "
        "interrupt armed, the word taken by the bridge) was not taken within %llu s (seed %llu, "
        "%.1f s into the run; %zu client threads waiting in the driver at the raise): stored code "
        "%d; the driver's shutdown interrupt %s armed now; bridge output %s, FPGA source %s, board "
        "source %s, %zu words pending (posted %llu, masked %llu, %llu interrupts raised); "
        "fixed-logic IrqStatus 0x%X; "
        "since the raise the driver read IrqStatus %llu times, the modem board's IrqReg %llu "
        "times and the IF board's %llu times, the driver wrote the modem board's IrqReg %llu "
        "times (last 0x%X), and the FPGA began %llu programmings; shutdown threads: %zu, %zu of "
        "them idle",
        static_cast<unsigned long long>(Watch::faultLimit()), static_cast<unsigned long long>(watch_.seed()),
        watch_.elapsed(), mark.waitsBeside, device_->getStoredErrorCode(), armedNow ? "is" : "is not",
        enables.output ? "on" : "off", enables.fpga ? "on" : "off", enables.board ? "on" : "off",
        card_->bridge().pendingWords(), static_cast<unsigned long long>(counters.posted),
        static_cast<unsigned long long>(counters.masked), static_cast<unsigned long long>(counters.msis),
        card_->fixedLogic().irqStatus(), static_cast<unsigned long long>(now.statusReads - mark.statusReads),
        static_cast<unsigned long long>(now.modemReads - mark.modemReads),
        static_cast<unsigned long long>(now.ifReads - mark.ifReads),
        static_cast<unsigned long long>(modemWrites), modemWritten,
        static_cast<unsigned long long>(now.programmings - mark.programmings), thread.live, thread.waiting);
    return text;
}

void FpgaCard::mend(Random& r) {
    {
        Busy busy(watch_, watch_[thread_], Doing::kReplacement, kActionShutdown);
        device_->awaitBoardShutdowns();
    }
    if (restorable_ && r.chance(50)) {
        restore(r, false);
    } else {
        resetDevice();
    }
    restorable_ = false;
}

void FpgaCard::restore(Random& r, bool live) {
    Busy busy(watch_, watch_[thread_], Doing::kReplacement, live ? kActionLiveRestore : kActionRestore);
    const Replacing replacing(*this);
    nQOAPALS100::tStatus status;
    device_->restoreFpgaResources(status);
    if (r.chance(live ? 25 : 50)) {
        device_->reloadFixedPersonality(status);
        // The image programmed anew leaves the board's interrupt off until a reset arms it.
        armed_ = false;
    }
    ++(live ? counts_.liveRestores : counts_.restores);
}

bool FpgaCard::suspend(Random& r, unsigned faultPercent, unsigned pausedPercent) {
    const uint32_t mode = r.chance(pausedPercent) ? 2 : static_cast<uint32_t>(r.below(2));
    nVEXAK000::nQOAPAL000::tEventDescriptor event{};
    const Suspending suspending(*this);
    {
        Busy busy(watch_, watch_[thread_], Doing::kAction, kActionSuspend);
        device_->suspendIO(event, mode, false);
        ++counts_.suspensions;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + r.below(4)));
    const bool faulted = r.chance(faultPercent);
    if (faulted) fault(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(r.below(3)));
    Busy busy(watch_, watch_[thread_], Doing::kAction, kActionSuspend);
    // The resume clears the drain's aborts under the FIFO manager's mutex before new waits may park.
    MutexPauses::beginCall();
    device_->resumeIO(event);
    return mode <= 1 && !faulted;
}

bool FpgaCard::endAfterSuspension(AfterSuspension end, uint32_t mode, bool fromReady,
                                  const std::function<void()>& endWaits) {
    using namespace nVEXAK000::nQOAPAL000;
    const bool removal = end == AfterSuspension::kRemoval;
    const bool sleep = end == AfterSuspension::kSleep;
    fromReady = fromReady && sleep;
    const Replacing replacing(*this);
    const QuietInterrupts quiet(*this);
    const tEventDescriptor event{nullptr};
    bool ended = true;
    {
        const Suspending suspending(*this);
        // The oracle has the short limit; the watch, the long one, in case the waits ended here do not
        // end it either.
        Busy busy(watch_, watch_[thread_], Doing::kAction,
                  sleep ? kActionSleepAfterSuspension : kActionStopAfterSuspension);
        tStatus status;
        if (!fromReady) device_->changePnPState(event, kPnPStateIOSuspended, mode, false, status);
        const size_t waiting = hostkal::clientWaitingThreadCount();
        if (waiting != 0) ++counts_.stopsBesideWaits;
        std::atomic<bool> done{false};
        std::thread ender([&] {
            tStatus changed;
            if (removal) {
                harness_.unplug(card_->function());
            } else if (sleep) {
                // Either way it ends: asleep, or refused with the device left as it was.
                device_->changePnPState(event, kPnPStateSleep, mode, false, changed);
            } else {
                device_->changePnPState(event, kPnPStateNotStarted, 0, false, changed);
            }
            done.store(true);
        });
        const auto deadline = Clock::now() + std::chrono::seconds(Watch::endLimit());
        while (!done.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended = done.load();
        ++(removal ? counts_.removalsAfterSuspension
                   : !sleep ? counts_.stopsAfterSuspension
                            : fromReady ? counts_.sleepsFromReady : counts_.sleepsAfterSuspension)[mode];
        if (!ended) {
            ++counts_.stopsHung;
            const std::string what = removal ? "removal" : sleep ? "sleep" : "stop";
            const std::string after =
                fromReady ? "straight from Ready with mode " + std::to_string(mode) + " (" +
                                (mode == 2 ? "which pauses the gate" : "which closes the gate and ends the waits") +
                                ")"
                          : "after a suspension with mode " + std::to_string(mode) + " (" +
                                (mode == 2 ? "the gate paused" : "the gate closed, the waits ended") + ")";
            ADD_FAILURE()
                << "a device " << what << " " << after << " has not ended after " << Watch::endLimit()
                << " s: expected it to "
                << (sleep ? "end the FPGA waits in flight (or refuse, leaving the device as it was)"
                          : "end the FPGA waits in flight")
                << " and finish within that limit (seed " << watch_.seed() << ", " << watch_.elapsed()
                << " s into the run; " << waiting
                << " client threads waiting in the driver as it began); the test closes the files of "
                   "the waiting clients now";
            // Each close ends its own waits, under the device's own order with the stop.
            endWaits();
        }
        ender.join();
    }
    if (removal) {
        plugged_ = false;
        if (!bind()) return ended;
    } else {
        tStatus started;
        // A sleep (or one refused) is followed by a stop: the start builds the device anew.
        if (sleep) device_->changePnPState(event, kPnPStateNotStarted, 0, false, started);
        device_->changePnPState(event, kPnPStateReady, 0, false, started);
    }
    armed_ = shutdownInterruptArmed();
    return ended;
}

// Straight into the card's register, as the driver's own write would reach it: the driver's strobes
// write its shadow of the register, which may lack the enables (a reset builds the shadow anew).
void FpgaCard::enableHeadEvents() {
    card_->fixedLogic().write(card_->function().bar0(), FixedLogic::kTreeOffset + FixedLogic::kIrqControl, 4,
                              tTessorInterruptHandler::kAttachEnable |
                                  tTessorInterruptHandler::kRemoveEnable |
                                  tTessorInterruptHandler::kHeadEnable);
}

bool FpgaCard::headEventsPending() {
    return (card_->fixedLogic().irqStatus() & kHeadEvents) != 0;
}

void FpgaCard::raiseHeadEvent(bool removal) {
    enableHeadEvents();
    headEvents_.fetch_add(1);
    card_->fixedLogic().raise(removal ? tTessorInterruptHandler::kAccessoryRemoved
                                      : tTessorInterruptHandler::kAccessoryAttached);
    ++(removal ? counts_.removals : counts_.attaches);
}

bool FpgaCard::settleHeadEvents() {
    // The handler acknowledges an event on the card under the device lock and handles it before it lets
    // the lock go. Events the card still shows are raised again, with their enables (a reset's start
    // writes the register anew); after a board fault the interrupt stays masked until a reset.
    for (int attempt = 0; attempt < 3 && headEventsPending(); ++attempt) {
        if (!armed_ || attempt > 0) resetDevice();
        Busy busy(watch_, watch_[thread_], Doing::kAction, kActionHeadEvents);
        enableHeadEvents();
        card_->fixedLogic().raise(0);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (headEventsPending() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    Busy busy(watch_, watch_[thread_], Doing::kAction, kActionHeadEvents);
    device_->getDeviceLock().acquire();
    device_->getDeviceLock().release();
    return !headEventsPending();
}

FpgaCard::QuietInterrupts::QuietInterrupts(FpgaCard& card) : card_(card) {
    std::lock_guard<std::mutex> guard(card_.interruptsLock_);
    ++card_.quiet_;
}

FpgaCard::QuietInterrupts::~QuietInterrupts() {
    std::lock_guard<std::mutex> guard(card_.interruptsLock_);
    --card_.quiet_;
}

void FpgaCard::raiseInterrupts(uint64_t seed, unsigned irqs, const std::atomic<bool>& stop) {
    Random r(seed ^ 0x1A7E);
    while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(300 + r.below(1200)));
        std::lock_guard<std::mutex> guard(interruptsLock_);
        if (quiet_ != 0) continue;
        if (r.chance(60)) {
            card_->raiseIrq(1u << r.below(irqs));
        } else {
            card_->fpga().raiseFpgaInterrupt();
        }
        ++counts_.interrupts;
    }
}

}  // namespace fuzztest
