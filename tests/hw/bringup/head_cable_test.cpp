// The head cable's text: one or two Grovans, each with or without a Morvex, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/hw/bringup/head_cable.h"

namespace head_cable_test {
namespace {

using hosthw::bringup::HeadCable;

// Each row runs through parse and checks the verdict, the per-port Morvex flags and whether an
// error text was written.
TEST(HeadCableText, OneOrTwoGrovansEachWithOrWithoutAMorvex) {
    struct Row {
        const char* text;
        bool accepted;
        std::vector<bool> morvexByPort;
    };
    const Row rows[] = {
        {"grovan", true, {false}},
        {"grovan+morvex", true, {true}},
        {"grovan+morvex,grovan", true, {true, false}},
        {"grovan,grovan+morvex", true, {false, true}},
        {"", false, {}},
        {"morvex", false, {}},
        {"grovan,", false, {}},
        {"grovan,grovan,grovan", false, {}},
        {"grovan+morvex+morvex", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Prefilled with three entries, so the check proves parse replaces the vector: it ends
        // with one flag per accepted port, or empty on refusal.
        std::vector<bool> morvex = {true, true, true};
        std::string error;
        EXPECT_EQ(HeadCable::parse(row.text, morvex, error), row.accepted);
        EXPECT_EQ(morvex, row.morvexByPort);
        // An error text is expected exactly when parse refuses the row.
        EXPECT_EQ(error.empty(), row.accepted);
    }
}

TEST(HeadCableText, TheSecondHeadOffTheLineHasASerialNumberOfItsOwn) {
    // Takes the value paired with key 1 for that port, or 0 when no pair has that key.
    auto serial = [](int port) {
        for (const auto& [key, value] : HeadCable::factoryPairs(port))
            if (key == 1) return value;
        return 0u;
    };
    // The two ports' values must differ.
    EXPECT_NE(serial(0), serial(1));
}

}  // namespace
}  // namespace head_cable_test
