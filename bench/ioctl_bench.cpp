// Cost of the generated decode and unmarshal path against a direct call of the same implementation,
// both measured in this run. The frame takes no lock here, so the figure is the decoder's own share:
// the comparison tree, the size checks, one copy in, one copy out and the status seeding.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_decoder_atomickovaddkwqt.h"
#include "core/ioctl/ioctl_decoder_vexak.h"
#include "core/platform/qokal_usercopy.h"
#include "host/kal/platform_control.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
namespace io = nVEXAK000::nIoctl;

class OpenFrame : public io::iIoctlFrame {
  public:
    void enterBracket(const tEventDescriptor&, io::tBracket, io::tBracketState&, tStatus&) override {}
    void leaveBracket(const tEventDescriptor&, io::tBracket, io::tBracketState&) override {}
};

// The result mixes all three inputs, so it cannot be computed once and hoisted out of the loop;
// name is only added, never dereferenced.
class Arm : public io::iArmIoctl {
  public:
    void arm_read(nVEXAK000::IoctlCollection*, const tEventDescriptor&, u64 name, u64 nameLength, u32 id,
                  u32* value, tStatus&) override {
        *value = static_cast<u32>(name + nameLength + id);
    }
};

class ListMode : public io::iListModeIoctl {
  public:
    // Fixed values 1, 2 and 3 leave only the call and the writes through the three pointers to
    // measure.
    void listmode_readDeviceStatus(nVEXAK000::IoctlCollection*, const tEventDescriptor&, i32* statusWord,
                                   u64* first, u64* second, tStatus&) override {
        *statusWord = 1;
        *first = 2;
        *second = 3;
    }
};

class Kova : public io::iQokovaIoctl {
  public:
    // The XOR ties the result to the offset read from the input.
    void qokova_read32(nVEXAK000::IoctlCollection*, const tEventDescriptor&, u32 offset, u32* value,
                       tStatus&) override {
        *value = offset ^ 0x5A5A5A5Au;
    }
};

// Same 32 zeroed, 16-byte-aligned bytes on each call, read as an event descriptor.
const tEventDescriptor& event() {
    alignas(16) static unsigned char bytes[32] = {};
    return *reinterpret_cast<const tEventDescriptor*>(bytes);
}

// Built once on first use and shared by all six benchmarks; the vexak decoder gets the arm and
// listmode implementations, the atomickovaddkwqt decoder the qokova one.
struct Fixture {
    OpenFrame frame;
    Arm arm;
    ListMode listmode;
    Kova kova;
    io::tIoctlDecoder_vexak vexak{frame, nullptr};
    io::tIoctlDecoder_atomickovaddkwqt atomic{frame, nullptr};
    Fixture() {
        vexak.setImplementation(&arm);
        vexak.setImplementation(&listmode);
        atomic.setImplementation(&kova);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Direct_arm_read(benchmark::State& state) {
    Fixture& f = fixture();
    // Same input as BM_Decode_arm_read, so both paths compute the same value from the same fields.
    io::tIn_arm_read in{0x1000, 12, 0x803CA065, 0};
    io::tOut_arm_read out{};
    for (auto _ : state) {
        tStatus status;
        // Hiding in from the optimizer makes each iteration read its fields anew instead of
        // folding them into constants.
        benchmark::DoNotOptimize(in);
        f.arm.arm_read(nullptr, event(), in.name, in.nameLength, in.id, &out.value, status);
        // The direct path fills out.status itself, so both paths leave the same out structure.
        out.status = io::recordStatus(status);
        benchmark::DoNotOptimize(out);
    }
}

void BM_Decode_arm_read(benchmark::State& state) {
    Fixture& f = fixture();
    io::tIn_arm_read in{0x1000, 12, 0x803CA065, 0};
    io::tOut_arm_read out{};
    for (auto _ : state) {
        tStatus status;
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(
            f.vexak.decodeIOControl(event(), io::nCodes::arm_read, &in, sizeof in, &out, sizeof out, status));
        benchmark::DoNotOptimize(out);
    }
}

void BM_Direct_listmode_readDeviceStatus(benchmark::State& state) {
    Fixture& f = fixture();
    io::tOut_listmode_readDeviceStatus out{};
    for (auto _ : state) {
        tStatus status;
        // The direct call takes no input structure, while the decoded version still passes an
        // empty one with its size.
        f.listmode.listmode_readDeviceStatus(nullptr, event(), &out.statusWord, &out.firstDetail,
                                             &out.secondDetail, status);
        out.status = io::recordStatus(status);
        benchmark::DoNotOptimize(out);
    }
}

void BM_Decode_listmode_readDeviceStatus(benchmark::State& state) {
    Fixture& f = fixture();
    io::tIn_listmode_readDeviceStatus in{};
    io::tOut_listmode_readDeviceStatus out{};
    for (auto _ : state) {
        tStatus status;
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(f.vexak.decodeIOControl(event(), io::nCodes::listmode_readDeviceStatus, &in,
                                                         sizeof in, &out, sizeof out, status));
        benchmark::DoNotOptimize(out);
    }
}

void BM_Direct_qokova_read32(benchmark::State& state) {
    Fixture& f = fixture();
    io::tIn_qokova_read32 in{0x40, 0};
    io::tOut_qokova_read32 out{};
    for (auto _ : state) {
        tStatus status;
        benchmark::DoNotOptimize(in);
        f.kova.qokova_read32(nullptr, event(), in.offset, &out.value, status);
        out.status = io::recordStatus(status);
        benchmark::DoNotOptimize(out);
    }
}

void BM_Decode_qokova_read32(benchmark::State& state) {
    Fixture& f = fixture();
    io::tIn_qokova_read32 in{0x40, 0};
    io::tOut_qokova_read32 out{};
    for (auto _ : state) {
        tStatus status;
        benchmark::DoNotOptimize(in);
        // Same shape as the vexak cases, but through the second decoder, whose only implementation
        // is Kova.
        benchmark::DoNotOptimize(f.atomic.decodeIOControl(event(), io::nCodes::qokova_read32, &in, sizeof in,
                                                          &out, sizeof out, status));
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_Direct_arm_read);
BENCHMARK(BM_Decode_arm_read);
BENCHMARK(BM_Direct_listmode_readDeviceStatus);
BENCHMARK(BM_Decode_listmode_readDeviceStatus);
BENCHMARK(BM_Direct_qokova_read32);
BENCHMARK(BM_Decode_qokova_read32);
// The system call baseline comes from bench_support and is registered under its qualified name,
// which main uses to look it up.
BENCHMARK(benchsupport::BM_Syscall_ioctlDevNull);

}  // namespace

int main(int argc, char** argv) {
    // Set once before any benchmark and never reset, so it holds for every decode in this run.
    hostkal::setAllMemoryIsUser(true);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The system call lines below are printed only when this figure is positive.
    const double syscall = reporter.get("benchsupport::BM_Syscall_ioctlDevNull");
    if (syscall > 0) std::printf("ioctl() on /dev/null: %.1f ns\n", syscall);
    for (const char* op : {"arm_read", "listmode_readDeviceStatus", "qokova_read32"}) {
        const auto direct = reporter.nanoseconds.find(std::string("BM_Direct_") + op);
        const auto decoded = reporter.nanoseconds.find(std::string("BM_Decode_") + op);
        // A pair is skipped when either half is missing, for example when a filter ran only one of
        // them.
        if (direct == reporter.nanoseconds.end() || decoded == reporter.nanoseconds.end()) continue;
        std::printf("%s: decode + unmarshal %.1f ns, direct call %.1f ns, ratio %.2f\n", op, decoded->second,
                    direct->second, direct->second > 0 ? decoded->second / direct->second : 0.0);
        // Expresses the decoder's cost in system calls: 30 ns against a 150 ns ioctl() gives 0.20.
        if (syscall > 0) std::printf("  decode + unmarshal: %.2f system calls\n", decoded->second / syscall);
    }
    benchmark::Shutdown();
    return 0;
}
