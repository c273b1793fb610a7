// A firmware-revision write to a head's capability record during which the card leaves the bus (once the
// head's selector names the new copy, or at the write's first flash operation): the record cannot be
// read again to settle the write, and the call fails. While the card is gone nothing that reads the
// record answers; once it is back whichever query comes first reads the record again and answers as
// the next start reads it, the device lists and levels included, and a write in the same session reads
// the record first and stands. Every head family whose record is stored: a Grovan, a Morvex switch
// behind a Grovan, and a Sulmar where the heads are built in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#include "core/accessories/grovan/grovan_identity.h"
#include "core/accessories/factory/accessory_factory.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/features.h"
#include "core/storage/storage_codes.h"
#include "tests/basecard/head_cable.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace head_record_gone_test {
namespace {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using basecard_test::HeadCable;
using hosthw::storage::Medium;
using hosthw::storage::MediumOperation;
using Pair = std::pair<u32, u32>;

struct Head {
    const char* name;
    bool zr1;
    std::function<void(HeadCable&)> plug;
    std::function<Medium&(HeadCable&)> flash;
    bool head;  // the record is the head's, else the switch's behind it
};

const Head kHeads[] = {
    {"Grovan", false, [](HeadCable& c) { c.plugGrovan(0).setAccessoryPresent(0, false); },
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

class HeadRecordGone : public basecard_test::CabledCard {
  public:
    // One call through a file of its own: its status.
    template <typename In, typename Out>
    int32_t callOnce(uint32_t code, const In& in, Out& out) {
        auto opened = harness.open("brannic_vexak");
        EXPECT_TRUE(opened.has_value());
        if (!opened) return 1;
        hostharness::File file = *opened;
        In copy = in;
        const auto r = ioctlclient::Caller(harness, file).call(code, copy, out);
        harness.close(file);
        return r.ioctl != 0 ? r.ioctl : r.status;
    }

  protected:
    void TearDown() override {
        if (card) card->returnToBus();
        CabledCard::TearDown();
    }
    Pair revisions(const rfplatki::FlashId& id, int32_t& code) {
        rec::tIn_rfplat_getFirmwareRev in{};
        std::memcpy(&in.flashId, &id, sizeof id);
        rec::tOut_rfplat_getFirmwareRev out{};
        code = callOnce(codes::rfplat_getFirmwareRev, in, out);
        return {out.current, out.oldest};
    }
    int32_t program(const rfplatki::FlashId& id, const Pair& pair) {
        rec::tIn_rfplat_programFirmwareRevisions in{};
        std::memcpy(&in.flashId, &id, sizeof id);
        in.current = pair.first;
        in.oldest = pair.second;
        rec::tOut_rfplat_programFirmwareRevisions out{};
        return callOnce(codes::rfplat_programFirmwareRevisions, in, out);
    }
    // The card leaves during the next write of the head's flash: once the selector is programmed, or at
    // the first flash operation.
    void leaveDuringWrite(Medium& flash, bool selector) {
        flash.setObserver([this, &flash, selector](const MediumOperation& op) {
            if (card->isGone()) return;
            if (!selector || (op.kind == MediumOperation::kProgram && op.address < flash.sectorSize()))
                card->leaveBus();
        });
    }
    // Runs body for each head family whose record is stored, on a card freshly plugged with it.
    void forEachHead(const std::function<void(const Head&, const rfplatki::FlashId&)>& body) {
        for (const Head& head : kHeads) {
            if (head.zr1 && !featureToggleZR1HeadsSupported()) continue;
            SCOPED_TRACE(head.name);
            plugWith("tessor", head.plug);
            if (HasFatalFailure()) return;
            body(head, identity(head.head));
            unplugAll();
        }
    }
    rfplatki::FlashId identity(bool head) {
        for (auto& accessory : device->getAccessoryFactory()->getAccessories())
            if (nVEXAK000::isHeadProductCode(accessory->getIdentity().productCode) == head)
                return accessory->getIdentity();
        ADD_FAILURE() << "no such accessory";
        return {};
    }
};

TEST_F(HeadRecordGone, AWriteTheCardLeavesIsReadAgainByTheNextQueryOnceTheCardIsBack) {
    const Pair written{0x0301C000, 0x0100C000}, third{0x0402C000, 0x0100C000};
    forEachHead([&](const Head& head, const rfplatki::FlashId& id) {
        int32_t code = 0;
        ASSERT_NE(revisions(id, code), written);
        ASSERT_EQ(code, 0);
        Medium& flash = head.flash(*cable_);
        leaveDuringWrite(flash, true);
        EXPECT_EQ(program(id, written), static_cast<int32_t>(wqtk::kStatusCorruptStorage));
        flash.setObserver({});
        EXPECT_TRUE(card->isGone()) << "the write never reached the selector";
        revisions(id, code);
        EXPECT_LT(code, 0) << "an answer while the card is gone";
        card->returnToBus();
        EXPECT_EQ(revisions(id, code), written);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(program(id, third), 0);
        EXPECT_EQ(revisions(id, code), third);
    });
}

// What user space reads of a head, each asked as the first call once the card is back: a value and the
// call's status.
using Answer = std::pair<u64, int32_t>;
struct Query {
    const char* name;
    std::function<Answer(HeadRecordGone&, const rfplatki::FlashId&)> ask;
    // Reads the record only through the head's levels, which a ZR1 head's do not: it answers from
    // memory while the card is gone.
    bool levelsOnly = false;
};

rec::tIn_rfplat_getModuleRev moduleOf(const rfplatki::FlashId& id) {
    rec::tIn_rfplat_getModuleRev in{};
    in.module = 3 + nVEXAK000::accessoryIndexOf(id);
    return in;
}

template <typename In>
In withFlashId(const rfplatki::FlashId& id) {
    In in{};
    std::memcpy(&in.flashId, &id, sizeof id);
    return in;
}

const Query kQueries[] = {
    {"connected devices",
     [](HeadRecordGone& t, const rfplatki::FlashId&) {
         rec::tOut_rfplat_getConnectedDevices out{};
         const int32_t code =
             t.callOnce(codes::rfplat_getConnectedDevices, rec::tIn_rfplat_getConnectedDevices{}, out);
         return Answer{out.count, code};
     }},
    {"flash devices",
     [](HeadRecordGone& t, const rfplatki::FlashId&) {
         rec::tOut_rfplat_getFlashDevices out{};
         const int32_t code =
             t.callOnce(codes::rfplat_getFlashDevices, rec::tIn_rfplat_getFlashDevices{}, out);
         return Answer{out.count, code};
     }},
    {"module revision",
     [](HeadRecordGone& t, const rfplatki::FlashId& id) {
         rec::tOut_rfplat_getModuleRev out{};
         const int32_t code = t.callOnce(codes::rfplat_getModuleRev, moduleOf(id), out);
         return Answer{out.revision, code};
     }},
    {"part number",
     [](HeadRecordGone& t, const rfplatki::FlashId& id) {
         rec::tIn_rfplat_getModulePartNumber in{};
         in.module = moduleOf(id).module;
         rec::tOut_rfplat_getModulePartNumber out{};
         const int32_t code = t.callOnce(codes::rfplat_getModulePartNumber, in, out);
         return Answer{out.partNumber, code};
     }},
    {"partition list",
     [](HeadRecordGone& t, const rfplatki::FlashId& id) {
         rec::tOut_rfplat_getPartitionList out{};
         const int32_t code = t.callOnce(codes::rfplat_getPartitionList,
                                         withFlashId<rec::tIn_rfplat_getPartitionList>(id), out);
         return Answer{out.count, code};
     },
     true},
    {"serial number",
     [](HeadRecordGone& t, const rfplatki::FlashId& id) {
         rec::tOut_rfplat_getSerialNumber out{};
         const int32_t code =
             t.callOnce(codes::rfplat_getSerialNumber, withFlashId<rec::tIn_rfplat_getSerialNumber>(id), out);
         return Answer{out.serialNumber, code};
     }},
    {"serial number prefix",
     [](HeadRecordGone& t, const rfplatki::FlashId& id) {
         rec::tOut_rfplat_getSerialNumberPrefix out{};
         const int32_t code = t.callOnce(codes::rfplat_getSerialNumberPrefix,
                                         withFlashId<rec::tIn_rfplat_getSerialNumberPrefix>(id), out);
         return Answer{out.prefix, code};
     }},
};

// Where the card leaves the bus during the write, and what the write answers then.
struct Leave {
    const char* name;
    bool selector;  // once the selector names the new copy; else at the write's first flash operation
    int32_t answer;
};
const Leave kLeaves[] = {
    {"once the selector is programmed", true, static_cast<int32_t>(wqtk::kStatusCorruptStorage)},
    {"at the first flash operation", false, static_cast<int32_t>(nQOAPALS100::kStatusHardwareCheckFailed)},
};

std::vector<Answer> askAll(HeadRecordGone& t, const rfplatki::FlashId& id) {
    std::vector<Answer> answers;
    for (const Query& query : kQueries) answers.push_back(query.ask(t, id));
    return answers;
}

TEST_F(HeadRecordGone, EveryReaderOfARecordLeftUnreadReadsItAgainAsTheNextStartReadsIt) {
    u32 written = 0x0301C000;
    forEachHead([&](const Head& head, const rfplatki::FlashId& id) {
        const std::vector<Answer> before = askAll(*this, id);
        for (const Answer& answer : before) EXPECT_EQ(answer.second, 0);
        int32_t code = 0;
        Pair stored = revisions(id, code);
        Medium& flash = head.flash(*cable_);
        for (const Leave& leave : kLeaves) {
            SCOPED_TRACE(leave.name);
            for (size_t q = 0; q < std::size(kQueries); ++q) {
                const Query& query = kQueries[q];
                SCOPED_TRACE(query.name);
                const Pair pair{++written, 0x0100C000};
                leaveDuringWrite(flash, leave.selector);
                EXPECT_EQ(program(id, pair), leave.answer);
                flash.setObserver({});
                ASSERT_TRUE(card->isGone()) << "the write never reached the point";
                // A read again the gone card fails is no answer, and keeps the mark.
                if (!(query.levelsOnly && head.zr1))
                    EXPECT_LT(query.ask(*this, id).second, 0) << "an answer while the card is gone";
                card->returnToBus();
                EXPECT_EQ(query.ask(*this, id), before[q]);
                if (leave.selector) stored = pair;
                EXPECT_EQ(revisions(id, code), stored);
                EXPECT_EQ(code, 0);
            }
        }
        // Every answer is the next start's: a reset brings the heads up again from their flash.
        rec::tOut_rfplat_resetDevice reset{};
        ASSERT_EQ(callOnce(codes::rfplat_resetDevice, rec::tIn_rfplat_resetDevice{}, reset), 0);
        EXPECT_EQ(askAll(*this, id), before);
        EXPECT_EQ(revisions(id, code), stored);
    });
}

// The read again itself cut by the card leaving, at each of its accesses in turn: each such read answers
// its error and keeps the mark and what the record held; the first one the card does not cut answers
// as the next start reads.
TEST_F(HeadRecordGone, AReadAgainTheCardCutsIsNoAnswerAndKeepsTheMark) {
    forEachHead([&](const Head& head, const rfplatki::FlashId& id) {
        const std::vector<Answer> before = askAll(*this, id);
        const Pair pair{0x0301C000, 0x0100C000};
        Medium& flash = head.flash(*cable_);
        leaveDuringWrite(flash, true);
        EXPECT_EQ(program(id, pair), static_cast<int32_t>(wqtk::kStatusCorruptStorage));
        flash.setObserver({});
        card->returnToBus();
        bool whole = false;
        uint32_t cut = 0;
        for (uint32_t k = 0; !whole && k < 5000; ++k, ++cut) {
            SCOPED_TRACE("the card leaves at access " + std::to_string(k) + " of the call");
            uint32_t seen = 0;
            cable_->setAccessHook([this, &seen, k](uint32_t, bool, uint32_t) {
                if (seen++ != k) return false;
                card->leaveBus();
                return true;
            });
            const Answer answer = kQueries[0].ask(*this, id);
            cable_->setAccessHook({});
            whole = !card->isGone();
            card->returnToBus();
            if (whole) {
                EXPECT_EQ(answer, before[0]);
            } else {
                EXPECT_LT(answer.second, 0) << "an answer from a read the card cut";
            }
        }
        EXPECT_TRUE(whole);
        EXPECT_GT(cut, 1u) << "the call read the record again";
        EXPECT_EQ(askAll(*this, id), before);
        int32_t code = 0;
        EXPECT_EQ(revisions(id, code), pair);
    });
}

}  // namespace
}  // namespace head_record_gone_test
