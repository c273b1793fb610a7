/*
 * Keeps a registry from component identifiers to primitives, plus listener lists for configuration
 * messages, and forwards messages and settings to those primitives. addPrimitive fills
 * componentUIDs_ and primitives_ in step and files the primitive under setting ids in four
 * listener maps: two RF instances, then two LO instances. removePrimitive undoes all of this.
 * sendMessage finds listeners through listenersOf and hands each one to deliver, which calls the
 * richest sendMessage form that listener overrides. The set* methods go through dispatchEach,
 * which resolves each setting's target and calls it with that one setting; most status-taking
 * methods return at once when the status already holds a fatal error.
 */
#include "core/primitives/framework/primitive_manager_common.h"

#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

using cbak::iPrimitive;
using Op = iPrimitive::Operation;

namespace {

// Which operation of a primitive a setting dispatcher calls: the richer form when the primitive
// implements it, else the plainer one, else "not supported".
enum class Form { Rich, Plain, None };

// setSwitches and setFilters pass the same operation as both rich and plain, so for them the
// result is only Rich or None, and their lambdas can ignore the form.
Form pickForm(const iPrimitive& primitive, Op rich, Op plain) {
    if (primitive.overrides(rich)) return Form::Rich;
    if (primitive.overrides(plain)) return Form::Plain;
    return Form::None;
}

// One setting at a time, in list order: look up the target, call the picked form with that setting
// alone. The first failure leaves the rest undelivered.
template <typename Setting, typename Call>
void dispatchEach(const PrimitiveManagerCommon& registry, const Setting* settings, u32 count, Op rich,
                  Op plain, Call call, tStatus& status) {
    if (status.isFatal()) return;
    // A null list is refused even when count is 0, because this test comes before the loop.
    if (settings == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        // An unknown target makes getPrimitive report kPrimitiveNotFound, and settings before it
        // stay applied: with three settings whose second target is unregistered, only the first
        // reaches its primitive.
        iPrimitive* primitive = registry.getPrimitive(settings[i].target, status);
        if (primitive == nullptr) return;
        const Form form = pickForm(*primitive, rich, plain);
        if (form == Form::None) {
            cbak::reportNotSupported(status);
            return;
        }
        // The callback gets a pointer to this one element and passes a count of 1, so a primitive
        // never sees the rest of the caller's list.
        call(*primitive, form, &settings[i], status);
        // Only a fatal status stops the loop; non-fatal warnings let the remaining settings go
        // out.
        if (status.isFatal()) return;
    }
}

// Compares pointers one by one; addSettingsListener uses it to keep each setting's listener list
// free of duplicates.
bool contains(const PrimitiveManagerCommon::PrimitiveList& list, const iPrimitive* primitive) {
    for (const iPrimitive* entry : list) {
        if (entry == primitive) return true;
    }
    return false;
}

void removeAll(PrimitiveManagerCommon::PrimitiveList& list, const iPrimitive* primitive) {
    // Walks from the end so that an erase only shifts entries already visited. For [A, B, A] and
    // A: i = 2 erases, i = 1 keeps B, i = 0 erases, leaving [B].
    for (u64 i = list.size(); i-- > 0;) {
        if (list[i] == primitive) list.erase(i);
    }
}

}  // namespace

// The owner pointer is only stored for owner(); nothing here reads it.
PrimitiveManagerCommon::PrimitiveManagerCommon(const void* owner) : owner_(owner) {}

// Only the map elements are owned and freed here; the primitives they list are not destroyed.
PrimitiveManagerCommon::~PrimitiveManagerCommon() {
    for (ListenerMap& map : listenerMaps_) {
        while (SettingsListenerMapElement* element = map.first()) {
            map.erase(element);
            nQOAPALS100::destroyObject(element);
        }
    }
}

// Maps 0 and 1 belong to RF instances 0 and 1, and maps 2 and 3 to LO instances 0 and 1, so LO
// instance 1 gives index 3. Basecard and unknown kinds get null, because basecard listeners live
// in broadcastListeners_.
PrimitiveManagerCommon::ListenerMap* PrimitiveManagerCommon::listenerMapFor(u32 kind, u32 instance) {
    // Two maps per group: an instance of 2 or more has none (never index past them).
    if (instance >= 2) return nullptr;
    if (kind == kRfConfigMessages) return &listenerMaps_[instance];
    if (kind == kLoConfigMessages) return &listenerMaps_[2 + instance];
    return nullptr;
}

void PrimitiveManagerCommon::addPrimitive(iPrimitive* primitive, const ListenerEntries& entries,
                                          tStatus& status) {
    if (status.isFatal()) return;
    if (primitive == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    for (const iPrimitive::PrimitiveListenerData& entry : entries) {
        // An entry with an empty identifier registers no identifier but can still add listeners
        // below.
        if (!entry.uid.isNone()) {
            iPrimitive* const* holder = primitives_.findValue(entry.uid);
            // Registering the same primitive again under an identifier it already holds is
            // accepted and adds nothing.
            if (holder != nullptr && *holder != primitive) {
                QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
                return;
            }
            if (holder == nullptr) {
                // The identifier is appended before the map insert, so the rollback only has to
                // drop the last element to keep componentUIDs_ and primitives_ in step.
                componentUIDs_.push_back(entry.uid, status);
                if (status.isFatal()) return;
                primitives_.insert_helper(entry.uid, primitive, status);
                if (status.isFatal()) {
                    // The identifier is listed only while it leads somewhere.
                    componentUIDs_.truncate(componentUIDs_.size() - 1);
                    return;
                }
            }
        }
        // Other kinds, basecard included, add no listener here; basecard listening goes through
        // addBroadcastListener.
        if (entry.kind == kRfConfigMessages || entry.kind == kLoConfigMessages) {
            if (entry.index >= 2) {
                QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
                return;
            }
            // RF entries use maps 0 and 1, and LO entries use maps 2 and 3: an LO entry with index
            // 1 lands in map 3.
            const u32 mapIndex = (entry.kind == kRfConfigMessages ? 0 : 2) + entry.index;
            addSettingsListener(primitive, mapIndex, entry.settingId, status);
            if (status.isFatal()) return;
        }
    }
}

void PrimitiveManagerCommon::addSettingsListener(iPrimitive* primitive, u32 mapIndex, u32 settingId,
                                                 tStatus& status) {
    if (status.isFatal()) return;
    // Guards the fixed array of four maps against an index past its end.
    if (mapIndex >= kListenerMapCount) {
        QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
        return;
    }
    ListenerMap& map = listenerMaps_[mapIndex];
    // An existing element gets the primitive appended only if it is absent; a push_back failure is
    // left in status exactly as the vector reports it.
    if (SettingsListenerMapElement* element = map.find(settingId)) {
        if (!contains(element->listeners, primitive)) element->listeners.push_back(primitive, status);
        return;
    }
    // A separate status gathers creation and push errors, so any failure reaches the caller as
    // kPrimitiveDuplicate. The element is destroyed before it is inserted, so the map never holds
    // an element with an empty listener list.
    tStatus local;
    SettingsListenerMapElement* element = nQOAPALS100::createObject<SettingsListenerMapElement>(
        local, SettingsListenerMapElement{settingId, {}, {}});
    if (element != nullptr) element->listeners.push_back(primitive, local);
    if (local.isFatal() || element == nullptr) {
        nQOAPALS100::destroyObject(element);
        QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
        return;
    }
    map.insert(element);
}

void PrimitiveManagerCommon::removeFromListenerMaps(iPrimitive* primitive) {
    for (ListenerMap& map : listenerMaps_) {
        SettingsListenerMapElement* element = map.first();
        while (element != nullptr) {
            // The successor is taken before a possible erase, because once the element is erased
            // and destroyed there is nothing left to step from.
            SettingsListenerMapElement* next = map.next(element);
            removeAll(element->listeners, primitive);
            // Keeps the rule that every element has at least one listener, the same rule
            // addSettingsListener keeps.
            if (element->listeners.empty()) {
                map.erase(element);
                nQOAPALS100::destroyObject(element);
            }
            element = next;
        }
    }
}

void PrimitiveManagerCommon::removePrimitive(iPrimitive* primitive) {
    if (primitive == nullptr) return;
    // Walks backwards because erase shifts later identifiers down. Only identifiers whose map
    // entry points to this primitive are dropped, so an identifier held by another primitive
    // stays.
    for (u64 i = componentUIDs_.size(); i-- > 0;) {
        iPrimitive* const* holder = primitives_.findValue(componentUIDs_[i]);
        if (holder != nullptr && *holder == primitive) {
            primitives_.erase(componentUIDs_[i]);
            componentUIDs_.erase(i);
        }
    }
    // The listener lists are cleared whether or not the primitive held any identifier, because
    // listeners can be added by entries with an empty identifier.
    removeFromListenerMaps(primitive);
    removeAll(broadcastListeners_, primitive);
}

void PrimitiveManagerCommon::addBroadcastListener(iPrimitive* primitive, tStatus& status) {
    if (status.isFatal()) return;
    // There is no duplicate test, so a primitive added twice receives each basecard message twice.
    broadcastListeners_.push_back(primitive, status);
}

iPrimitive* PrimitiveManagerCommon::getPrimitive(const ConfigV1ki::ComponentUID& uid, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    iPrimitive* const* holder = primitives_.findValue(uid);
    if (holder == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return nullptr;
    }
    return *holder;
}

const PrimitiveManagerCommon::PrimitiveList& PrimitiveManagerCommon::listenersOf(u32 kind, u32 instance,
                                                                                 u32 id) const {
    // Basecard messages go to every broadcast listener, whatever the instance and id.
    if (kind == kBasecardConfigMessages) return broadcastListeners_;
    const ListenerMap* map = listenerMapFor(kind, instance);
    // An unknown kind, an instance of 2 or more, or an id nobody listens to yields the empty
    // noListeners_, so callers just loop zero times.
    if (map == nullptr) return noListeners_;
    const SettingsListenerMapElement* element = map->find(id);
    // The reference points into the map element, so it stays valid only until
    // removeFromListenerMaps destroys that element.
    return element != nullptr ? element->listeners : noListeners_;
}

void PrimitiveManagerCommon::deliver(iPrimitive* listener, u32 instance, u32 id,
                                     const ConfigV1_MessageType& type,
                                     const ConfigV1ki::SessionInformation& session, tStatus& status) {
    // Forms are tried from the one with most context down: session and instance, then instance,
    // then id and type alone.
    if (listener->overrides(Op::SendMessageWithSession)) {
        listener->ConfigV1_sendMessage(instance, id, type, session, status);
    } else if (listener->overrides(Op::SendMessageWithInstance)) {
        listener->ConfigV1_sendMessage(instance, id, type, status);
    } else if (listener->overrides(Op::SendMessage)) {
        listener->ConfigV1_sendMessage(id, type, status);
    } else {
        cbak::reportNotSupported(status);
    }
}

void PrimitiveManagerCommon::sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count,
                                         const ConfigV1_MessageType& type,
                                         const ConfigV1ki::SessionInformation& session, tStatus& status) {
    // An empty list returns before any check, so count 0 succeeds even with an unknown kind or
    // null ids.
    if (status.isFatal() || count == 0) return;
    if (kind != kBasecardConfigMessages && kind != kRfConfigMessages && kind != kLoConfigMessages) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    // A user's instance picks one of two listener maps: anything else is refused before it indexes.
    if (kind != kBasecardConfigMessages && instance >= 2) {
        QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
        return;
    }
    if (ids == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        // The lookup runs per id, so an id nobody listens to is skipped without any status.
        const PrimitiveList& listeners = listenersOf(kind, instance, ids[i]);
        for (u64 j = 0; j < listeners.size(); ++j) {
            iPrimitive* listener = listeners[j];
            // A null entry in a listener list ends the whole send with kPrimitiveDuplicate.
            if (listener == nullptr) {
                QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
                return;
            }
            deliver(listener, instance, ids[i], type, session, status);
        }
        // The status is checked once per id, after that id's whole listener list has been walked.
        if (status.isFatal()) return;
    }
}

void PrimitiveManagerCommon::setGains(const ConfigV1ki::GainSetting* settings, u32 count,
                                      rfvrdreserve::ReservationClientID client, tStatus& status) {
    dispatchEach(
        *this, settings, count, Op::SetGainsWithClient, Op::SetGains,
        [client](iPrimitive& primitive, Form form, const ConfigV1ki::GainSetting* one, tStatus& s) {
            if (form == Form::Rich) {
                // Only primitives that override SetGainsWithClient receive the client; the plain
                // form drops it.
                primitive.ConfigV1_setGains(0, one, 1, client, s);
            } else {
                primitive.ConfigV1_setGains(0, one, 1, s);
            }
        },
        status);
}

void PrimitiveManagerCommon::setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                                         tStatus& status) {
    // A primitive that lacks SetSwitches gets a not-supported report, because there is no fallback
    // form.
    dispatchEach(
        *this, settings, count, Op::SetSwitches, Op::SetSwitches,
        [](iPrimitive& primitive, Form, const ConfigV1ki::SwitchSetting* one, tStatus& s) {
            primitive.ConfigV1_setSwitches(0, one, 1, s);
        },
        status);
}

void PrimitiveManagerCommon::setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                                                   rfvrdreserve::ReservationClientID client,
                                                   tStatus& status) {
    dispatchEach(
        *this, settings, count, Op::SetReservableSwitches, Op::SetSwitches,
        [client](iPrimitive& primitive, Form form, const ConfigV1ki::SwitchSetting* one, tStatus& s) {
            // A primitive without the reservable form falls back to plain setSwitches and receives
            // no client.
            if (form == Form::Rich) {
                primitive.ConfigV1_setReservableSwitches(0, one, 1, client, s);
            } else {
                primitive.ConfigV1_setSwitches(0, one, 1, s);
            }
        },
        status);
}

void PrimitiveManagerCommon::setFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                                        tStatus& status) {
    dispatchEach(
        *this, settings, count, Op::SetFilters, Op::SetFilters,
        [](iPrimitive& primitive, Form, const ConfigV1ki::FilterSetting* one, tStatus& s) {
            primitive.ConfigV1_setFilters(0, one, 1, s);
        },
        status);
}

void PrimitiveManagerCommon::setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                                                  rfvrdreserve::ReservationClientID client, tStatus& status) {
    dispatchEach(
        *this, settings, count, Op::SetReservableFilters, Op::SetFilters,
        [client](iPrimitive& primitive, Form form, const ConfigV1ki::FilterSetting* one, tStatus& s) {
            // A primitive without the reservable form falls back to plain setFilters and receives
            // no client.
            if (form == Form::Rich) {
                primitive.ConfigV1_setReservableFilters(0, one, 1, client, s);
            } else {
                primitive.ConfigV1_setFilters(0, one, 1, s);
            }
        },
        status);
}

void PrimitiveManagerCommon::getStatusValue(i32& value, tStatus& status) {
    if (status.isFatal()) return;
    // value is set to 0 before the not-supported report, so the caller always reads a defined
    // value.
    value = 0;
    cbak::reportNotSupported(status);
}

// All arguments are ignored; this and the two methods below only report kPrimitiveNotFound unless
// a fatal status is already held.
void PrimitiveManagerCommon::notFoundA(u32, u32, void*, tStatus& status) {
    if (status.isFatal()) return;
    QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

void PrimitiveManagerCommon::notFoundB(u32, u32, void*, tStatus& status) {
    if (status.isFatal()) return;
    QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

void PrimitiveManagerCommon::notFoundC(u32, u32, void*, tStatus& status) {
    if (status.isFatal()) return;
    QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

}  // namespace nVEXAK000
