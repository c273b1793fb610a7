// The system's CRC-32 against zlib's on 1 KiB, 64 KiB and 4 MiB buffers, in one run. Prints the
// throughput ratio (system / zlib; above 1 means faster) per size after the table.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "core/platform/crc32.h"

namespace {

// Made once on first use: 4 MiB of bytes from a fixed seed, and every size hashes a prefix of it,
// so both sides always see identical data.
const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(4u << 20);
        std::mt19937_64 random(42);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        return bytes;
    }();
    return data;
}

void systemCrc(benchmark::State& state) {
    const auto& data = buffer();
    const size_t length = static_cast<size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qort::crc32(data.data(), length));
    // Setting the bytes processed gives the run its bytes-per-second counter, which the reporter
    // compares.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

void zlibCrc(benchmark::State& state) {
    const auto& data = buffer();
    const size_t length = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // zlib's CRC is started from crc32(0, Z_NULL, 0), its initial value, and the length is
        // cast to uInt, which holds 4 MiB.
        benchmark::DoNotOptimize(::crc32(::crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(length)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

// Repetitions, compared by their medians, keep the ratio steady on a shared machine.
BENCHMARK(systemCrc)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(zlibCrc)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the bytes-per-second figure of every run to compare the two sides at each size.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Only median aggregates count. A name such as "systemCrc/65536" splits at the first slash
    // into side "systemCrc" and size 65536, and any run without a bytes-per-second counter is
    // skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            const auto slash = name.find('/');
            const std::string side = name.substr(0, slash);
            const long size = std::stol(name.substr(slash + 1));
            const auto found = run.counters.find("bytes_per_second");
            if (found == run.counters.end()) continue;
            (side == "systemCrc" ? system_ : zlib_)[size] = found->second.value;
        }
    }
    // The ratios print after the table, one per size that both sides report. For example, 65536
    // shows as 64 KiB and 4194304 as 4 MiB.
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [size, rate] : system_) {
            const auto other = zlib_.find(size);
            if (other == zlib_.end() || other->second <= 0) continue;
            const char* unit = size >= (1 << 20) ? "MiB" : "KiB";
            const long shown = size >= (1 << 20) ? size >> 20 : size >> 10;
            std::printf("crc32/zlib ratio at %ld %s: %.2f\n", shown, unit, rate / other->second);
        }
    }

  private:
    std::map<long, double> system_;
    std::map<long, double> zlib_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The program stops with status 1 on any command-line flag the library did not consume.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
