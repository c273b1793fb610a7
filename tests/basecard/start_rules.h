// The rules every card the driver took keeps, whatever failed at its start, as user space and the level
// gate see them: the gate is open; the shutdown interrupt is armed exactly over four clean statuses; an
// after-load failure is the basecard's and the daughter cards' too; each level refuses with its stored
// status.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/driver/device_core.h"
#include "host/harness/harness.h"
#include "tests/basecard/status_word.h"

namespace basecard_test {

struct Levels {
    int32_t two, three, four;
};

inline Levels levelsOf(hostharness::Harness& harness) {
    constexpr uint32_t kGetPowerConsumption = 0x00204208;  // level 2
    constexpr uint32_t kCheckInitialization = 0x00204209;  // type 2: level 3
    constexpr uint32_t kGetSubSystemVersion = 0x0020420A;  // level 4
    auto file = harness.open("brannic_vexak");
    EXPECT_TRUE(file);
    if (!file) return {1, 1, 1};
    const int32_t none = 0;
    const uint32_t type2[2] = {2, 0};
    const uint8_t version[16] = {};
    const Levels levels{statusWordOf(harness, *file, kGetPowerConsumption, &none, 4, 8),
                        statusWordOf(harness, *file, kCheckInitialization, type2, 8, 4),
                        statusWordOf(harness, *file, kGetSubSystemVersion, version, 16, 8)};
    harness.close(*file);
    return levels;
}

// The rules every bound card keeps, whatever failed: the gate is open; the shutdown interrupt is armed
// exactly over four clean statuses; an after-load failure is the basecard's and the daughter cards' too;
// each level refuses with its stored status (level 2 and 3 never admit over a failed load).
inline void expectConsistent(nVEXAK000::tTessorDevice& d, hostharness::Harness& harness) {
    EXPECT_EQ(d.getGate(), nVEXAK000::nQOAPAL000::kGateOpen);
    const bool clean = d.getFlashStatus().isNotFatal() && d.getBasecardStatus().isNotFatal() &&
                       d.getDaughtercardStatus().isNotFatal() && d.getFpgaLoadStatus().isNotFatal();
    ASSERT_NE(d.getBoardSupport(), nullptr);
    EXPECT_EQ(d.getBoardSupport()->isShutdownInterruptArmed(), clean);
    if (d.getFpgaLoadStatus().isFatal()) {
        EXPECT_TRUE(d.getBasecardStatus().isFatal());
        EXPECT_TRUE(d.getDaughtercardStatus().isFatal());
    }
    const Levels levels = levelsOf(harness);
    if (d.getBasecardStatus().isFatal()) EXPECT_EQ(levels.two, d.getBasecardStatus().getCode());
    if (d.getDaughtercardStatus().isFatal()) EXPECT_EQ(levels.three, d.getDaughtercardStatus().getCode());
    if (d.getFpgaLoadStatus().isFatal()) EXPECT_EQ(levels.four, d.getFpgaLoadStatus().getCode());
    if (clean) EXPECT_EQ(levels.four, 0);
}

}  // namespace basecard_test
