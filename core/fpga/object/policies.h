// The FPGA sessions' policies of one device: whether the FPGA may be (re)programmed, whether a
// personality being configured is already loaded (by the signature the loaded logic reports), and the
// flash-download progress flag.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/platform/alloc.h"
#include "core/platform/presence.h"
#include "core/platform/status.h"

namespace qokova {

using nQOAPALS100::tStatus;

class BoardVyx3;

// Up to four words.
struct Signature {
    static constexpr u32 kMaxWords = 4;
    u32 words[kMaxWords];
    u32 count;

    Signature() : words{0, 0, 0, 0}, count(0) {}
    Signature(const u32* source, u64 n);
    bool equals(const Signature& other) const;
    // The value a loaded logic may report to match any expected signature.
    bool isPlaceholder() const;
    // Read matches expected: equal, or the placeholder.
    static bool matches(const Signature& expected, const Signature& read) {
        return read.equals(expected) || read.isPlaceholder();
    }
};

constexpr u32 kPlaceholderSignature[Signature::kMaxWords] = {0x51C0FFEE, 0x0DDBA11, 0xFEEDF00D, 0x5EEDED00};

enum FpgaDownloadReason : u32 { kDownloadForConfigure = 0, kDownloadRequested = 1 };

// The in-use status a refusal reports: the personality's own when it is an error code, else the default
// (a value of 0 or above would make a refusal silent).
inline i32 refusalStatus(i32 inUseStatus) {
    return inUseStatus < 0 ? inUseStatus : kStatusFpgaInUse;
}

class FpgaDownloadPolicySingleFpgaSession : public nQOAPALS100::tHeapObject {
  public:
    FpgaDownloadPolicySingleFpgaSession(const i32* personalityCount, const i32* inUseStatus)
        : personalityCount_(personalityCount), inUseStatus_(inUseStatus) {}
    virtual ~FpgaDownloadPolicySingleFpgaSession() {}
    // Reason 0 (a configure's download): no personality configured. Reason 1 (a session's requested
    // download): none configured, or the caller holds the only one (callerPersonalities: how many the
    // caller holds; reason 0 reads it not). A refusal sets the in-use status.
    virtual bool isDownloadAllowed(u32 reason, i32 callerPersonalities, tStatus& status) const;

  private:
    const i32* personalityCount_;
    const i32* inUseStatus_;
};

class DownloadToFlashProgressCheckerSimple : public nQOAPALS100::tHeapObject {
  public:
    DownloadToFlashProgressCheckerSimple() : inProgress_(false) {}
    virtual ~DownloadToFlashProgressCheckerSimple() {}
    virtual bool isDownloadToFlashInProgress() const { return inProgress_; }
    void setInProgress(bool inProgress) { inProgress_ = inProgress; }

  private:
    bool inProgress_;
};

class SignatureRegisterCommon : public nQOAPALS100::tHeapObject {
  public:
    explicit SignatureRegisterCommon(kernel::IIoAccessor* window) : window_(window), offset_(0xFFFFFFFF) {}
    virtual ~SignatureRegisterCommon() {}
    // The one register read four times. An offset whose four bytes leave the window: -52005, no read.
    // A word of all ones may be part of a bitfile's signature, and is also what a card gone from the bus
    // answers: it is taken only once presence says the card answers (-52018 otherwise).
    virtual Signature readSignature(tStatus& status);
    // The same at another offset, which stays unset: a check before the offset is replaced.
    Signature readSignatureAt(u32 offset, tStatus& status);
    void setOffset(u32 offset) { offset_ = offset; }
    u32 getOffset() const { return offset_; }
    // What confirms a word of all ones (null: nothing does, and all ones is no answer).
    void setPresence(const nVEXAK000::iDevicePresence* presence) { presence_ = presence; }

  private:
    kernel::IIoAccessor* window_;
    u32 offset_;
    const nVEXAK000::iDevicePresence* presence_ = nullptr;
};

class OpenFpgaSessionPolicyCommon : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kFlagTakeProgrammed = 0x2000000;
    static constexpr u32 kFlagForceDownload = 0x20000000;

    OpenFpgaSessionPolicyCommon(FpgaDownloadPolicySingleFpgaSession* download,
                                SignatureRegisterCommon* signature, BoardVyx3* board)
        : download_(download), signature_(signature), board_(board) {}
    virtual ~OpenFpgaSessionPolicyCommon() {}
    virtual bool isOpenAllowed(u32 flags, const Signature& expected, bool* downloadNeeded, tStatus& status);
    // With the signature read at signatureOffset instead of the register's: a configure asks before it
    // replaces anything.
    bool isOpenAllowedAt(u32 flags, const Signature& expected, u32 signatureOffset, bool* downloadNeeded,
                         tStatus& status);

  private:
    FpgaDownloadPolicySingleFpgaSession* download_;
    SignatureRegisterCommon* signature_;
    BoardVyx3* board_;
};

}  // namespace qokova
