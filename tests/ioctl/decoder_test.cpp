/*
 * Checks the vexak and kova ioctl decoders against the code table. It checks each served code's
 * layout, that each code reaches only its own operation inside the bracket the table names, and
 * that every other value is refused as not supported. The fixture's call() marshals an input
 * record with a caller status at a given offset, runs one decoder and returns the output bytes,
 * the ioctl status and the byte count. Meanwhile frame records the brackets entered and left and
 * the unknown codes, and log names each operation that ran. Further tests cover size refusal
 * before any user copy, caller errors and warnings, preset outputs, copy failures and the out-copy
 * helper.
 */
#include <map>
#include <set>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "ioctl_fixture.h"

namespace ioctltest {
namespace {

// The statuses the decoders answer for a record of the wrong size and for a code or operation that
// is not served.
constexpr i64 kBadSize = nQOAPALS100::kStatusBadSize;
constexpr i64 kNotSupported = nQOAPALS100::kStatusNotSupported;

// One table entry and the decoder that serves it; onVexak false means the kova decoder.
struct Served {
    const io::tCodeInfo* info;
    bool onVexak;
};

// Merges both tables keyed by code, where a code in both would keep only the kova entry. The total
// of 186 checked below, equal to 156 plus 30, therefore also shows that the tables share no code.
std::map<u32, Served> servedCodes() {
    std::map<u32, Served> codes;
    for (const auto& info : io::kCodes_vexak) codes[info.code] = {&info, true};
    for (const auto& info : io::kCodes_atomickovaddkwqt) codes[info.code] = {&info, false};
    return codes;
}

// The bracket the table names, with a first input word of zero.
io::tBracket expectedBracket(const std::string& entry) {
    using K = io::tBracketKind;
    static const std::map<std::string, io::tBracket> brackets = {
        {"G0", {K::kGuard, 0, true}},         {"G1", {K::kGuard, 1, true}},
        {"G2", {K::kGuard, 2, true}},         {"G3", {K::kGuard, 3, true}},
        {"G4", {K::kGuard, 4, true}},         {"G4u", {K::kGuard, 4, false}},
        {"G3|G2", {K::kGuard, 2, true}},      {"G-", {K::kGuardReduced, 0, false}},
        {"core", {K::kCore, 0, false}},       {"lock+core", {K::kLockCore, 0, false}},
        {"FPGA", {K::kFpga, 0, false}},       {"lock+FPGA", {K::kLockFpga, 0, false}},
        {"session", {K::kSession, 0, false}}, {"lock+session", {K::kLockSession, 0, false}},
    };
    // at() throws for a bracket string missing from this map, so a table entry with an unlisted
    // bracket fails the test instead of being compared against a default.
    return brackets.at(entry);
}

TEST(IoctlTable, GroupsHaveTheirCodesTypeBytesAndInterfaces) {
    struct Group {
        u32 type;
        bool onVexak;
        int codes;
    };
    // Expected type byte, interface and code count per group; the vexak groups sum to 156 codes,
    // and qokova's 30 match the kova table's count.
    const std::map<std::string, Group> groups = {
        {"BasecardConfigV1", {0x40, true, 9}}, {"rfplat", {0x42, true, 26}},
        {"listmode", {0x52, true, 19}},        {"reservation", {0x55, true, 18}},
        {"LOConfigV1", {0x56, true, 22}},      {"RFConfigV1", {0x57, true, 21}},
        {"settingsHal", {0x5B, true, 2}},      {"brannicLo", {0x5C, true, 5}},
        {"routing", {0x80, true, 11}},         {"arm", {0x81, true, 18}},
        {"qokova", {0x83, false, 30}},         {"visapxipluginapalcodegen", {0x85, true, 5}},
    };
    std::map<std::string, int> seen;
    // groups.at throws for a group name this map lacks.
    for (const auto& [code, served] : servedCodes()) {
        const Group& group = groups.at(served.info->group);
        // Bits 8 to 15 hold the group's type byte and bits 16 to 29 the size field, which must be
        // 32 for every served code; for an rfplat code, (code >> 8) & 0xFF must be 0x42.
        EXPECT_EQ((code >> 8) & 0xFF, group.type) << served.info->name;
        EXPECT_EQ((code >> 16) & 0x3FFF, 32u) << served.info->name;
        EXPECT_EQ(served.onVexak, group.onVexak) << served.info->name;
        ++seen[served.info->group];
    }
    // seen[name] reads 0 for a group that has no codes, so a group missing from the table fails
    // its count too.
    for (const auto& [name, group] : groups) EXPECT_EQ(seen[name], group.codes) << name;
    EXPECT_EQ(io::kCodeCount_vexak, 156u);
    EXPECT_EQ(io::kCodeCount_atomickovaddkwqt, 30u);
    EXPECT_EQ(servedCodes().size(), 186u);
}

TEST_F(DecoderTest, EveryCodeReachesItsOwnOperationWithItsBracket) {
    for (const auto& [code, served] : servedCodes()) {
        const io::tCodeInfo& info = *served.info;
        SCOPED_TRACE(info.name);
        // Clears the capture so that only this code's log entry and bracket are counted.
        log.clear();
        frame.entered.clear();
        frame.left = 0;
        // With caller status 0 the operation runs; a record that has an output status must come
        // back with kNotSupported in it.
        const Result result = call(served.onVexak, code, info.inSize, info.outSize, 0, info.inStatusOffset);
        EXPECT_EQ(result.ioctlStatus, 0);
        EXPECT_EQ(result.bytes, info.outSize);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], info.name);
        if (info.outStatusOffset != io::kNoStatus)
            EXPECT_EQ(statusAt(result, info.outStatusOffset), kNotSupported);
        EXPECT_TRUE(frame.unknownCodes.empty());
        if (std::string(info.bracket) == "none") {
            EXPECT_TRUE(frame.entered.empty());
        } else {
            ASSERT_EQ(frame.entered.size(), 1u);
            const io::tBracket want = expectedBracket(info.bracket);
            EXPECT_EQ(frame.entered[0].bracket.kind, want.kind);
            EXPECT_EQ(frame.entered[0].bracket.level, want.level);
            EXPECT_EQ(frame.entered[0].bracket.bindListMode, want.bindListMode);
            // The one bracket entered is also left exactly once.
            EXPECT_EQ(frame.left, 1);
        }
        EXPECT_EQ(frame.taken, 0);

        // The same code on the other interface is not served there.
        log.clear();
        // The same record is sent to the other decoder, which must treat it as an unknown code.
        const Result other = call(!served.onVexak, code, info.inSize, info.outSize, 0, info.inStatusOffset);
        EXPECT_EQ(other.ioctlStatus, kNotSupported);
        EXPECT_EQ(other.bytes, 0u);
        EXPECT_TRUE(log.empty());
        ASSERT_FALSE(frame.unknownCodes.empty());
        EXPECT_EQ(frame.unknownCodes.back(), code);
        // Cleared so that the next code's check that no unknown code was seen can hold.
        frame.unknownCodes.clear();
    }
}

// Every value with size field 32, any direction, type byte and number, and every listed code with other
// size fields: only the listed codes are served, each by its own interface.
TEST_F(DecoderTest, NoOtherCodeIsServed) {
    const auto codes = servedCodes();
    std::vector<u32> probes;
    // Covers all 2^18 values whose size field is 32: four directions times 65536 type-and-number
    // pairs, which includes each served code exactly once.
    for (u32 direction = 0; direction < 4; ++direction) {
        for (u32 low = 0; low <= 0xFFFF; ++low) probes.push_back(direction << 30 | 32u << 16 | low);
    }
    for (const auto& [code, served] : codes) {
        // Each served code again with a size field other than 32, keeping its direction, type and
        // number; 0x3FFF is the field's largest value.
        for (u32 size : {0u, 1u, 16u, 31u, 33u, 64u, 0x3FFFu})
            probes.push_back((code & ~(0x3FFFu << 16)) | size << 16);
    }
    // Three more values, none with a size field of 32, so none can be served.
    probes.push_back(0x4010FF00u);
    probes.push_back(0xFF01u);
    probes.push_back(0xFFFFFFFFu);
    int served = 0;
    for (u32 probe : probes) {
        for (bool onVexak : {true, false}) {
            const auto it = codes.find(probe);
            // A code is expected to be served only on the interface its table names; the other
            // interface must refuse it like any unknown value.
            const bool expectServed = it != codes.end() && it->second.onVexak == onVexak;
            tStatus status;
            unsigned char in[8] = {}, out[8] = {};
            log.clear();
            const size_t bracketsBefore = frame.entered.size();
            // 4-byte records are passed whatever the code's real sizes, and a served code's own
            // unmarshaller decides what to do with them.
            const u64 bytes = onVexak ? vexak.decodeIOControl(someEvent(), probe, in, 4, out, 4, status)
                                      : kova.decodeIOControl(someEvent(), probe, in, 4, out, 4, status);
            if (expectServed) {
                ++served;
                continue;  // its own unmarshaller ran; the test above checks what it does
            }
            ASSERT_EQ(bytes, 0u) << std::hex << probe;
            ASSERT_EQ(status.getCode(), kNotSupported) << std::hex << probe;
            ASSERT_TRUE(log.empty()) << std::hex << probe;
            ASSERT_EQ(frame.unknownCodes.back(), probe);
            // An unknown value must be refused before any bracket is entered.
            ASSERT_EQ(frame.entered.size(), bracketsBefore) << "an unknown code took a bracket";
        }
    }
    // Exactly 186 shows that each served code matched once across both interfaces and all probes,
    // since only the size-32 sweep holds them.
    EXPECT_EQ(served, 186);
}

TEST_F(DecoderTest, WrongRecordSizesAreRefusedBeforeAnyCopy) {
    for (const auto& [code, served] : servedCodes()) {
        const io::tCodeInfo& info = *served.info;
        SCOPED_TRACE(info.name);
        const u64 in = info.inSize, out = info.outSize;
        // Each case differs from the right sizes in one or both records. Adding 1 << 32 keeps the
        // low 32 bits equal, so those cases are refused only if the whole 64-bit size is compared.
        // An empty output record has no out - 1, so 4 is used instead. The {0, out} case expects a
        // refusal, which holds only while no code takes an empty input record.
        const std::vector<std::pair<u64, u64>> cases = {
            {in - 1, out},     {in + 1, out},
            {0, out},          {in + (1ull << 32), out},
            {in, out + 1},     {in, out + (1ull << 32)},
            {in + 1, out + 1}, {in, out == 0 ? 4 : out - 1},
        };
        for (const auto& [inSize, outSize] : cases) {
            resetCopyCounters();
            log.clear();
            tStatus status;
            // Both buffers are 8 bytes longer than the records, and the output one is filled with
            // 0xAA so that any write shows.
            std::vector<unsigned char> inBuffer(in + 8, 0), outBuffer(out + 8, 0xAA);
            const u64 bytes = served.onVexak
                                  ? vexak.decodeIOControl(someEvent(), code, inBuffer.data(), inSize,
                                                          outBuffer.data(), outSize, status)
                                  : kova.decodeIOControl(someEvent(), code, inBuffer.data(), inSize,
                                                         outBuffer.data(), outSize, status);
            EXPECT_EQ(status.getCode(), kBadSize) << inSize << "/" << outSize;
            EXPECT_EQ(bytes, 0u);
            // The refusal comes before the user copies, so neither direction is called.
            EXPECT_EQ(copyCounters().inboundCalls, 0u);
            EXPECT_EQ(copyCounters().outboundCalls, 0u);
            for (unsigned char byte : outBuffer) ASSERT_EQ(byte, 0xAA);
        }
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(frame.entered.empty());
    }
}

TEST_F(DecoderTest, ACallerErrorComesBackUnchangedAndNothingRuns) {
    for (const auto& [code, served] : servedCodes()) {
        const io::tCodeInfo& info = *served.info;
        // Only records with an input status can carry a caller error.
        if (info.inStatusOffset == io::kNoStatus) continue;
        SCOPED_TRACE(info.name);
        frame.entered.clear();
        log.clear();
        // -52003 is placed at the input status offset as an error from the caller.
        const Result result =
            call(served.onVexak, code, info.inSize, info.outSize, -52003, info.inStatusOffset);
        // The ioctl itself succeeds, and the full output record comes back carrying the caller's
        // error.
        EXPECT_EQ(result.ioctlStatus, 0);
        EXPECT_EQ(result.bytes, info.outSize);
        EXPECT_EQ(statusAt(result, info.outStatusOffset), -52003);
        EXPECT_TRUE(log.empty());
        // A bracket may still be entered, but only with the status already fatal on entry.
        for (const auto& entry : frame.entered) EXPECT_TRUE(entry.statusFatalOnEntry);
        EXPECT_EQ(frame.taken, 0);
    }
}

TEST_F(DecoderTest, AWarningRunsTheOperationAndStaysUnlessAnErrorReplacesIt) {
    struct Quiet : io::iArmIoctl {
        void arm_read(nVEXAK000::IoctlCollection*, const tEventDescriptor&, u64, u64, u32, u32* value,
                      tStatus&) override {
            *value = 0x1234;
        }
    } quiet;
    vexak.setImplementation(&quiet);
    io::tIn_arm_read input{};
    // arm_read takes 24 bytes in and 8 out, with caller status 7 at offset 20; a positive status
    // is a warning, so the operation still runs.
    const Result warned = call(true, io::nCodes::arm_read, 24, 8, 7, 20, &input);
    // call() wrote the warning over the zero status of the record.
    EXPECT_EQ(statusAt(warned, 4), 7);
    u32 value;
    std::memcpy(&value, warned.out.data(), 4);
    EXPECT_EQ(value, 0x1234u);

    vexak.setImplementation(static_cast<io::iArmIoctl*>(nullptr));  // the default answers -52002
    const Result replaced = call(true, io::nCodes::arm_read, 24, 8, 7, 20, &input);
    // The default's error overwrites the warning 7 in the output status at offset 4.
    EXPECT_EQ(statusAt(replaced, 4), kNotSupported);
}

TEST_F(DecoderTest, ARefusedBracketSkipsTheOperationAndIsLeft) {
    // From here on every bracket refuses with this status.
    frame.refuseWith = -1074097799;
    for (const auto& [code, served] : servedCodes()) {
        const io::tCodeInfo& info = *served.info;
        // Skips codes with no bracket, which cannot be refused, and codes with no output status,
        // which could not show the refusal.
        if (std::string(info.bracket) == "none" || info.outStatusOffset == io::kNoStatus) continue;
        SCOPED_TRACE(info.name);
        log.clear();
        frame.left = 0;
        const Result result = call(served.onVexak, code, info.inSize, info.outSize, 0, info.inStatusOffset);
        // The refusal reaches the output status while the ioctl status stays 0.
        EXPECT_EQ(statusAt(result, info.outStatusOffset), -1074097799);
        EXPECT_EQ(result.ioctlStatus, 0);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(frame.left, 1);
        EXPECT_EQ(frame.taken, 0);
    }
}

TEST_F(DecoderTest, TemperatureGuardLevelFollowsTheSensor) {
    // Sensors 1 and 2 take guard level 3; every other sensor takes level 2, including out-of-range
    // ones such as 16 and all ones.
    const std::vector<std::pair<u32, u8>> cases = {{0, 2}, {1, 3}, {2, 3}, {3, 2}, {16, 2}, {0xFFFFFFFF, 2}};
    for (const auto& [sensor, level] : cases) {
        frame.entered.clear();
        io::tIn_rfplat_getTemperature input{};
        input.sensor = sensor;
        // getTemperature records are 12 bytes in and 12 out, with the input status at offset 8.
        call(true, io::nCodes::rfplat_getTemperature, 12, 12, 0, 8, &input);
        ASSERT_EQ(frame.entered.size(), 1u);
        EXPECT_EQ(frame.entered[0].bracket.level, level) << sensor;
    }
}

// Output fields that the record presets before the call come back even when the bracket refuses it.
TEST_F(DecoderTest, PresetOutputsComeBackFromARefusedCall) {
    // Every bracket refuses, so no operation writes any of the outputs checked below.
    frame.refuseWith = -1074097852;
    {
        io::tIn_rfplat_getTemperature input{};
        io::tOut_rfplat_getTemperature output;
        const Result r = call(true, io::nCodes::rfplat_getTemperature, 12, 12, 0, 8, &input);
        std::memcpy(&output, r.out.data(), sizeof output);
        // value0 0 and value1 1 are the record's own presets and come back despite the refusal.
        EXPECT_EQ(output.value0, 0u);
        EXPECT_EQ(output.value1, 1u);
        EXPECT_EQ(output.status, -1074097852);
    }
    {
        io::tIn_rfplat_readPartition input{};
        input.bufferSize = 4096;
        input.sequence = 77;
        io::tOut_rfplat_readPartition output;
        const Result r = call(true, io::nCodes::rfplat_readPartition, 64, 12, 0, 60, &input);
        std::memcpy(&output, r.out.data(), sizeof output);
        // readPartition returns the caller's buffer size as size and passes the caller's sequence
        // back unchanged.
        EXPECT_EQ(output.size, 4096u);
        EXPECT_EQ(output.sequence, 77u);
    }
    {
        io::tIn_reservation_reserve input{};
        // errorInfo is carried from the input record into the output record.
        input.errorInfo = {11, 22};
        io::tOut_reservation_reserve output;
        const Result r = call(true, io::nCodes::reservation_reserve, 40, 12, 0, 32, &input);
        std::memcpy(&output, r.out.data(), sizeof output);
        EXPECT_EQ(output.errorInfo.policyId, 11u);
        EXPECT_EQ(output.errorInfo.clientId, 22u);
    }
    {
        io::tIn_routing_calculateRoute input{};
        input.possibilityCapacity = 9;
        io::tOut_routing_calculateRoute output;
        const Result r = call(true, io::nCodes::routing_calculateRoute, 56, 12, 0, 52, &input);
        std::memcpy(&output, r.out.data(), sizeof output);
        // The possibility count comes back as the caller's capacity, and the result comes back as
        // 0.
        EXPECT_EQ(output.possibilityCount, 9u);
        EXPECT_EQ(output.result, 0u);
    }
    {
        io::tIn_BasecardConfigV1_getTimeSettled input{};
        input.timeSettled = 1234;
        io::tOut_BasecardConfigV1_getTimeSettled output;
        const Result r = call(true, io::nCodes::BasecardConfigV1_getTimeSettled, 12, 8, 0, 8, &input);
        std::memcpy(&output, r.out.data(), sizeof output);
        EXPECT_EQ(output.timeSettled, 1234u);
    }
}

TEST_F(DecoderTest, Attribute32AnswersAllOnesOnAFailedCall) {
    struct Attribute : io::iQokovaIoctl {
        void qokova_getAttribute32(nVEXAK000::IoctlCollection*, const tEventDescriptor&, u32 attribute,
                                   u32* value, tStatus& status) override {
            *value = 5;
            // Only attribute 2 fails inside the operation, yet every call to it writes 5.
            if (attribute == 2) QO_SET_STATUS(status, -1074097852);
        }
    } attribute;
    kova.setImplementation(&attribute);
    // A failed call answers all ones in place of the 5 the operation wrote, whether the operation
    // or the caller set the error.
    const std::vector<std::tuple<u32, i32, u32, i32>> cases = {
        // attribute, caller status, value, output status
        {1, 0, 5, 0},
        {2, 0, 0xFFFFFFFF, -1074097852},
        {1, -52003, 0xFFFFFFFF, -52003},
    };
    for (const auto& [which, caller, value, outStatus] : cases) {
        // The input record is the attribute followed by the caller status, which sits at offset 4.
        io::tIn_qokova_getAttribute32 input{which, caller};
        const Result r = call(false, io::nCodes::qokova_getAttribute32, 8, 8, caller, 4, &input);
        io::tOut_qokova_getAttribute32 output;
        std::memcpy(&output, r.out.data(), sizeof output);
        EXPECT_EQ(output.value, value) << which << " " << caller;
        EXPECT_EQ(output.status, outStatus);
    }
}

TEST_F(DecoderTest, FieldsReachTheOperationAndOutputsComeBack) {
    struct Arm : io::iArmIoctl {
        u64 name = 0, nameLength = 0;
        u32 id = 0, value = 0;
        u8 force = 0;
        void arm_write(nVEXAK000::IoctlCollection*, const tEventDescriptor&, u64 n, u64 l, u32 i, u32 v, u8 f,
                       tStatus&) override {
            // Stores each unmarshalled field so the checks after the call can compare it.
            name = n, nameLength = l, id = i, value = v, force = f;
        }
    } armImpl;
    struct Rfplat : io::iRfplatIoctl {
        io::tFlashId flashId{};
        u32 partitionId = 0, sequence = 0;
        void rfplat_readPartition(nVEXAK000::IoctlCollection*, const tEventDescriptor&, u32 partition, u64,
                                  u32, const io::tFlashId& id, u32 sequenceIn, u32* size, u32* sequenceOut,
                                  tStatus& status) override {
            flashId = id, partitionId = partition, sequence = sequenceIn;
            *size = 100;
            *sequenceOut = sequenceIn + 1;
            QO_SET_STATUS(status, 3);  // a warning travels back too
        }
    } rfplatImpl;
    struct ListMode : io::iListModeIoctl {
        void listmode_getTraits(nVEXAK000::IoctlCollection*, const tEventDescriptor&, io::tListTraits* traits,
                                tStatus&) override {
            traits->firstWord = 0xFFFFFFFF;
            traits->present = 1;
            traits->tickMultiplier = 40;
        }
    } listImpl;
    struct RFConfig : io::iRFConfigV1Ioctl {
        io::tComponentUID uid{};
        u64 first = 0;
        u32 second = 0;
        void RFConfigV1_setCommonModeAuxSetting(nVEXAK000::IoctlCollection*, const tEventDescriptor&, u64 a,
                                                u32 b, const io::tComponentUID& component,
                                                tStatus&) override {
            first = a, second = b, uid = component;
        }
    } rfImpl;
    struct Kova : io::iQokovaIoctl {
        void qokova_acquireFifoBytes(nVEXAK000::IoctlCollection*, const tEventDescriptor&, u64 owner,
                                     u32 fifo, u64 elements, u32 timeout, u64* acquired, u8* flag,
                                     tStatus&) override {
            *acquired = owner + fifo + elements + timeout;
            *flag = 1;
        }
    } kovaImpl;
    // setImplementation overloads on the interface type, as the casts of nullptr elsewhere show,
    // so each call installs one interface's operations.
    vexak.setImplementation(&armImpl);
    vexak.setImplementation(&rfplatImpl);
    vexak.setImplementation(&listImpl);
    vexak.setImplementation(&rfImpl);
    kova.setImplementation(&kovaImpl);

    io::tIn_arm_write write{};
    write.name = 0x1122334455667788;
    write.nameLength = 12;
    write.id = 0x803CA065;
    write.value = 0xDEADBEEF;
    write.force = 1;
    // arm_write takes 32 bytes in with its status at offset 28; its 4-byte output is the status
    // alone, read at offset 0.
    Result r = call(true, io::nCodes::arm_write, 32, 4, 0, 28, &write);
    EXPECT_EQ(armImpl.name, 0x1122334455667788u);
    EXPECT_EQ(armImpl.nameLength, 12u);
    EXPECT_EQ(armImpl.id, 0x803CA065u);
    EXPECT_EQ(armImpl.value, 0xDEADBEEFu);
    EXPECT_EQ(armImpl.force, 1);
    EXPECT_EQ(statusAt(r, 0), 0);

    io::tIn_rfplat_readPartition read{};
    read.partitionId = 4;
    read.flashId.productCode = 0xABCD;
    read.flashId.flag = 1;
    read.flashId.upstreamPort = 2;
    read.sequence = 41;
    // The operation answers the sequence plus one and warning 3, so 41 comes back as 42 with
    // status 3.
    r = call(true, io::nCodes::rfplat_readPartition, 64, 12, 0, 60, &read);
    io::tOut_rfplat_readPartition readOut;
    std::memcpy(&readOut, r.out.data(), sizeof readOut);
    EXPECT_EQ(rfplatImpl.partitionId, 4u);
    EXPECT_EQ(rfplatImpl.flashId.productCode, 0xABCDu);
    EXPECT_EQ(rfplatImpl.flashId.flag, 1);
    EXPECT_EQ(rfplatImpl.flashId.upstreamPort, 2);
    EXPECT_EQ(rfplatImpl.sequence, 41u);
    EXPECT_EQ(readOut.size, 100u);
    EXPECT_EQ(readOut.sequence, 42u);
    EXPECT_EQ(readOut.status, 3);

    // Called with the sizes alone: a 4-byte input and a 32-byte output.
    r = call(true, io::nCodes::listmode_getTraits, 4, 32);
    io::tOut_listmode_getTraits traits;
    std::memcpy(&traits, r.out.data(), sizeof traits);
    // An all-ones first word comes back exactly as the operation wrote it.
    EXPECT_EQ(traits.traits.firstWord, 0xFFFFFFFFu);
    EXPECT_EQ(traits.traits.present, 1u);
    EXPECT_EQ(traits.traits.tickMultiplier, 40);

    io::tIn_RFConfigV1_setCommonModeAuxSetting aux{};
    aux.notInterpreted = 0x0102030405060708;
    aux.notInterpreted2 = 9;
    aux.component = {0x57, 3, 1};
    call(true, io::nCodes::RFConfigV1_setCommonModeAuxSetting, 24, 4, 0, 16, &aux);
    EXPECT_EQ(rfImpl.first, 0x0102030405060708u);
    EXPECT_EQ(rfImpl.second, 9u);
    EXPECT_EQ(rfImpl.uid.group, 0x57);
    EXPECT_EQ(rfImpl.uid.component, 3);
    EXPECT_EQ(rfImpl.uid.instance, 1);

    io::tIn_qokova_acquireFifoBytes acquire{};
    acquire.owner = 1000;
    acquire.fifo = 2;
    acquire.elements = 30;
    acquire.timeout = 400;
    // acquired = 1000 + 2 + 30 + 400 = 1432 shows that each of the four fields arrived in its
    // place.
    r = call(false, io::nCodes::qokova_acquireFifoBytes, 32, 16, 0, 28, &acquire);
    io::tOut_qokova_acquireFifoBytes acquired;
    std::memcpy(&acquired, r.out.data(), sizeof acquired);
    EXPECT_EQ(acquired.acquired, 1432u);
    EXPECT_EQ(acquired.flag, 1);
    EXPECT_EQ(acquired.status, 0);
}

TEST_F(DecoderTest, OutputPaddingIsZeroAndNothingPastTheRecordIsWritten) {
    // Bytes 12 to 15 of the 16-byte record must read zero, and bytes 16 to 23 past the record keep
    // the fixture's 0xAA fill.
    const Result r = call(true, io::nCodes::arm_getNumberOfRegistrations, 4, 16);
    ASSERT_EQ(r.bytes, 16u);
    for (int i = 12; i < 16; ++i) EXPECT_EQ(r.out[i], 0) << i;
    for (int i = 16; i < 24; ++i) EXPECT_EQ(r.out[i], 0xAA) << i;
}

TEST_F(DecoderTest, RecordsAreCopiedOnceEachThroughTheUserCopies) {
    // readPartition takes a 64-byte input and gives a 12-byte output, with the input status at
    // offset 60.
    call(true, io::nCodes::rfplat_readPartition, 64, 12, 0, 60);
    const CopyCounters counters = copyCounters();
    // One copy each way, each exactly the size of its record.
    EXPECT_EQ(counters.inboundCalls, 1u);
    EXPECT_EQ(counters.inboundBytes, 64u);
    EXPECT_EQ(counters.outboundCalls, 1u);
    EXPECT_EQ(counters.outboundBytes, 12u);
}

TEST_F(DecoderTest, AFailedCopyInIsTranslatedAndRunsNothing) {
    call(true, io::nCodes::arm_read, 24, 8, 0, 20);
    // Each pair maps a layer code from a failed inbound copy to the ioctl status it must become;
    // any other layer code, here -51999, becomes -52008.
    const std::vector<std::pair<int, i64>> cases = {
        {nQOKALCodes::kCopyFailed, -52024},
        {nQOKALCodes::kBadSize, -52005},
        {nQOKALCodes::kBufferTooSmall, -52019},
        {nQOKALCodes::kInternal, -52013},
        {-51999, -52008},
    };
    for (const auto& [layerCode, platformCode] : cases) {
        log.clear();
        frame.entered.clear();
        resetCopyCounters();
        failNextInbound(layerCode);
        const Result r = call(true, io::nCodes::arm_read, 24, 8, 0, 20);
        // The translated code comes back as the ioctl status with no bytes; there is no out-copy,
        // no operation and no bracket.
        EXPECT_EQ(r.ioctlStatus, platformCode) << layerCode;
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_EQ(copyCounters().outboundCalls, 0u);
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(frame.entered.empty());
        // The output buffer keeps its fill.
        EXPECT_EQ(r.out[0], 0xAA);
    }
}

TEST_F(DecoderTest, AFailedCopyOutIsABadSizeButStillCountsTheRecord) {
    call(true, io::nCodes::arm_read, 24, 8, 0, 20);
    log.clear();
    failNextOutbound(nQOKALCodes::kCopyFailed);
    // The operation has already run when the out-copy fails. So the log holds it and the byte
    // count is still 8, while the ioctl status reports kBadSize.
    const Result r = call(true, io::nCodes::arm_read, 24, 8, 0, 20);
    EXPECT_EQ(r.ioctlStatus, kBadSize);
    EXPECT_EQ(r.bytes, 8u);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(DecoderTest, ReleasePersonalityHasNoOutputRecordAndDropsItsErrors) {
    io::tIn_qokova_releasePersonality input{};
    input.owner = 5;
    // An input of 16 and an output of 0 are sizes this code accepts: the call succeeds with no
    // bytes copied out.
    const Result r = call(false, io::nCodes::qokova_releasePersonality, 16, 0, 0, io::kNoStatus, &input);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.ioctlStatus, 0);  // the default's -52002 is dropped
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(r.out[0], 0xAA);
    // Any output record at all, here a 4-byte one, is refused as a bad size.
    const Result refused =
        call(false, io::nCodes::qokova_releasePersonality, 16, 4, 0, io::kNoStatus, &input);
    EXPECT_EQ(refused.ioctlStatus, kBadSize);
    EXPECT_EQ(refused.bytes, 0u);
}

TEST_F(DecoderTest, AnIoctlStatusHoldingAnErrorDecodesNothing) {
    tStatus status;
    // The status handed to the decoder already holds an error.
    QO_SET_STATUS(status, -52010);
    unsigned char in[24] = {}, out[8] = {};
    // The decoder returns 0 bytes and keeps the error, and it neither enters a bracket nor runs an
    // operation.
    EXPECT_EQ(vexak.decodeIOControl(someEvent(), io::nCodes::arm_read, in, 24, out, 8, status), 0u);
    EXPECT_EQ(status.getCode(), -52010);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(frame.entered.empty());
}

TEST_F(DecoderTest, ANullImplementationRestoresTheDefault) {
    // A null implementation of one interface type puts back that interface's default, which
    // answers kNotSupported and logs nothing.
    vexak.setImplementation(static_cast<io::iRoutingIoctl*>(nullptr));
    // routing_queryVersion takes 4 bytes in and 8 out, with the input status at offset 0 and the
    // output status at offset 4.
    const Result r = call(true, io::nCodes::routing_queryVersion, 4, 8, 0, 0);
    EXPECT_EQ(statusAt(r, 4), kNotSupported);
    EXPECT_TRUE(log.empty());
}

TEST(IoctlCopyOut, AnyCopyFailureIsABadSize) {
    unsigned char record[4] = {1, 2, 3, 4}, user[4] = {};
    hostkal::UserRange userRange(user, sizeof user);
    tStatus status;
    // A successful copy leaves the status at 0 and all four bytes in the user buffer.
    nQOAPAL200_copyIoctlOutBufferForCodegen(user, record, 4, &status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(user[3], 4);
    // Whatever layer code the failed copy reports, the helper answers kBadSize, unlike the inbound
    // path above, which translates each code.
    for (int code : {nQOKALCodes::kCopyFailed, nQOKALCodes::kMemoryFull, 7}) {
        tStatus failed;
        failNextOutbound(code);
        nQOAPAL200_copyIoctlOutBufferForCodegen(user, record, 4, &failed);
        EXPECT_EQ(failed.getCode(), kBadSize) << code;
    }
}

}  // namespace
}  // namespace ioctltest
