// The FPGA session's list of mapped peer-to-peer sinks (over a board whose peer-to-peer manager links
// them), the session's three-flag value and the re-taken generation snapshot.
#include <vector>

#include "core/fpga/session/kova_session.h"
#include "core/fpga/session/session_flags.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "tests/fpga/device_context_fixture.h"

namespace fpgadevicetest {
namespace {

using nVEXAK000::nQOAPAL000::tEventDescriptor;
using nVEXAK000::nQOAPAL000::tUserMemoryMap;

// Links every sink it is asked for and records links and unlinks.
class LinkingP2P : public qokova::P2PEndpointManagerNoP2P {
  public:
    void linkSinkWithUserMode(const tEventDescriptor&, tUserMemoryMap&, u32 index, tStatus& status) override {
        if (status.isFatal()) return;
        if (refuse) {
            QO_SET_STATUS(status, -52001);
            return;
        }
        linked.push_back(index);
    }
    void unlinkSinkWithUserMode(const tEventDescriptor&, tUserMemoryMap&, u32 index) override {
        unlinked.push_back(index);
    }
    bool refuse = false;
    std::vector<u32> linked, unlinked;
};

class BoardWithSinks : public qokova::BoardVyx3Basic {
  public:
    using BoardVyx3Basic::BoardVyx3Basic;
    qokova::P2PEndpointManager* getP2PEndpointManager() override { return &p2p; }
    LinkingP2P p2p;
};

class SessionMaps : public DeviceContextFixture {
  protected:
    void SetUp() override {
        DeviceContextFixture::SetUp();
        context.reset();
        board.reset();
        tStatus status;
        sinkBoard = new (status, true) BoardWithSinks(port.get(), kWindows, &factories, nullptr, status);
        board.reset(sinkBoard);
        ASSERT_TRUE(status.isSuccess()) << status.getCode();
        buildContext();
    }

    i64 mapSink(qokova::Session& session, u16 index) {
        tUserMemoryMap map(kPage, static_cast<u16>(0x4000 | index), 16, nullptr, nullptr, nullptr);
        tStatus status;
        session.mapMemory(tEventDescriptor{}, map, status);
        return status.getCode();
    }
    void unmapSink(qokova::Session& session, u16 index) {
        tUserMemoryMap map(kPage, static_cast<u16>(0x4000 | index), 16, nullptr, nullptr, nullptr);
        session.unmapMemory(tEventDescriptor{}, map);
    }

    BoardWithSinks* sinkBoard = nullptr;
};

TEST_F(SessionMaps, SinkListRefusesDuplicatesAndUnmapFindsTheEntry) {
    qokova::Session session(context.get());
    ASSERT_EQ(mapSink(session, 3), 0);
    ASSERT_EQ(mapSink(session, 7), 0);
    EXPECT_EQ(session.getMemoryMapCount(), 2u);
    // The same sink again: refused before it is linked a second time.
    EXPECT_EQ(mapSink(session, 3), nQOAPALS100::kStatusInvalidParameter);
    EXPECT_EQ(sinkBoard->p2p.linked, (std::vector<u32>{3, 7}));

    // A download is refused while sinks are mapped.
    Bitfile bitfile(kSignatureA);
    tStatus download;
    session.downloadToFpga(bitfile.pages(), download);
    EXPECT_EQ(download.getCode(), -61217);

    // Unmapping the first entry leaves the second; the sink can then be mapped again.
    unmapSink(session, 3);
    EXPECT_EQ(session.getMemoryMapCount(), 1u);
    EXPECT_EQ(mapSink(session, 7), nQOAPALS100::kStatusInvalidParameter);
    EXPECT_EQ(mapSink(session, 3), 0);
    unmapSink(session, 7);
    unmapSink(session, 3);
    EXPECT_EQ(session.getMemoryMapCount(), 0u);
    EXPECT_EQ(sinkBoard->p2p.unlinked, (std::vector<u32>{3, 7, 3}));

    // A link that fails leaves no entry.
    sinkBoard->p2p.refuse = true;
    EXPECT_EQ(mapSink(session, 9), -52001);
    EXPECT_EQ(session.getMemoryMapCount(), 0u);
    // Other kinds: -52005.
    tUserMemoryMap other(kPage, 0x7000, 16, nullptr, nullptr, nullptr);
    tStatus status;
    session.mapMemory(tEventDescriptor{}, other, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);
}

TEST(SessionFlags, PackAndCompare) {
    using qokova::SessionFlags;
    struct Case {
        SessionFlags flags;
        u32 word;
    };
    const Case cases[] = {
        {SessionFlags(), 0},
        {SessionFlags(5u), 5},
        {SessionFlags(1, 1, 0), 3},
        {SessionFlags(2, 1, 1), 6},  // a flag counts only when it is exactly 1
        {SessionFlags((u64{1} << 32) | 1, 1, -1, -1, -1), 7},
        {SessionFlags((u64{1} << 32) | 1, 1, 0, -1, 0), 2},  // explicit values replace the packed ones
    };
    for (const Case& c : cases) EXPECT_EQ(c.flags.toWord(), c.word);
    EXPECT_TRUE(SessionFlags(1, 0, 1).isThirdSet());
    EXPECT_FALSE(SessionFlags(1, 0, 1).isSecondSet());
    EXPECT_EQ(SessionFlags(3u), SessionFlags(1, 1, 0));
    EXPECT_NE(SessionFlags(2, 1, 0), SessionFlags(1, 1, 0));  // equal words, unequal flags
}

TEST_F(SessionMaps, RetakenSnapshotAcceptsTheNewGeneration) {
    std::atomic<u32> generation{4}, contextEpoch{0};
    tStatus status;
    std::unique_ptr<wqtkova::AtomicKovaSession> session(
        new (status, true) wqtkova::AtomicKovaSession(nullptr, &generation, &contextEpoch, context.get(), status));
    ASSERT_TRUE(status.isSuccess()) << status.getCode();
    generation = 5;
    session->retakeSnapshot();
    tStatus valid;
    session->checkValidity(valid);
    EXPECT_TRUE(valid.isSuccess());
    generation = 6;
    tStatus stale;
    session->checkValidity(stale);
    EXPECT_EQ(stale.getCode(), static_cast<i32>(0xBFFA9179u));
    EXPECT_EQ(session->getSession().getPoisonCode(), static_cast<i32>(0xBFFA9179u));
}

}  // namespace
}  // namespace fpgadevicetest
