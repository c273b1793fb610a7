// nVEXAK000::RFGainPrimitive<Impl>: turns a gain block's Impl (rf_primitive_impl.h) into a primitive
// and a list-state listener. Settings are validated here and recorded by the Impl; messages 6 and 1
// commit them (first only the attenuations that rise or stay, then all), message 8 re-initialises
// after an FPGA load. A force flag, set after every commit that failed and after a list abort, makes
// the next commit rewrite the hardware in full.
#pragma once

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/templates/rf_primitive_wrapper.h"

namespace nVEXAK000 {

template <typename Impl>
class RFGainPrimitive : public RFPrimitiveWrapper<Impl> {
    static_assert(GainPrimitiveImpl<Impl>,
                  "a gain Impl offers init, commit, isValidGain, setGain, "
                  "findSwitchSetting, setSettlingAfterIO and the list-state operations");
    using Base = RFPrimitiveWrapper<Impl>;
    using Base::force_;
    using Base::impl_;
    using Base::targetId_;

  public:
    // targetId: the message target id the primitive listens under (4 for the basecard's gains).
    using Base::Base;
    ~RFGainPrimitive() override = default;

    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(u32, const u32& id, const ConfigV1_MessageType& type,
                              const ConfigV1ki::SessionInformation& session,
                              nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        if (type == kMessageCommit || type == kMessageCommitFirstPass) {
            impl_.commit(id, type, session, status, force_);
            force_ = status.isFatal();
        } else if (type == kMessageInitAfterFpgaLoad) {
            initBoardAfterFPGALoad(status);
        }
    }

    void ConfigV1_setSwitches(u32, const ConfigV1ki::SwitchSetting* settings, u32 count,
                              nQOAPALS100::tStatus& status) override {
        if (status.isFatal() || count == 0) return;
        if (settings == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        for (u32 i = 0; i < count; ++i) {
            const ConfigV1ki::SwitchSetting& setting = settings[i];
            if (setting.target.group != ConfigV1ki::kSwitchGroup) {
                QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
                return;
            }
            RFSwitchSettings* entry =
                impl_.findSwitchSetting(switchSettingKey(setting.target.component), status);
            if (entry == nullptr) {
                QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
                return;
            }
            entry->value = setting.value;
        }
    }

    void ConfigV1_setReservableSwitches(u32 instance, const ConfigV1ki::SwitchSetting* settings, u32 count,
                                        rfvrdreserve::ReservationClientID,
                                        nQOAPALS100::tStatus& status) override {
        ConfigV1_setSwitches(instance, settings, count, status);
    }

    using cbak::iPrimitive::ConfigV1_setGains;
    void ConfigV1_setGains(u32, const ConfigV1ki::GainSetting* settings, u32 count,
                           rfvrdreserve::ReservationClientID client, nQOAPALS100::tStatus& status) override {
        if (status.isFatal() || count == 0) return;
        if (settings == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
            const ConfigV1ki::GainSetting& setting = settings[i];
            if (setting.target.group != ConfigV1ki::kGainGroup) {
                QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
                return;
            }
            if (!impl_.isValidGain(setting.value, status) || status.isFatal()) {
                QO_SET_STATUS(status, cbak::kPrimitiveMissing);
                return;
            }
            impl_.setGain(setting, client, status);
        }
    }

    // After an abort the hardware may hold list values: the next commit rewrites everything.
    void onListAbort(nQOAPALS100::tStatus& status) override {
        impl_.onListAbort(status);
        force_ = true;
    }

    // Board initialisation, return to defaults and message 8: power-on values, then both commit passes
    // forced with the null session. Each Impl operation tests the status itself.
    void initBoardAfterFPGALoad(nQOAPALS100::tStatus& status) {
        const ConfigV1ki::SessionInformation none = ConfigV1ki::SessionInformation::none();
        impl_.init(status);
        impl_.commit(targetId_, kMessageCommitFirstPass, none, status, true);
        impl_.commit(targetId_, kMessageCommit, none, status, true);
        force_ = status.isFatal();
    }
};

}  // namespace nVEXAK000
