/*
 * Drives the bridge's DMA channels and its interrupt reporting through memory-mapped registers.
 * tBRIGODMAChannel finds its register block inside the bridge window from the geometry and
 * channel-base registers, then starts transfers by writing a link address, a length and an
 * operation code. tBRIGOInterruptManager reads the interrupt status and queue registers directly.
 * The ISP variant has the bridge write its interrupt queue and status words into a DMA buffer that
 * is mapped both for the device and for the kernel; dequeueInterrupt reads it and
 * acknowledgeInterrupts rearms it. Reads of all ones are taken as a card no longer on the bus.
 */
#include "core/platform/brigo/brigo.h"

#include <atomic>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"

namespace nVEXAK000::nQOAPAL000 {

using namespace nBRIGO;

namespace {

inline u32 read32At(u8* address) {
    return nQOKAL100_memoryRead32(address);
}
inline void write32At(u8* address, u32 value) {
    nQOKAL100_memoryWrite32(address, value);
}
// The bridge takes its 64-bit registers as one plain store; the 32-bit write that follows is what
// the chip acts on. The chip updates its counters while they are read: each access is one untorn
// 64-bit access (a plain move on the target), marked as such so that no checker takes it for a race.
inline void store64At(u8* address, u64 value) {
    __atomic_store_n(reinterpret_cast<volatile u64*>(address), value, __ATOMIC_RELAXED);
}
inline u64 load64At(u8* address) {
    return __atomic_load_n(reinterpret_cast<volatile u64*>(address), __ATOMIC_RELAXED);
}

}  // namespace

// ---- tBRIGODMAChannel ---------------------------------------------------------------------------

tBRIGODMAChannel::tBRIGODMAChannel(tBridgeBase bridge, u64 windowSize, u32 index, tStatus& status)
    : block_(nullptr), blockSize_(0), running_(0), index_(index), control_(0) {
    // A status that already holds an error leaves block_ null and touches no register.
    if (status.isFatal()) return;
    // A block outside the window reports a hardware-check failure and skips reset, so block_ stays
    // null.
    if (!locate(bridge, windowSize)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    reset();
}

tBRIGODMAChannel::tBRIGODMAChannel(tBridgeBase bridge, u64 windowSize, u32 index)
    : block_(nullptr), blockSize_(0), running_(0), index_(index), control_(0) {
    // Without a status, a failed location is silent: block_ stays null and reset is skipped.
    if (locate(bridge, windowSize)) reset();
}

tBRIGODMAChannel::tBRIGODMAChannel(void* block, u64 blockSize, u32 index)
    : block_(nullptr), blockSize_(0), running_(0), index_(index), control_(0) {
    attach(block, blockSize);
}

bool tBRIGODMAChannel::locate(tBridgeBase bridge, u64 windowSize) {
    block_ = nullptr;
    blockSize_ = 0;
    // The two registers the location is read from must be in the window themselves.
    if (windowSize < kChannelBase + 4) return false;
    u8* base = static_cast<u8*>(*bridge);
    // Bits 16–19 of the geometry register give the log2 of each channel's block size. For example,
    // a field of 8 gives 256-byte blocks, and channel 3 then sits at first + 768.
    const u32 stride = (read32At(base + kGeometry) >> 16) & 0xF;
    const u32 first = read32At(base + kChannelBase);
    // The location comes from the device (a client can reach its registers, and a bridge gone from
    // the bus answers all ones): in 64 bits, the whole block and every register the channel uses
    // must lie inside the window before anything is written there. The chip sums in 32 bits, so a
    // sum that leaves 32 bits is refused too.
    const u64 offset = u64{first} + (u64{index_} << stride);
    const u64 blockSize = u64{1} << stride;
    const u64 span = blockSize > kChannelRegisterSpan ? blockSize : kChannelRegisterSpan;
    // offset is known to be at most windowSize before windowSize − offset is taken, so the
    // subtraction cannot wrap. Example: a 4096-byte window, first 0xE00, stride 8 and index 1 give
    // offset 0xF00, which leaves 256 bytes; a span above 256 is refused.
    if (offset > 0xFFFFFFFFull || offset > windowSize || span > windowSize - offset) return false;
    block_ = base + offset;
    blockSize_ = blockSize;
    return true;
}

void tBRIGODMAChannel::attach(void* block, u64 blockSize) {
    block_ = static_cast<u8*>(block);
    blockSize_ = blockSize;
    reset();
}

void tBRIGODMAChannel::reset() {
    // Reset writes control 1, stops the channel, then writes control 2. Zeroing control_ means
    // setControl(0) right after a reset writes nothing.
    write32At(block_ + kChannelControl, 1);
    write32At(block_ + kChannelOperation, kOpStop);
    write32At(block_ + kChannelControl, 2);
    control_ = 0;
    running_ = 0;
}

// The control word the register holds, false when its read is no value: all ones while the channel's
// status, which never reads all ones from a chip on the bus, says the card no longer answers. The status
// is read only for a control word of all ones.
bool tBRIGODMAChannel::readControl(u32& value) {
    value = read32At(block_ + kChannelControl);
    // The status register is read only when the control word is all ones. An all-ones control word
    // next to a status that is not all ones still counts as a value.
    return value != 0xFFFFFFFF || readStatus() != 0xFFFFFFFF;
}

bool tBRIGODMAChannel::setControl(u32 bits) {
    // The test is against the cached bits, not the register, so repeating the same bits costs no
    // register access.
    if (bits == control_) return true;
    u32 old = 0;
    if (!readControl(old)) return false;
    control_ = bits;
    // The mask 0xF0FF4FFF keeps the other bits of the register and clears bits 12, 13, 15 and
    // 24–27 before the new bits are or-ed in.
    write32At(block_ + kChannelControl, (old & 0xF0FF4FFF) | bits);
    return true;
}

void tBRIGODMAChannel::start(const tLink& link, bool flag) {
    // The 64-bit link address and the length are stored before running_ is set and the operation
    // is written, because the operation write is what the chip acts on.
    store64At(block_ + kChannelLinkAddress, link.busAddress);
    write32At(block_ + kChannelLinkLength, link.length);
    running_ = 1;
    write32At(block_ + kChannelOperation, flag ? kOpStartWithFlag : kOpStart);
}

u64 tBRIGODMAChannel::readTransferCount() {
    return load64At(block_ + kChannelTransferCount);
}

void tBRIGODMAChannel::setNotificationCount(u64 count) {
    store64At(block_ + kChannelNotificationCount, count);
    // The count is stored first; this operation write is what makes the chip take it.
    write32At(block_ + kChannelOperation, kOpLoadNotificationCount);
}

bool tBRIGODMAChannel::configureTransfer(u32 bits, u32 word48, u64 word32, u32 word52, u64 word40) {
    u32 old = 0;
    if (!readControl(old)) return false;
    // Each extra word is written only when a bit of its group is set: 0x440000 for word48,
    // 0xC00000 for word32 and word52, and 0x40000 for word40. Bit 18 lies in two groups, so it
    // writes both word48 and word40.
    if ((bits & 0x440000) != 0) write32At(block_ + kChannelWord48, word48);
    if ((bits & 0xC00000) != 0) {
        store64At(block_ + kChannelWord32, word32);
        write32At(block_ + kChannelWord52, word52);
    }
    if ((bits & 0x40000) != 0) store64At(block_ + kChannelWord40, word40);
    // 0xFF00F7FF clears bit 11 and bits 16–23 of the old control word. Unlike setControl, this
    // leaves control_ unchanged.
    write32At(block_ + kChannelControl, (old & 0xFF00F7FF) | bits);
    return true;
}

u32 tBRIGODMAChannel::readStatus() {
    return read32At(block_ + kChannelStatus);
}

void tBRIGODMAChannel::deactivate() {
    write32At(block_ + kChannelOperation, kOpStop);
}

void tBRIGODMAChannel::reactivate() {
    reset();
}

void tBRIGODMAChannel::processStatus(u32 statusWord) {
    // running_ drops to 0 only on a done-or-error bit; other status words leave it as it is.
    if ((statusWord & kStatusDoneOrError) != 0) running_ = 0;
}

// ---- tBRIGOInterruptManager ---------------------------------------------------------------------

tBRIGOInterruptManager::tBRIGOInterruptManager(tBridgeBase bridge, bool messageSignalled)
    : bridge_(bridge), messageSignalled_(messageSignalled ? 1 : 0) {
    // The constructor writes the idle value and the destructor turns the output off, so the
    // interrupt output is off once the manager is gone.
    write32(kInterruptControl, kInterruptControlIdle);
}

tBRIGOInterruptManager::~tBRIGOInterruptManager() {
    write32(kInterruptControl, kInterruptOutputOff);
}

u32 tBRIGOInterruptManager::read32(u64 offset) const {
    return read32At(base() + offset);
}

void tBRIGOInterruptManager::write32(u64 offset, u32 value) const {
    write32At(base() + offset, value);
}

void tBRIGOInterruptManager::deactivate() {
    write32(kInterruptControl, kInterruptOutputOff);
}

void tBRIGOInterruptManager::reactivate() {
    write32(kInterruptControl, kInterruptControlIdle);
}

bool tBRIGOInterruptManager::recognizeInterrupt() {
    // With message-signalled interrupts, every call is taken as this device's own and the status
    // register is not read.
    if (messageSignalled_ != 0) return true;
    const u32 status = read32(kInterruptStatus);
    // Bit 31 marks a pending interrupt, but all ones, as from a card gone from the bus, is not
    // taken as one. A recognized interrupt turns the output off until acknowledgeInterrupts turns
    // it on again.
    if ((status & 0x80000000) != 0 && status != 0xFFFFFFFF) {
        write32(kInterruptControl, kInterruptOutputOff);
        return true;
    }
    return false;
}

u32 tBRIGOInterruptManager::controlWord(u32 mask) {
    u32 word = 0;
    // Each source bit picks one value of a pair instead of setting a single bit. Worked: mask 0
    // gives 0x50000000 | 0x100 | 0x400 | 0x4000000 = 0x54000500.
    if (mask == 0) {
        word |= 0x50000000;
    } else {
        word |= (mask & kSource1000000) != 0 ? 0xA0000000 : 0x90000000;
    }
    word |= (mask & kSourceFpga) != 0 ? 0x200 : 0x100;
    word |= (mask & kSourceBoard) != 0 ? 0x800 : 0x400;
    word |= (mask & kSource2000000) != 0 ? 0x8000000 : 0x4000000;
    return word;
}

void tBRIGOInterruptManager::configure(u32 sourceMask) {
    write32(kInterruptControl, controlWord(sourceMask));
}

u32 tBRIGOInterruptManager::dequeueInterrupt() {
    const u32 word = read32(kInterruptQueue);
    // An all-ones read returns 0, the same as an empty queue.
    return word == 0xFFFFFFFF ? 0 : word;
}

void tBRIGOInterruptManager::acknowledgeInterrupts() {
    if (messageSignalled_ == 0) write32(kInterruptControl, kInterruptOutputOn);
}

// ---- tBRIGOInterruptManagerISP ------------------------------------------------------------------

tBRIGOInterruptManagerISP::tBRIGOInterruptManagerISP(tBridgeBase bridge, tDMAConfiguration& configuration,
                                                     u32 statusSize, u32 queueSize, bool messageSignalled,
                                                     tStatus& status)
    : tBRIGOInterruptManager(bridge, messageSignalled),
      configuration_(&configuration),
      map_(&configuration),
      kernelMapping_(nullptr),
      kernel_(nullptr),
      bufferBytes_((u64{statusSize} + queueSize) * 8),
      statusSize_(statusSize),
      queueLength_(2 * queueSize),
      readIndex_(0),
      enabled_(0) {
    if (status.isFatal()) return;
    // The buffer holds statusSize + queueSize 8-byte words, and queueLength_ counts 32-bit
    // entries. The queue therefore fills the first queueSize × 8 bytes and the status words
    // follow. Example: statusSize 4 and queueSize 16 give bufferBytes_ 160 and queueLength_ 32,
    // with status words from byte 128.
    configuration.allocateDMABuffer(buffer_, bufferBytes_, 4, status, 8);
    if (status.isFatal()) return;

    const u64 page = nQOKAL100_getPageSize();
    const u64 first = buffer_.offset / page;
    const u64 inPage = buffer_.offset % page;
    // Only the pages the buffer covers are mapped. Example: page 4096, offset 5000 and 160 bytes
    // give first page 1, inPage 904 and count (160 + 4095 + 904) / 4096 = 1.
    const u64 count = (bufferBytes_ + page - 1 + inPage) / page;
    kernelMapping_ = static_cast<u8*>(nQOKAL220_tPageList_mapToKernel(buffer_.handle, first, count));
    if (kernelMapping_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    kernel_ = reinterpret_cast<volatile u32*>(kernelMapping_ + inPage);

    // The buffer is mapped and handed to the device before enableStatusPages gives its first
    // segment address to the bridge.
    map_.map(buffer_, 0, bufferBytes_, 1, status);
    if (status.isFatal()) return;
    map_.prepareForDMA();
    enableStatusPages();
}

tBRIGOInterruptManagerISP::~tBRIGOInterruptManagerISP() {
    // Only enableStatusPages sets enabled_, so if the constructor stopped early the disable is
    // skipped, while unmap and freeDMABuffer still run.
    if (enabled_ != 0) disableStatusPages();
    map_.unmap();
    if (kernelMapping_ != nullptr) nQOKAL220_tPageList_unmapFromKernel(buffer_.handle, kernelMapping_);
    kernelMapping_ = nullptr;
    kernel_ = nullptr;
    configuration_->freeDMABuffer(buffer_);
}

const volatile u64* tBRIGOInterruptManagerISP::getStatusWords() const {
    if (kernel_ == nullptr) return nullptr;
    // The status words start after queueLength_ 32-bit queue entries, which is byte 4 ×
    // queueLength_ of the buffer.
    return reinterpret_cast<const volatile u64*>(kernel_ + queueLength_);
}

void tBRIGOInterruptManagerISP::deactivate() {
    write32(kInterruptControl, kInterruptOutputOff);
    disableStatusPages();
}

void tBRIGOInterruptManagerISP::reactivate() {
    write32(kInterruptControl, kInterruptControlIdle);
    enableStatusPages();
}

bool tBRIGOInterruptManagerISP::recognizeInterrupt() {
    if (messageSignalled_ != 0) return true;
    const u32 control = read32(kInterruptControl);
    // In this variant the pending flag is bit 31 of the control register, and it counts only while
    // bit 0 is clear.
    if ((control & 0x80000000) != 0 && (control & 1) == 0) {
        write32(kInterruptControl, kInterruptOutputOff);
        return true;
    }
    return false;
}

u32 tBRIGOInterruptManagerISP::dequeueInterrupt() {
    // Returns 0 once all queueLength_ entries have been read, until acknowledgeInterrupts resets
    // readIndex_.
    if (readIndex_ >= queueLength_ || kernel_ == nullptr) return 0;
    if (readIndex_ == 0) {
        // The first read of a round completes the DMA over the whole buffer (~0 as the length), so
        // the CPU sees what the bridge wrote.
        map_.completeDMA(~u64{0});
        // The queue words are read only after the buffer came back from the device.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return kernel_[readIndex_++];
}

void tBRIGOInterruptManagerISP::acknowledgeInterrupts() {
    map_.prepareForDMA();
    // The first entry is cleared and reading restarts at entry 0 before the acknowledge write goes
    // to the bridge.
    if (kernel_ != nullptr) kernel_[0] = 0;
    readIndex_ = 0;
    write32(kInterruptControl, kInterruptAcknowledgeStatusPages);
}

void tBRIGOInterruptManagerISP::enableStatusPages() {
    readIndex_ = 0;
    map_.resetSGLIterator();
    write32(kStatusPageControl, 0);
    // The page control is cleared and the eight status-page words are zeroed before the new
    // address and size are written. The interrupt control write of 1 comes last.
    for (u64 i = 0; i < 8; ++i) store64At(base() + kStatusPageWords + 8 * i, 0);
    store64At(base() + kStatusPageAddress, map_.nextSGLSegment().address);
    const u32 queueWords = queueLength_;
    write32(kStatusPageControl,
            static_cast<u32>(bufferBytes_ - 4 * u64{queueWords}) | (queueWords << 10) | 0x10000);
    write32(kInterruptControl, 1);
    enabled_ = 1;
}

void tBRIGOInterruptManagerISP::disableStatusPages() {
    write32(kStatusPageControl, 0);
    (void)read32(kStatusPageControl);
}

}  // namespace nVEXAK000::nQOAPAL000
