/*
 * Implements the checks that decide whether an FPGA session may open and whether the FPGA may be
 * reprogrammed. isOpenAllowedAt first asks the board whether the FPGA is programmed. It then
 * either trusts the flags or reads the loaded logic's signature through SignatureRegisterCommon
 * and compares it with the expected one. When the logic is not loaded, it asks
 * FpgaDownloadPolicySingleFpgaSession whether a download for a configure may go ahead. The
 * download policy reads the personality count and in-use status through pointers, so it always
 * sees the owner's current values.
 */
#include "core/fpga/object/policies.h"

#include "core/fpga/board/board_vyx3.h"
#include "core/platform/codes/platform_codes.h"

namespace qokova {

// Copies at most kMaxWords words: n = 6 gives count 4 and ignores the rest; n = 2 copies two words
// and leaves words 2 and 3 at zero.
Signature::Signature(const u32* source, u64 n) : words{0, 0, 0, 0}, count(0) {
    count = static_cast<u32>(n < kMaxWords ? n : kMaxWords);
    for (u32 i = 0; i < count; ++i) words[i] = source[i];
}

bool Signature::equals(const Signature& other) const {
    // Signatures of different lengths never match, and only the first count words are compared.
    if (count != other.count) return false;
    for (u32 i = 0; i < count; ++i)
        if (words[i] != other.words[i]) return false;
    return true;
}

bool Signature::isPlaceholder() const {
    // Only a full four-word signature can be the placeholder.
    if (count != kMaxWords) return false;
    for (u32 i = 0; i < kMaxWords; ++i)
        if (words[i] != kPlaceholderSignature[i]) return false;
    return true;
}

// A requested download replaces the image under every session that holds a personality: it is the
// caller's to ask only when no other session holds one (the only session that configured a
// personality); the count's rule (at most one) stays, so a session that holds two is refused as well.
bool FpgaDownloadPolicySingleFpgaSession::isDownloadAllowed(u32 reason, i32 callerPersonalities,
                                                            tStatus& status) const {
    // An already fatal status refuses without touching the status.
    if (status.isFatal()) return false;
    const i32 count = *personalityCount_;
    // Reason 1 with count 1 is allowed only when the caller holds that one personality:
    // callerPersonalities 1 is allowed, 0 or 2 is refused. Reason 0 with count 1 is always
    // refused, and any other reason value is refused.
    const bool allowed =
        (reason == kDownloadForConfigure && count == 0) ||
        (reason == kDownloadRequested && (count == 0 || (count == 1 && callerPersonalities == 1)));
    if (!allowed) QO_SET_STATUS(status, refusalStatus(*inUseStatus_));
    return allowed;
}

Signature SignatureRegisterCommon::readSignature(tStatus& status) {
    return readSignatureAt(offset_, status);
}

Signature SignatureRegisterCommon::readSignatureAt(u32 offset, tStatus& status) {
    Signature signature;
    // The count is four even on the early returns, so a failed read yields four zero words rather
    // than an empty signature.
    signature.count = Signature::kMaxWords;
    if (status.isFatal()) return signature;
    // Widened to 64 bits so an offset near the top, such as the unset 0xFFFFFFFF, cannot wrap past
    // the check.
    if (u64{offset} + 4 > window_->getSize()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return signature;
    }
    window_->readBlock(offset, signature.words, sizeof(signature.words), 4, 0, status);
    // Only the first all-ones word triggers the presence check; its verdict goes into the status,
    // and the signature is returned either way.
    for (const u32 word : signature.words) {
        if (word != 0xFFFFFFFF) continue;
        nVEXAK000::deviceAnswered(word, presence_, status, "The personality's signature");
        break;
    }
    return signature;
}

bool OpenFpgaSessionPolicyCommon::isOpenAllowed(u32 flags, const Signature& expected, bool* downloadNeeded,
                                                tStatus& status) {
    return isOpenAllowedAt(flags, expected, signature_->getOffset(), downloadNeeded, status);
}

bool OpenFpgaSessionPolicyCommon::isOpenAllowedAt(u32 flags, const Signature& expected, u32 signatureOffset,
                                                  bool* downloadNeeded, tStatus& status) {
    *downloadNeeded = false;
    bool loaded = false;
    // The programmed check runs only on a non-fatal status; an unprogrammed FPGA leaves loaded
    // false without reading the signature.
    if (!status.isFatal() && board_->isFpgaProgrammed(status) && !status.isFatal()) {
        // When both flags are set, taking the programmed logic wins over forcing a download.
        if ((flags & kFlagTakeProgrammed) != 0) {
            loaded = true;
        } else if ((flags & kFlagForceDownload) != 0) {
            loaded = false;
        } else {
            const Signature read = signature_->readSignatureAt(signatureOffset, status);
            loaded = !status.isFatal() && Signature::matches(expected, read);
        }
    }
    if (status.isFatal()) return false;
    if (loaded) return true;
    *downloadNeeded = true;
    // A configure's download ignores the caller's personality count, so 0 is passed.
    const bool allowed = download_->isDownloadAllowed(kDownloadForConfigure, 0, status);
    // Ensures a refusal always carries a status, even when the policy left none.
    if (!allowed && !status.isFatal()) QO_SET_STATUS(status, kStatusFpgaInUse);
    // A fatal status never reports a download as needed.
    if (status.isFatal()) {
        *downloadNeeded = false;
        return false;
    }
    return allowed;
}

}  // namespace qokova
