// The "visapxipluginapalcodegen" ioctl group of "brannic_vexak": each operation is one call of the
// device's instrument-I/O dispatcher. The decoder has already taken the reduced guard (device lock and
// device-core entry), so the group also works where the level-gated groups are refused.
#pragma once

#include "core/ioctl/ioctl_impl.h"
#include "core/regaccess/visa/visa_dispatcher.h"

namespace qovisa {

using nVEXAK000::IoctlCollection;

class VisaPluginIoctlImpl : public nVEXAK000::nIoctl::iVisaPluginIoctl {
  public:
    // dispatcher: what getVisaDispatcher answers for a call made without a collection.
    explicit VisaPluginIoctlImpl(VisaDispatcher* dispatcher = nullptr) : dispatcher_(dispatcher) {}
    ~VisaPluginIoctlImpl() override;

    void visapxipluginapalcodegen_initialize(IoctlCollection* collection, const tEventDescriptor& event,
                                             tStatus& status) override;
    void visapxipluginapalcodegen_getSpaceInfo(IoctlCollection* collection, const tEventDescriptor& event,
                                               u8 space, u16* type, u64* base, u64* size,
                                               tStatus& status) override;
    void visapxipluginapalcodegen_readBlock(IoctlCollection* collection, const tEventDescriptor& event,
                                            u8 space, u64 offset, u32 width, u8 increment, u64 buffer,
                                            u64 count, u32 mode, tStatus& status) override;
    void visapxipluginapalcodegen_writeBlock(IoctlCollection* collection, const tEventDescriptor& event,
                                             u8 space, u64 offset, u32 width, u8 increment, u64 buffer,
                                             u64 count, u32 mode, tStatus& status) override;
    void visapxipluginapalcodegen_finalize(IoctlCollection* collection, const tEventDescriptor& event,
                                           tStatus& status) override;

  protected:
    // The device's dispatcher; a call without one fails with -52004.
    virtual VisaDispatcher* getVisaDispatcher(IoctlCollection* collection);

  private:
    VisaDispatcher* resolve(IoctlCollection* collection, tStatus& status);

    VisaDispatcher* dispatcher_;
};

}  // namespace qovisa
