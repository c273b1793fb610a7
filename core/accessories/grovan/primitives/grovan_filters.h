// The filters of a Grovan head's Quorvale bias board: the LO filter (one bit of LoPathControl, shared
// between clients through the head's LO-filter policy), the RF in filter (bits 24-25 of RxPathControl)
// and the RF out filter (bits 24-25 and 8-11 of TxPathControl, from two filter components and one path
// switch). A setting only records a value; the register is written at the commit message.
#pragma once

#include "core/accessories/grovan/primitives/grovan_element_table.h"
#include "core/accessories/grovan/primitives/grovan_primitive_support.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/vector.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/templates/rf_gain_primitive.h"
#include "core/reservation/accessory_policy_sets.h"

namespace nVEXAK000 {

struct RFFilterSettings {
    ConfigV1ki::ComponentUID uid;
    u32 value;
};
static_assert(sizeof(RFFilterSettings) == 8);
using RFFilterSettingsMap = cbak::MemoryManagedITLMap<u32, RFFilterSettings>;

// Whether a commit of client must write a reservable setting, with the value to write (a suggestion
// replaced by its value): always under no holder; otherwise both records must exist (a missing one sets
// the policy's code) and the holder writes unless its list only suggests the value, another client
// only while neither is in list mode. A yes marks the policy dirty.
bool grovanPolicyDemandsWrite(SuggestedSettingsListModePolicy& policy, rfvrdreserve::ReservationClientID client,
                              u32& value, tStatus& status);
// Records value as client's deployed setting (list values kept while the client is in list mode).
void grovanDeployToPolicy(SuggestedSettingsListModePolicy& policy, rfvrdreserve::ReservationClientID client,
                          u32 value, tStatus& status);

// ---- LO filter -----------------------------------------------------------------------------------

class tGrovanLOFilterPrimitiveImpl : public RFPrimitiveImplBase {
  public:
    static constexpr u32 kDefaultValue = 1;

    tGrovanLOFilterPrimitiveImpl(u8 topologyIndex, tGrovanBiasControlMap* bias, SharedTimerManager* sharedTimers,
                                 SuggestedSettingsListModePolicy* policy, ListenerVector& listeners, tStatus& status);
    ~tGrovanLOFilterPrimitiveImpl() override;
    tGrovanLOFilterPrimitiveImpl(const tGrovanLOFilterPrimitiveImpl&) = delete;
    tGrovanLOFilterPrimitiveImpl& operator=(const tGrovanLOFilterPrimitiveImpl&) = delete;

    bool isValidFilter(u32 value, tStatus& status) const;
    void deploy(const ConfigV1ki::FilterSetting& setting, rfvrdreserve::ReservationClientID client, tStatus& status);
    // The Grovan LO filter keeps no switch values: -52002.
    u32* findSwitchValue(u8 component, tStatus& status);
    void reset(tStatus& status);
    void commit(u32 settingId, const ConfigV1ki::SessionInformation& session, bool force, tStatus& status);
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    // The register may hold a list's value: read it back.
    void onListAbort(tStatus& status) override;

    u8 component() const { return component_; }
    const ConfigV1ki::ComponentUID& uid() const { return uid_; }

  private:
    tGrovanBiasControlMap* bias_;
    SharedTimerManager* sharedTimers_;
    SuggestedSettingsListModePolicy* policy_;
    u8 component_;
    ConfigV1ki::ComponentUID uid_;
    bool timerAdded_;
};

// The LO filter wrapper: settings only in the reservable form, message 1 commits (forced after a
// failed commit), message 8 returns to the default and commits with force.
template <typename Impl>
class LOFilterPrimitive : public cbak::iPrimitive, public listmodek::iListStateListener {
  public:
    using cbak::iPrimitive::operator new;
    using cbak::iPrimitive::operator delete;

    template <typename... ImplArgs>
    explicit LOFilterPrimitive(ImplArgs&&... implArgs) : impl_(std::forward<ImplArgs>(implArgs)...), retry_(false) {}
    ~LOFilterPrimitive() override = default;

    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(u32, const u32& id, const ConfigV1_MessageType& type,
                              const ConfigV1ki::SessionInformation& session, tStatus& status) override {
        if (status.isFatal()) return;
        if (type == kMessageCommit) {
            impl_.commit(id, session, retry_, status);
        } else if (type == kMessageInitAfterFpgaLoad) {
            impl_.reset(status);
            impl_.commit(kGrovanLoFilterSettingId, ConfigV1ki::SessionInformation::none(), true, status);
        } else {
            return;
        }
        retry_ = status.isFatal();
    }

    void ConfigV1_setSwitches(u32, const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status) override {
        askSwitches(settings, count, status);
    }
    void ConfigV1_setReservableSwitches(u32, const ConfigV1ki::SwitchSetting* settings, u32 count,
                                        rfvrdreserve::ReservationClientID, tStatus& status) override {
        askSwitches(settings, count, status);
    }

    void ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting*, u32, tStatus& status) override {
        if (status.isFatal()) return;
        cbak::reportNotSupported(status);
    }

    void ConfigV1_setReservableFilters(u32, const ConfigV1ki::FilterSetting* settings, u32 count,
                                       rfvrdreserve::ReservationClientID client, tStatus& status) override {
        if (!acceptSettingList(settings, count, status)) return;
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
            const ConfigV1ki::FilterSetting& setting = settings[i];
            if (setting.target.group != ConfigV1ki::kFilterGroup ||
                (setting.target.component != 63 && setting.target.component != 67)) {
                QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
                return;
            }
            if (!impl_.isValidFilter(setting.value, status)) {
                QO_SET_STATUS(status, cbak::kPrimitiveMissing);
                return;
            }
            impl_.deploy(setting, client, status);
        }
    }

    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting, tStatus& status) override {
        impl_.setSettlingAfterIO(ioKind, setting, status);
    }

    void saveDeployedSettings(tStatus& status) override { impl_.saveDeployedSettings(status); }
    void restoreDeployedSettings(tStatus& status) override { impl_.restoreDeployedSettings(status); }
    void onListInitiate(tStatus& status) override { impl_.onListInitiate(status); }
    void onListAbort(tStatus& status) override { impl_.onListAbort(status); }

    // The manager's reset: the policy back to its default, then a forced commit for the null client.
    void resetAndCommit(tStatus& status) {
        if (status.isFatal()) return;
        impl_.reset(status);
        impl_.commit(kGrovanLoFilterSettingId, ConfigV1ki::SessionInformation::none(), true, status);
        retry_ = status.isFatal();
    }

    Impl& impl() { return impl_; }
    bool retryFlag() const { return retry_; }
    listmodek::iListStateListener* asListStateListener() { return this; }

  private:
    void askSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status) {
        if (!acceptSettingList(settings, count, status)) return;
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) impl_.findSwitchValue(settings[i].target.component, status);
    }

    Impl impl_;
    bool retry_;
};

// ---- RF in and RF out filters --------------------------------------------------------------------

// What the in and out filters share: the elements of their components, the list-mode save, and the
// settling handler their timers start on.
class tGrovanFilterPrimitiveBase : public cbak::iPrimitive, public listmodek::iListStateListener {
  public:
    using cbak::iPrimitive::operator new;
    using cbak::iPrimitive::operator delete;

    ~tGrovanFilterPrimitiveBase() override = default;

    void setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting, tStatus& status) override {
        if (status.isNotFatal()) settling_->setSettlingAfterIO(setting, status);
    }
    void saveDeployedSettings(tStatus& status) override { elements_.save(status); }
    void restoreDeployedSettings(tStatus& status) override { elements_.restore(status); }
    void onListInitiate(tStatus&) override {}

    // Back to the defaults, then written with force.
    void resetAndCommit(tStatus& status) {
        reset(status);
        commit(true, status);
    }
    virtual void reset(tStatus& status) = 0;
    // Writes the register when a value changed (always with force) and starts the settling timers.
    virtual void commit(bool force, tStatus& status) = 0;

    // The value of the element under key, null when absent.
    RFFilterSettings* element(u32 key) { return elements_.find(key); }
    listmodek::iListStateListener* asListStateListener() { return this; }

  protected:
    tGrovanFilterPrimitiveBase(tGrovanBiasControlMap* bias, cbak::SettlingTimerHandler* settling)
        : bias_(bias), settling_(settling) {}
    void addElement(u32 key, const ConfigV1ki::ComponentUID& uid, tStatus& status) { elements_.add(key, uid, status); }
    // Stores each setting's value in the element of its component (group must be group, component one
    // of the keys).
    void storeSettings(const ConfigV1ki::FilterSetting* settings, u32 count, u16 group, tStatus& status);
    // The element's value, -52005 when absent.
    u32 valueOf(u32 key, tStatus& status) { return elements_.valueOf(key, status); }
    void setValue(u32 key, u32 value, tStatus& status) { elements_.setValue(key, value, status); }

    tGrovanBiasControlMap* bias_;
    cbak::SettlingTimerHandler* settling_;
    tGrovanElementTable<RFFilterSettings> elements_;
};

class tGrovanRFInFilterPrimitive final : public tGrovanFilterPrimitiveBase {
  public:
    static constexpr u32 kDefaultValue = 2;

    tGrovanRFInFilterPrimitive(u8 topologyIndex, tGrovanBiasControlMap* bias, cbak::SettlingTimerHandler* acquisition,
                               ListenerVector& listeners, tStatus& status);
    ~tGrovanRFInFilterPrimitive() override = default;

    void ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) override;
    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(const u32& id, const ConfigV1_MessageType& type, tStatus& status) override;
    void onListAbort(tStatus& status) override;

    void reset(tStatus& status) override;
    void commit(bool force, tStatus& status) override;
    u8 component() const { return component_; }

  private:
    u8 component_;
};

class tGrovanRFOutFilterPrimitive final : public tGrovanFilterPrimitiveBase {
  public:
    static constexpr u32 kDefaultFilterA = 1;
    static constexpr u32 kDefaultFilterB = 8;
    static constexpr u32 kDefaultSwitch = 0;

    tGrovanRFOutFilterPrimitive(u8 topologyIndex, tGrovanBiasControlMap* bias, cbak::SettlingTimerHandler* generation,
                                ListenerVector& listeners, tStatus& status);
    ~tGrovanRFOutFilterPrimitive() override = default;

    void ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) override;
    void ConfigV1_setSwitches(u32, const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status) override;
    void ConfigV1_setReservableSwitches(u32 instance, const ConfigV1ki::SwitchSetting* settings, u32 count,
                                        rfvrdreserve::ReservationClientID, tStatus& status) override {
        ConfigV1_setSwitches(instance, settings, count, status);
    }
    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(const u32& id, const ConfigV1_MessageType& type, tStatus& status) override;
    void onListAbort(tStatus& status) override;

    void reset(tStatus& status) override;
    void commit(bool force, tStatus& status) override;
    u8 filterA() const { return filterA_; }
    u8 filterB() const { return filterB_; }
    u8 pathSwitch() const { return switch_; }

  private:
    u8 filterA_;
    u8 filterB_;
    u8 switch_;
    u32 switchKey_;
};

}  // namespace nVEXAK000
