// cbak::iPrimitive: one controllable RF block (a gain stage, a switch, a filter bank, a synthesizer,
// the reference clock, a power meter). A concrete primitive overrides only what it supports; every
// operation it leaves alone either forwards to a simpler overload of itself or reports -52002. The
// managers ask `overrides` which forms a primitive implements and call the richest of them.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/config_records.h"
#include "core/primitives/framework/framework_codes.h"

namespace cbak {

using nQOAPALS100::tStatus;

class iPrimitive : public nQOAPALS100::tHeapObject {
  public:
    // One registration entry: the identifier the primitive answers to (none: group and component 0)
    // and, for kind 2 (RF configuration) and 3 (LO configuration), the subsystem instance and message
    // target id it listens to. Any other kind registers no listener.
    struct PrimitiveListenerData {
        ConfigV1ki::ComponentUID uid;
        u32 kind;
        u32 index;
        u32 settingId;
    };

    // The 22 operations, in the order of the virtual table.
    enum class Operation : u32 {
        SendMessage,
        SendMessageWithInstance,
        SendMessageWithSession,
        CheckStatus,
        CheckStatusWithContext,
        SetEnable,
        SetOutputEnable,
        SetSwitches,
        SetReservableSwitches,
        SetGainsWithClient,
        SetGains,
        SetFilters,
        SetReservableFilters,
        SetCommonModeDACs,
        SetCommonModeAuxSetting,
        RelockPll,
        SetAdcFullScale,
        SetAdcInputBufferCurrents,
        SetReferenceClockOutputEnable,
        SetReferenceClockSource,
        GetTimeSettled,
        SetSettlingAfterIO,
    };
    static constexpr u32 kOperationCount = 22;

    iPrimitive() = default;
    iPrimitive(const iPrimitive&) = delete;
    iPrimitive& operator=(const iPrimitive&) = delete;

    virtual void ConfigV1_sendMessage(const u32& id, const ConfigV1_MessageType& type, tStatus& status);
    virtual void ConfigV1_sendMessage(u32 instance, const u32& id, const ConfigV1_MessageType& type,
                                      tStatus& status);
    virtual void ConfigV1_sendMessage(u32 instance, const u32& id, const ConfigV1_MessageType& type,
                                      const ConfigV1ki::SessionInformation& session, tStatus& status);
    virtual void ConfigV1_checkStatus(u32 instance, i32& result, tStatus& status);
    virtual void ConfigV1_checkStatusWithContext(u32 instance, i32& result,
                                                 ConfigV1ki::CheckStatusContext& context, tStatus& status);
    virtual void ConfigV1_setEnable(u32 instance, bool enable, tStatus& status);
    virtual void ConfigV1_setOutputEnable(u32 instance, bool enable, tStatus& status);
    virtual void ConfigV1_setSwitches(u32 instance, const ConfigV1ki::SwitchSetting* settings, u32 count,
                                      tStatus& status);
    virtual void ConfigV1_setReservableSwitches(u32 instance, const ConfigV1ki::SwitchSetting* settings,
                                                u32 count, rfvrdreserve::ReservationClientID client,
                                                tStatus& status);
    virtual void ConfigV1_setGains(u32 instance, const ConfigV1ki::GainSetting* settings, u32 count,
                                   rfvrdreserve::ReservationClientID client, tStatus& status);
    virtual void ConfigV1_setGains(u32 instance, const ConfigV1ki::GainSetting* settings, u32 count,
                                   tStatus& status);
    virtual void ConfigV1_setFilters(u32 instance, const ConfigV1ki::FilterSetting* settings, u32 count,
                                     tStatus& status);
    virtual void ConfigV1_setReservableFilters(u32 instance, const ConfigV1ki::FilterSetting* settings,
                                               u32 count, rfvrdreserve::ReservationClientID client,
                                               tStatus& status);
    virtual void ConfigV1_setCommonModeDACs(u32 instance, const ConfigV1ki::CommonModeDACSetting& setting,
                                            tStatus& status);
    virtual void ConfigV1_setCommonModeAuxSetting(u32 instance, const ConfigV1ki::ComponentUID& uid,
                                                  const ConfigV1ki::CommonModeAuxSetting* settings, u32 count,
                                                  tStatus& status);
    virtual void relockPll(tStatus& status);
    virtual void BasecardConfigV1_setAdcFullScale(const BasecardConfigV1ki::AdcSettings* settings,
                                                  tStatus& status);
    virtual void BasecardConfigV1_setAdcInputBufferCurrents(
        const BasecardConfigV1ki::AdcInputBufferCurrentSettings* settings, tStatus& status);
    virtual void BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                                rfvrdreserve::ReservationClientID client,
                                                                bool enable, tStatus& status);
    virtual void BasecardConfigV1_setReferenceClockSource(
        const u32& id, rfvrdreserve::ReservationClientID client,
        const BasecardConfigV1ki::ReferenceClockSourceSettings* settings, tStatus& status);
    virtual void BasecardConfigV1_getTimeSettled(const u32& id, u32& time, tStatus& status);
    virtual void setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting& setting,
                                    tStatus& status);
    virtual ~iPrimitive() = default;

    // Whether this object's class replaces the interface's own behaviour of the operation.
    bool overrides(Operation operation) const;
};

}  // namespace cbak
