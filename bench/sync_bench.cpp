// Costs of the platform's locks against plain baselines measured in the same run: the reader side of
// the reader-writer lock (one atomic increment and decrement while no writer is about) against a bare
// atomic pair, and a recursive tMutex level (layer mutex plus the host's lock-order bookkeeping)
// against a bare std::mutex. The ratio is printed per figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/fpga/rw_lock.h"
#include "core/platform/sync.h"
#include "core/platform/time.h"

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tAutoLock;
using nVEXAK000::nQOAPAL000::tMutex;

namespace {

double gAtomicPairNs = 0;
double gStdMutexNs = 0;

void BM_BaselineAtomicPair(benchmark::State& state) {
    std::atomic<int32_t> count{1};
    for (auto _ : state) {
        count.fetch_add(1);
        benchmark::DoNotOptimize(count.fetch_sub(1));
    }
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReaderSide(benchmark::State& state) {
    tStatus status;
    qokova::ReaderWriterLock lock(status);
    for (auto _ : state) {
        lock.acquireRead();
        lock.releaseRead();
    }
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BaselineStdMutex(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RecursiveMutexLevel(benchmark::State& state) {
    tStatus status;
    tMutex mutex(status);
    for (auto _ : state) {
        tAutoLock<tMutex> guard(mutex);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_BaselineAtomicPair);
BENCHMARK(BM_ReaderSide);
BENCHMARK(BM_BaselineStdMutex);
BENCHMARK(BM_RecursiveMutexLevel);

// Collects each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const double ns = run.GetAdjustedRealTime();
            const std::string name = run.benchmark_name();
            if (name == "BM_BaselineAtomicPair") gAtomicPairNs = ns;
            if (name == "BM_ReaderSide") readerNs = ns;
            if (name == "BM_BaselineStdMutex") gStdMutexNs = ns;
            if (name == "BM_RecursiveMutexLevel") mutexNs = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double readerNs = 0;
    double mutexNs = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (gAtomicPairNs > 0 && reporter.readerNs > 0) {
        std::printf("ratio reader side / atomic pair: %.2f\n", reporter.readerNs / gAtomicPairNs);
    }
    if (gStdMutexNs > 0 && reporter.mutexNs > 0) {
        std::printf("ratio tMutex level / std::mutex: %.2f\n", reporter.mutexNs / gStdMutexNs);
    }
    benchmark::Shutdown();
    return 0;
}
