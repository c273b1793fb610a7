// The bias-board windows a ZR1-family map set places inside its power-control window: each at the
// board's offset, with no window offset of its own, clipped to what the power-control window covers.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "core/regaccess/regmap_runtime.h"

namespace accessories_test {

struct BiasWindowCase {
    u32 base, start, size, offset, expectedSize;
};

template <typename TSupport>
void expectBiasWindows(std::initializer_list<BiasWindowCase> cases) {
    for (const BiasWindowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.size << " @" << c.offset);
        const arm::tWindow w = TSupport::biasWindow(arm::tWindow{c.base, c.start, c.size}, c.offset);
        EXPECT_EQ(w.baseAddress, c.base + c.offset - c.start);
        EXPECT_EQ(w.windowOffset, 0u);
        EXPECT_EQ(w.windowSize, c.expectedSize);
    }
}

}  // namespace accessories_test
