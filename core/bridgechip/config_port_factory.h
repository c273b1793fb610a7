// Builds and owns the bridge chip's configuration-port maps: the base map when initialised, and a
// port's SPI or parallel map on first request, once the port is known to exist and to be in that mode.
#pragma once

#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"
#include "core/regmaps/bridge/config_port_base_regmap.h"
#include "core/regmaps/bridge/config_port_parallel_regmap.h"
#include "core/regmaps/bridge/config_port_spi_regmap.h"

namespace nVEXAK000 {

class BrigoConfigPortRegMapFactory : public nQOAPALS100::tHeapObject {
  public:
    // Port n's 16-byte register block lies at this BAR offset + 16 n.
    static constexpr u32 kPortBlockBase = 1408;
    static constexpr u32 kPortBlockSize = 16;
    static constexpr u32 kParallelMode = 0;
    static constexpr u32 kSpiMode = 4;

    BrigoConfigPortRegMapFactory();
    virtual ~BrigoConfigPortRegMapFactory();
    BrigoConfigPortRegMapFactory(const BrigoConfigPortRegMapFactory&) = delete;
    BrigoConfigPortRegMapFactory& operator=(const BrigoConfigPortRegMapFactory&) = delete;

    // Binds the factory to the bridge core and builds the base map over the core accessor.
    void initialize(qokova::IoAccessorMappedLittleEndian* coreAccessor,
                    nVYX3::tTallowbyBrigoCoreRegMap* coreMap, nQOAPALS100::tStatus& status);
    nVYX3::tBrigoConfigPortBaseRegMap* getBaseRegMap(nQOAPALS100::tStatus& status);
    nVYX3::tBrigoConfigPortSPIRegMap* getSpiRegMap(u32 port, nQOAPALS100::tStatus& status);
    nVYX3::tBrigoConfigPortParallelRegMap* getParallelRegMap(u32 port, nQOAPALS100::tStatus& status);
    void destroyRegMaps(nQOAPALS100::tStatus& status);
    void storeBarAddresses(qokova::IoAccessorMappedLittleEndian* coreAccessor);

    u32 getPortCount() const { return portCount_; }
    u64 getBarPhysicalAddress() const { return barPhysicalAddress_; }
    u64 getBarMappedBase() const { return barMappedBase_; }

  private:
    // Steps 1-4 of a port map request: factory bound, port present, port in the mode asked for.
    bool checkPort(u32 port, u32 mode, nQOAPALS100::tStatus& status);
    template <typename TMap>
    TMap* getPortMap(u32 port, u32 mode, TMap** maps, qokova::IoAccessorMappedPci** accessors,
                     nQOAPALS100::tStatus& status);
    void freeTables();

    nVYX3::tTallowbyBrigoCoreRegMap* coreMap_;
    nVYX3::tBrigoConfigPortBaseRegMap* baseMap_;
    qokova::IoAccessorMappedPci** spiAccessors_;
    nVYX3::tBrigoConfigPortSPIRegMap** spiMaps_;
    qokova::IoAccessorMappedPci** parallelAccessors_;
    nVYX3::tBrigoConfigPortParallelRegMap** parallelMaps_;
    u32 portCount_;
    u64 barPhysicalAddress_;
    u64 barMappedBase_;
    // The bridge core accessor's, handed to every port's accessor.
    const nVEXAK000::iDevicePresence* presence_ = nullptr;
};

}  // namespace nVEXAK000
