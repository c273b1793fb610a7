// The basecard's production data: a stream of typed properties {u32 id, u32 size, value} kept in the
// DeviceSpecific capability of the calibration EEPROM. Ids 1 to 22 have fixed sizes (2 or 4 bytes);
// id 23 is the CRC-32 of every stream byte before it and comes last. Properties of other ids are kept
// as they came and written back unchanged. The stored form is a u32 byte count, then the stream.
//
// The stream comes from storage and is distrusted: a declared size beyond the bytes left ends the
// parse, a known id of the wrong size or a CRC mismatch leaves the record zeroed and invalid, and an
// invalid record refuses to be written back.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class BrannicDeviceUnrecognizedProperty {
  public:
    BrannicDeviceUnrecognizedProperty() : id(0), size(0) {}
    explicit BrannicDeviceUnrecognizedProperty(tStatus&) : id(0), size(0) {}
    BrannicDeviceUnrecognizedProperty(u32 propertyId, u32 propertySize) : id(propertyId), size(propertySize) {}
    // Copies id, size and bytes; -52000 when the bytes cannot be copied.
    BrannicDeviceUnrecognizedProperty(const BrannicDeviceUnrecognizedProperty& other, tStatus& status)
        : id(other.id), size(other.size) {
        bytes.assign(other.bytes, status);
    }
    BrannicDeviceUnrecognizedProperty(BrannicDeviceUnrecognizedProperty&& other) noexcept
        : id(other.id), size(other.size) {
        bytes.swap(other.bytes);
    }
    BrannicDeviceUnrecognizedProperty& operator=(BrannicDeviceUnrecognizedProperty&& other) noexcept {
        id = other.id;
        size = other.size;
        bytes.swap(other.bytes);
        return *this;
    }
    BrannicDeviceUnrecognizedProperty(const BrannicDeviceUnrecognizedProperty&) = delete;
    BrannicDeviceUnrecognizedProperty& operator=(const BrannicDeviceUnrecognizedProperty&) = delete;

    u32 id;
    u32 size;
    qohtl::Vector<u8> bytes;
};

// Appends bytes to a byte vector.
class tByteWriter {
  public:
    void append(const void* data, u64 length, tStatus& status) {
        const u8* p = static_cast<const u8*>(data);
        bytes.append(p, p + length, status);
    }
    void append32(u32 value, tStatus& status) {
        u8 b[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                   static_cast<u8>(value >> 24)};
        append(b, 4, status);
    }
    qohtl::Vector<u8> bytes;
};

// Little-endian reads over a stream; reading past the end gives 0 and the warning 52012.
class tByteReader {
  public:
    tByteReader(const u8* data, u64 size) : data_(data), size_(size), at_(0) {}
    u64 remaining() const { return size_ - at_; }
    u32 read(u32 width, tStatus& status);
    // count bytes into out (which has room); false with the warning when fewer remain.
    bool readBytes(u8* out, u64 count, tStatus& status);
    void skip(u64 count) { at_ = count > remaining() ? size_ : at_ + count; }

  private:
    const u8* data_;
    u64 size_;
    u64 at_;
};

class tTessorTBFlashDeviceCapabilities {
  public:
    static constexpr u32 kPropertyCount = 23;
    static constexpr u32 kCrcId = 23;

    tTessorTBFlashDeviceCapabilities();
    ~tTessorTBFlashDeviceCapabilities() {}
    tTessorTBFlashDeviceCapabilities(const tTessorTBFlashDeviceCapabilities&) = delete;
    tTessorTBFlashDeviceCapabilities& operator=(const tTessorTBFlashDeviceCapabilities&) = delete;

    // The value size of a known id (1 to 23), 0 for others.
    static u32 propertySize(u32 id);

    void deserialize(const u8* stream, u64 size, tStatus& status);
    void serialize(tByteWriter& writer, tStatus& status);
    void verifyCrc(const u8* stream, u64 size, tStatus& status);
    bool operator==(const tTessorTBFlashDeviceCapabilities& other) const;

    static void readPropertyHeader(tByteReader& reader, u32& id, u32& size, tStatus& status);
    static void readPropertyData(tByteReader& reader, BrannicDeviceUnrecognizedProperty& property, tStatus& status);
    static void writePropertyHeader(qohtl::Vector<u8>& out, u32 id, u32 size, tStatus& status);
    static void writeProperty(qohtl::Vector<u8>& out, u32 id, u32 size, const void* value, tStatus& status);

    // Field of a known id (1 to 23), as read.
    u32 getField(u32 id) const { return id >= 1 && id <= kPropertyCount ? fields_[id - 1] : 0; }
    void setField(u32 id, u32 value);
    bool isValid() const { return valid_; }
    const qohtl::Vector_sct<BrannicDeviceUnrecognizedProperty>& unrecognized() const { return unrecognized_; }

    // What the device reads.
    u16 getFlashRevision() const { return static_cast<u16>(fields_[0]); }
    u16 getBasecardRevision() const { return static_cast<u16>(fields_[7]); }
    u16 getDaughtercardRevision() const { return static_cast<u16>(fields_[11]); }
    u32 getPartNumber(u32 index) const { return index == 0 ? fields_[2] : index == 1 ? fields_[3] : 0; }
    u32 getFirmwareRevision(u32 index) const { return index == 0 ? fields_[4] : index == 1 ? fields_[5] : 0; }
    void setFirmwareRevisions(u32 current, u32 oldest) {
        fields_[4] = current;
        fields_[5] = oldest;
    }

  private:
    u32 fields_[kPropertyCount];  // u16 fields keep their value in the low half
    qohtl::Vector_sct<BrannicDeviceUnrecognizedProperty> unrecognized_;
    bool valid_;
};

}  // namespace nVEXAK000
