// The mapped accessor over an ordinary buffer standing in for a mapped window.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "host/kal/platform_control.h"
#include "core/platform/codes/platform_codes.h"

namespace {

using nQOAPALS100::tStatus;

// The core is built without type information, which the sanitizer's dynamic-type checks read from every
// object they see called; the test therefore makes its calls through this unchecked forwarder.
#define NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
// Holds a non-owning pointer to the accessor that the fixture built in its storage. It forwards
// every argument and result unchanged, so each call into the accessor starts from a function built
// with the vptr check turned off. Only the fixture ends the accessor's life.
struct Port {
    qokova::IoAccessorMappedPci* a;
    NO_VPTR_CHECK u64 read64(u32 o, tStatus& s) { return a->read64(o, s); }
    NO_VPTR_CHECK u32 read32(u32 o, tStatus& s) { return a->read32(o, s); }
    NO_VPTR_CHECK u16 read16(u32 o, tStatus& s) { return a->read16(o, s); }
    NO_VPTR_CHECK u8 read8(u32 o, tStatus& s) { return a->read8(o, s); }
    NO_VPTR_CHECK void write64(u32 o, u64 v, tStatus& s) { a->write64(o, v, s); }
    NO_VPTR_CHECK void write32(u32 o, u32 v, tStatus& s) { a->write32(o, v, s); }
    NO_VPTR_CHECK void write16(u32 o, u16 v, tStatus& s) { a->write16(o, v, s); }
    NO_VPTR_CHECK void write8(u32 o, u8 v, tStatus& s) { a->write8(o, v, s); }
    // The arguments follow the BlockAccesses rows: offset, buffer, byte count, element width and
    // stride. writeBlock below takes them in the same order.
    NO_VPTR_CHECK void readBlock(u32 o, void* d, u32 n, u32 w, u32 st, tStatus& s) {
        a->readBlock(o, d, n, w, st, s);
    }
    NO_VPTR_CHECK void writeBlock(u32 o, const void* d, u32 n, u32 w, u32 st, tStatus& s) {
        a->writeBlock(o, d, n, w, st, s);
    }
    NO_VPTR_CHECK u64 getSize() { return a->getSize(); }
    NO_VPTR_CHECK u64 getPhysicalAddress() { return a->getPhysicalAddress(); }
    NO_VPTR_CHECK bool isUserMappable() { return a->isUserMappable(); }
    NO_VPTR_CHECK const qokova::IoAccessorMappedLittleEndian::tWindowRecord* getBaseAddressPointer() {
        return a->getBaseAddressPointer();
    }
};
// Builds the accessor with placement new in caller-provided storage, so nothing goes on the heap
// and destroyAccessor, not delete, must end it. The accessor built with false as its last argument
// reports isUserMappable() as false.
NO_VPTR_CHECK qokova::IoAccessorMappedPci* makeAccessor(void* place, u64 size, u64 physical, u64 mapped) {
    return new (place) qokova::IoAccessorMappedPci(size, physical, mapped, false);
}
// Runs only the destructor. The bytes belong to the fixture's storage array and are not freed
// here.
NO_VPTR_CHECK void destroyAccessor(qokova::IoAccessorMappedPci* a) {
    a->~IoAccessorMappedPci();
}

// gtest builds a new fixture object for each test, so every test gets a freshly filled window and
// a new accessor, and the destructor tears that accessor down.
class MappedAccessor : public testing::Test {
  protected:
    static constexpr u64 kSize = 64;
    // The accessor is told the window is kSize (64) bytes, but the buffer has 16 more. A write
    // that spills past the end lands in bytes the tests can check, such as window[64].
    alignas(8) u8 window[kSize + 16] = {};
    alignas(qokova::IoAccessorMappedPci) unsigned char storage[sizeof(qokova::IoAccessorMappedPci)];
    // Members are initialised in declaration order, so window and storage exist before the
    // accessor is placed in storage with the window's address as its mapped address. Declaring
    // this member above them would hand the accessor uninitialised storage.
    Port accessor{makeAccessor(storage, kSize, 0xF000'0000, reinterpret_cast<u64>(window))};
    ~MappedAccessor() override { destroyAccessor(accessor.a); }
    void SetUp() override {
        // Byte i holds i. A little-endian 32-bit read at offset 60 therefore assembles 0x3C..0x3F
        // into 0x3F3E3D3C, and byte 64, just past the window, holds 0x40.
        for (u32 i = 0; i < sizeof window; ++i) window[i] = static_cast<u8>(i);
        // The host layer's access counter is global, so the fixture records it after filling the
        // window, and layerAccesses reports only what the test body caused.
        layerAccessesBefore = hostkal::memoryAccessCount();
    }
    u64 layerAccesses() const { return hostkal::memoryAccessCount() - layerAccessesBefore; }
    u64 layerAccessesBefore = 0;
    // Reads four window bytes directly, bypassing the accessor. memcpy avoids a type-punned load
    // from the u8 array.
    u32 word(u32 offset) const {
        u32 v;
        std::memcpy(&v, window + offset, 4);
        return v;
    }
};

// An access is accepted only when offset plus width stays within the 64 bytes. Width 4 at offset
// 60 ends at 64 and passes; at 61 it ends at 65 and is refused. The last two rows use offsets
// where a 32-bit offset + width would wrap (0xFFFFFFFF + 4 gives 3), and they are still expected
// to fail.
TEST_F(MappedAccessor, SingleAccessesMustEndInsideTheWindow) {
    struct Row {
        u32 width;
        u32 offset;
        i64 code;
    };
    const Row rows[] = {
        {4, 60, 0},
        {4, 64, -52005},
        {4, 61, -52005},
        {8, 56, 0},
        {8, 60, -52005},
        {2, 62, 0},
        {2, 63, -52005},
        {1, 63, 0},
        {1, 64, -52005},
        {4, 0xFFFFFFFF, -52005},
        {8, 0xFFFFFFFC, -52005},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "width " << row.width << " offset " << row.offset);
        tStatus status;
        u64 value = 0;
        switch (row.width) {
            case 1:
                value = accessor.read8(row.offset, status);
                break;
            case 2:
                value = accessor.read16(row.offset, status);
                break;
            case 4:
                value = accessor.read32(row.offset, status);
                break;
            default:
                value = accessor.read64(row.offset, status);
                break;
        }
        EXPECT_EQ(status.getCode(), row.code);
        // This is the all-ones value of the access width: width 2 gives (1 << 16) - 1 = 0xFFFF.
        // Width 8 is handled separately because shifting a u64 by 64 is undefined.
        const u64 ones = row.width == 8 ? ~u64{0} : ((u64{1} << (8 * row.width)) - 1);
        // A refused read must return all ones. For accepted reads only the status is checked.
        if (row.code != 0) EXPECT_EQ(value, ones);
        tStatus writeStatus;
        // Byte 64 is the first byte outside the window. Every write pattern below differs from its
        // fill value 0x40, so a write that spills over would change it.
        const u8 before = window[kSize];
        switch (row.width) {
            case 1:
                accessor.write8(row.offset, 0xEE, writeStatus);
                break;
            case 2:
                accessor.write16(row.offset, 0xEEEE, writeStatus);
                break;
            case 4:
                accessor.write32(row.offset, 0xEEEEEEEE, writeStatus);
                break;
            default:
                accessor.write64(row.offset, ~u64{0}, writeStatus);
                break;
        }
        EXPECT_EQ(writeStatus.getCode(), row.code);
        EXPECT_EQ(window[kSize], before);  // nothing past the window
    }
}

// The 32-bit read goes through the host layer exactly once. word(8) then sees only the low half
// 0x55667788, which shows the 64-bit value was stored little-endian at offset 8.
TEST_F(MappedAccessor, ReadsTheLastRegisterThroughTheLayer) {
    tStatus status;
    EXPECT_EQ(accessor.read32(60, status), 0x3F3E3D3Cu);
    EXPECT_EQ(layerAccesses(), 1u);
    accessor.write64(8, 0x1122334455667788, status);
    EXPECT_EQ(layerAccesses(), 1u);  // 64-bit accesses are plain stores
    EXPECT_EQ(word(8), 0x55667788u);
}

// The status has already failed before the first call. The write16 leaves window[0] at its fill
// value 0, the read returns all ones without touching the layer, and the out-of-range write32 at
// offset 100 does not replace -52007.
TEST_F(MappedAccessor, AFailedStatusStopsEveryAccessAndKeepsItsCode) {
    tStatus status;
    QO_SET_STATUS(status, -52007);
    accessor.write16(0, 0xBEEF, status);
    EXPECT_EQ(accessor.read32(0, status), 0xFFFFFFFFu);
    accessor.write32(100, 1, status);  // also out of range: the older error stays
    EXPECT_EQ(status.getCode(), -52007);
    EXPECT_EQ(window[0], 0);
    EXPECT_EQ(layerAccesses(), 0u);
}

// Elements are width bytes long, read at offset, offset + stride and so on until byteCount bytes
// are filled; stride 0 rereads one register. The last row reads offset 60 four times: offset +
// byteCount is 76, yet each element ends at 64, so it passes. The row {48, 20, 4, 4} reaches byte
// 68 and is refused.
TEST_F(MappedAccessor, BlockAccesses) {
    u32 buffer[8] = {};
    struct Row {
        u32 offset, byteCount, width, stride;
        i64 code;
    };
    const Row rows[] = {
        {4, 16, 4, 0, 0},        // the same register four times
        {0, 16, 4, 8, 0},        // every other register
        {0, 0, 4, 4, 0},         // nothing
        {0, 16, 3, 4, -52003},   // no such width
        {0, 6, 4, 4, -52003},    // a partial element
        {48, 20, 4, 4, -52005},  // runs past the end
        {0, 32, 8, 8, 0},        // 64-bit elements, to the last byte
        {0xFFFFFFF0, 8, 4, 4, -52005},
        {60, 16, 4, 0, 0},  // a FIFO-like port at the end
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.offset << "/" << row.byteCount << "/" << row.width << "/" << row.stride);
        tStatus status;
        // The 0xAB fill marks elements that were never written, so a refused or empty block must
        // leave buffer[0] as it was.
        std::memset(buffer, 0xAB, sizeof buffer);
        accessor.readBlock(row.offset, buffer, row.byteCount, row.width, row.stride, status);
        EXPECT_EQ(status.getCode(), row.code);
        if (row.code != 0 || row.byteCount == 0) {
            EXPECT_EQ(buffer[0], 0xABABABABu);
        }
    }
    tStatus status;
    // Stride 0 from offset 4 puts word(4) in every element. Stride 8 from offset 0 reads offsets
    // 0, 8, 16 and 24, so buffer[1] is word(8) and buffer[3] is word(24).
    accessor.readBlock(4, buffer, 16, 4, 0, status);
    EXPECT_EQ(buffer[0], word(4));
    EXPECT_EQ(buffer[3], word(4));
    accessor.readBlock(0, buffer, 16, 4, 8, status);
    EXPECT_EQ(buffer[1], word(8));
    EXPECT_EQ(buffer[3], word(24));
    const u32 source[2] = {0x11111111, 0x22222222};
    // With stride 8, the two source words go to offsets 16 and 24, and offset 20 is skipped.
    accessor.writeBlock(16, source, 8, 4, 8, status);
    EXPECT_EQ(word(16), 0x11111111u);
    EXPECT_EQ(word(24), 0x22222222u);
    tStatus refused;
    accessor.writeBlock(0, source, 8, 3, 4, refused);
    EXPECT_EQ(refused.getCode(), -52003);
}

// The getters take no status, so setting a failed status first does not change what they return.
TEST_F(MappedAccessor, ReportsWhatItWasGiven) {
    tStatus status;
    QO_SET_STATUS(status, -52005);
    EXPECT_EQ(accessor.getSize(), kSize);
    EXPECT_EQ(accessor.getPhysicalAddress(), 0xF0000000u);
    EXPECT_FALSE(accessor.isUserMappable());
    EXPECT_EQ(accessor.getBaseAddressPointer()->mappedAddress, reinterpret_cast<u64>(window));
    EXPECT_EQ(accessor.getBaseAddressPointer()->size, kSize);
}

}  // namespace
