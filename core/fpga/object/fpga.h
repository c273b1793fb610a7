// The one object per device that drives the host FPGA as a whole: download, reset and abort of the
// personality's logic, the FPGA register window, the personality's DMA FIFOs, and the board's
// peer-to-peer and flash managers. The sessions call it under the device's reader-writer lock (writer
// for changes); the block mutex keeps block transfers whole.
#pragma once

#include "core/fpga/board/board_vyx3.h"
#include "core/fpga/fifo/fpga_fifo.h"
#include "core/fpga/object/managers.h"
#include "core/fpga/object/policies.h"
#include "core/fpga/personality/personality_records.h"

namespace qokova {

class HMBManager;
class FpgaStep;

namespace kernel {

class Fpga : public nQOAPALS100::tHeapObject {
  public:
    friend class qokova::FpgaStep;

    static constexpr u32 kAttributeProgrammed = 48;
    static constexpr u32 kAttributeInUseStatus = 84;
    static constexpr u32 kNoRegister = 0xFFFFFFFF;
    static constexpr u32 kDownloadResetLimitMs = 2500;
    static constexpr u32 kResetLimitMs = 25;
    // Elements per chunk of a block write; a register read-back flushes the posted writes between chunks.
    static constexpr u32 kElementsPerChunk = 10;

    Fpga(BoardVyx3* board, SignatureRegisterCommon* signature, i32* inUseStatus, tStatus& status);
    virtual ~Fpga();
    Fpga(const Fpga&) = delete;
    Fpga& operator=(const Fpga&) = delete;

    virtual u32 getAttribute32(u32 attribute, tStatus& status);
    virtual void setAttribute32(u32 attribute, u32 value, tStatus& status);
    // One step (FpgaStep): refused with nothing changed while a channel may still run, the image's pages
    // cannot be mapped or the configuration port does not answer; the DMA users stopped (a channel that
    // does not stop fails it: the buffers and peer-to-peer come back, the FIFOs stopped stay stopped);
    // then programImage.
    virtual void download(const tBitfilePageList& bitfile, tStatus& status);
    // Programs an image mapped before over stopped DMA, then waits for the logic to leave reset and puts
    // the host memory buffers back into it.
    virtual void programImage(const tMappedBitfile& image, tStatus& status);
    virtual void reset(tStatus& status);
    virtual void abort(tStatus& status);
    // The refusal of a reset or abort that is known before any act: done bits that do not answer
    // (-52018, a card gone from the bus).
    void checkLogicAnswers(tStatus& status);
    virtual void setCommonRegisterSet(const CommonRegisterSet& registers);
    // Before anything is replaced for a personality: each register it names (-1 names none) inside the
    // window, the IRQ handler's and the host memory buffers' blocks whole (-52005 otherwise).
    virtual void checkRegisterSet(const CommonRegisterSet& registers, tStatus& status);
    // Block transfers: byteCount a whole number of elements of width 1, 2, 4 or 8 bytes, offset and
    // stride multiples of the width (-52003), the extent offset + (n - 1) * stride + width inside the
    // window (-52005). A word or element of all ones is an answer only while the logic answers (the
    // bridge's done bits say an image is loaded); otherwise the read fails with -52018.
    virtual void readBlock(u32 offset, void* buffer, u32 byteCount, u32 width, u32 stride, tStatus& status);
    virtual void writeBlock(u32 offset, const void* buffer, u32 byteCount, u32 width, u32 stride,
                            tStatus& status);
    virtual u32 read32(u32 offset, tStatus& status);
    virtual void write32(u32 offset, u32 value, tStatus& status);
    virtual u32 getMemoryMappedIoWindowSize(tStatus& status);
    // The map's size must equal the window's (-52003).
    virtual void mapIoWindowToUser(const tEventDescriptor& event, tUserMemoryMap& map, tStatus& status);
    virtual void configureFifos(const FifoInfoVector& records, tStatus& status);
    // Before anything is replaced for records: the check configureFifos makes first (-52005).
    virtual void checkFifoRecords(const FifoInfoVector& records, tStatus& status);
    // -63150 when a ring kept running holds a channel that configureFifos would give records' FIFOs.
    virtual void checkFifoChannels(const FifoInfoVector& records, tStatus& status);
    virtual void unconfigureFifos(tStatus& status);
    virtual void unlockFifoBuffer(const void* caller, const Session* session, u32 fifo, tStatus& status);
    virtual void startFifo(const void* caller, const Session* session, u32 fifo, tStatus& status);
    virtual void stopFifo(const void* caller, const Session* session, u32 fifo, tStatus& status);
    virtual void deployFifoSettings(void* event, const void* caller, const Session* session, u32 fifo,
                                    const FifoSettings& settings, tStatus& status);
    virtual u64 acquireFifoBytes(const void* caller, const Session* session, u32 fifo, u64 count, u32 timeout,
                                 bool* timedOut, tStatus& status);
    // The first step of acquireFifoBytes (FpgaFifo::beginAcquire); FpgaFifo::endAcquire is the second.
    virtual void beginAcquireFifoBytes(const void* caller, const Session* session, u32 fifo, u64 count,
                                       u32 timeout, FpgaFifo::tWait& wait, tStatus& status);
    virtual void releaseFifoBytes(const void* caller, const Session* session, u32 fifo, u64 count,
                                  tStatus& status);
    virtual void unreserveFifo(const void* caller, const Session* session, u32 fifo, tStatus& status);
    virtual void releaseSessionFifos(const void* caller, const Session* session, tStatus& status);
    // Raises the device's own reason on the FIFOs (FpgaFifoManager::abortAllFifos); a session's aborts
    // go through WaitAborts, which raises them on the IRQ handler too.
    virtual void abortFifoWaits(i32 code, tStatus& status);
    virtual void abortSessionFifoWaits(const Session* session, i32 code);
    virtual void createP2PEndpoints(const FifoInfoVector& records, tStatus& status);
    virtual void destroyAllP2PFifos();
    virtual u32 getP2PEndpointId(u32 index, tStatus& status);
    virtual void linkSinkWithUserMode(const tEventDescriptor& event, tUserMemoryMap& map, u32 index,
                                      tStatus& status);
    virtual void unlinkSinkWithUserMode(const tEventDescriptor& event, tUserMemoryMap& map, u32 index);
    virtual void downloadToFlash(const u8* data, u32 length, tStatus& status);
    virtual void setFlashAutoloadMode(u32 mode, tStatus& status);
    virtual u32 getFlashAutoloadMode(tStatus& status);
    virtual void clearFlash(tStatus& status);
    virtual HMBManager* getHmbManager() { return hmb_; }
    virtual void stopAllDma(tStatus& status);
    virtual void reenableAllDma(tStatus& status);
    virtual void resetFpgaLogic(tStatus& status);
    virtual void abortFpgaLogic(tStatus& status);

    CommonRegisterSet getCommonRegisterSet() const;
    FpgaFifoManager& getFifoManager() { return fifos_; }
    kernel::IIoAccessor* getWindow() const { return window_; }

  private:
    // Refuses a block access that leaves the window or ends in a partial element.
    bool checkBlock(u32 offset, u32 byteCount, u32 width, u32 stride, tStatus& status);
    // Polls bit 0 of the reset register until it clears; true when it did.
    bool waitForResetRelease(u32 milliseconds, tStatus& status);

    u32 controlRegister_;
    u32 resetRegister_;
    u32 hmbRegister_;
    SignatureRegisterCommon* signature_;
    FifoMutex blockMutex_;
    BoardVyx3* board_;
    kernel::IIoAccessor* window_;
    FpgaFifoManager fifos_;
    P2PEndpointManager* p2p_;
    i32* inUseStatus_;
    HMBManager* hmb_;
};

}  // namespace kernel
}  // namespace qokova
