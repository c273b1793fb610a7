// The time-measurement command control end to end: found in the discovered tree, driving the virtual
// engine through the register port.
#include <gtest/gtest.h>

#include <cstring>

#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/ifw/tdc_command_control.h"
#include "ifw_fixture.h"

namespace ifwtest {
namespace {

using hosthw::ifw::DirectoryData;
using hosthw::ifw::DirectoryEntry;
using hosthw::ifw::TimeMeasurementEngine;
using qoftdc::CommandControl;
using qoftdc::CommandControlTraits;

// Installs the standard layout, opens the port and discovers the tree. It keeps the uid 108
// context under engine 2401 as engine for the tests.
class Tdc : public PortBench {
  protected:
    void SetUp() override {
        PortBench::SetUp();
        // The layout goes into the space before makePort, so the port and discovery see its
        // blocks.
        layout = hosthw::ifw::installStandardLayout(space);
        ASSERT_EQ(makePort(), 0);
        discover();
    }
    void discover() {
        tStatus status;
        map.reset(new (status, true) qoifw::SubsystemMap(port.get(), status));
        ASSERT_EQ(status.getCode(), 0);
        root = map->getContext(0, status);
        ASSERT_EQ(status.getCode(), 0);
        // The acquisition engine is uid 2401 (2400 is the generation engine).
        const qoifw::ContextInterface* acquisition = root->getChild(2401, 0, status);
        // If 2401 is missing, engine stays null rather than calling through a null pointer.
        engine = acquisition != nullptr ? acquisition->getChild(108, 0, status) : nullptr;
    }
    // Checks the constructor status against expected and returns the control even when
    // construction failed.
    CorePtr<CommandControl> make(const qoifw::ContextInterface* context, i64 expected) {
        tStatus status;
        CorePtr<CommandControl> control(new (status, true) CommandControl(context, port.get(), status));
        EXPECT_EQ(status.getCode(), expected);
        return control;
    }

    hosthw::ifw::StandardLayout layout;
    CorePtr<qoifw::SubsystemMap> map;
    const qoifw::ContextInterface* root = nullptr;
    const qoifw::ContextInterface* engine = nullptr;
};

TEST_F(Tdc, ReadsItsTraitsOnceAtConstruction) {
    auto& options = layout.acquisitionTdc->options();
    // The capability words are read from registers 6 to 9 at construction, so they must be set
    // before make.
    options.capabilities[0] = 0x1111111122222222ull;
    options.capabilities[1] = 0x3333333344444444ull;
    options.capabilities[2] = 0x5555555566666666ull;
    options.capabilities[3] = 0x7777777788888888ull;
    auto control = make(engine, 0);
    EXPECT_EQ(layout.acquisitionTdc->registerReads(), (std::vector<uint64_t>{6, 7, 8, 9}));
    CommandControlTraits traits{};
    traits.size = 48;
    traits.structVersion = 1;
    tStatus status;
    control->getTraits(&traits, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(traits.version, 1u);
    EXPECT_EQ(traits.oldestVersion, 0u);
    // Words 6 to 8 are split into 32-bit halves: 0x1111111122222222 gives high 0x11111111 and low
    // 0x22222222. Word 9 is kept whole.
    EXPECT_EQ(traits.word6High, 0x11111111u);
    EXPECT_EQ(traits.word6Low, 0x22222222u);
    EXPECT_EQ(traits.word7Low, 0x44444444u);
    EXPECT_EQ(traits.word8High, 0x55555555u);
    EXPECT_EQ(traits.word9, 0x7777777788888888ull);
    EXPECT_EQ(control->getUid(), 108);
}

TEST_F(Tdc, TraitsRecordsAnnounceTheirLayout) {
    auto control = make(engine, 0);
    tStatus null;
    control->getTraits(nullptr, null);
    EXPECT_EQ(null.getCode(), -52005);
    CommandControlTraits traits;
    // Filling the record with 0xAB shows whether a refused call wrote anything into it.
    std::memset(&traits, 0xAB, sizeof traits);
    traits.size = 48;
    traits.structVersion = 2;
    tStatus version;
    control->getTraits(&traits, version);
    // Only size 48 with structVersion 1 is accepted: structVersion 2 gives -52002, and size 40
    // gives -52019.
    EXPECT_EQ(version.getCode(), -52002);
    traits.size = 40;
    traits.structVersion = 1;
    tStatus size;
    control->getTraits(&traits, size);
    EXPECT_EQ(size.getCode(), -52019);
    EXPECT_EQ(traits.word9, 0xABABABABABABABABull);  // nothing copied

    qoftdc::FTDCTraits ftdc{{1, 2, 3, 4}};
    uint32_t buffer[4] = {0, 0, 0, 0};
    tStatus small;
    // Four uint32 words need 16 bytes, so 15 is refused with -52005.
    ftdc.copyTo(buffer, 15, small);
    EXPECT_EQ(small.getCode(), -52005);
    tStatus ok;
    ftdc.copyTo(buffer, 16, ok);
    EXPECT_EQ(buffer[3], 4u);
}

TEST_F(Tdc, StrobesAndAMeasurementEndToEnd) {
    auto& options = layout.acquisitionTdc->options();
    options.doneAfterReads = 3;
    options.first = 0x0000000020000000ull;   // 1.0
    options.second = 0x0000000F00000000ull;  // 120.0
    options.third = 0xFEEDFACECAFEBEEFull;
    auto control = make(engine, 0);
    tStatus status;
    // Each pulse raises its strobe and then lowers it: command 1 writes {1,1},{1,0} and command 0
    // writes {0,1},{0,0}.
    control->pulseCommand1(status);
    control->pulseCommand0(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(layout.acquisitionTdc->strobes(),
              (std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}, {1, 0}, {0, 1}, {0, 0}}));
    // Every strobe write waits for completion.
    for (const auto& e : space.log())
        if (!e.read) EXPECT_TRUE(e.wait);

    qofxptype::Number first, second;
    u64 third = 0;
    control->readMeasurement(100, first, second, third, status);
    EXPECT_EQ(status.getCode(), 0);
    // With doneAfterReads 3, the done flag is read four times before the measurement is taken.
    EXPECT_EQ(layout.acquisitionTdc->doneReads(), 4u);
    const qofxptype::Configuration timeFormat(false, 36, 7);
    EXPECT_EQ(first, qofxptype::Number(0x20000000, timeFormat));
    // 0xF00000000 is 120 × 2^29 and 0x20000000 is 2^29, so 2^29 stands for 1.0 in this format, and
    // scaling by 1000 gives 120000.
    EXPECT_EQ(second, qofxptype::Number(0xF00000000ull, timeFormat));
    EXPECT_EQ(third, 0xFEEDFACECAFEBEEFull);
    tStatus ps;
    EXPECT_EQ(qofxptype::toScaledInteger(second, 1000, ps), 120000);

    control->pulseCommand0Alternate(status);
    // The alternate pulse adds two more strobe writes, for six in all.
    EXPECT_EQ(layout.acquisitionTdc->strobes().size(), 6u);
}

TEST_F(Tdc, AMeasurementThatNeverCompletesTimesOut) {
    layout.acquisitionTdc->options().neverDone = true;
    auto control = make(engine, 0);
    const qofxptype::Number kept(77, qofxptype::Configuration(true, 8, 8));
    qofxptype::Number first = kept, second = kept;
    u64 third = 99;
    tStatus status;
    control->readMeasurement(5, first, second, third, status);
    // A timeout gives -52007. third is zeroed, while first and second keep their earlier values.
    EXPECT_EQ(status.getCode(), -52007);
    EXPECT_EQ(third, 0u);
    EXPECT_EQ(first, kept);
    EXPECT_EQ(second, kept);
    // Registers 3 to 5 are not read after the failure.
    for (uint64_t reg : layout.acquisitionTdc->registerReads()) EXPECT_TRUE(reg == 2 || reg >= 6) << reg;
}

TEST_F(Tdc, OnlyTheLow32BitsOfTheDoneFlagCount) {
    // The low 32 bits are 1, so the flag reads as done on the first poll even with a zero timeout.
    layout.acquisitionTdc->options().doneValue = (uint64_t{1} << 32) + 1;
    auto control = make(engine, 0);
    qofxptype::Number first, second;
    u64 third = 0;
    tStatus status;
    control->readMeasurement(0, first, second, third, status);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(Tdc, TimeOutsThatCannotBeTurnedIntoMicrosecondsAreRefused) {
    auto control = make(engine, 0);
    // -1, one above kMaxTimeoutMs and 0x7FFFFFFF are refused with -52005 before anything is read,
    // so third keeps 5. kMaxTimeoutMs itself is accepted below.
    for (i32 timeout : {-1, CommandControl::kMaxTimeoutMs + 1, 0x7FFFFFFF}) {
        qofxptype::Number first, second;
        u64 third = 5;
        tStatus status;
        control->readMeasurement(timeout, first, second, third, status);
        EXPECT_EQ(status.getCode(), -52005) << timeout;
        EXPECT_EQ(third, 5u);
    }
    qofxptype::Number first, second;
    u64 third = 0;
    tStatus status;
    control->readMeasurement(CommandControl::kMaxTimeoutMs, first, second, third, status);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(Tdc, ContextsThatAreNotTimeMeasurementEnginesAreRefused) {
    tStatus status;
    // Context 700 under the generation engine is not a uid 108 context and is refused with -52003.
    make(root->getChild(2400, 0, status)->getChild(700, 0, status), -52003);
}

TEST_F(Tdc, EnginesOfVersionZeroAndTooNewEngines) {
    // A directory of one engine of version 0, then of one whose oldest compatible version is 2.
    for (const auto& [version, oldest, code] :
         {std::tuple<uint64_t, uint64_t, i64>{0, 0, 0}, {3, 2, qoifw::kStatusRequesterTooOld}}) {
        space.clearBlocks();
        auto* tdc = space.add(1, 0x100, 0x100, std::make_unique<TimeMeasurementEngine>());
        DirectoryData d;
        DirectoryEntry e;
        e.subsystemId = 1;
        e.contexts.push_back({108, version, oldest, 0, 0, 0x100});
        d.entries.push_back(e);
        space.setDirectory(d);
        // Rediscovery replaces the map, so root becomes the single uid 108 context, which is
        // passed straight to make.
        discover();
        auto control = make(root, code);
        if (code == 0) {
            // A version-0 engine reads no registers at construction, so its traits come back as
            // zeros.
            EXPECT_TRUE(tdc->registerReads().empty());
            CommandControlTraits traits{};
            traits.size = 48;
            traits.structVersion = 1;
            tStatus status;
            control->getTraits(&traits, status);
            EXPECT_EQ(traits.version, 0u);
            EXPECT_EQ(traits.word6High | traits.word6Low | traits.word9, 0u);
        }
    }
}

}  // namespace
}  // namespace ifwtest
