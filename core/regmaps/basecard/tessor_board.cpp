/*
 * Builds and owns the basecard's register-map tree and registers it under fixed names. The
 * constructor makes the host map first, then walks the eleven daughters by index. Each daughter
 * gets a window cut from its endpoint's window, is created through its type record and stored in
 * its member by setMember. If it is built without error, it is also recorded in its endpoint slot
 * of the host map. Index i is the shared key of daughters, kPlacements, setMember and slotOf, so
 * all four must keep the same order. The destructor empties each slot before deleting its map and
 * deletes the host map last.
 */
#include "core/regmaps/basecard/tessor_board.h"

#include "core/platform/codes/platform_codes.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"

namespace nTessorBoard {

using nQOAPALS100::tStatus;

namespace {

// daughters uses the IF and DIO auxiliary records directly. The modem and LO1 records reach it
// only through a tLoModemTypes table, such as kBuiltTypes below.
constexpr tDaughterType kIfTransmitType = daughterTypeOf<nIfTransmitRegMap::tIfTransmitRegMap>();
constexpr tDaughterType kIfReceiveType = daughterTypeOf<nIfReceiveRegMap::tIfReceiveRegMap>();
constexpr tDaughterType kIfCommonType = daughterTypeOf<nIfCommonRegMap::tIfCommonRegMap>();
constexpr tDaughterType kDioAuxType = daughterTypeOf<nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap>();
constexpr tDaughterType kModemTransmitType = daughterTypeOf<nModemTransmitRegMap::tModemTransmitRegMap>();
constexpr tDaughterType kModemReceiveType = daughterTypeOf<nModemReceiveRegMap::tModemReceiveRegMap>();
constexpr tDaughterType kModemCommonType = daughterTypeOf<nModemCommonRegMap::tModemCommonRegMap>();
constexpr tDaughterType kLo1TransmitType = daughterTypeOf<nLo1TransmitRegMap::tLo1TransmitRegMap>();
constexpr tDaughterType kLo1ReceiveType = daughterTypeOf<nLo1ReceiveRegMap::tLo1ReceiveRegMap>();
constexpr tDaughterType kLo1CommonType = daughterTypeOf<nLo1CommonRegMap::tLo1CommonRegMap>();

// prefix + name, without a separator, within the registration-name cap.
bool joinName(const char* prefix, const char* name, arm::tNameBuffer& out, tStatus& status) {
    // The cap is checked before each copied character, so a joined name of exactly
    // kMaxRegistrationName characters passes, and one more fails with bad size, leaving out partly
    // written. Example: "If" and "_" give "If_".
    u32 length = 0;
    for (const char* part : {prefix, name}) {
        for (; *part != '\0'; ++part) {
            if (length >= arm::kMaxRegistrationName) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
                return false;
            }
            out.text[length++] = *part;
        }
    }
    out.text[length] = '\0';
    return true;
}

}  // namespace

const tLoModemTypes tTessorBoard::kBuiltTypes = {&kModemTransmitType, &kModemReceiveType, &kModemCommonType,
                                                 &kLo1TransmitType,   &kLo1ReceiveType,   &kLo1CommonType};

// Transmit containers in the transmit endpoint, receive containers in the receive endpoint, common
// containers in the LO endpoint, at 0x0 (modem), 0x800 (IF) and 0x1000 (LO1); the DIO auxiliary maps
// at 0x0 and 0x1000 of the DIO endpoint.
const tTessorBoard::tPlacement tTessorBoard::kPlacements[kDaughterCount] = {
    {kTx, 0x0, kDaughterSpan},    {kRx, 0x0, kDaughterSpan},    {kLo, 0x0, kDaughterSpan},
    {kTx, 0x800, kDaughterSpan},  {kRx, 0x800, kDaughterSpan},  {kLo, 0x800, kDaughterSpan},
    {kTx, 0x1000, kDaughterSpan}, {kRx, 0x1000, kDaughterSpan}, {kLo, 0x1000, kDaughterSpan},
    {kDio, 0x0, kDioAuxSpan},     {kDio, 0x1000, kDioAuxSpan},
};

// Indices 0–2 are modem, 3–5 IF, 6–8 LO1 and 9–10 DIO auxiliary, matching kPlacements and slotOf.
// With a null loModemTypes_, the six modem and LO1 entries get a null type, which makes
// construction and registration skip them.
void tTessorBoard::daughters(tDaughter (&out)[kDaughterCount]) const {
    const tLoModemTypes* lm = loModemTypes_;
    out[0] = {modemTransmit, lm ? lm->modemTransmit : nullptr, "Modem", "ModemTransmitRegMap"};
    out[1] = {modemReceive, lm ? lm->modemReceive : nullptr, "Modem", "ModemReceiveRegMap"};
    out[2] = {modemCommon, lm ? lm->modemCommon : nullptr, "Modem", "ModemCommonRegMap"};
    out[3] = {ifTransmit, &kIfTransmitType, "If", "IfTransmitRegMap"};
    out[4] = {ifReceive, &kIfReceiveType, "If", "IfReceiveRegMap"};
    out[5] = {ifCommon, &kIfCommonType, "If", "IfCommonRegMap"};
    out[6] = {lo1Transmit, lm ? lm->lo1Transmit : nullptr, "Lo1", "Lo1TransmitRegMap"};
    out[7] = {lo1Receive, lm ? lm->lo1Receive : nullptr, "Lo1", "Lo1ReceiveRegMap"};
    out[8] = {lo1Common, lm ? lm->lo1Common : nullptr, "Lo1", "Lo1CommonRegMap"};
    out[9] = {dioAux0, &kDioAuxType, "DioAux0", "AuxInterfaceRegMap"};
    out[10] = {dioAux1, &kDioAuxType, "DioAux1", "AuxInterfaceRegMap"};
}

// The maps were made by the type record of their member, so the down-casts name their real class.
void tTessorBoard::setMember(u32 index, arm::tMapInterface* map) {
    // Any index from 10 up lands in the default case and sets dioAux1.
    switch (index) {
        case 0:
            modemTransmit = map;
            break;
        case 1:
            modemReceive = map;
            break;
        case 2:
            modemCommon = map;
            break;
        case 3:
            ifTransmit = static_cast<nIfTransmitRegMap::tIfTransmitRegMap*>(map);
            break;
        case 4:
            ifReceive = static_cast<nIfReceiveRegMap::tIfReceiveRegMap*>(map);
            break;
        case 5:
            ifCommon = static_cast<nIfCommonRegMap::tIfCommonRegMap*>(map);
            break;
        case 6:
            lo1Transmit = map;
            break;
        case 7:
            lo1Receive = map;
            break;
        case 8:
            lo1Common = map;
            break;
        case 9:
            dioAux0 = static_cast<nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap*>(map);
            break;
        default:
            dioAux1 = static_cast<nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap*>(map);
            break;
    }
}

// An endpoint value outside the four cases gives an all-zero window.
arm::tWindow tTessorBoard::endpointWindow(tEndpoint endpoint) const {
    switch (endpoint) {
        case kTx:
            return hostMap->TxConfigEndpointWin.window();
        case kRx:
            return hostMap->RxConfigEndpointWin.window();
        case kLo:
            return hostMap->LoConfigEndpointWin.window();
        case kDio:
            return hostMap->DioConfigEndpointWin.window();
    }
    return arm::tWindow{0, 0, 0};
}

// Dereferences hostMap, so it may be called only while the host map exists, with index below
// kDaughterCount.
arm::tMapInterface** tTessorBoard::slotOf(u32 index) {
    auto& host = *hostMap;
    arm::tMapInterface** slots[kDaughterCount] = {
        &host.TxConfigEndpointWin.ModemSlot,    &host.RxConfigEndpointWin.ModemSlot,
        &host.LoConfigEndpointWin.ModemSlot,    &host.TxConfigEndpointWin.IfSlot,
        &host.RxConfigEndpointWin.IfSlot,       &host.LoConfigEndpointWin.IfSlot,
        &host.TxConfigEndpointWin.Lo1Slot,      &host.RxConfigEndpointWin.Lo1Slot,
        &host.LoConfigEndpointWin.Lo1Slot,      &host.DioConfigEndpointWin.AuxBusSlot0,
        &host.DioConfigEndpointWin.AuxBusSlot1,
    };
    return slots[index];
}

// Every member starts null, so the destructor, which skips null maps, can also run on a board
// whose construction stopped early.
tTessorBoard::tTessorBoard(tBoardAccessor* accessor, tStatus& status, const tLoModemTypes* loModemTypes)
    : hostMap(nullptr),
      self(this),
      modemTransmit(nullptr),
      modemReceive(nullptr),
      modemCommon(nullptr),
      ifTransmit(nullptr),
      ifReceive(nullptr),
      ifCommon(nullptr),
      lo1Transmit(nullptr),
      lo1Receive(nullptr),
      lo1Common(nullptr),
      dioAux0(nullptr),
      dioAux1(nullptr),
      loModemTypes_(loModemTypes) {
    if (status.isFatal()) return;
    hostMap = new (status, true) nHostRegMap::tHostRegMap(accessor, status, 0, 0, 0xFFFFFFFFu);
    // A null host map with a non-fatal status is reported as memory full, and no daughter is
    // built.
    if (hostMap == nullptr) {
        if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    tDaughter list[kDaughterCount];
    daughters(list);
    for (u32 i = 0; i < kDaughterCount; ++i) {
        if (list[i].type == nullptr) continue;
        // The window follows the endpoint that carries the map, read just before it is built.
        const arm::tWindow endpoint = endpointWindow(kPlacements[i].endpoint);
        // Example: an endpoint with base 0x4000, window offset 0x100 and size 0x400, for a slot at
        // 0x800 with span 0x800, gives base 0x4700 and size 0x400, the smaller of endpoint size
        // and span. When the endpoint base is below its window offset, the size stays 0.
        arm::tWindow window{endpoint.baseAddress + kPlacements[i].slotOffset - endpoint.windowOffset, 0, 0};
        if (endpoint.baseAddress >= endpoint.windowOffset) {
            window.windowSize =
                endpoint.windowSize < kPlacements[i].span ? endpoint.windowSize : kPlacements[i].span;
        }
        arm::tMapInterface* map = list[i].type->create(accessor, window, status);
        // The member is set before the null test, so it mirrors whatever create returned.
        setMember(i, map);
        if (map == nullptr) {
            if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
        // A container whose construction failed stays a member but is not recorded.
        if (status.isFatal()) return;
        *slotOf(i) = map;
    }
}

tTessorBoard::~tTessorBoard() {
    tDaughter list[kDaughterCount];
    daughters(list);
    for (u32 i = 0; i < kDaughterCount; ++i) {
        if (list[i].map == nullptr) continue;
        // The slot is emptied before its map is deleted, so the host map keeps no pointer to a
        // freed map. slotOf needs the host map, hence the null test.
        if (hostMap != nullptr) *slotOf(i) = nullptr;
        delete list[i].map;
        setMember(i, nullptr);
    }
    // The host map goes last, after every slot in it has been emptied.
    delete hostMap;
    hostMap = nullptr;
}

void tTessorBoard::registerStep(const tDaughter& daughter, arm::IMapRegistry& registry, tStatus& status,
                                bool add) {
    // A daughter whose map was never built, or a board without a host map, fails with not found.
    if (daughter.map == nullptr || hostMap == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    arm::tNameBuffer name;
    // Two joins build prefix_mapName, for example "Modem", then "Modem_", then
    // "Modem_ModemTransmitRegMap". A name over the cap ends the step with bad size.
    if (!joinName(daughter.prefix, "_", name, status)) return;
    arm::tNameBuffer full;
    if (!joinName(name.text, daughter.mapName, full, status)) return;
    if (add) {
        daughter.type->addToDispatcher(*daughter.map, registry, status, full.text, false);
    } else {
        daughter.type->removeFromDispatcher(*daughter.map, registry, status, full.text, false);
    }
}

void tTessorBoard::addToDispatcher(arm::IMapRegistry& registry, tStatus& status) {
    // The host map is registered first, under kBoardPrefix joined to its default name by
    // composeName, and then every daughter in index order.
    if (status.isFatal()) return;
    {
        // Each step writes into a fresh local status that is merged into status, and registration
        // stops as soon as the merged status is fatal.
        tStatus local;
        if (hostMap == nullptr) {
            QO_SET_STATUS(local, nQOAPALS100::kStatusNotFound);
        } else {
            arm::tNameBuffer name;
            if (arm::composeName(kBoardPrefix, nHostRegMap::tHostRegMap::kDefaultName, name, local)) {
                hostMap->addToDispatcher(registry, local, name.text, false);
            }
        }
        status.merge(local);
        if (status.isFatal()) return;
    }
    tDaughter list[kDaughterCount];
    daughters(list);
    for (const tDaughter& daughter : list) {
        if (daughter.type == nullptr) continue;  // not part of this build
        tStatus local;
        registerStep(daughter, registry, local, true);
        status.merge(local);
        if (status.isFatal()) return;
    }
}

// Unlike addToDispatcher, there is no early return on a fatal status. The host step and each typed
// daughter step run regardless, each with its own status merged in, so a name whose add failed is
// still asked to be removed.
void tTessorBoard::removeFromDispatcher(arm::IMapRegistry& registry, tStatus& status) {
    {
        tStatus local;
        if (hostMap == nullptr) {
            QO_SET_STATUS(local, nQOAPALS100::kStatusNotFound);
        } else {
            arm::tNameBuffer name;
            if (arm::composeName(kBoardPrefix, nHostRegMap::tHostRegMap::kDefaultName, name, local)) {
                hostMap->removeFromDispatcher(registry, local, name.text, false);
            }
        }
        status.merge(local);
    }
    tDaughter list[kDaughterCount];
    daughters(list);
    for (const tDaughter& daughter : list) {
        if (daughter.type == nullptr) continue;
        tStatus local;
        registerStep(daughter, registry, local, false);
        status.merge(local);
    }
}

}  // namespace nTessorBoard
