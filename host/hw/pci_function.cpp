/*
 * Builds a virtual PCI function. The constructor writes identity fields into configuration space,
 * fills the layer's add-device record, and allocates an I/O-port or bus-memory range for each
 * sized BAR. Last, it enters the function into a process-wide live set that fromOsDevice checks
 * handles against. Configuration space is 4096 bytes accessed byte by byte under configLock_, and
 * wider values are assembled little-endian. An MSI vector, once granted, takes precedence over the
 * legacy line as interrupt_'s number. A separate sorted bridge list answers topology queries.
 */
#include "host/hw/pci_function.h"

#include <algorithm>
#include <set>

#include "core/platform/codes/kal_codes.h"

namespace hosthw {

namespace {

struct Live {
    std::mutex lock;
    std::set<void*> functions;
};

Live& live() {
    // Allocated once and never deleted, so the set stays valid for PciFunction destructors that
    // run during static destruction.
    static Live* instance = new Live;
    return *instance;
}

}  // namespace

PciFunction::PciFunction(std::string name, const PciIdentity& identity, const PciLocation& location,
                         const std::vector<BarSpec>& bars, bool extendedConfigSpace)
    : Model(std::move(name)),
      identity_(identity),
      location_(location),
      configSize_(extendedConfigSpace ? 4096 : 256),
      interrupt_(this->name()) {
    setConfig16(0x00, identity.vendorID);
    setConfig16(0x02, identity.deviceID);
    setConfig8(0x08, identity.revision);
    setConfig16(0x2C, identity.subsystemVendorID);
    setConfig16(0x2E, identity.subsystemID);

    record_.osDevice = this;
    record_.bus = location.bus;
    record_.device = location.device;
    record_.function = location.function;
    record_.vendorID = identity.vendorID;
    record_.deviceID = identity.deviceID;
    record_.subsystemVendorID = identity.subsystemVendorID;
    record_.subsystemID = identity.subsystemID;
    record_.revision = identity.revision;

    memoryBars_.resize(kBarCount);
    // Spec entry i fills resources[i] and the register at 0x10 + 4i. Entries past the sixth and
    // zero-sized entries leave their slot empty.
    for (size_t i = 0; i < bars.size() && i < kBarCount; ++i) {
        const BarSpec& bar = bars[i];
        if (bar.size == 0) continue;
        nQOKAL200_tPCIResource& resource = record_.resources[i];
        resource.size = bar.size;
        if (bar.io) {
            ioBases_[i] = addressmap::allocateIoPorts(bar.size);
            resource.start = ioBases_[i];
            resource.flags = kQOKALResourceIO;
            addressmap::addIoRange({this, static_cast<int>(i), ioBases_[i], bar.size});
            // Bit 0 set marks an I/O BAR in the standard register layout.
            setConfig32(0x10 + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(ioBases_[i]) | 1);
        } else {
            const uint64_t bus = addressmap::allocateBusRange(bar.size);
            memoryBars_[i] = std::make_unique<MemoryRegion>(*this, static_cast<int>(i), bus, bar.size);
            resource.start = bus;
            resource.flags = kQOKALResourceMemory;
            // Only the low 32 bits of the bus address fit this register.
            setConfig32(0x10 + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(bus));
        }
    }
    // Entered last, so fromOsDevice can return the function only after the constructor body has
    // run.
    std::lock_guard<std::mutex> guard(live().lock);
    live().functions.insert(this);
}

PciFunction::~PciFunction() {
    {
        std::lock_guard<std::mutex> guard(live().lock);
        live().functions.erase(this);
    }
    interrupt_.assignNumber(0);
}

PciFunction* PciFunction::fromOsDevice(void* osDevice) {
    std::lock_guard<std::mutex> guard(live().lock);
    // Checks membership before the cast, so a handle of a destroyed or unrelated object yields
    // null.
    return live().functions.count(osDevice) != 0 ? static_cast<PciFunction*>(osDevice) : nullptr;
}

uint8_t PciFunction::config8(uint32_t offset) const {
    std::lock_guard<std::mutex> guard(configLock_);
    // Offsets are masked to 12 bits whatever configSize_ is, so 0x1004 reaches byte 0x004.
    return config_[offset & 0xFFF];
}

uint16_t PciFunction::config16(uint32_t offset) const {
    // Little-endian: 0x34 at offset and 0x12 at offset+1 give 0x1234.
    return static_cast<uint16_t>(config8(offset) | (config8(offset + 1) << 8));
}

uint32_t PciFunction::config32(uint32_t offset) const {
    return static_cast<uint32_t>(config16(offset)) | (static_cast<uint32_t>(config16(offset + 2)) << 16);
}

void PciFunction::setConfig8(uint32_t offset, uint8_t value) {
    std::lock_guard<std::mutex> guard(configLock_);
    config_[offset & 0xFFF] = value;
}

void PciFunction::setConfig16(uint32_t offset, uint16_t value) {
    setConfig8(offset, static_cast<uint8_t>(value));
    setConfig8(offset + 1, static_cast<uint8_t>(value >> 8));
}

void PciFunction::setConfig32(uint32_t offset, uint32_t value) {
    setConfig16(offset, static_cast<uint16_t>(value));
    setConfig16(offset + 2, static_cast<uint16_t>(value >> 16));
}

void PciFunction::setGoneFromBus(bool gone) {
    // Answers stop before the images go, and come back only once they are in place again.
    if (gone) setGone(true);
    for (auto& bar : memoryBars_) {
        if (bar) bar->setGone(gone);
    }
    if (!gone) setGone(false);
}

MemoryRegion* PciFunction::memoryBar(int index) const {
    if (index < 0 || index >= kBarCount) return nullptr;
    return memoryBars_[index].get();
}

uint64_t PciFunction::ioBase(int index) const {
    if (index < 0 || index >= kBarCount) return 0;
    return ioBases_[index];
}

int32_t PciFunction::requestMsi(uint32_t count) {
    // Only a single vector is granted. A repeated successful call keeps the first vector and just
    // refreshes record_.interrupt.
    if (count != 1) return nQOKALCodes::kInvalidParameter;
    if (!msiCapable_) return nQOKALCodes::kResourceUnavailable;
    if (!msiEnabled_) {
        msiEnabled_ = true;
        interrupt_.assignNumber(interrupts::allocateMsiVector());
    }
    record_.interrupt = interrupt_.number();
    return nQOKALCodes::kSuccess;
}

void PciFunction::setLegacyInterrupt(bool present) {
    if (present) {
        // The line is allocated on first use and reused afterwards, including after it was
        // switched off.
        if (legacyLine_ == 0) legacyLine_ = interrupts::allocateLegacyLine();
        record_.hasLegacyInterrupt = 1;
        record_.interrupt = legacyLine_;
        // 0x3C holds the line number and 0x3D the interrupt pin, where 1 means INTA.
        setConfig8(0x3C, static_cast<uint8_t>(legacyLine_));
        setConfig8(0x3D, 1);
        // With MSI enabled, the legacy line is recorded but never becomes the interrupt number.
        if (!msiEnabled_) interrupt_.assignNumber(legacyLine_);
    } else {
        record_.hasLegacyInterrupt = 0;
        if (!msiEnabled_) {
            record_.interrupt = 0;
            interrupt_.assignNumber(0);
        }
    }
}

int32_t PciFunction::setDmaMask(uint64_t mask) {
    // 64 bits is handled apart because shifting by 64 is undefined. With 32 bits, widest is
    // 0xFFFFFFFF: mask 0x1FFFFFFFF is refused and 0xFFFFFFFF is accepted.
    const uint64_t widest = dmaAddressBits_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << dmaAddressBits_) - 1;
    // A mask the platform cannot serve, or one too narrow for any memory, is refused.
    if ((mask & ~widest) != 0 || mask < 0xFFFFFF) return nQOKALCodes::kNotSupported;
    dmaMask_ = mask;
    return nQOKALCodes::kSuccess;
}

int PciFunction::liveMappings() const { return mappings_.load(); }

void PciFunction::noteMapping(int delta) { mappings_ += delta; }

uint32_t PciFunction::onConfigRead(uint64_t offset, unsigned width) {
    switch (width) {
        case 1: return config8(static_cast<uint32_t>(offset));
        case 2: return config16(static_cast<uint32_t>(offset));
        // Any width other than 1 or 2 is served as a 32-bit read.
        default: return config32(static_cast<uint32_t>(offset));
    }
}

void PciFunction::onConfigWrite(uint64_t offset, unsigned width, uint32_t value) {
    // Byte i of value goes to offset+i. A 4-byte write at 0x04 updates 0x04 and 0x05 and drops the
    // bytes for 0x06 and 0x07.
    for (unsigned i = 0; i < width; ++i) {
        const uint64_t at = offset + i;
        // Identity, class, header type, BIST, subsystem identity and the capability pointer are
        // read-only; writes there are accepted and ignored.
        const bool readOnly = at < 0x04 || (at >= 0x08 && at < 0x10) || (at >= 0x2C && at < 0x30) ||
                              at == 0x34 || at == 0x06 || at == 0x07;
        if (!readOnly) setConfig8(static_cast<uint32_t>(at), static_cast<uint8_t>(value >> (8 * i)));
    }
}

namespace topology {
namespace {

struct Bridges {
    std::mutex lock;
    std::vector<nQOKAL100_tPCIBridge> list;
};

Bridges& all() {
    static Bridges* instance = new Bridges;
    return *instance;
}

}  // namespace

void addBridge(const nQOKAL100_tPCIBridge& bridge) {
    std::lock_guard<std::mutex> guard(all().lock);
    all().list.push_back(bridge);
    // Sorted by domain, then by bus. The sort is stable, so bridges with equal keys keep the order
    // they were added in.
    std::stable_sort(all().list.begin(), all().list.end(),
                     [](const nQOKAL100_tPCIBridge& a, const nQOKAL100_tPCIBridge& b) {
                         return a.domain != b.domain ? a.domain < b.domain : a.bus < b.bus;
                     });
}

void clearBridges() {
    std::lock_guard<std::mutex> guard(all().lock);
    all().list.clear();
}

std::vector<nQOKAL100_tPCIBridge> bridges() {
    std::lock_guard<std::mutex> guard(all().lock);
    // Returns a copy taken under the lock.
    return all().list;
}

}  // namespace topology

}  // namespace hosthw
