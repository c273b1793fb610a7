// What vexak-sim ifw reports: the discovered tree in pre-order with depths, and its JSON form.
#include <gtest/gtest.h>

#include "tools/vexak-sim/ifw_tree.h"
#include "tools/vexak-sim/status_meaning.h"

namespace {

TEST(SimIfwTree, ReportsTheStandardTreeAndUnloadsCleanly) {
    auto card = hosthw::VirtualBasecard::make("varnel");
    ASSERT_NE(card, nullptr);
    const ifwtree::Report report = ifwtree::discover(nQOAPAL200_driverEntry, *card);
    // A failed discovery would print its first problem here, so the tree checks below only make
    // sense on an empty problems list.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    // The 27 nodes are listed in pre-order: node 0 is the root with five children, and node 1 (uid
    // 2401) is its first child with eight children of its own.
    ASSERT_EQ(report.nodes.size(), 27u);
    EXPECT_EQ(report.nodes[0].depth, 0);
    EXPECT_EQ(report.nodes[0].children, 5u);
    EXPECT_EQ(report.nodes[1].uid, 2401);
    EXPECT_EQ(report.nodes[1].depth, 1);
    EXPECT_EQ(report.nodes[1].children, 8u);
    // The engine's register block, then its sub-block with the settling timers and the snooped context.
    struct Node {
        size_t at;
        int uid;
        int depth;
    };
    // Each entry pairs a pre-order index with its expected uid and depth. Because 2400 sits at
    // index 12 and depth 1, the 2401 subtree fills indices 1 to 11, ending with uid 108 at index
    // 11.
    for (const Node& n : {Node{2, 2403, 2}, Node{3, 1699, 2}, Node{4, 1680, 3}, Node{5, 1703, 3}, Node{12, 2400, 1},
                          Node{13, 2402, 2}, Node{15, 1680, 3}, Node{16, 1704, 3}}) {
        EXPECT_EQ(report.nodes[n.at].uid, n.uid) << n.at;
        EXPECT_EQ(report.nodes[n.at].depth, n.depth) << n.at;
    }
    EXPECT_EQ(report.nodes[11].uid, 108);
    EXPECT_EQ(report.nodes[11].depth, 2);
    // 0x1600 is the base of uid 108 under 2401; the JSON check below writes it in decimal as 5632.
    EXPECT_EQ(report.nodes[11].base, 0x1600u);
    EXPECT_EQ(report.nodes[24].uid, 2404);
    EXPECT_EQ(report.nodes[24].subsystem, 2);
    const std::string json = ifwtree::toJson(report);
    // rfind with start position 0 can only match at offset 0, so this asserts that the JSON begins
    // with exactly this prefix.
    EXPECT_EQ(json.rfind("{\"model\":\"Varnel\",\"portStatus\":0,\"discoveryStatus\":0,\"portStatusMeaning\":\"success\","
                         "\"discoveryStatusMeaning\":\"success\",\"contexts\":27,",
                         0),
              0u);
    EXPECT_NE(json.find("{\"uid\":108,\"instance\":0,\"version\":1,\"oldestCompatibleVersion\":0,\"subsystem\":1,"
                        "\"baseAddress\":5632,\"children\":[]}"),
              std::string::npos);
    // The exit code closes the JSON object, so it is searched for together with the final brace.
    EXPECT_NE(json.find("\"exitCode\":0}"), std::string::npos);
}

TEST(SimIfwTree, ABrokenPortIsReportedAsAProblem) {
    auto card = hosthw::VirtualBasecard::make("tessor");
    // The options are copied, changed and written back, so only the signature differs from the
    // stock tessor port.
    auto options = card->registerPort().options();
    options.signature = 1;
    card->registerPort().setOptions(options);
    const ifwtree::Report report = ifwtree::discover(nQOAPAL200_driverEntry, *card);
    ASSERT_EQ(report.problems.size(), 1u);
    // The single problem carries the port status -52006 with its meaning attached by
    // simstatus::withMeaning.
    EXPECT_EQ(report.problems[0], "no register port: status " + simstatus::withMeaning(-52006));
    // With no port there is no tree, and the JSON writes it as null rather than leaving the key
    // out.
    EXPECT_NE(ifwtree::toJson(report).find("\"tree\":null"), std::string::npos);
}

}  // namespace
