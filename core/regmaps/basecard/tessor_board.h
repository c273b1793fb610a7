// The basecard's register-map tree over the host FPGA's register window: the host container, the nine
// daughter-board containers (modem, IF and LO1; transmit, receive, common) and the two DIO
// auxiliary-interface maps, their windows, the endpoint slots that record them, and their
// registration under fixed names.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dynamic_access.h"
#include "core/regaccess/regmap_runtime.h"
#include "core/regmaps/basecard/aux_interface_regmap.h"
#include "core/regmaps/basecard/host_regmap.h"
#include "core/regmaps/basecard/if_common_regmap.h"
#include "core/regmaps/basecard/if_receive_regmap.h"
#include "core/regmaps/basecard/if_transmit_regmap.h"

namespace nTessorBoard {

using tBoardAccessor = qokova::kernel::IIoAccessor;

// A daughter container whose class belongs to the LO1 and modem maps: how the board builds it in its
// window, registers it and removes its registrations. The board holds such containers through the
// generic map interface.
struct tDaughterType {
    arm::tMapInterface* (*create)(tBoardAccessor* accessor, const arm::tWindow& window,
                                  nQOAPALS100::tStatus& status);
    void (*addToDispatcher)(arm::tMapInterface& map, arm::IMapRegistry& registry,
                            nQOAPALS100::tStatus& status, const char* name, bool childrenOnly);
    void (*removeFromDispatcher)(arm::tMapInterface& map, arm::IMapRegistry& registry,
                                 nQOAPALS100::tStatus& status, const char* name, bool childrenOnly);
};

// The type record of a generated map or composite class.
template <typename TMap>
constexpr tDaughterType daughterTypeOf() {
    return tDaughterType{
        [](tBoardAccessor* accessor, const arm::tWindow& window, nQOAPALS100::tStatus& status)
            -> arm::tMapInterface* { return new (status, true) TMap(accessor, window); },
        [](arm::tMapInterface& map, arm::IMapRegistry& registry, nQOAPALS100::tStatus& status,
           const char* name, bool childrenOnly) {
            static_cast<TMap&>(map).addToDispatcher(registry, status, name, childrenOnly);
        },
        [](arm::tMapInterface& map, arm::IMapRegistry& registry, nQOAPALS100::tStatus& status,
           const char* name, bool childrenOnly) {
            static_cast<TMap&>(map).removeFromDispatcher(registry, status, name, childrenOnly);
        },
    };
}

// The six LO1 and modem container types. A board built without them (null) leaves those six members
// empty and leaves them out of its registration; with them, each is built and registered in its place,
// and a member of a given type that is missing ends registration with -52006.
struct tLoModemTypes {
    const tDaughterType* modemTransmit;
    const tDaughterType* modemReceive;
    const tDaughterType* modemCommon;
    const tDaughterType* lo1Transmit;
    const tDaughterType* lo1Receive;
    const tDaughterType* lo1Common;
};

class tTessorBoard {
  public:
    static constexpr const char* kBoardPrefix = "Tallowby";
    static constexpr u32 kDaughterSpan = 0x800;
    static constexpr u32 kDioAuxSpan = 0x80;
    static constexpr u32 kDaughterCount = 11;

    // The daughter container classes of the LO1 and modem boards.
    static const tLoModemTypes kBuiltTypes;

    // Builds the whole tree over accessor, which must outlive the board. An error stops construction;
    // the maps built so far stay members.
    tTessorBoard(tBoardAccessor* accessor, nQOAPALS100::tStatus& status,
                 const tLoModemTypes* loModemTypes = &kBuiltTypes);
    ~tTessorBoard();
    tTessorBoard(const tTessorBoard&) = delete;
    tTessorBoard& operator=(const tTessorBoard&) = delete;

    // Registers every map of the tree; stops at the first failing step.
    void addToDispatcher(arm::IMapRegistry& registry, nQOAPALS100::tStatus& status);
    // Removes the same names; every step runs on a fresh status, the first error is reported.
    void removeFromDispatcher(arm::IMapRegistry& registry, nQOAPALS100::tStatus& status);

    // Members, in construction and registration order.
    nHostRegMap::tHostRegMap* hostMap;
    tTessorBoard* self;
    arm::tMapInterface* modemTransmit;
    arm::tMapInterface* modemReceive;
    arm::tMapInterface* modemCommon;
    nIfTransmitRegMap::tIfTransmitRegMap* ifTransmit;
    nIfReceiveRegMap::tIfReceiveRegMap* ifReceive;
    nIfCommonRegMap::tIfCommonRegMap* ifCommon;
    arm::tMapInterface* lo1Transmit;
    arm::tMapInterface* lo1Receive;
    arm::tMapInterface* lo1Common;
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap* dioAux0;
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap* dioAux1;

  private:
    // One daughter member: where it sits and how it is named.
    struct tDaughter {
        arm::tMapInterface* map;
        const tDaughterType* type;  // null: the class is not part of this build
        const char* prefix;
        const char* mapName;
    };
    enum tEndpoint : u8 { kTx, kRx, kLo, kDio };
    struct tPlacement {
        tEndpoint endpoint;
        u32 slotOffset;
        u32 span;
    };
    static const tPlacement kPlacements[kDaughterCount];

    void daughters(tDaughter (&out)[kDaughterCount]) const;
    void setMember(u32 index, arm::tMapInterface* map);
    arm::tWindow endpointWindow(tEndpoint endpoint) const;
    arm::tMapInterface** slotOf(u32 index);
    void registerStep(const tDaughter& daughter, arm::IMapRegistry& registry, nQOAPALS100::tStatus& status,
                      bool add);

    const tLoModemTypes* loModemTypes_;
};

}  // namespace nTessorBoard
