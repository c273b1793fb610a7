/*
 * Copies a configure-personality request from the caller's buffers into kernel memory. The 48-byte
 * common buffer yields the register offsets, the three words after them and four signature words.
 * The FIFO buffer yields a vector of 37-byte records, and the bitfile's pages are pinned into a
 * page list. RecordCursor decodes every field little-endian. Each read step, including every
 * constructor step, stops once the status is fatal, so the first error is kept and later fields
 * read as 0. validateFifoRecords checks the DMA records against the channel count and window size
 * before anything is built from them.
 */
#include "core/fpga/personality/personality_records.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_memory.h"
#include "core/platform/qokal_usercopy.h"
#include "core/platform/rtl.h"
#include "core/platform/status_translation.h"

namespace qokova {

using namespace nQOAPALS100;

namespace {

// Copies length bytes of the caller's buffer at userAddress into a kernel block of the same size; null
// (with the status set) on failure. The caller frees the block with freeArray.
u8* copyFromUser(u64 userAddress, u32 length, tStatus& status) {
    // On allocation failure the null return carries whatever status allocateArray set.
    u8* copy = allocateArray<u8>(length, status);
    if (copy == nullptr) return nullptr;
    const i32 result =
        nQOKAL100_replicateInboundIOControlBuffer(copy, reinterpret_cast<const void*>(userAddress), length);
    // A nonzero kernel result is translated into a status, and the block is freed here so a failed
    // copy leaves the caller nothing to free.
    if (result != 0) {
        QO_SET_STATUS(status, fromKernelStatus(result));
        freeArray(copy);
        return nullptr;
    }
    return copy;
}

// Every serialize step: the kernel does not write records.
void refuseSerialize(tStatus& status) {
    QO_SET_STATUS(status, personality::kStatusNotSupported);
}

}  // namespace

u64 RecordCursor::read(u32 width, tStatus& status) {
    // The length check comes first: with 3 bytes left, a 4-byte read returns 0, sets the status
    // and leaves the cursor unmoved.
    if (left_ < width) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return 0;
    }
    if (status.isFatal()) return 0;
    u64 value = 0;
    // Little-endian: bytes 01 02 03 04 read as 0x04030201.
    for (u32 i = 0; i < width; ++i) value |= u64{data_[i]} << (8 * i);
    data_ += width;
    left_ -= width;
    return value;
}

// ---- Record classes ------------------------------------------------------------------------------

void Type::read(RecordCursor& cursor, tStatus& status) {
    // A Type takes 1 + 4 + 4 + 1 + 4 = 14 bytes.
    byte0 = cursor.readU8(status);
    word1 = cursor.readI32(status);
    word2 = cursor.readI32(status);
    byte3 = cursor.readU8(status);
    word4 = cursor.readI32(status);
}

void Type::serialize(Serializer&, tStatus& status) const {
    refuseSerialize(status);
}

void ResourceDescriptor::serialize(Serializer&, tStatus& status) const {
    refuseSerialize(status);
}

// Forwards to the descriptor, which uses ResourceDescriptor's refusing serialize.
void FifoInfo::serialize(Serializer& serializer, tStatus& status) const {
    descriptor_.serialize(serializer, status);
}

// A record's layout: version 1 byte, kind 1, type 14, then four words and one byte, for 37 bytes
// in all.
void FifoInfo::read(RecordCursor& cursor, tStatus& status) {
    FifoDescriptor& d = descriptor_;
    d.version = cursor.readU8(status);
    d.kind = cursor.readU8(status);
    d.type.read(cursor, status);
    // The version is checked after the type, so a bad version still consumes those 16 bytes; the
    // fields after it then read 0.
    if (d.version != personality::kFifoRecordVersion) QO_SET_STATUS(status, kStatusBadSize);
    d.channel = cursor.readI32(status);
    d.registerOffset = cursor.readI32(status);
    d.word6 = cursor.readI32(status);
    d.createFlag = cursor.readU8(status);
    d.peerWord = cursor.readI32(status);
    d.word8 = cursor.readI32(status);
}

void CommonRegisterSet::read(RecordCursor& cursor, tStatus& status) {
    // Five 4-byte offsets take 20 bytes; the three words and four signature words after them
    // complete the 48.
    controlRegister = cursor.readI32(status);
    resetRegister = cursor.readI32(status);
    irqRegister = cursor.readI32(status);
    signatureRegister = cursor.readI32(status);
    hmbRegister = cursor.readI32(status);
}

void CommonRegisterSet::serialize(Serializer&, tStatus& status) const {
    refuseSerialize(status);
}

// ---- The request ---------------------------------------------------------------------------------

ConfigurePersonalityCommonDeserializer::ConfigurePersonalityCommonDeserializer(
    void*, u64 commonAddress, u32 commonLength, u64 fifoAddress, u32 fifoLength, u64 bitfileAddress,
    u32 bitfileLength, tStatus& status, bool bitfileRequired)
    : reservedWord_(0),
      attributeFlags_(0),
      inUseStatus_(0),
      signature_{},
      signatureCount_(0),
      bitfile_{0, 0, nullptr} {
    if (status.isFatal()) return;
    // A required but empty bitfile is refused before any buffer is read.
    if (bitfileLength == 0 && bitfileRequired) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    // Common, then FIFOs, then bitfile: a failure in an earlier step makes the later ones return
    // at once, so nothing is pinned after a bad record.
    readCommon(commonAddress, commonLength, status);
    if (fifoLength != 0) readFifos(fifoAddress, fifoLength, status);
    if (bitfileLength != 0) pinBitfile(bitfileAddress, bitfileLength, status);
}

ConfigurePersonalityCommonDeserializer::ConfigurePersonalityCommonDeserializer(
    void*, u64 commonAddress, u32 commonLength, u64 fifoAddress, u32 fifoLength, tStatus& status)
    : reservedWord_(0),
      attributeFlags_(0),
      inUseStatus_(0),
      signature_{},
      signatureCount_(0),
      bitfile_{0, 0, nullptr} {
    if (status.isFatal()) return;
    readCommon(commonAddress, commonLength, status);
    if (fifoLength != 0) readFifos(fifoAddress, fifoLength, status);
}

ConfigurePersonalityCommonDeserializer::~ConfigurePersonalityCommonDeserializer() {}

void ConfigurePersonalityCommonDeserializer::readCommon(u64 address, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    // Only the 48 bytes the format has are copied; a longer buffer never sizes the copy.
    const u32 copied = length < personality::kCommonBufferSize ? length : personality::kCommonBufferSize;
    u8 block[personality::kCommonBufferSize];
    if (copied != 0) {
        const i32 result =
            nQOKAL100_replicateInboundIOControlBuffer(block, reinterpret_cast<const void*>(address), copied);
        if (result != 0) {
            QO_SET_STATUS(status, fromKernelStatus(result));
            return;
        }
    }
    RecordCursor cursor(block, copied);
    CommonRegisterSet::read(cursor, status);
    reservedWord_ = cursor.readI32(status);
    attributeFlags_ = cursor.readI32(status);
    inUseStatus_ = cursor.readI32(status);
    // The count is set to four even when the signature reads fail and return 0.
    signatureCount_ = kSignatureWords;
    for (u32 i = 0; i < kSignatureWords; ++i) signature_[i] = cursor.readU32(status);
}

void ConfigurePersonalityCommonDeserializer::readFifos(u64 address, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    // The limit is 512 × 37 = 18944 bytes, checked before any allocation.
    if (length > personality::kMaxFifoBufferLength) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    u8* copy = copyFromUser(address, length, status);
    if (copy == nullptr) return;
    // Reserves one slot per whole record. A trailing partial record fails its read, ends the loop
    // and keeps the records read before it.
    fifos_.reserve(length / personality::kFifoRecordSize, status);
    RecordCursor cursor(copy, length);
    while (status.isNotFatal() && cursor.left() != 0) {
        FifoInfo record;
        record.read(cursor, status);
        if (status.isFatal()) break;
        fifos_.push_back(record, status);
    }
    // Reached on every path once the copy exists, so the kernel copy never outlives the call.
    freeArray(copy);
}

void ConfigurePersonalityCommonDeserializer::pinBitfile(u64 address, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    const u64 page = nQOKAL100_getPageSize();
    // The range must not wrap the address space.
    if (address + length < address || page == 0) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    const u64 inPage = address % page;
    // Rounds up to whole pages from the page start: page 4096, address 4112, length 8000 gives
    // inPage 16 and (4096 + 8000 + 15) / 4096 = 2 pages.
    const u64 pages = (page + length + inPage - 1) / page;
    void* handle = nQOKAL220_tPageList_createFromUser(address - inPage, pages, personality::kBitfilePinFlags);
    if (handle == nullptr) {
        QO_SET_STATUS(status, kStatusResourceUnavailable);
        return;
    }
    // The handle is stored without further checks; the destructor does not destroy it.
    bitfile_ = {length, inPage, handle};
}

// ---- Checks before anything is built --------------------------------------------------------------

void validateFifoRecords(const FifoInfoVector& records, u64 channelCount, u64 windowSize, tStatus& status) {
    if (status.isFatal()) return;
    for (u64 i = 0; i < records.size(); ++i) {
        const FifoInfo& record = records[i];
        // Records that are not DMA or not marked for creation are skipped, both here and in the
        // duplicate check.
        if (!record.isDmaFifo() || !record.getCreateFlag()) continue;
        const i64 channel = record.getChannel();
        // Going through u32 turns a negative offset into a large value, so -1 fails the bounds
        // check instead of wrapping; with windowSize 0x1000, offset 0xFF4 passes and 0xFF8 fails.
        const u64 offset = static_cast<u32>(record.getRegisterOffset());
        if (channel < 0 || static_cast<u64>(channel) >= channelCount || offset + 12 > windowSize) {
            QO_SET_STATUS(status, kStatusBadSize);
            return;
        }
        // Each record is compared with every earlier built record, and the first duplicate channel
        // stops the check.
        for (u64 j = 0; j < i; ++j) {
            const FifoInfo& earlier = records[j];
            if (earlier.isDmaFifo() && earlier.getCreateFlag() && earlier.getChannel() == channel) {
                QO_SET_STATUS(status, kStatusBadSize);
                return;
            }
        }
    }
}

}  // namespace qokova
