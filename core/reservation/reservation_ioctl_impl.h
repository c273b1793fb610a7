// The "reservation" ioctl group: user space's door to the reservation back end. Every operation runs
// inside the entry guard the generated unmarshaller takes (level 4; list-mode binding on only for the
// two that name the client) and, but for those two, works on the reservation client kept in the
// calling session. The session's client and the device's client factory are reached through the hooks
// the device implements.
#pragma once

#include "core/ioctl/ioctl_impl.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/reservation/reservation_client.h"

namespace reservationHal {

using nQOAPALS100::tStatus;
using nVEXAK000::IoctlCollection;
using nVEXAK000::nQOAPAL000::tEventDescriptor;

class ReservationIoctlImpl : public nVEXAK000::nIoctl::iReservationIoctl {
  public:
    static constexpr i64 kStatusNoClient = nQOAPALS100::kStatusNoSession;     // -52010
    static constexpr i64 kStatusClientAlreadySet = nQOAPALS100::kStatusBusy;  // -52031
    // Ids one call may carry: each sizes a kernel array and a loop under the device lock.
    static constexpr u64 kMaxIdsPerCall = 4096;
    // A descriptor longer than this names nothing (the token managers' own limit).
    static constexpr u64 kMaxDescriptorLength = rfvrdreserve::kMaxDescriptorLength;
    static constexpr i64 kStatusDescriptorInvalid = rfvrdreserve::kReservationGeneralCode;

    ~ReservationIoctlImpl() override = default;

    void reservation_findReservationPolicyIDDescriptor(IoctlCollection* collection,
                                                       const tEventDescriptor& event, u32 policyId,
                                                       u64 buffer, u32 bufferSize, u32* descriptorLength,
                                                       tStatus& status) override;
    void reservation_findReservationClientIDDescriptor(IoctlCollection* collection,
                                                       const tEventDescriptor& event, u32 clientId,
                                                       u64 buffer, u32 bufferSize, u32* descriptorLength,
                                                       tStatus& status) override;
    void reservation_findReservationPolicyID(IoctlCollection* collection, const tEventDescriptor& event,
                                             u64 descriptor, u32 textLength, u32 policyId, u32* policyIdOut,
                                             tStatus& status) override;
    void reservation_findDeviceActivityContextID(IoctlCollection* collection, const tEventDescriptor& event,
                                                 u64 descriptor, u32 textLength, u32 contextId,
                                                 u32* contextIdOut, tStatus& status) override;
    void reservation_getReservationClientID(IoctlCollection* collection, const tEventDescriptor& event,
                                            u32 clientId, u32* clientIdOut, tStatus& status) override;
    void reservation_getNumOfReservableChildIDs(IoctlCollection* collection, const tEventDescriptor& event,
                                                u32 policyId, u32 count, u32* countOut,
                                                tStatus& status) override;
    void reservation_findReservableChildIDs(IoctlCollection* collection, const tEventDescriptor& event,
                                            u32 policyId, u32 capacity, u64 ids, u32* count,
                                            tStatus& status) override;
    void reservation_reserve(IoctlCollection* collection, const tEventDescriptor& event, u32 count, u64 ids,
                             u64 dirtiness, const nVEXAK000::nIoctl::tReserveErrorInfo& errorInfo,
                             nVEXAK000::nIoctl::tReserveErrorInfo* errorInfoOut,
                             nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) override;
    void reservation_release(IoctlCollection* collection, const tEventDescriptor& event, u32 count, u64 ids,
                             nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) override;
    void reservation_deferReleaseUntilIdle(IoctlCollection* collection, const tEventDescriptor& event,
                                           u32 contextId, u32 count, u64 ids,
                                           nVEXAK000::nIoctl::tAnswerRecord& answer,
                                           tStatus& status) override;
    void reservation_setDescriptor(IoctlCollection* collection, const tEventDescriptor& event, u64 descriptor,
                                   u32 textLength, tStatus& status) override;
    void reservation_setReservationCache(IoctlCollection* collection, const tEventDescriptor& event,
                                         u32 count, u64 ids, nVEXAK000::nIoctl::tAnswerRecord& answer,
                                         tStatus& status) override;
    void reservation_reserveCache(IoctlCollection* collection, const tEventDescriptor& event, u32* allClean,
                                  nVEXAK000::nIoctl::tReserveErrorInfo* errorInfo,
                                  nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) override;
    void reservation_releaseCache(IoctlCollection* collection, const tEventDescriptor& event,
                                  nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) override;
    void reservation_deferReleaseCacheUntilIdle(IoctlCollection* collection, const tEventDescriptor& event,
                                                u32 contextId, nVEXAK000::nIoctl::tAnswerRecord& answer,
                                                tStatus& status) override;
    void reservation_setDescriptorAndClientID(IoctlCollection* collection, const tEventDescriptor& event,
                                              u64 descriptor, u32 textLength, u32 clientId,
                                              nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) override;
    void reservation_setIsListModeActive(IoctlCollection* collection, const tEventDescriptor& event,
                                         u8 active, nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) override;
    void reservation_releaseIdleResources(IoctlCollection* collection, const tEventDescriptor& event,
                                          nVEXAK000::nIoctl::tAnswerRecord& answer, tStatus& status) override;

  protected:
    // The calling session's client, or null.
    virtual rfvrdreserve_impl::ReservationClient* getClient(IoctlCollection* collection,
                                                            const tEventDescriptor& event) = 0;
    // Hands a client (and its id) to the calling session, which owns it from then on.
    virtual void setClient(IoctlCollection* collection, const tEventDescriptor& event,
                           rfvrdreserve_impl::ReservationClient* client,
                           rfvrdreserve::ReservationClientID id) = 0;
    // A client over the device's reservation resources, attaching id with the descriptor; returned even
    // when attaching failed (null only when memory was short).
    virtual rfvrdreserve_impl::ReservationClient* createReservationClient(
        IoctlCollection* collection, const char* descriptor, rfvrdreserve::ReservationClientID id,
        tStatus& status) = 0;
    // A client from a descriptor alone.
    virtual rfvrdreserve_impl::ReservationClient* createReservationClientFromDescriptor(
        IoctlCollection* collection, const char* descriptor, tStatus& status) = 0;

  private:
    rfvrdreserve_impl::ReservationClient* clientOrFail(IoctlCollection* collection,
                                                       const tEventDescriptor& event, tStatus& status);
    // The caller's descriptor of length bytes (without terminator) into text; false (nothing read, and
    // tooLongCode set) when it is longer than a descriptor can be.
    bool readDescriptor(const tEventDescriptor& event, u64 address, u32 length, qohtl::String& text,
                        i64 tooLongCode, tStatus& status);
    void findDescriptor(const tEventDescriptor& event, rfvrdreserve_impl::ReservationClient& client,
                        bool policy, u32 token, u64 buffer, u32 bufferSize, u32* descriptorLength,
                        tStatus& status);
};

}  // namespace reservationHal
