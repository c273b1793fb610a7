// The bridge's window registers (control 0xC0, page 0xE0) across a card that leaves the bus while a
// walk of the capability chain saves them and comes back before it restores them: the walk saves and
// writes back nothing of what it read from the card gone, and the call answers the card gone (-52018).
// Every call that walks the chain: a read again of the firmware revisions, a reset, a start (its
// serial-number, geographic-address and device-specific walks) and the serial number read on its own.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/brigo_capability.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/storage/nor_eeprom.h"
#include "tests/ioctl/calibration/calibration_rig.h"

namespace calibration_test {
namespace window_registers_gone_test {
namespace {

using hosthw::Space;
using hosthw::VirtualBasecard;
using hosthw::storage::EepromLayout;
constexpr uint32_t kControl = hosthw::BridgeIdentityModel::kWindowControl;
constexpr uint32_t kPage = hosthw::BridgeIdentityModel::kWindowPage;
constexpr int32_t kCardGone = static_cast<int32_t>(nQOAPALS100::kStatusHardwareCheckFailed);
constexpr int32_t kStaleSession = static_cast<int32_t>(nVEXAK000::tTessorDevice::kStatusStaleSession);

class WindowRegisters : public Instrument {
  public:
    int32_t resetDevice() {
        rec::tIn_rfplat_resetDevice in{};
        rec::tOut_rfplat_resetDevice out{};
        const ioctlclient::Result result = call(codes::rfplat_resetDevice, in, out);
        // A reset makes every earlier open stale.
        harness.close(file);
        file = *harness.open("brannic_vexak");
        return result.ioctl != 0 ? result.ioctl : result.status;
    }
    using Instrument::stopAndStart;
    // The board's serial number outside the start: its low half, or all ones when it cannot be read;
    // the caller's status untouched either way.
    int32_t retrieveSerial() {
        nQOAPALS100::tStatus status;
        const u32 serial = qokova::retrieveSerialNumber(device, status);
        EXPECT_EQ(status.getCode(), 0);
        if (serial == 0xFFFFFFFF) return kCardGone;
        EXPECT_EQ(serial, static_cast<u32>(device->getSerialNumberValue()));
        return 0;
    }
    uint32_t windowControl() const { return card->identity()->windowControl(); }
    uint32_t windowPage() const { return card->identity()->windowPage(); }
    // Runs the call with the card leaving at the point: its answer, whether the card left, the log.
    int32_t cutAt(const VirtualBasecard::CutPoint& point, const std::function<int32_t()>& call, bool* left,
                  std::vector<hosthw::Access>* log) {
        card->log().clear();
        card->leaveBusAt(point);
        const int32_t answer = call();
        *left = card->cutProgress().left;
        card->setAccessHook(nullptr);
        card->returnToBus();
        *log = card->log().take();
        return answer;
    }
    using Instrument::writeInDoubt;
    int32_t readAgain() {
        int32_t code = 0;
        revisions(basecardId(), &code);
        return code;
    }

  protected:
    // The reads of the window registers that the chain walks make, as cut points: each walk's save (control,
    // page) and each entry's read of control again (followed by the write of the windowed mode). Reads of
    // the registers by other steps (the EEPROM's window) are left out.
    static std::vector<VirtualBasecard::CutPoint> walkReads(const std::vector<hosthw::Access>& log) {
        std::vector<const hosthw::Access*> window;
        for (const hosthw::Access& a : log) {
            if (a.space == Space::kMemory && a.bar == 0 && (a.offset == kControl || a.offset == kPage))
                window.push_back(&a);
        }
        const auto is = [&](size_t i, uint32_t offset, bool write) {
            return i < window.size() && window[i]->offset == offset && window[i]->write == write;
        };
        std::vector<VirtualBasecard::CutPoint> points;
        uint64_t controlReads = 0;
        uint64_t pageReads = 0;
        for (size_t i = 0; i < window.size(); ++i) {
            if (is(i, kControl, false)) {
                ++controlReads;
                if (is(i + 1, kPage, false) || is(i + 1, kControl, true))
                    points.push_back({Space::kMemory, kControl, false, controlReads});
            } else if (is(i, kPage, false)) {
                ++pageReads;
                if (i > 0 && is(i - 1, kControl, false) && is(i + 1, kControl, false))
                    points.push_back({Space::kMemory, kPage, false, pageReads});
            }
        }
        return points;
    }
    // No write of the window registers carries a value the card did not give.
    void expectNoWriteFromAllOnes(const std::vector<hosthw::Access>& log, uint32_t control) {
        for (const hosthw::Access& a : log) {
            if (a.space != Space::kMemory || a.bar != 0 || !a.write) continue;
            if (a.offset == kControl)
                EXPECT_TRUE(a.value == control || a.value == (control | 0x80)) << std::hex << a.value;
            if (a.offset == kPage) EXPECT_NE(a.value, 0xFFFFFFFFu);
        }
    }
};

struct Call {
    const char* name;
    // Brings the device to where the call starts (a list in doubt for the read again and the reset).
    std::function<void(WindowRegisters&)> prepare;
    // The call, and what it answers.
    std::function<int32_t(WindowRegisters&)> run;
};

const Call kCalls[] = {
    {"read again", [](WindowRegisters& t) { t.writeInDoubt(0x0301C001); },
     [](WindowRegisters& t) { return t.readAgain(); }},
    {"reset", [](WindowRegisters& t) { t.writeInDoubt(0x0301C002); },
     [](WindowRegisters& t) { return t.resetDevice(); }},
    {"start", [](WindowRegisters&) {}, [](WindowRegisters& t) { return t.stopAndStart(); }},
    {"serial number", [](WindowRegisters&) {}, [](WindowRegisters& t) { return t.retrieveSerial(); }},
};

// A call run with the card leaving at the point and back at the next BAR 0 access: it answers the card
// gone and leaves both window registers as they were before it (a write the card left may have left the
// page elsewhere). What the card saw is in log.
struct Cut {
    bool left;
    uint32_t control, page;
    std::vector<hosthw::Access> log;
};
Cut runCut(WindowRegisters& t, const Call& c, const VirtualBasecard::CutPoint& point) {
    Cut cut{false, t.windowControl(), t.windowPage(), {}};
    const int32_t answer = t.cutAt(point, [&] { return c.run(t); }, &cut.left, &cut.log);
    if (!cut.left) return cut;
    EXPECT_EQ(answer, kCardGone);
    EXPECT_EQ(t.windowControl(), cut.control);
    EXPECT_EQ(t.windowPage(), cut.page);
    return cut;
}

class WindowSave : public WindowRegisters, public ::testing::WithParamInterface<Call> {};

// The card leaves at each read of a window register by a walk in turn, and is back at the next access of
// BAR 0: for a save, before the restore.
TEST_P(WindowSave, ACardThatLeavesAtAWindowReadGetsNothingOfItWrittenBack) {
    const Call& c = GetParam();
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    start();
    c.prepare(*this);
    card->log().clear();
    ASSERT_EQ(c.run(*this), 0);
    const std::vector<VirtualBasecard::CutPoint> points = walkReads(card->log().take());
    // At least one walk: its save of both registers and its entry.
    ASSERT_GE(points.size(), 3u);
    for (const VirtualBasecard::CutPoint& point : points) {
        SCOPED_TRACE("the card leaves at read " + std::to_string(point.nth) + " of " +
                     (point.offset == kControl ? "the window control" : "the window page"));
        restart();
        c.prepare(*this);
        const Cut cut = runCut(*this, c, point);
        ASSERT_TRUE(cut.left);
        expectNoWriteFromAllOnes(cut.log, cut.control);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, WindowSave, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<Call>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// Every read of BAR 0 a walk makes while it is in windowed mode (its save and entry excepted, above): the
// directory, the chain's headers, the words a link of type 1 takes its upper half from, and the capability's
// own words. A walk that meets the card gone at any of them answers it (-52018) to the call, however the walk
// would take the word otherwise, and no page written meanwhile is built from it.
std::vector<VirtualBasecard::CutPoint> windowedReads(const std::vector<hosthw::Access>& log) {
    std::vector<VirtualBasecard::CutPoint> points;
    std::map<uint64_t, uint64_t> reads;
    const hosthw::Access* previous = nullptr;
    bool windowed = false;
    for (const hosthw::Access& a : log) {
        if (a.space != Space::kMemory || a.bar != 0) continue;
        if (a.write && a.offset == kControl) {
            // The entry's write follows its read of control; a restore's follows anything else.
            windowed = previous != nullptr && !previous->write && previous->offset == kControl;
        } else if (!a.write) {
            const uint64_t nth = ++reads[a.offset];
            if (windowed && a.offset != kControl && a.offset != kPage)
                points.push_back({Space::kMemory, a.offset, false, nth});
        }
        previous = &a;
    }
    return points;
}

// The pages a call writes with the card on the bus throughout.
std::set<uint32_t> pagesWritten(const std::vector<hosthw::Access>& log) {
    std::set<uint32_t> pages;
    for (const hosthw::Access& a : log)
        if (a.space == Space::kMemory && a.bar == 0 && a.write && a.offset == kPage) pages.insert(a.value);
    return pages;
}

// The chain as provisioned (relative links), or with the geographic capability's link of type 1: its next
// capability's upper half is the word before its header (the serial number's last word); or with the
// geographic address in a register of BAR 0 itself (direct mode), out of the window.
enum class Links { kRelative, kWordBefore, kDirectGeographic };
constexpr uint32_t kDirectSlotRegister = 0x7FF00;

void geographicInBar0(hosthw::storage::Medium& eeprom) {
    for (const uint32_t copy : {EepromLayout::kCapListCopyA, EepromLayout::kCapListCopyB}) {
        const uint32_t geographic = copy + EepromLayout::kGeographicOffset;
        eeprom.poke32(geographic + 4, kDirectSlotRegister);
        eeprom.poke32(geographic + 8, 1 | (3u << 8) | (8u << 16));  // direct, 32 bits, bits 8-12
    }
}

void linkByWordBefore(hosthw::storage::Medium& eeprom) {
    for (const uint32_t copy : {EepromLayout::kCapListCopyA, EepromLayout::kCapListCopyB}) {
        const uint32_t geographic = copy + EepromLayout::kGeographicOffset;
        const uint32_t next = copy + EepromLayout::kDeviceSpecificOffset;
        eeprom.poke32(geographic - 4, next & 0xFFFF0000u);
        eeprom.poke32(geographic, (eeprom.read32(geographic) & 0xFFFF0000u) | (next & 0xFFFCu) | 1u);
    }
}

struct WalkCase {
    Call call;
    Links links;
    // A call that changes the list (a write in doubt) runs each time on a driver loaded afresh over the
    // same image; a start starts the loaded one again.
    bool reload;
};

// The list's write path takes relative links only: the chain linked by the word before is walked by a start.
// A reset walks as the read again does (its after-load step reads the list again).
const WalkCase kWalkCases[] = {
    {kCalls[0], Links::kRelative, true},
    {kCalls[2], Links::kRelative, false},
    {kCalls[2], Links::kWordBefore, false},
    {kCalls[2], Links::kDirectGeographic, false},
};

class WalkRead : public WindowRegisters, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkRead, ACardThatLeavesAtAnyReadOfAWalkIsAnsweredGoneAndNoPageIsBuiltFromIt) {
    const Call& c = GetParam().call;
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    if (GetParam().links == Links::kWordBefore) linkByWordBefore(*state->eeprom());
    if (GetParam().links == Links::kDirectGeographic) geographicInBar0(*state->eeprom());
    // Every run starts from the same image, so that each walks the same copy of the list.
    const std::vector<uint8_t> image = state->eeprom()->snapshot();
    start(false, [](VirtualBasecard& made) { made.function().bar0().store(kDirectSlotRegister, 4, 7u << 8); });
    c.prepare(*this);
    const uint32_t pageBefore = card->identity()->windowPage();
    card->log().clear();
    ASSERT_EQ(c.run(*this), 0);
    const std::vector<hosthw::Access> clean = card->log().take();
    std::set<uint32_t> pages = pagesWritten(clean);
    pages.insert(pageBefore);
    const std::vector<VirtualBasecard::CutPoint> points = windowedReads(clean);
    ASSERT_GE(points.size(), 6u);
    if (GetParam().links == Links::kDirectGeographic) {
        ASSERT_TRUE(std::any_of(points.begin(), points.end(), [](const VirtualBasecard::CutPoint& p) {
            return p.offset == kDirectSlotRegister;
        })) << "the walk never read the slot in BAR 0";
    }
    for (const VirtualBasecard::CutPoint& point : points) {
        char where[64];
        std::snprintf(where, sizeof where, "the card leaves at read %llu of BAR 0 + 0x%llX",
                      static_cast<unsigned long long>(point.nth), static_cast<unsigned long long>(point.offset));
        SCOPED_TRACE(where);
        if (GetParam().reload) {
            stop();
            state->eeprom()->restore(image);
            start();
            c.prepare(*this);
        }
        const Cut cut = runCut(*this, c, point);
        ASSERT_TRUE(cut.left);
        for (const hosthw::Access& a : cut.log) {
            if (a.space == Space::kMemory && a.bar == 0 && a.write && a.offset == kPage)
                EXPECT_TRUE(a.value == cut.page || pages.count(a.value) != 0)
                    << "page written: 0x" << std::hex << a.value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, WalkRead, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             std::string name = info.param.call.name;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name + (info.param.links == Links::kRelative     ? "_relative_links"
                                           : info.param.links == Links::kWordBefore ? "_link_by_word_before"
                                                                                    : "_geographic_in_bar0");
                         });

// The board support reads the flash window (0xC0, the window control) before any walk: a card that leaves
// there fails the start itself with the card gone; the stored statuses are a start's that got that far, so
// they keep what the start before left.
TEST_F(WindowRegisters, ACardThatLeavesAtTheBoardSupportsWindowReadFailsTheStart) {
    start();
    harness.close(file);
    const nVEXAK000::nQOAPAL000::tEventDescriptor event{};
    device->suspendIO(event, 0, false);
    device->stop(event);
    card->leaveBusAt({Space::kMemory, kControl, false, 1});
    nQOAPALS100::tStatus started;
    device->start(event, started);
    const VirtualBasecard::CutProgress progress = card->cutProgress();
    card->setAccessHook(nullptr);
    card->returnToBus();
    ASSERT_TRUE(progress.left);
    EXPECT_EQ(started.getCode(), kCardGone);
    nQOAPALS100::tStatus again;
    device->start(event, again);
    EXPECT_EQ(again.getCode(), 0);
    file = *harness.open("brannic_vexak");
}

// Two readers of the list and a writer the card leaves at the list copy's program, the card back after
// the write's call, and a reset every fifth round: the readers' read agains start while the card is
// gone and end after it is back. The window control keeps its value and the page holds no all ones (the
// writes the card left may leave it at another page), and a write on the card present succeeds.
TEST_F(WindowRegisters, ReadersBesideWritesTheCardLeavesKeepTheWindowRegisters) {
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    start();
    const uint32_t control = card->identity()->windowControl();
    std::atomic<bool> done{false};
    // Each reader on its own file, opened again when a reset made it stale.
    const auto reader = [this, &done](uint32_t code) {
        hostharness::File own = *harness.open("brannic_vexak");
        while (!done.load()) {
            ioctlclient::Result result;
            if (code == codes::rfplat_getFirmwareRev) {
                rec::tIn_rfplat_getFirmwareRev in{};
                in.flashId = record(basecardId());
                rec::tOut_rfplat_getFirmwareRev out{};
                result = ioctlclient::Caller(harness, own).call(code, in, out);
            } else {
                rec::tIn_rfplat_getModuleRev in{};
                in.module = 1;
                rec::tOut_rfplat_getModuleRev out{};
                result = ioctlclient::Caller(harness, own).call(code, in, out);
            }
            if (result.status == kStaleSession) {
                harness.close(own);
                own = *harness.open("brannic_vexak");
            }
        }
        harness.close(own);
    };
    std::thread firmware(reader, codes::rfplat_getFirmwareRev);
    std::thread module(reader, codes::rfplat_getModuleRev);
    u32 current = 0x0301C000;
    for (int round = 1; round <= 30; ++round) {
        leaveAtListCopyProgram();
        programRevisions(basecardId(), ++current, 0x0200C000);
        card->identity()->eeprom().setProgramHook(nullptr);
        card->returnToBus();
        if (round % 5 == 0) resetDevice();
    }
    done.store(true);
    firmware.join();
    module.join();
    EXPECT_EQ(card->identity()->windowControl(), control);
    EXPECT_NE(card->identity()->windowPage(), 0xFFFFFFFFu);
    EXPECT_EQ(programRevisions(basecardId(), ++current, 0x0200C000), 0);
    int32_t code = 0;
    EXPECT_EQ(revisions(basecardId(), &code), std::make_pair(current, u32{0x0200C000}));
    EXPECT_EQ(code, 0);
    rec::tIn_rfplat_getModuleRev in{};
    in.module = 1;
    rec::tOut_rfplat_getModuleRev out{};
    EXPECT_EQ(call(codes::rfplat_getModuleRev, in, out).status, 0);
    EXPECT_NE(out.revision, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace window_registers_gone_test
}  // namespace calibration_test
