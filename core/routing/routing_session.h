// A client's routing session: the routes it calculated (only those it may reserve, program or
// destroy), the copies between the client's buffers and kernel memory, and teardown of its routes;
// and the routing ioctl group over it.
#pragma once

#include "core/ioctl/ioctl_impl.h"
#include "core/platform/containers/vector.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/sync.h"
#include "core/routing/routing_resources.h"

namespace qoark {

// One client buffer: copies between its memory and the kernel's, bounded by its size.
class APALUserBufferWrapper {
  public:
    APALUserBufferWrapper(const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u64 address, u64 size)
        : buffer(event, reinterpret_cast<const void*>(address), size) {}
    u64 getSize() const { return buffer.getSize(); }
    void readFromBuffer(u64 offset, void* destination, u64 length, nQOAPALS100::tStatus& status) const;
    void writeToBuffer(u64 offset, const void* source, u64 length, nQOAPALS100::tStatus& status) const;

  private:
    nVEXAK000::nQOAPAL000::tUserBuffer buffer;
};

class RoutingSessionBase : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kBuiltInCount = 16;

    RoutingSessionBase(RoutingResourcesManager* manager, nQOAPALS100::tStatus& status);
    virtual ~RoutingSessionBase();

    u32 queryVersion() const { return 1; }
    bool calculateRoute(u64 owner, const APALUserBufferWrapper& seeds, u32 seedCount,
                        const APALUserBufferWrapper& destinations, u32 destinationCount, u32 flags,
                        const APALUserBufferWrapper& results, u32* resultCapacity, nQOAPALS100::tStatus& status);
    bool calculateRoute(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount, const u32* destinations,
                        u32 destinationCount, u32 flags, const APALUserBufferWrapper& results, u32* resultCapacity,
                        nQOAPALS100::tStatus& status);
    void destroyRoute(u32 routeId);
    void reserveRoute(u32 routeId, const APALUserBufferWrapper& conflicts, u32* conflictCapacity,
                      nQOAPALS100::tStatus& status);
    void programRoute(u32 routeId, nQOAPALS100::tStatus& status);
    void unreserveRoute(u32 routeId);
    void unprogramRoute(u32 routeId);
    void resetTerminal(u32 terminalId, u32 mode, nQOAPALS100::tStatus& status);
    u32 calculateResetTerminal(u64 owner, u32 terminalId, u32 mode, nQOAPALS100::tStatus& status);
    void getRouteTerminalPath(u32 routeId, const APALUserBufferWrapper& path, u32* capacity,
                              nQOAPALS100::tStatus& status);
    void getTopographyName(const APALUserBufferWrapper& name, nQOAPALS100::tStatus& status);
    virtual void demoteSession() {}
    void setRoutingResources(RoutingResourcesInterface* resources);
    void clearRoutingResources();

    bool isActive() const { return active; }
    bool owns(u32 routeId) const;
    u64 getOwnedCount() const { return owned.size(); }
    RoutingResourcesInterface* getResources() const { return resources; }

    // The manager's list.
    RoutingSessionBase* managerNext;
    RoutingSessionBase* managerPrevious;
    bool linked;

  protected:
    // The most derived constructor calls this last: it registers the session with the manager.
    void completeConstruction();
    void unregister();

  private:
    bool calculateLocked(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount, const u32* destinations,
                         u32 destinationCount, u32 flags, const APALUserBufferWrapper& results, u32* resultCapacity,
                         nQOAPALS100::tStatus& status);
    void freeThroughResources(void* block);
    // Whether there are resources to work on (-52020 when not); nothing when the status has failed.
    bool resourcesReady(nQOAPALS100::tStatus& status) const;
    // The resources, for a route this session owns (-52005 for any other route), else null.
    RoutingResourcesInterface* resourcesForOwned(u32 routeId, nQOAPALS100::tStatus& status) const;

    RoutingResourcesManager* manager;
    RoutingResourcesInterface* resources;
    qohtl::Vector<u32> owned;
    nVEXAK000::nQOAPAL000::tMutex* mutex;
    bool active;
    RouteCalculationSeedBase seedBuffer[kBuiltInCount];
    u32 destinationBuffer[kBuiltInCount];
};

// The session of one client of "brannic_vexak"; its notifier is the client's notifier of type 0x80000000.
class RoutingSession final : public RoutingSessionBase {
  public:
    RoutingSession(RoutingResourcesManager* manager, nVEXAK000::nQOAPAL000::tIONotifier* notifier,
                   nQOAPALS100::tStatus& status)
        : RoutingSessionBase(manager, status), notifier(notifier) {
        completeConstruction();
    }
    ~RoutingSession() override;
    void demoteSession() override;

  private:
    nVEXAK000::nQOAPAL000::tIONotifier* notifier;
};

}  // namespace qoark

namespace routinghal {

using nVEXAK000::IoctlCollection;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
using nQOAPALS100::tStatus;

constexpr i64 kStatusNullPointer = -1074098093;  // a null address in the routing record

// The routing group: each code takes the entry guard and calls one operation of the caller's session.
class RoutingIoctlImpl : public nVEXAK000::nIoctl::iRoutingIoctl {
  public:
    void routing_queryVersion(IoctlCollection* c, const tEventDescriptor& e, u32* version, tStatus& s) override;
    void routing_calculateRoute(IoctlCollection* c, const tEventDescriptor& e, u64 owner, u64 seeds, u32 seedCount,
                                u64 destinations, u32 destinationCount, u32 flags, u64 results, u32 capacity,
                                u32* result, u32* resultCount, tStatus& s) override;
    void routing_destroyRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, tStatus& s) override;
    void routing_reserveRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, u64 conflicts,
                              u32 capacity, u32* count, tStatus& s) override;
    void routing_programRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, tStatus& s) override;
    void routing_unreserveRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, tStatus& s) override;
    void routing_unprogramRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, tStatus& s) override;
    void routing_getRouteTerminalPath(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, u64 path,
                                      u32 capacity, u32* count, tStatus& s) override;
    void routing_getTopographyName(IoctlCollection* c, const tEventDescriptor& e, u64 buffer, u32 size,
                                   tStatus& s) override;
    void routing_resetTerminal(IoctlCollection* c, const tEventDescriptor& e, u32 terminalId, u32 mode,
                               tStatus& s) override;
    void routing_calculateResetTerminal(IoctlCollection* c, const tEventDescriptor& e, u64 owner, u32 terminalId,
                                        u32 mode, u32* routeId, tStatus& s) override;
};

}  // namespace routinghal
