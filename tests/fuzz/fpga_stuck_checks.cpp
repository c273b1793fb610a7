// The checks of the FPGA clients' runs that hold the callers beside a DMA channel kept from stopping
// (fpga_clients.h, fpga_channel_ledger.h): a device stop and start while it runs, and FPGA resets and
// aborts that may fail on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/fpga/fifo/fifo_codes.h"
#include "core/fpga/session/kova_session.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/hw/fifo/fifo_block.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {

namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;
namespace rec = nVEXAK000::nIoctl;

// What the restart check marks its ring with: the channels carry only the rings' fill (0x5A), so a byte
// still marked after an acquire did not land.
constexpr uint8_t kNotLanded = 0xC3;
// Data the FPGA side of the channel moves before the stop, so that the channel's count of the run is not 0.
constexpr uint32_t kFedBytes = 3000;
constexpr uint32_t kSideEnable = 2;  // the FIFO block's control: enable

std::string seedAndTime(const Watch& watch) {
    char text[80];
    std::snprintf(text, sizeof text, " (seed %" PRIu64 ", %.2f s into the run)", watch.seed(), watch.elapsed());
    return text;
}

}  // namespace

// ---- A device stop and start while a channel runs -----------------------------------------------------

void FpgaClientsRun::restartCheck(Random& r) {
    // Only beside a channel whose stop is ignored; a stop that did not end is reported once (each costs
    // the short limit).
    if (!channels_.stopIgnored() || card_.down() || card_.counts().stopsHung != 0) return;
    phases_.enter(Phases::kHold, threads_);
    ++restarts_.checks;
    std::optional<hostharness::File> starter;
    if (runArmedChannel(starter)) restartBeside(r, channels_.armedChannel());
    // Stale after the stop: its close gives back what it still holds.
    if (starter) harness().close(*starter);
    phases_.enter(Phases::kRun, threads_);
}

bool FpgaClientsRun::runArmedChannel(std::optional<hostharness::File>& starter) {
    const unsigned channel = channels_.armedChannel();
    if (!channels_.stopIgnored()) return false;
    hosthw::bridge::Bridge& bridge = card_.card().bridge();
    if (bridge.channelState(channel).running) return true;
    starter = harness().open(kKova, 0);
    if (!starter) return false;
    const uint32_t fifo = channel;  // each of the loopback pair's FIFOs on the channel of its index
    const unsigned index = callers_ + 1;
    // Refused while a client holds the FIFO; a start whose link never shows ready fails with the channel
    // running.
    if (configureLoaded(*starter) == 0 && deploy(*starter, kCheckOwner, fifo, *rings_[2 * index + fifo]) == 0)
        startFifo(index, *starter, kCheckOwner, fifo);
    return bridge.channelState(channel).running;
}

void FpgaClientsRun::restartBeside(Random& r, unsigned channel) {
    ++restarts_.running;
    hosthw::bridge::Bridge& bridge = card_.card().bridge();
    const uint32_t fifo = channel;  // each of the loopback pair's FIFOs on the channel of its index
    const bool toHost = fifo == kFifos[1];
    // The FPGA side moves some data on the channel, as the run before the stop would have (its start may
    // have failed before the side was enabled): the channel's count is then not 0 as the device stops.
    hosthw::fifo::FifoBlock& side = toHost ? card_.card().rx() : card_.card().tx();
    side.writeRegister(hosthw::fifo::FifoBlock::kControl, 4, kSideEnable);
    side.writeRegister(hosthw::fifo::FifoBlock::kHandOver, 4, kFedBytes);
    if (toHost) side.feed(std::vector<uint8_t>(kFedBytes, 0x5A));
    if (bridge.channelState(channel).transferCount != 0) ++restarts_.counted;
    // The context's end with a channel that does not stop keeps that channel's ring for good.
    card_.excuseLeaks();
    channels_.note(ChannelLedger::kEveryFifo, "a device stop and start");
    card_.endAfterSuspension(FpgaCard::AfterSuspension::kStop, static_cast<uint32_t>(r.below(3)), false,
                             [this] { closeBesideParked(); });
    // The channel must still run as the fresh client asks for its FIFO: one that stopped meanwhile may be
    // handed over (its count then is the hardware's to reset).
    if (card_.down() || !bridge.channelState(channel).running) return;
    Busy busy(watch_, watch_[threads_], Doing::kAction, kActionRestartCheck);
    int32_t code = 0;
    auto file = harness().open(kKova, 0, &code);
    if (!file) return;
    Memory& ring = *rings_[2 * callers_ + fifo];
    if (toHost) std::memset(ring.data(), kNotLanded, ring.size());
    std::string refused;
    int32_t s = configureLoaded(*file);
    if (s != 0) {
        refused = "configure";
    } else if ((s = deploy(*file, kCheckOwner, fifo, ring)) != 0) {
        refused = "deploy";
    } else if ((s = startFifo(callers_, *file, kCheckOwner, fifo)) != 0) {
        refused = "start";
    }
    if (!refused.empty()) {
        ++restarts_.refused;
    } else {
        ++restarts_.judged;
        bool timedOut = false;
        uint64_t acquired = 0;
        s = acquire(*file, kCheckOwner, fifo, 1, static_cast<uint32_t>(1 + r.below(3)), &timedOut, &acquired);
        std::string found;
        if (s == 0 && toHost) {
            const uint8_t* marked =
                acquired <= kRing ? static_cast<const uint8_t*>(std::memchr(ring.data(), kNotLanded, acquired))
                                  : nullptr;
            if (acquired > kRing) {
                found = "answered " + std::to_string(acquired) + " bytes of data, more than its ring of " +
                        std::to_string(kRing) + " bytes holds (it handed no more over)";
            } else if (marked != nullptr) {
                found = "answered " + std::to_string(acquired) + " bytes of data, of which the byte at " +
                        std::to_string(marked - ring.data()) + " of its ring never landed";
            }
        } else if (s == 0 && acquired > kRing) {
            found = "answered " + std::to_string(acquired) + " bytes of ring space, " +
                    std::to_string(acquired - kRing) + " beyond its ring of " + std::to_string(kRing) +
                    " bytes, though it handed nothing over for the device to take";
        }
        if (!found.empty()) {
            if (restarts_.firstFound < 0) restarts_.firstFound = watch_.elapsed();
            if (++restarts_.found <= kReportedFailures)
                ADD_FAILURE() << "after a device stop and start while FIFO " << fifo
                              << "'s channel ran with its stop ignored, a fresh client configured, deployed FIFO "
                              << fifo << " on a ring of its own and started it, and its first acquire " << found
                              << ": expected the channel not to be handed to a new FIFO while it may still run "
                              << "(its configure, deploy or start refused), or no byte answered that did not "
                                 "land in the new ring"
                              << seedAndTime(watch_);
        }
    }
    // Its FIFO goes with the release.
    releasePersonality(*file, kCheckOwner, false);
    harness().close(*file);
}

// ---- FPGA resets and aborts beside a channel kept from stopping ---------------------------------------

void FpgaClientsRun::checkHeld(Random& r, uint32_t action, void (FpgaClientsRun::*beside)(Random&)) {
    if (card_.down() || card_.device().getFpgaContext() == nullptr) return;
    phases_.enter(Phases::kHold, threads_);
    {
        Busy busy(watch_, watch_[threads_], Doing::kAction, action);
        if (!card_.down()) (this->*beside)(r);
    }
    phases_.enter(Phases::kRun, threads_);
}

void FpgaClientsRun::giveBackFresh(std::optional<hostharness::File>& fresh) {
    if (!fresh) return;
    releasePersonality(*fresh, kCheckOwner, false);
    harness().close(*fresh);
    fresh.reset();
}

void FpgaClientsRun::stuckResetCheck(Random& r) {
    checkHeld(r, kActionStuckResetCheck, &FpgaClientsRun::stuckResetBeside);
}

void FpgaClientsRun::stuckResetBeside(Random& r) {
    ++stuckResets_.checks;
    const std::function<bool()> unchanged = unchangedFromNow();
    const unsigned channel = channels_.armedChannel();
    const auto giveBack = [this](std::optional<hostharness::File>& fresh) { giveBackFresh(fresh); };
    std::optional<hostharness::File> starter;
    const bool besideRunning = runArmedChannel(starter);
    if (besideRunning) ++stuckResets_.besideRunning;
    const std::vector<unsigned> live = liveClients();
    std::vector<unsigned> holders;
    for (unsigned i : live)
        if (sessionOf(*clients_[i].file).getSession().getOwnPersonalities() > 0) holders.push_back(i);
    // The caller: a fresh session with the loaded personality, or a client that holds a personality (also
    // where the fresh session's configure is refused, as for a ring kept under a running channel).
    std::optional<hostharness::File> freshCaller;
    if (holders.empty() || r.chance(40)) {
        freshCaller = harness().open(kKova, 0);
        if (freshCaller && configureLoaded(*freshCaller) != 0) {
            harness().close(*freshCaller);
            freshCaller.reset();
        }
    }
    if (!freshCaller && holders.empty()) {
        giveBack(starter);
        return;
    }
    const int caller = freshCaller ? -1 : static_cast<int>(holders[r.below(holders.size())]);
    const hostharness::File* file = freshCaller ? &*freshCaller : &*clients_[static_cast<unsigned>(caller)].file;
    const std::string who = freshCaller ? "a fresh session's" : "client " + std::to_string(caller) + "'s";
    // The waiter: a fresh session with the loaded personality, on the FIFO whose channel is not armed
    // (unless another client holds it).
    auto waiter = harness().open(kKova, 0);
    bool waiting = waiter && configureLoaded(*waiter) == 0;
    const uint32_t fifo = channel == kFifos[0] ? kFifos[1] : kFifos[0];
    const Memory& ring = *rings_[2 * callers_ + fifo];
    const bool fifoDeployed = waiting && deploy(*waiter, kCheckOwner, fifo, ring) == 0;
    if (fifoDeployed) startFifo(callers_, *waiter, kCheckOwner, fifo);
    // Judged while no client's abortWaits may stand (a reset or abort over leaves no abort of its own).
    const bool judged = !aborts_.clientAbortMayStand();
    std::string found;
    // The short waits that answered the abort code, which only a call that is over can have left.
    const auto shortWaits = [&] {
        std::vector<std::pair<std::string, int32_t>> answers;
        if (waiting) {
            answers.emplace_back("the fresh waiter's IRQ wait",
                                 waitOnIrqs(*waiter, kUnassertedIrq, static_cast<uint32_t>(1 + r.below(5))));
            if (fifoDeployed) {
                // A reset or abort stops the FIFOs: started again first.
                startFifo(callers_, *waiter, kCheckOwner, fifo);
                answers.emplace_back("the fresh waiter's acquire on FIFO " + std::to_string(fifo),
                                     acquire(*waiter, kCheckOwner, fifo, 2 * kRing,
                                             static_cast<uint32_t>(1 + r.below(5))));
            }
        }
        for (unsigned i : live) {
            if (static_cast<int>(i) == caller) continue;
            answers.emplace_back("client " + std::to_string(i) + "'s IRQ wait",
                                 waitOnIrqs(*clients_[i].file, kUnassertedIrq, static_cast<uint32_t>(1 + r.below(5))));
        }
        std::string text;
        for (const auto& [what, status] : answers) {
            stuckResets_.waits += judged ? 1 : 0;
            if (status != AbortLedger::kClientAbort) continue;
            text += (text.empty() ? "" : ", ") + what;
        }
        return text;
    };
    // Left by an earlier client's reset or abort: every one is over, as the callers are held.
    bool before = false;
    if (judged) {
        ++stuckResets_.judged;
        found = shortWaits();
        before = !found.empty();
        if (before) ++stuckResets_.foundBefore;
    }
    // Waits with a time-out of the fresh waiter beside the call: it may end them with its code.
    std::thread beside([&] {
        if (!waiting) return;
        waitOnIrqs(*waiter, kUnassertedIrq, 20);
        if (fifoDeployed) acquire(*waiter, kCheckOwner, fifo, 2 * kRing, 20);
    });
    const bool reset = r.chance(50);
    const int32_t s = reset ? resetFpga(*file) : abortFpga(*file);
    beside.join();
    ++(reset ? stuckResets_.resets : stuckResets_.aborts);
    if (s != 0) ++stuckResets_.failed;
    if (judged && found.empty()) found = shortWaits();
    if (!found.empty() && unchanged()) {
        if (stuckResets_.firstFound < 0) stuckResets_.firstFound = watch_.elapsed();
        const std::string beside =
            besideRunning ? " beside FIFO " + std::to_string(channel) + "'s channel running with its stop ignored"
                          : std::string();
        const std::string after =
            before ? "after the clients' earlier FPGA resets and aborts had returned (before " + who + " " +
                         (reset ? "reset" : "abort") + beside + ", which answered " + std::to_string(s) + ")"
                   : "once " + who + " FPGA " + (reset ? "reset" : "abort") + beside + " had returned (answered " +
                         std::to_string(s) + ")";
        if (++stuckResets_.found <= kReportedFailures)
            ADD_FAILURE() << "with the callers held and no client's abortWaits standing, " << after
                          << ", short waits begun then answered " << AbortLedger::kClientAbort
                          << " (the abort code): " << found
                          << "; expected each to time out: a reset or abort, failed or not, clears the aborts it "
                             "set before it answers"
                          << seedAndTime(watch_);
    }
    giveBack(waiter);
    giveBack(freshCaller);
    giveBack(starter);
}

// ---- A client's abortWaits beside FPGA resets and aborts that may fail -------------------------------

void FpgaClientsRun::clientAbortCheck(Random& r) {
    checkHeld(r, kActionClientAbortCheck, &FpgaClientsRun::clientAbortBeside);
}

void FpgaClientsRun::clientAbortBeside(Random& r) {
    ++clientAborts_.checks;
    const std::function<bool()> unchanged = unchangedFromNow();
    const unsigned channel = channels_.armedChannel();
    const auto giveBack = [this](std::optional<hostharness::File>& fresh) { giveBackFresh(fresh); };
    std::optional<hostharness::File> starter;
    if (runArmedChannel(starter)) ++clientAborts_.besideRunning;
    // The aborter and the caller: fresh sessions with the loaded personality; the aborter on the FIFO
    // whose channel is not armed (unless a client holds it).
    std::optional<hostharness::File> aborter = harness().open(kKova, 0);
    std::optional<hostharness::File> caller = harness().open(kKova, 0);
    if (!aborter || !caller || configureLoaded(*aborter) != 0 || configureLoaded(*caller) != 0) {
        giveBack(aborter);
        giveBack(caller);
        giveBack(starter);
        return;
    }
    const uint32_t fifo = channel == kFifos[0] ? kFifos[1] : kFifos[0];
    const Memory& ring = *rings_[2 * callers_ + fifo];
    const bool fifoDeployed = deploy(*aborter, kCheckOwner, fifo, ring) == 0;
    // Each short wait of file that answered the abort's code, or did not.
    const auto shortWaits = [&](const hostharness::File& file, bool withFifo) {
        std::vector<std::pair<std::string, int32_t>> answers;
        answers.emplace_back("IRQ wait", waitOnIrqs(file, kUnassertedIrq, static_cast<uint32_t>(1 + r.below(5))));
        if (withFifo) {
            // The calls stop the FIFOs: started again first.
            startFifo(callers_, file, kCheckOwner, fifo);
            answers.emplace_back("acquire on FIFO " + std::to_string(fifo),
                                 acquire(file, kCheckOwner, fifo, 2 * kRing, static_cast<uint32_t>(1 + r.below(5))));
        }
        return answers;
    };
    const auto listed = [](const std::vector<std::pair<std::string, int32_t>>& answers, bool abortCode) {
        std::string text;
        for (const auto& [what, status] : answers) {
            if ((status == AbortLedger::kClientAbort) != abortCode) continue;
            text += (text.empty() ? "" : ", ") + what + " (" + std::to_string(status) + ")";
        }
        return text;
    };
    const auto abortWaitsOf = [this](const hostharness::File& file) {
        return status<rec::tIn_qokova_abortWaits, rec::tOut_qokova_abortWaits>(file, codes::qokova_abortWaits, {});
    };
    if (fifoDeployed) startFifo(callers_, *aborter, kCheckOwner, fifo);
    const bool together = r.chance(50);
    const bool reset = r.chance(50);
    int32_t raised = 1;
    int32_t s = 0;
    if (together) {
        ++clientAborts_.together;
        std::thread beside([&] { raised = abortWaitsOf(*aborter); });
        s = reset ? resetFpga(*caller) : abortFpga(*caller);
        beside.join();
    } else {
        raised = abortWaitsOf(*aborter);
        s = reset ? resetFpga(*caller) : abortFpga(*caller);
    }
    if (s != 0) ++clientAborts_.failed;
    const std::string call = std::string(reset ? "reset" : "abort") + " (answered " + std::to_string(s) + ")";
    const std::string order = together ? "beside" : "before";
    // abortWaits raises its abort before it stops the FIFOs: one whose stop failed stands all the same.
    const bool aborted = raised == 0 || raised == static_cast<int32_t>(qokova::fifo::kStatusHardwareFault);
    const auto report = [&](uint64_t& count, const std::string& text) {
        if (!unchanged()) return;
        if (clientAborts_.firstFound < 0) clientAborts_.firstFound = watch_.elapsed();
        if (++count <= kReportedFailures) ADD_FAILURE() << text << seedAndTime(watch_);
    };
    if (aborted && (s != 0 || !together)) {
        ++clientAborts_.judged;
        const auto answers = shortWaits(*aborter, fifoDeployed);
        if (s != 0) {
            const std::string ended = listed(answers, false);
            if (!ended.empty())
                report(clientAborts_.endedByFailure,
                       "a fresh client's abortWaits " + order + " a fresh session's FPGA " + call +
                           ", which failed; then the client's short waits answered without the abort's code: " +
                           ended + "; expected " + std::to_string(AbortLedger::kClientAbort) +
                           ": a failed reset or abort ends only its own abort, and the client's stands");
        } else {
            const std::string left = listed(answers, true);
            if (!left.empty())
                report(clientAborts_.leftBySuccess,
                       "a fresh client's abortWaits, then a fresh session's FPGA " + call +
                           ", which succeeded; then the client's short waits answered the abort's code: " + left +
                           "; expected a reset or abort that succeeds to end every abort");
        }
    }
    giveBack(aborter);
    if (aborted && !aborts_.clientAbortMayStand()) {
        ++clientAborts_.judgedClose;
        const std::string left = listed(shortWaits(*caller, false), true);
        if (!left.empty())
            report(clientAborts_.leftByClose,
                   "a fresh client's abortWaits " + order + " a fresh session's FPGA " + call +
                       ", then the client's close, with no other client's abortWaits standing; then the caller's "
                       "short waits answered the abort's code: " +
                       left + "; expected the client's close to end its abort");
    }
    giveBack(caller);
    giveBack(starter);
}

std::string FpgaClientsRun::stuckSummary() const {
    std::string text;
    char part[400];
    if (restarts_.checks != 0) {
        std::snprintf(part, sizeof part,
                      "; restart checks: %" PRIu64 " (%" PRIu64 " beside a running channel, %" PRIu64
                      " with its count not 0, %" PRIu64 " refused, %" PRIu64 " acquires judged; found: %" PRIu64
                      ")",
                      restarts_.checks, restarts_.running, restarts_.counted, restarts_.refused, restarts_.judged,
                      restarts_.found);
        text += part;
        if (restarts_.firstFound >= 0) {
            std::snprintf(part, sizeof part, " (first at %.2f s)", restarts_.firstFound);
            text += part;
        }
    }
    if (stuckResets_.checks != 0) {
        std::snprintf(part, sizeof part,
                      "; reset checks beside a stuck channel: %" PRIu64 " (%" PRIu64 " resets, %" PRIu64
                      " aborts, %" PRIu64 " failed, %" PRIu64 " beside a running channel, %" PRIu64
                      " judged, %" PRIu64 " waits judged; found: %" PRIu64 ", %" PRIu64 " left before the call)",
                      stuckResets_.checks, stuckResets_.resets, stuckResets_.aborts, stuckResets_.failed,
                      stuckResets_.besideRunning, stuckResets_.judged, stuckResets_.waits, stuckResets_.found,
                      stuckResets_.foundBefore);
        text += part;
        if (stuckResets_.firstFound >= 0) {
            std::snprintf(part, sizeof part, " (first at %.2f s)", stuckResets_.firstFound);
            text += part;
        }
    }
    if (clientAborts_.checks != 0) {
        std::snprintf(part, sizeof part,
                      "; client abort checks: %" PRIu64 " (%" PRIu64 " beside a running channel, %" PRIu64
                      " beside the call, %" PRIu64 " calls failed, %" PRIu64 " judged, %" PRIu64
                      " judged after the close; found: %" PRIu64 " ended by a failed call, %" PRIu64
                      " left by a call that succeeded, %" PRIu64 " left by a close)",
                      clientAborts_.checks, clientAborts_.besideRunning, clientAborts_.together,
                      clientAborts_.failed, clientAborts_.judged, clientAborts_.judgedClose,
                      clientAborts_.endedByFailure, clientAborts_.leftBySuccess, clientAborts_.leftByClose);
        text += part;
        if (clientAborts_.firstFound >= 0) {
            std::snprintf(part, sizeof part, " (first at %.2f s)", clientAborts_.firstFound);
            text += part;
        }
    }
    return text;
}

}  // namespace fuzztest
