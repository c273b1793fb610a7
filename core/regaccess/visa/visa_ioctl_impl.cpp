/*
 * Forwards each operation of the plugin ioctl group to a VisaDispatcher chosen per call: the
 * collection's dispatcher when a collection is given, otherwise the pointer stored at
 * construction. Every operation goes through resolve. As a result, no operation reaches a
 * dispatcher once the status is already fatal, and a missing dispatcher sets an invalid-state
 * status instead of making a call. The class keeps no state beyond that stored pointer.
 */
#include "core/regaccess/visa/visa_ioctl_impl.h"

#include "core/ioctl/ioctl_entry.h"
#include "core/platform/codes/platform_codes.h"

namespace qovisa {

// Defaulted, so the stored dispatcher pointer is not deleted here.
VisaPluginIoctlImpl::~VisaPluginIoctlImpl() = default;

// The collection names the device's dispatcher; the one given at construction serves calls made
// without a collection.
VisaDispatcher* VisaPluginIoctlImpl::getVisaDispatcher(IoctlCollection* collection) {
    return collection != nullptr ? collection->getVisaDispatcher() : dispatcher_;
}

// Returns null both when the incoming status is fatal and when no dispatcher is found. Callers
// test only the pointer, so either case skips the dispatcher call.
VisaDispatcher* VisaPluginIoctlImpl::resolve(IoctlCollection* collection, tStatus& status) {
    if (status.isFatal()) return nullptr;
    VisaDispatcher* dispatcher = getVisaDispatcher(collection);
    if (dispatcher == nullptr) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
    return dispatcher;
}

void VisaPluginIoctlImpl::visapxipluginapalcodegen_initialize(IoctlCollection* collection,
                                                              const tEventDescriptor&, tStatus& status) {
    if (VisaDispatcher* dispatcher = resolve(collection, status)) dispatcher->initialize(status);
}

void VisaPluginIoctlImpl::visapxipluginapalcodegen_getSpaceInfo(IoctlCollection* collection,
                                                                const tEventDescriptor&, u8 space, u16* type,
                                                                u64* base, u64* size, tStatus& status) {
    if (VisaDispatcher* dispatcher = resolve(collection, status))
        dispatcher->getSpaceInfo(space, type, base, size, status);
}

void VisaPluginIoctlImpl::visapxipluginapalcodegen_readBlock(IoctlCollection* collection,
                                                             const tEventDescriptor& event, u8 space, u64 offset,
                                                             u32 width, u8 increment, u64 buffer, u64 count,
                                                             u32 mode, tStatus& status) {
    // The u8 increment becomes a bool, so any nonzero value, say 2, asks for an incrementing
    // transfer. The event is handed to the dispatcher only for block reads and writes.
    if (VisaDispatcher* dispatcher = resolve(collection, status))
        dispatcher->readBlock(event, space, offset, width, increment != 0, buffer, count, mode, status);
}

void VisaPluginIoctlImpl::visapxipluginapalcodegen_writeBlock(IoctlCollection* collection,
                                                              const tEventDescriptor& event, u8 space,
                                                              u64 offset, u32 width, u8 increment, u64 buffer,
                                                              u64 count, u32 mode, tStatus& status) {
    if (VisaDispatcher* dispatcher = resolve(collection, status))
        dispatcher->writeBlock(event, space, offset, width, increment != 0, buffer, count, mode, status);
}

void VisaPluginIoctlImpl::visapxipluginapalcodegen_finalize(IoctlCollection* collection,
                                                            const tEventDescriptor&, tStatus& status) {
    // finalize is called without the status, so the status only decides whether it runs.
    if (VisaDispatcher* dispatcher = resolve(collection, status)) dispatcher->finalize();
}

}  // namespace qovisa
