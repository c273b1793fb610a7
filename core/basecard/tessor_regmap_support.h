// The register maps of one basecard that user space reaches by name through the device's registry.
// The set is built at every start of the device, its maps registered at once, and it is removed from
// the registry (every name tried on a fresh status) and destroyed before the device stops, so no name
// outlives its map.
//
// Today the set holds the maps that need no programmed FPGA: the bridge chip's core registers, over an
// accessor on all of BAR 0. The maps of the host FPGA and daughter boards (the board tree, the DIO
// auxiliary maps) and the clock-chip map join through addMap once their subsystems and the board
// support exist; every registration goes through the same table, so removal needs no change.
#pragma once

#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/alloc.h"
#include "core/platform/driver/pci_device.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dispatcher.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class tTessorRegMapSupport : public nQOAPALS100::tHeapObject {
  public:
    // The registration name of the bridge core map: its class name without the leading "t".
    static constexpr const char* kBridgeCoreName = nVYX3::tTallowbyBrigoCoreRegMap::kDefaultName;
    // Names the set registers itself (composites register their own sub-maps beside them).
    static constexpr u32 kMaxNames = 8;

    // Maps BAR 0 of the device and builds the maps over it without touching the hardware. On failure
    // the status holds the error and whatever was built is undone by the destructor.
    tTessorRegMapSupport(nQOAPAL000::tPCIDevice& device, armki::ARMDispatcher& dispatcher, tStatus& status);
    // Removes what is still registered (on a fresh status), then destroys the maps and unmaps BAR 0.
    ~tTessorRegMapSupport();
    tTessorRegMapSupport(const tTessorRegMapSupport&) = delete;
    tTessorRegMapSupport& operator=(const tTessorRegMapSupport&) = delete;

    // Registers every map of the set. Does nothing on a failed status or when already registered. A
    // failure removes again what this call added, so a failed add leaves no name behind.
    void addToDispatcher(tStatus& status);
    // Removes every name the set registered, each on a fresh status merged into status (the first
    // error stays). Runs whatever status holds on entry: removal must never be skipped.
    void removeFromDispatcher(tStatus& status);

    bool isInDispatcher() const { return inDispatcher_; }
    nVYX3::tTallowbyBrigoCoreRegMap* getBridgeCoreMap() const { return bridgeCore_; }
    qokova::kernel::IIoAccessor* getBridgeAccessor() const { return bridgeAccessor_; }
    armki::ARMDispatcher& getDispatcher() const { return *dispatcher_; }

  private:
    struct tName {
        const char* name;  // static text
        arm::tMapInterface* map;
        bool registered;
    };

    // Adds a map to the set's table; registered by the next addToDispatcher.
    void addMap(const char* name, arm::tMapInterface* map, tStatus& status);

    nQOAPAL000::tPCIDevice* device_;
    armki::ARMDispatcher* dispatcher_;
    void* bar0_;
    qokova::IoAccessorMappedPci* bridgeAccessor_;
    nVYX3::tTallowbyBrigoCoreRegMap* bridgeCore_;
    tName names_[kMaxNames];
    u32 nameCount_;
    bool inDispatcher_;
};

}  // namespace nVEXAK000
