/*
 * Implements the Sulmar LO common filter and the layout-driven RF filters. The LO common filter
 * keeps two reservable selects, in bits 3-0 and 11-8 of LoSwitchControl2, whose values come from
 * the head's two filter policies. deployFilterSetting routes a setting to the matching policy;
 * commit writes the agreed values, starts the shared timer of each filter that changed and then
 * marks the policies committed. The RF filters take their components, bit fields and listener
 * order from a tLayout. recordFilter stores values, commit moves them into the cached RF-path
 * register and flushes it through the derived class, and a settling setting for the group
 * component is fanned out to every field.
 */
#include "core/accessories/sulmar/primitives/sulmar_filters.h"

namespace nVEXAK000 {

using namespace nSulmarPrimitives;

// LO common filter.

namespace {
// Filter 0 sits in bits 3-0 and filter 1 in bits 11-8 of LoSwitchControl2; after init their
// policies agree on 6 and 0.
constexpr u32 kLoFilterShifts[2] = {0, 8};
constexpr u32 kLoFilterMask = 0xF;
constexpr u32 kLoFilterDefaults[2] = {6, 0};
}  // namespace

// Without a policy set, both policy pointers are null.
tSulmarLOCommonFilterPrimitiveImpl::tSulmarLOCommonFilterPrimitiveImpl(u8 headIndex, tLoRegs* lo,
                                                                       SharedTimerManager* timers,
                                                                       tSulmarReservationPolicies* policies,
                                                                       ListenerVector& listeners, tStatus& status)
    : lo_(lo),
      timers_(timers),
      policies_{policies == nullptr ? nullptr : policies->getLoFilter0Policy(),
                policies == nullptr ? nullptr : policies->getLoFilter1Policy()},
      components_{kNoComponent, kNoComponent},
      uids_{},
      timersAdded_(false) {
    setComponentIds(headIndex, status);
    // This runs after setComponentIds, so a filter this head lacks gets a uid carrying component
    // 255.
    for (u32 f = 0; f < 2; ++f) uids_[f] = uidOf(ConfigV1ki::kFilterGroup, components_[f]);
    for (const auto& uid : uids_) {
        addListener(listeners, uid, kLOConfigFamily, kTransmitSide, kLoFilterPrimitiveId, status);
        addListener(listeners, uid, kLOConfigFamily, kReceiveSide, kLoFilterPrimitiveId, status);
    }
    // On a fatal status the constructor stops before adding timers or running init, so
    // timersAdded_ stays false.
    if (status.isFatal()) return;
    addSharedTimers(timers_, uids_, 2, status);
    timersAdded_ = status.isNotFatal();
    init(status);
}

tSulmarLOCommonFilterPrimitiveImpl::~tSulmarLOCommonFilterPrimitiveImpl() {
    if (timersAdded_) removeSharedTimers(timers_, uids_, 2);
}

void tSulmarLOCommonFilterPrimitiveImpl::setComponentIds(u8 headIndex, tStatus& status) {
    components_[0] = componentFor(headIndex, 127, 147, status);
    // Head 0 gives 128, head 1 gives 148, and any other head gets 255.
    components_[1] = headIndex <= 1 ? (headIndex == 0 ? 128 : 148) : kNoComponent;
}

void tSulmarLOCommonFilterPrimitiveImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    // The policies are set before the register check, so the agreed defaults hold even without a
    // LO board.
    for (u32 f = 0; f < 2; ++f) setAgreedValue(policies_[f], kLoFilterDefaults[f]);
    if (lo_ == nullptr) return;
    auto& reg = lo_->LoSwitchControl2;
    // Bits 7 and 15 are only stored in the cached register here; the hardware sees them at the
    // next flush, such as the forced commit that follows init.
    reg.store(reg.value | (1u << 7));
    reg.store(reg.value | (1u << 15));
}

void tSulmarLOCommonFilterPrimitiveImpl::deployFilterSetting(const ConfigV1ki::FilterSetting& setting,
                                                             rfvrdreserve::ReservationClientID client,
                                                             tStatus& status) {
    if (status.isFatal()) return;
    for (u32 f = 0; f < 2; ++f) {
        // A setting goes to the first filter whose component matches, so only one policy is
        // touched.
        if (setting.target.component == components_[f]) {
            deployTo(policies_[f], client, setting.value, status);
            return;
        }
    }
    // With no match, both policies stay unchanged.
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
}

void tSulmarLOCommonFilterPrimitiveImpl::commit(u32 id, const ConfigV1ki::SessionInformation& session,
                                                tStatus& status, bool force) {
    // With no LO board, commit returns without error and the policies are not marked committed.
    if (status.isFatal() || lo_ == nullptr) return;
    if (id != kLoFilterPrimitiveId) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    auto& reg = lo_->LoSwitchControl2;
    u32 values[2] = {};
    u32 old[2] = {};
    // All old fields are read before any is written, so each filter is compared with the register
    // as it was.
    for (u32 f = 0; f < 2; ++f) {
        markPolicyDirty(policies_[f]);
        values[f] = agreedValue(policies_[f]);
        old[f] = fieldOf(reg.value, kLoFilterShifts[f], kLoFilterMask);
    }
    for (u32 f = 0; f < 2; ++f) putField(reg, kLoFilterShifts[f], kLoFilterMask, values[f]);
    // When flushIf returns false, no timer starts and the policies stay uncommitted.
    if (!flushIf(reg, force, status)) return;
    for (u32 f = 0; f < 2; ++f)
        if (force || values[f] != old[f]) startSharedTimer(timers_, session.direction, uids_[f], status);
    if (status.isFatal()) return;
    // Policies are marked committed only after every timer start succeeded.
    for (auto* policy : policies_)
        if (policy != nullptr) policy->markSettingsCommitted(status);
}

// RF filters.

namespace {
// Filters 1 to 4 of the Tx RF-path register, then the group identifier.
constexpr tSulmarRFFilterImpl::tLayout kOutFilters = {
    4,
    {{120, 140, 24, 0xFF}, {121, 141, 8, 0x7F}, {122, 142, 4, 0xF}, {155, 157, 16, 0x3F}},
    129,
    149,
    kTransmitSide,
    {0, 1, 2, 3},
};
// Committed filter 2, 1, 3; registered 1, 2, 3.
constexpr tSulmarRFFilterImpl::tLayout kInFilters = {
    3,
    {{125, 145, 24, 0xFF}, {124, 144, 16, 0x7F}, {156, 158, 8, 0x7F}, {}},
    130,
    150,
    kReceiveSide,
    {1, 0, 2, 0},
};
}  // namespace

// Each element's record takes its component from the layout's pair for this head, and its value
// starts at 0.
tSulmarRFFilterImpl::tSulmarRFFilterImpl(const tLayout& layout, u8 headIndex, arm::tCachedRecord<u32>* reg,
                                         cbak::SettlingTimerHandler* handler, bool enabled, ListenerVector& listeners,
                                         tStatus& status)
    : layout_(layout), reg_(reg), handler_(handler), enabled_(enabled), records_{}, group_{} {
    for (u32 i = 0; i < layout.elements; ++i) {
        const tField& f = layout.fields[i];
        records_[i] = nSulmarPrimitives::RFFilterSettings{uidOf(ConfigV1ki::kFilterGroup, componentFor(headIndex, f.head0, f.head1, status)), 0};
    }
    group_ = nSulmarPrimitives::RFFilterSettings{uidOf(ConfigV1ki::kFilterGroup, componentFor(headIndex, layout.group0, layout.group1, status)), 0};
    // Listeners follow layout.registration, not commit order: for the RF-in layout, {1, 0, 2}
    // registers the 124/144 filter before 125/145. The group listener comes last.
    for (u32 i = 0; i < layout.elements; ++i)
        addListener(listeners, records_[layout.registration[i]].uid, kRFConfigFamily, layout.listenerSide,
                    kFilterPrimitiveId, status);
    addListener(listeners, group_.uid, kRFConfigFamily, layout.listenerSide, kFilterPrimitiveId, status);
    init(status);
}

// Returns null for a component that is neither an element nor the group.
nSulmarPrimitives::RFFilterSettings* tSulmarRFFilterImpl::getSetting(u8 component) {
    for (u32 i = 0; i < layout_.elements; ++i)
        if (records_[i].uid.component == component) return &records_[i];
    return group_.uid.component == component ? &group_ : nullptr;
}

void tSulmarRFFilterImpl::recordFilter(const ConfigV1ki::FilterSetting& setting, tStatus& status) {
    nSulmarPrimitives::RFFilterSettings* r = getSetting(setting.target.component);
    if (r == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    // A value recorded for the group is kept, but commit never writes it, because only element
    // records reach the register.
    r->value = setting.value;
}

void tSulmarRFFilterImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    // Only element values are reset; the group record keeps its value.
    for (u32 i = 0; i < layout_.elements; ++i) records_[i].value = 0;
}

void tSulmarRFFilterImpl::commit(u32, tStatus& status, bool force) {
    // With no register there is no write and no timer.
    if (status.isFatal() || reg_ == nullptr) return;
    u32 old[kMaxElements] = {};
    for (u32 i = 0; i < layout_.elements; ++i) old[i] = fieldOf(reg_->value, layout_.fields[i].shift, layout_.fields[i].mask);
    for (u32 i = 0; i < layout_.elements; ++i)
        putField(*reg_, layout_.fields[i].shift, layout_.fields[i].mask, records_[i].value);
    // A disabled filter still updates the cached register and still starts timers; only the flush
    // is skipped.
    if (enabled_) {
        flushRegister(force, status);
        if (status.isFatal()) return;
    }
    // The unmasked value is compared: a value wider than its field restarts its timers at every commit.
    for (u32 i = 0; i < layout_.elements; ++i)
        if (force || records_[i].value != old[i]) startHandlerTimers(handler_, records_[i].uid, status);
}

void tSulmarRFFilterImpl::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
    // A setting for a single element goes straight to the handler.
    if (setting.target.component != group_.uid.component) {
        setHandlerSettling(handler_, setting, status);
        return;
    }
    // A group setting is copied to each element with that element's component swapped in. The loop
    // stops at the first failure, which leaves the later elements unset.
    for (u32 i = 0; i < layout_.elements && status.isNotFatal(); ++i) {
        ConfigV1ki::SettlingSetting copy = setting;
        copy.target.component = records_[i].uid.component;
        setHandlerSettling(handler_, copy, status);
    }
}

// The argument only selects the overload, so a null board pointer still gets its layout.
const tSulmarRFFilterImpl::tLayout& rfFilterLayout(const nZR1::nTxBiasSwitchesRegMap::tTxBiasSwitchesRegMap*) {
    return kOutFilters;
}
const tSulmarRFFilterImpl::tLayout& rfFilterLayout(const nZR1::nRxBiasSwitchesRegMap::tRxBiasSwitchesRegMap*) {
    return kInFilters;
}

}  // namespace nVEXAK000
