// The register maps of one basecard that user space reaches by name through the device's registry: the
// register-map tree of the host FPGA and the daughter boards over the fixed-logic window, its two DIO
// auxiliary-interface maps (registered a second time under their own names) and the clock chip's map.
// The set is built at every start of the device, registered at once, marked dirty after every board
// FPGA load, and removed from the registry (every name tried on a fresh status) and destroyed before
// the device stops, so no name outlives its map. The bridge's core map is the board support's and is
// not registered by name.
#pragma once

#include "core/bridgechip/cdce18005_accessor.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/alloc.h"
#include "core/platform/driver/pci_device.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dispatcher.h"
#include "core/regmaps/basecard/tessor_board.h"
#include "core/regmaps/bridge/cdce18005_regmap.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class tTessorRegMapSupport : public nQOAPALS100::tHeapObject {
  public:
    // The fixed-logic window of BAR 0 that holds the whole map tree.
    static constexpr u32 kFixedLogicOffset = 0xA0000;
    static constexpr u32 kFixedLogicSize = 0x20000;
    static constexpr u32 kDioAuxSpan = 0x80;
    static constexpr u32 kDioAux1Offset = 0x1000;
    static constexpr const char* kDioAuxNames[2] = {"DioAux0_AuxInterfaceRegMap", "DioAux1_AuxInterfaceRegMap"};
    static constexpr const char* kClockChipName = nVYX3::tTICDCE18005RegMap::kDefaultName;

    // Maps BAR 0 and builds the tree over its fixed-logic window without touching the hardware; the
    // clock-chip map only with a clock-chip accessor (the board support's; may be null). On failure the
    // status holds the error and the destructor undoes whatever was built.
    tTessorRegMapSupport(nQOAPAL000::tPCIDevice& device, armki::ARMDispatcher& dispatcher,
                         TICDCE18005Accessor* clockChip, tStatus& status);
    // Removes what is still registered (on a fresh status), then destroys the maps and unmaps BAR 0.
    ~tTessorRegMapSupport();
    tTessorRegMapSupport(const tTessorRegMapSupport&) = delete;
    tTessorRegMapSupport& operator=(const tTessorRegMapSupport&) = delete;

    // Registers the tree, the two DIO auxiliary names a second time, then the clock-chip map. Does
    // nothing on a failed status or when already registered. A failed add removes again every name it
    // added, so it leaves none behind.
    void addToDispatcher(tStatus& status);
    // Removes every name the set registered, each on a fresh status merged into status (the first
    // error stays). Does nothing unless the set is registered.
    void removeFromDispatcher(tStatus& status);
    // Every register of the tree and of both DIO auxiliary maps dirty, so the next flush writes the
    // shadows to a freshly loaded FPGA. The clock chip keeps its state.
    void markAllDirty(tStatus& status);

    bool isInDispatcher() const { return inDispatcher_; }
    nTessorBoard::tTessorBoard* getBoard() const { return board_; }
    nVYX3::tTICDCE18005RegMap* getClockChipMap() const { return clockChipMap_; }
    qokova::kernel::IIoAccessor* getFixedLogicAccessor() const { return fixedLogicAccessor_; }
    // The accessor over all of BAR 0.
    qokova::kernel::IIoAccessor* getBridgeAccessor() const { return bridgeAccessor_; }
    armki::ARMDispatcher& getDispatcher() const { return *dispatcher_; }

  private:
    // Replaces the board's DIO auxiliary maps by maps over the DIO configuration endpoint's window.
    void rebuildDioAuxMaps(tStatus& status);
    // The removal steps; names that were never added only give -240024, which the undo of a failed add
    // does not report.
    void removeAll(tStatus& status);

    nQOAPAL000::tPCIDevice* device_;
    armki::ARMDispatcher* dispatcher_;
    void* bar0_;
    qokova::IoAccessorMappedPci* bridgeAccessor_;
    qokova::IoAccessorMappedPci* fixedLogicAccessor_;
    nTessorBoard::tTessorBoard* board_;
    nVYX3::tTICDCE18005RegMap* clockChipMap_;
    bool dioAuxAgain_[2];
    bool clockChipAdded_;
    bool inDispatcher_;
};

}  // namespace nVEXAK000
