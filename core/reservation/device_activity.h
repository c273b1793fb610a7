// Device-activity contexts: objects that answer whether a client's hardware activity (an acquisition,
// a generation) has ended, registered under descriptors so that clients can defer releases to them.
#pragma once

#include "core/reservation/interfaces.h"

namespace rfvrdreserve_impl {

using rfvrdreserve::DeviceActivityContextID;
using rfvrdreserve::ReservationClientID;

// A context that asks the composite idle tracker: client ids are idle identifiers.
class DeviceActivityAccessSlave final : public rfvrdreserve::iDeviceActivityAccess {
  public:
    // A descriptor that cannot be copied leaves -52000 in the status and an empty name.
    DeviceActivityAccessSlave(const char* descriptor, tStatus& status);
    bool isIdle(ReservationClientID client, tStatus& status) const override;
    const char* getDescriptor() const override { return descriptor_.c_str(); }

  private:
    qohtl::String descriptor_;
};

struct DeviceActivityAccessMapNode {
    DeviceActivityContextID id;
    rfvrdreserve::iDeviceActivityAccess* access;
    qoitl_RBNode link;
};

class DeviceActivityAccessManager final : public rfvrdreserve::iDeviceActivityAccessRegistry,
                                          public rfvrdreserve::iDeviceActivityAccessProvider,
                                          public rfvrdreserve::iDeviceActivityContextIDLookup {
  public:
    using rfvrdreserve::iDeviceActivityAccessRegistry::operator new;
    using rfvrdreserve::iDeviceActivityAccessRegistry::operator delete;

    DeviceActivityAccessManager(i32 duplicateDescriptorCode, i32 notFoundCode, i32 invalidDescriptorCode,
                                i32 exhaustedCode);
    ~DeviceActivityAccessManager() override;
    DeviceActivityAccessManager(const DeviceActivityAccessManager&) = delete;
    DeviceActivityAccessManager& operator=(const DeviceActivityAccessManager&) = delete;

    DeviceActivityContextID registerDeviceActivityAccess(rfvrdreserve::iDeviceActivityAccess* access,
                                                         tStatus& status) override;
    void unregisterDeviceActivityAccess(DeviceActivityContextID id, tStatus& status) override;
    rfvrdreserve::iDeviceActivityAccess* getDeviceActivityAccess(DeviceActivityContextID id,
                                                                 tStatus& status) override;
    void findDeviceActivityContextIDDescriptor(DeviceActivityContextID id, unsigned long maxLength,
                                               qohtl::String& descriptor, tStatus& status) override;
    DeviceActivityContextID findDeviceActivityContextID(const qohtl::String& descriptor, tStatus& status) override;

  private:
    using Index = qoitl::Map<DeviceActivityContextID, DeviceActivityAccessMapNode,
                             &DeviceActivityAccessMapNode::id, &DeviceActivityAccessMapNode::link>;

    Index index_;
    [[maybe_unused]] i32 duplicateDescriptorCode_;  // kept for the token manager, which reports it
    i32 notFoundCode_;
    TokenManager<DeviceActivityContextID> tokens_;
};

}  // namespace rfvrdreserve_impl
