// The board's peer-to-peer endpoint manager and flash download manager, and their empty forms for a
// board that has neither feature (the basecard).
#pragma once

#include "core/fpga/object/fpga_codes.h"
#include "core/fpga/personality/personality_records.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"

namespace nVEXAK000::nQOAPAL000 {
struct tEventDescriptor;
class tUserMemoryMap;
}  // namespace nVEXAK000::nQOAPAL000

namespace qokova {

using tEventDescriptor = nVEXAK000::nQOAPAL000::tEventDescriptor;
using tUserMemoryMap = nVEXAK000::nQOAPAL000::tUserMemoryMap;

// Interface for a board's peer-to-peer endpoints; every method reports failure through the tStatus
// argument, except destroyAllP2PFifos and unlinkSinkWithUserMode, which take none.
class P2PEndpointManager : public nQOAPALS100::tHeapObject {
  public:
    virtual ~P2PEndpointManager() {}
    virtual void createP2PEndpoints(const FifoInfoVector& records, tStatus& status) = 0;
    virtual u32 getEndpointId(u32 index, tStatus& status) = 0;
    virtual void destroyAllP2PFifos() = 0;
    virtual void stopAllP2PFifos(tStatus& status) = 0;
    virtual void reenableAllP2PFifos(tStatus& status) = 0;
    virtual void disableAllP2PFifos(tStatus& status) = 0;
    virtual void linkSinkWithUserMode(const tEventDescriptor& event, tUserMemoryMap& map, u32 index,
                                      tStatus& status) = 0;
    virtual void unlinkSinkWithUserMode(const tEventDescriptor& event, tUserMemoryMap& map, u32 index) = 0;
};

// Interface for writing to the board's flash and for reading or setting its autoload mode; each
// method reports failure through its tStatus argument.
class FlashDownloadManager : public nQOAPALS100::tHeapObject {
  public:
    virtual ~FlashDownloadManager() {}
    virtual void downloadToFlash(const u8* data, u32 length, tStatus& status) = 0;
    virtual void setFlashAutoloadMode(u32 mode, tStatus& status) = 0;
    virtual u32 getFlashAutoloadMode(tStatus& status) = 0;
    virtual void clearFlash(tStatus& status) = 0;
    virtual void clearFirstSector(tStatus& status) = 0;
};

// Form for a board without peer-to-peer: every method but linkSinkWithUserMode does nothing and
// leaves the status untouched, so creating, stopping or disabling FIFOs quietly succeeds.
class P2PEndpointManagerNoP2P : public P2PEndpointManager {
  public:
    void createP2PEndpoints(const FifoInfoVector&, tStatus&) override {}
    // Returns 0 for any index and sets no status.
    u32 getEndpointId(u32, tStatus&) override { return 0; }
    void destroyAllP2PFifos() override {}
    void stopAllP2PFifos(tStatus&) override {}
    void reenableAllP2PFifos(tStatus&) override {}
    void disableAllP2PFifos(tStatus&) override {}
    void linkSinkWithUserMode(const tEventDescriptor&, tUserMemoryMap&, u32, tStatus& status) override {
        // Only linking a sink is reported as unsupported; the status is set only while it is not
        // already fatal, so an earlier error is kept.
        if (!status.isFatal()) QO_SET_STATUS(status, kStatusFeatureNotSupported);
    }
    void unlinkSinkWithUserMode(const tEventDescriptor&, tUserMemoryMap&, u32) override {}
};

// Form for a board without flash: every operation refuses with kStatusFeatureNotSupported instead
// of succeeding silently.
class FlashDownloadManagerNoFlash : public FlashDownloadManager {
  public:
    void downloadToFlash(const u8*, u32, tStatus& status) override { refuse(status); }
    void setFlashAutoloadMode(u32, tStatus& status) override { refuse(status); }
    u32 getFlashAutoloadMode(tStatus& status) override {
        refuse(status);
        // All ones is returned alongside the refusal, so a caller that ignores the status does not
        // see a plausible mode of 0.
        return 0xFFFFFFFF;
    }
    void clearFlash(tStatus& status) override { refuse(status); }
    void clearFirstSector(tStatus& status) override { refuse(status); }

  private:
    // Shared by every refusal; an already fatal status keeps its first error.
    static void refuse(tStatus& status) {
        if (!status.isFatal()) QO_SET_STATUS(status, kStatusFeatureNotSupported);
    }
};

}  // namespace qokova
