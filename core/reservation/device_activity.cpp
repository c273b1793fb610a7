/*
 * Implements a device-activity context that asks the composite idle tracker, and a manager that
 * files contexts under tokens. Registration goes through detail::registerUnderToken, which works
 * on both tokens_ and index_. Lookups by id read index_, and descriptor lookups read only tokens_.
 * The destructor passes index_ to detail::clearRegistered.
 */
#include "core/reservation/device_activity.h"

namespace rfvrdreserve_impl {

DeviceActivityAccessSlave::DeviceActivityAccessSlave(const char* descriptor, tStatus& status) {
    // A null or empty descriptor skips the copy, so status is untouched and getDescriptor returns
    // empty text.
    if (descriptor != nullptr && descriptor[0] != '\0') descriptor_.assign(descriptor, status);
}

bool DeviceActivityAccessSlave::isIdle(ReservationClientID client, tStatus& status) const {
    // The null client is reported, and the tracker is still asked (it refuses id 0 as well).
    if (client.isNull()) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    // Only a tracker result of exactly 1 counts as idle. Any other result counts as busy.
    return rfCompositeIdleTracker_getStatus(client.value, status) == 1;
}

DeviceActivityAccessManager::DeviceActivityAccessManager(i32 duplicateDescriptorCode, i32 notFoundCode,
                                                         i32 invalidDescriptorCode, i32 exhaustedCode)
    : duplicateDescriptorCode_(duplicateDescriptorCode),
      notFoundCode_(notFoundCode),
      tokens_(invalidDescriptorCode, notFoundCode, duplicateDescriptorCode, exhaustedCode) {}

DeviceActivityAccessManager::~DeviceActivityAccessManager() { detail::clearRegistered(index_); }

DeviceActivityContextID DeviceActivityAccessManager::registerDeviceActivityAccess(
    rfvrdreserve::iDeviceActivityAccess* access, tStatus& status) {
    // The template argument tells the helper which node type holds access in index_.
    return detail::registerUnderToken<DeviceActivityAccessMapNode>(tokens_, index_, access, status);
}

void DeviceActivityAccessManager::unregisterDeviceActivityAccess(DeviceActivityContextID id, tStatus& status) {
    // An unknown id is reported with notFoundCode_, the same code getDeviceActivityAccess uses.
    detail::unregisterToken(tokens_, index_, id, notFoundCode_, status);
}

rfvrdreserve::iDeviceActivityAccess* DeviceActivityAccessManager::getDeviceActivityAccess(
    DeviceActivityContextID id, tStatus& status) {
    DeviceActivityAccessMapNode* node = detail::findRegistered(index_, id, notFoundCode_, status);
    // A missing node gives null. The helper is handed notFoundCode_ to report that case.
    return node != nullptr ? node->access : nullptr;
}

void DeviceActivityAccessManager::findDeviceActivityContextIDDescriptor(DeviceActivityContextID id,
                                                                        unsigned long maxLength,
                                                                        qohtl::String& descriptor,
                                                                        tStatus& status) {
    // Reads only tokens_, so a descriptor is found even without a node in index_.
    tokens_.findTokenDescriptor(id, maxLength, descriptor, status);
}

DeviceActivityContextID DeviceActivityAccessManager::findDeviceActivityContextID(const qohtl::String& descriptor,
                                                                                 tStatus& status) {
    return tokens_.findToken(descriptor, status);
}

}  // namespace rfvrdreserve_impl
