#include "core/reservation/device_activity.h"

namespace rfvrdreserve_impl {

DeviceActivityAccessSlave::DeviceActivityAccessSlave(const char* descriptor, tStatus& status) {
    if (descriptor != nullptr && descriptor[0] != '\0') descriptor_.assign(descriptor, status);
}

bool DeviceActivityAccessSlave::isIdle(ReservationClientID client, tStatus& status) const {
    // The null client is reported, and the tracker is still asked (it refuses id 0 as well).
    if (client.isNull()) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    return rfCompositeIdleTracker_getStatus(client.value, status) == 1;
}

DeviceActivityAccessManager::DeviceActivityAccessManager(i32 duplicateDescriptorCode, i32 notFoundCode,
                                                         i32 invalidDescriptorCode, i32 exhaustedCode)
    : duplicateDescriptorCode_(duplicateDescriptorCode),
      notFoundCode_(notFoundCode),
      tokens_(invalidDescriptorCode, notFoundCode, duplicateDescriptorCode, exhaustedCode) {}

DeviceActivityAccessManager::~DeviceActivityAccessManager() {
    while (DeviceActivityAccessMapNode* node = index_.first()) {
        index_.erase(node);
        nQOAPALS100::destroyObject(node);
    }
}

DeviceActivityContextID DeviceActivityAccessManager::registerDeviceActivityAccess(
    rfvrdreserve::iDeviceActivityAccess* access, tStatus& status) {
    if (status.isFatal()) return DeviceActivityContextID();
    const DeviceActivityContextID id = tokens_.createToken(access->getDescriptor(), status);
    if (status.isFatal()) return DeviceActivityContextID();
    auto* node = nQOAPALS100::createObject<DeviceActivityAccessMapNode>(
        status, DeviceActivityAccessMapNode{id, access, qoitl_RBNode{0, nullptr, nullptr}});
    if (node == nullptr) {
        // Without its entry the token would stay taken and block the descriptor for good.
        tStatus local;
        tokens_.releaseToken(id, local);
        return DeviceActivityContextID();
    }
    index_.insert(node);
    return id;
}

void DeviceActivityAccessManager::unregisterDeviceActivityAccess(DeviceActivityContextID id, tStatus& status) {
    if (status.isFatal()) return;
    DeviceActivityAccessMapNode* node = index_.find(id);
    if (node == nullptr) {
        QO_SET_STATUS(status, notFoundCode_);
        return;
    }
    index_.erase(node);
    nQOAPALS100::destroyObject(node);
    tokens_.releaseToken(id, status);
}

rfvrdreserve::iDeviceActivityAccess* DeviceActivityAccessManager::getDeviceActivityAccess(
    DeviceActivityContextID id, tStatus& status) {
    if (status.isFatal()) return nullptr;
    DeviceActivityAccessMapNode* node = index_.find(id);
    if (node == nullptr) {
        QO_SET_STATUS(status, notFoundCode_);
        return nullptr;
    }
    return node->access;
}

void DeviceActivityAccessManager::findDeviceActivityContextIDDescriptor(DeviceActivityContextID id,
                                                                        unsigned long maxLength,
                                                                        qohtl::String& descriptor,
                                                                        tStatus& status) {
    tokens_.findTokenDescriptor(id, maxLength, descriptor, status);
}

DeviceActivityContextID DeviceActivityAccessManager::findDeviceActivityContextID(const qohtl::String& descriptor,
                                                                                 tStatus& status) {
    return tokens_.findToken(descriptor, status);
}

}  // namespace rfvrdreserve_impl
