// A personality's signature may hold words of all ones, which is also what a card gone from the bus
// answers. A configure that finds such a signature loaded takes it only while the card answers: a card
// that left after the done bits answered is no personality already loaded (-52018), and nothing is
// configured on it.
#include "tests/fpga/e2e_fixture.h"
#include "tests/hw/reads_all_ones.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace signature_gone {
namespace {

constexpr int32_t kHardwareCheckFailed = -52018;
constexpr std::array<uint32_t, 4> kAllOnes = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

class SignatureGone : public FpgaEndToEnd {
  protected:
    void TearDown() override {
        if (card != nullptr) card->clearFaults();
        FpgaEndToEnd::TearDown();
    }
    static uint64_t signatureOffset() {
        return hosthw::fpga::HostFpga::kWindowOffset + hosthw::VirtualBasecard::kPersonalityOffset +
               hosthw::fpga::PersonalityBlock::kSignature;
    }
    // Reads of the done bits in the log before the first read of the signature.
    size_t doneBitReadsBeforeTheSignature() {
        size_t reads = 0;
        for (const hosthw::Access& access : card->log().take()) {
            if (access.bar != 0 || access.write) continue;
            if (access.offset == signatureOffset()) return reads;
            if (access.offset == hosthw::fpga::HostFpga::kDoneBits) ++reads;
        }
        return SIZE_MAX;
    }
};

TEST_F(SignatureGone, ASignatureOfAllOnesIsTakenWhileTheCardAnswers) {
    auto& a = open();
    auto& b = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kAllOnes, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    card->log().clear();
    ASSERT_EQ(configure(b, kAllOnes, &downloaded), 0);
    EXPECT_FALSE(downloaded);
    EXPECT_NE(doneBitReadsBeforeTheSignature(), SIZE_MAX);
}

TEST_F(SignatureGone, ACardGoneAfterItsDoneBitsAnsweredHasNoSignatureOfAllOnesLoaded) {
    auto& a = open();
    auto& b = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kAllOnes, &downloaded), 0);
    // The done bits of b's configure answer up to its read of the signature, then the card is gone.
    card->log().clear();
    ASSERT_EQ(configure(b, kAllOnes, &downloaded), 0);
    const size_t answered = doneBitReadsBeforeTheSignature();
    ASSERT_NE(answered, SIZE_MAX);
    auto& c = open();
    hosthw::FaultRule gone = hwtest::readsAllOnes(hosthw::fpga::HostFpga::kDoneBits);
    gone.skip = answered;
    card->injectFault(gone);
    downloaded = true;
    EXPECT_EQ(configure(c, kAllOnes, &downloaded), kHardwareCheckFailed);
    EXPECT_FALSE(downloaded);
    card->clearFaults();
    EXPECT_EQ(configure(c, kAllOnes, &downloaded), 0);
    EXPECT_FALSE(downloaded);
}

}  // namespace
}  // namespace signature_gone
}  // namespace fpgadevicetest
