// Shared pieces of the calibration-flash tests: one board with a flash engine in front of a 64 MiB
// serial flash (the modem board's engine at 0x6240 of the host FPGA window, its medium the serial-flash
// model), the modem common map over the board's bus, and the stacks built on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/storage/cal_flash_manager.h"
#include "core/storage/head_capabilities.h"
#include "core/storage/tessor_cal_flash.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/modem/modem_board.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/provisioning.h"
#include "host/hw/storage/serial_flash.h"
#include "host/kal/platform_control.h"

namespace calflash_test {

using Bytes = std::vector<uint8_t>;
using hosthw::boards::BusAccess;
using hosthw::storage::Medium;
using hosthw::storage::SerialFlash;
using nQOAPALS100::tStatus;

constexpr int64_t kHardware = -52018;
constexpr int64_t kInvalid = -52003;
constexpr int64_t kNoManager = -52010;
constexpr uint32_t kSetup = 0x6240;
constexpr uint32_t kAddress = 0x6244;
constexpr uint32_t kData = 0x8 + 0x6240;

// One board: bus, modem board, serial flash, the modem common map and the engine accessor.
class Board {
  public:
    explicit Board(std::shared_ptr<Medium> medium = SerialFlash::blankMedium())
        : flash(std::move(medium)) {
        board.flashEngine().setMedium(&flash);
        bus.attach(&board);
    }
    ~Board() {
        bus.detach(&board);
        board.flashEngine().setMedium(nullptr);
    }
    Medium& medium() { return flash.medium(); }
    hosthw::flash::FlashEngine& engine() { return board.flashEngine(); }

    hosthw::boards::BoardBus bus;
    hosthw::modem::ModemBoard board;
    SerialFlash flash;
    tStatus scratch;
    nModemCommonRegMap::tModemCommonRegMap common{&bus, scratch, 0x6000, 0, 0x800};
    nVEXAK000::tTessorMicronFlashAccessorImpl accessor{&common.CalFlashWin};
    nVEXAK000::MicronSerialFlashManager serialFlash{&accessor, &bus};
};

// What a head record write may touch (the selector, the table copies, the DAC record and both records,
// all below the second record's sector's end), saved and put back: a fraction of the whole image.
inline Bytes headSectors(Medium& medium) {
    return medium.read(0, hosthw::storage::HeadFlashLayout::kRecord2 + 0x10000);
}
inline void putBackHeadSectors(Medium& medium, const Bytes& saved) { medium.poke(0, saved.data(), saved.size()); }

// A head's stack over a board of its own (the head engine has the same register layout).
using HeadStack = nVEXAK000::tAccessoryCalFlashStackT<nVEXAK000::tTessorMicronFlashAccessorImpl>;

inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return b;
}

inline wqtk::tUserBuffer userBuffer(const void* address, uint64_t size) {
    return wqtk::tUserBuffer(nVEXAK000::nQOAPAL000::tEventDescriptor{nullptr}, address, size);
}

// Every test may pass its own buffers as user memory.
class CalFlashTest : public ::testing::Test {
  protected:
    void SetUp() override { hostkal::setAllMemoryIsUser(true); }
    void TearDown() override { hostkal::setAllMemoryIsUser(false); }
};

}  // namespace calflash_test
