// The "listmode" ioctl group: user space's door to list mode. Every operation runs inside the entry
// guard (level 4, list-mode binding on) that the generated unmarshaller takes, and works on the
// list-mode session kept in the calling client's session: one per client, made by
// listmode_setContext. The client's session and the device's list mode are reached through the hooks
// the device implements.
#pragma once

#include "core/ioctl/ioctl_impl.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/listmode_resources.h"
#include "core/regaccess/listmode/session.h"

namespace listModeHal {

using nVEXAK000::IoctlCollection;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
using nQOAPALS100::tStatus;

class ListModeIoctlImpl : public nVEXAK000::nIoctl::iListModeIoctl {
  public:
    static constexpr i64 kStatusNoListSession = nQOAPALS100::kStatusNoSession;       // -52010
    static constexpr i64 kStatusContextAlreadySet = -52031;  // the session's list context is set already
    static constexpr i64 kStatusBufferTooSmall = nQOAPALS100::kStatusBufferTooSmall;  // -52019

    ~ListModeIoctlImpl() override = default;

    void listmode_getTraits(IoctlCollection* collection, const tEventDescriptor& event,
                            nVEXAK000::nIoctl::tListTraits* traits, tStatus& status) override;
    void listmode_initiate(IoctlCollection* collection, const tEventDescriptor& event, tStatus& status) override;
    void listmode_abort(IoctlCollection* collection, const tEventDescriptor& event, tStatus& status) override;
    void listmode_setContext(IoctlCollection* collection, const tEventDescriptor& event, u64 pathElements,
                             u32 pathElementCount, tStatus& status) override;
    void listmode_commit(IoctlCollection* collection, const tEventDescriptor& event, tStatus& status) override;
    void listmode_startCommitSnooping(IoctlCollection* collection, const tEventDescriptor& event,
                                      tStatus& status) override;
    void listmode_setListStepUnderCompile(IoctlCollection* collection, const tEventDescriptor& event, u64 step,
                                          tStatus& status) override;
    void listmode_stopCommitSnooping(IoctlCollection* collection, const tEventDescriptor& event,
                                     tStatus& status) override;
    void listmode_getBufferSizeInElements(IoctlCollection* collection, const tEventDescriptor& event, u32* size,
                                          tStatus& status) override;
    void listmode_getBufferContents(IoctlCollection* collection, const tEventDescriptor& event, u64 buffer,
                                    u32 capacity, tStatus& status) override;
    void listmode_deployListSettings(IoctlCollection* collection, const tEventDescriptor& event,
                                     const nVEXAK000::nIoctl::tListSettings& settings, tStatus& status) override;
    void listmode_readStepInProgress(IoctlCollection* collection, const tEventDescriptor& event, u64* step,
                                     tStatus& status) override;
    void listmode_readIterationInProgress(IoctlCollection* collection, const tEventDescriptor& event,
                                          u64* iteration, tStatus& status) override;
    void listmode_readListIsDone(IoctlCollection* collection, const tEventDescriptor& event, u8* done,
                                 tStatus& status) override;
    void listmode_readIsFifoUnderflow(IoctlCollection* collection, const tEventDescriptor& event, u8* underflow,
                                      tStatus& status) override;
    void listmode_readDeviceStatus(IoctlCollection* collection, const tEventDescriptor& event, i32* statusWord,
                                   u64* firstDetail, u64* secondDetail, tStatus& status) override;
    void listmode_waitForListTrigger(IoctlCollection* collection, const tEventDescriptor& event, u8 triggerIndex,
                                     tStatus& status) override;
    void listmode_generateListEvent(IoctlCollection* collection, const tEventDescriptor& event, u8 eventIndex,
                                    tStatus& status) override;
    void listmode_readyForListTrigger(IoctlCollection* collection, const tEventDescriptor& event, u8 triggerIndex,
                                      tStatus& status) override;

  protected:
    // The calling client's list-mode session (null: none).
    virtual listmodek::Session* getSession(IoctlCollection* collection, const tEventDescriptor& event) = 0;
    // Hands the client a new session (owned by the client from then on).
    virtual void setSession(IoctlCollection* collection, const tEventDescriptor& event,
                            listmodek::Session* session) = 0;
    // The device's session for the context the path names; null with no error when it names none.
    virtual listmodek::Session* createSession(IoctlCollection* collection, const listmodek::Path& path,
                                              tStatus& status) = 0;
    // The device's listeners for a commit of this session.
    virtual void attachListeners(IoctlCollection* collection, listmodek::Session& session, tStatus& status) = 0;
    virtual u32 getReservationClientId(IoctlCollection* collection, const tEventDescriptor& event) = 0;

  private:
    // The session, or -52010 and null.
    listmodek::Session* sessionOrFail(IoctlCollection* collection, const tEventDescriptor& event, tStatus& status);
};

}  // namespace listModeHal
