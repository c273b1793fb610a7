/*
 * Default bodies for iAccessoryDevice: an operation a device class does not override reports
 * kStatusNotSupported, queries return zero, an empty identity, null or kNoValue, and shutdown,
 * status merging and register-map upkeep do nothing.
 */
#include "core/accessories/factory/accessory_device.h"

#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

namespace {

// A status already fatal keeps its own error; any other is set to not-supported.
void notSupported(tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}

}  // namespace

iAccessoryDevice::~iAccessoryDevice() {}

void iAccessoryDevice::initialize(tStatus& status) { notSupported(status); }
void iAccessoryDevice::loadCalFlash(tStatus& status) { notSupported(status); }
// Reports no error, like mergeKeptStatuses, refreshRegMapRegistration and markRegMapsDirty below.
void iAccessoryDevice::shutdown(tStatus&) {}
void iAccessoryDevice::linkDownstream(tAccessoryDescriptors&, tStatus& status) { notSupported(status); }
void iAccessoryDevice::linkDownstreamSelected(u32, tAccessoryDescriptors&, tStatus& status) { notSupported(status); }
void iAccessoryDevice::ensureStateLevel(i32, tStatus& status) { notSupported(status); }
void iAccessoryDevice::mergeKeptStatuses(tStatus&) {}
void iAccessoryDevice::refreshRegMapRegistration() {}
void iAccessoryDevice::registerSnoopedRegMaps(const qoifw::ContextInterface*, const qoifw::ContextInterface*,
                                              tStatus& status) {
    notSupported(status);
}
void iAccessoryDevice::reinitializeAndVerify(tStatus& status) { notSupported(status); }
void iAccessoryDevice::markRegMapsDirty() {}
// A device without its own override has no primitive manager or cal-flash manager: callers get
// null.
iPrimitiveManager* iAccessoryDevice::getPrimitiveManager() { return nullptr; }
wqtk::iFlashPartitionManager* iAccessoryDevice::getCalFlashManager() { return nullptr; }
rfplatki::FlashId iAccessoryDevice::getIdentity() { return rfplatki::FlashId{}; }
u64 iAccessoryDevice::getSerialNumber() { return 0; }
u32 iAccessoryDevice::getCapabilityWord() { return 0; }
// Unlike the capability word, which defaults to 0, the byte defaults to kNoValue, as does an
// unsupported field.
u32 iAccessoryDevice::getCapabilityByte() { return kNoValue; }
u32 iAccessoryDevice::getCapabilityField(u32, tStatus& status) {
    notSupported(status);
    return kNoValue;
}
u16 iAccessoryDevice::getProductId() { return 0; }
void iAccessoryDevice::readCapabilitiesLeftUnread(tStatus&) {}
// Both outputs are zeroed, so they are set even for a device without capability pairs.
void iAccessoryDevice::getCapabilityPair(u32, u32& current, u32& oldest) {
    current = 0;
    oldest = 0;
}
void iAccessoryDevice::setCapabilityPair(u32, u32, u32, tStatus& status) { notSupported(status); }
void iAccessoryDevice::commitCapabilities(tStatus& status) { notSupported(status); }
u32 iAccessoryDevice::getGenerationFlag() { return 0; }
void iAccessoryDevice::handleInterrupt(tAccessoryInterruptInfo&, tStatus& status) { notSupported(status); }

}  // namespace nVEXAK000
