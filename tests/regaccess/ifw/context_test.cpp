// Contexts, the version comparison, the block accessor and the debug printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/alloc.h"
#include "core/platform/debug.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"
#include "core/regaccess/ifw/version_compatibility.h"
#include "host/kal/kal_control.h"

namespace {

using nQOAPALS100::tStatus;
using qoifw::Context;
using qoifw::ContextInterface;

// Copies the listed children, in list order, into an array from the core allocator sized to the
// list, for Context::initialize to take together with a matching count.
const ContextInterface** childArray(std::initializer_list<const ContextInterface*> children) {
    tStatus status;
    auto** array = nQOAPALS100::allocateArray<const ContextInterface*>(children.size(), status);
    u64 i = 0;
    for (const ContextInterface* c : children) array[i++] = c;
    return array;
}

// initialize takes, in order, the subsystem, the base address, the uid, the instance, the version,
// the oldest compatible version, the child array and its count; read and write offsets are shifted
// by the base and tagged with the subsystem.
TEST(Context, TurnsOffsetsIntoInstructionsAndReportsItsInfo) {
    Context c;
    tStatus status;
    // Before initialize every field is zero, so the packed info word is 0.
    EXPECT_EQ(c.getInfo(status).toWord(), 0u);
    c.initialize(3, 0x4000, 2400, 1, 5, 2, nullptr, 0);
    // 0x4000 + 0x10 gives 0x4010, and subsystem id 3 is carried into the instruction unchanged.
    const auto read = c.contextualizeRead(0x10, status);
    EXPECT_EQ(read.subsystemId, 3);
    EXPECT_EQ(read.address, 0x4010u);
    // Writes are shifted the same way and keep their data word as given.
    const auto write = c.contextualizeWrite(0x18, 77, status);
    EXPECT_EQ(write.address, 0x4018u);
    EXPECT_EQ(write.data, 77u);
    // The word packs uid in bits 0-15 (0x0960 = 2400), instance in 16-31 (1), version in 32-47 (5)
    // and oldest compatible version in 48-63 (2); fromWord reads the same layout back.
    EXPECT_EQ(c.getInfo(status).toWord(), 0x0002000500010960ull);
    const auto back = qoifw::ContextInfo::fromWord(0x0002000500010960ull);
    EXPECT_EQ(back.uid, 2400);
    EXPECT_EQ(back.instance, 1);
    u8 subsystem = 0;
    u64 base = 0;
    // Either out pointer may be null and only the non-null one is filled, so two calls collect
    // both values.
    c.getSubsystemAndOffset(&subsystem, nullptr, status);
    c.getSubsystemAndOffset(nullptr, &base, status);
    EXPECT_EQ(subsystem, 3);
    EXPECT_EQ(base, 0x4000u);
    // A status that already holds a failure makes the call do nothing, so base keeps the 0 set
    // just before.
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    base = 0;
    c.getSubsystemAndOffset(nullptr, &base, failed);
    EXPECT_EQ(base, 0u);
}

// b and b2 share uid 704 and instance 0, and d has instance 1, so the lookups show the search
// order and how duplicates resolve.
TEST(Context, ChildrenByUidAndInstance) {
    Context a, b, b2, d, parent, empty;
    a.initialize(1, 0, 700, 0, 1, 0, nullptr, 0);
    b.initialize(1, 0x100, 704, 0, 1, 0, nullptr, 0);
    b2.initialize(1, 0x200, 704, 0, 1, 0, nullptr, 0);  // same uid and instance as b
    d.initialize(1, 0x300, 704, 1, 1, 0, nullptr, 0);
    parent.initialize(1, 0, 2400, 0, 1, 0, childArray({&a, &b, &b2, &d}), 4);

    tStatus status;
    // getChild never returns b2 (base 0x200), because b matches earlier in the array.
    EXPECT_EQ(parent.getChild(704, 0, status), &b);  // the first in array order
    EXPECT_EQ(parent.getChild(704, 1, status), &d);
    // Successful lookups leave the status at 0; only a miss sets kStatusContextNotFound.
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(parent.getChild(704, 2, status), nullptr);
    EXPECT_EQ(status.getCode(), qoifw::kStatusContextNotFound);
    tStatus none;
    // A context that was never initialized has no children, so any lookup misses in the same way.
    EXPECT_EQ(empty.getChild(1, 0, none), nullptr);
    EXPECT_EQ(none.getCode(), qoifw::kStatusContextNotFound);

    qoifw::ContextVector out;
    tStatus ok;
    // Collects every child with uid 704 whatever its instance, in array order: b, b2, d.
    parent.getChildrenWithUid(704, out, ok);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], &b);
    EXPECT_EQ(out[2], &d);
    // The vector is replaced, not appended to: its 3 entries become the parent's 4 children.
    parent.getChildren(out, ok);
    EXPECT_EQ(out.size(), 4u);
    // No match gives an empty vector and, unlike getChild, leaves the status at 0.
    parent.getChildrenWithUid(999, out, ok);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ok.getCode(), 0);
}

// One row of the checkVersion table: the block's pair, the requester's pair, whether a mismatch
// becomes a status code, whether flag pointers are passed, and the expected code and flags.
struct CheckCase {
    u16 version, oldest;                 // the block's
    u16 requester, requesterOldest;
    bool report;
    bool withPointers;
    i64 code;
    bool targetTooOld, requesterTooOld;
};

class CheckVersion : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckVersion, Table) {
    const CheckCase& c = GetParam();
    Context context;
    context.initialize(1, 0, 108, 0, c.version, c.oldest, nullptr, 0);
    bool target = false, requester = false;
    tStatus status;
    // Without pointers, nullptr goes in for both flags, so target and requester stay false
    // whatever checkVersion finds.
    context.checkVersion(c.requester, c.requesterOldest, c.report, c.withPointers ? &target : nullptr,
                         c.withPointers ? &requester : nullptr, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(target, c.targetTooOld);
    EXPECT_EQ(requester, c.requesterTooOld);
}

// Traced: block 3/2 against requester 1/0 puts the requester's 1 below the block's oldest 2,
// reported as kStatusRequesterTooOld. Block 1/1 against requester 2/2 puts the block's 1 below the
// requester's oldest 2, which sets only the target flag unless report is on. With neither report
// nor pointers the result is -52005. An inverted requester pair gives -52005 and an inverted block
// pair gives -52003, and the too-old flags are still computed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckVersion,
    ::testing::Values(CheckCase{3, 2, 1, 0, true, false, qoifw::kStatusRequesterTooOld, false, false},
                      CheckCase{1, 0, 1, 0, true, false, 0, false, false},
                      CheckCase{1, 1, 2, 2, false, true, 0, true, false},
                      CheckCase{1, 1, 2, 2, true, true, qoifw::kStatusTargetTooOld, true, false},
                      CheckCase{1, 1, 2, 2, false, false, -52005, false, false},   // nothing compared
                      CheckCase{1, 1, 2, 3, false, true, -52005, true, false},     // requester pair inverted
                      CheckCase{1, 2, 1, 0, false, true, -52003, false, true}));   // block pair inverted

// rv and ro are the requester's version and oldest, tv and to the target's.
struct CompatibilityCase {
    u64 rv, ro, tv, to;
    i32 code;
    bool targetTooOld, requesterTooOld;
};

class VersionCompatibility : public ::testing::TestWithParam<CompatibilityCase> {};

TEST_P(VersionCompatibility, LaterRulesOverwriteEarlierCodes) {
    const auto& c = GetParam();
    // The last four arguments are the codes for target too old, requester too old, requester pair
    // inverted and target pair inverted; the distinct values 11-14 show which rule set the final
    // code.
    const tVersionCompatibility v(c.rv, c.ro, c.tv, c.to, 11, 12, 13, 14);
    EXPECT_EQ(v.getStatusCode(), c.code);
    EXPECT_EQ(v.isTargetTooOld(), c.targetTooOld);
    EXPECT_EQ(v.isRequesterTooOld(), c.requesterTooOld);
}

// Traced: 5/3 against 2/1 has target 2 below requester oldest 3, giving 11. 1/0 against 5/2 has
// requester 1 below target oldest 2, giving 12. 1/5 against 0/9 trips all four rules and ends with
// 13. 5/5 against 4/6 sets both flags, but the inverted target pair gives 14. 2/3 against 9/1 only
// has the requester pair inverted, giving 13 with both flags clear.
INSTANTIATE_TEST_SUITE_P(Cases, VersionCompatibility,
                         ::testing::Values(CompatibilityCase{2, 1, 2, 1, 0, false, false},
                                           CompatibilityCase{5, 3, 2, 1, 11, true, false},
                                           CompatibilityCase{1, 0, 5, 2, 12, false, true},
                                           CompatibilityCase{1, 5, 0, 9, 13, true, true},   // requester inverted wins
                                           CompatibilityCase{5, 5, 4, 6, 14, true, true},   // target inverted
                                           CompatibilityCase{2, 3, 9, 1, 13, false, false}));

TEST(VersionCompatibility, ZeroCodesSayNothingButFlagsStay) {
    // Requester 1/0 against target 0/5: the requester's 1 is below the target's oldest 5, so the
    // flag is set, but every code is 0, so the status stays 0.
    const tVersionCompatibility v(1, 0, 0, 5, 0, 0, 0, 0);
    EXPECT_EQ(v.getStatusCode(), 0);
    EXPECT_TRUE(v.isRequesterTooOld());
}

// checkVersionCompatibility takes the pair sv, so, then the pair hv, ho, and writes its code into
// the status.
TEST(AuxiliaryChecks, VersionPairsOfAccessoryBoards) {
    struct Case {
        u32 sv, so, hv, ho;
        i64 code;
    };
    // Traced: hv 2 below so 3, and sv 1 below ho 2, each give their own code. An inverted first
    // pair (so 6 above sv 5) gives -52003, an inverted second pair (ho 7 above hv 5) gives -52018,
    // and equal pairs pass.
    for (const Case c : {Case{5, 3, 2, 1, static_cast<i32>(0xBFFA9023u)}, Case{5, 6, 5, 1, -52003},
                         Case{1, 0, 5, 2, static_cast<i32>(0xBFFA9025u)}, Case{5, 1, 5, 7, -52018},
                         Case{5, 3, 5, 3, 0}}) {
        tStatus status;
        checkVersionCompatibility(c.sv, c.so, c.hv, c.ho, status);
        EXPECT_EQ(status.getCode(), c.code) << c.sv << " " << c.so << " " << c.hv << " " << c.ho;
    }
    // A status that has already failed keeps its -1; the mismatch of 5/3 against 2/1 is not
    // written over it.
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    checkVersionCompatibility(5, 3, 2, 1, failed);
    EXPECT_EQ(failed.getCode(), -1);
}

// A target that records what it is asked to do and answers reads with a fixed value.
class RecordingTarget final : public qoifw::InstructionTarget {
  public:
    // One recorded call; reads store data 0 and wait false, since they carry neither.
    struct Call {
        bool read;
        u8 subsystem;
        u64 address;
        u64 data;
        bool wait;
        i32 timeout;
    };
    // The call is recorded before the fail check, so failed reads are counted too; on failure the
    // value is left unwritten and the status gets -52007.
    void read(const qoifw::ReadInstruction& i, u64* value, tStatus& status, i32 timeoutMs) override {
        calls.push_back({true, i.subsystemId, i.address, 0, false, timeoutMs});
        if (fail) {
            QO_SET_STATUS(status, -52007);
            return;
        }
        *value = answer;
    }
    // Writes never fail here, and the recorded wait flag is the one the caller passed.
    void write(const qoifw::WriteInstruction& i, bool wait, tStatus& status, i32 timeoutMs) override {
        calls.push_back({false, i.subsystemId, i.address, i.data, wait, timeoutMs});
    }
    std::vector<Call> calls;
    // Distinct bytes make each narrowed read width visible in the result.
    u64 answer = 0x1122334455667788ull;
    bool fail = false;
};

// The block's subsystem 4 and base 0x800 turn offset 2 into address 0x802; with true passed at
// construction, writes wait unless overridden.
TEST(InstructionTargetMXRM, NarrowsReadsWidensWritesAndKeepsItsWaitFlag) {
    Context block;
    block.initialize(4, 0x800, 110, 0, 1, 1, nullptr, 0);
    RecordingTarget target;
    qoifw::InstructionTargetMXRM mxrm(&target, &block, true);
    tStatus status;
    // Each width returns the low bytes of the 64-bit answer: 0x7788 for 16 bits, 0x55667788 for 32
    // and 0x88 for 8.
    EXPECT_EQ(mxrm.read16(2, status), 0x7788u);
    EXPECT_EQ(mxrm.read32(2, status), 0x55667788u);
    EXPECT_EQ(mxrm.read8(2, status), 0x88u);
    EXPECT_EQ(mxrm.read64(2, status), 0x1122334455667788ull);
    mxrm.write8(3, 0xAB, status);
    mxrm.setWaitForWriteCompletion(false);
    mxrm.write32(3, 0xFFFFFFFF, status);
    mxrm.restoreWaitForWriteCompletion();
    mxrm.write64(3, 1, status);
    // Four reads and three writes, one target call each.
    ASSERT_EQ(target.calls.size(), 7u);
    EXPECT_EQ(target.calls[0].subsystem, 4);
    EXPECT_EQ(target.calls[0].address, 0x802u);
    // read16 was given no timeout, so the accessor supplied 1000 ms.
    EXPECT_EQ(target.calls[0].timeout, 1000);
    // write8 of 0xAB arrives as a 64-bit data word, with the wait flag true from construction.
    EXPECT_EQ(target.calls[4].data, 0xABu);
    EXPECT_TRUE(target.calls[4].wait);
    EXPECT_EQ(target.calls[5].data, 0xFFFFFFFFu);
    // setWaitForWriteCompletion(false) affects only the writes before
    // restoreWaitForWriteCompletion; call 6 waits again.
    EXPECT_FALSE(target.calls[5].wait);
    EXPECT_TRUE(target.calls[6].wait);
    target.fail = true;
    tStatus failed;
    // A failing target makes read64 return 0 and leaves the target's -52007 in the caller's
    // status.
    EXPECT_EQ(mxrm.read64(2, failed), 0u);
    EXPECT_EQ(failed.getCode(), -52007);
}

TEST(InstructionTarget, DefaultsAreNotSupported) {
    qoifw::InstructionTarget target;
    tStatus status;
    // The base class answers synchronize with -52002 instead of doing anything.
    target.synchronize(status);
    EXPECT_EQ(status.getCode(), -52002);
}

// A child object sits inside its parent's Children array, so its fields are indented four spaces
// deeper than the parent's.
TEST(DebugPrinter, PrintsTheTreeIndentedByTwoPerLevel) {
    Context leaf, root;
    leaf.initialize(1, 0, 108, 0, 1, 0, nullptr, 0);
    root.initialize(1, 0, 2400, 0, 3, 1, childArray({&leaf}), 1);
    hostkal::clearPrintedLines();
    qoifw::DebugPrinter printer;
    // A null root prints nothing.
    printer.print(nullptr);
    EXPECT_TRUE(hostkal::printedLines().empty());
    printer.print(&root);
    std::string text;
    for (const auto& line : hostkal::takePrintedLines()) text += line;
    EXPECT_EQ(text,
              "{\n  \"UID\": 2400,\n  \"Instance\": 0,\n  \"Version\": 3,\n  \"Oldest Compatible Version\": 1,\n"
              "  \"Children\" : [\n    {\n      \"UID\": 108,\n      \"Instance\": 0,\n      \"Version\": 1,\n"
              "      \"Oldest Compatible Version\": 0,\n      \"Children\" : [\n      ]\n    }\n  ]\n}\n");
    // The printer's depth is back at zero once the whole tree is printed.
    EXPECT_EQ(printer.getDepth(), 0u);
}

TEST(DebugPrinter, IndentationStopsAt255Characters) {
    // A chain 140 deep: the deepest lines carry 255 spaces, not 280.
    std::vector<Context> chain(140);
    // Each context gets the next one as its only child, so the tree is one chain 140 deep, with
    // each uid equal to its position.
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i + 1 < chain.size()) {
            chain[i].initialize(1, 0, static_cast<u16>(i), 0, 1, 0, childArray({&chain[i + 1]}), 1);
        } else {
            chain[i].initialize(1, 0, static_cast<u16>(i), 0, 1, 0, nullptr, 0);
        }
    }
    hostkal::clearPrintedLines();
    qoifw::DebugPrinter printer;
    printer.print(&chain[0]);
    size_t widest = 0;
    for (const auto& line : hostkal::takePrintedLines()) {
        const size_t first = line.find_first_not_of(' ');
        // A line of spaces alone has no non-space character, so its full length counts as its
        // indentation.
        widest = std::max(widest, first == std::string::npos ? line.size() : first);
    }
    // A debug line holds at most 255 characters, so the deepest lines are spaces alone.
    EXPECT_GE(widest, 254u);
    EXPECT_LE(widest, 255u);
}

}  // namespace
