// The "listmode" group as the basecard device serves it: the client's list-mode session lives in its
// SessionBrannic, the engines and listeners in the device's list mode.
#pragma once

#include "core/regaccess/listmode/listmode_ioctl_impl.h"

namespace nVEXAK000 {

class tBasecardListModeIoctl final : public listModeHal::ListModeIoctlImpl {
    using tEventDescriptor = listModeHal::tEventDescriptor;
    using tStatus = listModeHal::tStatus;

  protected:
    listmodek::Session* getSession(IoctlCollection* collection, const tEventDescriptor& event) override;
    void setSession(IoctlCollection* collection, const tEventDescriptor& event, listmodek::Session* session) override;
    listmodek::Session* createSession(IoctlCollection* collection, const listmodek::Path& path,
                                      tStatus& status) override;
    void attachListeners(IoctlCollection* collection, listmodek::Session& session, tStatus& status) override;
    u32 getReservationClientId(IoctlCollection* collection, const tEventDescriptor& event) override;
};

}  // namespace nVEXAK000
