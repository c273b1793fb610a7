// The containers against the matching standard containers, measured in the same run: append to a
// vector and a string, hash-set insert, ordered-map insert then erase. The closing lines give each
// figure as the ratio of the system's time to the standard container's (below 1: faster). Storage of
// the system's containers comes from the host layer's heap, which also keeps allocation accounting.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/platform/containers/hash_set.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/string.h"
#include "core/platform/containers/vector.h"

namespace {

// Each figure does this many operations per iteration on both sides, so every ratio compares equal
// work.
constexpr int kCount = 10000;

// The fixed seed gives every run, and both sides of each pair, the same 10000 keys; repeats among
// them are possible, and both sides see the same repeats.
std::vector<uint32_t> keys() {
    std::vector<uint32_t> out(kCount);
    std::mt19937 random(1);
    for (auto& k : out) k = static_cast<uint32_t>(random());
    return out;
}

// A fresh vector each iteration means the figure includes every growth step from empty and the
// final release.
void vectorAppendSystem(benchmark::State& state) {
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        qohtl::Vector<uint32_t> v;
        for (uint32_t i = 0; i < kCount; ++i) v.push_back(i, status);
        benchmark::DoNotOptimize(v.data());
    }
}

void vectorAppendStd(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < kCount; ++i) v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
}

void stringAppendSystem(benchmark::State& state) {
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        qohtl::String s;
        for (int i = 0; i < kCount; ++i) {
            // The letters cycle through the alphabet, for example i = 27 gives 'b'.
            const char c = static_cast<char>('a' + i % 26);
            // The one character is appended as the pointer range [&c, &c + 1).
            s.append(&c, &c + 1, status);
        }
        benchmark::DoNotOptimize(s.data());
    }
}

void stringAppendStd(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kCount; ++i) s.append(1, static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(s.data());
    }
}

void hashSetInsertSystem(benchmark::State& state) {
    const auto input = keys();
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        qohtl::HashSet<uint32_t> set(status);
        for (uint32_t k : input) set.insert(k, status);
        benchmark::DoNotOptimize(set.size());
    }
}

void hashSetInsertStd(benchmark::State& state) {
    const auto input = keys();
    for (auto _ : state) {
        // The standard set starts at 64 buckets, so the rehashes it needs on the way to 10000 keys
        // are part of its figure.
        std::unordered_set<uint32_t> set(64);
        for (uint32_t k : input) set.insert(k);
        benchmark::DoNotOptimize(set.size());
    }
}

void mapInsertEraseSystem(benchmark::State& state) {
    const auto input = keys();
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        qohtl::Map<uint32_t, uint32_t> map;
        // Keys are erased in the order they were inserted, so the map ends empty; a repeated key
        // is stored once, and its second erase finds nothing.
        for (uint32_t k : input) map.insert_helper(k, k, status);
        for (uint32_t k : input) map.erase(k);
        benchmark::DoNotOptimize(map.size());
    }
}

void mapInsertEraseStd(benchmark::State& state) {
    const auto input = keys();
    for (auto _ : state) {
        std::map<uint32_t, uint32_t> map;
        for (uint32_t k : input) map.emplace(k, k);
        for (uint32_t k : input) map.erase(k);
        benchmark::DoNotOptimize(map.size());
    }
}

// Keeps each run's time per iteration so that the pairs can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Only per-iteration runs are kept, under their full names such as "vector_append/system"; a
    // later run with the same name overwrites the earlier time.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A pair is skipped when either side is missing or the standard time is not positive; for
    // example, 30 µs against 20 µs prints 1.50.
    void printRatios(const std::vector<std::string>& figures) const {
        for (const std::string& figure : figures) {
            const auto system = times_.find(figure + "/system");
            const auto standard = times_.find(figure + "/std");
            if (system == times_.end() || standard == times_.end() || standard->second <= 0) continue;
            std::printf("ratio %s system/std: %.2f\n", figure.c_str(), system->second / standard->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<
        std::pair<std::string, std::pair<void (*)(benchmark::State&), void (*)(benchmark::State&)>>>
        figures = {
            {"vector_append", {vectorAppendSystem, vectorAppendStd}},
            {"string_append", {stringAppendSystem, stringAppendStd}},
            {"hash_set_insert", {hashSetInsertSystem, hashSetInsertStd}},
            {"map_insert_erase", {mapInsertEraseSystem, mapInsertEraseStd}},
        };
    // Both sides of each figure are registered under its name plus "/system" or "/std", which are
    // the keys printRatios looks up.
    std::vector<std::string> names;
    for (const auto& f : figures) {
        benchmark::RegisterBenchmark((f.first + "/system").c_str(), f.second.first);
        benchmark::RegisterBenchmark((f.first + "/std").c_str(), f.second.second);
        names.push_back(f.first);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios come after every benchmark has run, so all pairs are complete by then.
    reporter.printRatios(names);
    benchmark::Shutdown();
    return 0;
}
