// The check of the FPGA clients' runs that fails a programming beside other clients' running FIFOs and
// mapped host memory buffers (fpga_clients.h): a call that programmed nothing leaves every buffer serving
// and every FIFO either running on (its channel never restarted under it, so its counts never go back and
// no byte reaches the logic twice) or stopped and saying so (the driver's FIFO no longer started, so its
// acquires and releases answer -52010, and its channel off).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "core/fpga/session/kova_session.h"
#include "host/hw/fpga/hmb_block.h"
#include "host/kal/dma_control.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {

void FpgaClientsRun::programFailureCheck(Random& r) {
    phases_.enter(Phases::kHold, threads_);
    {
        Busy busy(watch_, watch_[threads_], Doing::kAction, kActionProgramFailureCheck);
        wqtkova::AtomicKovaDeviceContext* context = card_.device().getFpgaContext();
        if (context != nullptr && !card_.down()) programFailureBeside(r, *context);
    }
    phases_.enter(Phases::kRun, threads_);
}

void FpgaClientsRun::programFailureBeside(Random& r, wqtkova::AtomicKovaDeviceContext& context) {
    ProgramFailureCounts& n = programFailures_;
    ++n.checks;
    const std::function<bool()> judged = unchangedFromNow();
    // Most often no personality is held, so that the call gets past the policies to its programming.
    if (r.chance(75)) {
        for (unsigned i : liveClients()) {
            wqtkova::AtomicKovaSession& session = sessionOf(*clients_[i].file);
            for (int k = 0; k < 16 && session.getSession().getOwnPersonalities() > 0; ++k)
                releasePersonality(*clients_[i].file, 0, false);
        }
    }
    const auto loaded = card_.card().fpga().personality();
    const bool notLoaded = !(loaded && loaded->signature == kOtherSignature);
    const bool byDownload = r.chance(50);
    // A download of either image; a configure of the one not loaded (the loaded one programs nothing).
    const bool other = byDownload ? r.chance(50) : notLoaded;
    std::optional<hostharness::File> fresh;
    const hostharness::File* file = nullptr;
    Personality* image = nullptr;
    std::string who;
    if (!actAsFresh(other, fresh, file, image, who)) return;
    ++(byDownload ? n.downloads : n.configures);

    // What runs and serves before the call.
    hosthw::VirtualBasecard& card = card_.card();
    bool running[2] = {}, enabled[2] = {};
    uint64_t counts[2] = {};
    for (uint32_t fifo : kFifos) {
        const qokova::FpgaFifo* driven = context.fpga.getFifoManager().peekFifo(fifo);
        const hosthw::bridge::ChannelState channel = card.bridge().channelState(fifo);
        running[fifo] = channel.running && driven != nullptr && driven->getState() == qokova::FpgaFifo::kStarted;
        counts[fifo] = channel.transferCount;
    }
    if (hosthw::fpga::HmbBlock* block = card.hmb()) {
        enabled[0] = block->firstEnabled();
        enabled[1] = block->secondEnabled();
    }

    const bool unmapped = r.chance(50);
    ++(unmapped ? n.unmapped : n.notReady);
    if (unmapped) {
        hostkal::dma::failAt(hostkal::dma::Operation::kMapToKernel, 1);
    } else {
        hosthw::fpga::Options options;
        options.neverReady = true;
        card.fpga().setOptions(options);
    }
    const uint64_t programmings = card.fpga().counters().starts;
    const int32_t s = byDownload ? download(*file, *image) : configure(*file, *image);
    const bool programmed = card.fpga().counters().starts != programmings;
    if (unmapped)
        hostkal::dma::clearFailures();
    else
        card.fpga().setOptions(hosthw::fpga::Options{});
    if (programmed) ++n.programmed;
    // A programming that began and failed leaves the FPGA without an image, and the buffers off until a
    // programming succeeds: the same call again, which programs, mends the card for the clients.
    if (programmed && s != 0) {
        const int32_t mended = byDownload ? download(*file, *image) : configure(*file, *image);
        if (mended == 0) ++n.mended;
    }

    if (!programmed && (running[0] || running[1] || enabled[0] || enabled[1]) && judged()) {
        ++n.judged;
        std::string stopped, off;
        for (uint32_t fifo : kFifos) {
            if (!running[fifo]) continue;
            const qokova::FpgaFifo* driven = context.fpga.getFifoManager().peekFifo(fifo);
            const hosthw::bridge::ChannelState channel = card.bridge().channelState(fifo);
            const bool started = driven != nullptr && driven->getState() == qokova::FpgaFifo::kStarted;
            // A stop that reached the logic side but not the channel: stopped for the client, the ring kept.
            const bool halted = driven != nullptr && driven->getState() == qokova::FpgaFifo::kHalted;
            // Started in the driver: the channel must run on from where it was. Not started: the client's
            // calls answer so, and the channel must be off unless the FIFO is halted.
            std::string fault;
            if (started && !channel.running)
                fault = " stopped on the card while its client is answered as if it ran";
            else if (started && channel.transferCount < counts[fifo])
                fault = " started again under its client: its count went back from " +
                        std::to_string(counts[fifo]) + " to " + std::to_string(channel.transferCount);
            else if (!started && !halted && channel.running)
                fault = " runs on the card while its client is told it is stopped";
            if (!fault.empty()) stopped += (stopped.empty() ? "FIFO " : "; FIFO ") + std::to_string(fifo) + fault;
        }
        if (hosthw::fpga::HmbBlock* block = card.hmb()) {
            if (enabled[0] && !block->firstEnabled()) off += "the first buffer";
            if (enabled[1] && !block->secondEnabled())
                off += off.empty() ? "the second buffer" : ", the second buffer";
        }
        const std::string what = std::string(byDownload ? "a requested download" : "a configure") + " by " +
                                 who + " of the " + (other ? "other signature's" : "loopback personality's") +
                                 " image, with " +
                                 (unmapped ? "its pages not mapped" : "the port never ready") +
                                 ", which programmed nothing (answered " + std::to_string(s) + ")";
        const std::string where =
            " (seed " + std::to_string(seed_) + ", " + std::to_string(watch_.elapsed()) + " s into the run)";
        if (!stopped.empty() && judged() && ++n.fifosStopped <= kReportedFailures)
            ADD_FAILURE() << "after " << what << ", " << stopped << ": expected a call that programmed "
                          << "nothing to leave every FIFO running on with its counts, or stopped and said to be"
                          << where;
        if (!off.empty() && judged() && ++n.buffersOff <= kReportedFailures)
            ADD_FAILURE() << "after " << what << ", " << off
                          << " is disabled on the card: expected a call that "
                          << "programmed nothing to leave every mapped buffer serving" << where;
    }
    if (fresh) harness().close(*fresh);
}

std::string FpgaClientsRun::programFailureSummary() const {
    const ProgramFailureCounts& n = programFailures_;
    if (n.checks == 0) return "";
    char text[320];
    std::snprintf(text, sizeof text,
                  "; programming failure checks: %" PRIu64 " (by a configure/download: %" PRIu64 "/%" PRIu64
                  ", pages not mapped/port never ready: %" PRIu64 "/%" PRIu64 ", %" PRIu64
                  " programmed (%" PRIu64 " mended after), %" PRIu64
                  " judged beside running FIFOs or buffers; failed: %" PRIu64 " FIFOs neither running on nor said stopped, %" PRIu64
                  " buffers off)",
                  n.checks, n.configures, n.downloads, n.unmapped, n.notReady, n.programmed, n.mended,
                  n.judged, n.fifosStopped, n.buffersOff);
    return text;
}

}  // namespace fuzztest
