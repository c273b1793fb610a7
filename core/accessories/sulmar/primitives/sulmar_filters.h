// The Sulmar head's filter blocks. tSulmarFilterPrimitive wraps the RF-out and RF-in filters (fields of
// the Tx and Rx bias boards' RF-path registers) and the LO-in bank selects of those boards: set calls
// record, message 1 commits, 8 restores the defaults. LOFilterPrimitive wraps the LO bias board's two
// reservable LO filter selects, whose values the head's policies agree on.
#pragma once

#include "core/accessories/sulmar/primitives/sulmar_primitive_support.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/primitives/templates/rf_primitive_wrapper.h"
#include "core/reservation/accessory_policy_sets.h"

namespace nVEXAK000 {

// The Grovan head has its own LO filter wrapper and filter record under these names in nVEXAK000; the
// Sulmar ones live here.
namespace nSulmarPrimitives {

// One filter's record: its component id and the last value recorded for it, which commit writes to
// the register.
struct RFFilterSettings {
    ConfigV1ki::ComponentUID uid;
    u32 value;
};

// Adapts an Impl that offers recordFilter, init, commit(id, status, force) and setSettlingAfterIO
// to the primitive interface. The primitive id it answers to is fixed at construction.
template <typename Impl>
class tSulmarFilterPrimitive final : public cbak::iPrimitive {
  public:
    // Every argument after the id is forwarded to Impl's constructor.
    template <typename... Args>
    explicit tSulmarFilterPrimitive(u32 primitiveId, Args&&... args)
        : primitiveId_(primitiveId), impl_(std::forward<Args>(args)...), retry_(false) {}
    ~tSulmarFilterPrimitive() override = default;

    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(u32, const u32& id, const ConfigV1_MessageType& type,
                              const ConfigV1ki::SessionInformation&, tStatus& status) override {
        if (status.isFatal()) return;
        if (id != primitiveId_) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        // A commit is forced when the previous commit or initialisation failed, so a register left
        // half-written is written again in full.
        if (type == kMessageCommit) {
            impl_.commit(id, status, retry_);
        } else if (type == kMessageInitAfterFpgaLoad) {
            impl_.init(status);
            impl_.commit(primitiveId_, status, true);
        } else {
            // Other message types leave retry_ as it was.
            return;
        }
        retry_ = status.isFatal();
    }

    // Values are only recorded here; nothing reaches the register until a commit message.
    void ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) override {
        // An empty batch is accepted, even with a null array.
        if (status.isFatal() || count == 0) return;
        if (settings == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        // Settings are recorded one by one. A bad one stops the batch, but the ones before it stay
        // recorded.
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
            if (settings[i].target.group != ConfigV1ki::kFilterGroup) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
                return;
            }
            impl_.recordFilter(settings[i], status);
        }
    }

    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, tStatus& status) override {
        if (status.isNotFatal()) impl_.setSettlingAfterIO(engine, setting, status);
    }

    Impl& impl() { return impl_; }
    bool retryFlag() const { return retry_; }
    u32 primitiveId() const { return primitiveId_; }

  private:
    u32 primitiveId_;
    Impl impl_;
    // Set when the last commit or initialisation left a fatal status; it forces the next commit.
    bool retry_;
};

// Reservable LO filter wrapper. Values go through the Impl's policies, commits carry the session,
// and list-state events are forwarded to the Impl.
template <typename Impl>
class LOFilterPrimitive final : public cbak::iPrimitive, public listmodek::iListStateListener {
  public:
    using cbak::iPrimitive::operator new;
    using cbak::iPrimitive::operator delete;

    template <typename... Args>
    explicit LOFilterPrimitive(Args&&... args) : impl_(std::forward<Args>(args)...), retry_(false) {}
    ~LOFilterPrimitive() override = default;

    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(u32, const u32& id, const ConfigV1_MessageType& type,
                              const ConfigV1ki::SessionInformation& session, tStatus& status) override {
        if (status.isFatal()) return;
        if (type == kMessageCommit) {
            // As in tSulmarFilterPrimitive, a failed earlier commit forces this one; the session
            // is passed on so the Impl can start timers for its direction.
            impl_.commit(id, session, status, retry_);
        } else if (type == kMessageInitAfterFpgaLoad) {
            // restoreDefaults sets retry_ itself, hence the early return.
            restoreDefaults(status);
            return;
        } else {
            return;
        }
        retry_ = status.isFatal();
    }

    // Message 8, and what the manager runs after every FPGA load and at shutdown: defaults, then a
    // forced commit with the null session.
    void restoreDefaults(tStatus& status) {
        if (status.isFatal()) return;
        impl_.init(status);
        // The null session and kLoFilterPrimitiveId are used whatever the caller sent, so this
        // commit always passes the Impl's id check.
        impl_.commit(kLoFilterPrimitiveId, ConfigV1ki::SessionInformation::none(), status, true);
        retry_ = status.isFatal();
    }

    // Switch calls are refused only when they carry settings; an empty call succeeds.
    void ConfigV1_setSwitches(u32, const ConfigV1ki::SwitchSetting*, u32 count, tStatus& status) override {
        if (status.isNotFatal() && count != 0) cbak::reportNotSupported(status);
    }
    void ConfigV1_setReservableSwitches(u32, const ConfigV1ki::SwitchSetting*, u32 count,
                                        rfvrdreserve::ReservationClientID, tStatus& status) override {
        if (status.isNotFatal() && count != 0) cbak::reportNotSupported(status);
    }
    // Unlike the switch calls, non-reservable filter calls are refused even when empty.
    void ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting*, u32, tStatus& status) override {
        if (status.isNotFatal()) cbak::reportNotSupported(status);
    }
    void ConfigV1_setReservableFilters(u32, const ConfigV1ki::FilterSetting* settings, u32 count,
                                       rfvrdreserve::ReservationClientID client, tStatus& status) override {
        // An empty batch is accepted; a null array with a non-zero count is rejected.
        if (status.isFatal() || count == 0) return;
        if (settings == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
            const ConfigV1ki::FilterSetting& setting = settings[i];
            // isFilterComponent accepts the components of both heads. A component of the other
            // head passes this check, and deployFilterSetting then reports it as NotFound.
            if (setting.target.group != ConfigV1ki::kFilterGroup || !impl_.isFilterComponent(setting.target.component)) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
                return;
            }
            // Checks run setting by setting, so earlier settings of a batch stay deployed when a
            // later one fails.
            if (!impl_.validateFilterSetting(setting)) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
                return;
            }
            impl_.deployFilterSetting(setting, client, status);
        }
    }
    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, tStatus& status) override {
        if (status.isNotFatal()) impl_.setSettlingAfterIO(engine, setting, status);
    }

    // List-state events go straight to the Impl, whatever the status.
    void saveDeployedSettings(tStatus& status) override { impl_.saveDeployedSettings(status); }
    void restoreDeployedSettings(tStatus& status) override { impl_.restoreDeployedSettings(status); }
    void onListInitiate(tStatus& status) override { impl_.onListInitiate(status); }
    void onListAbort(tStatus& status) override { impl_.onListAbort(status); }

    Impl& impl() { return impl_; }
    bool retryFlag() const { return retry_; }

  private:
    Impl impl_;
    bool retry_;
};

}  // namespace nSulmarPrimitives


using nSulmarPrimitives::tSulmarFilterPrimitive;

// The LO common filter Impl: two reservable selects on the LO bias board, each with its own
// policy, component, uid and shared timer.
class tSulmarLOCommonFilterPrimitiveImpl final : public RFPrimitiveImplBase {
  public:
    using tLoRegs = nZR1::nLoBiasRegs::tLoBiasRegs;

    tSulmarLOCommonFilterPrimitiveImpl(u8 headIndex, tLoRegs* lo, SharedTimerManager* timers,
                                       tSulmarReservationPolicies* policies, ListenerVector& listeners,
                                       tStatus& status);
    ~tSulmarLOCommonFilterPrimitiveImpl() override;

    // Sets the policies' agreed values to the defaults and sets two bits in the cached register;
    // nothing is written to hardware.
    void init(tStatus& status);
    // Writes both agreed values into the register together and flushes once.
    void commit(u32 id, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force);
    // engine selects which shared timer count is set.
    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        nSulmarPrimitives::setSharedTimerCount(timers_, engine, setting, status);
    }
    // 127, 128, 147 and 148, whichever head this is.
    static bool isFilterComponent(u8 component) {
        return component == 127 || component == 128 || component == 147 || component == 148;
    }
    // Every value is accepted; no range check is made before deploy.
    static bool validateFilterSetting(const ConfigV1ki::FilterSetting&) { return true; }
    void deployFilterSetting(const ConfigV1ki::FilterSetting& setting, rfvrdreserve::ReservationClientID client,
                             tStatus& status);
    // Always reports not supported and returns null, since this Impl has no switches.
    RFSwitchSettings* getSwitchSetting(const ConfigV1ki::ComponentUID&, tStatus& status) {
        cbak::reportNotSupported(status);
        return nullptr;
    }
    void setComponentIds(u8 headIndex, tStatus& status);
    // filter must be 0 or 1.
    const ConfigV1ki::ComponentUID& uid(u32 filter) const { return uids_[filter]; }

  private:
    tLoRegs* lo_;
    SharedTimerManager* timers_;
    // Indexes 0 and 1 match components_ and uids_; both are null when no policy set was given.
    SuggestedSettingsPolicy* policies_[2];
    // 255 for a filter this head does not have.
    u8 components_[2];
    ConfigV1ki::ComponentUID uids_[2];
    // True once the shared timers were added; the destructor removes them only then.
    bool timersAdded_;
};

// One LO-in bank select, bits 3-0 of the Tx or Rx board's SwitchControl_LOBNK, set through
// recordFilter and written by commit.
template <typename TMap, typename TLoBank>
class tSulmarLOInFilterPrimitiveImpl final : public nQOAPALS100::tHeapObject {
  public:
    tSulmarLOInFilterPrimitiveImpl(bool tx, u8 headIndex, TMap* switches, cbak::SettlingTimerHandler* handler,
                                   bool enabled, ListenerVector& listeners, tStatus& status)
        : tx_(tx), switches_(switches), default_(0), handler_(handler), enabled_(enabled), uid_{}, recorded_(0) {
        using namespace nSulmarPrimitives;
        // Tx uses the pair 123/143, Rx the pair 126/146.
        const u8 component = tx ? componentFor(headIndex, 123, 143, status) : componentFor(headIndex, 126, 146, status);
        uid_ = uidOf(ConfigV1ki::kFilterGroup, component);
        addListener(listeners, uid_, kLOConfigFamily, tx ? kTransmitSide : kReceiveSide, kLoFilterPrimitiveId, status);
        recorded_ = default_;
    }
    virtual ~tSulmarLOInFilterPrimitiveImpl() = default;

    // Only this select's own component is accepted.
    void recordFilter(const ConfigV1ki::FilterSetting& setting, tStatus& status) {
        if (setting.target.component != uid_.component) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
            return;
        }
        recorded_ = setting.value;
    }
    // Unlike commit, init always flushes and starts the timers once the board is enabled and
    // present, even when the bank is unchanged.
    void init(tStatus& status) {
        if (status.isFatal()) return;
        recorded_ = default_;
        // A disabled or absent board keeps only the recorded default.
        if (!enabled_ || switches_ == nullptr) return;
        insert();
        switches_->SwitchControl_LOBNK.flush(status, true);
        nSulmarPrimitives::startHandlerTimers(handler_, uid_, status);
    }
    // force comes from the wrapper's retry flag, or is true on initialisation.
    void commit(u32, tStatus& status, bool force) {
        if (status.isFatal() || !enabled_ || switches_ == nullptr) return;
        // old is masked to 4 bits but recorded_ is not, so a recorded value above 15 counts as
        // changed at every commit.
        const u32 old = switches_->SwitchControl_LOBNK.value & kBankMask;
        insert();
        if (!nSulmarPrimitives::flushIf(switches_->SwitchControl_LOBNK, force, status)) return;
        if (force || recorded_ != old) nSulmarPrimitives::startHandlerTimers(handler_, uid_, status);
    }
    void setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        nSulmarPrimitives::setHandlerSettling(handler_, setting, status);
    }
    const ConfigV1ki::ComponentUID& uid() const { return uid_; }
    u32 recorded() const { return recorded_; }

  private:
    static constexpr u32 kBankMask = 0xF;
    void insert() {
        // Only the low 4 bits are written; for example, a recorded 0x13 selects bank 3.
        const auto bank = static_cast<TLoBank>(recorded_ & kBankMask);
        nSulmarPrimitives::putField(switches_->SwitchControl_LOBNK, 0, kBankMask, static_cast<u32>(bank));
    }

    bool tx_;
    TMap* switches_;
    // Always 0; construction and init reset recorded_ to it.
    u32 default_;
    cbak::SettlingTimerHandler* handler_;
    bool enabled_;
    ConfigV1ki::ComponentUID uid_;
    u32 recorded_;
};

// The RF-out and RF-in filters: fields of one RF-path register, each with a record, plus a group
// record whose settling setting is copied to every field.
class tSulmarRFFilterImpl : public nQOAPALS100::tHeapObject {
  public:
    // The largest field count of a layout: RF-out uses 4, RF-in uses 3.
    static constexpr u32 kMaxElements = 4;
    // One field of the RF-path register: the component pair chosen by head index, then bit
    // position and mask. For example, the first RF-out field holds a value's low 8 bits at bits
    // 31-24.
    struct tField {
        u8 head0;
        u8 head1;
        u8 shift;
        u32 mask;
    };
    // Describes one board's filters: field count, fields, the group's component pair, the listener
    // side and the listener registration order.
    struct tLayout {
        u32 elements;
        tField fields[kMaxElements];  // in commit order
        u8 group0;
        u8 group1;
        u32 listenerSide;
        u8 registration[kMaxElements];  // element indexes in registration order
    };

    virtual ~tSulmarRFFilterImpl() = default;
    void recordFilter(const ConfigV1ki::FilterSetting& setting, tStatus& status);
    void init(tStatus& status);
    void commit(u32 id, tStatus& status, bool force);
    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    nSulmarPrimitives::RFFilterSettings* getSetting(u8 component);
    // Silently ignores an unknown component, unlike recordFilter.
    void setSettingValue(u8 component, u32 value) {
        if (nSulmarPrimitives::RFFilterSettings* r = getSetting(component)) r->value = value;
    }
    // element must be below the layout's element count.
    const nSulmarPrimitives::RFFilterSettings& record(u32 element) const { return records_[element]; }
    const nSulmarPrimitives::RFFilterSettings& groupRecord() const { return group_; }

  protected:
    tSulmarRFFilterImpl(const tLayout& layout, u8 headIndex, arm::tCachedRecord<u32>* reg,
                        cbak::SettlingTimerHandler* handler, bool enabled, ListenerVector& listeners, tStatus& status);
    // Called only when enabled_ is set and the register exists.
    virtual void flushRegister(bool force, tStatus& status) = 0;

    // Held by reference, so the layout must outlive the Impl; the derived class passes one of the
    // namespace-scope layouts.
    const tLayout& layout_;
    // Null when the board is absent, in which case commit does nothing.
    arm::tCachedRecord<u32>* reg_;
    cbak::SettlingTimerHandler* handler_;
    bool enabled_;
    nSulmarPrimitives::RFFilterSettings records_[kMaxElements];
    // Its value is recorded but never written; its component only steers settling.
    nSulmarPrimitives::RFFilterSettings group_;
};

// The layout of the RF-out filters (Tx board) and of the RF-in filters (Rx board).
const tSulmarRFFilterImpl::tLayout& rfFilterLayout(const nZR1::nTxBiasSwitchesRegMap::tTxBiasSwitchesRegMap*);
const tSulmarRFFilterImpl::tLayout& rfFilterLayout(const nZR1::nRxBiasSwitchesRegMap::tRxBiasSwitchesRegMap*);

// The RF filters of one board's RF-path register.
template <typename TSwitches>
class tSulmarRFFilterImplFor final : public tSulmarRFFilterImpl {
  public:
    // A null board gives a null register, while rfFilterLayout still picks the layout by pointer
    // type.
    tSulmarRFFilterImplFor(u8 headIndex, TSwitches* switches, cbak::SettlingTimerHandler* handler, bool enabled,
                           ListenerVector& listeners, tStatus& status)
        : tSulmarRFFilterImpl(rfFilterLayout(switches), headIndex,
                              switches == nullptr ? nullptr : &switches->SwitchControl_RfPath, handler, enabled,
                              listeners, status),
          switches_(switches) {}

  private:
    // switches_ is non-null here: with no board, reg_ is null and commit returns before flushing.
    void flushRegister(bool force, tStatus& status) override { switches_->SwitchControl_RfPath.flush(status, force); }
    TSwitches* switches_;
};

using tSulmarRFOutFilterPrimitiveImpl = tSulmarRFFilterImplFor<nZR1::nTxBiasSwitchesRegMap::tTxBiasSwitchesRegMap>;
using tSulmarRFInFilterPrimitiveImpl = tSulmarRFFilterImplFor<nZR1::nRxBiasSwitchesRegMap::tRxBiasSwitchesRegMap>;

using tSulmarTxLOInFilterImpl =
    tSulmarLOInFilterPrimitiveImpl<nZR1::nTxBiasSwitchesRegMap::tTxBiasSwitchesRegMap,
                                   nZR1::nTxBiasSwitchesRegMap::nTxBiasSwitchesRegMap::tBiasSwitches_LOBNK>;
using tSulmarRxLOInFilterImpl =
    tSulmarLOInFilterPrimitiveImpl<nZR1::nRxBiasSwitchesRegMap::tRxBiasSwitchesRegMap,
                                   nZR1::nRxBiasSwitchesRegMap::nRxBiasSwitchesRegMap::tBiasSwitches_LOBNK>;
using tSulmarTxLOInFilterPrimitive = tSulmarFilterPrimitive<tSulmarTxLOInFilterImpl>;
using tSulmarRxLOInFilterPrimitive = tSulmarFilterPrimitive<tSulmarRxLOInFilterImpl>;
using tSulmarRFOutFilterPrimitive = tSulmarFilterPrimitive<tSulmarRFOutFilterPrimitiveImpl>;
using tSulmarRFInFilterPrimitive = tSulmarFilterPrimitive<tSulmarRFInFilterPrimitiveImpl>;
using tSulmarLOCommonFilterPrimitive = nSulmarPrimitives::LOFilterPrimitive<tSulmarLOCommonFilterPrimitiveImpl>;

}  // namespace nVEXAK000
