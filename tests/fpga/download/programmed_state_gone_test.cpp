// Whether the FPGA is programmed is read from the bridge's done bits: on a card gone from the bus they
// read all ones, which is no answer, never "programmed". A client's read of the programmed state fails
// (-52018), and so does a configure that takes the image already programmed.
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace programmed_state_gone {
namespace {

constexpr int32_t kHardwareCheckFailed = -52018;
constexpr uint32_t kProgrammed = 48;
constexpr uint32_t kTakeProgrammed = 0x2000000;
constexpr uint32_t kFlagsOffset = 24;  // in the personality's common buffer

class ProgrammedStateGone : public FpgaEndToEnd {
  protected:
    void TearDown() override {
        if (virtualCard != nullptr) virtualCard->returnToBus();
        FpgaEndToEnd::TearDown();
    }
    int32_t readProgrammed(const hostharness::File& file, uint32_t* value) {
        U32Status attribute{kProgrammed, 0}, out{};
        const int32_t status = call(file, kGetAttribute32, attribute, out);
        *value = out.value;
        return status;
    }
};

TEST_F(ProgrammedStateGone, TheProgrammedStateOfACardGoneIsNoAnswer) {
    auto& file = open();
    uint32_t programmed = 9;
    virtualCard->leaveBus();
    EXPECT_EQ(readProgrammed(file, &programmed), kHardwareCheckFailed) << "answered " << programmed;
}

TEST_F(ProgrammedStateGone, AConfigureTakingTheProgrammedImageRefusesACardGone) {
    auto& file = open();
    const auto deployment = hosthw::VirtualBasecard::deployment(kSignatureA);
    UserMemory common(kPage);
    std::memcpy(common.data(), deployment.commonBuffer.data(), deployment.commonBuffer.size());
    std::memcpy(common.data() + kFlagsOffset, &kTakeProgrammed, sizeof kTakeProgrammed);
    virtualCard->leaveBus();
    bool downloaded = false;
    EXPECT_EQ(configure(file, kSignatureA, &downloaded, 0xFFFFFFFF,
                        [&](ConfigureIn& in) { in.personality = common.address(); }),
              kHardwareCheckFailed);
    EXPECT_FALSE(downloaded);
}

}  // namespace
}  // namespace programmed_state_gone
}  // namespace fpgadevicetest
