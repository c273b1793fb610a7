// Board managers for the composite tests: each embeds the registry every board manager uses, journals
// the calls that reach it, and answers settings-group commands as told.
#pragma once

#include <string>
#include <vector>

#include "core/primitives/framework/i_primitive_manager.h"
#include "core/primitives/framework/primitive_manager_common.h"
#include "tests/primitives/framework/fake_primitives.h"

namespace primtest {

// FakeManagerT derives from the manager interface it is given and hands the setting calls and
// getComponentUIDs unchanged to its embedded registry. Only message, list-listener and command
// calls are journaled here, so the other journal entries come from the primitives themselves.
template <typename Base>
class FakeManagerT : public Base {
  public:
    // The initializers follow the declaration order of name, journal and registry. The registry
    // receives this manager; the registry tests build it with nullptr instead.
    FakeManagerT(const char* name, Journal* journal) : name(name), journal(journal), registry(this) {}

    // Returns the registry's own identifier list by reference, so later own() calls show through
    // it. The status is not examined.
    const typename Base::ComponentUIDs& getComponentUIDs(tStatus&) override {
        return registry.getComponentUIDs();
    }
    void setGains(const ConfigV1ki::GainSetting* s, u32 count, rfvrdreserve::ReservationClientID client,
                  tStatus& status) override {
        registry.setGains(s, count, client, status);
    }
    void setSwitches(const ConfigV1ki::SwitchSetting* s, u32 count, tStatus& status) override {
        registry.setSwitches(s, count, status);
    }
    void setReservableSwitches(const ConfigV1ki::SwitchSetting* s, u32 count,
                               rfvrdreserve::ReservationClientID client, tStatus& status) override {
        registry.setReservableSwitches(s, count, client, status);
    }
    void setFilters(const ConfigV1ki::FilterSetting* s, u32 count, tStatus& status) override {
        registry.setFilters(s, count, status);
    }
    void setReservableFilters(const ConfigV1ki::FilterSetting* s, u32 count,
                              rfvrdreserve::ReservationClientID client, tStatus& status) override {
        registry.setReservableFilters(s, count, client, status);
    }
    void sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count,
                     const ConfigV1_MessageType& type, const ConfigV1ki::SessionInformation& session,
                     tStatus& status) override {
        // A fatal status returns before journaling, so a failed earlier step leaves no
        // "name:sendMessage" entry.
        if (status.isFatal()) return;
        // The entry is pushed before dispatch, so it precedes whatever the listeners journal
        // during delivery.
        journal->calls.push_back(std::string(name) + ":sendMessage");
        registry.sendMessage(kind, instance, ids, count, type, session, status);
    }
    void setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting* s, u32 count,
                            tStatus& status) override {
        if (status.isFatal()) return;
        // The loop stops at the first fatal status. An unregistered target makes getPrimitive
        // return null with kPrimitiveNotFound, so with targets [known, unknown, known] only the
        // first setting is applied.
        for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
            cbak::iPrimitive* primitive = registry.getPrimitive(s[i].target, status);
            // Each setting is passed singly, with the instance shared by all of them.
            if (primitive != nullptr) primitive->setSettlingAfterIO(instance, s[i], status);
        }
    }
    void addAcqListListeners(listmodek::Session&, tStatus& status) override {
        // The session is ignored; the entry records only which list kind was asked for.
        if (status.isNotFatal()) journal->calls.push_back(std::string(name) + ":acq");
    }
    void addGenListListeners(listmodek::Session&, tStatus& status) override {
        if (status.isNotFatal()) journal->calls.push_back(std::string(name) + ":gen");
    }
    void addCommonListListeners(listmodek::Session&, tStatus& status) override {
        if (status.isNotFatal()) journal->calls.push_back(std::string(name) + ":common");
    }
    // Answers with `answer` (0 writes `replyByte` into every reply byte); a manager that does not
    // understand the command answers -52002.
    void executeCommand(const u32* ids, u32 idCount, ConfigV1_MessageType type, const void*, u32, void* reply,
                        u32 replySize, tStatus& status) override {
        if (status.isFatal()) return;
        // For example, type 6 with ids {4,9} on manager "m" journals "m:command(6,2,4)". With
        // idCount 0 the first id is left out, so ids is never read then.
        journal->calls.push_back(std::string(name) + ":command(" + std::to_string(type) + "," +
                                 std::to_string(idCount) +
                                 (idCount != 0 ? "," + std::to_string(ids[0]) : "") + ")");
        if (answer == 0) {
            // The caller must supply at least replySize writable bytes; the whole reply is filled
            // with the same byte.
            for (u32 i = 0; i < replySize; ++i) static_cast<u8*>(reply)[i] = replyByte;
            return;
        }
        QO_SET_STATUS(status, answer);
    }

    // Registers a primitive under identifiers, without listener entries.
    void own(cbak::iPrimitive* primitive, std::initializer_list<ConfigV1ki::ComponentUID> uids) {
        // Each identifier becomes an entry {uid, 0, 0, 0}, the zero kind, instance and id that
        // make no listener. Errors from building or adding go into the local status and are not
        // passed on, so a test confirms ownership by lookup.
        PrimitiveManagerCommonEntries entries;
        tStatus status;
        for (const auto& uid : uids) entries.push_back({uid, 0, 0, 0}, status);
        registry.addPrimitive(primitive, entries, status);
    }

    using PrimitiveManagerCommonEntries = nVEXAK000::PrimitiveManagerCommon::ListenerEntries;
    const char* name;
    Journal* journal;
    nVEXAK000::PrimitiveManagerCommon registry;
    // Tests assign answer and replyByte directly to choose how executeCommand replies. The default
    // refuses as unsupported.
    i64 answer = cbak::kPrimitiveNotSupported;
    u8 replyByte = 0;
};

using FakeBasecardManager = FakeManagerT<nVEXAK000::iBasecardPrimitiveManager>;
using FakeAccessoryManager = FakeManagerT<nVEXAK000::iPrimitiveManager>;

}  // namespace primtest
