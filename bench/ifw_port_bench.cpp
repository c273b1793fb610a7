// Instructions per second through the register port on the virtual port, against a plain 32-bit
// register write loop on the same model (each routed through the layer to the port's model; the
// access logs are off for both). A posted write costs one to four word writes; a read adds the
// status and result reads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/bench_support.h"
#include "core/platform/qokal_hw.h"
#include "core/regaccess/ifw/register_port.h"
#include "host/hw/basecard.h"
#include "host/hw/ifw/ifw_space.h"
#include "host/hw/ifw/register_port_model.h"

namespace {

using nQOAPALS100::tStatus;
using hosthw::ifw::RegisterPortModel;

struct Bench {
    Bench() {
        card = hosthw::makeBasecard("tessor");
        card->log().setEnabled(false);
        space.setLogging(false);
        space.addBlock(1, 0x1000, 0x100, std::make_unique<hosthw::ifw::RegisterFile>());
        model = std::make_unique<RegisterPortModel>(space);
        card->attachBar0Handler(model.get());
        tStatus status;
        accessor = new (status, true) qoregport::PCIRegisterAccessor(card->bar0().image() + RegisterPortModel::kBase,
                                                                     RegisterPortModel::kSize);
        port = new (status, true) qoregport::RegisterPort(accessor, status);
        ok = status.isSuccess();
    }
    ~Bench() {
        delete port;
        delete accessor;
        card->attachBar0Handler(nullptr);
    }
    uint8_t* portBase() { return card->bar0().image() + RegisterPortModel::kBase; }

    std::unique_ptr<hosthw::BasecardFunction> card;
    hosthw::ifw::Space space;
    std::unique_ptr<RegisterPortModel> model;
    qoregport::PCIRegisterAccessor* accessor = nullptr;
    qoregport::RegisterPort* port = nullptr;
    bool ok = false;
};

Bench& bench() {
    static Bench b;
    return b;
}

// The baseline: plain 32-bit writes of the port's scratch register.
void BM_PlainWrite32(benchmark::State& state) {
    uint8_t* reg = bench().portBase() + RegisterPortModel::kRegister0C;
    uint32_t i = 0;
    for (auto _ : state) nQOKAL100_memoryWrite32(reg, ++i);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWrite32);

// Posted writes with one instruction word (subsystem, address and data in word 0 alone).
void BM_PortPostedWrite(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ok) state.SkipWithError("the port did not start");
    tStatus status;
    uint64_t i = 0;
    for (auto _ : state) b.port->write(qoifw::WriteInstruction{1, 0x00, (++i) & 0xFFFF}, false, status, 1000);
    if (status.isFatal()) state.SkipWithError("an instruction failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortPostedWrite);

// Writes that wait for completion, with all four instruction words.
void BM_PortConfirmedWideWrite(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ok) state.SkipWithError("the port did not start");
    tStatus status;
    uint64_t i = 0;
    for (auto _ : state)
        b.port->write(qoifw::WriteInstruction{1, 0x1010, 0x1111222233330000ull | ((++i) & 0xFFFF)}, true, status, 1000);
    if (status.isFatal()) state.SkipWithError("an instruction failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortConfirmedWideWrite);

// 64-bit reads.
void BM_PortRead(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ok) state.SkipWithError("the port did not start");
    tStatus status;
    u64 value = 0;
    for (auto _ : state) {
        b.port->read(qoifw::ReadInstruction{1, 0x1010}, &value, status, 1000);
        benchmark::DoNotOptimize(value);
    }
    if (status.isFatal()) state.SkipWithError("an instruction failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortRead);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto base = reporter.nanoseconds.find("BM_PlainWrite32");
    if (base == reporter.nanoseconds.end() || base->second <= 0) return 0;
    std::printf("plain 32-bit writes: %.0f per second\n", 1e9 / base->second);
    for (const char* name : {"BM_PortPostedWrite", "BM_PortConfirmedWideWrite", "BM_PortRead"}) {
        const auto it = reporter.nanoseconds.find(name);
        if (it == reporter.nanoseconds.end() || it->second <= 0) continue;
        std::printf("%s: %.0f instructions per second, %.2f plain writes' time per instruction\n", name,
                    1e9 / it->second, it->second / base->second);
    }
    return 0;
}
