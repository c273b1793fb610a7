// The platform-service operations ("rfplat") the basecard answers so far: the identity queries that
// need only the PCI function. Every other operation of the group keeps the generated default (-52002).
#pragma once

#include "core/ioctl/ioctl_impl.h"

namespace nVEXAK000 {

class tRfplatIoctlImpl : public nIoctl::iRfplatIoctl {
  public:
    void rfplat_getSerialNumber(IoctlCollection* collection, const nQOAPAL000::tEventDescriptor& event,
                                const nIoctl::tFlashId& flashId, u64* serialNumber,
                                nQOAPALS100::tStatus& status) override;
    void rfplat_getSerialNumberPrefix(IoctlCollection* collection, const nQOAPAL000::tEventDescriptor& event,
                                      const nIoctl::tFlashId& flashId, u64* prefix,
                                      nQOAPALS100::tStatus& status) override;
    void rfplat_checkInitializationStatus(IoctlCollection* collection,
                                          const nQOAPAL000::tEventDescriptor& event, u32 type,
                                          nQOAPALS100::tStatus& status) override;
    void rfplat_resetDevice(IoctlCollection* collection, const nQOAPAL000::tEventDescriptor& event,
                            nQOAPALS100::tStatus& status) override;
};

}  // namespace nVEXAK000
