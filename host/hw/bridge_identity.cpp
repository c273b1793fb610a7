#include "host/hw/bridge_identity.h"

#include <cstring>

namespace hosthw {

BridgeIdentityModel::BridgeIdentityModel(const Identity& identity) {
    setIdentity(identity);
}

void BridgeIdentityModel::setIdentity(const Identity& identity) {
    std::lock_guard<std::mutex> guard(lock_);
    space_.assign(kSpaceSize, 0);
    auto put = [this](uint32_t at, uint32_t value) { std::memcpy(space_.data() + at, &value, 4); };
    put(12, kDirectory);
    put(kDirectory, 0);  // bit 0 clear: the chain starts at the word at 16
    put(16, kChainStart);
    put(20, 0);
    // Serial number, then the geographic address (when present), then the device-specific block.
    uint32_t at = kChainStart;
    const uint32_t geographicAt = at + 0x10;
    const uint32_t specificAt = at + 0x20;
    const bool geographic = identity.geographicSlot.has_value();
    put(at, (4u << 16) | (geographic ? geographicAt : specificAt));
    put(at + 4, static_cast<uint32_t>(identity.serial));
    put(at + 8, static_cast<uint32_t>(identity.serial >> 32));
    if (geographic) {
        put(geographicAt, (0x4741u << 16) | specificAt);
        put(geographicAt + 4, kGeographicRegister);
        put(geographicAt + 8, 4 | (3u << 8) | (8u << 16));  // windowed, 32 bits, slot in bits 8-12
        put(kGeographicRegister, (*identity.geographicSlot & 31u) << 8);
    }
    put(specificAt, 1u << 16);  // last in the chain
    put(specificAt + 4, static_cast<uint32_t>(identity.deviceSpecific.size()));
    if (!identity.deviceSpecific.empty() &&
        specificAt + 8 + identity.deviceSpecific.size() <= space_.size()) {
        std::memcpy(space_.data() + specificAt + 8, identity.deviceSpecific.data(),
                    identity.deviceSpecific.size());
    }
}

void BridgeIdentityModel::poke32(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (address + 4 <= space_.size()) std::memcpy(space_.data() + address, &value, 4);
}

uint32_t BridgeIdentityModel::peek32(uint32_t address) const {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t value = 0;
    if (address + 4 <= space_.size()) std::memcpy(&value, space_.data() + address, 4);
    return value;
}

void BridgeIdentityModel::makeChainLoop() {
    const uint32_t header = peek32(kChainStart);
    poke32(kChainStart, (header & 0xFFFF0000u) | kChainStart);
}

void BridgeIdentityModel::makeInvalidNextKind() {
    const uint32_t header = peek32(kChainStart);
    poke32(kChainStart, header | 3u);
}

uint32_t BridgeIdentityModel::windowControl() const {
    std::lock_guard<std::mutex> guard(lock_);
    return control_;
}

uint32_t BridgeIdentityModel::windowPage() const {
    std::lock_guard<std::mutex> guard(lock_);
    return page_;
}

uint64_t BridgeIdentityModel::windowReads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return windowReads_;
}

bool BridgeIdentityModel::inWindowLocked(uint64_t offset, unsigned width, uint32_t& address) const {
    if ((control_ & 0x80) == 0) return false;
    const uint64_t base = control_ & ~0xFFu;
    const uint64_t pageSize = uint64_t{1} << (control_ & 31);
    if (offset < base || offset + width > base + pageSize) return false;
    address = static_cast<uint32_t>(page_ + (offset - base));
    return true;
}

uint32_t BridgeIdentityModel::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    std::lock_guard<std::mutex> guard(lock_);
    if (offset == kWindowControl && width == 4) return control_;
    if (offset == kWindowPage && width == 4) return page_;
    uint32_t address = 0;
    if (inWindowLocked(offset, width, address)) {
        ++windowReads_;
        uint32_t value = 0;
        if (uint64_t{address} + width <= space_.size()) std::memcpy(&value, space_.data() + address, width);
        return value;
    }
    return bar0.load(offset, width);
}

void BridgeIdentityModel::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (offset == kWindowControl && width == 4) {
        control_ = value;
        return;
    }
    if (offset == kWindowPage && width == 4) {
        page_ = value;
        return;
    }
    bar0.store(offset, width, value);
}

}  // namespace hosthw
