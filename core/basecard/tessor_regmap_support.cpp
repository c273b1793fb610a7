#include "core/basecard/tessor_regmap_support.h"

#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

tTessorRegMapSupport::tTessorRegMapSupport(nQOAPAL000::tPCIDevice& device, armki::ARMDispatcher& dispatcher,
                                           tStatus& status)
    : device_(&device),
      dispatcher_(&dispatcher),
      bar0_(nullptr),
      bridgeAccessor_(nullptr),
      bridgeCore_(nullptr),
      names_{},
      nameCount_(0),
      inDispatcher_(false) {
    if (status.isFatal()) return;
    // The bridge core map sees all of BAR 0 through one accessor, base 0 and an open window: the
    // accessor, not the map, bounds every access to the BAR.
    bar0_ = device.mapBAR(0, status, 0);
    if (status.isFatal()) return;
    const nQOAPAL000::tPCIDeviceDescriptor& descriptor = device.getDescriptor();
    bridgeAccessor_ = new (status, true) qokova::IoAccessorMappedPci(
        device.getBARSize(0), descriptor.memory[0].start, reinterpret_cast<u64>(bar0_), false);
    if (status.isFatal()) return;
    bridgeCore_ = new (status, true) nVYX3::tTallowbyBrigoCoreRegMap(bridgeAccessor_, 0, 0, 0xFFFFFFFF);
    if (status.isFatal()) return;
    addMap(kBridgeCoreName, bridgeCore_, status);
    // The maps of the host FPGA and the daughter boards, and the clock-chip map, are added here when
    // the board support that carries their accessors exists.
}

tTessorRegMapSupport::~tTessorRegMapSupport() {
    tStatus fresh;
    removeFromDispatcher(fresh);
    delete bridgeCore_;
    delete bridgeAccessor_;
    if (bar0_ != nullptr) device_->unmapBAR(bar0_, 0);
}

void tTessorRegMapSupport::addMap(const char* name, arm::tMapInterface* map, tStatus& status) {
    if (status.isFatal()) return;
    if (nameCount_ >= kMaxNames) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return;
    }
    names_[nameCount_++] = {name, map, false};
}

void tTessorRegMapSupport::addToDispatcher(tStatus& status) {
    if (status.isFatal() || inDispatcher_) return;
    for (u32 i = 0; i < nameCount_ && status.isNotFatal(); ++i) {
        tName& entry = names_[i];
        if (entry.registered) continue;
        dispatcher_->add(entry.name, *entry.map, status);
        entry.registered = status.isNotFatal();
    }
    if (status.isFatal()) {
        // Nothing of a failed add stays registered.
        tStatus undo;
        removeFromDispatcher(undo);
        return;
    }
    inDispatcher_ = true;
}

void tTessorRegMapSupport::removeFromDispatcher(tStatus& status) {
    // In reverse order of addition, every name on its own status, so one failure never keeps the
    // others registered.
    for (u32 i = nameCount_; i-- > 0;) {
        tName& entry = names_[i];
        if (!entry.registered) continue;
        tStatus scratch;
        dispatcher_->remove(entry.name, scratch);
        entry.registered = false;
        status.merge(scratch);
    }
    inDispatcher_ = false;
}

}  // namespace nVEXAK000
