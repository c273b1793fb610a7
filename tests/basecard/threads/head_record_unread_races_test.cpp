// A head's record a firmware-revision write left unread, read again by whichever comes first of the
// readers on client threads and the head interrupt's relink on the interrupt thread: each read again runs
// under the device lock, so the readers answer the record whole or an error, never a record half read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/storage/storage_codes.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/basecard/rfplat_calls.h"

namespace head_record_unread_races_test {
namespace {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using hosthw::storage::Medium;
using hosthw::storage::MediumOperation;

class HeadRecordUnreadRaces : public basecard_test::GrovanHeadCard {
  protected:
    void SetUp() override {
        plugHead(basecard_test::AutoHwMode::kRunning, {}, true);
        ASSERT_NE(morvex(), nullptr);
        headId = grovan()->getIdentity();
    }
    void TearDown() override {
        if (card) card->returnToBus();
        GrovanHeadCard::TearDown();
    }
    void leaveUnread(u32 current) {
        Medium& flash = head().flash().medium();
        flash.setObserver([&](const MediumOperation& op) {
            if (op.kind == MediumOperation::kProgram && op.address < flash.sectorSize() && !card->isGone())
                card->leaveBus();
        });
        rec::tIn_rfplat_programFirmwareRevisions in{};
        std::memcpy(&in.flashId, &headId, sizeof headId);
        in.current = current;
        in.oldest = 0x0100C000;
        rec::tOut_rfplat_programFirmwareRevisions out{};
        basecard_test::callOnOwnFile(harness, codes::rfplat_programFirmwareRevisions, in, out);
        flash.setObserver({});
        card->returnToBus();
    }
    rfplatki::FlashId headId{};
};

TEST_F(HeadRecordUnreadRaces, ReadersAndARelinkReadTheRecordAgainOneAtATime) {
    std::atomic<bool> stop{false};
    std::atomic<u32> written{0x0301C000};
    std::atomic<int> torn{0};
    auto reader = [&] {
        while (!stop.load()) {
            rec::tIn_rfplat_getFirmwareRev in{};
            std::memcpy(&in.flashId, &headId, sizeof headId);
            rec::tOut_rfplat_getFirmwareRev out{};
            const u32 before = written.load();
            const int32_t code = basecard_test::callOnOwnFile(harness, codes::rfplat_getFirmwareRev, in, out);
            // A whole answer is one of the pairs written, with its oldest word.
            if (code == 0 && (out.oldest != 0x0100C000 || out.current > written.load() || out.current + 2 < before))
torn.fetch_add(1);
            uint32_t count = 0;
            basecard_test::callConnectedDeviceCount(harness, count);
        }
    };
    leaveUnread(written.load());
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) readers.emplace_back(reader);
    for (int round = 0; round < 40; ++round) {
        const u32 next = written.load() + 1;
        leaveUnread(next);
        written.store(next);
        // The switch going and coming back: the relink reads the head's record again too.
        head().setIrqStatus((1u << 10) | (1u << 11), 0);
        headInterrupt();
        head().setIrqStatus((1u << 8) | (1u << 9), 0);
        headInterrupt();
        head().setIrqStatus(0, 0);
    }
    stop.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace head_record_unread_races_test
