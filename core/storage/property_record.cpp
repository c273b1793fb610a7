/*
 * Parses and rebuilds the basecard's property stream. tByteReader walks the stored bytes
 * little-endian, and deserialize fills the fixed-size fields, keeps every other id as a raw
 * property and then checks the trailing CRC. serialize writes fields 1 to 22, then the kept
 * properties, then a fresh CRC, all behind a byte count. valid_ links the two: serialize refuses a
 * record whose last deserialize failed. deserialize, serialize and verifyCrc each return at once
 * when handed a fatal status.
 */
#include "core/storage/property_record.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/crc32.h"
#include "core/platform/debug.h"
#include "core/platform/rtl.h"
#include "core/storage/storage_codes.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

// Byte i is shifted by 8*i, so the bytes 01 02 read at width 2 give 0x0201. A short read moves the
// cursor to the end, so every later read also comes back short. The warning is set only while the
// status is still success, so an earlier code is not overwritten.
u32 tByteReader::read(u32 width, tStatus& status) {
    if (remaining() < width) {
        at_ = size_;
        if (status.isSuccess()) QO_SET_STATUS(status, wqtk::kWarningShortStream);
        return 0;
    }
    u32 value = 0;
    for (u32 i = 0; i < width; ++i) value |= u32{data_[at_ + i]} << (8 * i);
    at_ += width;
    return value;
}

// Like read, a short request consumes the rest of the stream and leaves out untouched.
bool tByteReader::readBytes(u8* out, u64 count, tStatus& status) {
    if (remaining() < count) {
        at_ = size_;
        if (status.isSuccess()) QO_SET_STATUS(status, wqtk::kWarningShortStream);
        return false;
    }
    if (count != 0) qort::memcpy(out, data_ + at_, count);
    at_ += count;
    return true;
}

tTessorTBFlashDeviceCapabilities::tTessorTBFlashDeviceCapabilities() : valid_(false) {
    for (u32& f : fields_) f = 0;
}

// The listed ids are 2 bytes wide, and every other id from 1 to 23 is 4 bytes wide, including 23,
// the CRC. A result of 0 tells deserialize to keep the property raw.
u32 tTessorTBFlashDeviceCapabilities::propertySize(u32 id) {
    if (id < 1 || id > kPropertyCount) return 0;
    switch (id) {
        case 1: case 2: case 4: case 8: case 10: case 12: case 14: case 16: case 18: case 20: case 22:
            return 2;
        default:
            return 4;
    }
}

void tTessorTBFlashDeviceCapabilities::setField(u32 id, u32 value) {
    if (id < 1 || id > kPropertyCount) return;
    // A 2-byte id keeps only its low half, so setField(1, 0x12345) stores 0x2345, the value
    // serialize will write.
    fields_[id - 1] = propertySize(id) == 2 ? (value & 0xFFFF) : value;
}

// There is no check between the two reads: if the stream ends early, both values become 0 and the
// warning is left in status.
void tTessorTBFlashDeviceCapabilities::readPropertyHeader(tByteReader& reader, u32& id, u32& size, tStatus& status) {
    id = reader.read(4, status);
    size = reader.read(4, status);
}

void tTessorTBFlashDeviceCapabilities::readPropertyData(tByteReader& reader, BrannicDeviceUnrecognizedProperty& property,
                                                        tStatus& status) {
    // A declared size beyond the bytes left ends the parse; nothing is allocated for it.
    if (property.size > reader.remaining()) {
        reader.skip(reader.remaining());
        if (status.isSuccess()) QO_SET_STATUS(status, wqtk::kWarningShortStream);
        return;
    }
    // The resize gets its own status so that only an allocation failure reaches the caller's
    // status.
    tStatus local;
    property.bytes.resize(property.size, local);
    if (local.isFatal()) {
        status.merge(local);
        return;
    }
    // This read cannot fall short, because the size was checked against remaining() above.
    reader.readBytes(property.bytes.data(), property.size, status);
}

// Id, then size, each 4 bytes little-endian, mirroring the reads of readPropertyHeader.
void tTessorTBFlashDeviceCapabilities::writePropertyHeader(qohtl::Vector<u8>& out, u32 id, u32 size, tStatus& status) {
    const u8 b[8] = {static_cast<u8>(id), static_cast<u8>(id >> 8), static_cast<u8>(id >> 16), static_cast<u8>(id >> 24),
                     static_cast<u8>(size), static_cast<u8>(size >> 8), static_cast<u8>(size >> 16),
                     static_cast<u8>(size >> 24)};
    out.append(b, b + 8, status);
}

void tTessorTBFlashDeviceCapabilities::writeProperty(qohtl::Vector<u8>& out, u32 id, u32 size, const void* value,
                                                     tStatus& status) {
    writePropertyHeader(out, id, size, status);
    const u8* p = static_cast<const u8*>(value);
    // A zero size writes the 8-byte header alone.
    if (size != 0) out.append(p, p + size, status);
}

void tTessorTBFlashDeviceCapabilities::verifyCrc(const u8* stream, u64 size, tStatus& status) {
    if (status.isFatal()) return;
    // The CRC property is the last 12 bytes: a shorter stream cannot hold it.
    if (size < 12) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    // The CRC covers every byte before the final 12, which are the CRC's 8-byte header and 4-byte
    // value. It is compared with field 23 as the loop parsed it.
    if (qort::crc32(stream, size - 12) != fields_[kCrcId - 1]) QO_SET_STATUS(status, kStatusInvalidParameter);
}

void tTessorTBFlashDeviceCapabilities::deserialize(const u8* stream, u64 size, tStatus& status) {
    if (status.isFatal()) return;
    tStatus parse;
    // A null stream parses as empty, so the loop is skipped and verifyCrc then fails on size 0.
    tByteReader reader(stream, stream == nullptr ? 0 : size);
    // Each read starts from an empty list: properties carried from an earlier read are not doubled.
    unrecognized_.clear();
    // parse is kept apart from the caller's status, so a malformed stream does not mark the
    // caller's operation fatal.
    while (reader.remaining() != 0 && parse.isSuccess()) {
        u32 id = 0;
        u32 declared = 0;
        readPropertyHeader(reader, id, declared, parse);
        if (!parse.isSuccess()) break;
        const u32 expected = propertySize(id);
        if (expected != 0) {
            if (declared != expected) {
                QO_PRINT_AT(0x4000,
                            "Error: DeviceCapabilitie read size does not match typed property size. Property ID: %d, "
                            "Read Size: %dBytes, Expected Size: %luBytes",
                            static_cast<int>(id), static_cast<int>(declared), static_cast<unsigned long>(expected));
                QO_SET_STATUS(parse, kStatusInvalidParameter);
                break;
            }
            // The value is read at its fixed width, so a 2-byte value is zero-extended into its
            // u32 field.
            fields_[id - 1] = reader.read(expected, parse);
            continue;
        }
        BrannicDeviceUnrecognizedProperty property(id, declared);
        readPropertyData(reader, property, parse);
        // A property cut short by the stream's end is not kept: it could not be written back whole.
        if (!parse.isSuccess()) break;
        unrecognized_.push_back(property, parse);
    }
    // Allocation failures are the caller's to know; a malformed stream only leaves the record invalid.
    if (parse.getCode() == kStatusMemoryFull) status.merge(parse);
    verifyCrc(stream, stream == nullptr ? 0 : size, parse);
    if (parse.isFatal()) {
        // Zeroing the fields means the getters never return values taken from a stream that
        // failed.
        for (u32& f : fields_) f = 0;
        valid_ = false;
        return;
    }
    valid_ = true;
}

void tTessorTBFlashDeviceCapabilities::serialize(tByteWriter& writer, tStatus& status) {
    if (status.isFatal()) return;
    if (!valid_) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    qohtl::Vector<u8> stream;
    // The loop runs for ids 1 to 22. A 2-byte id takes only b[0] and b[1], the low half that
    // setField keeps.
    for (u32 id = 1; id < kCrcId && status.isNotFatal(); ++id) {
        const u32 value = fields_[id - 1];
        const u8 b[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                         static_cast<u8>(value >> 24)};
        writeProperty(stream, id, propertySize(id), b, status);
    }
    for (u64 i = 0; i < unrecognized_.size() && status.isNotFatal(); ++i) {
        const BrannicDeviceUnrecognizedProperty& p = unrecognized_[i];
        writeProperty(stream, p.id, static_cast<u32>(p.bytes.size()), p.bytes.data(), status);
    }
    if (status.isFatal()) return;
    // The CRC is computed over every byte written so far and stored in field 23, so getField(23)
    // matches what went out.
    const u32 crc = qort::crc32(stream.data(), stream.size());
    fields_[kCrcId - 1] = crc;
    const u8 c[4] = {static_cast<u8>(crc), static_cast<u8>(crc >> 8), static_cast<u8>(crc >> 16),
                     static_cast<u8>(crc >> 24)};
    writeProperty(stream, kCrcId, 4, c, status);
    if (status.isFatal()) return;
    // The stored form is the stream's length, then the stream itself, which is what deserialize is
    // later handed.
    writer.append32(static_cast<u32>(stream.size()), status);
    writer.append(stream.data(), stream.size(), status);
}

bool tTessorTBFlashDeviceCapabilities::operator==(const tTessorTBFlashDeviceCapabilities& other) const {
    // Validity and the count of kept properties are compared before any field. The CRC field is
    // compared too.
    if (valid_ != other.valid_ || unrecognized_.size() != other.unrecognized_.size()) return false;
    for (u32 i = 0; i < kPropertyCount; ++i) {
        if (fields_[i] != other.fields_[i]) return false;
    }
    for (u64 i = 0; i < unrecognized_.size(); ++i) {
        const auto& a = unrecognized_[i];
        const auto& b = other.unrecognized_[i];
        if (a.id != b.id || a.size != b.size || a.bytes.size() != b.bytes.size()) return false;
        if (a.bytes.size() != 0 && qort::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) != 0) return false;
    }
    return true;
}

}  // namespace nVEXAK000
