// What vexak-sim ifw reports: the discovered tree in pre-order with depths, and its JSON form.
#include <gtest/gtest.h>

#include "tools/vexak-sim/ifw_tree.h"

namespace {

TEST(SimIfwTree, ReportsTheStandardTreeAndUnloadsCleanly) {
    auto card = hosthw::VirtualBasecard::make("varnel");
    ASSERT_NE(card, nullptr);
    const ifwtree::Report report = ifwtree::discover(nQOAPAL200_driverEntry, *card);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    ASSERT_EQ(report.nodes.size(), 19u);
    EXPECT_EQ(report.nodes[0].depth, 0);
    EXPECT_EQ(report.nodes[0].children, 5u);
    EXPECT_EQ(report.nodes[1].uid, 2401);
    EXPECT_EQ(report.nodes[1].depth, 1);
    EXPECT_EQ(report.nodes[7].uid, 108);
    EXPECT_EQ(report.nodes[7].depth, 2);
    EXPECT_EQ(report.nodes[7].base, 0x1600u);
    EXPECT_EQ(report.nodes[16].uid, 2404);
    EXPECT_EQ(report.nodes[16].subsystem, 2);
    const std::string json = ifwtree::toJson(report);
    EXPECT_EQ(json.rfind("{\"model\":\"Varnel\",\"portStatus\":0,\"discoveryStatus\":0,\"contexts\":19,", 0), 0u);
    EXPECT_NE(json.find("{\"uid\":108,\"instance\":0,\"version\":1,\"oldestCompatibleVersion\":0,\"subsystem\":1,"
                        "\"baseAddress\":5632,\"children\":[]}"),
              std::string::npos);
    EXPECT_NE(json.find("\"exitCode\":0}"), std::string::npos);
}

TEST(SimIfwTree, ABrokenPortIsReportedAsAProblem) {
    auto card = hosthw::VirtualBasecard::make("tessor");
    auto options = card->registerPort().options();
    options.signature = 1;
    card->registerPort().setOptions(options);
    const ifwtree::Report report = ifwtree::discover(nQOAPAL200_driverEntry, *card);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0], "no register port (status -52006)");
    EXPECT_NE(ifwtree::toJson(report).find("\"tree\":null"), std::string::npos);
}

}  // namespace
