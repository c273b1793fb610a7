// The Sulmar head's downstream link (the head behind RF port 0): the slave preparation on the bus, the
// wait, the master's bring-up, and the outcomes the caller never sees as errors; and the link statuses
// a head keeps when its board predicates are off.
#include "tests/accessories/sulmar/sulmar_head_fixture.h"

namespace sulmartest {
namespace {

using nVEXAK000::tAccessoryDescriptor;

// Records each port it is asked to bring up and each endpoint reset; with failWith set, it fails
// with that code and leaves the descriptor alone, and otherwise it reports typeCode on that port.
class FakeMaster final : public ZR1QuillonBus::tLinkMaster {
  public:
    void bringUpLink(u8 port, tAccessoryDescriptor& descriptor, tStatus& status) override {
        ports.push_back(port);
        if (failWith != 0) {
            QO_SET_STATUS(status, failWith);
            return;
        }
        descriptor.typeCode = typeCode;
        descriptor.port = port;
    }
    void resetEndpoint(u8 port, tStatus&) override { resets.push_back(port); }

    i64 failWith = 0;
    u64 typeCode = 0xB0;
    std::vector<u8> ports;
    std::vector<u8> resets;
};

using SulmarDownstreamLink = SulmarHead;

TEST_F(SulmarDownstreamLink, OutcomesOfTheLinkBehindPortZero) {
    struct Case {
        const char* what;
        i64 failWith;
        u64 typeCode;
        size_t appended;
        bool reset;
        const char* message;
    };
    // Only 0xB0 is appended; 0xB6 is dropped, its endpoint reset and a mismatch line printed; a
    // failed bring-up prints its line and appends nothing.
    const Case cases[] = {
        {"a Sulmar answers", 0, 0xB0, 1, false, nullptr},
        {"another model answers", 0, 0xB6, 0, true,
         "Error: Expected RF1 Device Id: 0xB0 Actual Linked Device Id: 0xB6"},
        {"nothing answers", -52018, 0, 0, false, ": Failed to link downstream RF1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for each case, so its write list starts empty.
        SulmarRig t;
        t.build();
        FakeMaster master;
        master.failWith = c.failWith;
        master.typeCode = c.typeCode;
        ZR1QuillonBus link(&master, 0, t.maps.get(), &t.capabilities);
        qohtl::Vector<tAccessoryDescriptor> found;
        hostkal::clearPrintedLines();
        tStatus status;
        const uint64_t start = hostkal::virtualNow();
        link.linkDownstream(found, status);
        // In every case the caller gets success after at least 500 ms, the master is asked for
        // port 1, and register 0x010 is written 0x100, 0x1100, 0x100.
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_GE(hostkal::virtualNow() - start, 500 * kMs);
        EXPECT_EQ(master.ports, std::vector<u8>{1});
        EXPECT_EQ(t.writesTo(0x010), (std::vector<uint32_t>{0x100, 0x1100, 0x100}));
        EXPECT_EQ(found.size(), c.appended);
        if (c.appended == 1) {
            EXPECT_EQ(found[0].typeCode, 0xB0u);
            EXPECT_EQ(found[0].valid, 1);
        }
        EXPECT_EQ(master.resets.empty(), !c.reset);
        if (c.message != nullptr) EXPECT_TRUE(printed(c.message)) << c.message;
    }
}

TEST_F(SulmarDownstreamLink, AHeadOnPortOneOrWithAnErrorNeverLinksDownstream) {
    // A head built on port 1 makes no request and no bus access when asked to link downstream.
    build(1);
    FakeMaster master;
    ZR1QuillonBus link(&master, 1, maps.get(), &capabilities);
    qohtl::Vector<tAccessoryDescriptor> found;
    tStatus status;
    link.linkDownstream(found, status);
    ZR1QuillonBus first(&master, 0, maps.get(), &capabilities);
    tStatus failed;
    QO_SET_STATUS(failed, -52010);
    // A status that has already failed keeps its code, and the call makes no request and no bus
    // access.
    first.linkDownstream(found, failed);
    EXPECT_EQ(failed.getCode(), -52010);
    EXPECT_TRUE(master.ports.empty());
    EXPECT_TRUE(bus.log().empty());
    EXPECT_EQ(found.size(), 0u);
}

}  // namespace
}  // namespace sulmartest
