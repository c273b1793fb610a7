/*
 * Creates and owns the bridge's configuration-port register maps. initialize takes the BAR
 * addresses and presence from the core accessor, builds the base map, reads the port count from
 * the core map and allocates four per-port tables, all set to null. getSpiRegMap and
 * getParallelRegMap share getPortMap. It checks the port against the count and its mode nibble,
 * then builds a 16-byte accessor and a map on the first request and caches both in the tables.
 * destroyRegMaps frees the maps, the accessors and the tables, and the destructor calls it.
 */
#include "core/bridgechip/config_port_factory.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/presence.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

// Every map is given the full 32-bit window, because each accessor already bounds its own block.
constexpr u32 kFullWindow = 0xFFFFFFFFu;

template <typename T>
void deleteEntries(T** table, u32 count) {
    if (table == nullptr) return;
    for (u32 i = 0; i < count; ++i) {
        delete table[i];
        table[i] = nullptr;
    }
}

}  // namespace

BrigoConfigPortRegMapFactory::BrigoConfigPortRegMapFactory()
    : coreMap_(nullptr),
      baseMap_(nullptr),
      spiAccessors_(nullptr),
      spiMaps_(nullptr),
      parallelAccessors_(nullptr),
      parallelMaps_(nullptr),
      portCount_(0),
      barPhysicalAddress_(0),
      barMappedBase_(0) {}

// destroyRegMaps reports nothing through its status, so a scratch status is enough.
BrigoConfigPortRegMapFactory::~BrigoConfigPortRegMapFactory() {
    tStatus scratch;
    destroyRegMaps(scratch);
}

// coreAccessor must be non-null; initialize checks this before calling, and other callers must
// check it too.
void BrigoConfigPortRegMapFactory::storeBarAddresses(qokova::IoAccessorMappedLittleEndian* coreAccessor) {
    barPhysicalAddress_ = coreAccessor->getPhysicalAddress();
    barMappedBase_ = coreAccessor->getBaseAddressPointer()->mappedAddress;
}

void BrigoConfigPortRegMapFactory::initialize(qokova::IoAccessorMappedLittleEndian* coreAccessor,
                                              nVYX3::tTallowbyBrigoCoreRegMap* coreMap, tStatus& status) {
    if (status.isFatal()) return;
    if (coreMap == nullptr || coreAccessor == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    storeBarAddresses(coreAccessor);
    // This is stored so that every port accessor built later shares the core accessor's presence.
    presence_ = coreAccessor->getPresence();
    coreMap_ = coreMap;
    baseMap_ = new (status, true) nVYX3::tBrigoConfigPortBaseRegMap(coreAccessor, 0, 0, kFullWindow);
    // A null map with a clean status is given kStatusMemoryFull, so the caller still sees a
    // failure.
    if (baseMap_ == nullptr) {
        if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    // Bits 5-23 belong to no field: all ones is a card that left the bus, not 255 ports.
    coreMap_->ConfigPortResource.refresh(status);
    // deviceAnswered is asked only while the status is clean; if it says no, initialize returns
    // with portCount_ 0 and no tables.
    if (status.isNotFatal() &&
        !deviceAnswered(coreMap_->ConfigPortResource.value, nullptr, status, "The configuration port count"))
        return;
    // The count is the top byte, so a resource value of 0x04000000 gives 4 ports.
    portCount_ = coreMap_->ConfigPortResource.getBits24_31();
    if (status.isFatal()) return;
    // With no ports the tables stay null, and checkPort refuses every port because each one is at
    // or above the count.
    if (portCount_ == 0) return;  // no port: every request is refused
    spiAccessors_ = nQOAPALS100::allocateArray<qokova::IoAccessorMappedPci*>(portCount_, status);
    spiMaps_ = nQOAPALS100::allocateArray<nVYX3::tBrigoConfigPortSPIRegMap*>(portCount_, status);
    parallelAccessors_ = nQOAPALS100::allocateArray<qokova::IoAccessorMappedPci*>(portCount_, status);
    parallelMaps_ = nQOAPALS100::allocateArray<nVYX3::tBrigoConfigPortParallelRegMap*>(portCount_, status);
    // All four allocations are tried before one check, and any failure frees every table.
    // checkPort then returns false because spiMaps_ is null, even though portCount_ stays set.
    if (status.isFatal() || spiAccessors_ == nullptr || spiMaps_ == nullptr ||
        parallelAccessors_ == nullptr || parallelMaps_ == nullptr) {
        freeTables();
        if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    // Entries start as null, so getPortMap can tell which ports still need maps and deleteEntries
    // can walk the whole count.
    for (u32 i = 0; i < portCount_; ++i) {
        spiAccessors_[i] = nullptr;
        spiMaps_[i] = nullptr;
        parallelAccessors_[i] = nullptr;
        parallelMaps_[i] = nullptr;
    }
}

// This frees only the tables and not their entries; it is called only before any entry is filled.
void BrigoConfigPortRegMapFactory::freeTables() {
    nQOAPALS100::freeArray(spiAccessors_);
    nQOAPALS100::freeArray(spiMaps_);
    nQOAPALS100::freeArray(parallelAccessors_);
    nQOAPALS100::freeArray(parallelMaps_);
    spiAccessors_ = nullptr;
    spiMaps_ = nullptr;
    parallelAccessors_ = nullptr;
    parallelMaps_ = nullptr;
}

nVYX3::tBrigoConfigPortBaseRegMap* BrigoConfigPortRegMapFactory::getBaseRegMap(tStatus& status) {
    if (status.isFatal()) return nullptr;
    return baseMap_;
}

bool BrigoConfigPortRegMapFactory::checkPort(u32 port, u32 mode, tStatus& status) {
    // This also refuses every port when initialize has not bound the factory or built the base
    // map.
    if (coreMap_ == nullptr || baseMap_ == nullptr || port >= portCount_) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    auto& portsMode = baseMap_->ConfigurationPortsMode;
    // The mode is read from the hardware on every request, so a port that was reconfigured is
    // judged by its current nibble.
    portsMode.refresh(status);
    if (status.isFatal()) return false;
    // Only eight nibbles fit the mode register; port 2 in SPI mode needs bits 8-11 to equal 4.
    if (port > 7 || ((portsMode.value >> (4 * port)) & 0xFu) != mode) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    // A port below the count always has its table entries.
    return spiMaps_ != nullptr;
}

template <typename TMap>
TMap* BrigoConfigPortRegMapFactory::getPortMap(u32 port, u32 mode, TMap** maps,
                                               qokova::IoAccessorMappedPci** accessors, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (!checkPort(port, mode, status)) return nullptr;
    // A cached map is returned without a second build, but its mode has just been checked again.
    if (maps[port] != nullptr) return maps[port];
    // Port 3 gets the block at BAR offset 1408 + 3 x 16 = 1456.
    const u64 offset = kPortBlockBase + u64{kPortBlockSize} * port;
    auto* accessor = new (status, true) qokova::IoAccessorMappedPci(
        kPortBlockSize, barPhysicalAddress_ + offset, barMappedBase_ + offset, false);
    if (accessor != nullptr) accessor->setPresence(presence_);
    TMap* map = accessor == nullptr ? nullptr : new (status, true) TMap(accessor, 0, 0, kFullWindow);
    // On any failure both objects are deleted and both entries set to null, so a later request
    // builds them again.
    if (accessor == nullptr || map == nullptr || status.isFatal()) {
        delete map;
        delete accessor;
        maps[port] = nullptr;
        accessors[port] = nullptr;
        // A failed allocation has already set its own code (-52000), which stays.
        if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return nullptr;
    }
    maps[port] = map;
    accessors[port] = accessor;
    return map;
}

nVYX3::tBrigoConfigPortSPIRegMap* BrigoConfigPortRegMapFactory::getSpiRegMap(u32 port, tStatus& status) {
    return getPortMap(port, kSpiMode, spiMaps_, spiAccessors_, status);
}

nVYX3::tBrigoConfigPortParallelRegMap* BrigoConfigPortRegMapFactory::getParallelRegMap(u32 port,
                                                                                       tStatus& status) {
    return getPortMap(port, kParallelMode, parallelMaps_, parallelAccessors_, status);
}

// Maps are deleted before their accessors, and each table's entries before the table itself; every
// pointer is set to null afterwards.
void BrigoConfigPortRegMapFactory::destroyRegMaps(tStatus&) {
    delete baseMap_;
    baseMap_ = nullptr;
    deleteEntries(spiMaps_, portCount_);
    nQOAPALS100::freeArray(spiMaps_);
    spiMaps_ = nullptr;
    deleteEntries(spiAccessors_, portCount_);
    nQOAPALS100::freeArray(spiAccessors_);
    spiAccessors_ = nullptr;
    deleteEntries(parallelMaps_, portCount_);
    nQOAPALS100::freeArray(parallelMaps_);
    parallelMaps_ = nullptr;
    deleteEntries(parallelAccessors_, portCount_);
    nQOAPALS100::freeArray(parallelAccessors_);
    parallelAccessors_ = nullptr;
}

}  // namespace nVEXAK000
