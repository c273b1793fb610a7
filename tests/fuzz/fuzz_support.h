// What the fuzz runs share: the environment's numbers, caller memory registered as the process's,
// one call with a canary behind its output record, one call of a record in and a record out, and a valid
// configure of the virtual card's loopback personality.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"

namespace fuzztest {

constexpr uint64_t kPage = 4096;
constexpr const char* kVexak = "brannic_vexak";
constexpr const char* kKova = "brannic_atomickovaddkwqt";
constexpr uint32_t kNoTimeout = 0xFFFFFFFF;
// A signature other than the virtual card's loopback personality's: configuring it downloads its bitfile.
constexpr std::array<uint32_t, 4> kOtherSignature = {0xB1, 0xB2, 0xB3, 0xB4};

inline uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

// The run's budget in seconds (VEXAK_FUZZ_SECONDS, default 1).
inline double envSeconds() {
    const char* text = std::getenv("VEXAK_FUZZ_SECONDS");
    return text != nullptr ? std::atof(text) : 1.0;
}

// The fuzz scenarios, each of which takes its share of the one budget: the shares add up to the whole,
// so a budget of N seconds is a fuzz run of about N seconds, however many scenarios there are.
enum class Scenario : unsigned {
    kCalls,
    kSequences,
    kFpgaDisturbances,
    kFpgaHeadEvents,
    kFpgaMappings,
    kFpgaFifoHandover,
    kFpgaSuspensions,
    kFpgaBusGone,
    kFpgaClientAborts,
    kFpgaStuckChannels,
    kFpgaDownloads,
    kFpgaProgrammingFailures,
    kCount,
};

// In 64ths of the budget, in the order above. The FPGA runs, whose epochs of clients and disturbances
// take longest to reach their states, take three quarters.
inline constexpr std::array<unsigned, static_cast<unsigned>(Scenario::kCount)> kSharesIn64ths = {
    8, 8, 6, 6, 6, 6, 6, 6, 3, 3, 3, 3,
};
static_assert(
    [] {
        unsigned sum = 0;
        for (unsigned share : kSharesIn64ths) sum += share;
        return sum == 64;
    }(),
    "the scenarios' shares add up to the whole budget");

// The seconds of the budget that scenario takes.
inline double scenarioSeconds(Scenario scenario) {
    return envSeconds() * kSharesIn64ths[static_cast<unsigned>(scenario)] / 64.0;
}

inline std::string hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// Page-aligned memory, registered as the process's whole or in part.
class Memory {
  public:
    Memory(uint64_t pages, uint64_t registeredFrom, uint64_t registeredSize)
        : size_(pages * kPage), data_(static_cast<uint8_t*>(std::aligned_alloc(kPage, size_))) {
        std::memset(data_, 0x5A, size_);
        if (registeredSize != 0) range_.emplace(data_ + registeredFrom, registeredSize);
    }
    ~Memory() {
        range_.reset();
        std::free(data_);
    }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

  private:
    uint64_t size_;
    uint8_t* data_;
    std::optional<hostkal::UserRange> range_;
};

// One call with an output record followed by a canary: nothing may be written past the record.
struct CallOutcome {
    int32_t code;
    uint32_t bytesReturned;
    int32_t recordStatus;  // the last i32 of the output record, or 0
    bool canaryIntact;
};

inline CallOutcome call(hostharness::Harness& harness, const hostharness::File& file, uint32_t code,
                        const std::vector<uint8_t>& in, uint32_t outSize) {
    constexpr uint32_t kCanary = 32;
    std::vector<uint8_t> input = in;
    std::vector<uint8_t> out(outSize + kCanary, 0xCD);
    std::optional<hostkal::UserRange> inRange, outRange;
    if (!input.empty()) inRange.emplace(input.data(), input.size());
    if (outSize != 0) outRange.emplace(out.data(), outSize);
    const auto result = harness.ioctl(file, code, input.empty() ? nullptr : input.data(),
                                      static_cast<uint32_t>(input.size()), outSize ? out.data() : nullptr,
                                      outSize, false);
    CallOutcome outcome{result.code, result.bytesReturned, 0, true};
    for (uint32_t i = 0; i < kCanary; ++i) outcome.canaryIntact &= out[outSize + i] == 0xCD;
    if (outSize >= 4) std::memcpy(&outcome.recordStatus, out.data() + outSize - 4, 4);
    return outcome;
}

// One call of a record in and a record out: the callback's code, else the output record's status.
template <typename In, typename Out>
int32_t answer(hostharness::Harness& harness, const hostharness::File& file, uint32_t code, In in) {
    Out out{};
    const auto result = harness.ioctl(file, code, &in, sizeof in, &out, sizeof out);
    return result.code != 0 ? result.code : out.status;
}

// The records of a valid configure of the virtual card's loopback personality (of the signature
// given: another signature than the loaded one makes the configure download its bitfile), in memory of
// the caller; with the host-memory-buffer block's register when given. The common buffer's words can be
// changed in place.
struct Personality {
    explicit Personality(const std::array<uint32_t, 4>& signature = hosthw::VirtualBasecard::kSignature,
                         uint32_t hmbRegister = hosthw::VirtualBasecard::kNoHmb) {
        const auto deployment = hosthw::VirtualBasecard::deployment(signature, hmbRegister);
        std::memcpy(common.data(), deployment.commonBuffer.data(), deployment.commonBuffer.size());
        std::memcpy(fifos.data(), deployment.fifoRecords.data(), deployment.fifoRecords.size());
        std::memcpy(bitfile.data(), deployment.bitfile.data(), deployment.bitfile.size());
        bitfileSize = static_cast<uint32_t>(deployment.bitfile.size());
        put(0, reinterpret_cast<uint64_t>(common.data()), 8);
        put(8, 48, 4);
        put(16, reinterpret_cast<uint64_t>(fifos.data()), 8);
        put(24, deployment.fifoRecords.size(), 4);
        put(32, reinterpret_cast<uint64_t>(bitfile.data()), 8);
        put(40, bitfileSize, 4);
        std::memcpy(original.data(), common.data(), original.size());
    }
    static constexpr uint32_t kCode = 0x4020830A;
    // Word index of the common buffer (12 words).
    void setCommonWord(unsigned index, uint32_t value) { std::memcpy(common.data() + 4 * index, &value, 4); }
    void restoreCommon() { std::memcpy(common.data(), original.data(), original.size()); }
    void put(uint32_t offset, uint64_t value, uint32_t width) { std::memcpy(record.data() + offset, &value, width); }
    // The configure on the file: the callback's code, else the record's status; whether it downloaded
    // the bitfile in downloaded when given.
    int32_t configure(hostharness::Harness& harness, const hostharness::File& file,
                      bool* downloaded = nullptr) {
        nVEXAK000::nIoctl::tOut_qokova_configurePersonalityWqt out{};
        const auto result =
            harness.ioctl(file, kCode, record.data(), static_cast<uint32_t>(record.size()), &out, sizeof out);
        if (downloaded != nullptr) *downloaded = result.code == 0 && out.result != 0;
        return result.code != 0 ? result.code : out.status;
    }

    Memory common{1, 0, kPage}, fifos{1, 0, kPage}, bitfile{64, 0, 64 * kPage};
    uint32_t bitfileSize = 0;
    std::vector<uint8_t> record = std::vector<uint8_t>(72, 0);
    std::array<uint8_t, 48> original{};
};

}  // namespace fuzztest
