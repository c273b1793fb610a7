// Register access by name through the "arm" decoder path against a direct map read, and the
// registry's lookup by name with 50, 500 and 2000 registered names against a plain scan that compares
// every name, measured in one run; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_decoder_vexak.h"
#include "core/regaccess/arm_ioctl_impl.h"
#include "core/regaccess/dispatcher.h"
#include "core/regmaps/basecard/private_regmap.h"
#include "host/kal/platform_control.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
namespace io = nVEXAK000::nIoctl;

// Brackets that take nothing: the figure is the decoder, the lookup and the map operation.
class EmptyFrame final : public io::iIoctlFrame {
  public:
    // Both brackets are empty, so each call the decoder makes to them costs only the virtual
    // dispatch.
    void enterBracket(const tEventDescriptor&, io::tBracket, io::tBracketState&, tStatus&) override {}
    void leaveBracket(const tEventDescriptor&, io::tBracket, io::tBracketState&) override {}
};

// Returns the same 32 zeroed, 16-byte-aligned bytes on every call, read as an event descriptor;
// being static, they cost nothing per iteration.
const tEventDescriptor& someEvent() {
    alignas(16) static unsigned char bytes[32] = {};
    return *reinterpret_cast<const tEventDescriptor*>(bytes);
}

using Map = nPrivateRegMap::tPrivateRegMap;
constexpr u32 kIrqGroup1 = 0x1880F4E8;  // IrqControl bit 6

// Adjusted real time in nanoseconds per benchmark name, filled by RatioReporter while the
// benchmarks run and read by printRatio afterwards; a later run under the same name overwrites an
// earlier one.
std::map<std::string, double> gNanoseconds;

void BM_ReadByName(benchmark::State& state) {
    // Switched on for this benchmark only and switched off again after the loop.
    hostkal::setAllMemoryIsUser(true);
    benchsupport::NullAccessor bus;
    Map map(&bus, 0x200, 0, 0x100);
    armki::ARMDispatcher dispatcher;
    tStatus status;
    // A realistic registry: the map among a few dozen others.
    std::vector<std::string> others;
    // Forty names such as rf0_Window7_SomeRegMap, each registered to the same map object;
    // PrivateRegMap is added after them, giving 41 entries.
    for (int i = 0; i < 40; ++i) others.push_back("rf0_Window" + std::to_string(i) + "_SomeRegMap");
    for (const auto& name : others) dispatcher.add(name.c_str(), map, status);
    dispatcher.add("PrivateRegMap", map, status);
    armhal::ArmIoctlImpl impl(&dispatcher);
    EmptyFrame frame;
    io::tIoctlDecoder_vexak decoder(frame, nullptr);
    decoder.setImplementation(&impl);

    const std::string name = "PrivateRegMap";
    io::tIn_arm_read in{};
    // The name travels as the integer address of the string's bytes plus an explicit length (13
    // here), not as a terminated string, so name must stay alive through the loop.
    in.name = reinterpret_cast<uintptr_t>(name.data());
    in.nameLength = name.size();
    in.id = kIrqGroup1;
    io::tOut_arm_read out{};
    for (auto _ : state) {
        tStatus call;
        decoder.decodeIOControl(someEvent(), io::nCodes::arm_read, &in, sizeof in, &out, sizeof out, call);
        benchmark::DoNotOptimize(out);
    }
    // Only the status of the last call is inspected; a nonzero value marks the benchmark as
    // failed.
    if (out.status != 0) state.SkipWithError("arm_read failed");
    hostkal::setAllMemoryIsUser(false);
}

void BM_ReadDirect(benchmark::State& state) {
    benchsupport::NullAccessor bus;
    Map map(&bus, 0x200, 0, 0x100);
    // Reading through the base interface, hidden from the optimizer, keeps the compiler from
    // devirtualizing the read, so the baseline still pays for a virtual call.
    arm::tMapInterface* generic = &map;
    benchmark::DoNotOptimize(generic);
    for (auto _ : state) {
        tStatus status;
        u64 value = 0;
        generic->read(kIrqGroup1, value, status, 0);
        benchmark::DoNotOptimize(value);
    }
}

// Names as a board's composites make them; the one looked up was added last, so every scan is whole.
std::vector<std::string> registryNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // i cycles the prefix through rf0 to rf3; i = 5 gives rf1_Head5Win_HeadRegMap, and the
        // head number keeps every name distinct.
        names.push_back("rf" + std::to_string(i % 4) + "_Head" + std::to_string(i) + "Win_HeadRegMap");
    }
    return names;
}

void BM_Lookup(benchmark::State& state) {
    benchsupport::NullAccessor bus;
    Map map(&bus, 0x200, 0, 0x100);
    armki::ARMDispatcher dispatcher;
    tStatus status;
    const auto names = registryNames(static_cast<int>(state.range(0)));
    for (const auto& name : names) dispatcher.add(name.c_str(), map, status);
    // names lives for the whole benchmark, so this pointer into its last element stays valid
    // through the loop.
    const char* wanted = names.back().c_str();
    for (auto _ : state) {
        tStatus lookup;
        arm::tMapInterface* found = nullptr;
        qoregitools::tMutex* mutex = nullptr;
        dispatcher.getRegistration(wanted, &found, lookup, &mutex);
        benchmark::DoNotOptimize(found);
    }
}

// Baseline: the scan that compares the wanted name with every entry's name in turn.
void BM_LookupPlainScan(benchmark::State& state) {
    const auto names = registryNames(static_cast<int>(state.range(0)));
    std::vector<const char*> entries;
    // strdup gives each entry its own heap copy, freed after the loop; the scan compares
    // characters, never pointers.
    for (const auto& name : names) entries.push_back(strdup(name.c_str()));
    const char* wanted = names.back().c_str();
    for (auto _ : state) {
        const char* found = nullptr;
        benchmark::DoNotOptimize(wanted);
        // The substring search stays in the loop with its result hidden from the optimizer, so its
        // cost counts in the baseline.
        const bool versioned = std::strstr(wanted, "_Ver") != nullptr;
        benchmark::DoNotOptimize(versioned);
        for (const char* entry : entries) {
            // Stops at the first equal name; with the wanted name last, every pass compares all
            // entries.
            if (std::strcmp(entry, wanted) == 0) {
                found = entry;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    for (const char* entry : entries) std::free(const_cast<char*>(entry));
}

BENCHMARK(BM_ReadByName);
BENCHMARK(BM_ReadDirect);
// Each Arg becomes a name suffix, e.g. BM_Lookup/500, which main later looks up in gNanoseconds.
BENCHMARK(BM_Lookup)->Arg(50)->Arg(500)->Arg(2000);
BENCHMARK(BM_LookupPlainScan)->Arg(50)->Arg(500)->Arg(2000);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Keeps only per-iteration runs, skipping aggregate rows such as mean or median, and
            // only those that ran at least one iteration.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                gNanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printRatio(const char* what, const std::string& measured, const std::string& baseline) {
    const auto m = gNanoseconds.find(measured);
    const auto b = gNanoseconds.find(baseline);
    // Prints nothing when either benchmark did not run, for example under a filter, or the
    // baseline time is not positive, which avoids dividing by zero.
    if (m == gNanoseconds.end() || b == gNanoseconds.end() || b->second <= 0) return;
    // Example: 120 ns measured against a 40 ns baseline prints 3.00 (120.0 ns vs 40.0 ns).
    std::printf("%s: %.2f (%.1f ns vs %.1f ns)\n", what, m->second / b->second, m->second, b->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Ratios come only after every benchmark has run, since gNanoseconds is filled during
    // RunSpecifiedBenchmarks.
    printRatio("arm_read by name through the decoder / direct map read", "BM_ReadByName", "BM_ReadDirect");
    for (const char* n : {"50", "500", "2000"}) {
        const std::string what = std::string("registry lookup / plain scan, ") + n + " names";
        printRatio(what.c_str(), std::string("BM_Lookup/") + n, std::string("BM_LookupPlainScan/") + n);
    }
    return 0;
}
