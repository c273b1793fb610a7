/*
 * Models the part of BAR 0 that reaches the identity EEPROM through a movable window. A 4-byte
 * access to the control or page register stores or returns that register. A word inside the
 * enabled window is turned into an EEPROM address and goes to the NorEeprom. Every other access
 * goes to the bar0 memory. The window registers, the read counter and the hook are guarded by
 * lock_, but the EEPROM access itself and the hook run after the lock is released.
 */
#include "host/hw/bridge_identity.h"

namespace hosthw {

BridgeIdentityModel::BridgeIdentityModel(const Identity& identity)
    : eeprom_(storage::Medium::inMemory(storage::NorEeprom::kSize, storage::NorEeprom::kSectorSize)) {
    // The fresh in-memory medium is provisioned before the model answers any access.
    setIdentity(identity);
}

namespace {

// Shared by every default-constructed model in the process; the mutex keeps setDefaultEeprom and
// the constructors from racing.
std::mutex gDefaultLock;
std::shared_ptr<storage::Medium> gDefaultEeprom;

std::shared_ptr<storage::Medium> defaultEeprom() {
    std::lock_guard<std::mutex> guard(gDefaultLock);
    return gDefaultEeprom;
}

}  // namespace

void BridgeIdentityModel::setDefaultEeprom(std::shared_ptr<storage::Medium> medium) {
    std::lock_guard<std::mutex> guard(gDefaultLock);
    gDefaultEeprom = std::move(medium);
}

// With a default medium set, the model takes that shared image as it stands and does not provision
// it; otherwise it gets its own in-memory EEPROM with the default identity.
BridgeIdentityModel::BridgeIdentityModel()
    : eeprom_(defaultEeprom() ? defaultEeprom()
                              : std::shared_ptr<storage::Medium>(storage::Medium::inMemory(
                                    storage::NorEeprom::kSize, storage::NorEeprom::kSectorSize))) {
    if (!defaultEeprom()) setIdentity(Identity{});
}

// No provisioning here, so an existing image keeps whatever it already holds.
BridgeIdentityModel::BridgeIdentityModel(std::shared_ptr<storage::Medium> eeprom) : eeprom_(std::move(eeprom)) {}

void BridgeIdentityModel::setIdentity(const Identity& identity) {
    storage::provisionEeprom(eeprom_.medium(), identity);
}

void BridgeIdentityModel::poke32(uint32_t address, uint32_t value) {
    eeprom_.medium().poke32(address, value);
}

uint32_t BridgeIdentityModel::peek32(uint32_t address) const {
    // peek32 is const, but the medium is only reached through NorEeprom's non-const accessor.
    return const_cast<storage::NorEeprom&>(eeprom_).medium().read32(address);
}

void BridgeIdentityModel::makeChainLoop() {
    // The second header takes link type 1 with the word before it naming its own 64 KiB page, so its
    // next capability is itself.
    const uint32_t second = kChainStart + storage::EepromLayout::kGeographicOffset;
    // The word before the header gets the high half of the header's own address, and the low half
    // is written into the header below; together they make the pointer that names the header
    // itself.
    poke32(second - 4, second & 0xFFFF0000u);
    poke32(second, (peek32(second) & 0xFFFF0000u) | (second & 0xFFFCu) | 1u);
}

void BridgeIdentityModel::makeInvalidNextKind() {
    const uint32_t header = peek32(kChainStart);
    // ORing sets both low bits, so the kind becomes 3 whatever it was, and the rest of the header
    // is kept.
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

// Caller holds lock_. With kDefaultControl 0x00090090, bit 7 is set, the base is 0x90000 and the
// shift is 16 (a 0x10000 page). Offset 0x90010 with page_ 0x20000 maps to 0x20010. Offset 0x9FFFE,
// width 4, ends at 0xA0002 past the page, so the access goes to bar0.
bool BridgeIdentityModel::inWindowLocked(uint64_t offset, unsigned width, uint32_t& address) const {
    if ((control_ & 0x80) == 0) return false;
    const uint64_t base = control_ & ~0xFFu;
    const unsigned shift = control_ & 31;
    const uint64_t pageSize = uint64_t{1} << shift;
    if (offset < base || offset + width > base + pageSize) return false;
    address = static_cast<uint32_t>((page_ & ~0xFFu) + ((offset - base) & (pageSize - 1)));
    return true;
}

uint32_t BridgeIdentityModel::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    uint32_t address = 0;
    uint64_t reads = 0;
    std::function<void(uint64_t)> hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The registers answer only 4-byte accesses; other widths fall through to the window test.
        if (offset == kWindowControl && width == 4) return control_;
        if (offset == kWindowPage && width == 4) return page_;
        if (!inWindowLocked(offset, width, address)) return bar0.load(offset, width);
        // The count and the hook are taken under the lock, then used without it, so a hook that
        // calls back into the model (windowReads, the registers) cannot block on the non-recursive
        // mutex.
        reads = ++windowReads_;
        hook = windowReadHook_;
    }
    const uint32_t value = eeprom_.read(address, width);
    if (hook) hook(reads);
    return value;
}

void BridgeIdentityModel::setWindowReadHook(std::function<void(uint64_t reads)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    windowReadHook_ = std::move(hook);
}

void BridgeIdentityModel::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    uint32_t address = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset == kWindowControl && width == 4) {
            control_ = value;
            return;
        }
        if (offset == kWindowPage && width == 4) {
            page_ = value;
            return;
        }
        if (!inWindowLocked(offset, width, address)) {
            bar0.store(offset, width, value);
            return;
        }
    }
    // Writes through the window reach the EEPROM's own write path, where commands program and
    // erase, and are not counted as reads.
    eeprom_.write(address, width, value);
}

}  // namespace hosthw
