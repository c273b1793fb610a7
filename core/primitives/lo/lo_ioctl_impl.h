// The LO group's request bodies: messages to lists of LO parts, the deploy of a whole LO settings record,
// the lock-status checks and the settled query, each forwarded to the device's LO subsystem. Id lists,
// records, results and contexts move only through the platform copy functions; an id list longer than
// there are LO ids is refused before anything is copied or allocated, and every size is checked in
// 64 bits. The device supplies its LO subsystem and the calling session's reservation client.
#pragma once

#include "core/ioctl/ioctl_impl.h"
#include "core/primitives/lo/lo_subsystem.h"

namespace brannicLo {

using nQOAPALS100::tStatus;
using nVEXAK000::IoctlCollection;
using nVEXAK000::nQOAPAL000::tEventDescriptor;

class brannicLoIoctlImpl : public nVEXAK000::nIoctl::iBrannicLoIoctl {
  public:
    // Ids in one list: eleven LO ids exist, so a longer list carries nothing useful; the count sizes
    // copies and a loop under the device lock.
    static constexpr u64 kMaxIds = 64;

    ~brannicLoIoctlImpl() override = default;

    void brannicLo_sendMessage(IoctlCollection* collection, const tEventDescriptor& event, u64 ids, u32 idCount,
                               u32 messageType, u32 sessionWord, tStatus& status) override;
    void brannicLo_deploy(IoctlCollection* collection, const tEventDescriptor& event, u64 settings,
                          tStatus& status) override;
    void brannicLo_checkStatus(IoctlCollection* collection, const tEventDescriptor& event, u64 ids, u32 idCount,
                               u64 results, u32 resultSize, u32 subsystemType, tStatus& status) override;
    void brannicLo_checkStatusWithContext(IoctlCollection* collection, const tEventDescriptor& event, u64 ids,
                                          u32 idCount, u64 results, u32 resultSize, u64 contexts, u32 contextSize,
                                          u32 subsystemType, tStatus& status) override;
    void brannicLo_waitUntilSettled(IoctlCollection* collection, const tEventDescriptor& event, u64 ids, u32 idCount,
                                    u32 timeoutMs, u8* settled, tStatus& status) override;

  protected:
    // The device's LO subsystem, or null (then every request succeeds doing nothing).
    virtual nVEXAK000::tLoPrimitives* getLoPrimitives(IoctlCollection* collection, const tEventDescriptor& event) = 0;
    // The calling session's reservation client (null when it has none).
    virtual rfvrdreserve::ReservationClientID getClientId(IoctlCollection* collection,
                                                          const tEventDescriptor& event) = 0;
    // The ids a deploy of this call may name: those attached on the device.
    virtual nVEXAK000::tDeployGate getDeployGate(IoctlCollection* collection, const tEventDescriptor& event) = 0;

  private:
    // The caller's ids into out (room for kMaxIds); false with -52005 when the count is over the cap.
    static bool copyIds(const tEventDescriptor& event, u64 ids, u32 count, u32* out, tStatus& status);
};

}  // namespace brannicLo
