/*
 * Builds virtual basecard PCI functions. Each has a BAR 0 memory region of fixed size, any extra
 * BARs the caller gives, and config space with command, class code and a capability chain of MSI
 * then PCI Express. I/O BARs are modelled as byte buffers. BAR 0 accesses go to an attached
 * handler when one is set, else to the base function. makeBasecard picks the board identity by
 * case-insensitive name.
 */
#include "host/hw/basecard.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace hosthw {

namespace {

PciIdentity identityOf(const nVEXAK000::board::tIdentity& board) {
    PciIdentity identity;
    identity.vendorID = nVEXAK000::board::kVendorID;
    identity.deviceID = nVEXAK000::board::kBridgeDeviceID;
    identity.subsystemVendorID = nVEXAK000::board::kVendorID;
    // Only the subsystem ID differs between boards; the subsystem vendor repeats the vendor ID.
    identity.subsystemID = board.subsystemID;
    identity.revision = nVEXAK000::board::kRevision;
    return identity;
}

std::vector<BarSpec> barsOf(const std::vector<BarSpec>& extraBars) {
    // BAR 0 always comes first as memory of kBar0Size, so extra bar i becomes BAR i + 1.
    std::vector<BarSpec> bars{BarSpec{BasecardFunction::kBar0Size, false}};
    bars.insert(bars.end(), extraBars.begin(), extraBars.end());
    return bars;
}

}  // namespace

BasecardFunction::BasecardFunction(const nVEXAK000::board::tIdentity& identity, const PciLocation& location,
                                   const std::vector<BarSpec>& extraBars)
    : PciFunction(std::string("basecard-") + identity.name, identityOf(identity), location, barsOf(extraBars), true),
      board_(identity) {
    // Each I/O extra BAR gets a zero-filled byte buffer of its size at index i + 1; memory BARs
    // get no buffer here.
    for (size_t i = 0; i < extraBars.size() && i + 1 < ioPorts_.size(); ++i)
        if (extraBars[i].io) ioPorts_[i + 1].assign(extraBars[i].size, 0);
    setConfig16(0x04, 0x0006);  // memory space and bus master
    setConfig16(0x06, 0x0010);  // capability list present
    setConfig8(0x09, 0x00);
    setConfig16(0x0A, 0x1180);  // data acquisition controller
    // The capability pointer at 0x34 starts the chain at the MSI capability.
    setConfig8(0x34, kMsiCapability);

    // MSI: one vector, 64-bit addresses.
    setConfig8(kMsiCapability, 0x05);
    // The MSI capability's next pointer leads to the Express capability, whose next pointer of 0
    // ends the chain.
    setConfig8(kMsiCapability + 1, kExpressCapability);
    setConfig16(kMsiCapability + 2, 0x0080);

    // PCI Express endpoint.
    setConfig8(kExpressCapability, 0x10);
    setConfig8(kExpressCapability + 1, 0x00);
    setConfig16(kExpressCapability + 2, 0x0002);
    // Speed sits in the low four bits and width from bit 4: speed 3 and width 8 would give 0x0083.
    const uint16_t link = static_cast<uint16_t>(kLinkSpeed | (kLinkWidth << 4));
    setConfig16(kExpressCapability + 12, link);  // link capabilities: max speed, max width
    setConfig16(kExpressCapability + 18, link);  // link status: current speed, current width
}

// Stored atomically, so accesses on other threads see either the old or the new handler; the
// handler is not deleted here.
void BasecardFunction::attachBar0Handler(Bar0Handler* handler) { handler_.store(handler); }

uint32_t BasecardFunction::onMemoryRead(MemoryRegion& region, uint64_t offset, unsigned width) {
    Bar0Handler* handler = handler_.load();
    // Only BAR 0 goes to the handler. Other regions, and any region when no handler is attached,
    // go to the base function.
    if (handler != nullptr && region.bar() == 0) return handler->read(region, offset, width);
    return PciFunction::onMemoryRead(region, offset, width);
}

void BasecardFunction::onMemoryWrite(MemoryRegion& region, uint64_t offset, unsigned width, uint32_t value) {
    Bar0Handler* handler = handler_.load();
    if (handler != nullptr && region.bar() == 0) {
        handler->write(region, offset, width, value);
        return;
    }
    PciFunction::onMemoryWrite(region, offset, width, value);
}

uint32_t BasecardFunction::onIoRead(int bar, uint64_t offset, unsigned width) {
    const std::vector<uint8_t>& ports = ioPorts_[bar];
    // Checking the offset and then the remaining length keeps the sum from overflowing. A 6-byte
    // buffer with offset 4 and width 4 has 2 bytes left, so the read goes to the base class.
    if (offset > ports.size() || ports.size() - offset < width) return PciFunction::onIoRead(bar, offset, width);
    uint32_t value = 0;
    // Copies width bytes into the lowest-addressed bytes of value; the rest stay zero.
    std::memcpy(&value, &ports[offset], width);
    return value;
}

void BasecardFunction::onIoWrite(int bar, uint64_t offset, unsigned width, uint32_t value) {
    std::vector<uint8_t>& ports = ioPorts_[bar];
    // Out-of-range writes are dropped rather than passed on.
    if (offset > ports.size() || ports.size() - offset < width) return;
    std::memcpy(&ports[offset], &value, width);
}

std::unique_ptr<BasecardFunction> makeBasecard(const std::string& model, const PciLocation& location,
                                               const std::vector<BarSpec>& extraBars) {
    std::string wanted = model;
    // Both names are lowered, so "ABC" and "abc" find the same board; no match returns null.
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const nVEXAK000::board::tIdentity& identity : nVEXAK000::board::kIdentities) {
        std::string name = identity.name;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == wanted) {
            auto function = std::make_unique<BasecardFunction>(identity, location, extraBars);
            function->setLegacyInterrupt(false);
            return function;
        }
    }
    return nullptr;
}

}  // namespace hosthw
