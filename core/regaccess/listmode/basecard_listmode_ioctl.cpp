/*
 * Connects list-mode ioctls to the basecard. Each event's list-mode session is kept on the brannic
 * session behind that event, and session creation and listener setup go through the collection's
 * device list mode.
 */
#include "core/regaccess/listmode/basecard_listmode_ioctl.h"

#include "core/basecard/tessor_device.h"
#include "core/regaccess/listmode/device_listmode.h"
#include "core/regaccess/listmode/listmode_codes.h"

namespace nVEXAK000 {

namespace {

// Guarded calls of "brannic_vexak" come only from its opens, whose sessions are the basecard's.
SessionBrannic* clientOf(const tEventDescriptor& event) { return static_cast<SessionBrannic*>(event.session); }

}  // namespace

listmodek::Session* tBasecardListModeIoctl::getSession(IoctlCollection*, const tEventDescriptor& event) {
    SessionBrannic* client = clientOf(event);
    // An event without a session yields no list-mode session rather than an error.
    return client != nullptr ? client->getListModeSession() : nullptr;
}

void tBasecardListModeIoctl::setSession(IoctlCollection*, const tEventDescriptor& event,
                                        listmodek::Session* session) {
    SessionBrannic* client = clientOf(event);
    if (client != nullptr) {
        // With a client, the session is handed to it. Without one nothing can hold the session, so
        // it is deleted here after setCleanupMode(1).
        client->setListModeSession(session);
    } else if (session != nullptr) {
        session->setCleanupMode(1);
        delete session;
    }
}

listmodek::Session* tBasecardListModeIoctl::createSession(IoctlCollection* collection, const listmodek::Path& path,
                                                          tStatus& status) {
    if (status.isFatal()) return nullptr;
    listmodek::DeviceListMode* listMode = collection->getListMode();
    // No instruction framework on this start: no context can be named.
    if (listMode == nullptr) return nullptr;
    return listMode->createSession(path, status);
}

void tBasecardListModeIoctl::attachListeners(IoctlCollection* collection, listmodek::Session& session,
                                             tStatus& status) {
    if (status.isFatal()) return;
    listmodek::DeviceListMode* listMode = collection->getListMode();
    if (listMode == nullptr) {
        QO_SET_STATUS(status, listmodek::kStatusEngineNotPresent);
        return;
    }
    listMode->attachListeners(session, status);
}

u32 tBasecardListModeIoctl::getReservationClientId(IoctlCollection*, const tEventDescriptor& event) {
    SessionBrannic* client = clientOf(event);
    // 0 is returned when the event has no session.
    return client != nullptr ? client->getReservationClientId() : 0;
}

}  // namespace nVEXAK000
