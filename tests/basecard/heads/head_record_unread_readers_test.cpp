// A head's record a firmware-revision write left unread, then each reader as the first call, with the
// Nth allocation of that call failing for every N it makes, or with the card leaving at each of its
// accesses in turn: the call answers an error (the card gone: -52018), or what the next start reads;
// either way every reader after it answers what the next start reads. The Grovan's record carries an
// unknown pair, so its read again allocates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/features.h"
#include "core/storage/storage_codes.h"
#include "host/kal/kal_control.h"
#include "tests/basecard/head_cable.h"
#include "tests/basecard/rfplat_calls.h"

namespace head_record_unread_readers_test {
namespace {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using basecard_test::HeadCable;
using hosthw::storage::Medium;
using hosthw::storage::MediumOperation;
using Answer = std::pair<u64, int32_t>;

// Builds a blank serial-flash medium and provisions it with the Grovan's factory pairs plus one
// extra pair under key 200, appended after the factory ones.
std::shared_ptr<Medium> grovanWithUnknownPair() {
    auto medium = hosthw::storage::SerialFlash::blankMedium();
    auto pairs = hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kGrovan);
    pairs.push_back({200, 0x00C0FFEE});
    hosthw::storage::provisionHeadFlash(*medium, hosthw::storage::HeadKind::kGrovan, pairs);
    return medium;
}

// One plugging case. plug cables the devices, flash picks the medium whose record the unread write
// targets, and head is passed to identity() to choose the accessory by whether its product code is
// a head's.
struct Head {
    const char* name;
    bool zr1;  // only where the ZR1 heads are built in
    std::function<void(HeadCable&)> plug;
    std::function<Medium&(HeadCable&)> flash;
    bool head;  // the record is the head's, else the switch's behind it
};
// The Morvex case plugs a Grovan first and the Morvex behind it. Its record is the Morvex's, so
// head is false. The Sulmar case is skipped where ZR1 heads are not supported.
const Head kHeads[] = {
    {"Grovan", false, [](HeadCable& c) { c.plugGrovan(0, grovanWithUnknownPair()).setAccessoryPresent(0, false); },
     [](HeadCable& c) -> Medium& { return c.head()->flash().medium(); }, true},
    {"Morvex behind a Grovan", false,
     [](HeadCable& c) {
         c.plugGrovan(0);
         c.plugMorvex(0);
     },
     [](HeadCable& c) -> Medium& { return c.morvex()->flash().medium(); }, false},
    {"Sulmar", true, [](HeadCable& c) { c.plugSulmar(0); },
     [](HeadCable& c) -> Medium& { return c.zr1()->flash().medium(); }, true},
};

// The allocation of the next call to fail, counted from the call's own ioctl (its open is made first).
uint64_t gFailAt = 0;

// Makes one ioctl on a file of its own. Failure injection is armed only after the open and cleared
// before the close, so neither of them is made to fail. A failed open is recorded and answers 1.
template <typename In, typename Out>
int32_t callOnce(hostharness::Harness& harness, uint32_t code, In in, Out& out) {
    auto opened = harness.open("brannic_vexak");
    EXPECT_TRUE(opened.has_value());
    if (!opened) return 1;
    hostharness::File file = *opened;
    // Zero means no allocation is made to fail.
    if (gFailAt != 0) hostkal::failAllocationAt(gFailAt);
    const auto r = ioctlclient::Caller(harness, file).call(code, in, out);
    hostkal::clearAllocationFailures();
    harness.close(file);
    // The ioctl's own error wins over the status it returns. Zero means both succeeded.
    return r.ioctl != 0 ? r.ioctl : r.status;
}

// Zero-fills the input, then copies the identity's bytes into flashId. In must have a flashId
// field that the FlashId's bytes fit in.
template <typename In>
In withFlashId(const rfplatki::FlashId& id) {
    In in{};
    std::memcpy(&in.flashId, &id, sizeof id);
    return in;
}
// Accessory index 0 gives module 3, index 1 gives module 4.
u32 moduleOf(const rfplatki::FlashId& id) { return 3 + nVEXAK000::accessoryIndexOf(id); }

// A reader: ask makes one call and answers the pair (value read, code). The value is 0 where the
// reading is not compared.
struct Query {
    const char* name;
    std::function<Answer(hostharness::Harness&, const rfplatki::FlashId&)> ask;
};
const Query kQueries[] = {
    {"connected devices",
     [](hostharness::Harness& h, const rfplatki::FlashId&) {
         rec::tOut_rfplat_getConnectedDevices out{};
         const int32_t code = callOnce(h, codes::rfplat_getConnectedDevices, rec::tIn_rfplat_getConnectedDevices{}, out);
         return Answer{out.count, code};
     }},
    {"module revision",
     [](hostharness::Harness& h, const rfplatki::FlashId& id) {
         rec::tIn_rfplat_getModuleRev in{};
         in.module = moduleOf(id);
         rec::tOut_rfplat_getModuleRev out{};
         const int32_t code = callOnce(h, codes::rfplat_getModuleRev, in, out);
         return Answer{out.revision, code};
     }},
    {"part number",
     [](hostharness::Harness& h, const rfplatki::FlashId& id) {
         rec::tIn_rfplat_getModulePartNumber in{};
         in.module = moduleOf(id);
         rec::tOut_rfplat_getModulePartNumber out{};
         const int32_t code = callOnce(h, codes::rfplat_getModulePartNumber, in, out);
         return Answer{out.partNumber, code};
     }},
    {"serial number",
     [](hostharness::Harness& h, const rfplatki::FlashId& id) {
         rec::tOut_rfplat_getSerialNumber out{};
         const int32_t code = callOnce(h, codes::rfplat_getSerialNumber,
                                                           withFlashId<rec::tIn_rfplat_getSerialNumber>(id), out);
         return Answer{out.serialNumber, code};
     }},
    // The head temperature sensor of the accessory's index: the status alone (the reading moves).
    {"temperature",
     [](hostharness::Harness& h, const rfplatki::FlashId& id) {
         rec::tIn_rfplat_getTemperature in{};
         // Sensors start at 18 for accessory index 0.
         in.sensor = 18 + nVEXAK000::accessoryIndexOf(id);
         in.argument = 1;
         rec::tOut_rfplat_getTemperature out{};
         return Answer{0, callOnce(h, codes::rfplat_getTemperature, in, out)};
     }},
    {"partition list",
     [](hostharness::Harness& h, const rfplatki::FlashId& id) {
         rec::tOut_rfplat_getPartitionList out{};
         const int32_t code = callOnce(h, codes::rfplat_getPartitionList,
                                       withFlashId<rec::tIn_rfplat_getPartitionList>(id), out);
         return Answer{out.count, code};
     }},
    {"firmware revisions",
     [](hostharness::Harness& h, const rfplatki::FlashId& id) {
         rec::tOut_rfplat_getFirmwareRev out{};
         const int32_t code = callOnce(h, codes::rfplat_getFirmwareRev,
                                                           withFlashId<rec::tIn_rfplat_getFirmwareRev>(id), out);
         // Packs the current revision in the high 32 bits and the oldest in the low ones. For
         // example, 0x0301C001 and 0x0100C000 give 0x0301C0010100C000, the same packing
         // leaveUnread returns.
         return Answer{u64{out.current} << 32 | out.oldest, code};
     }},
};

class HeadRecordUnreadReaders : public basecard_test::CabledCard {
  protected:
    // Clears any armed allocation failure and brings the card back before the base teardown, so a
    // test that stops early leaves neither behind.
    void TearDown() override {
        gFailAt = 0;
        hostkal::clearAllocationFailures();
        if (card) card->returnToBus();
        CabledCard::TearDown();
    }
    // Answers the first accessory whose head test matches the flag. With none, it records a
    // failure and answers a zeroed identity.
    rfplatki::FlashId identity(bool head) {
        for (auto& accessory : device->getAccessoryFactory()->getAccessories())
            if (nVEXAK000::isHeadProductCode(accessory->getIdentity().productCode) == head)
                return accessory->getIdentity();
        ADD_FAILURE() << "no such accessory";
        return {};
    }
    // The write, left unread once the selector names the new copy; the card is back when it returns.
    // The revisions the next start reads.
    u64 leaveUnread(Medium& flash, const rfplatki::FlashId& id, u32 current) {
        // Cuts the card at the first program into the first sector while the card is present. The
        // isGone check keeps later programs from leaving again.
        flash.setObserver([&](const MediumOperation& op) {
            if (op.kind == MediumOperation::kProgram && op.address < flash.sectorSize() && !card->isGone())
                card->leaveBus();
        });
        auto in = withFlashId<rec::tIn_rfplat_programFirmwareRevisions>(id);
        in.current = current;
        in.oldest = 0x0100C000;
        rec::tOut_rfplat_programFirmwareRevisions out{};
        EXPECT_EQ(basecard_test::callOnOwnFile(harness, codes::rfplat_programFirmwareRevisions, in, out),
                  static_cast<int32_t>(wqtk::kStatusCorruptStorage));
        flash.setObserver({});
        EXPECT_TRUE(card->isGone());
        card->returnToBus();
        // Same packing as the firmware-revisions reader, so it can stand in directly as that
        // reader's expected answer.
        return u64{current} << 32 | 0x0100C000;
    }
};

TEST_F(HeadRecordUnreadReaders, AReadAgainThatCannotAllocateIsNoAnswerAndKeepsTheMark) {
    u32 current = 0x0301C000;
    for (const Head& head : kHeads) {
        // ZR1 heads are refused where the feature is not built in.
        if (head.zr1 && !featureToggleZR1HeadsSupported()) continue;
        SCOPED_TRACE(head.name);
        plugWith("tessor", head.plug);
        if (HasFatalFailure()) return;
        const rfplatki::FlashId id = identity(head.head);
        Medium& flash = head.flash(*cable_);
        std::vector<Answer> expected;
        // Answers before any unread write. Firmware revisions is the last reader, so
        // expected.back() is the only entry each unread write changes.
        for (const Query& query : kQueries) expected.push_back(query.ask(harness, id));
        for (size_t q = 0; q < std::size(kQueries); ++q) {
            SCOPED_TRACE(kQueries[q].name);
            // Each round writes a new current revision, so each unread record differs from the one
            // before it.
            expected.back() = {leaveUnread(flash, id, ++current), 0};
            const uint64_t before = hostkal::allocationStats().totalAllocations;
            EXPECT_EQ(kQueries[q].ask(harness, id), expected[q]);
            // An upper bound: the open and close are counted too.
            const uint64_t allocations = hostkal::allocationStats().totalAllocations - before;
            // Tries each allocation the successful call made in turn. Since the count is an upper
            // bound, the highest n may fail nothing inside the ioctl and the call simply succeeds.
            for (uint64_t n = 1; n <= allocations; ++n) {
                SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
                expected.back() = {leaveUnread(flash, id, ++current), 0};
                gFailAt = n;
                const Answer answer = kQueries[q].ask(harness, id);
                gFailAt = 0;
                // A failing call's error code is not compared. Only a success must answer what the
                // next start reads.
                if (answer.second == 0) EXPECT_EQ(answer, expected[q]);
                // Whatever the failed call did, every reader after it must answer the expected
                // values.
                for (size_t r = 0; r < std::size(kQueries); ++r)
                    EXPECT_EQ(kQueries[r].ask(harness, id), expected[r]) << kQueries[r].name;
                // Stops at the first failure, since later rounds build on the record this one
                // left.
                if (HasFailure()) return;
            }
        }
        // What the next start reads.
        ASSERT_EQ(basecard_test::callResetDevice(harness), 0);
        for (size_t r = 0; r < std::size(kQueries); ++r)
            EXPECT_EQ(kQueries[r].ask(harness, id), expected[r]) << kQueries[r].name;
        // Leaves the cable empty so the next head plugs from scratch.
        unplugAll();
    }
}

TEST_F(HeadRecordUnreadReaders, AReadAgainTheCardCutsAnswersTheCardGoneAndKeepsTheMark) {
    u32 current = 0x0301C000;
    for (const Head& head : kHeads) {
        if (head.zr1 && !featureToggleZR1HeadsSupported()) continue;
        SCOPED_TRACE(head.name);
        plugWith("tessor", head.plug);
        if (HasFatalFailure()) return;
        const rfplatki::FlashId id = identity(head.head);
        Medium& flash = head.flash(*cable_);
        std::vector<Answer> expected;
        for (const Query& query : kQueries) expected.push_back(query.ask(harness, id));
        for (size_t q = 0; q < std::size(kQueries); ++q) {
            SCOPED_TRACE(kQueries[q].name);
            bool whole = false;
            // Moves the cut one access later each round, until a round in which the call ends
            // before the hook fires. The cap of 5000 keeps the loop bounded.
            for (uint32_t k = 0; !whole && k < 5000; ++k) {
                SCOPED_TRACE("the card leaves at access " + std::to_string(k));
                // Every round starts from a new unread record, because a cut read may have read
                // the old one again.
                expected.back() = {leaveUnread(flash, id, ++current), 0};
                uint32_t seen = 0;
                // Counts the cable accesses of the reader's call and makes the card leave at
                // access k. It answers true only for that one access.
                cable_->setAccessHook([this, &seen, k](uint32_t, bool, uint32_t) {
                    if (card->isGone() || seen++ != k) return false;
                    card->leaveBus();
                    return true;
                });
                const Answer answer = kQueries[q].ask(harness, id);
                cable_->setAccessHook({});
                // If the card never left, the call made k accesses or fewer. It ran whole, and
                // this round ends the loop.
                whole = !card->isGone();
                card->returnToBus();
                if (whole) {
                    EXPECT_EQ(answer, expected[q]);
                } else {
                    // A call cut short must answer the hardware-check status, whatever it read
                    // before the cut.
                    EXPECT_EQ(answer.second, static_cast<int32_t>(nQOAPALS100::kStatusHardwareCheckFailed));
                }
                if (HasFailure()) return;
            }
            // Fails if the loop ended only by its cap.
            EXPECT_TRUE(whole);
            // After the run that completed whole, every reader must still answer what the next
            // start reads.
            for (size_t r = 0; r < std::size(kQueries); ++r)
                EXPECT_EQ(kQueries[r].ask(harness, id), expected[r]) << kQueries[r].name;
        }
        // Unplugs everything so the next head is plugged onto an empty cable.
        unplugAll();
    }
}

}  // namespace
}  // namespace head_record_unread_readers_test
