// The collection's forwarding operations to the device.
#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_entry.h"

namespace nVEXAK000 {

wqtkova::KovaIoctlImpl* IoctlCollection::getAtomicKovaInterface() {
    return device_->getAtomicKovaInterface();
}

qovisa::VisaDispatcher* IoctlCollection::getVisaDispatcher() {
    return &device_->getVisaDispatcher();
}

listmodek::DeviceListMode* IoctlCollection::getListMode() {
    return device_->getListMode();
}

void IoctlCollection::checkPersonalityCompatibility(u32 current, u32 oldest, u32, u32,
                                                    nQOAPALS100::tStatus& status) {
    device_->checkPersonalityCompatibility(current, oldest, status);
}

}  // namespace nVEXAK000
