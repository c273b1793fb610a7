// What the benchmark programs share: a console reporter that keeps each benchmark's time per iteration,
// so that a program can print its figures as ratios against a baseline measured in the same run, and an
// I/O accessor that reaches no hardware, and the one plugged virtual basecard a program measures on.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/virtual_basecard.h"

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Nanoseconds per iteration of each benchmark that ran without error.
    std::map<std::string, double> nanoseconds;
    // The "copies" counter of each benchmark that sets one (user copies per iteration).
    std::map<std::string, double> copies;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark (a busy machine slows single runs).
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
                const std::string name = run.run_name.function_name +
                                         (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
                nanoseconds[name] = run.GetAdjustedRealTime();
                const auto counter = run.counters.find("copies");
                if (counter != run.counters.end()) copies[name] = counter->second.value;
            }
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred &&
                nanoseconds.count(run.benchmark_name()) == 0) {
                nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
                const auto counter = run.counters.find("copies");
                if (counter != run.counters.end()) copies[run.benchmark_name()] = counter->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of one benchmark, 0 when it did not run.
    double get(const std::string& name) const {
        const auto found = nanoseconds.find(name);
        return found != nanoseconds.end() ? found->second : 0.0;
    }
};

// The baseline of every ioctl figure: one ioctl() system call on /dev/null (refused with ENOTTY, so
// it measures the kernel's entry, file lookup and dispatch alone). Register it with
// BENCHMARK(benchsupport::BM_Syscall_ioctlDevNull).
inline void BM_Syscall_ioctlDevNull(benchmark::State& state) {
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    termios mode{};
    for (auto _ : state) benchmark::DoNotOptimize(::ioctl(fd, TCGETS, &mode));
    ::close(fd);
}

// Reads answer the offset (32-bit) or 0, writes go nowhere: measures the map code alone.
class NullAccessor final : public qokova::kernel::IIoAccessor {
  public:
    u64 read64(u32, nQOAPALS100::tStatus&) override { return 0; }
    u32 read32(u32 offset, nQOAPALS100::tStatus&) override { return offset; }
    u16 read16(u32, nQOAPALS100::tStatus&) override { return 0; }
    u8 read8(u32, nQOAPALS100::tStatus&) override { return 0; }
    void write64(u32, u64, nQOAPALS100::tStatus&) override {}
    void write32(u32, u32, nQOAPALS100::tStatus&) override {}
    void write16(u32, u16, nQOAPALS100::tStatus&) override {}
    void write8(u32, u8, nQOAPALS100::tStatus&) override {}
    void writeBlock(u32, const void*, u32, u32, u32, nQOAPALS100::tStatus&) override {}
    void readBlock(u32, void*, u32, u32, u32, nQOAPALS100::tStatus&) override {}
    u64 getSize() override { return ~u64{0}; }
    u64 getPhysicalAddress() override { return 0; }
    bool isUserMappable() override { return false; }
};

// One loaded driver and one plugged tessor card with "brannic_vexak" open. opened says whether all of
// that succeeded; bound is what the driver stored for the plugged device. The card is the complete
// virtual basecard (bridge, host FPGA, boards): the driver takes no card whose start cannot come up.
struct TessorRig {
    std::unique_ptr<hosthw::VirtualBasecard> virtualCard = hosthw::VirtualBasecard::make("tessor");
    hosthw::BasecardFunction* card = &virtualCard->function();
    hostharness::Harness harness;
    hostharness::File file;
    void* bound = nullptr;
    bool opened = false;

    TessorRig() {
        if (harness.load(nQOAPAL200_driverEntry) != 0) return;
        const auto plugged = harness.plug(*card);
        if (!plugged.bound) return;
        bound = plugged.device;
        auto handle = harness.open("brannic_vexak");
        if (!handle) return;
        file = *handle;
        opened = true;
    }
    ~TessorRig() {
        if (opened) harness.close(file);
        harness.unplug(*card);
        harness.unload();
    }
    TessorRig(const TessorRig&) = delete;
    TessorRig& operator=(const TessorRig&) = delete;
};

// A program's rig, made on first use and torn down by main before the program's exit, while the
// host's per-thread state that the teardown uses still exists.
template <typename TRig>
class LazyRig {
  public:
    TRig& get() {
        if (rig_ == nullptr) rig_ = new TRig;
        return *rig_;
    }
    void tearDown() {
        delete rig_;
        rig_ = nullptr;
    }

  private:
    TRig* rig_ = nullptr;
};

}  // namespace benchsupport
