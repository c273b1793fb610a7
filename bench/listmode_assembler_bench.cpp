// Instructions assembled per second (register writes through the inserter interface, as commit
// snooping issues them) against appending the same 16-byte records to a plain array.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "core/regaccess/listmode/assembler.h"

namespace {

using listmodek::pcode::Assembler;
using nQOAPALS100::tStatus;

// Number of write instructions compiled per iteration, and the multiplier both for the
// items-processed count and for the per-second figures printed in main.
constexpr int kListLength = 2000;

// memset zeroes every field first, so any trait not set below is zero rather than indeterminate;
// only presence, version 1 and a tick multiplier of 40 are set.
listmodek::CommandControlTraits engineTraits() {
    listmodek::CommandControlTraits t;
    std::memset(&t, 0, sizeof t);
    t.isPresent = 1;
    t.version = 1;
    t.tickMultiplier = 40;
    return t;
}

void BM_AssembleWrites(benchmark::State& state) {
    tStatus status;
    // The assembler is allocated with the new form that takes a status and is deleted at the end
    // of this function, so one instance serves every iteration.
    Assembler* assembler = new (status, true) Assembler(status);
    assembler->setEngineTraits(engineTraits());
    // Writes go through the interface pointer, so each insertWrite in the timed loop includes the
    // virtual call.
    listmodek::iListInstructionInserter* inserter = assembler;
    for (auto _ : state) {
        // Each iteration compiles one whole list: begin, kListLength writes, end.
        assembler->beginCompile(status);
        // The arguments are 1, address i and value i, the same fields the baseline packs into
        // bytes 4, 0–3 and 8–15 of its record.
        for (int i = 0; i < kListLength; ++i) inserter->insertWrite(1, static_cast<u32>(i), static_cast<u64>(i), status);
        assembler->endCompile(status);
    }
    // The shared status is checked once after the loop, which keeps the check out of the timed
    // section.
    if (status.isFatal()) state.SkipWithError("the assembler failed");
    delete assembler;
    // Items are iterations times 2000 writes, so the reported rate is writes per second.
    state.SetItemsProcessed(state.iterations() * kListLength);
}
BENCHMARK(BM_AssembleWrites);

// The baseline: the same records built and appended to a vector that keeps its memory.
void BM_AppendRecords(benchmark::State& state) {
    // Capacity is reserved for 2 * (2000 + 2) = 4004 words, which is two leading words plus two
    // per record; clear() keeps that capacity, so the loop never reallocates.
    std::vector<uint64_t> words;
    words.reserve(2 * (kListLength + 2));
    for (auto _ : state) {
        words.clear();
        // These two leading words stand for a header; the first receives the count after the
        // records are appended.
        words.push_back(0);
        words.push_back(0);
        for (int i = 0; i < kListLength; ++i) {
            // Record layout: bytes 0–3 hold the address, byte 4 holds 1, byte 6 holds 2 and bytes
            // 8–15 hold the value. On a little-endian host, i = 5 gives a control word of 5 + (1
            // << 32) + (2 << 48).
            uint8_t record[16] = {};
            const uint32_t address = static_cast<uint32_t>(i);
            std::memcpy(record, &address, 4);
            record[4] = 1;
            record[6] = 2;
            const uint64_t value = static_cast<uint64_t>(i);
            std::memcpy(record + 8, &value, 8);
            uint64_t operand, control;
            // The record is split into two 64-bit words, which are appended operand first and then
            // control.
            std::memcpy(&operand, record + 8, 8);
            std::memcpy(&control, record, 8);
            words.push_back(operand);
            words.push_back(control);
        }
        words[0] = kListLength;
        // Passing the data pointer to DoNotOptimize keeps the compiler from discarding the whole
        // build.
        benchmark::DoNotOptimize(words.data());
    }
    state.SetItemsProcessed(state.iterations() * kListLength);
}
BENCHMARK(BM_AppendRecords);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The reporter's map holds nanoseconds per iteration keyed by benchmark name; a benchmark
    // filtered out of the run is absent from it.
    const auto assembled = reporter.nanoseconds.find("BM_AssembleWrites");
    const auto appended = reporter.nanoseconds.find("BM_AppendRecords");
    // Rate = 1e9 * 2000 / ns per iteration, so 20000 ns gives 1e8 per second; a ratio above 1
    // means the assembler is slower than plain appends.
    if (assembled != reporter.nanoseconds.end() && appended != reporter.nanoseconds.end() && appended->second > 0) {
        std::printf("instructions assembled per second: %.0f; plain appends per second: %.0f; ratio %.2f\n",
                    1e9 * kListLength / assembled->second, 1e9 * kListLength / appended->second,
                    assembled->second / appended->second);
    }
    return 0;
}
