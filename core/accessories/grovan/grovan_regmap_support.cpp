/*
 * Builds the register maps of one Grovan head over the window the basecard's link opened for it,
 * registers them with the dispatcher under port-specific names, and tears them down again. The
 * constructor creates the Bravant composite from the accessor record, then buildBoardMaps places
 * the Quorvale composite and the three aux endpoints inside that window with placeAt, all on the
 * Bravant composite's accessor. addToDispatcher and removeFromDispatcher share makeName, so each
 * removal uses the same name its registration used, and registered_ stops a second registration.
 */
#include "core/accessories/grovan/grovan_regmap_support.h"

#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

namespace {

// Rows are the map kinds (Bravant, Bias, Head); columns are the RF port taken from the identity
// word.
constexpr const char* kPrefixes[3][2] = {
    {"Bravant0", "Bravant1"},
    {"Bias0", "Bias1"},
    {"Head0", "Head1"},
};
constexpr u32 kKindBravant = 0;
constexpr u32 kKindBias = 1;
constexpr u32 kKindHead = 2;

}  // namespace

tGrovanRegMapSupport::tGrovanRegMapSupport(const tGrovanAccessorRecord& record, armki::ARMDispatcher* dispatcher,
                                           const u64* identity, tStatus& status)
    : maps_{}, dispatcher_(dispatcher), identity_(identity), registered_(false) {
    // maps_ starts zeroed, so an early return leaves only null pointers; deleting a null pointer
    // does nothing, so the destructor still works.
    if (status.isFatal()) return;
    maps_.bravant = new (status, true)
        nDioRegMap::tDioRegMap(record.accessor, status, record.base, record.windowStart, record.windowSize);
    if (status.isFatal()) return;
    buildBoardMaps(status);
}

tGrovanRegMapSupport::~tGrovanRegMapSupport() {
    // Names are removed before any map is deleted, so the dispatcher is not left pointing at freed
    // maps. Deletion runs in reverse order of creation.
    removeFromDispatcher();
    delete maps_.accAux1;
    delete maps_.accAux0;
    delete maps_.biasBoardAux;
    delete maps_.quorvale;
    delete maps_.bravant;
}

arm::tWindow tGrovanRegMapSupport::placeAt(const arm::tWindow& head, u32 offset, u32 span) {
    // The room is computed in 64 bits and never wraps: a map at or past the window's end gets none.
    const u32 base = head.baseAddress - head.windowOffset + offset;
    const u64 end = u64{head.windowOffset} + head.windowSize;
    // If base minus start plus offset would drop below zero, or the offset lies at or past the
    // window's end, the map gets no room.
    if (u64{head.baseAddress} + offset < head.windowOffset || offset >= end) return arm::tWindow{base, 0, 0};
    const u64 room = end - offset;
    return arm::tWindow{base, 0, room < span ? static_cast<u32>(room) : span};
}

void tGrovanRegMapSupport::buildBoardMaps(tStatus& status) {
    if (status.isFatal() || maps_.bravant == nullptr) return;
    const arm::tWindow head = maps_.bravant->window();
    qokova::kernel::IIoAccessor* accessor = maps_.bravant->accessor;

    // Any earlier Quorvale composite is deleted before a new one is placed.
    delete maps_.quorvale;
    maps_.quorvale = new (status, true)
        nQuorvaleRegMap::tQuorvaleRegMap(accessor, placeAt(head, kQuorvaleOffset, kQuorvaleSpan));
    if (status.isFatal()) return;
    // Quorvale and the bias aux endpoint share offset 0x800 and span 0x400, so they cover the same
    // registers. biasBoardLink ends on the aux endpoint and stays on the composite only if
    // creating the endpoint fails.
    maps_.biasBoardLink = maps_.quorvale;

    maps_.biasBoardAux = new (status, true) tAux(accessor, placeAt(head, kBiasAuxOffset, kBiasAuxSpan));
    if (status.isFatal()) return;
    maps_.biasBoardLink = maps_.biasBoardAux;

    maps_.accAux0 = new (status, true) tAux(accessor, placeAt(head, kAccAux0Offset, kAccAuxSpan));
    if (status.isFatal()) return;
    maps_.kelvara0Link = maps_.accAux0;

    maps_.accAux1 = new (status, true) tAux(accessor, placeAt(head, kAccAux1Offset, kAccAuxSpan));
    if (status.isFatal()) return;
    maps_.kelvara1Link = maps_.accAux1;
}

bool tGrovanRegMapSupport::makeName(u32 kind, const char* mapName, arm::tNameBuffer& out) const {
    out.text[0] = '\0';
    const u8 p = port();
    // The port must be 0 or 1 to index kPrefixes; otherwise the name is left empty and false is
    // returned.
    if (p > 1 || kind > kKindHead) return false;
    // A failure while composing the name only makes this return false; it never reaches the
    // caller's status.
    tStatus local;
    return arm::composeName(kPrefixes[kind][p], mapName, out, local);
}

void tGrovanRegMapSupport::addToDispatcher(tStatus& status) {
    // Once registered, later calls do nothing until removeFromDispatcher clears the flag.
    if (status.isFatal() || registered_) return;
    if (port() > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    if (maps_.quorvale == nullptr || maps_.biasBoardAux == nullptr || maps_.accAux0 == nullptr ||
        maps_.accAux1 == nullptr || dispatcher_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    arm::tNameBuffer name;
    // The two composites are registered only when a name could be made; the Bravant composite is
    // optional.
    if (maps_.bravant != nullptr && makeName(kKindBravant, nDioRegMap::tDioRegMap::kDefaultName, name)) {
        maps_.bravant->addToDispatcher(*dispatcher_, status, name.text, false);
    }
    if (makeName(kKindBias, nQuorvaleRegMap::tQuorvaleRegMap::kDefaultName, name)) {
        maps_.quorvale->addToDispatcher(*dispatcher_, status, name.text, false);
    }
    const struct {
        tAux* map;
        const char* mapName;
    } singles[] = {
        {maps_.biasBoardAux, "BiasBoardAuxRegMap"},
        {maps_.accAux0, "AccAux0RegMap"},
        {maps_.accAux1, "AccAux1RegMap"},
    };
    for (const auto& single : singles) {
        if (status.isFatal()) break;
        const bool named = makeName(kKindHead, single.mapName, name);
        // An endpoint whose name could not be made is registered under the aux map's default name,
        // and removeSingle looks up that same fallback.
        dispatcher_->add(named ? name.text : tAux::kDefaultName, *single.map, status);
    }
    if (status.isFatal()) {
        // A fatal status undoes every registration, including the ones this call made before it
        // failed.
        removeFromDispatcher();
        return;
    }
    registered_ = true;
}

template <typename TMap>
void tGrovanRegMapSupport::removeSingle(TMap* map, u32 kind, const char* mapName) {
    if (map == nullptr) return;
    arm::tNameBuffer name;
    tStatus fresh;
    // Each lookup runs on a fresh status, so a name that was never registered is ignored.
    dispatcher_->remove(makeName(kind, mapName, name) ? name.text : tAux::kDefaultName, fresh);
}

void tGrovanRegMapSupport::removeFromDispatcher() {
    if (dispatcher_ != nullptr) {
        arm::tNameBuffer name;
        if (maps_.bravant != nullptr) {
            tStatus fresh;
            const bool named = makeName(kKindBravant, nDioRegMap::tDioRegMap::kDefaultName, name);
            // A null name is passed when no name could be composed.
            maps_.bravant->removeFromDispatcher(*dispatcher_, fresh, named ? name.text : nullptr, false);
        }
        if (maps_.quorvale != nullptr) {
            tStatus fresh;
            const bool named = makeName(kKindBias, nQuorvaleRegMap::tQuorvaleRegMap::kDefaultName, name);
            maps_.quorvale->removeFromDispatcher(*dispatcher_, fresh, named ? name.text : nullptr, false);
        }
        removeSingle(maps_.biasBoardAux, kKindHead, "BiasBoardAuxRegMap");
        removeSingle(maps_.accAux0, kKindHead, "AccAux0RegMap");
        removeSingle(maps_.accAux1, kKindHead, "AccAux1RegMap");
    }
    // The flag is cleared even without a dispatcher, so a later addToDispatcher can run.
    registered_ = false;
}

void tGrovanRegMapSupport::markDirty() {
    // Every map that exists is marked dirty; missing maps are skipped.
    if (maps_.bravant != nullptr) maps_.bravant->markDirtyRegMap();
    if (maps_.quorvale != nullptr) maps_.quorvale->markDirtyRegMap();
    if (maps_.biasBoardAux != nullptr) maps_.biasBoardAux->markDirtyRegMap();
    if (maps_.accAux0 != nullptr) maps_.accAux0->markDirtyRegMap();
    if (maps_.accAux1 != nullptr) maps_.accAux1->markDirtyRegMap();
}

}  // namespace nVEXAK000
