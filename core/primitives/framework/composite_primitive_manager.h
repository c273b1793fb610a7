// CompositePrimitiveManager: the device-wide front of the primitive framework. It keeps the board
// managers (the basecard's first, then one per connected head) and which of them owns each
// ComponentUID; settings are routed one at a time to their owner, messages and commands are offered to
// every manager, and settling questions go to the settling controls of the acquisition (engine 0) or
// generation (engine 1) engine. It owns only its list and map nodes, never the managers.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/shared_ptr.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/primitives/framework/engine_settling_resources.h"
#include "core/primitives/framework/i_primitive_manager.h"

namespace nVEXAK000 {

class SharedTimerManager;

class CompositePrimitiveManager : public nQOAPALS100::tHeapObject {
  public:
    // Longest settling wait: its time-out in microseconds must fit 32 bits.
    static constexpr u32 kMaxSettlingWaitMs = 4294967;
    static constexpr u32 kMaxSettlingIrqCount = 255;

    explicit CompositePrimitiveManager(SharedTimerManager* sharedTimers);
    virtual ~CompositePrimitiveManager();
    CompositePrimitiveManager(const CompositePrimitiveManager&) = delete;
    CompositePrimitiveManager& operator=(const CompositePrimitiveManager&) = delete;

    // Managing the list of managers. An absent manager is skipped everywhere.
    void setBasecardManager(iBasecardPrimitiveManager* manager, tStatus& status);
    // Appends the manager and maps each of its identifiers not owned yet (the earlier owner stays).
    void addManager(iPrimitiveManager* manager, tStatus& status);
    // Forgets every manager but the basecard's; the device adds the connected heads again.
    void refreshAccessoryManagers(tStatus& status);
    void setIFWResources(const qohtl::SharedPtr<iEngineSettlingResources>& resources, tStatus& status);

    // Routed by identifier, one setting at a time (-52006 for an identifier nobody owns, -52005 for a
    // null list, -52000 for a count above the request cap).
    void setGains(const ConfigV1ki::GainSetting* settings, u32 count, rfvrdreserve::ReservationClientID client,
                  tStatus& status);
    void setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status);
    void setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                               rfvrdreserve::ReservationClientID client, tStatus& status);
    void setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status);
    void setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                              rfvrdreserve::ReservationClientID client, tStatus& status);
    void setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting* settings, u32 count, tStatus& status);
    void getSamples(u32 instance, u32 selector, const ConfigV1ki::ComponentUID& uid, u32* buffer, u32 count,
                    tStatus& status);

    // Offered to every manager.
    void sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count, const ConfigV1_MessageType& type,
                     const ConfigV1ki::SessionInformation& session, tStatus& status);
    // The list-state listeners of the engine whose list-mode context the session has.
    void addListListeners(listmodek::Session& session, tStatus& status);
    // Every manager in list order; -52002 when none understood the command, and also when a later
    // manager answers -52002 after an earlier one did.
    void executeCommand(const u32* ids, u32 idCount, ConfigV1_MessageType type, const void* payload, u32 payloadSize,
                        void* reply, u32 replySize, tStatus& status);

    // Forwarded to the basecard manager.
    void setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id, rfvrdreserve::ReservationClientID client,
                                       bool enable, tStatus& status);
    void setReferenceClockSource(const u32& id, rfvrdreserve::ReservationClientID client,
                                 const BasecardConfigV1ki::ReferenceClockSourceSettings* settings, tStatus& status);
    void getTimeSettled(const u32& id, u32& time, tStatus& status);

    // Not supported at this level: -52002.
    void checkStatus(tStatus& status);
    void checkStatusWithContext(tStatus& status);
    void deploySettings(tStatus& status);

    // Settling (engine 0 acquisition, 1 generation; selector 0 the first control, else the second).
    void isSettled(u32 engine, u8 selector, bool* settled, tStatus& status);
    bool shouldWaitUntilSettledInKernel(u32 engine, u8 selector, tStatus& status);
    void waitUntilSettled(u32 engine, u8 selector, u32 timeoutMs, tStatus& status);
    void configureSettlingIrq(u32 engine, u8 selector, bool enable, u32 count, tStatus& status);

    // The owner of an identifier, or null with -52006.
    iPrimitiveManager* findManager(const ConfigV1ki::ComponentUID& uid, tStatus& status) const;
    // The selected control; -52005 without resources, -52006 for another engine, -1074100464 for a
    // control the resources do not have.
    wqtifwprim::SettlingControl* getSettlingControl(u32 engine, u8 selector, tStatus& status);

    u64 managerCount() const { return managers_.size(); }
    iPrimitiveManager* manager(u64 index) const { return managers_[index]; }
    iBasecardPrimitiveManager* basecardManager() const { return basecardManager_; }

  private:
    template <typename Setting, typename Call>
    void route(const Setting* settings, u32 count, Call call, tStatus& status);

    qohtl::Vector<iPrimitiveManager*> managers_;
    iBasecardPrimitiveManager* basecardManager_;
    qohtl::Map<ConfigV1ki::ComponentUID, iPrimitiveManager*> componentMap_;
    qohtl::SharedPtr<iEngineSettlingResources> ifwResources_;
    SharedTimerManager* sharedTimers_;
};

}  // namespace nVEXAK000
