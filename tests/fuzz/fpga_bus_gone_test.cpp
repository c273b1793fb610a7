// A card that leaves the bus in the middle of an epoch, beside a client's FIFO calls, a call of its
// parked without a time-out, and another client's IRQ waits (parked, and looks without a time-out). Then
// the card is removed: half the time after it came back, else while it is gone (it comes back before the
// device is deleted, whose end stops the channels of the rings the removal could not). Each epoch plugs a
// fresh card into a freshly loaded driver.
//
// Oracles: no call answers success with bytes that never landed in the caller's ring (data to the host:
// never more than the client handed to the loopback; ring space to the device: never more than the ring
// beyond what the client released since the start); no IRQ wait answers an IRQ, as none is ever raised;
// every call ends once the card is removed; the unload is clean apart from the rings the driver reports
// leaked (channels not known stopped, which it never frees; none is expected once the card came back).
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one epoch).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "tests/fuzz/fpga_watch.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace busgone {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;
namespace rec = nVEXAK000::nIoctl;

constexpr uint32_t kTx = 0;  // the loopback pair: to the device, back to the host
constexpr uint32_t kRx = 1;
constexpr uint64_t kRingPages = 4;
constexpr uint64_t kRing = kRingPages * kPage;
constexpr uint64_t kOwner = 0xB05;
constexpr uint32_t kNeverRaised = 1u << 3;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;
// Real time a call may take to end once the card is removed.
constexpr auto kEndLimit = std::chrono::seconds(30);

// Rings the driver reported leaked stay pinned by it for good: their memory is never given back.
std::vector<std::unique_ptr<Memory>>& leakedRings() {
    static auto* rings = new std::vector<std::unique_ptr<Memory>>;
    return *rings;
}

struct Counts {
    uint64_t epochs = 0, returned = 0, leaks = 0, calls = 0, acquired = 0, refusedWhileGone = 0;
};

class Epoch {
  public:
    Epoch(Random& r, Counts& counts) : r_(r.next()), ownerR_(r.next()), waiterR_(r.next()), counts_(counts) {}

    void run(uint64_t milliseconds, bool returnFirst) {
        hosthw::VirtualBasecard::Options options;
        options.hmbVersion = 0;
        card_ = hosthw::VirtualBasecard::make("tessor", options);
        ASSERT_NE(card_, nullptr);
        hostkal::clearPrintedLines();
        ASSERT_EQ(harness_.load(nQOAPAL200_driverEntry), 0);
        ASSERT_TRUE(harness_.plug(card_->function()).bound);
        for (auto& file : files_) {
            file = harness_.open("brannic_atomickovaddkwqt");
            ASSERT_TRUE(file.has_value());
        }
        Personality own;
        ASSERT_EQ(own.configure(harness_, *files_[0]), 0);
        Personality irqs;
        (void)irqs.configure(harness_, *files_[1]);

        std::thread owner([this] { ended([this] { ownerCalls(); }); });
        std::thread parker([this] { ended([this] { parkedAcquires(); }); });
        std::thread waiter([this] { ended([this] { irqWaits(); }); });

        sleepMs(milliseconds / 3 + r_.below(milliseconds / 3 + 1));
        card_->leaveBus();
        gone_.store(true);
        sleepMs(r_.below(milliseconds / 3 + 1));
        if (returnFirst) {
            card_->returnToBus();
            ++counts_.returned;
        }
        // The removal, beside the calls; the deletion once they ended and the card is back.
        for (const hostkal::BoundDevice& bound : hostkal::boundDevices()) {
            if (bound.function == &card_->function()) bound.operations->removeDevice(bound.device);
        }
        stop_.store(true);
        {
            std::unique_lock<std::mutex> lock(endLock_);
            if (!endChanged_.wait_for(lock, kEndLimit, [this] { return ended_ == 3; })) {
                ADD_FAILURE() << "a call did not end within " << kEndLimit.count() << " s of the removal";
                std::fflush(nullptr);
                std::abort();  // the threads cannot be joined
            }
        }
        owner.join();
        parker.join();
        waiter.join();
        card_->returnToBus();
        // The deletion alone: the removal was made above, and a device is removed once.
        for (const hostkal::BoundDevice& bound : hostkal::boundDevices()) {
            if (bound.function != &card_->function()) continue;
            bound.operations->deleteDevice(bound.device);
            hostkal::unbindDevice(bound.device);
            hostkal::destroyKernelDevice(bound.kernelDevice);
            break;
        }
        for (auto& file : files_) harness_.close(*file);
        checkUnload();
        card_.reset();
    }

  private:
    template <typename Body>
    void ended(Body body) {
        body();
        std::lock_guard<std::mutex> guard(endLock_);
        ++ended_;
        endChanged_.notify_all();
    }
    static void sleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    int32_t fifoCall(uint32_t code, uint32_t fifo) {
        rec::tIn_qokova_startFifo in{};  // the same record for start and stop
        in.owner = kOwner;
        in.fifo = fifo;
        return answer<rec::tIn_qokova_startFifo, rec::tOut_qokova_startFifo>(harness_, *files_[0], code, in);
    }
    int32_t deploy(uint32_t fifo) {
        rec::tIn_qokova_deployFifoSettings in{};
        in.owner = kOwner;
        in.fifo = fifo;
        in.settings.hostBuffer = reinterpret_cast<uint64_t>(rings_[fifo]->data());
        in.settings.hostBufferSize = kRing;
        in.settings.setting4 = 2;
        return answer<rec::tIn_qokova_deployFifoSettings, rec::tOut_qokova_deployFifoSettings>(
            harness_, *files_[0], codes::qokova_deployFifoSettings, in);
    }
    int32_t acquire(uint32_t fifo, uint64_t bytes, uint32_t timeout, uint64_t& acquired) {
        rec::tIn_qokova_acquireFifoBytes in{};
        in.owner = kOwner;
        in.fifo = fifo;
        in.elements = bytes;
        in.timeout = timeout;
        rec::tOut_qokova_acquireFifoBytes out{};
        const auto result =
            harness_.ioctl(*files_[0], codes::qokova_acquireFifoBytes, &in, sizeof in, &out, sizeof out);
        acquired = out.acquired;
        return result.code != 0 ? result.code : out.status;
    }
    int32_t release(uint32_t fifo, uint64_t bytes) {
        rec::tIn_qokova_releaseFifoBytes in{};
        in.owner = kOwner;
        in.fifo = fifo;
        in.elements = bytes;
        return answer<rec::tIn_qokova_releaseFifoBytes, rec::tOut_qokova_releaseFifoBytes>(
            harness_, *files_[0], codes::qokova_releaseFifoBytes, in);
    }
    int32_t waitOnIrqs(uint32_t timeout, uint32_t& asserted) {
        rec::tIn_qokova_waitOnIrqs in{};
        in.irqs = kNeverRaised;
        in.timeout = timeout;
        rec::tOut_qokova_waitOnIrqs out{};
        const auto result = harness_.ioctl(*files_[1], codes::qokova_waitOnIrqs, &in, sizeof in, &out, sizeof out);
        asserted = out.asserted;
        return result.code != 0 ? result.code : out.status;
    }

    // An answer of data to the host is bounded by what the client handed to the loopback; of ring space
    // to the device, by the ring beyond what it released since the FIFO's start.
    void judge(uint32_t fifo, int32_t status, uint64_t acquired, const char* what) {
        if (status != 0) {
            if (gone_.load()) ++refusedWhileGone_;
            return;
        }
        ++acquired_;
        const uint64_t bound = fifo == kRx ? handedOver_.load() : kRing + txReleasedSinceStart_.load();
        if (acquired > bound && failures_.fetch_add(1) < kReported) {
            ADD_FAILURE() << what << " of FIFO " << fifo << " answered " << acquired << " bytes, at most " << bound
                          << " landed" << (gone_.load() ? " (the card had left the bus)" : "");
        }
    }

    // Starts, acquires, releases and stops the pair; the transmitted bytes come back to the host.
    void ownerCalls() {
        bool started[2] = {false, false};
        uint64_t rxReleased = 0, txSpace = 0;
        while (!stop_.load()) {
            ++calls_;
            const uint32_t fifo = ownerR_.chance(50) ? kTx : kRx;
            switch (ownerR_.below(8)) {
                case 0:
                    if (!started[fifo]) (void)deploy(fifo);
                    break;
                case 1:
                    if (fifoCall(codes::qokova_startFifo, fifo) == 0) {
                        started[fifo] = true;
                        if (fifo == kTx) txReleasedSinceStart_.store(0), txSpace = 0;
                        else rxReleased = 0;
                    }
                    break;
                case 2:
                    if (ownerR_.chance(30)) {
                        (void)fifoCall(codes::qokova_stopFifo, fifo);
                        started[fifo] = false;
                    }
                    break;
                default: {
                    uint64_t acquired = 0;
                    const uint64_t bytes = 1 + ownerR_.below(fifo == kTx ? 2 * kRing : kRing);
                    const int32_t status = acquire(fifo, bytes, static_cast<uint32_t>(ownerR_.below(20)), acquired);
                    judge(fifo, status, acquired, "an acquire");
                    if (status != 0) break;
                    if (fifo == kTx) {
                        txSpace = acquired > txSpace ? acquired : txSpace;
                        const uint64_t released = txReleasedSinceStart_.load();
                        const uint64_t room = txSpace > released ? txSpace - released : 0;
                        const uint64_t bytesOut = room == 0 ? 0 : 1 + ownerR_.below(room < 2048 ? room : 2048);
                        // Counted before the call: the loopback may land them before it returns. A refused
                        // release only loosens the bounds.
                        if (bytesOut != 0) {
                            txReleasedSinceStart_.fetch_add(bytesOut);
                            handedOver_.fetch_add(bytesOut);
                            (void)release(kTx, bytesOut);
                        }
                    } else if (acquired > rxReleased) {
                        if (release(kRx, acquired - rxReleased) == 0) rxReleased = acquired;
                    }
                }
            }
        }
    }

    // A call without a time-out: an acquire of more data than the ring holds.
    void parkedAcquires() {
        while (!stop_.load()) {
            uint64_t acquired = 0;
            const int32_t status = acquire(kRx, 2 * kRing, kNoLimit, acquired);
            judge(kRx, status, acquired, "a parked acquire");
            if (status != 0) sleepMs(1);
        }
    }

    void irqWaits() {
        while (!stop_.load()) {
            uint32_t asserted = 0;
            const uint32_t timeout = waiterR_.chance(50) ? 0 : kNoLimit;
            const int32_t status = waitOnIrqs(timeout, asserted);
            if (status == 0 && asserted != 0 && failures_.fetch_add(1) < kReported) {
                ADD_FAILURE() << "an IRQ wait" << (timeout == 0 ? " without a time-out" : "") << " answered IRQs 0x"
                              << std::hex << asserted << std::dec << ", none raised"
                              << (gone_.load() ? " (the card had left the bus)" : "");
            }
            if (status != 0) sleepMs(1);
        }
    }

    void checkUnload() {
        const hostharness::UnloadReport report = harness_.unload();
        bool reportedLeak = false;
        for (const std::string& line : hostkal::takePrintedLines())
            reportedLeak = reportedLeak || line.find("is leaked") != std::string::npos;
        for (const std::string& problem : report.problems) {
            if (reportedLeak && problem.find("leaked") != std::string::npos) continue;
            ADD_FAILURE() << "unload: " << problem;
        }
        if (reportedLeak) {
            ++counts_.leaks;
            for (auto& ring : rings_) leakedRings().push_back(std::move(ring));
        }
        counts_.calls += calls_;
        counts_.acquired += acquired_;
        counts_.refusedWhileGone += refusedWhileGone_;
        if (failures_.load() > kReported) ADD_FAILURE() << failures_.load() - kReported << " more such answers";
    }

    // One generator a thread: the epoch's own (its timing), the owner's calls and the IRQ waiter's.
    Random r_, ownerR_, waiterR_;
    Counts& counts_;
    hostharness::Harness harness_;
    std::unique_ptr<hosthw::VirtualBasecard> card_;
    std::optional<hostharness::File> files_[2];
    std::unique_ptr<Memory> rings_[2] = {std::make_unique<Memory>(kRingPages, 0, kRing),
                                         std::make_unique<Memory>(kRingPages, 0, kRing)};
    std::atomic<bool> stop_{false}, gone_{false};
    std::atomic<uint64_t> handedOver_{0}, txReleasedSinceStart_{0};
    uint64_t calls_ = 0;
    std::atomic<uint64_t> acquired_{0}, refusedWhileGone_{0};
    static constexpr uint64_t kReported = 5;  // failures of an epoch reported in full
    std::atomic<uint64_t> failures_{0};
    std::mutex endLock_;
    std::condition_variable endChanged_;
    unsigned ended_ = 0;
};

TEST(Fuzz, FpgaCardLeavesTheBusBesideClientCalls) {
    Random r(fpgaSeed() ^ 0xB05E);
    Counts counts;
    const auto begin = std::chrono::steady_clock::now();
    const auto budget = std::chrono::duration<double>(scenarioSeconds(Scenario::kFpgaBusGone));
    do {
        Epoch epoch(r, counts);
        epoch.run(60 + r.below(240), r.chance(50));
        ++counts.epochs;
        if (HasFailure()) break;
    } while (std::chrono::steady_clock::now() - begin < budget);
    std::printf("bus gone: %llu epochs (%llu back before the removal), %llu calls, %llu acquires answered, "
                "%llu refused while gone, %llu with rings reported leaked\n",
                static_cast<unsigned long long>(counts.epochs), static_cast<unsigned long long>(counts.returned),
                static_cast<unsigned long long>(counts.calls), static_cast<unsigned long long>(counts.acquired),
                static_cast<unsigned long long>(counts.refusedWhileGone),
                static_cast<unsigned long long>(counts.leaks));
}

}  // namespace
}  // namespace busgone
}  // namespace fuzztest
