// nVEXAK000::RFPrimitiveWrapper<Impl>: the common head of the gain and switch wrapper templates
// (rf_gain_primitive.h, rf_switch_primitive.h): one object that is both a primitive and a list-state
// listener, holding its Impl built in place, the message target id it listens under and the force flag
// that makes the next commit rewrite the hardware in full. Messages and settings are the wrappers' own.
#pragma once

#include <utility>

#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/templates/rf_primitive_impl.h"

namespace nVEXAK000 {

// Message types the wrapper templates act on.
constexpr ConfigV1_MessageType kMessageCommit = 1;
constexpr ConfigV1_MessageType kMessageCommitFirstPass = 6;
constexpr ConfigV1_MessageType kMessageInitAfterFpgaLoad = 8;

template <typename Impl>
class RFPrimitiveWrapper : public cbak::iPrimitive, public listmodek::iListStateListener {
  public:
    // Both bases come from the common heap base: the object is allocated and freed once, through this.
    using cbak::iPrimitive::operator new;
    using cbak::iPrimitive::operator delete;

    // The Impl is built in place from the remaining arguments.
    template <typename... ImplArgs>
    explicit RFPrimitiveWrapper(u32 targetId, ImplArgs&&... implArgs)
        : targetId_(targetId), impl_(std::forward<ImplArgs>(implArgs)...), force_(false) {}
    ~RFPrimitiveWrapper() override = default;

    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting,
                            nQOAPALS100::tStatus& status) override {
        impl_.setSettlingAfterIO(ioKind, setting, status);
    }

    void saveDeployedSettings(nQOAPALS100::tStatus& status) override { impl_.saveDeployedSettings(status); }
    void restoreDeployedSettings(nQOAPALS100::tStatus& status) override {
        impl_.restoreDeployedSettings(status);
    }
    void onListInitiate(nQOAPALS100::tStatus& status) override { impl_.onListInitiate(status); }
    void onListAbort(nQOAPALS100::tStatus& status) override { impl_.onListAbort(status); }

    u32 targetId() const { return targetId_; }
    Impl& impl() { return impl_; }
    const Impl& impl() const { return impl_; }
    bool forceFlag() const { return force_; }
    void setForceFlag(bool force) { force_ = force; }
    listmodek::iListStateListener* asListStateListener() { return this; }
    cbak::iPrimitive* asPrimitive() { return this; }

  protected:
    u32 targetId_;
    Impl impl_;
    bool force_;
};

}  // namespace nVEXAK000
