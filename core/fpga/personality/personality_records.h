// The personality a configure request describes: the common buffer (register offsets, flags, in-use
// status, signature), the FIFO records and the pinned bitfile, read from the caller's buffers. Every
// multi-byte value is little-endian and packed. The kernel only reads these records; the write side is a
// stub that reports -63193.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qokova {

using nQOAPALS100::tHeapObject;
using nQOAPALS100::tStatus;

namespace personality {
constexpr i64 kStatusNotSupported = -63193;  // the kernel does not write personality records

constexpr u32 kCommonBufferSize = 48;
constexpr u32 kFifoRecordSize = 37;
constexpr u32 kNoRegister = 0xFFFFFFFF;
constexpr u8 kFifoRecordVersion = 1;
// One record per bridge DMA channel at most: the bridge has no more than 512 channels, so a longer
// FIFO buffer cannot describe a real personality and is refused before anything is copied or built.
constexpr u32 kMaxFifoRecords = 512;
constexpr u32 kMaxFifoBufferLength = kMaxFifoRecords * kFifoRecordSize;
// Common-buffer flags.
constexpr u32 kFlagSkipSignatureAndFifos = 0x2000000;
constexpr u32 kFlagAlwaysDownload = 0x20000000;
// Page-list flags of a pinned bitfile.
constexpr u32 kBitfilePinFlags = 8;
}  // namespace personality

// What the serialize stubs would write into.
using Serializer = qohtl::Vector<u8>;

// Little-endian field reader over a byte buffer; a short buffer reads 0 with -52003, a failed status
// reads 0 and leaves the cursor where it is.
class RecordCursor {
  public:
    RecordCursor(const u8* data, u64 length) : data_(data), left_(length) {}
    u8 readU8(tStatus& status) { return static_cast<u8>(read(1, status)); }
    i32 readI32(tStatus& status) { return static_cast<i32>(static_cast<u32>(read(4, status))); }
    u32 readU32(tStatus& status) { return static_cast<u32>(read(4, status)); }
    u64 left() const { return left_; }

  private:
    u64 read(u32 width, tStatus& status);
    const u8* data_;
    u64 left_;
};

class Type : public tHeapObject {
  public:
    Type() : byte0(0), word1(0), word2(0), byte3(0), word4(0) {}
    virtual ~Type() {}
    virtual void serialize(Serializer& serializer, tStatus& status) const;
    void read(RecordCursor& cursor, tStatus& status);

    u8 byte0;
    i32 word1;
    i32 word2;
    u8 byte3;
    i32 word4;
};

class ResourceDescriptor : public tHeapObject {
  public:
    ResourceDescriptor() : version(0), kind(0) {}
    virtual ~ResourceDescriptor() {}
    virtual void serialize(Serializer& serializer, tStatus& status) const;

    u8 version;
    u8 kind;
    Type type;
};

class FifoDescriptor : public ResourceDescriptor {
  public:
    FifoDescriptor() : channel(0), registerOffset(0), word6(0), createFlag(0), peerWord(0), word8(0) {}
    ~FifoDescriptor() override {}

    i32 channel;
    i32 registerOffset;
    i32 word6;
    u8 createFlag;
    i32 peerWord;
    i32 word8;
};

// One FIFO of the personality, as the FIFO record describes it.
class FifoInfo : public tHeapObject {
  public:
    // Kinds below this are DMA FIFOs (0 FPGA to host, 1 host to FPGA).
    static constexpr u8 kFirstNonDmaKind = 2;

    FifoInfo() {}
    FifoInfo(const FifoInfo& other) : descriptor_(other.descriptor_) {}
    FifoInfo& operator=(const FifoInfo& other) {
        descriptor_ = other.descriptor_;
        return *this;
    }
    virtual ~FifoInfo() {}
    virtual void serialize(Serializer& serializer, tStatus& status) const;

    // Reads one 37-byte record: a version other than 1 sets -52005 after the type fields.
    void read(RecordCursor& cursor, tStatus& status);

    const FifoDescriptor& getDescriptor() const { return descriptor_; }
    FifoDescriptor& getDescriptor() { return descriptor_; }
    u8 getVersion() const { return descriptor_.version; }
    u8 getKind() const { return descriptor_.kind; }
    bool isDmaFifo() const { return descriptor_.kind < kFirstNonDmaKind; }
    i32 getChannel() const { return descriptor_.channel; }
    i32 getRegisterOffset() const { return descriptor_.registerOffset; }
    void setRegisterOffset(i32 offset) { descriptor_.registerOffset = offset; }
    i32 getPeerWord() const { return descriptor_.peerWord; }
    void setPeerWord(i32 word) { descriptor_.peerWord = word; }
    i32 getWord6() const { return descriptor_.word6; }
    i32 getWord8() const { return descriptor_.word8; }
    void setWord8(i32 word) { descriptor_.word8 = word; }
    bool hasWord8() const { return descriptor_.word8 != 0; }
    bool getCreateFlag() const { return descriptor_.createFlag != 0; }
    bool isComplete() const {
        if (static_cast<u32>(descriptor_.registerOffset) == personality::kNoRegister) return false;
        return descriptor_.kind != 2 || static_cast<u32>(descriptor_.peerWord) != personality::kNoRegister;
    }

  private:
    FifoDescriptor descriptor_;
};

using FifoInfoVector = qohtl::Vector<FifoInfo>;

// The personality's five register offsets in the FPGA window (all ones: not set).
class CommonRegisterSet : public tHeapObject {
  public:
    CommonRegisterSet()
        : controlRegister(-1), resetRegister(-1), irqRegister(-1), signatureRegister(-1), hmbRegister(-1) {}
    virtual ~CommonRegisterSet() {}
    virtual void serialize(Serializer& serializer, tStatus& status) const;
    void read(RecordCursor& cursor, tStatus& status);
    bool hasHostMemoryBuffer() const { return static_cast<u32>(hmbRegister) != personality::kNoRegister; }

    i32 controlRegister;
    i32 resetRegister;
    i32 irqRegister;
    i32 signatureRegister;
    i32 hmbRegister;
};

// Pinned bitfile: byte count, offset of its first byte in the first page, the layer's page list.
struct BitfilePageList {
    u64 size;
    u64 offset;
    void* handle;
};

// The kernel's copy of one configure-personality request.
class ConfigurePersonalityCommonDeserializer : public CommonRegisterSet {
  public:
    static constexpr u32 kSignatureWords = 4;

    ConfigurePersonalityCommonDeserializer(void* eventDescriptor, u64 commonAddress, u32 commonLength,
                                           u64 fifoAddress, u32 fifoLength, u64 bitfileAddress,
                                           u32 bitfileLength, tStatus& status, bool bitfileRequired);
    ConfigurePersonalityCommonDeserializer(void* eventDescriptor, u64 commonAddress, u32 commonLength,
                                           u64 fifoAddress, u32 fifoLength, tStatus& status);
    // Frees the FIFO records; the bitfile's page list is the caller's to destroy.
    ~ConfigurePersonalityCommonDeserializer() override;

    i32 getReservedWord() const { return reservedWord_; }
    i32 getAttributeFlags() const { return attributeFlags_; }
    i32 getInUseStatus() const { return inUseStatus_; }
    u64 getSignatureCount() const { return signatureCount_; }
    const u32* getSignature() const { return signature_; }
    const FifoInfoVector& getFifoRecords() const { return fifos_; }
    const BitfilePageList& getBitfile() const { return bitfile_; }

  private:
    void readCommon(u64 address, u32 length, tStatus& status);
    void readFifos(u64 address, u32 length, tStatus& status);
    void pinBitfile(u64 address, u32 length, tStatus& status);

    i32 reservedWord_;
    i32 attributeFlags_;
    i32 inUseStatus_;
    u32 signature_[kSignatureWords];
    u64 signatureCount_;
    FifoInfoVector fifos_;
    BitfilePageList bitfile_;
};

// Identifier of a user memory map of an FPGA session: kind in bits 12-15, index in bits 0-11.
class MemoryMapId {
  public:
    enum Kind : u16 { kFpgaWindow = 1, kHostMemoryBuffer = 2, kPeerToPeerSink = 4 };
    explicit MemoryMapId(u16 value) : value_(value) {}
    MemoryMapId(u16 kind, u16 index) : value_(static_cast<u16>(((kind & 0xF) << 12) | (index & 0xFFF))) {}
    u16 getKind() const { return static_cast<u16>(value_ >> 12); }
    u16 getIndex() const { return static_cast<u16>(value_ & 0xFFF); }
    u16 getValue() const { return value_; }

  private:
    u16 value_;
};

// Checks the DMA FIFO records of a personality before anything is built from them: every record that
// would be built (DMA kind, create flag) needs a channel below channelCount, a channel no other such
// record uses, and a register block of 12 bytes inside a window of windowSize bytes; -52005 otherwise.
void validateFifoRecords(const FifoInfoVector& records, u64 channelCount, u64 windowSize, tStatus& status);

}  // namespace qokova
