// nVEXAK000::PrimitiveManagerCommon: the registry and dispatcher that every board's primitive manager
// embeds. It knows which primitive answers to which ComponentUID, which primitives listen to which
// configuration messages, and delivers settings one at a time, in list order, to the richest form of
// each operation that the target primitive implements. It owns no primitive: the board manager keeps
// each registered primitive alive for as long as the registry holds it.
#pragma once

#include "core/platform/containers/map.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/primitives/framework/i_primitive.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// Message groups: the kind argument of sendMessage and the kind field of a listener entry.
constexpr u32 kBasecardConfigMessages = 1;
constexpr u32 kRfConfigMessages = 2;
constexpr u32 kLoConfigMessages = 3;

class PrimitiveManagerCommon : public nQOAPALS100::tHeapObject {
  public:
    using PrimitiveList = qohtl::Vector<cbak::iPrimitive*>;
    using ListenerEntries = qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;

    // The listeners of one setting id, in registration order and without duplicates.
    struct SettingsListenerMapElement {
        u32 _key;
        PrimitiveList listeners;
        qoitl_RBNode _mapNode;
    };
    using ListenerMap = qoitl::Map<u32, SettingsListenerMapElement, &SettingsListenerMapElement::_key,
                                   &SettingsListenerMapElement::_mapNode>;

    // owner: given by the constructing board manager, kept and not used here.
    explicit PrimitiveManagerCommon(const void* owner);
    virtual ~PrimitiveManagerCommon();
    PrimitiveManagerCommon(const PrimitiveManagerCommon&) = delete;
    PrimitiveManagerCommon& operator=(const PrimitiveManagerCommon&) = delete;

    // Registers the primitive under every non-empty identifier of the entries and as listener of the
    // messages they name. -52005 null primitive; -52003 identifier held by another primitive or listener
    // index 2 or more; -52000 allocation. Entries registered before a failure stay registered.
    void addPrimitive(cbak::iPrimitive* primitive, const ListenerEntries& entries, tStatus& status);
    // Undoes every registration of the primitive (identifiers, listeners, broadcast); what a board manager
    // calls before it destroys a primitive the registry may still hold, e.g. one whose registration failed.
    void removePrimitive(cbak::iPrimitive* primitive);
    // Appends the primitive to the listeners of every basecard configuration message (no duplicate test).
    void addBroadcastListener(cbak::iPrimitive* primitive, tStatus& status);
    // The registered primitive, or null with -52006.
    cbak::iPrimitive* getPrimitive(const ConfigV1ki::ComponentUID& uid, tStatus& status) const;
    // Every identifier registered, in registration order.
    const qohtl::Vector<ConfigV1ki::ComponentUID>& getComponentUIDs() const { return componentUIDs_; }

    // Delivers a message of group kind (1 basecard, 2 RF, 3 LO) with each id of the list to its
    // listeners. -52003 for an instance of 2 or more on kinds 2 and 3, -52006 for another kind.
    void sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count,
                     const ConfigV1_MessageType& type, const ConfigV1ki::SessionInformation& session,
                     tStatus& status);

    void setGains(const ConfigV1ki::GainSetting* settings, u32 count,
                  rfvrdreserve::ReservationClientID client, tStatus& status);
    void setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status);
    void setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                               rfvrdreserve::ReservationClientID client, tStatus& status);
    void setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status);
    void setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                              rfvrdreserve::ReservationClientID client, tStatus& status);

    // value 0 and -52002.
    void getStatusValue(i32& value, tStatus& status);
    // The manager defaults of the same names: -52006.
    void notFoundA(u32, u32, void*, tStatus& status);
    void notFoundB(u32, u32, void*, tStatus& status);
    void notFoundC(u32, u32, void*, tStatus& status);

    const void* owner() const { return owner_; }
    // The listeners of one message group and instance for one id (tests and diagnostics).
    const PrimitiveList& listenersOf(u32 kind, u32 instance, u32 id) const;

  private:
    static constexpr u32 kListenerMapCount = 4;

    void addSettingsListener(cbak::iPrimitive* primitive, u32 mapIndex, u32 settingId, tStatus& status);
    void removeFromListenerMaps(cbak::iPrimitive* primitive);
    ListenerMap* listenerMapFor(u32 kind, u32 instance);
    const ListenerMap* listenerMapFor(u32 kind, u32 instance) const {
        return const_cast<PrimitiveManagerCommon*>(this)->listenerMapFor(kind, instance);
    }
    static void deliver(cbak::iPrimitive* listener, u32 instance, u32 id, const ConfigV1_MessageType& type,
                        const ConfigV1ki::SessionInformation& session, tStatus& status);

    const void* owner_;
    qohtl::Vector<ConfigV1ki::ComponentUID> componentUIDs_;
    qohtl::Map<ConfigV1ki::ComponentUID, cbak::iPrimitive*> primitives_;
    ListenerMap listenerMaps_[kListenerMapCount];
    PrimitiveList broadcastListeners_;
    PrimitiveList noListeners_;
};

}  // namespace nVEXAK000
