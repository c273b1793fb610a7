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
// Oracles: the sanitizers, a watchdog on every single call and disturbance (no wait is left hanging:
// resets, aborts, faults and suspensions end the waits without a time-out, removal ends the rest), the
// canary behind each output record, and what is left at unload.
//
// Environment as for the other fuzz runs: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes half of
// it), VEXAK_FUZZ_THREADS (callers, at least 2), VEXAK_FUZZ_HANG_SECONDS (watchdog, default 120).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/basecard/board_support.h"
#include "core/basecard/interrupt_handler.h"
#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace fuzztest {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;
namespace rec = nVEXAK000::nIoctl;
using hosthw::VirtualBasecard;
using nVEXAK000::tTessorInterruptHandler;
using Clock = std::chrono::steady_clock;

constexpr std::array<uint32_t, 4> kOtherSignature = {0xB1, 0xB2, 0xB3, 0xB4};
constexpr uint32_t kModemIrqReg = 0x6318;  // tree offset of the modem setup map's IrqReg
constexpr int32_t kFault = tTessorInterruptHandler::kSetupBoardFaultCode;
constexpr uint32_t kNoTimeout = 0xFFFFFFFF;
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

class Random {
  public:
    explicit Random(uint64_t seed) : rng_(seed) {}
    uint64_t next() { return rng_(); }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T, size_t N>
    T pick(const T (&values)[N]) {
        return values[below(N)];
    }

  private:
    std::mt19937_64 rng_;
};

// What one thread is doing, for the watchdog: the code (or action) and since when (0: between calls).
struct Activity {
    std::atomic<uint32_t> what{0};
    std::atomic<int64_t> since{0};
};

class Busy {
  public:
    Busy(Activity& activity, uint32_t what) : activity_(activity) {
        activity_.what.store(what);
        activity_.since.store(Clock::now().time_since_epoch().count());
    }
    ~Busy() { activity_.since.store(0); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    Activity& activity_;
};

// The disturbance thread's actions, as the watchdog names them.
enum Action : uint32_t {
    kActionReset = 0xD0000001,
    kActionCardFault,
    kActionShutdown,
    kActionRestore,
    kActionSuspend,
};

class FpgaDisturbanceRun {
  public:
    FpgaDisturbanceRun(uint64_t seed, unsigned callers, double seconds)
        : seed_(seed), callers_(callers), seconds_(seconds), activity_(callers + 1) {}

    void run() {
        card_ = VirtualBasecard::make("tessor");
        ASSERT_NE(card_, nullptr);
        ASSERT_EQ(harness_.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness_.plug(card_->function());
        ASSERT_TRUE(plugged.bound) << plugged.message;
        device_ = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        armed_ = true;

        std::thread watchdog([this] { watch(); });
        std::thread interrupts([this] { interrupt(); });
        std::vector<std::thread> callers;
        for (unsigned i = 0; i < callers_; ++i) callers.emplace_back([this, i] { caller(i); });
        disturb();

        // Removal ends every wait a caller may still be in; then the callers close their files and stop.
        stopping_ = true;
        interrupts.join();
        EXPECT_TRUE(harness_.unplug(card_->function()));
        for (auto& t : callers) t.join();
        done_ = true;
        watchdog.join();
        if (vexak_) harness_.close(*vexak_);
        const auto report = harness_.unload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        card_.reset();
        std::fprintf(stderr,
                     "fuzz: seed %" PRIu64 ", %u callers: %" PRIu64 " calls, %" PRIu64 " succeeded (%" PRIu64
                     " configures, %" PRIu64 " downloads, %" PRIu64 " IRQ waits); %" PRIu64 " resets, %" PRIu64
                     " card faults (%" PRIu64 " not taken), %" PRIu64 " shutdowns, %" PRIu64 " restores, %" PRIu64
                     " suspensions, %" PRIu64 " interrupts\n",
                     seed_, callers_, calls_.load(), succeeded_.load(), configured_.load(), downloaded_.load(),
                     waited_.load(), resets_, cardFaults_, faultsNotTaken_, shutdowns_, restores_, suspensions_,
                     interrupts_.load());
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
    int32_t status(const hostharness::File& file, uint32_t code, In in, Out& out) {
        const ioctlclient::Result r = ioctlclient::Caller(harness_, file).call(code, in, out);
        return r.ioctl != 0 ? r.ioctl : r.status;
    }
    template <typename In, typename Out>
    int32_t status(const hostharness::File& file, uint32_t code, In in) {
        Out out{};
        return status(file, code, in, out);
    }

    static Op draw(Random& r) {
        static const unsigned total = [] {
            unsigned sum = 0;
            for (const Weighted& w : kOps) sum += w.weight;
            return sum;
        }();
        uint64_t roll = r.below(total);
        for (const Weighted& w : kOps) {
            if (roll < w.weight) return w.op;
            roll -= w.weight;
        }
        return Op::kRead;
    }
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

    int32_t configure(Client& c, Personality& p) {
        rec::tOut_qokova_configurePersonalityWqt out{};
        const auto result = harness_.ioctl(*c.file, Personality::kCode, p.record.data(),
                                           static_cast<uint32_t>(p.record.size()), &out, sizeof out);
        return result.code != 0 ? result.code : out.status;
    }

    int32_t perform(Client& c, Op op, Random& r) {
        const hostharness::File& file = *c.file;
        switch (op) {
            case Op::kConfigure:
            case Op::kConfigureOther: {
                Personality& p = op == Op::kConfigure ? c.own : c.other;
                const int32_t s = configure(c, p);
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
                const int32_t s = configure(c, c.own);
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
                return harness_.ioctl(file, codes::qokova_releasePersonality, &in, sizeof in, nullptr, 0).code;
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

    void caller(unsigned index) {
        Random r(seed_ * 7919 + index);
        Client c;
        Activity& activity = activity_[index];
        while (!stopping_.load()) {
            const Op op = c.file ? draw(r) : Op::kReopen;
            if (op == Op::kReopen) {
                if (c.file) harness_.close(*c.file);
                c.file.reset();
                int32_t code = 0;
                c.file = harness_.open(kKova, 0, &code);
                // Refused while the card is down or the device is gone: a little later.
                if (!c.file) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            int32_t s;
            {
                Busy busy(activity, codeOf(op));
                s = perform(c, op, r);
            }
            calls_.fetch_add(1);
            if (s == 0) succeeded_.fetch_add(1);
            // A session a reset, fault or removal made stale answers nothing again: reopen now and then.
            if (s != 0 && r.chance(15)) {
                harness_.close(*c.file);
                c.file.reset();
            }
        }
        if (c.file) harness_.close(*c.file);
    }

    // ---- Interrupts -----------------------------------------------------------------------------------

    void interrupt() {
        Random r(seed_ ^ 0x1A7E);
        while (!stopping_.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(300 + r.below(1200)));
            if (r.chance(60)) {
                card_->raiseIrq(static_cast<uint32_t>(1u << r.below(4)));
            } else {
                card_->fpga().raiseFpgaInterrupt();
            }
            interrupts_.fetch_add(1);
        }
    }

    // ---- Disturbances ---------------------------------------------------------------------------------

    void disturb() {
        Random r(seed_ ^ 0xD157);
        Activity& activity = activity_[callers_];
        const auto end = Clock::now() + std::chrono::duration<double>(seconds_);
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + r.below(3)));
            if (device_->getStoredErrorCode() != 0) {
                // The card is down: the clients' calls meet the code for a while, then a mend.
                if (r.chance(25)) mend(r, activity);
                continue;
            }
            const uint64_t roll = r.below(100);
            if (roll < 8) {
                Busy busy(activity, kActionReset);
                resetDevice();
            } else if (roll < 11) {
                fault(r, activity);
            } else if (roll < 17) {
                suspend(r, activity);
            }
        }
        // The card comes out whole for the removal.
        if (device_->getStoredErrorCode() != 0) {
            Busy busy(activity, kActionReset);
            resetDevice();
        }
    }

    // Through a file of "brannic_vexak", as user space resets; the file is stale after it.
    void resetDevice() {
        if (vexak_) harness_.close(*vexak_);
        vexak_ = harness_.open(kVexak);
        if (!vexak_) return;
        const int32_t s = status<rec::tIn_rfplat_resetDevice, rec::tOut_rfplat_resetDevice>(
            *vexak_, codes::rfplat_resetDevice, {});
        ++resets_;
        // A clean reset arms the board's fault interrupt again.
        armed_ = s == 0;
    }

    // A board fault: on the card, as its interrupt reaches the driver, while the fault interrupt is
    // armed as far as the thread knows; else (and now and then) the shutdown the fault handling runs.
    // Either way the shutdown has ended when this returns.
    void fault(Random& r, Activity& activity) {
        bool late = false;
        if (armed_ && r.chance(75)) {
            Busy busy(activity, kActionCardFault);
            auto& logic = card_->fixedLogic();
            logic.poke(kModemIrqReg, tTessorInterruptHandler::kSetupChain);  // on to the IF board
            logic.setIfIrqReg(0x1);
            logic.raise(tTessorInterruptHandler::kSetupBoardFault);
            ++cardFaults_;
            const auto deadline = Clock::now() + std::chrono::seconds(2);
            while (device_->getStoredErrorCode() != kFault && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const bool taken = device_->getStoredErrorCode() == kFault;
            // The fault goes away on the card; the card stays down until it is mended.
            logic.setIfIrqReg(0);
            logic.poke(kModemIrqReg, 0);
            armed_ = false;
            if (taken) {
                device_->awaitBoardShutdowns();
                restorable_ = true;
                return;
            }
            // Not armed after all (a reset leaves it off when a start status is not clean).
            ++faultsNotTaken_;
            late = true;
        }
        Busy busy(activity, kActionShutdown);
        nQOAPALS100::tStatus status;
        device_->shutdownFpgaResources(kFault, status);
        ++shutdowns_;
        restorable_ = !late;
    }

    // A reset through the harness, or the restore of the FPGA resources (with the board image reloaded
    // or not).
    void mend(Random& r, Activity& activity) {
        {
            Busy busy(activity, kActionShutdown);
            device_->awaitBoardShutdowns();
        }
        if (restorable_ && r.chance(50)) {
            Busy busy(activity, kActionRestore);
            nQOAPALS100::tStatus status;
            device_->restoreFpgaResources(status);
            if (r.chance(50)) device_->reloadFixedPersonality(status);
            ++restores_;
        } else {
            Busy busy(activity, kActionReset);
            resetDevice();
        }
        restorable_ = false;
    }

    // I/O suspended (the gate paused, or closed and the waits ended) and resumed, now and then with a
    // board fault while suspended: the calls that wait at the gate meet what the fault left.
    void suspend(Random& r, Activity& activity) {
        const uint32_t mode = r.chance(60) ? 2 : static_cast<uint32_t>(r.below(2));
        nVEXAK000::nQOAPAL000::tEventDescriptor event{};
        {
            Busy busy(activity, kActionSuspend);
            device_->suspendIO(event, mode, false);
            ++suspensions_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + r.below(4)));
        if (r.chance(40)) fault(r, activity);
        std::this_thread::sleep_for(std::chrono::milliseconds(r.below(3)));
        Busy busy(activity, kActionSuspend);
        device_->resumeIO(event);
    }

    // ---- Watchdog -------------------------------------------------------------------------------------

    void watch() {
        const int64_t limit = std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::seconds(envNumber("VEXAK_FUZZ_HANG_SECONDS", 120)))
                                  .count();
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t now = Clock::now().time_since_epoch().count();
            for (size_t i = 0; i < activity_.size(); ++i) {
                const int64_t since = activity_[i].since.load();
                if (since == 0 || now - since <= limit) continue;
                std::fprintf(stderr, "fuzz: HANG: %s %zu has been in %s for %" PRIu64 " s (seed %" PRIu64 ")\n",
                             i < callers_ ? "caller" : "disturbance", i, hex(activity_[i].what.load()).c_str(),
                             envNumber("VEXAK_FUZZ_HANG_SECONDS", 120), seed_);
                std::abort();
            }
        }
    }

    uint64_t seed_;
    unsigned callers_;
    double seconds_;
    std::unique_ptr<VirtualBasecard> card_;
    hostharness::Harness harness_;
    nVEXAK000::tTessorDevice* device_ = nullptr;
    std::optional<hostharness::File> vexak_;
    std::vector<Activity> activity_;  // the callers', then the disturbance thread's
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
    // The disturbance thread's own.
    bool armed_ = false;       // the board's fault interrupt is armed, as far as the thread knows
    // The card is down by a shutdown the thread saw end, and no fault it raised on the card can still be
    // taken late: a restore may mend it (a restore beside a live FPGA context is no mend).
    bool restorable_ = false;
    uint64_t resets_ = 0, cardFaults_ = 0, faultsNotTaken_ = 0, shutdowns_ = 0, restores_ = 0, suspensions_ = 0;
    std::atomic<uint64_t> calls_{0}, succeeded_{0}, configured_{0}, downloaded_{0}, waited_{0}, interrupts_{0};
};

TEST(Fuzz, FpgaCallsBesideDownloadsFaultsResetsAndSuspensions) {
    const uint64_t seed = envNumber("VEXAK_FUZZ_SEED", 0xF96A0D1);
    const unsigned callers = static_cast<unsigned>(envNumber("VEXAK_FUZZ_THREADS", 2));
    FpgaDisturbanceRun run(seed, callers < 2 ? 2 : callers, envSeconds() / 2);
    run.run();
}

}  // namespace
}  // namespace fuzztest
