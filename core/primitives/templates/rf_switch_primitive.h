// nVEXAK000::RFSwitchPrimitive<Impl>: turns a switch block's Impl (rf_primitive_impl.h) into a
// primitive and a list-state listener. Switch positions are accepted only in the reservable form (the
// client is what the reservation policies check); messages 1 and 6 commit, message 8 re-initialises and
// commits with force. RFSwitchPrimitiveInternalCommit<Impl> is the same block committed by another part
// (it ignores every message; that part calls the Impl and keeps the force flag itself).
#pragma once

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/templates/rf_primitive_wrapper.h"

namespace nVEXAK000 {

template <typename Impl>
class RFSwitchPrimitive : public RFPrimitiveWrapper<Impl> {
    static_assert(SwitchPrimitiveImpl<Impl>,
                  "a switch Impl offers init, commit, setSwitch, setSettlingAfterIO "
                  "and the list-state operations");
    using Base = RFPrimitiveWrapper<Impl>;
    using Base::force_;
    using Base::impl_;
    using Base::targetId_;

  public:
    // targetId: the message target id the primitive listens under (1 for the basecard's switches).
    using Base::Base;
    ~RFSwitchPrimitive() override = default;

    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(u32, const u32& id, const ConfigV1_MessageType& type,
                              const ConfigV1ki::SessionInformation& session,
                              nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        if (type == kMessageCommit || type == kMessageCommitFirstPass) {
            impl_.commit(id, session, status, force_);
            force_ = status.isFatal();
        } else if (type == kMessageInitAfterFpgaLoad) {
            reinitialiseAndCommit(status);
        }
    }

    void ConfigV1_checkStatus(u32 instance, i32& result, nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        ConfigV1ki::CheckStatusContext context{};
        context.flag = 0;
        ConfigV1_checkStatusWithContext(instance, result, context, status);
    }

    void ConfigV1_checkStatusWithContext(u32, i32&, ConfigV1ki::CheckStatusContext&,
                                         nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        cbak::reportNotSupported(status);
    }

    // Positions go through the reservable form only.
    void ConfigV1_setSwitches(u32, const ConfigV1ki::SwitchSetting*, u32,
                              nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        cbak::reportNotSupported(status);
    }

    void ConfigV1_setReservableSwitches(u32, const ConfigV1ki::SwitchSetting* settings, u32 count,
                                        rfvrdreserve::ReservationClientID client,
                                        nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        if (count == 0 || settings == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) impl_.setSwitch(settings[i], client, status);
    }

    // Message 8, and what the board manager runs on its switches when it initialises the board and when
    // it returns to defaults: power-on positions, one commit forced with the null session.
    void reinitialiseAndCommit(nQOAPALS100::tStatus& status) {
        impl_.init(status);
        impl_.commit(targetId_, ConfigV1ki::SessionInformation::none(), status, true);
        force_ = status.isFatal();
    }
};

template <typename Impl>
class RFSwitchPrimitiveInternalCommit : public RFSwitchPrimitive<Impl> {
  public:
    using RFSwitchPrimitive<Impl>::RFSwitchPrimitive;
    ~RFSwitchPrimitiveInternalCommit() override = default;

    using RFSwitchPrimitive<Impl>::ConfigV1_sendMessage;
    // The committing part decides when this block is written: messages change nothing.
    void ConfigV1_sendMessage(u32, const u32&, const ConfigV1_MessageType&,
                              const ConfigV1ki::SessionInformation&, nQOAPALS100::tStatus&) override {}
};

}  // namespace nVEXAK000
