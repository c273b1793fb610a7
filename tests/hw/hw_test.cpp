// Hardware access of the layer routed to the device models, the basecard's function, interrupts and
// deferred calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_hw.h"
#include "host/hw/basecard.h"
#include "host/kal/interrupt_context.h"
#include "host/kal/platform_control.h"

namespace {

// Each test gets a fresh "Varnel" basecard model and a kernel mapping of its first resource,
// reached through the same mapping call and pointer a driver would use.
class BasecardTest : public ::testing::Test {
protected:
    void SetUp() override {
        card = hosthw::makeBasecard("Varnel");
        ASSERT_NE(card, nullptr);
        const auto& bar = card->record().resources[0];
        bar0 = static_cast<uint8_t*>(nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1));
        ASSERT_NE(bar0, nullptr);
    }
    // This releases the SetUp mapping; RefusedAccessesAndMappings expects it to be the one live
    // mapping left.
    void TearDown() override { nQOKAL230_unmapPhysicalFromKernel(bar0, 1); }

    std::unique_ptr<hosthw::BasecardFunction> card;
    uint8_t* bar0 = nullptr;
};

TEST_F(BasecardTest, IdentityAndResourcesOfTheModel) {
    const nQOKAL200_tPCIFunction& record = card->record();
    EXPECT_EQ(record.vendorID, nVEXAK000::board::kVendorID);
    EXPECT_EQ(record.deviceID, nVEXAK000::board::kBridgeDeviceID);
    EXPECT_EQ(record.subsystemVendorID, nVEXAK000::board::kVendorID);
    EXPECT_EQ(record.subsystemID, nVEXAK000::board::kSubsystemVarnel);
    EXPECT_EQ(record.resources[0].flags, kQOKALResourceMemory);
    // BAR 0 must span at least 0xC0000 bytes, and both its physical start and the mapped pointer
    // must be 4096-aligned.
    EXPECT_GE(record.resources[0].size, 0xC0000u);
    EXPECT_EQ(record.resources[0].start % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bar0) % 4096, 0u);
    // A resource with zero flags is an unused slot.
    EXPECT_EQ(record.resources[1].flags, 0u);
    EXPECT_EQ(hosthw::makeBasecard("nonesuch"), nullptr);
}

TEST_F(BasecardTest, MemoryAccessesReachTheModelAndItsLog) {
    // The log is cleared first so that entry indexes count only this test's accesses.
    card->log().clear();
    nQOKAL100_memoryWrite32(bar0 + 0x100, 0x80092);
    nQOKAL100_memoryWrite16(bar0 + 0x104, 0xBEEF);
    nQOKAL100_memoryWrite8(bar0 + 0x106, 0x5A);
    EXPECT_EQ(nQOKAL100_memoryRead32(bar0 + 0x100), 0x80092u);
    EXPECT_EQ(nQOKAL100_memoryRead16(bar0 + 0x104), 0xBEEF);
    EXPECT_EQ(nQOKAL100_memoryRead8(bar0 + 0x106), 0x5A);
    // A plain 64-bit store hits the image the model keeps.
    *reinterpret_cast<volatile uint64_t*>(bar0 + 0x48) = 0x1122334455667788ull;
    // The image is little-endian: the upper half of the 64-bit value sits at 0x4C.
    EXPECT_EQ(card->bar0().load64(0x48), 0x1122334455667788ull);
    EXPECT_EQ(nQOKAL100_memoryRead32(bar0 + 0x4C), 0x11223344u);

    const auto log = card->log().entries();
    // Seven entries are expected: three writes, three reads and the read at 0x4C. The plain 64-bit
    // store and load64 are not logged.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].offset, 0x100u);
    EXPECT_EQ(log[0].width, 4u);
    EXPECT_EQ(log[0].value, 0x80092u);
    EXPECT_EQ(log[2].width, 1u);
    EXPECT_FALSE(log[3].write);
}

// Reads at 0xC0 answer 0xA5A5A5A5 and other reads go to the image. Writes store value + 1, so a
// read-back shows the handler took the write.
class Recorder : public hosthw::Bar0Handler {
public:
    uint32_t read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        return offset == 0xC0 ? 0xA5A5A5A5 : bar0.load(offset, width);
    }
    void write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        lastWrite = offset;
        bar0.store(offset, width, value + 1);
    }
    uint64_t lastWrite = 0;
};

TEST_F(BasecardTest, AnAttachedHandlerAnswersBar0) {
    Recorder handler;
    card->attachBar0Handler(&handler);
    EXPECT_EQ(nQOKAL100_memoryRead32(bar0 + 0xC0), 0xA5A5A5A5u);
    nQOKAL100_memoryWrite32(bar0 + 0xE0, 7);
    EXPECT_EQ(handler.lastWrite, 0xE0u);
    EXPECT_EQ(nQOKAL100_memoryRead32(bar0 + 0xE0), 8u);
    card->attachBar0Handler(nullptr);
    // Once the handler is detached, reads go to the image again; 0xC0 was never stored, so it
    // reads 0.
    EXPECT_EQ(nQOKAL100_memoryRead32(bar0 + 0xC0), 0u);
}

TEST_F(BasecardTest, InjectedFaultsAnswerChosenAccesses) {
    nQOKAL100_memoryWrite32(bar0 + 0x10, 0x1234);
    // The rule covers [0x10, 0x14), lets 1 access pass, then fails the next 2 and is spent.
    hosthw::FaultRule rule;
    rule.space = hosthw::Space::kMemory;
    rule.offsetBegin = 0x10;
    rule.offsetEnd = 0x14;
    rule.skip = 1;
    rule.count = 2;
    card->injectFault(rule);
    EXPECT_EQ(nQOKAL100_memoryRead32(bar0 + 0x10), 0x1234u);      // skipped
    EXPECT_EQ(nQOKAL100_memoryRead32(bar0 + 0x10), 0xFFFFFFFFu);  // failed
    // A failed write is dropped, which is why the image still holds 0x1234 afterwards.
    nQOKAL100_memoryWrite32(bar0 + 0x10, 0x9999);                  // failed: dropped
    EXPECT_EQ(nQOKAL100_memoryRead32(bar0 + 0x10), 0x1234u);      // rule spent
    EXPECT_EQ(nQOKAL100_memoryRead16(bar0 + 0x20), 0u);           // outside the rule

    // A config rule left at its defaults fails the next config read with kKernelFailure and zeroes
    // the output, so value goes from 1 to 0.
    hosthw::FaultRule config;
    config.space = hosthw::Space::kConfig;
    card->injectFault(config);
    uint16_t value = 1;
    EXPECT_EQ(nQOKAL100_pciConfigRead16(card->osDevice(), 6, &value), nQOKALCodes::kKernelFailure);
    EXPECT_EQ(value, 0);
    card->clearFaults();
    EXPECT_EQ(nQOKAL100_pciConfigRead16(card->osDevice(), 6, &value), 0);
}

TEST_F(BasecardTest, ConfigurationSpaceCarriesTheCapabilityList) {
    void* os = card->osDevice();
    uint16_t status = 0;
    ASSERT_EQ(nQOKAL100_pciConfigRead16(os, 6, &status), 0);
    // Offset 6 is the PCI status register; bit 0x10 says a capability list exists, and offset 0x34
    // holds its first pointer.
    EXPECT_NE(status & 0x10, 0);
    uint8_t pointer = 0;
    ASSERT_EQ(nQOKAL100_pciConfigRead8(os, 0x34, &pointer), 0);
    // Walk to the PCI Express capability as the driver does.
    uint8_t express = 0;
    // In each header the low byte is the capability ID (0x10 for PCI Express) and the high byte is
    // the next pointer. The guard of 48 ends the walk even if the list loops.
    for (int guard = 0; pointer != 0 && guard < 48; ++guard) {
        uint16_t header = 0;
        ASSERT_EQ(nQOKAL100_pciConfigRead16(os, pointer, &header), 0);
        if ((header & 0xFF) == 0x10) express = pointer;
        pointer = static_cast<uint8_t>(header >> 8);
    }
    ASSERT_NE(express, 0);
    uint16_t linkCaps = 0, linkStatus = 0;
    // Link Capabilities sits at +12, with its speed in bits 0-3. Link Status sits at +18, with the
    // negotiated width in bits 4-9.
    ASSERT_EQ(nQOKAL100_pciConfigRead16(os, express + 12, &linkCaps), 0);
    ASSERT_EQ(nQOKAL100_pciConfigRead16(os, express + 18, &linkStatus), 0);
    EXPECT_EQ(linkCaps & 0xF, hosthw::BasecardFunction::kLinkSpeed);
    EXPECT_EQ((linkStatus >> 4) & 0x3F, hosthw::BasecardFunction::kLinkWidth);
    EXPECT_EQ(card->configSize(), 4096u);  // a link: the extended space

    // The identity cannot be overwritten; the fallback's probe write is accepted and ignored.
    EXPECT_EQ(nQOKAL100_pciConfigWrite16(os, 0, 0x5A5A), 0);
    uint16_t vendor = 0;
    ASSERT_EQ(nQOKAL100_pciConfigRead16(os, 0, &vendor), 0);
    EXPECT_EQ(vendor, nVEXAK000::board::kVendorID);
}

TEST_F(BasecardTest, RefusedAccessesAndMappings) {
    uint32_t value = 0;
    // 4096 is past the end, 4094 straddles it, and 0xFFFFFFFC wraps in 32 bits once 4 is added;
    // each is refused.
    for (uint32_t offset : {4096u, 4094u, 0xFFFFFFFCu}) {
        EXPECT_EQ(nQOKAL100_pciConfigRead32(card->osDevice(), offset, &value), nQOKALCodes::kInvalidParameter)
            << offset;
    }
    EXPECT_EQ(nQOKAL100_pciConfigRead32(card->osDevice(), 2, &value), nQOKALCodes::kInvalidParameter);  // misaligned
    int unknown = 0;
    // A pointer that did not come from osDevice is refused.
    EXPECT_EQ(nQOKAL100_pciConfigRead32(&unknown, 0, &value), nQOKALCodes::kInvalidParameter);
    const auto& bar = card->record().resources[0];
    // Mappings longer than the BAR, running past its end, or of zero size all return null.
    EXPECT_EQ(nQOKAL230_mapPhysicalToKernel(bar.start, bar.size + 1, 1), nullptr);
    EXPECT_EQ(nQOKAL230_mapPhysicalToKernel(bar.start + bar.size - 4, 8, 1), nullptr);
    EXPECT_EQ(nQOKAL230_mapPhysicalToKernel(bar.start, 0, 1), nullptr);
    // A window inside BAR 0 maps to the same mapping at that offset, and unmapping it leaves only
    // the fixture's mapping live.
    void* window = nQOKAL230_mapPhysicalToKernel(bar.start + 0xB8000, 0x8000, 1);
    EXPECT_EQ(window, bar0 + 0xB8000);
    nQOKAL230_unmapPhysicalFromKernel(window, 1);
    EXPECT_EQ(card->liveMappings(), 1);
}

TEST_F(BasecardTest, PlatformAnswers) {
    void* os = card->osDevice();
    EXPECT_EQ(nQOKAL240_getPCIDomain(os), 0);
    EXPECT_EQ(nQOKAL1_getDeviceNUMANode(os), 0);
    EXPECT_EQ(nQOKAL220_pciSetDMAMask(os, ~0ull), 0);
    // With 32 DMA address bits, a full 64-bit mask is refused while a 32-bit mask is accepted.
    card->setDmaAddressBits(32);
    EXPECT_LT(nQOKAL220_pciSetDMAMask(os, ~0ull), 0);
    EXPECT_EQ(nQOKAL220_pciSetDMAMask(os, 0xFFFFFFFFull), 0);
    // A request for two MSI vectors is refused. Once MSI is disabled even one vector fails, and
    // MSI stays off.
    EXPECT_EQ(nQOKAL230_pciRequestMSI(os, 2), nQOKALCodes::kInvalidParameter);
    card->setMsiCapable(false);
    EXPECT_LT(nQOKAL230_pciRequestMSI(os, 1), 0);
    EXPECT_FALSE(card->msiEnabled());
}

// These are atomic because routine runs on another thread. gThread is read only after
// waitDelivered returns.
std::atomic<int> gCalls{0};
std::atomic<bool> gInContext{false};
std::thread::id gThread;

i32 routine(void*) {
    ++gCalls;
    gInContext = hostkal::inInterruptContext();
    gThread = std::this_thread::get_id();
    return 0;
}

TEST_F(BasecardTest, InterruptsDeliverOnlyWhileReserved) {
    ASSERT_EQ(nQOKAL230_pciRequestMSI(card->osDevice(), 1), 0);
    const uint32_t vector = card->record().interrupt;
    ASSERT_NE(vector, 0u);
    // No routine is reserved yet, so this raise is lost and counts toward stats.lost.
    card->raiseInterrupt();  // nothing reserved yet: lost
    nQOKAL1400_tInterruptService service{routine, nullptr};
    EXPECT_EQ(nQOKAL1400_reserveInterrupt(vector + 1000, &service, "vexak", 1), nQOKALCodes::kNotFound);
    ASSERT_EQ(nQOKAL1400_reserveInterrupt(vector, &service, "vexak", 1), 0);
    // The same vector cannot be reserved twice while held.
    EXPECT_EQ(nQOKAL1400_reserveInterrupt(vector, &service, "vexak", 1), nQOKALCodes::kBusy);
    EXPECT_EQ(card->interrupt().reservedName(), "vexak");
    card->raiseInterrupt();
    // This blocks until the routine has run. The routine ran in interrupt context on a different
    // thread, while the test thread is not in that context.
    ASSERT_TRUE(card->interrupt().waitDelivered());
    EXPECT_EQ(gCalls, 1);
    EXPECT_TRUE(gInContext);
    EXPECT_NE(gThread, std::this_thread::get_id());
    EXPECT_FALSE(hostkal::inInterruptContext());
    nQOKAL100_relinquishInterrupt(vector, &service);
    card->raiseInterrupt();
    const hosthw::InterruptStats stats = card->interrupt().stats();
    // Three raises: one before reserving and one after relinquishing are lost, and the one in
    // between is delivered.
    EXPECT_EQ(stats.raised, 3u);
    EXPECT_EQ(stats.delivered, 1u);
    EXPECT_EQ(stats.claimed, 0u);
    EXPECT_EQ(stats.lost, 2u);
}

TEST(HostPci, BridgesAreReportedInBusOrder) {
    // The bridge topology is global, so it is cleared before and after the test so it cannot leak
    // into other tests.
    hosthw::topology::clearBridges();
    hosthw::topology::addBridge({0, 2, 0, 0, 3, 3});
    hosthw::topology::addBridge({0, 0, 1, 0, 1, 3});
    std::vector<int> buses;
    auto visit = [](void* context, const nQOKAL100_tPCIBridge* bridge) {
        static_cast<std::vector<int>*>(context)->push_back(bridge->bus);
    };
    ASSERT_EQ(nQOKAL100_enumeratePCIBuses(visit, &buses), 0);
    // Bridges are visited sorted by bus, not in the order they were added.
    EXPECT_EQ(buses, (std::vector<int>{0, 2}));
    EXPECT_EQ(nQOKAL100_enumeratePCIBuses(nullptr, nullptr), nQOKALCodes::kInvalidParameter);
    hosthw::topology::clearBridges();
}

TEST(HostPorts, IoBarsAnswerAndOtherPortsReadAllOnes) {
    class PortModel : public hosthw::PciFunction {
    public:
        PortModel() : PciFunction("ports", {1, 2, 1, 3, 0}, {}, {{0, false}, {32, true}}, false) {}
        // A read at any offset answers 0x40 + offset, so base + 2 reads 0x42.
        uint32_t onIoRead(int bar, uint64_t offset, unsigned width) override { return 0x40 + static_cast<uint32_t>(offset); }
    } model;
    const uint64_t base = model.record().resources[1].start;
    EXPECT_EQ(model.record().resources[1].flags, kQOKALResourceIO);
    EXPECT_EQ(nQOKAL100_ioRead8(base + 2), 0x42);
    EXPECT_EQ(nQOKAL100_ioRead32(base + 31), 0xFFFFFFFFu);  // runs past the range
    nQOKAL100_ioWrite16(base + 4, 9);
    EXPECT_EQ(model.log().entries().back().write, true);
    // A port outside every I/O BAR reads all ones at the requested width.
    EXPECT_EQ(nQOKAL100_ioRead16(0xFFFF0), 0xFFFF);
}

std::atomic<int> gDpcRuns{0};
std::atomic<bool> gDpcInContext{false};

// A log past its capacity keeps the newer half, in order, whatever the storage behind it.
TEST(AccessLog, KeepsTheNewestInOrderAndGivesThemUpOnce) {
    hosthw::AccessLog log;
    const auto access = [](uint64_t n) {
        // Offset and value both carry n, so kept[i].offset shows which record an entry came from
        // and in what order.
        return hosthw::Access{hosthw::Space::kMemory, 0, n, 4, true, static_cast<uint32_t>(n), false};
    };
    const uint64_t capacity = hosthw::AccessLog::kCapacity;
    const struct {
        uint64_t recorded;
        uint64_t first;  // the oldest entry kept
    } rows[] = {
        {0, 0}, {3, 0}, {(1 << 16) + 1, 0}, {capacity, 0}, {capacity + 1, capacity / 2},
        {capacity + capacity / 2 + 7, capacity},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.recorded);
        for (uint64_t n = 0; n < row.recorded; ++n) log.record(access(n));
        const auto kept = log.entries();
        ASSERT_EQ(kept.size(), row.recorded - row.first);
        for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i].offset, row.first + i);
        // take() hands over everything kept and empties the log, so each row starts empty and n
        // restarts at 0.
        EXPECT_EQ(log.take().size(), kept.size());
        EXPECT_TRUE(log.entries().empty());
    }
    // A disabled log records nothing, so take() returns empty.
    log.setEnabled(false);
    log.record(access(1));
    EXPECT_TRUE(log.take().empty());
}

TEST(HostDpc, RunsInTheDeferredContext) {
    nQOKAL100_tDPC dpc{[](void*) {
                           ++gDpcRuns;
                           gDpcInContext = hostkal::inInterruptContext();
                       },
                       nullptr, 0};
    ASSERT_EQ(nQOKAL100_scheduleDPC(&dpc), 0);
    // drainDPCs runs the scheduled DPC, and the callback checks that it ran in interrupt context.
    ASSERT_TRUE(hostkal::drainDPCs());
    EXPECT_EQ(gDpcRuns, 1);
    EXPECT_TRUE(gDpcInContext);
    EXPECT_EQ(nQOKAL100_scheduleDPC(nullptr), nQOKALCodes::kInvalidParameter);
}

}  // namespace
