// The instrument-I/O plug-in group's block read: 64 KiB of BAR 0 read in 4-byte elements through the
// whole ioctl path (harness round trip, reduced guard, argument check, staging buffer, routed register
// reads, copy-out) against direct reads of the same model memory, and an ioctl() system call on
// /dev/null, all measured in this run on one plugged virtual basecard.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/qokal_hw.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge_identity.h"
#include "host/kal/platform_control.h"

namespace {

namespace io = nVEXAK000::nIoctl;

constexpr uint64_t kBlock = 64 * 1024;
constexpr uint64_t kOffset = 0x60000;  // plain memory of BAR 0, past the bridge's DMA channel registers

// The card with the plug-in group initialized and BAR 0's block filled; ready once all of that is done.
struct Rig : benchsupport::TessorRig {
    bool ready = false;

    Rig() {
        if (!opened) return;
        io::tIn_visapxipluginapalcodegen_initialize in{};
        io::tOut_visapxipluginapalcodegen_initialize out{};
        const auto result = harness.ioctl(file, io::nCodes::visapxipluginapalcodegen_initialize, &in, sizeof in,
                                          &out, sizeof out);
        if (result.code < 0 || out.status != 0) return;
        card->log().setEnabled(false);  // the log would measure itself
        for (uint64_t i = 0; i < kBlock; i += 4) card->bar0().store(kOffset + i, 4, static_cast<uint32_t>(i * 7));
        ready = true;
    }
};

benchsupport::LazyRig<Rig> gRig;

Rig& rig() { return gRig.get(); }

void BM_Ioctl_readBlock64K(benchmark::State& state) {
    Rig& r = rig();
    std::vector<uint8_t> buffer(kBlock);
    hostkal::UserRange user(buffer.data(), buffer.size());
    io::tIn_visapxipluginapalcodegen_readBlock in{};
    in.space = 0;
    in.offset = kOffset;
    in.width = 4;
    in.increment = 1;
    in.buffer = reinterpret_cast<uint64_t>(buffer.data());
    in.count = kBlock / 4;
    io::tOut_visapxipluginapalcodegen_readBlock out{};
    for (auto _ : state) {
        auto result = r.harness.ioctl(r.file, io::nCodes::visapxipluginapalcodegen_readBlock, &in, sizeof in, &out,
                                      sizeof out);
        benchmark::DoNotOptimize(result);
    }
    if (out.status != 0 || std::memcmp(buffer.data(), r.card->bar0().image() + kOffset, kBlock) != 0)
        state.SkipWithError("the block read failed or read the wrong bytes");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}

// The floor: the same bytes copied straight out of the model's memory image.
void BM_Direct_memcpy64K(benchmark::State& state) {
    Rig& r = rig();
    std::vector<uint8_t> buffer(kBlock);
    for (auto _ : state) {
        std::memcpy(buffer.data(), r.card->bar0().image() + kOffset, kBlock);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}

// The same 16384 register reads the driver makes, through the layer's routed 32-bit access, no ioctl.
void BM_Direct_routedReads64K(benchmark::State& state) {
    Rig& r = rig();
    std::vector<uint32_t> buffer(kBlock / 4);
    const volatile uint8_t* base = r.card->bar0().image() + kOffset;
    for (auto _ : state) {
        for (uint64_t i = 0; i < kBlock / 4; ++i) buffer[i] = nQOKAL100_memoryRead32(base + 4 * i);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}

BENCHMARK(BM_Ioctl_readBlock64K);
BENCHMARK(BM_Direct_memcpy64K);
BENCHMARK(BM_Direct_routedReads64K);
BENCHMARK(benchsupport::BM_Syscall_ioctlDevNull);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!rig().ready) {
        std::fprintf(stderr, "visa_bench: the driver did not take the virtual basecard\n");
        return 1;
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ioctl = reporter.get("BM_Ioctl_readBlock64K");
    const double copy = reporter.get("BM_Direct_memcpy64K");
    const double routed = reporter.get("BM_Direct_routedReads64K");
    const double syscall = reporter.get("benchsupport::BM_Syscall_ioctlDevNull");
    if (ioctl > 0 && copy > 0 && routed > 0) {
        std::printf("readBlock 64 KiB: ioctl path %.0f ns, direct memcpy %.0f ns (ratio %.1f), direct routed reads "
                    "%.0f ns (ratio %.2f)\n",
                    ioctl, copy, ioctl / copy, routed, ioctl / routed);
    }
    if (ioctl > 0 && syscall > 0)
        std::printf("readBlock 64 KiB: %.1f ioctl() system calls on /dev/null (%.0f ns each)\n", ioctl / syscall,
                    syscall);
    benchmark::Shutdown();
    gRig.tearDown();
    return 0;
}
