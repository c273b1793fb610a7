// The "arm" codes through the generated decoder, against the generated test map over a recording
// accessor and a map double that records its calls.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "dispatcher_fixture.h"

namespace dispatcher_test {
namespace {

using regaccess_test::Access;

// Fixture whose helpers name the map in each input record, run one arm code, check only that the
// ioctl itself returns 0, and hand back the output record; map errors arrive in the record's
// status, never as the ioctl's return.
class ArmIoctl : public ArmFixture {
  protected:
    // Calls on this name reach the generated test map; calls on fakeName reach the double, whose
    // calls vector the tests inspect.
    const std::string versioned = kMapName;
    const std::string fakeName = "fake";

    // Runs code with in on the named map; the output record (the ioctl itself must succeed).
    template <typename TOut, typename TIn>
    TOut callOn(const std::string& name, u32 code, TIn in) {
        // The name has to be set before the call, because the driver looks up the map by name
        // before it touches any register.
        setName(in, name);
        TOut out;
        EXPECT_EQ(call(code, in, out), 0);
        return out;
    }

    // Returns the record's value and stores its status through code, which must not be null.
    u32 get(const std::string& name, u32 id, i32* code) {
        const auto out = callOn<io::tOut_arm_get>(name, codes::arm_get, io::tIn_arm_get{.id = id});
        *code = out.status;
        return out.value;
    }
    i32 set(const std::string& name, u32 id, u32 value) {
        return callOn<io::tOut_arm_set>(name, codes::arm_set, io::tIn_arm_set{.id = id, .value = value}).status;
    }
    // force is passed through to the record, so the test can check that a forced flush writes a
    // register whose cache is clean.
    i32 flush(const std::string& name, u32 id, bool force) {
        return callOn<io::tOut_arm_flushRegister>(name, codes::arm_flushRegister,
                                                  io::tIn_arm_flushRegister{.id = id, .force = force})
            .status;
    }
};

TEST_F(ArmIoctl, EveryCodeRunsUnderTheLevelTwoGuardWithListModeBinding) {
    io::tIn_arm_getNumberOfRegistrations in{};
    io::tOut_arm_getNumberOfRegistrations out;
    call(codes::arm_getNumberOfRegistrations, in, out);
    io::tIn_arm_get getIn{};
    setName(getIn, versioned);
    io::tOut_arm_get getOut;
    call(codes::arm_get, getIn, getOut);
    ASSERT_EQ(frame.entered.size(), 2u);
    for (const auto& bracket : frame.entered) {
        EXPECT_EQ(bracket.kind, io::tBracketKind::kGuard);
        EXPECT_EQ(bracket.level, 2);
        EXPECT_TRUE(bracket.bindListMode);
    }
}

TEST_F(ArmIoctl, SetGetAndFlushGoThroughTheCacheAndTheForceFlag) {
    // The gain field id and the whole-register id name the same Switches word, so a set through
    // one shows up in a get through the other.
    const u32 gain = fieldId("Switches", "Gain");
    const u32 switches = wholeId("Switches");
    i32 code = 0;
    EXPECT_EQ(get(versioned, switches, &code), 0x11040401u);
    EXPECT_EQ(code, 0);
    // Setting Gain to 0xA changes only the third byte of the cached word, from 0x11040401 to
    // 0x110A0401.
    EXPECT_EQ(set(versioned, gain, 0xA), 0);
    EXPECT_EQ(get(versioned, gain, &code), 0xAu);
    EXPECT_TRUE(bus.log.empty());  // set and get touch only the cache

    EXPECT_EQ(flush(versioned, switches, false), 0);
    EXPECT_EQ(flush(versioned, switches, false), 0);  // clean now: no second write
    EXPECT_EQ(flush(versioned, gain, true), 0);       // a field id flushes its register
    // The first flush and the forced flush each write the full cached word; the clean, unforced
    // flush between them writes nothing.
    const std::vector<Access> expected = {{'W', 32, kBase, 0x110A0401}, {'W', 32, kBase, 0x110A0401}};
    EXPECT_EQ(bus.log, expected);
}

TEST_F(ArmIoctl, WriteReadAndRefreshReachTheHardware) {
    const u32 status = wholeId("Status");
    // Status sits one word above kBase; its reset value is replaced so that the reads below can be
    // told apart from the cache.
    bus.registers[kBase + 4] = 0x2A01;

    // The bus gets the cached Switches word with the Mode bits zeroed; bit 4 is already clear in
    // 0x11040401, so the value written equals the reset word, and force makes it go out.
    const auto writeOut = callOn<io::tOut_arm_write>(
        versioned, codes::arm_write, io::tIn_arm_write{.id = fieldId("Switches", "Mode"), .value = 0, .force = 1});
    EXPECT_EQ(writeOut.status, 0);

    const auto readOut =
        callOn<io::tOut_arm_read>(versioned, codes::arm_read, io::tIn_arm_read{.id = fieldId("Status", "Count")});
    EXPECT_EQ(readOut.status, 0);
    // Count is taken out of the hardware word 0x2A01 as 0x2A, so the field read returns the
    // field's bits shifted down, not the whole word.
    EXPECT_EQ(readOut.value, 0x2Au);

    const auto refreshOut = callOn<io::tOut_arm_refreshRegister>(versioned, codes::arm_refreshRegister,
                                                                 io::tIn_arm_refreshRegister{.id = status});
    EXPECT_EQ(refreshOut.status, 0);
    i32 code = 0;
    bus.registers[kBase + 4] = 0;  // the cache keeps what the refresh read
    EXPECT_EQ(get(versioned, status, &code), 0x2A01u);
    EXPECT_EQ(code, 0);

    // One write and two reads of Status, one by the field read and one by the refresh; the get
    // after the register is cleared adds no access.
    const std::vector<Access> expected = {
        {'W', 32, kBase, 0x11040401 & ~0x10u}, {'R', 32, kBase + 4, 0x2A01}, {'R', 32, kBase + 4, 0x2A01}};
    EXPECT_EQ(bus.log, expected);
}

TEST_F(ArmIoctl, NarrowFormsRefuseValuesWiderThanThirtyTwoBits) {
    const u32 wide = wholeId("Wide");
    i32 code = 0;
    // Wide holds a 64-bit value whose set bit lies above bit 31, so the narrow get cannot return
    // it.
    EXPECT_EQ(get(versioned, wide, &code), 0u);  // cached reset value 0x100000000
    EXPECT_EQ(code, qoregitools::kStatusValueTooWide);

    const auto getOut = callOn<io::tOut_arm_getEx>(versioned, codes::arm_getEx, io::tIn_arm_getEx{.id = wide});
    EXPECT_EQ(getOut.status, 0);
    EXPECT_EQ(getOut.value, 0x100000000ull);

    // The narrow read answers kStatusValueTooWide and zero instead of cutting 0x300000007 down to
    // 7; only readEx returns the whole word.
    bus.registers[kBase + 0x10] = 0x300000007ull;
    const auto readOut = callOn<io::tOut_arm_read>(versioned, codes::arm_read, io::tIn_arm_read{.id = wide});
    EXPECT_EQ(readOut.status, qoregitools::kStatusValueTooWide);
    EXPECT_EQ(readOut.value, 0u);

    const auto readExOut =
        callOn<io::tOut_arm_readEx>(versioned, codes::arm_readEx, io::tIn_arm_readEx{.id = wide});
    EXPECT_EQ(readExOut.status, 0);
    EXPECT_EQ(readExOut.value, 0x300000007ull);

    // A field that fits is no error (the reads left the register's value in the cache).
    EXPECT_EQ(get(versioned, fieldId("Wide", "High"), &code), 3u);
    EXPECT_EQ(code, 0);
}

// Table elements sit four bytes apart from kBase + 0x20: index 1 is at 0x24, index 2 at 0x28 and
// index 3 at 0x2C, as the expected log shows.
TEST_F(ArmIoctl, ExFormsAddressArrayElements) {
    const u32 table = wholeId("Table");
    EXPECT_EQ(callOn<io::tOut_arm_setEx>(versioned, codes::arm_setEx,
                                         io::tIn_arm_setEx{.id = table, .index = 2, .value = 0xCAFE})
                  .status,
              0);
    // setEx only changes the cache; this flush is what puts 0xCAFE on the bus for index 2.
    EXPECT_EQ(callOn<io::tOut_arm_flushRegisterEx>(versioned, codes::arm_flushRegisterEx,
                                                   io::tIn_arm_flushRegisterEx{.id = table, .index = 2})
                  .status,
              0);
    EXPECT_EQ(callOn<io::tOut_arm_writeEx>(versioned, codes::arm_writeEx,
                                           io::tIn_arm_writeEx{.id = table, .index = 3, .value = 0xBEEF})
                  .status,
              0);

    bus.registers[kBase + 0x24] = 0x77;
    // The refresh reads index 1 from hardware into the cache, so the getEx below returns 0x77
    // without touching the bus.
    EXPECT_EQ(callOn<io::tOut_arm_refreshRegisterEx>(versioned, codes::arm_refreshRegisterEx,
                                                     io::tIn_arm_refreshRegisterEx{.id = table, .index = 1})
                  .status,
              0);

    auto getOut =
        callOn<io::tOut_arm_getEx>(versioned, codes::arm_getEx, io::tIn_arm_getEx{.id = table, .index = 1});
    EXPECT_EQ(getOut.value, 0x77u);

    // An index past the array is the map's error.
    getOut = callOn<io::tOut_arm_getEx>(versioned, codes::arm_getEx, io::tIn_arm_getEx{.id = table, .index = 4});
    // The array has four elements, so index 4 gets the map's kStatusNotFound and a zero value.
    EXPECT_EQ(getOut.status, nQOAPALS100::kStatusNotFound);
    EXPECT_EQ(getOut.value, 0u);

    const std::vector<Access> expected = {
        {'W', 32, kBase + 0x28, 0xCAFE}, {'W', 32, kBase + 0x2C, 0xBEEF}, {'R', 32, kBase + 0x24, 0x77}};
    EXPECT_EQ(bus.log, expected);
}

TEST_F(ArmIoctl, ExFormsRefuseAnIndexAboveTwentyFourBitsWithoutTouchingTheMap) {
    struct Case {
        const char* what;
        std::function<i32(u64 index)> run;
    };
    // in and out are taken by value; only the returned status leaves the lambda, and the ioctl
    // itself must still succeed.
    auto exCall = [&](u32 code, auto in, auto out, u64 index) {
        setName(in, fakeName);
        in.id = 0x80000001;
        in.index = index;
        EXPECT_EQ(call(code, in, out), 0);
        return out.status;
    };
    const Case cases[] = {
        {"getEx",
         [&](u64 i) { return exCall(codes::arm_getEx, io::tIn_arm_getEx{}, io::tOut_arm_getEx{}, i); }},
        {"readEx",
         [&](u64 i) { return exCall(codes::arm_readEx, io::tIn_arm_readEx{}, io::tOut_arm_readEx{}, i); }},
        {"setEx",
         [&](u64 i) { return exCall(codes::arm_setEx, io::tIn_arm_setEx{}, io::tOut_arm_setEx{}, i); }},
        {"writeEx",
         [&](u64 i) { return exCall(codes::arm_writeEx, io::tIn_arm_writeEx{}, io::tOut_arm_writeEx{}, i); }},
        {"flushRegisterEx",
         [&](u64 i) {
             return exCall(codes::arm_flushRegisterEx, io::tIn_arm_flushRegisterEx{},
                           io::tOut_arm_flushRegisterEx{}, i);
         }},
        {"refreshRegisterEx",
         [&](u64 i) {
             return exCall(codes::arm_refreshRegisterEx, io::tIn_arm_refreshRegisterEx{},
                           io::tOut_arm_refreshRegisterEx{}, i);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.calls.clear();
        // 0x1000000, the first index needing more than 24 bits, is refused with
        // kStatusNotSupported before the double logs any call.
        EXPECT_EQ(c.run(0x1000000), nQOAPALS100::kStatusNotSupported);
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_EQ(c.run(~u64{0}), nQOAPALS100::kStatusNotSupported);
        EXPECT_TRUE(fake.calls.empty());
        // 0xFFFFFF is the largest index accepted; the double logs the id in hex and the index in
        // decimal, 16777215.
        EXPECT_EQ(c.run(0xFFFFFF), 0);
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_NE(fake.calls[0].find(" 80000001 16777215 "), std::string::npos) << fake.calls[0];
    }
}

TEST_F(ArmIoctl, TheLookupDecidesBeforeAnyRegisterIsTouched) {
    struct Case {
        std::string name;
        i32 code;
        bool runs;
    };
    // Each name chooses the status; a lookup that fails leaves the bus untouched, while the
    // Ver3.0.0f1 name still writes once and reports kStatusVersionWarning.
    const Case cases[] = {
        {"nothing", qoregitools::kStatusNameNotRegistered, false},
        {"TestRegMap", qoregitools::kStatusVersionRequired, false},
        {"TestRegMap_Ver0.5.0f1", qoregitools::kStatusVersionTooOld, false},
        {"fake_Ver1.0.0d0", qoregitools::kStatusVersionNotSupported, false},
        {"TestRegMap_Ver3.0.0f1", qoregitools::kStatusVersionWarning, true},  // runs with the warning
        {"TestRegMap_Ver1.0.0d0", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for every case, so the size check counts only this case's write.
        bus.log.clear();
        const auto out = callOn<io::tOut_arm_write>(
            c.name, codes::arm_write, io::tIn_arm_write{.id = wholeId("Narrow"), .value = 0x5A, .force = 1});
        EXPECT_EQ(out.status, c.code);
        EXPECT_EQ(bus.log.size(), c.runs ? 1u : 0u);
    }
}

// Only Half has been set, so the unforced flush of the test map writes one 16-bit access at kBase
// + 0x1A and nothing for the clean registers.
TEST_F(ArmIoctl, FlushRegMapWritesTheDirtyRegistersOrAllWhenForced) {
    EXPECT_EQ(set(versioned, fieldId("Half", "Value"), 0x1234), 0);
    io::tIn_arm_flushRegMap in{};
    setName(in, versioned);
    io::tOut_arm_flushRegMap out;
    EXPECT_EQ(call(codes::arm_flushRegMap, in, out), 0);
    EXPECT_EQ(out.status, 0);
    const std::vector<Access> expected = {{'W', 16, kBase + 0x1A, 0x1234}};
    EXPECT_EQ(bus.log, expected);

    // The same record is reused with force set; the call on the double is checked through its
    // single logged entry.
    setName(in, fakeName);
    in.force = 1;
    EXPECT_EQ(call(codes::arm_flushRegMap, in, out), 0);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"flushRegMap!"});
}

TEST_F(ArmIoctl, TheWriteHookRunsAfterEveryWriteAndSetWhateverTheOutcome) {
    // Counts hook calls by overriding afterRegisterWrite; the decoder is pointed at this
    // implementation before any call is made.
    class Counting : public armhal::ArmIoctlImpl {
      public:
        using ArmIoctlImpl::ArmIoctlImpl;
        int writes = 0;

      protected:
        void afterRegisterWrite(nVEXAK000::IoctlCollection*) override { ++writes; }
    };
    Counting counting(&dispatcher);
    decoder.setImplementation(&counting);
    // "missing" is not registered, so a count that includes its calls shows the hook runs even
    // when the lookup fails.
    for (const std::string name : {fakeName, std::string("missing")}) {
        callOn<io::tOut_arm_set>(name, codes::arm_set, io::tIn_arm_set{});
        callOn<io::tOut_arm_write>(name, codes::arm_write, io::tIn_arm_write{});
        callOn<io::tOut_arm_setEx>(name, codes::arm_setEx, io::tIn_arm_setEx{});
        callOn<io::tOut_arm_writeEx>(name, codes::arm_writeEx, io::tIn_arm_writeEx{});
        callOn<io::tOut_arm_flushRegister>(name, codes::arm_flushRegister, io::tIn_arm_flushRegister{});
    }
    // Four of the five codes run the hook, once for each of the two names, giving 8; the
    // flushRegister calls add nothing.
    EXPECT_EQ(counting.writes, 8);
}

TEST_F(ArmIoctl, ARemovedMapIsUnreachableAtTheNextCall) {
    i32 code = 0;
    get(fakeName, 1, &code);
    EXPECT_EQ(code, 0);
    // Removing the map by name makes the next call on it fail the lookup with no further steps.
    dispatcher.remove("fake");
    get(fakeName, 1, &code);
    EXPECT_EQ(code, qoregitools::kStatusNameNotRegistered);
}

TEST_F(ArmIoctl, UnsoundNameLengthsAndUnreadableNamesFailTheCall) {
    struct Case {
        u64 length;
        i32 code;
    };
    // An all-ones length and one byte past kMaxUserNameLength both fail with kStatusBadSize and a
    // zero value before the name is read.
    const Case cases[] = {{~u64{0}, nQOAPALS100::kStatusBadSize},
                          {qoregitools::kMaxUserNameLength + 1, nQOAPALS100::kStatusBadSize}};
    for (const Case& c : cases) {
        io::tIn_arm_get in{};
        in.name = addressOf(versioned.data());
        in.nameLength = c.length;
        io::tOut_arm_get out;
        EXPECT_EQ(call(codes::arm_get, in, out), 0);
        EXPECT_EQ(out.status, c.code);
        EXPECT_EQ(out.value, 0u);
    }
    // The record copy is the first user copy of the call, the name the second.
    io::tIn_arm_get in{};
    setName(in, fakeName);
    io::tOut_arm_get out;
    // The second user copy, the name, fails, so the call reports kStatusCopyFailed and the double
    // never sees a call.
    hostkal::failUserCopyAt(2);
    EXPECT_EQ(call(codes::arm_get, in, out), 0);
    hostkal::failUserCopyAt(0);
    EXPECT_EQ(out.status, nQOAPALS100::kStatusCopyFailed);
    EXPECT_TRUE(fake.calls.empty());
}

// ---- Register format -------------------------------------------------------------------------------

class RegisterFormat : public ArmFixture {
  protected:
    // Fill byte for both buffers, so a test can tell which bytes the call wrote; the buffers are
    // longer than 64 entries to catch writes past that limit.
    static constexpr unsigned char kUnwritten = 0xEE;

    RegisterFormat() {
        types.assign(80, kUnwritten);
        masks.assign(80 * 8, kUnwritten);
    }

    // Returns the output record's count and sets *code to its status.
    u32 format(const std::string& name, u32 id, u32 capacity, i32* code) {
        io::tIn_arm_getRegisterFormat in{};
        setName(in, name);
        in.id = id;
        in.fieldCount = capacity;
        in.fieldTypes = addressOf(types.data());
        in.fieldValues = addressOf(masks.data());
        io::tOut_arm_getRegisterFormat out;
        EXPECT_EQ(call(codes::arm_getRegisterFormat, in, out), 0);
        *code = out.status;
        return out.fieldCount;
    }
    // memcpy reads the eight bytes of mask i in native byte order without needing aligned storage.
    u64 maskAt(u32 i) const {
        u64 mask;
        std::memcpy(&mask, masks.data() + i * 8, 8);
        return mask;
    }
    // Counts leading bytes that differ from the fill byte; a written type equal to 0xEE would end
    // the count early.
    size_t writtenTypes() const {
        size_t n = 0;
        while (n < types.size() && types[n] != kUnwritten) ++n;
        return n;
    }
    // byte is an offset into the mask buffer, not a field index: mask i starts at i * 8.
    bool masksUnwrittenFrom(size_t byte) const {
        for (size_t i = byte; i < masks.size(); ++i) {
            if (masks[i] != kUnwritten) return false;
        }
        return true;
    }

    std::vector<unsigned char> types;
    std::vector<unsigned char> masks;
};

// A field id reports every field of its register, five for Switches, with types {0, 0, 1, 1, 0}
// and masks such as 0x700 for the third field.
TEST_F(RegisterFormat, ReportsTheFieldsOfARegisterWithinTheCallersCapacity) {
    struct Case {
        u32 capacity;
        u32 count;
        i32 code;
    };
    const Case cases[] = {
        {64, 5, 0},
        {5, 5, 0},
        {1000, 5, 0},                                // more than 64 is read as 64
        {4, 4, nQOAPALS100::kStatusBufferTooSmall},  // too small: count kept, nothing written
        {0, 0, nQOAPALS100::kStatusBufferTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        // Both buffers are refilled for every case, so each case checks only what its own call
        // wrote.
        types.assign(80, kUnwritten);
        masks.assign(80 * 8, kUnwritten);
        i32 code = 0;
        EXPECT_EQ(format(kMapName, fieldId("Switches", "Gain"), c.capacity, &code), c.count);
        EXPECT_EQ(code, c.code);
        // On an error the count echoes the capacity and neither buffer gets a single byte.
        if (c.code != 0) {
            EXPECT_EQ(writtenTypes(), 0u);
            EXPECT_TRUE(masksUnwrittenFrom(0));
            continue;
        }
        EXPECT_EQ(std::vector<unsigned char>(types.begin(), types.begin() + 6),
                  (std::vector<unsigned char>{0, 0, 1, 1, 0, kUnwritten}));
        EXPECT_EQ(maskAt(0), 0x1u);
        EXPECT_EQ(maskAt(2), 0x700u);
        EXPECT_EQ(maskAt(4), 0x10000000u);
        EXPECT_TRUE(masksUnwrittenFrom(5 * 8));
    }
}

// The double reports 64 fields with type i % 5 and mask 1 << i; a capacity of 200 is cut to 64,
// and nothing lands past mask 63.
TEST_F(RegisterFormat, NeverWritesMoreThanSixtyFourFields) {
    fake.formatFields = 64;
    i32 code = 0;
    EXPECT_EQ(format("fake", 1, 200, &code), 64u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(writtenTypes(), 64u);
    EXPECT_EQ(types[63], 63 % 5);
    EXPECT_EQ(maskAt(63), u64{1} << 63);
    EXPECT_TRUE(masksUnwrittenFrom(64 * 8));
}

TEST_F(RegisterFormat, UnknownRegistersAndMapsWriteNothing) {
    i32 code = 0;
    EXPECT_EQ(format(kMapName, 0x80ABCDEF, 64, &code), 0u);
    EXPECT_EQ(code, nQOAPALS100::kStatusNotSupported);
    // A map that is not registered returns the caller's 17 as the count; an unknown register id on
    // a known map returns 0.
    EXPECT_EQ(format("nothing", 1, 17, &code), 17u);  // the caller's count comes back
    EXPECT_EQ(code, qoregitools::kStatusNameNotRegistered);
    EXPECT_EQ(writtenTypes(), 0u);
    EXPECT_TRUE(masksUnwrittenFrom(0));
}

TEST_F(RegisterFormat, AnUnwritableTypesBufferFailsTheCall) {
    // The injected -51401 comes back as kStatusCopyFailed; the types buffer is copied first, and
    // its failure stops the masks copy.
    hostkal::failNextUserCopy(hostkal::UserCopyDirection::outbound, -51401);
    i32 code = 0;
    format(kMapName, wholeId("Switches"), 64, &code);
    EXPECT_EQ(code, nQOAPALS100::kStatusCopyFailed);
    EXPECT_TRUE(masksUnwrittenFrom(0));  // the masks are not copied after a failure
}

// ---- Registration list -----------------------------------------------------------------------------

TEST_F(ArmIoctl, RegistrationCountSizeListAndNames) {
    io::tIn_arm_getNumberOfRegistrations countIn{};
    io::tOut_arm_getNumberOfRegistrations countOut;
    EXPECT_EQ(call(codes::arm_getNumberOfRegistrations, countIn, countOut), 0);
    EXPECT_EQ(countOut.status, 0);
    // Two maps are registered, the test map and the double.
    EXPECT_EQ(countOut.count, 2u);

    io::tIn_arm_getSizeOfRegistrationList sizeIn{};
    io::tOut_arm_getSizeOfRegistrationList sizeOut;
    EXPECT_EQ(call(codes::arm_getSizeOfRegistrationList, sizeIn, sizeOut), 0);
    // The size is the tab-joined names plus one byte for a terminator: 15 + 1 = 16.
    EXPECT_EQ(sizeOut.size, std::string("TestRegMap\tfake").size() + 1);

    // The list is copied without the zero that the size counts.
    std::vector<char> list(sizeOut.size + 4, '#');
    io::tIn_arm_getRegistrationList listIn{};
    listIn.buffer = addressOf(list.data());
    io::tOut_arm_getRegistrationList listOut;
    EXPECT_EQ(call(codes::arm_getRegistrationList, listIn, listOut), 0);
    EXPECT_EQ(listOut.status, 0);
    // The buffer holds 20 bytes; 15 are written, so the last five keep their '#'.
    EXPECT_EQ(std::string(list.data(), list.size()), "TestRegMap\tfake#####");

    std::vector<char> names(2 * 64 + 4, '#');
    io::tIn_arm_getRegistrationNames namesIn{};
    namesIn.buffer = addressOf(names.data());
    io::tOut_arm_getRegistrationNames namesOut;
    EXPECT_EQ(call(codes::arm_getRegistrationNames, namesIn, namesOut), 0);
    EXPECT_EQ(namesOut.status, 0);
    // Each name gets its own 64-byte slot, zero-filled after the name; nothing is written past the
    // second slot.
    std::string expected(2 * 64, '\0');
    expected.replace(0, 10, "TestRegMap");
    expected.replace(64, 4, "fake");
    EXPECT_EQ(std::string(names.data(), 2 * 64), expected);  // zero-filled slots
    EXPECT_EQ(std::string(names.data() + 128, 4), "####");
}

TEST_F(ArmIoctl, AnEmptyRegistryCopiesNoNames) {
    // With both maps removed, the names call fails with kStatusNullName while the list call
    // succeeds and writes nothing.
    dispatcher.remove("TestRegMap");
    dispatcher.remove("fake");
    hostkal::resetUserCopyCounters();

    std::vector<char> buffer(8, '#');
    io::tIn_arm_getRegistrationNames namesIn{};
    namesIn.buffer = addressOf(buffer.data());
    io::tOut_arm_getRegistrationNames namesOut;
    EXPECT_EQ(call(codes::arm_getRegistrationNames, namesIn, namesOut), 0);
    EXPECT_EQ(namesOut.status, qoregitools::kStatusNullName);

    io::tIn_arm_getRegistrationList listIn{};
    listIn.buffer = addressOf(buffer.data());
    io::tOut_arm_getRegistrationList listOut;
    EXPECT_EQ(call(codes::arm_getRegistrationList, listIn, listOut), 0);
    EXPECT_EQ(listOut.status, 0);
    EXPECT_EQ(std::string(buffer.data(), 8), "########");
    // Only the two output records went out.
    EXPECT_EQ(hostkal::userCopyCounters().outboundCalls, 2u);

    io::tIn_arm_getNumberOfRegistrations countIn{};
    io::tOut_arm_getNumberOfRegistrations countOut;
    call(codes::arm_getNumberOfRegistrations, countIn, countOut);
    EXPECT_EQ(countOut.count, 0u);
    io::tIn_arm_getSizeOfRegistrationList sizeIn{};
    io::tOut_arm_getSizeOfRegistrationList sizeOut;
    call(codes::arm_getSizeOfRegistrationList, sizeIn, sizeOut);
    // An empty list still has a size of 1, for the terminator alone.
    EXPECT_EQ(sizeOut.size, 1u);
}

TEST_F(ArmIoctl, NamesBlockAllocationFailureIsReported) {
    std::vector<char> buffer(2 * 64, '#');
    io::tIn_arm_getRegistrationNames in{};
    in.buffer = addressOf(buffer.data());
    io::tOut_arm_getRegistrationNames out;
    const auto before = hostkal::allocationStats();
    // The first allocation in the call fails; the status is kStatusMemoryFull, the user buffer is
    // untouched and no block is left live.
    hostkal::failAllocationAt(1);
    EXPECT_EQ(call(codes::arm_getRegistrationNames, in, out), 0);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(out.status, nQOAPALS100::kStatusMemoryFull);
    EXPECT_EQ(buffer, std::vector<char>(2 * 64, '#'));
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before.liveBlocks);
}

// ---- Concurrency -----------------------------------------------------------------------------------

// Two callers on one map without the device lock: the registration's mutex alone keeps the map's
// operations apart (the double's call log is not thread-safe on its own).
TEST_F(ArmIoctl, TheRegistrationMutexSerialisesOperationsOnOneMap) {
    constexpr int kCalls = 500;
    std::atomic<int> failures{0};
    // The workers call the implementation directly, outside the ioctl path, so only the
    // registration's mutex separates them.
    auto worker = [&](u32 id) {
        for (int i = 0; i < kCalls; ++i) {
            tStatus status;
            impl.arm_set(nullptr, someEvent(), addressOf(fakeName.data()), fakeName.size(), id, i, status);
            u32 value = 0;
            impl.arm_get(nullptr, someEvent(), addressOf(fakeName.data()), fakeName.size(), id, &value,
                         status);
            if (status.getCode() != 0) ++failures;
        }
    };
    std::thread a(worker, 1);
    std::thread b(worker, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Each iteration makes two map calls, so two workers log 4 × 500 = 2000 calls; a lost log
    // entry would show in this count.
    EXPECT_EQ(fake.calls.size(), 4u * kCalls);
}

}  // namespace
}  // namespace dispatcher_test
