// User space's side of the instrument-I/O plug-in group, and the loaded driver with one plugged card its
// tests run on: a client on one open of "brannic_vexak" that initialises, describes and moves blocks
// as user space does, the card's access log as a list of bus accesses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"

namespace visa_test {

namespace codes = nVEXAK000::nIoctl::nCodes;
using namespace nVEXAK000::nIoctl;

constexpr uint64_t kBar0Size = hosthw::BasecardFunction::kBar0Size;
// Plain memory of BAR 0 (no bridge register answers there).
constexpr uint64_t kScratch = 0x40000;

inline uint64_t userAddress(const void* p) { return reinterpret_cast<uint64_t>(p); }

struct Bus {
    hosthw::Space space;
    bool write;
    uint64_t offset;
    unsigned width;
    uint32_t value;
    bool operator==(const Bus& o) const {
        return space == o.space && write == o.write && offset == o.offset && width == o.width &&
               value == o.value;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Bus& b) {
    return out << static_cast<int>(b.space) << (b.write ? " write " : " read ") << std::hex << b.offset << "/"
               << std::dec << b.width << " = " << std::hex << b.value;
}

struct SpaceInfo {
    int32_t status;
    uint16_t type;
    uint64_t base;
    uint64_t size;
};

struct Transfer {
    uint8_t space;
    uint64_t offset;
    uint32_t width;
    bool increment;
    uint64_t count;
    uint32_t mode = 0;
};

// User space's side of the group on one open of "brannic_vexak".
class VisaClient {
  public:
    VisaClient(hostharness::Harness& harness, hostharness::File file) : harness_(harness), file_(file) {}

    template <typename TIn, typename TOut>
    int32_t call(uint32_t code, TIn& in, TOut& out) {
        const auto result = harness_.ioctl(file_, code, &in, sizeof in, &out, sizeof out);
        if (result.code < 0) return result.code;
        return out.status;
    }

    int32_t initialize() {
        tIn_visapxipluginapalcodegen_initialize in{};
        tOut_visapxipluginapalcodegen_initialize out{};
        return call(codes::visapxipluginapalcodegen_initialize, in, out);
    }
    int32_t finalize() {
        tIn_visapxipluginapalcodegen_finalize in{};
        tOut_visapxipluginapalcodegen_finalize out{};
        return call(codes::visapxipluginapalcodegen_finalize, in, out);
    }
    SpaceInfo spaceInfo(uint8_t space) {
        tIn_visapxipluginapalcodegen_getSpaceInfo in{};
        in.space = space;
        tOut_visapxipluginapalcodegen_getSpaceInfo out{};
        const int32_t status = call(codes::visapxipluginapalcodegen_getSpaceInfo, in, out);
        return {status, out.type, out.base, out.size};
    }
    // buffer is registered as user memory for the call unless registerBuffer is false.
    int32_t read(const Transfer& t, void* buffer, uint64_t bytes, bool registerBuffer = true) {
        return block(codes::visapxipluginapalcodegen_readBlock, t, buffer, bytes, registerBuffer);
    }
    int32_t write(const Transfer& t, const void* buffer, uint64_t bytes, bool registerBuffer = true) {
        return block(codes::visapxipluginapalcodegen_writeBlock, t, buffer, bytes, registerBuffer);
    }

  private:
    int32_t block(uint32_t code, const Transfer& t, const void* buffer, uint64_t bytes, bool registerBuffer) {
        std::optional<hostkal::UserRange> user;
        if (registerBuffer && bytes != 0) user.emplace(buffer, bytes);
        tIn_visapxipluginapalcodegen_readBlock in{};
        in.space = t.space;
        in.offset = t.offset;
        in.width = t.width;
        in.increment = t.increment ? 1 : 0;
        in.buffer = userAddress(buffer);
        in.count = t.count;
        in.mode = t.mode;
        tOut_visapxipluginapalcodegen_readBlock out{};
        return call(code, in, out);
    }

    hostharness::Harness& harness_;
    hostharness::File file_;
};

// A loaded driver with one plugged function; each test opens what it needs.
class VisaBoard : public ::testing::Test {
  protected:
    // A complete virtual card: one whose bridge cannot be brought up fails the start and is not taken.
    void plugBasecard(const std::string& model) {
        complete = hosthw::VirtualBasecard::make(model);
        card = &complete->function();
        plug(*card);
    }
    void plug(hosthw::PciFunction& function) {
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(function);
        ASSERT_TRUE(plugged.bound) << plugged.message;
        device = static_cast<nVEXAK000::tTessorDevice*>(static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        baselineMappings = function.liveMappings();
    }
    VisaClient open() {
        int32_t code = 0;
        auto opened = harness.open("brannic_vexak", 0, &code);
        EXPECT_TRUE(opened.has_value()) << code;
        files.push_back(opened.value_or(hostharness::File{}));
        return VisaClient(harness, files.back());
    }
    void TearDown() override {
        for (auto& f : files)
            if (f.session != nullptr) harness.close(f);
        const auto report = harness.unload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        EXPECT_EQ(report.blocksSinceLoad, 0u);
    }
    std::vector<Bus> bus(hosthw::Model& model) {
        std::vector<Bus> out;
        for (const hosthw::Access& a : model.log().take()) out.push_back({a.space, a.write, a.offset, a.width, a.value});
        return out;
    }

    std::unique_ptr<hosthw::VirtualBasecard> complete;
    hosthw::BasecardFunction* card = nullptr;
    hostharness::Harness harness;
    nVEXAK000::tTessorDevice* device = nullptr;
    std::vector<hostharness::File> files;
    int baselineMappings = 0;
};

class VisaBasecard : public VisaBoard {
  protected:
    void SetUp() override {
        plugBasecard("tessor");
        client.emplace(open());
        card->log().clear();
    }
    std::optional<VisaClient> client;
};

// A complete card with an I/O BAR and memory BARs in other slots after its BAR 0: the spaces follow
// the BAR order, and port accesses go to the port range of the BAR.
class PortCard : public VisaBoard {
  protected:
    static constexpr uint64_t kPorts = 0x100, kLastBar = 0x2000;
    void make() {
        hosthw::VirtualBasecard::Options options;
        options.extraBars = {{kPorts, true}, {0, false}, {kLastBar, false}};
        complete = hosthw::VirtualBasecard::make("tessor", options);
        ASSERT_NE(complete, nullptr);
        card = &complete->function();
        // PCI Express link down (width 0): the configuration space is the first 256 bytes.
        card->setConfig16(hosthw::BasecardFunction::kExpressCapability + 18, 0);
    }
    std::vector<uint8_t>& ports() { return card->ioPorts(1); }
};

}  // namespace visa_test
