// nVEXAK000::tHeadPrimitiveManagerBase: what the primitive managers of the accessory heads share. Each
// keeps its primitives in one registry (PrimitiveManagerCommon) and routes the composite manager's
// switch settings, messages and settling times to the primitive named by the component; a head has no
// clock chip of its own. A manager derives from it, creates its primitives on the first board
// initialisation (then sets created_) and overrides what its board answers differently.
#pragma once

#include <utility>

#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/framework/i_primitive_manager.h"
#include "core/primitives/framework/primitive_manager_common.h"

namespace nVEXAK000 {

// Allocates (status-taking) and constructs one primitive, the listener list and the status last in its
// constructor's arguments, and registers it with common: the registered primitive, or nullptr with
// nothing left behind (a primitive half registered is taken back whole, so a later attempt builds and
// registers it again).
template <typename TPrimitive, typename... Args>
TPrimitive* createRegisteredPrimitive(PrimitiveManagerCommon& common, tStatus& status, Args&&... args) {
    if (status.isFatal()) return nullptr;
    qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
    TPrimitive* primitive =
        nQOAPALS100::createObject<TPrimitive>(status, std::forward<Args>(args)..., listeners, status);
    if (primitive == nullptr) return nullptr;
    if (status.isFatal()) {
        nQOAPALS100::destroyObject(primitive);
        return nullptr;
    }
    common.addPrimitive(primitive, listeners, status);
    if (status.isFatal()) {
        common.removePrimitive(primitive);
        nQOAPALS100::destroyObject(primitive);
        return nullptr;
    }
    return primitive;
}

class tHeadPrimitiveManagerBase : public iPrimitiveManager {
  public:
    tHeadPrimitiveManagerBase(const tHeadPrimitiveManagerBase&) = delete;
    tHeadPrimitiveManagerBase& operator=(const tHeadPrimitiveManagerBase&) = delete;

    const ComponentUIDs& getComponentUIDs(tStatus& status) override;
    void configureClockChip(tStatus& status) override;
    void sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count, const ConfigV1_MessageType& type,
                     const ConfigV1ki::SessionInformation& session, tStatus& status) override;
    void setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status) override;
    void setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                               rfvrdreserve::ReservationClientID client, tStatus& status) override;
    // Each setting's target primitive takes its settling time; a null list with a count is -52005.
    void setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting* settings, u32 count,
                            tStatus& status) override;

    bool created() const { return created_; }
    PrimitiveManagerCommon& common() { return common_; }

  protected:
    // owner: what the registry names as the primitives' owner (the head's identity).
    explicit tHeadPrimitiveManagerBase(const void* owner);
    ~tHeadPrimitiveManagerBase() override;

    bool created_;
    PrimitiveManagerCommon common_;
};

}  // namespace nVEXAK000
