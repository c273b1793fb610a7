#include "core/fpga/object/fpga.h"

#include "core/fpga/download/poll.h"
#include "core/fpga/hmb/hmb_manager.h"
#include "core/fpga/irq/irq_handler.h"
#include "core/fpga/object/fpga_step.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/time.h"
#include "core/platform/wait_deadline.h"

namespace qokova::kernel {

namespace {

// The FIFO manager's channel bound: a record's channel must name an entry of the table.
constexpr u64 kChannelLimit = 0xFFFFFFFF;

// Whether an element of width bytes (1, 2, 4 or 8) of the block reads all ones.
bool holdsAllOnesElement(const void* buffer, u32 byteCount, u32 width) {
    const u8* bytes = static_cast<const u8*>(buffer);
    for (u32 at = 0; at + width <= byteCount; at += width) {
        u32 i = 0;
        while (i < width && bytes[at + i] == 0xFF) ++i;
        if (i == width) return true;
    }
    return false;
}

}  // namespace

Fpga::Fpga(BoardVyx3* board, SignatureRegisterCommon* signature, i32* inUseStatus, tStatus& status)
    : controlRegister_(kNoRegister),
      resetRegister_(kNoRegister),
      hmbRegister_(kNoRegister),
      signature_(signature),
      blockMutex_(status),
      board_(board),
      window_(board->getFpgaIoAccessor()),
      fifos_(board->getBoardFifoFactory(), status),
      p2p_(board->getP2PEndpointManager()),
      inUseStatus_(inUseStatus),
      hmb_(nullptr) {
    signature_->setPresence(board->getPresence());
}

Fpga::~Fpga() {
    delete hmb_;
    tStatus scratch;
    fifos_.endFifos(scratch);
}

u32 Fpga::getAttribute32(u32 attribute, tStatus& status) {
    if (status.isFatal()) return 0xFFFFFFFF;
    switch (attribute) {
        case kAttributeProgrammed: {
            const bool programmed = board_->isFpgaProgrammed(status);
            return status.isFatal() ? 0xFFFFFFFF : (programmed ? 1 : 0);
        }
        case kAttributeInUseStatus:
            return static_cast<u32>(*inUseStatus_);
        default:
            QO_SET_STATUS(status, kStatusUnknownAttribute);
            return 0xFFFFFFFF;
    }
}

void Fpga::setAttribute32(u32 attribute, u32 value, tStatus& status) {
    if (status.isFatal()) return;
    if (attribute != kAttributeInUseStatus) {
        QO_SET_STATUS(status, kStatusUnknownAttribute);
        return;
    }
    *inUseStatus_ = static_cast<i32>(value);
}

bool Fpga::waitForResetRelease(u32 milliseconds, tStatus& status) {
    using nVEXAK000::nQOAPAL000::tWaitDeadline;
    const tWaitDeadline deadline = tWaitDeadline::milliseconds(milliseconds);
    // The register's other bits are the personality's, so all ones may be its word in reset. The bridge's
    // done bits, which never read all ones from a card that answers, tell a card gone from the bus
    // (-52018 at once). A register that reads nothing but all ones up to the limit never answered either.
    const auto read = [&] {
        const u32 value = window_->read32(resetRegister_, status);
        nVEXAK000::deviceAnswered(value, board_->getPresence(), status, "The FPGA's reset register");
        return value;
    };
    u32 value = read();
    // 2 ms between reads, the last sleep cut to the deadline.
    while (!status.isFatal() && (value & 1) != 0) {
        const u64 pause = deadline.pauseMicroseconds(2000);
        if (pause == 0) break;
        nQOKAL250_sleepTimeout(static_cast<u32>(pause));
        value = read();
    }
    if (status.isFatal()) return false;
    if ((value & 1) != 0) value = read();
    if (value == 0xFFFFFFFF && status.isNotFatal()) {
        QO_REPORT_ERROR(status, nQOAPALS100::kStatusHardwareCheckFailed, "HardwareCheckFailed",
                        "The FPGA's reset register reads all ones: the device does not answer");
    }
    return !status.isFatal() && (value & 1) == 0;
}

void Fpga::download(const tBitfilePageList& bitfile, tStatus& status) {
    if (status.isFatal()) return;
    FpgaStep step(*this, status);
    step.checkChannels();
    step.mapImage(bitfile);
    step.checkProgrammingPort();
    step.stopDma();
    step.releaseProgrammingPort();
    if (status.isFatal()) return;
    step.beginProgramming(false);
    programImage(step.image(), status);
}

void Fpga::checkLogicAnswers(tStatus& status) {
    if (status.isFatal()) return;
    board_->isFpgaProgrammed(status);
}

void Fpga::programImage(const tMappedBitfile& image, tStatus& status) {
    if (status.isFatal()) return;
    abortFpgaLogic(status);
    board_->programFpgaImage(image, status);
    reenableAllDma(status);
    if (status.isFatal()) return;
    if (!waitForResetRelease(kDownloadResetLimitMs, status) && !status.isFatal()) {
        QO_REPORT_ERROR(status, kStatusResetTimeout, "ResetTimeout",
                        "timed out waiting for FPGA to come out of reset after download");
    }
    if (hmb_ != nullptr) hmb_->restore(status);
}

// One step: the done bits are read before anything is stopped (a card that does not answer refuses the
// reset with nothing changed); then the DMA stop, whose buffers and peer-to-peer come back should the
// stop or the logic's reset fail. The FIFOs stopped stay stopped whatever the outcome: their clients
// start them again, as after a reset that succeeds.
void Fpga::reset(tStatus& status) {
    checkLogicAnswers(status);
    if (status.isFatal()) return;
    {
        FpgaStep step(*this, status);
        step.stopDma();
        resetFpgaLogic(status);
        if (status.isNotFatal()) step.commit();
    }
    reenableAllDma(status);
    if (hmb_ != nullptr) hmb_->enableAll(status);
    // A ring kept from an earlier context whose channel did not stop goes once it stops; the reset
    // answers one that still runs.
    tStatus retired;
    fifos_.settleRetiredFifos(retired);
    status.merge(retired);
}

// The done bits first, as for reset. A FIFO that does not stop fails the abort before the logic is
// touched; the FIFOs stopped stay stopped.
// The FIFOs' aborts end with the session's call when it succeeded (WaitAborts::endAll), not here.
void Fpga::abort(tStatus& status) {
    checkLogicAnswers(status);
    if (status.isFatal()) return;
    fifos_.stopStartedFifos(status);
    tStatus local;
    local.merge(status);
    p2p_->disableAllP2PFifos(local);
    abortFpgaLogic(status);
}

void Fpga::setCommonRegisterSet(const CommonRegisterSet& registers) {
    controlRegister_ = static_cast<u32>(registers.controlRegister);
    resetRegister_ = static_cast<u32>(registers.resetRegister);
    signature_->setOffset(static_cast<u32>(registers.signatureRegister));
    hmbRegister_ = static_cast<u32>(registers.hmbRegister);
}

void Fpga::checkRegisterSet(const CommonRegisterSet& registers, tStatus& status) {
    if (status.isFatal()) return;
    struct tBlock {
        i32 offset;
        u64 span;
    };
    const tBlock blocks[] = {{registers.controlRegister, 4},
                             {registers.resetRegister, 4},
                             {registers.signatureRegister, 4},
                             {registers.irqRegister, IrqHandler::kBlockSpan},
                             {registers.hmbRegister, HMBManager::kBlockSpan}};
    for (const tBlock& block : blocks) {
        if (block.offset == -1) continue;
        if (u64{static_cast<u32>(block.offset)} + block.span > window_->getSize()) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
    }
}

CommonRegisterSet Fpga::getCommonRegisterSet() const {
    CommonRegisterSet registers;
    registers.controlRegister = static_cast<i32>(controlRegister_);
    registers.resetRegister = static_cast<i32>(resetRegister_);
    registers.signatureRegister = static_cast<i32>(signature_->getOffset());
    registers.hmbRegister = static_cast<i32>(hmbRegister_);
    return registers;
}

// Elements are naturally aligned: the offset and the stride are multiples of the width (-52003), so no
// access of the transfer straddles two registers.
bool Fpga::checkBlock(u32 offset, u32 byteCount, u32 width, u32 stride, tStatus& status) {
    if (width != 1 && width != 2 && width != 4 && width != 8) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    if (offset % width != 0 || stride % width != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    if (byteCount % width != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    if (byteCount == 0) return true;
    const u64 elements = byteCount / width;
    const u64 extent = u64{offset} + (elements - 1) * u64{stride} + width;
    if (extent > window_->getSize()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return false;
    }
    return true;
}

void Fpga::readBlock(u32 offset, void* buffer, u32 byteCount, u32 width, u32 stride, tStatus& status) {
    if (status.isFatal() || !checkBlock(offset, byteCount, width, stride, status)) return;
    blockMutex_.acquire();
    if (byteCount != 0) window_->readBlock(offset, buffer, byteCount, width, stride, status);
    blockMutex_.release();
    if (status.isNotFatal() && holdsAllOnesElement(buffer, byteCount, width))
        nVEXAK000::deviceAnswered(0xFFFFFFFF, board_->getLogicPresence(), status, "An FPGA register");
}

// Each chunk continues where the previous one ended: offset advances by the chunk's elements times the
// stride (with stride 0 every chunk goes to the one register).
void Fpga::writeBlock(u32 offset, const void* buffer, u32 byteCount, u32 width, u32 stride, tStatus& status) {
    if (status.isFatal() || !checkBlock(offset, byteCount, width, stride, status)) return;
    blockMutex_.acquire();
    const u8* bytes = static_cast<const u8*>(buffer);
    u64 at = offset;
    u32 left = byteCount;
    const u32 chunkLimit = kElementsPerChunk * width;
    while (left != 0 && !status.isFatal()) {
        const u32 chunk = left < chunkLimit ? left : chunkLimit;
        window_->writeBlock(static_cast<u32>(at), bytes, chunk, width, stride, status);
        bytes += chunk;
        left -= chunk;
        at += u64{chunk / width} * stride;
        if (left != 0 && resetRegister_ != kNoRegister) window_->read32(resetRegister_, status);
    }
    blockMutex_.release();
}

// A register word is 4-aligned (-52003).
u32 Fpga::read32(u32 offset, tStatus& status) {
    if (status.isNotFatal() && offset % 4 != 0) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    if (status.isFatal()) return 0xFFFFFFFF;
    const u32 value = window_->read32(offset, status);
    nVEXAK000::deviceAnswered(value, board_->getLogicPresence(), status, "An FPGA register");
    return value;
}

void Fpga::write32(u32 offset, u32 value, tStatus& status) {
    if (status.isNotFatal() && offset % 4 != 0) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    if (status.isFatal()) return;
    window_->write32(offset, value, status);
}

u32 Fpga::getMemoryMappedIoWindowSize(tStatus& status) {
    if (status.isFatal()) return 0xFFFFFFFF;
    if (!window_->isUserMappable()) return 0;
    const u64 size = window_->getSize();
    if (size > 0xFFFFFFFF) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return 0xFFFFFFFF;
    }
    return static_cast<u32>(size);
}

void Fpga::mapIoWindowToUser(const tEventDescriptor& event, tUserMemoryMap& map, tStatus& status) {
    if (status.isFatal()) return;
    if (map.getSize() != window_->getSize()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    map.mapPhysicalAddress(event, window_->getPhysicalAddress(), map.getSize(), 0, status);
}

void Fpga::configureFifos(const FifoInfoVector& records, tStatus& status) {
    if (status.isFatal()) return;
    fifos_.configureFifos(records, kChannelLimit, window_->getSize(), status);
    if (hmb_ == nullptr && hmbRegister_ != kNoRegister && !status.isFatal()) {
        hmb_ = new (status, true) HMBManager(window_, hmbRegister_, status);
        if (status.isFatal()) {
            delete hmb_;
            hmb_ = nullptr;
        }
    }
}

void Fpga::checkFifoRecords(const FifoInfoVector& records, tStatus& status) {
    if (status.isFatal()) return;
    const u64 indexes = records.size() < kChannelLimit ? records.size() : kChannelLimit;
    validateFifoRecords(records, indexes, window_->getSize(), status);
}

void Fpga::checkFifoChannels(const FifoInfoVector& records, tStatus& status) {
    fifos_.checkChannelsFree(records, status);
}

void Fpga::unconfigureFifos(tStatus& status) {
    if (status.isFatal()) return;
    // A FIFO whose channel does not stop keeps the table, and the image, as they are.
    fifos_.destroyFifos(status);
    if (status.isFatal()) return;
    delete hmb_;
    hmb_ = nullptr;
}

// Each FIFO call checks the caller's reservation and acts under the FIFO's mutex, which a hand-over to
// another client needs too.
void Fpga::unlockFifoBuffer(const void* caller, const Session* session, u32 fifo, tStatus& status) {
    FpgaFifoManager::tHeldFifo held(fifos_, fifo, caller, session, status);
    held.unlockBuffer(status);
}

void Fpga::startFifo(const void* caller, const Session* session, u32 fifo, tStatus& status) {
    FpgaFifoManager::tHeldFifo held(fifos_, fifo, caller, session, status);
    held.start(status);
}

void Fpga::stopFifo(const void* caller, const Session* session, u32 fifo, tStatus& status) {
    FpgaFifoManager::tHeldFifo held(fifos_, fifo, caller, session, status);
    held.stop(status);
}

void Fpga::deployFifoSettings(void*, const void* caller, const Session* session, u32 fifo,
                              const FifoSettings& settings, tStatus& status) {
    FpgaFifoManager::tHeldFifo held(fifos_, fifo, caller, session, status);
    held.deploySettings(settings, status);
}

u64 Fpga::acquireFifoBytes(const void* caller, const Session* session, u32 fifo, u64 count, u32 timeout,
                           bool* timedOut, tStatus& status) {
    FpgaFifo::tWait wait;
    beginAcquireFifoBytes(caller, session, fifo, count, timeout, wait, status);
    return FpgaFifo::endAcquire(wait, timedOut, status);
}

// The FIFO's mutex is let go before the wait sleeps; a hand-over meanwhile ends the wait first.
void Fpga::beginAcquireFifoBytes(const void* caller, const Session* session, u32 fifo, u64 count,
                                 u32 timeout, FpgaFifo::tWait& wait, tStatus& status) {
    FpgaFifoManager::tHeldFifo held(fifos_, fifo, caller, session, status);
    held.beginAcquire(count, timeout, wait, status);
}

void Fpga::releaseFifoBytes(const void* caller, const Session* session, u32 fifo, u64 count,
                            tStatus& status) {
    FpgaFifoManager::tHeldFifo held(fifos_, fifo, caller, session, status);
    held.release(count, status);
}

void Fpga::unreserveFifo(const void* caller, const Session* session, u32 fifo, tStatus& status) {
    fifos_.unreserveFifo(caller, session, fifo, status);
}

void Fpga::releaseSessionFifos(const void* caller, const Session* session, tStatus& status) {
    fifos_.releaseSessionFifos(caller, session, status);
}

void Fpga::abortFifoWaits(i32 code, tStatus& status) {
    fifos_.abortAllFifos(code, status);
}

void Fpga::abortSessionFifoWaits(const Session* session, i32 code) {
    fifos_.abortSessionFifoWaits(session, code);
}

void Fpga::createP2PEndpoints(const FifoInfoVector& records, tStatus& status) {
    if (status.isFatal()) return;
    p2p_->createP2PEndpoints(records, status);
    p2p_->reenableAllP2PFifos(status);
}

void Fpga::destroyAllP2PFifos() {
    p2p_->destroyAllP2PFifos();
}

u32 Fpga::getP2PEndpointId(u32 index, tStatus& status) {
    if (status.isFatal()) return 0xFFFFFFFF;
    return p2p_->getEndpointId(index, status);
}

void Fpga::linkSinkWithUserMode(const tEventDescriptor& event, tUserMemoryMap& map, u32 index,
                                tStatus& status) {
    if (status.isFatal()) return;
    p2p_->linkSinkWithUserMode(event, map, index, status);
}

void Fpga::unlinkSinkWithUserMode(const tEventDescriptor& event, tUserMemoryMap& map, u32 index) {
    p2p_->unlinkSinkWithUserMode(event, map, index);
}

void Fpga::downloadToFlash(const u8* data, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    board_->getFlashDownloadManager()->downloadToFlash(data, length, status);
}

void Fpga::setFlashAutoloadMode(u32 mode, tStatus& status) {
    if (status.isFatal()) return;
    board_->getFlashDownloadManager()->setFlashAutoloadMode(mode, status);
}

u32 Fpga::getFlashAutoloadMode(tStatus& status) {
    if (status.isFatal()) return 0xFFFFFFFF;
    return board_->getFlashDownloadManager()->getFlashAutoloadMode(status);
}

void Fpga::clearFlash(tStatus& status) {
    if (status.isFatal()) return;
    board_->getFlashDownloadManager()->clearFlash(status);
}

void Fpga::stopAllDma(tStatus& status) {
    if (status.isFatal()) return;
    if (hmb_ != nullptr) hmb_->disableAll(status);
    p2p_->stopAllP2PFifos(status);
    fifos_.stopAllFifos(status);
}

// The FIFOs' aborts are not this step's to end: each reason ends with its owner, or with a session's
// reset or abort that succeeded (WaitAborts).
void Fpga::reenableAllDma(tStatus& status) {
    if (status.isFatal()) return;
    p2p_->reenableAllP2PFifos(status);
}

void Fpga::resetFpgaLogic(tStatus& status) {
    if (status.isFatal() || !board_->isFpgaProgrammed(status) || status.isFatal()) return;
    abortFpgaLogic(status);
    window_->write32(resetRegister_, 1, status);
    if (!waitForResetRelease(kResetLimitMs, status) && !status.isFatal())
        QO_SET_STATUS(status, kStatusResetTimeout);
}

void Fpga::abortFpgaLogic(tStatus& status) {
    if (status.isFatal() || !board_->isFpgaProgrammed(status) || status.isFatal()) return;
    window_->write32(controlRegister_, 4, status);
    window_->write32(controlRegister_, 0, status);
}

}  // namespace qokova::kernel
