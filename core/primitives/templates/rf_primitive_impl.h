// What a gain or switch block's implementation class (its Impl) offers the wrapper templates
// (rf_gain_primitive.h, rf_switch_primitive.h), and the settings records the Impls keep.
//
// An Impl is a list-state listener (virtual destructor, then save, restore, initiate and abort of a
// list, in that order) plus non-virtual operations that the template calls directly. Every operation
// takes the status last and does nothing when it already holds an error. Its constructor receives the
// manager's vector of cbak::iPrimitive::PrimitiveListenerData, appends one entry per ComponentUID the
// block answers for and ends by running init.
#pragma once

#include <type_traits>

#include "core/platform/containers/map.h"
#include "core/platform/status.h"
#include "core/primitives/framework/config_records.h"
#include "core/regaccess/listmode/listeners.h"

namespace nVEXAK000 {

// One stage or switch of a block: the component it belongs to and its pending value. An Impl creates
// all its entries in its constructor and never adds or removes one afterwards.
struct RFGainSettings {
    ConfigV1ki::ComponentUID uid;
    u32 value;
};
struct RFSwitchSettings {
    ConfigV1ki::ComponentUID uid;
    u32 value;
};
using RFGainSettingsMap = cbak::MemoryManagedITLMap<u32, RFGainSettings>;
using RFSwitchSettingsMap = cbak::MemoryManagedITLMap<u32, RFSwitchSettings>;

// Key under which a gain block keeps the entry that a switch setting of component c addresses.
constexpr u32 switchSettingKey(u8 component) {
    return 0x800000u + component;
}

// Base of the Impls: the four list-state operations default to doing nothing, so a block overrides
// only what it saves, restores or forces around a list.
class RFPrimitiveImplBase : public listmodek::iListStateListener {
  public:
    ~RFPrimitiveImplBase() override = default;
    void saveDeployedSettings(nQOAPALS100::tStatus&) override {}
    void restoreDeployedSettings(nQOAPALS100::tStatus&) override {}
    void onListInitiate(nQOAPALS100::tStatus&) override {}
    void onListAbort(nQOAPALS100::tStatus&) override {}
};

template <typename T>
concept ListStateOperations = requires(T& impl, nQOAPALS100::tStatus& status) {
    impl.saveDeployedSettings(status);
    impl.restoreDeployedSettings(status);
    impl.onListInitiate(status);
    impl.onListAbort(status);
};

// Operations of a gain Impl.
template <typename T>
concept GainPrimitiveImpl = ListStateOperations<T> &&
    requires(T& impl, nQOAPALS100::tStatus& status, u32 id, ConfigV1_MessageType type,
             const ConfigV1ki::SessionInformation& session, const ConfigV1ki::GainSetting& gain,
             const ConfigV1ki::SettlingSetting& settling, rfvrdreserve::ReservationClientID client) {
    impl.init(status);
    // Writes the pending values (type 6: only those that raise an attenuation or keep it).
    impl.commit(id, type, session, status, true);
    requires std::is_convertible_v<decltype(impl.isValidGain(id, status)), bool>;
    impl.setGain(gain, client, status);
    requires std::is_convertible_v<decltype(impl.findSwitchSetting(id, status)), RFSwitchSettings*>;
    impl.setSettlingAfterIO(id, settling, status);
};

// Operations of a switch Impl.
template <typename T>
concept SwitchPrimitiveImpl = ListStateOperations<T> &&
    requires(T& impl, nQOAPALS100::tStatus& status, u32 id, const ConfigV1ki::SessionInformation& session,
             const ConfigV1ki::SwitchSetting& setting, const ConfigV1ki::SettlingSetting& settling,
             rfvrdreserve::ReservationClientID client) {
    impl.init(status);
    impl.commit(id, session, status, true);
    impl.setSwitch(setting, client, status);
    impl.setSettlingAfterIO(id, settling, status);
};

}  // namespace nVEXAK000
