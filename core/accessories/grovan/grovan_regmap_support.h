// The register maps of one Grovan head over the window the basecard's link opened for it: the Bravant
// controller board's composite over the whole window, the Quorvale bias board's composite and the
// Quillon-bus slave endpoints of the bias board and of the two accessory ports. Each map is registered
// under a name that carries the head's RF port ("Bravant0_", "Bias0_", "Head0_" ...).
//
// Every map is placed by the Bravant composite's rule, so the two composites and the endpoints address
// the same registers: base B - S + offset, start 0, the room left of the head's window at that offset
// (at most the map's span, none once the window ends at or before it).
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dispatcher.h"
#include "core/regmaps/basecard/aux_interface_regmap.h"
#include "core/regmaps/heads/bravant/dio_regmap.h"
#include "core/regmaps/heads/quorvale/quorvale_regmap.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// The head's window as the basecard's link hands it over.
struct tGrovanAccessorRecord {
    qokova::kernel::IIoAccessor* accessor;
    u32 base;
    u32 windowStart;
    u32 windowSize;
};

class tGrovanRegMapSupport : public nQOAPALS100::tHeapObject {
  public:
    using tAux = nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap;

    static constexpr u32 kQuorvaleOffset = 0x800;
    static constexpr u32 kQuorvaleSpan = 0x400;
    static constexpr u32 kBiasAuxOffset = 0x800;
    static constexpr u32 kBiasAuxSpan = 0x400;
    static constexpr u32 kAccAux0Offset = 0xC00;
    static constexpr u32 kAccAux1Offset = 0xE00;
    static constexpr u32 kAccAuxSpan = 0x200;

    struct tMaps {
        nDioRegMap::tDioRegMap* bravant;
        tAux* biasBoardAux;
        tAux* accAux0;
        tAux* accAux1;
        nQuorvaleRegMap::tQuorvaleRegMap* quorvale;
        // The Bravant board's three Quillon-bus links: what lies behind each.
        arm::tMapInterface* biasBoardLink;
        arm::tMapInterface* kelvara0Link;
        arm::tMapInterface* kelvara1Link;
    };

    // identity: the head's four identity words; word 1's low byte is the RF port.
    tGrovanRegMapSupport(const tGrovanAccessorRecord& record, armki::ARMDispatcher* dispatcher,
                         const u64* identity, tStatus& status);
    ~tGrovanRegMapSupport();
    tGrovanRegMapSupport(const tGrovanRegMapSupport&) = delete;
    tGrovanRegMapSupport& operator=(const tGrovanRegMapSupport&) = delete;

    void buildBoardMaps(tStatus& status);
    tMaps& maps() { return maps_; }
    const tMaps& maps() const { return maps_; }

    // Registers every map; a failure removes every registration again.
    void addToDispatcher(tStatus& status);
    // Removes every name, each on a fresh status; nothing is reported.
    void removeFromDispatcher();
    void markDirty();
    bool isRegistered() const { return registered_; }

    // The window of a map at offset with at most span bytes, by the Bravant composite's rule.
    static arm::tWindow placeAt(const arm::tWindow& head, u32 offset, u32 span);
    // The registration name of a kind (0 Bravant, 1 Bias, 2 Head) and map name; false (and an empty
    // name) for a port above 1 or another kind.
    bool makeName(u32 kind, const char* mapName, arm::tNameBuffer& out) const;

  private:
    u8 port() const { return static_cast<u8>(identity_[1] & 0xFF); }
    template <typename TMap>
    void removeSingle(TMap* map, u32 kind, const char* mapName);

    tMaps maps_;
    armki::ARMDispatcher* dispatcher_;
    const u64* identity_;
    bool registered_;
};

}  // namespace nVEXAK000
