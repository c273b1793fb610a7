// The configuration groups of "brannic_vexak": RF (0x57), LO (0x56) and basecard (0x40) configuration,
// the settings group (0x5B) and the LO message group (0x5C). The guard of each code is taken by the
// unmarshaller; the bodies run only on a clean status and end at the device's composite primitive
// manager or LO subsystem, reached through the ioctl context.
#pragma once

#include "core/ioctl/ioctl_impl.h"
#include "core/primitives/framework/settings_ioctl_impl.h"
#include "core/primitives/lo/lo_ioctl_impl.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;
using nQOAPAL000::tEventDescriptor;

// The array requests and status checks shared by the RF, LO and basecard groups; `group` is the
// message group the composite manager passes to the managers (1 basecard, 2 RF, 3 LO).
class tConfigBodies {
  public:
    // The group argument is the only part of a message call that differs among the three
    // configuration groups using it; the ids come from the caller's address, under the message id
    // limit.
    static void sendMessage(IoctlCollection* collection, const tEventDescriptor& event, u32 group, u32 instance,
                            u64 ids, u32 idCount, u32 messageType, tStatus& status);
    // The caller chooses the reservation client; basecard setGains passes the calling session's
    // client id.
    static void setGains(IoctlCollection* collection, const tEventDescriptor& event, u64 settings, u32 count,
                         u32 clientId, tStatus& status);
    // Copies switch records from the settings address under the per-request limit and hands them
    // to the manager without a client id.
    static void setSwitches(IoctlCollection* collection, const tEventDescriptor& event, u64 settings, u32 count,
                            tStatus& status);
    // Works like setSwitches, except that clientId is passed to the manager as the reservation
    // client.
    static void setReservableSwitches(IoctlCollection* collection, const tEventDescriptor& event, u64 settings,
                                      u32 count, u32 clientId, tStatus& status);
    // Filter records under the same per-request limit, with no client id.
    static void setFilters(IoctlCollection* collection, const tEventDescriptor& event, u64 settings, u32 count,
                           tStatus& status);
    // Works like setFilters, except that clientId is passed to the manager as the reservation
    // client.
    static void setReservableFilters(IoctlCollection* collection, const tEventDescriptor& event, u64 settings,
                                     u32 count, u32 clientId, tStatus& status);
    // Result (4 bytes per id) and, when contexts is true, context (24 bytes per id) arrays checked
    // against the caller's sizes, then the composite check, whose answers go back only on success.
    static void checkStatus(IoctlCollection* collection, const tEventDescriptor& event, u64 ids, u32 idCount,
                            u32 resultSize, u64 results, bool contexts, u32 contextSize, u64 contextArray,
                            tStatus& status);
    // The composite manager, or null with -52005.
    static CompositePrimitiveManager* composite(IoctlCollection* collection, tStatus& status);
};

// RF group overrides of the unmarshaller's interface. Several of them take the same ids or
// settings address and count as the tConfigBodies helpers of the same name.
class tRFConfigV1IoctlImpl : public nIoctl::iRFConfigV1Ioctl {
  public:
    void RFConfigV1_sendMessage(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u64 ids, u32 idCount,
                                u32 messageType, tStatus& status) override;
    void RFConfigV1_setSwitches(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                                tStatus& status) override;
    void RFConfigV1_setFilters(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                               tStatus& status) override;
    void RFConfigV1_setGains(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                             tStatus& status) override;
    void RFConfigV1_setMixerConfiguration(IoctlCollection* c, const tEventDescriptor& e,
                                          const u32 (&notInterpreted)[9], tStatus& status) override;
    void RFConfigV1_setCommonModeDACs(IoctlCollection* c, const tEventDescriptor& e,
                                      const u64 (&notInterpreted)[1], tStatus& status) override;
    void RFConfigV1_setCommonModeAuxSetting(IoctlCollection* c, const tEventDescriptor& e, u64 notInterpreted,
                                            u32 notInterpreted2, const nIoctl::tComponentUID& component,
                                            tStatus& status) override;
    void RFConfigV1_setCalSynthConfiguration(IoctlCollection* c, const tEventDescriptor& e,
                                             const u32 (&notInterpreted)[5], tStatus& status) override;
    void RFConfigV1_setSettlingAfterIO(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u64 settings,
                                       u32 count, tStatus& status) override;
    void RFConfigV1_setSettlingAfterLock(IoctlCollection* c, const tEventDescriptor& e,
                                         const u32 (&notInterpreted)[5], tStatus& status) override;
    void RFConfigV1_isSettled(IoctlCollection* c, const tEventDescriptor& e, u32 engine, u8 selector, u64 result,
                              tStatus& status) override;
    void RFConfigV1_configureSettlingIrq(IoctlCollection* c, const tEventDescriptor& e, u32 engine, u8 selector,
                                         u8 enable, u32 count, tStatus& status) override;
    // Unlike the basecard check, the RF check carries an instance.
    void RFConfigV1_checkStatus(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u64 ids, u32 idCount,
                                u32 resultSize, u64 results, tStatus& status) override;
    void RFConfigV1_setPowerProtectionConfiguration(IoctlCollection* c, const tEventDescriptor& e,
                                                    const u32 (&notInterpreted)[3], tStatus& status) override;
    void RFConfigV1_checkInitializationStatus(IoctlCollection* c, const tEventDescriptor& e, u32 notInterpreted,
                                              tStatus& status) override;
    void RFConfigV1_shouldWaitUntilSettledInKernel(IoctlCollection* c, const tEventDescriptor& e, u32 engine,
                                                   u8 selector, u8* answer, tStatus& status) override;
    void RFConfigV1_waitUntilSettled(IoctlCollection* c, const tEventDescriptor& e, u32 engine, u8 selector,
                                     u32 timeoutMs, u32 notInterpreted, tStatus& status) override;
    // The context variant adds the context array's size and address, the two arguments
    // tConfigBodies::checkStatus reads when contexts is true.
    void RFConfigV1_checkStatusWithContext(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u64 ids,
                                           u32 idCount, u32 resultSize, u64 results, u32 contextSize,
                                           u64 contexts, tStatus& status) override;
    void RFConfigV1_readPowerMeterValue(IoctlCollection* c, const tEventDescriptor& e,
                                        const u64 (&notInterpreted)[2], tStatus& status) override;
    void RFConfigV1_getSamples(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u32 secondSelector,
                               const nIoctl::tComponentUID& component, u64 samples, u32 sampleCount,
                               tStatus& status) override;
    // Here the client id comes in the request, whereas basecard setGains uses the calling
    // session's id.
    void RFConfigV1_setReservableSwitches(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                                          u32 clientId, tStatus& status) override;
};

// LO group overrides; besides the array requests that RF also has, this group adds
// setReservableFilters and switch reserve and release calls.
class tLOConfigV1IoctlImpl : public nIoctl::iLOConfigV1Ioctl {
  public:
    void LOConfigV1_sendMessage(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u64 ids, u32 idCount,
                                u32 messageType, tStatus& status) override;
    void LOConfigV1_setSynthConfiguration(IoctlCollection* c, const tEventDescriptor& e,
                                          const u32 (&notInterpreted)[7], tStatus& status) override;
    void LOConfigV1_setSynthOutputEnable(IoctlCollection* c, const tEventDescriptor& e,
                                         const u32 (&notInterpreted)[3], tStatus& status) override;
    void LOConfigV1_setSwitches(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                                tStatus& status) override;
    void LOConfigV1_setFilters(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                               tStatus& status) override;
    void LOConfigV1_setGains(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                             tStatus& status) override;
    void LOConfigV1_setSettlingAfterIO(IoctlCollection* c, const tEventDescriptor& e,
                                       const u32 (&notInterpreted)[3], tStatus& status) override;
    void LOConfigV1_setSettlingAfterLock(IoctlCollection* c, const tEventDescriptor& e,
                                         const u32 (&notInterpreted)[3], tStatus& status) override;
    void LOConfigV1_isSettled(IoctlCollection* c, const tEventDescriptor& e, const u64 (&notInterpreted)[1],
                              u64 result, tStatus& status) override;
    void LOConfigV1_configureSettlingIrq(IoctlCollection* c, const tEventDescriptor& e,
                                         const u32 (&notInterpreted)[3], tStatus& status) override;
    void LOConfigV1_readSynthSelfCalResult(IoctlCollection* c, const tEventDescriptor& e,
                                           const u64 (&notInterpreted)[2], tStatus& status) override;
    void LOConfigV1_setEnable(IoctlCollection* c, const tEventDescriptor& e, const u32 (&notInterpreted)[3],
                              tStatus& status) override;
    void LOConfigV1_readPowerMeterValue(IoctlCollection* c, const tEventDescriptor& e,
                                        const u64 (&notInterpreted)[2], tStatus& status) override;
    void LOConfigV1_checkStatus(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u64 ids, u32 idCount,
                                u32 resultSize, u64 results, tStatus& status) override;
    void LOConfigV1_checkInitializationStatus(IoctlCollection* c, const tEventDescriptor& e, u32 notInterpreted,
                                              tStatus& status) override;
    void LOConfigV1_shouldWaitUntilSettledInKernel(IoctlCollection* c, const tEventDescriptor& e,
                                                   const u32 (&notInterpreted)[2], u8* answer,
                                                   tStatus& status) override;
    void LOConfigV1_waitUntilSettled(IoctlCollection* c, const tEventDescriptor& e, const u32 (&notInterpreted)[4],
                                     tStatus& status) override;
    void LOConfigV1_checkStatusWithContext(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u64 ids,
                                           u32 idCount, u32 resultSize, u64 results, u32 contextSize,
                                           u64 contexts, tStatus& status) override;
    void LOConfigV1_reserveSwitch(IoctlCollection* c, const tEventDescriptor& e, const u32 (&notInterpreted)[3],
                                  u32* value, tStatus& status) override;
    void LOConfigV1_releaseSwitch(IoctlCollection* c, const tEventDescriptor& e, const u32 (&notInterpreted)[3],
                                  u32* value, tStatus& status) override;
    void LOConfigV1_setReservableFilters(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                                         u32 clientId, tStatus& status) override;
    void LOConfigV1_setReservableSwitches(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                                          u32 clientId, tStatus& status) override;
};

// Basecard group: its message and status calls go through tConfigBodies with group 1, the clock
// calls and the settled-time query reach the composite manager directly, and the ADC and settling
// calls are refused with not-supported.
class tBasecardConfigV1IoctlImpl : public nIoctl::iBasecardConfigV1Ioctl {
  public:
    void BasecardConfigV1_sendMessage(IoctlCollection* c, const tEventDescriptor& e, u32 instance, u64 ids,
                                      u32 idCount, u32 messageType, tStatus& status) override;
    // settings addresses exactly one reference clock record, and clientId becomes the reservation
    // client.
    void BasecardConfigV1_setReferenceClockSource(IoctlCollection* c, const tEventDescriptor& e, u32 primitiveId,
                                                  u32 clientId, u64 settings, tStatus& status) override;
    // Any nonzero enable turns the reference clock output on.
    void BasecardConfigV1_setReferenceClockOutputEnable(IoctlCollection* c, const tEventDescriptor& e,
                                                        u32 primitiveId, u32 clientId, u8 enable,
                                                        tStatus& status) override;
    // This check has no instance and asks for no contexts.
    void BasecardConfigV1_checkStatus(IoctlCollection* c, const tEventDescriptor& e, u64 ids, u32 idCount,
                                      u32 resultSize, u64 results, tStatus& status) override;
    // timeSettledOut receives the seed at once and the primitive's value only when its call leaves
    // the status non-fatal.
    void BasecardConfigV1_getTimeSettled(IoctlCollection* c, const tEventDescriptor& e, u32 primitiveId,
                                         u32 timeSettled, u32* timeSettledOut, tStatus& status) override;
    // Takes no client id; the calling session's client id is used instead.
    void BasecardConfigV1_setGains(IoctlCollection* c, const tEventDescriptor& e, u64 settings, u32 count,
                                   tStatus& status) override;
    // Refused with not-supported unless the status is already fatal; the argument words are never
    // read.
    void BasecardConfigV1_setAdcFullScale(IoctlCollection* c, const tEventDescriptor& e,
                                          const u64 (&notInterpreted)[1], tStatus& status) override;
    void BasecardConfigV1_setAdcInputBufferCurrents(IoctlCollection* c, const tEventDescriptor& e,
                                                    const u64 (&notInterpreted)[1], tStatus& status) override;
    void BasecardConfigV1_setSettlingAfterIO(IoctlCollection* c, const tEventDescriptor& e,
                                             const u32 (&notInterpreted)[3], tStatus& status) override;
};

// The settings group: the message call of the primitive framework plus the deploy, which stages the
// caller's bytes in scratch buffer 0 before the composite manager answers.
class tSettingsHalIoctlImpl : public settingshal::SettingsIoctlImpl {
  public:
    // Bytes one deploy may stage (they stay allocated in the shared scratch buffer).
    static constexpr u64 kMaxDeployBytes = 64 * 1024;

    // byteCount is signed; negative counts and counts above kMaxDeployBytes are refused before any
    // scratch is reserved.
    void settingsHal_deploy(IoctlCollection* c, const tEventDescriptor& e, u64 settings, i32 byteCount,
                            tStatus& status) override;
    // Sets the base class's composite manager from the context, then runs the base message call.
    void settingsHal_sendMessage(IoctlCollection* c, const tEventDescriptor& e, u64 ids, u32 idCount,
                                 u32 messageType, u64 payload, u32 payloadSize, u64 reply, u32 replySize,
                                 tStatus& status) override;
};

// The LO message group over the context's LO subsystem and the calling open's reservation client.
class tBrannicLoIoctlImpl : public brannicLo::brannicLoIoctlImpl {
  protected:
    // The context's LO subsystem, the same whatever the event.
    tLoPrimitives* getLoPrimitives(IoctlCollection* c, const tEventDescriptor& e) override;
    // The calling open's session client id, used as the reservation client.
    rfvrdreserve::ReservationClientID getClientId(IoctlCollection* c, const tEventDescriptor& e) override;
    // The context's deploy gate for the given event.
    tDeployGate getDeployGate(IoctlCollection* c, const tEventDescriptor& e) override;
};

}  // namespace nVEXAK000
