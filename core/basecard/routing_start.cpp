// What the basecard device builds of trigger routing: the manager with the device, the routing
// resources at every start, one routing session per client of "brannic_vexak".
#include "core/basecard/tessor_device.h"
#include "core/regaccess/ifw/device_ifw.h"
#include "core/routing/pxi_routing.h"
#include "core/routing/routing_session.h"

namespace nVEXAK000 {

void SessionBrannic::attachRoutingSession(qoark::RoutingResourcesManager* manager, tStatus& status) {
    if (status.isFatal() || routingSession_ != nullptr) return;
    routingSession_ = new (status, true) qoark::RoutingSession(manager, &notifier_, status);
    if (routingSession_ != nullptr && status.isFatal()) destroyRoutingSession();
}

void SessionBrannic::destroyRoutingSession() {
    delete routingSession_;
    routingSession_ = nullptr;
}

void tTessorDevice::createRoutingManager(tStatus& status) {
    if (status.isFatal()) return;
    routingManager_ = new (status, true) qoark::RoutingResourcesManager(status);
    routingIoctl_ = new (status, true) routinghal::RoutingIoctlImpl();
    if (routingIoctl_ != nullptr) vexakInterface_.getDecoder().setImplementation(
        static_cast<nIoctl::iRoutingIoctl*>(routingIoctl_));
}

void tTessorDevice::destroyRoutingManager() {
    delete routingManager_;
    routingManager_ = nullptr;
    delete routingIoctl_;
    routingIoctl_ = nullptr;
}

// After-load step 13: the routing resources over the new image's routing matrix, handed to every open
// routing session. Runs only over a load that came up whole; what fails here is the load's.
void tTessorDevice::buildRouting() {
    destroyRouting();
    if (fpgaLoadStatus_.isFatal() || routingManager_ == nullptr || ifw_ == nullptr) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    tStatus& status = fpgaLoadStatus_;
    ifwRouting_ = new (status, true) tb3ifw::TB3RoutingResources(ifw_->getRegisterPort(), ifw_->getRoot());
    qopxiroutingmatrix::PxiTriggerRoutingHost* host =
        ifwRouting_ != nullptr ? ifwRouting_->getPxiTriggerRoutingHost() : nullptr;
    if (host == nullptr) return;  // no matrix: no resources, sessions report -52020
    // A matrix of another identity: the resources work in memory while every write fails.
    if (host->getRoutingMatrixId() == qopxiroutingmatrix::kExpectedIdentity.routingMatrixId)
        host->initialize(qopxiroutingmatrix::kExpectedIdentity);
    routeProgrammer_ = new (status, true) qopxiroutingmatrix::PxiRouteProgrammer(host);
    if (routeProgrammer_ == nullptr) return;
    routingResources_ = new (status, true)
        topTB3ReferenceFpga::RoutingResources(routeProgrammer_, status, routingHeapResizeFn, nullptr);
    if (routingResources_ != nullptr && status.isFatal()) {
        delete routingResources_;
        routingResources_ = nullptr;
    }
    if (routingResources_ != nullptr) routingManager_->setRoutingResources(routingResources_);
}

void tTessorDevice::destroyRouting() {
    if (routingManager_ == nullptr && ifwRouting_ == nullptr) return;  // nothing built (nor perhaps a lock)
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    // Every session loses its routes and is demoted before the resources go.
    if (routingManager_ != nullptr) routingManager_->clearRoutingResources();
    delete routingResources_;
    routingResources_ = nullptr;
    delete routeProgrammer_;
    routeProgrammer_ = nullptr;
    delete ifwRouting_;
    ifwRouting_ = nullptr;
}

}  // namespace nVEXAK000
