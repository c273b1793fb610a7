// FPGA clients beside everything that replaces what their calls run on. Each caller is a client with a
// file of the FPGA interface of its own: it configures the loopback personality (valid, with one word of
// its common register set at an edge, or with the other signature, which downloads its bitfile through
// the session), downloads, releases, resets and aborts the FPGA, reads and writes its registers, waits on
// its IRQs (polls, short time-outs and no time-out), reserves IRQ nodes, asks its session and the flash
// autoload mode, and reopens its file. Meanwhile a disturbance thread resets the device through a file
// of "brannic_vexak", raises board faults on the card (or shuts the FPGA resources down as the fault
// handling does) and mends them by a reset or a restore, and suspends I/O (pausing or closing the
// gate, now and then with a fault while suspended) and resumes it; an interrupt thread asserts the
// personality's IRQs and raises the FPGA interrupt line, as the personality's logic may at any time.
//
// Oracles: the sanitizers, the watch on every single call, close and disturbance (fpga_watch.h: no wait
// is left hanging, since resets, aborts, faults and suspensions end the waits without a time-out and
// removal ends the rest; a close or a replacement ends within the short limit), the board faults taken
// (fpga_card.h), the canary behind each output record, and what is left at unload.
//
// Environment as for the other fuzz runs: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its
// share of it), VEXAK_FUZZ_THREADS (callers, at least 2), VEXAK_FUZZ_HANG_SECONDS,
// VEXAK_FUZZ_END_SECONDS and VEXAK_FUZZ_FAULT_SECONDS (the watch's limits).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/fuzz/fpga_card.h"
#include "tests/fuzz/fpga_watch.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzztest {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;
namespace rec = nVEXAK000::nIoctl;
using hosthw::VirtualBasecard;

constexpr uint32_t kWindowSize = 0x20000;  // the FPGA window of the virtual card

enum class Op {
    kConfigure,
    kConfigureOther,
    kConfigureEdge,
    kDownload,
    kRelease,
    kReset,
    kAbort,
    kAbortWaits,
    kRead,
    kWrite,
    kWait,
    kNodeReserve,
    kNodeUnreserve,
    kSessionValid,
    kGetAutoload,
    kSetAutoload,
    kWindowSize,
    kReadBlock,
    kReopen,
};

struct Weighted {
    Op op;
    unsigned weight;
    uint32_t code;  // what the watchdog names
};

constexpr Weighted kOps[] = {
    {Op::kConfigure, 6, codes::qokova_configurePersonalityWqt},
    {Op::kConfigureOther, 2, codes::qokova_configurePersonalityWqt},
    {Op::kConfigureEdge, 5, codes::qokova_configurePersonalityWqt},
    {Op::kDownload, 2, codes::qokova_downloadToFpga},
    {Op::kRelease, 5, codes::qokova_releasePersonality},
    {Op::kReset, 4, codes::qokova_reset},
    {Op::kAbort, 1, codes::qokova_abort},
    {Op::kAbortWaits, 2, codes::qokova_abortWaits},
    {Op::kRead, 16, codes::qokova_read32},
    {Op::kWrite, 8, codes::qokova_write32},
    {Op::kWait, 12, codes::qokova_waitOnIrqs},
    {Op::kNodeReserve, 2, codes::qokova_irqNodeReserve},
    {Op::kNodeUnreserve, 2, codes::qokova_irqNodeUnreserve},
    {Op::kSessionValid, 3, codes::qokova_isSessionValid},
    {Op::kGetAutoload, 3, codes::qokova_getFlashAutoloadMode},
    {Op::kSetAutoload, 1, codes::qokova_setFlashAutoloadMode},
    {Op::kWindowSize, 1, codes::qokova_getMemoryMappedIoWindowSize},
    {Op::kReadBlock, 2, codes::qokova_readBlock},
    {Op::kReopen, 2, 0},
};

class FpgaDisturbanceRun {
  public:
    FpgaDisturbanceRun(uint64_t seed, unsigned callers, double seconds)
        : seed_(seed),
          callers_(callers),
          seconds_(seconds),
          watch_(seed, Watch::callersAndDisturbance(callers)),
          card_(watch_, callers) {}

    void run() {
        if (!card_.plug(false)) return;
        watch_.start();
        std::thread interrupts([this] { card_.raiseInterrupts(seed_, 4, stopping_); });
        std::vector<std::thread> callers;
        for (unsigned i = 0; i < callers_; ++i) callers.emplace_back([this, i] { caller(i); });
        disturb();

        // Removal ends every wait a caller may still be in; then the callers close their files and stop.
        stopping_ = true;
        interrupts.join();
        card_.unplug();
        for (auto& t : callers) t.join();
        watch_.stop();
        card_.unload();
        const FpgaCard::Counts& n = card_.counts();
        std::fprintf(
            stderr,
            "fuzz: seed %" PRIu64 ", %u callers: %" PRIu64 " calls, %" PRIu64 " succeeded (%" PRIu64
            " configures, %" PRIu64 " downloads, %" PRIu64 " IRQ waits); %" PRIu64 " resets, %" PRIu64
            " card faults (%" PRIu64 " not taken; %" PRIu64 " watched, %" PRIu64 " beside waits, %" PRIu64
            " missed), %" PRIu64 " shutdowns, %" PRIu64 " restores, %" PRIu64 " suspensions, %" PRIu64
            " interrupts; longest replacement %.2f s\n",
            seed_, callers_, calls_.load(), succeeded_.load(), configured_.load(), downloaded_.load(),
            waited_.load(), n.resets, n.cardFaults, n.faultsNotTaken, n.faultsWatched, n.faultsBesideWaits,
            n.faultsMissed, n.shutdowns, n.restores, n.suspensions, n.interrupts,
            watch_.longest(Doing::kReplacement));
    }

  private:
    // ---- Callers --------------------------------------------------------------------------------------

    struct Client {
        std::optional<hostharness::File> file;
        Personality own{VirtualBasecard::kSignature};
        Personality other{kOtherSignature};
        Memory block{1, 0, kPage};
    };

    template <typename In, typename Out>
    int32_t status(const hostharness::File& file, uint32_t code, In in) {
        return answer<In, Out>(card_.harness(), file, code, in);
    }

    static Op draw(Random& r) { return r.weighted(kOps).op; }
    static uint32_t codeOf(Op op) {
        for (const Weighted& w : kOps)
            if (w.op == op) return w.code;
        return 0;
    }

    // An offset in the FPGA window: the personality's registers and the FIFOs' mostly, the window's
    // edges and anything now and then.
    static uint32_t offset(Random& r) {
        constexpr auto& regs = VirtualBasecard::kRegisters;
        static constexpr uint32_t kKnown[] = {regs.control,        regs.reset,          regs.irq,
                                              regs.irq + 8,        regs.irq + 12,       regs.signature,
                                              VirtualBasecard::kTxOffset, VirtualBasecard::kRxOffset,
                                              kWindowSize - 4,     kWindowSize,         0};
        if (r.chance(80)) return r.pick(kKnown);
        return r.chance(50) ? static_cast<uint32_t>(r.below(kWindowSize)) & ~3u : static_cast<uint32_t>(r.next());
    }
    // A register offset of the common register set at an edge: none, unaligned, at or past the end of
    // the window, far past it.
    static uint32_t edgeRegister(Random& r) {
        static constexpr uint32_t kEdges[] = {0xFFFFFFFF, 0,          2,          kWindowSize - 16, kWindowSize - 12,
                                              kWindowSize, 0x7FFFFFF0, 0xFFFFFFF0, 0x80000000};
        return r.chance(85) ? r.pick(kEdges) : static_cast<uint32_t>(r.next()) & ~3u;
    }

    int32_t perform(Client& c, Op op, Random& r) {
        const hostharness::File& file = *c.file;
        switch (op) {
            case Op::kConfigure:
            case Op::kConfigureOther: {
                Personality& p = op == Op::kConfigure ? c.own : c.other;
                const int32_t s = p.configure(card_.harness(), *c.file);
                if (s == 0) configured_.fetch_add(1);
                return s;
            }
            case Op::kConfigureEdge: {
                // One word of the common buffer at an edge: a register offset (control, reset, IRQ,
                // signature, host memory buffer) or the flags.
                const unsigned word = static_cast<unsigned>(r.below(6));
                c.own.setCommonWord(word, word == 5 ? static_cast<uint32_t>(r.pick({0u, 0x2000000u, 0x20000000u,
                                                                                    0xFFFFFFFFu}))
                                                    : edgeRegister(r));
                const int32_t s = c.own.configure(card_.harness(), *c.file);
                c.own.restoreCommon();
                return s;
            }
            case Op::kDownload: {
                Personality& p = r.chance(50) ? c.own : c.other;
                rec::tIn_qokova_downloadToFpga in{};
                in.bitfile = reinterpret_cast<uint64_t>(p.bitfile.data());
                in.bitfileSize = p.bitfileSize;
                const int32_t s = status<rec::tIn_qokova_downloadToFpga, rec::tOut_qokova_downloadToFpga>(
                    file, codes::qokova_downloadToFpga, in);
                if (s == 0) downloaded_.fetch_add(1);
                return s;
            }
            case Op::kRelease: {
                rec::tIn_qokova_releasePersonality in{};
                in.owner = r.chance(50) ? 0 : r.below(4);
                in.resetOnLastRelease = r.chance(70) ? 1 : 0;
                return card_.harness()
                    .ioctl(file, codes::qokova_releasePersonality, &in, sizeof in, nullptr, 0)
                    .code;
            }
            case Op::kReset:
                return status<rec::tIn_qokova_reset, rec::tOut_qokova_reset>(file, codes::qokova_reset, {});
            case Op::kAbort:
                return status<rec::tIn_qokova_abort, rec::tOut_qokova_abort>(file, codes::qokova_abort, {});
            case Op::kAbortWaits:
                return status<rec::tIn_qokova_abortWaits, rec::tOut_qokova_abortWaits>(file,
                                                                                         codes::qokova_abortWaits, {});
            case Op::kRead: {
                rec::tIn_qokova_read32 in{};
                in.offset = offset(r);
                return status<rec::tIn_qokova_read32, rec::tOut_qokova_read32>(file, codes::qokova_read32, in);
            }
            case Op::kWrite: {
                rec::tIn_qokova_write32 in{};
                in.offset = offset(r);
                in.value = r.chance(70) ? static_cast<uint32_t>(r.below(16)) : static_cast<uint32_t>(r.next());
                return status<rec::tIn_qokova_write32, rec::tOut_qokova_write32>(file, codes::qokova_write32, in);
            }
            case Op::kWait: {
                rec::tIn_qokova_waitOnIrqs in{};
                in.irqs = r.chance(90) ? static_cast<uint32_t>(1 + r.below(15)) : static_cast<uint32_t>(r.next());
                const uint64_t kind = r.below(10);
                in.timeout = kind < 3 ? 0 : kind < 8 ? static_cast<uint32_t>(1 + r.below(20)) : kNoTimeout;
                const int32_t s = status<rec::tIn_qokova_waitOnIrqs, rec::tOut_qokova_waitOnIrqs>(
                    file, codes::qokova_waitOnIrqs, in);
                if (s == 0) waited_.fetch_add(1);
                return s;
            }
            case Op::kNodeReserve:
                return status<rec::tIn_qokova_irqNodeReserve, rec::tOut_qokova_irqNodeReserve>(
                    file, codes::qokova_irqNodeReserve, {});
            case Op::kNodeUnreserve:
                return status<rec::tIn_qokova_irqNodeUnreserve, rec::tOut_qokova_irqNodeUnreserve>(
                    file, codes::qokova_irqNodeUnreserve, {});
            case Op::kSessionValid:
                return status<rec::tIn_qokova_isSessionValid, rec::tOut_qokova_isSessionValid>(
                    file, codes::qokova_isSessionValid, {});
            case Op::kGetAutoload:
                return status<rec::tIn_qokova_getFlashAutoloadMode, rec::tOut_qokova_getFlashAutoloadMode>(
                    file, codes::qokova_getFlashAutoloadMode, {});
            case Op::kSetAutoload: {
                rec::tIn_qokova_setFlashAutoloadMode in{};
                in.mode = static_cast<uint32_t>(r.below(4));
                return status<rec::tIn_qokova_setFlashAutoloadMode, rec::tOut_qokova_setFlashAutoloadMode>(
                    file, codes::qokova_setFlashAutoloadMode, in);
            }
            case Op::kWindowSize:
                return status<rec::tIn_qokova_getMemoryMappedIoWindowSize,
                              rec::tOut_qokova_getMemoryMappedIoWindowSize>(
                    file, codes::qokova_getMemoryMappedIoWindowSize, {});
            case Op::kReadBlock: {
                rec::tIn_qokova_readBlock in{};
                in.offset = offset(r);
                in.buffer = reinterpret_cast<uint64_t>(c.block.data());
                in.size = static_cast<uint32_t>(4 * (1 + r.below(64)));
                in.elementSize = 4;
                in.increment = r.chance(50) ? 0 : 4;
                return status<rec::tIn_qokova_readBlock, rec::tOut_qokova_readBlock>(file, codes::qokova_readBlock,
                                                                                       in);
            }
            case Op::kReopen:
                break;
        }
        return 0;
    }

    // A last close: the client has no call in flight.
    void close(Client& c, Activity& activity) {
        if (!c.file) return;
        Busy busy(watch_, activity, Doing::kClose, 0);
        card_.harness().close(*c.file);
        c.file.reset();
    }

    void caller(unsigned index) {
        Random r(seed_ * 7919 + index);
        Client c;
        Activity& activity = watch_[index];
        while (!stopping_.load()) {
            const Op op = c.file ? draw(r) : Op::kReopen;
            if (op == Op::kReopen) {
                close(c, activity);
                int32_t code = 0;
                c.file = card_.harness().open(kKova, 0, &code);
                // Refused while the card is down or the device is gone: a little later.
                if (!c.file) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            int32_t s;
            {
                Busy busy(watch_, activity, Doing::kCall, codeOf(op));
                s = perform(c, op, r);
            }
            calls_.fetch_add(1);
            if (s == 0) succeeded_.fetch_add(1);
            // A session a reset, fault or removal made stale answers nothing again: reopen now and then.
            if (s != 0 && r.chance(15)) close(c, activity);
        }
        close(c, activity);
    }

    // ---- Disturbances ---------------------------------------------------------------------------------

    void disturb() {
        Random r(seed_ ^ 0xD157);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds_);
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + r.below(3)));
            if (card_.down()) {
                // The card is down: the clients' calls meet the code for a while, then a mend.
                if (r.chance(25)) card_.mend(r);
                continue;
            }
            const uint64_t roll = r.below(100);
            if (roll < 8) {
                card_.resetDevice();
            } else if (roll < 11) {
                card_.fault(r);
            } else if (roll < 17) {
                card_.suspend(r);
            }
        }
        // The card comes out whole for the removal.
        if (card_.down()) card_.resetDevice();
    }

    uint64_t seed_;
    unsigned callers_;
    double seconds_;
    Watch watch_;
    FpgaCard card_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> calls_{0}, succeeded_{0}, configured_{0}, downloaded_{0}, waited_{0};
};

TEST(Fuzz, FpgaCallsBesideDownloadsFaultsResetsAndSuspensions) {
    FpgaDisturbanceRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaDisturbances));
    run.run();
}

}  // namespace
}  // namespace fuzztest
