// nVEXAK000::iPrimitiveManager: the interface of one board's primitive manager (the basecard's and each
// accessory head's). The composite primitive manager reaches every board through it. Its defaults are
// the answers common to every manager: operations a board does not support report -52002, the hooks do
// nothing, the two look-ups report -52006.
//
// nVEXAK000::iBasecardPrimitiveManager adds what only the basecard's manager answers: the reference
// clock operations the composite forwards to it.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/primitives/framework/config_records.h"

namespace listmodek {
class Session;
}

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class iPrimitiveManager : public nQOAPALS100::tHeapObject {
  public:
    using ComponentUIDs = qohtl::Vector<ConfigV1ki::ComponentUID>;

    virtual ~iPrimitiveManager();
    // Every identifier the board's primitives answer to, in registration order.
    virtual const ComponentUIDs& getComponentUIDs(tStatus& status) = 0;
    virtual void configureClockChip(tStatus& status);
    virtual void initBoardAfterFPGALoad(tStatus& status);
    virtual void commitSettings(tStatus& status);
    virtual void getTemperature(u32 sensorGroup, u32 count, i32* readings, i32* limits, tStatus& status);
    virtual void getStatusValue(i32& value, tStatus& status);
    virtual void addGenListListeners(listmodek::Session& session, tStatus& status);
    virtual void addAcqListListeners(listmodek::Session& session, tStatus& status);
    virtual void addCommonListListeners(listmodek::Session& session, tStatus& status);
    virtual void setGains(const ConfigV1ki::GainSetting* settings, u32 count, rfvrdreserve::ReservationClientID client,
                          tStatus& status);
    virtual void sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count, const ConfigV1_MessageType& type,
                             const ConfigV1ki::SessionInformation& session, tStatus& status);
    virtual void setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status);
    virtual void setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                                       rfvrdreserve::ReservationClientID client, tStatus& status);
    virtual void notSupportedA(u32, u32, const void*, u32, void*, tStatus& status);
    virtual void notSupportedB(u32, u32, const void*, u32, void*, u32, tStatus& status);
    virtual void setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status);
    virtual void setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                                      rfvrdreserve::ReservationClientID client, tStatus& status);
    virtual void setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting* settings, u32 count,
                                    tStatus& status);
    virtual void hookA(tStatus& status);
    virtual void hookB(tStatus& status);
    virtual void notFoundA(u32, u32, void*, tStatus& status);
    virtual void hookC(tStatus& status);
    virtual void notFoundB(u32, u32, void*, tStatus& status);
    virtual void getSamples(u32 instance, u32 selector, const ConfigV1ki::ComponentUID& uid, u32* buffer, u32 count,
                            tStatus& status);
    // A command of the settings group; a manager that does not understand it answers -52002.
    virtual void executeCommand(const u32* ids, u32 idCount, ConfigV1_MessageType type, const void* payload,
                                u32 payloadSize, void* reply, u32 replySize, tStatus& status);
};

class iBasecardPrimitiveManager : public iPrimitiveManager {
  public:
    ~iBasecardPrimitiveManager() override;
    virtual void setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                               rfvrdreserve::ReservationClientID client, bool enable,
                                               tStatus& status);
    virtual void setReferenceClockSource(const u32& id, rfvrdreserve::ReservationClientID client,
                                         const BasecardConfigV1ki::ReferenceClockSourceSettings* settings,
                                         tStatus& status);
    virtual void getTimeSettled(const u32& id, u32& time, tStatus& status);
};

}  // namespace nVEXAK000
