// Structure-aware fuzzing of both device interfaces through the harness, and the allocation-failure
// sweep over plug and every implemented code.
//
// The fuzzer builds records from the ioctl table (fields at their offsets; pointer fields at
// registered, unregistered and partly registered memory; sizes at the edges), calls them from several
// threads over files of both interfaces, and meanwhile closes and opens files, unplugs and plugs the
// card, injects allocation and user-copy failures and signals the callers. Besides single records the
// callers run stateful sequences of the list-mode, instrument-I/O and routing groups (sequences.h) on
// "brannic_vexak" files: now and then in the mixed run, always in the sequence run. Oracles: the sanitizers,
// a watchdog for hangs, what is left at unload, output written past the record, and success where
// the call must fail (wrong record sizes, unknown codes). FPGA clients beside downloads, board
// faults, resets and suspensions run in fpga_disturbance_test.cpp; FPGA clients holding personalities,
// FIFOs, buffer mappings and endless waits (fpga_clients.h) beside head events and replacements in
// fpga_head_events_test.cpp, beside releases, downloads and suspensions in fpga_mappings_test.cpp.
//
// Environment: VEXAK_FUZZ_SEED (number), VEXAK_FUZZ_SECONDS (the budget of all the fuzz runs, each of
// which takes its share, fuzz_support.h; default 1), VEXAK_FUZZ_THREADS (callers, default 2), VEXAK_FUZZ_SKIP (codes not to call, comma separated; the known faults below
// are always skipped), VEXAK_FUZZ_HANG_SECONDS (watchdog, default 120).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "host/kal/sync_control.h"
#include "tests/basecard/start_rules.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/ioctl_schema.h"
#include "tests/fuzz/sequences.h"

namespace fuzztest {
namespace {

// Codes skipped by default. A fault the fuzzer finds in another part of the driver can be listed here
// until it is mended, so the run stays meaningful for everything else.
const std::set<uint32_t> kKnownFaults = {
    // qokova_waitOnIrqs without a time-out ends only on an IRQ, abort, reset or removal; the chaos
    // thread's close waits for the calls in flight (as a last close does), so such a wait would stall
    // the chaos thread itself. The driver tests cover removal and abort during these waits.
    0x40208320,
};

}  // namespace
}  // namespace fuzztest

namespace fuzztest {
namespace {

std::set<uint32_t> skipped() {
    std::set<uint32_t> out = kKnownFaults;
    if (const char* text = std::getenv("VEXAK_FUZZ_SKIP")) {
        std::stringstream list(text);
        std::string item;
        while (std::getline(list, item, ',')) {
            if (!item.empty()) out.insert(static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 0)));
        }
    }
    return out;
}

const Schema& schema() {
    static Schema* loaded = [] {
        auto* s = new Schema;
        if (!s->load(std::string(VEXAK_SOURCE_DIR) + "/core/ioctl/ioctl_table.toml")) {
            std::fprintf(stderr, "fuzz: cannot read the ioctl table\n");
            std::abort();
        }
        return s;
    }();
    return *loaded;
}

// What one caller points its records at.
struct Arena {
    Memory registered{4, 0, 4 * kPage};
    Memory unregistered{1, 0, 0};
    Memory partial{3, 100, 2 * kPage};  // edge pages the process owns only in part
};

class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}
    uint64_t next() { return rng_(); }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

    uint64_t pointer(const Arena& arena) {
        switch (below(9)) {
            case 0: return 0;
            case 1: return reinterpret_cast<uint64_t>(arena.unregistered.data()) + below(kPage);
            case 2: return reinterpret_cast<uint64_t>(arena.partial.data()) + below(3 * kPage);
            case 3: return reinterpret_cast<uint64_t>(arena.registered.data()) + arena.registered.size() - below(64);
            case 4: return next();
            default: return reinterpret_cast<uint64_t>(arena.registered.data()) + (chance(50) ? 0 : below(3 * kPage));
        }
    }
    uint64_t size() {
        static constexpr uint64_t kEdges[] = {0, 1, 2, 3, 4, 7, 8, 12, 16, 48, 64, 65, 255, 4095, 4096, 4097,
                                             8192, 16384, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        if (chance(80)) return kEdges[below(std::size(kEdges))];
        return chance(50) ? below(1u << 16) : next();
    }
    void fill(const std::vector<Field>& fields, std::vector<uint8_t>& record, const Arena& arena,
              bool boundedWaits) {
        for (const Field& f : fields) {
            if (f.offset + f.width > record.size()) continue;
            uint64_t value = 0;
            if (f.name == "status") {
                value = chance(95) ? 0 : static_cast<uint64_t>(static_cast<int64_t>(-52005));
            } else if (f.name.find("timeout") != std::string::npos || f.name == "timeoutMs") {
                value = boundedWaits || chance(60) ? below(3) : (chance(50) ? 0xFFFFFFFF : below(100));
            } else if (f.width == 8) {
                value = chance(60) ? pointer(arena) : size();
            } else if (f.width == 4) {
                value = chance(70) ? size() : next();
            } else if (f.type == "bytes") {
                for (uint32_t i = 0; i < f.width; ++i) record[f.offset + i] = static_cast<uint8_t>(next());
                continue;
            } else {
                value = chance(50) ? below(4) : next();
            }
            std::memcpy(record.data() + f.offset, &value, f.width);
        }
    }

  private:
    std::mt19937_64 rng_;
};

// ---- The threaded fuzz run ----------------------------------------------------------------------------

class FuzzRun {
  public:
    // sequencePercent: how often a caller on a "brannic_vexak" file runs a stateful sequence instead of
    // one record (100: always).
    FuzzRun(uint64_t seed, unsigned threads, double seconds, unsigned sequencePercent)
        : seed_(seed), threads_(threads), seconds_(seconds), sequencePercent_(sequencePercent), skip_(skipped()) {
        for (const Code& c : schema().codes) {
            if (!skip_.count(c.code)) codes_.push_back(&c);
        }
        unsupported_ = std::vector<std::atomic<bool>>(codes_.size());
    }

    void run() {
        card_ = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card_, nullptr);
        ASSERT_EQ(harness_.load(nQOAPAL200_driverEntry), 0);
        plug();
        for (int i = 0; i < 4; ++i) openOne(i % 2 == 0 ? kVexak : kKova);

        std::thread watchdog([this] { watch(); });
        std::vector<std::thread> callers;
        for (unsigned t = 0; t < threads_; ++t) callers.emplace_back([this, t] { caller(t); });
        Generator chaos(seed_ ^ 0xC4A05);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds_);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (threads_ > 1) disturb(chaos);
        }
        // Removal ends every wait a caller may be in; then the callers stop.
        stopping_ = true;
        {
            std::lock_guard<std::mutex> guard(plugLock_);
            if (plugged_) harness_.unplug(card_->function());
            plugged_ = false;
        }
        for (auto& t : callers) t.join();
        done_ = true;
        watchdog.join();
        hostkal::clearAllocationFailures();
        hostkal::failUserCopyAt(0);
        std::vector<hostharness::File> files;
        {
            std::lock_guard<std::mutex> guard(filesLock_);
            files.swap(files_);
        }
        for (auto& f : files) harness_.close(f);
        const auto report = harness_.unload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        card_.reset();
        for (const auto& [status, count] : statuses_) std::fprintf(stderr, "fuzz: status %lld: %llu\n",
                                                                   static_cast<long long>(status),
                                                                   static_cast<unsigned long long>(count));
        std::fprintf(stderr,
                     "fuzz: seed %" PRIu64 ", %u threads: %" PRIu64 " calls, %" PRIu64 " succeeded, %" PRIu64
                     " on closed files, %" PRIu64 " plugs\n",
                     seed_, threads_, calls_.load(), succeeded_.load(), refused_.load(), plugs_.load());
    }

  private:
    // A failed plug (an injected allocation failure may hit it) is tried again without failures.
    void plug() {
        std::lock_guard<std::mutex> guard(plugLock_);
        for (int attempt = 0; attempt < 3 && !plugged_; ++attempt) {
            if (attempt != 0) hostkal::clearAllocationFailures();
            plugged_ = harness_.plug(card_->function()).bound;
        }
        plugs_.fetch_add(plugged_ ? 1 : 0);
    }
    void openOne(const char* name) {
        int32_t code = 0;
        auto file = harness_.open(name, 0, &code);
        if (!file) return;
        if (std::string(name) == kKova) configure(*file);
        std::lock_guard<std::mutex> guard(filesLock_);
        files_.push_back(*file);
    }
    // A valid personality on a fresh FPGA file now and then, so the deeper FPGA paths are reached.
    void configure(const hostharness::File& file) {
        if (configured_.fetch_add(1) % 2 != 0) return;
        call(harness_, file, Personality::kCode, personality_.record, 8);
    }
    bool pick(Generator& g, hostharness::File& file) {
        std::lock_guard<std::mutex> guard(filesLock_);
        if (files_.empty()) return false;
        file = files_[g.below(files_.size())];
        return true;
    }

    void caller(unsigned index) {
        Generator g(seed_ * 7919 + index);
        SequenceDriver sequences(harness_, seed_ * 104729 + index);
        Arena arena;
        while (!stopping_.load()) {
            hostharness::File file;
            if (!pick(g, file)) {
                std::this_thread::yield();
                continue;
            }
            const bool kova = file.name == kKova;
            if (!kova && g.chance(sequencePercent_)) {
                lastCode_[index % lastCode_.size()] = 0x5E0;  // in a sequence
                const uint64_t before = sequences.succeededCount();
                calls_.fetch_add(sequences.runOne(file));
                succeeded_.fetch_add(sequences.succeededCount() - before);
                continue;
            }
            uint32_t code;
            const Code* entry = nullptr;
            size_t entryIndex = SIZE_MAX;
            if (g.chance(3)) {
                code = static_cast<uint32_t>(g.next());  // most likely no code of the table
                for (const Code& c : schema().codes) {
                    if (c.code == code) entry = &c;
                }
                if (entry != nullptr && skip_.count(code)) continue;
            } else {
                const size_t pick = g.below(codes_.size());
                // Codes that answered "not supported" are drawn less often: the time goes where code runs.
                if (unsupported_[pick].load() && g.chance(95)) continue;
                entry = codes_[pick];
                if (entry->fpga() != kova && g.chance(90)) continue;  // mostly the file's own interface
                code = entry->code;
                entryIndex = pick;
            }
            uint32_t inSize = entry != nullptr ? entry->inSize : static_cast<uint32_t>(g.below(64));
            uint32_t outSize = entry != nullptr ? entry->outSize : static_cast<uint32_t>(g.below(64));
            const bool exact = g.chance(85);
            if (!exact) {
                if (g.chance(50)) inSize = static_cast<uint32_t>(g.chance(50) ? inSize + 1 : inSize == 0 ? 4 : inSize - 1);
                else outSize = static_cast<uint32_t>(g.chance(50) ? outSize + 1 : outSize == 0 ? 4 : outSize - 1);
            }
            std::vector<uint8_t> in(inSize, 0);
            if (entry != nullptr) g.fill(entry->in, in, arena, threads_ == 1);
            lastCode_[index % lastCode_.size()] = code;
            const CallOutcome outcome = call(harness_, file, code, in, outSize);
            calls_.fetch_add(1);
            if (verbose_) {
                std::lock_guard<std::mutex> guard(reportLock_);
                ++statuses_[outcome.code == 0 ? outcome.recordStatus : outcome.code];
            }
            if (entryIndex != SIZE_MAX && outcome.code == 0 && outcome.recordStatus == -52002)
                unsupported_[entryIndex] = true;
            if (outcome.code == hostkal_noSession()) refused_.fetch_add(1);
            else if (outcome.code == 0 && outcome.recordStatus == 0) succeeded_.fetch_add(1);
            if (!outcome.canaryIntact) report("wrote past the output record", code, inSize, outSize);
            if (outcome.bytesReturned > outSize) report("returned more bytes than the output record holds", code, inSize, outSize);
            const bool wrongSize = entry == nullptr || inSize != entry->inSize || outSize != entry->outSize;
            if (wrongSize && outcome.code == 0 && outcome.code != hostkal_noSession())
                report("succeeded with a record size or code the table does not have", code, inSize, outSize);
        }
    }
    static int32_t hostkal_noSession() { return -51104; }

    void disturb(Generator& g) {
        const uint64_t roll = g.below(1000);
        if (roll < 40) {
            hostharness::File file;
            {
                std::lock_guard<std::mutex> guard(filesLock_);
                if (files_.size() <= 2) return;
                const size_t i = g.below(files_.size());
                file = files_[i];
                files_.erase(files_.begin() + static_cast<long>(i));
            }
            harness_.close(file);  // waits for its calls in the driver
            openOne(g.chance(50) ? kVexak : kKova);
        } else if (roll < 60) {
            hostkal::failAllocationAt(1 + g.below(40));
        } else if (roll < 80) {
            hostkal::failUserCopyAt(1 + g.below(20));
        } else if (roll < 84) {
            // Removal with calls in flight, then a new arrival; the old files stay open.
            {
                std::lock_guard<std::mutex> guard(plugLock_);
                if (plugged_) harness_.unplug(card_->function());
                plugged_ = false;
            }
            hostkal::clearAllocationFailures();
            plug();
            for (int i = 0; i < 2; ++i) openOne(i == 0 ? kVexak : kKova);
        } else if (roll < 120) {
            hostkal::clearAllocationFailures();
            hostkal::failUserCopyAt(0);
        }
    }

    void watch() {
        const uint64_t limit = envNumber("VEXAK_FUZZ_HANG_SECONDS", 120);
        uint64_t seen = calls_.load();
        auto since = std::chrono::steady_clock::now();
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const uint64_t now = calls_.load();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - since > std::chrono::seconds(limit)) {
                std::fprintf(stderr, "fuzz: HANG: no call finished for %" PRIu64 " s (seed %" PRIu64 "); last codes:",
                             limit, seed_);
                for (auto& c : lastCode_) std::fprintf(stderr, " %s", hex(c.load()).c_str());
                std::fprintf(stderr, "\n");
                if (envNumber("VEXAK_FUZZ_HANG_PAUSE", 0) != 0) {
                    // Leaves the process for a debugger to attach to.
                    std::fprintf(stderr, "fuzz: pid %d paused\n", static_cast<int>(getpid()));
                    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
                }
                std::abort();
            }
        }
    }

    void report(const char* what, uint32_t code, uint32_t inSize, uint32_t outSize) {
        std::lock_guard<std::mutex> guard(reportLock_);
        ADD_FAILURE() << "code " << hex(code) << " (in " << inSize << ", out " << outSize << "): " << what
                      << " [seed " << seed_ << "]";
    }

    uint64_t seed_;
    unsigned threads_;
    double seconds_;
    unsigned sequencePercent_;
    std::set<uint32_t> skip_;
    std::vector<const Code*> codes_;
    std::vector<std::atomic<bool>> unsupported_;
    std::unique_ptr<hosthw::VirtualBasecard> card_;
    hostharness::Harness harness_;
    std::mutex plugLock_;
    bool plugged_ = false;
    std::mutex filesLock_;
    std::vector<hostharness::File> files_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> calls_{0};
    std::atomic<uint64_t> succeeded_{0};
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> plugs_{0};
    bool verbose_ = envNumber("VEXAK_FUZZ_VERBOSE", 0) != 0;
    std::map<int64_t, uint64_t> statuses_;
    std::atomic<uint32_t> configured_{0};
    Personality personality_;
    std::array<std::atomic<uint32_t>, 16> lastCode_{};
    std::mutex reportLock_;
};

TEST(Fuzz, CallsOverBothInterfacesWithClosesRemovalsAndInjectedFailures) {
    const uint64_t seed = envNumber("VEXAK_FUZZ_SEED", 0x5EEDF00D);
    const unsigned threads = static_cast<unsigned>(envNumber("VEXAK_FUZZ_THREADS", 2));
    FuzzRun run(seed, threads == 0 ? 1 : threads, scenarioSeconds(Scenario::kCalls), 10);
    run.run();
}

// The list-mode, instrument-I/O and routing groups in stateful sequences on every "brannic_vexak"
// file, beside random records on the FPGA files and the chaos thread's closes, removals and injected
// failures.
TEST(Fuzz, StatefulSequencesWithClosesRemovalsAndInjectedFailures) {
    const uint64_t seed = envNumber("VEXAK_FUZZ_SEED", 0x5E9F00D);
    const unsigned threads = static_cast<unsigned>(envNumber("VEXAK_FUZZ_THREADS", 3));
    FuzzRun run(seed, threads == 0 ? 1 : threads, scenarioSeconds(Scenario::kSequences), 100);
    run.run();
}

// On a quiet card (one caller, no disturbance) the sequences get past their first calls: commits are
// closed and lists initiated, blocks moved, routes programmed. Otherwise the fuzz runs above would
// spend their sequences on refusals.
TEST(Fuzz, SequencesReachTheirDeeperStates) {
    auto card = hosthw::VirtualBasecard::make("tessor");
    ASSERT_NE(card, nullptr);
    hostharness::Harness harness;
    ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
    ASSERT_TRUE(harness.plug(card->function()).bound);
    SequenceDriver driver(harness, envNumber("VEXAK_FUZZ_SEED", 0x5E9F00D));
    for (SequenceGroup group : {SequenceGroup::kListMode, SequenceGroup::kVisa, SequenceGroup::kRouting}) {
        for (int i = 0; i < 100; ++i) {
            auto file = harness.open(kVexak);
            ASSERT_TRUE(file.has_value());
            driver.run(group, *file);
            harness.close(*file);
        }
    }
    namespace codes = nVEXAK000::nIoctl::nCodes;
    for (uint32_t code : {codes::listmode_stopCommitSnooping, codes::listmode_initiate, codes::listmode_abort,
                          codes::arm_write, codes::visapxipluginapalcodegen_writeBlock,
                          codes::visapxipluginapalcodegen_readBlock, codes::visapxipluginapalcodegen_finalize,
                          codes::routing_programRoute, codes::routing_unreserveRoute, codes::routing_destroyRoute}) {
        const auto it = driver.succeeded().find(code);
        EXPECT_TRUE(it != driver.succeeded().end() && it->second > 0) << hex(code) << " never succeeded";
    }
    ASSERT_TRUE(harness.unplug(card->function()));
    const auto report = harness.unload();
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
}

// ---- Allocation-failure sweep -------------------------------------------------------------------------

class Sweep : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
    }
    uint64_t allocations() const { return hostkal::allocationStats().totalAllocations; }
    // The device answers an ordinary call.
    void expectAnswers() {
        int32_t code = 0;
        auto file = harness.open(kVexak, 0, &code);
        ASSERT_TRUE(file.has_value()) << code;
        std::vector<uint8_t> in(8, 0);
        in[0] = 1;
        const CallOutcome outcome = call(harness, *file, 0x00204209, in, 4);
        EXPECT_EQ(outcome.code, 0);
        // A start that lost an allocation keeps going and stores the failure for the level gate (an
        // engine timer part reports its failed allocation as -52003).
        EXPECT_TRUE(outcome.recordStatus == 0 || outcome.recordStatus == -52000 || outcome.recordStatus == -52003)
            << outcome.recordStatus << " at allocation " << failedAt;
        harness.close(*file);
    }
    void expectCleanUnload(const std::string& what) {
        const auto report = harness.unload();
        EXPECT_TRUE(report.clean()) << what << ": " << (report.problems.empty() ? "" : report.problems.front());
    }
    std::unique_ptr<hosthw::VirtualBasecard> card;
    hostharness::Harness harness;
    uint64_t failedAt = 0;  // the allocation made to fail, for the messages
};

TEST_F(Sweep, PlugFailsCleanlyAtEveryAllocation) {
    for (uint64_t n = 1;; ++n) {
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const uint64_t before = allocations();
        hostkal::failAllocationAt(n);
        failedAt = n;
        const auto plugged = harness.plug(card->function());
        const uint64_t made = allocations() - before;
        hostkal::clearAllocationFailures();
        if (plugged.bound) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            expectAnswers();
            // Where the failure landed: the stored statuses, the arming and the level gate agree.
            basecard_test::expectConsistent(
                *static_cast<nVEXAK000::tTessorDevice*>(static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device)),
                harness);
            harness.unplug(card->function());
        } else {
            EXPECT_LT(plugged.code, 0) << "allocation " << n;
        }
        expectCleanUnload("plug with allocation " + std::to_string(n) + " failed");
        if (made < n) {  // the plug made fewer allocations: every one has failed once
            std::fprintf(stderr, "sweep: plug failed at each of its %" PRIu64 " allocations\n", n - 1);
            break;
        }
        ASSERT_LT(n, 100000u);
    }
}

// A record for a code that a working client could send: zeros, pointers at registered memory, small
// sizes.
std::vector<uint8_t> plainRecord(const Code& c, const Arena& arena) {
    std::vector<uint8_t> in(c.inSize, 0);
    for (const Field& f : c.in) {
        if (f.offset + f.width > in.size() || f.width != 8) continue;
        const uint64_t address = reinterpret_cast<uint64_t>(arena.registered.data());
        std::memcpy(in.data() + f.offset, &address, 8);
    }
    for (const Field& f : c.in) {
        if (f.width != 4 || f.offset + 4 > in.size() || f.name == "status") continue;
        uint32_t small = 0;
        if (f.name.find("element") != std::string::npos || f.name.find("Element") != std::string::npos)
            small = 4;
        else if (f.name.find("ize") != std::string::npos || f.name.find("ength") != std::string::npos)
            small = 256;  // above what block transfers keep on the stack
        std::memcpy(in.data() + f.offset, &small, 4);
    }
    return in;
}

TEST_F(Sweep, EveryImplementedCodeFailsCleanlyAtEveryAllocation) {
    // Plain records stay clear of the known faults the fuzz run skips (aligned offsets, no waits).
    std::set<uint32_t> skip = skipped();
    for (uint32_t known : kKnownFaults) skip.erase(known);
    Arena arena;
    Personality personality;
    size_t swept = 0;
    for (const Code& c : schema().codes) {
        if (skip.count(c.code)) continue;
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        ASSERT_TRUE(harness.plug(card->function()).bound);
        int32_t openCode = 0;
        auto file = harness.open(c.fpga() ? kKova : kVexak, 0, &openCode);
        ASSERT_TRUE(file.has_value()) << openCode;
        // FPGA codes run over a configured personality, so they reach what they allocate.
        if (c.fpga() && c.code != Personality::kCode) call(harness, *file, Personality::kCode, personality.record, 8);
        const std::vector<uint8_t> in = c.code == Personality::kCode ? personality.record : plainRecord(c, arena);
        // A code that names the open's reservation client works once per open: each call gets a new open.
        const bool oncePerOpen = c.name == "reservation_setDescriptorAndClientID";
        auto fresh = [&] {
            if (!oncePerOpen) return;
            harness.close(*file);
            file = harness.open(kVexak, 0, &openCode);
            ASSERT_TRUE(file.has_value()) << openCode;
        };
        const uint64_t before = allocations();
        const CallOutcome clean = call(harness, *file, c.code, in, c.outSize);
        const uint64_t made = allocations() - before;
        const bool implemented = clean.recordStatus != -52002;
        for (uint64_t n = 1; implemented && n <= made; ++n) {
            fresh();
            hostkal::failAllocationAt(n);
            const CallOutcome failed = call(harness, *file, c.code, in, c.outSize);
            hostkal::clearAllocationFailures();
            fresh();
            EXPECT_TRUE(failed.recordStatus == -52000 || failed.code == -51352 || failed.recordStatus == clean.recordStatus)
                << c.name << " with allocation " << n << " failed: " << failed.recordStatus << " / " << failed.code;
            EXPECT_TRUE(failed.canaryIntact) << c.name;
            // The device still answers the next call as before.
            const CallOutcome next = call(harness, *file, c.code, in, c.outSize);
            EXPECT_EQ(next.recordStatus, clean.recordStatus) << c.name << " after allocation " << n << " failed";
        }
        swept += implemented && made != 0 ? 1 : 0;
        if (implemented && made != 0 && envNumber("VEXAK_FUZZ_VERBOSE", 0) != 0)
            std::fprintf(stderr, "sweep: %s: %" PRIu64 " allocation(s), status %d\n", c.name.c_str(), made,
                         clean.recordStatus);
        harness.close(*file);
        harness.unplug(card->function());
        expectCleanUnload(c.name);
    }
    std::fprintf(stderr, "sweep: %zu codes made allocations; each failed at every one of them\n", swept);
    EXPECT_GT(swept, 0u);
}

}  // namespace
}  // namespace fuzztest
