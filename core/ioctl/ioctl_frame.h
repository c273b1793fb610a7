// What the generated decoders and unmarshallers need from the device layer around them: the brackets
// taken around each call (entry guard, device-core entry, FPGA frames) and the device core's answer to
// codes no decoder knows. The device layer implements iIoctlFrame; the decoders only call it.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

namespace nQOAPAL000 {
// The open file's event descriptor, defined by the driver-entry layer. The decoders never look inside
// it: they hand it on to the frame and to the implementations.
struct tEventDescriptor;
}  // namespace nQOAPAL000

// The context every implementation receives, defined with the device. Passed through as a pointer.
class IoctlCollection;

namespace nIoctl {

enum class tBracketKind : u8 {
    kGuard,         // entry guard: device lock, core entry, level gate, session check, optional binding
    kGuardReduced,  // device lock and core entry only
    kCore,          // core entry only
    kLockCore,      // device lock, then core entry
    kFpga,          // FPGA-session check, then core entry
    kLockFpga,      // device lock, core entry, then FPGA-session check
    kSession,       // FPGA-session check only; the implementation enters the core itself
    kLockSession,   // device lock, then FPGA-session check
};

struct tBracket {
    tBracketKind kind;
    u8 level;           // driver status level of a guard (0 to 4)
    bool bindListMode;  // guard binds the call to the session's list-mode session
};

// What a bracket took, kept on the unmarshaller's stack from enter to leave. The frame lays its own
// objects into the storage (an entry guard fits in four words); the decoders never read it.
struct tBracketState {
    static constexpr u64 kStorageBytes = 64;
    alignas(16) unsigned char storage[kStorageBytes];
};

class iIoctlFrame : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iIoctlFrame();
    // Takes the bracket. A status that already holds an error takes nothing. A bracket that is
    // refused leaves its error in status; leaveBracket is called in every case.
    virtual void enterBracket(const nQOAPAL000::tEventDescriptor& event, tBracket bracket,
                              tBracketState& state, nQOAPALS100::tStatus& status) = 0;
    // Releases, in reverse order, exactly what enterBracket took.
    virtual void leaveBracket(const nQOAPAL000::tEventDescriptor& event, tBracket bracket,
                              tBracketState& state) = 0;
    // A code the decoder does not serve: the device core's ioControl. The default answers -52002
    // with no bytes, as the basecard's device core does.
    virtual u64 ioControl(const nQOAPAL000::tEventDescriptor& event, u32 code, const void* in, u64 inSize,
                          void* out, u64 outSize, nQOAPALS100::tStatus& status);
};

// Copies an input record in from user space; false (the translated copy error set) on failure.
bool copyIoctlInBuffer(void* record, const void* userIn, u64 size, nQOAPALS100::tStatus& status);

// Seeds a call's fresh status from the caller's status at the end of the input record: an error makes
// every later step return at once, a warning stays unless an error replaces it.
void seedCallStatus(nQOAPALS100::tStatus& call, i32 callerStatus);

// The low 32 bits of a call's status code, as the output record carries it.
inline i32 recordStatus(const nQOAPALS100::tStatus& call) {
    return static_cast<i32>(static_cast<u32>(static_cast<u64>(call.getCode()) & 0xFFFFFFFFu));
}

// The output record of a call that writes it back itself, as its last step, so that a call that
// changed state can take its acts back when the caller cannot be told (the record is not the caller's
// memory). The unmarshaller copies the record again only when the call did not, or when the call's
// status changed since.
class tAnswerRecord {
  public:
    tAnswerRecord(void* userOut, void* record, u64 size, i32* recordStatusField)
        : userOut_(userOut), record_(record), size_(size), status_(recordStatusField) {}
    tAnswerRecord(const tAnswerRecord&) = delete;
    tAnswerRecord& operator=(const tAnswerRecord&) = delete;

    // Copies the record with the call's status in it; a copy that fails puts -52005 in call. Nothing
    // when call already holds an error.
    void write(nQOAPALS100::tStatus& call);
    // As write, with answer's status in the record (an answer known before the call's last act).
    void write(const nQOAPALS100::tStatus& answer, nQOAPALS100::tStatus& call);
    // Whether the caller holds the record with call's status.
    bool written(const nQOAPALS100::tStatus& call) const {
        return written_ && writtenStatus_ == recordStatus(call);
    }

  private:
    void* userOut_;
    void* record_;
    u64 size_;
    i32* status_;
    bool written_ = false;
    i32 writtenStatus_ = 0;
};

}  // namespace nIoctl
}  // namespace nVEXAK000

// Copies an output record to user space; any failure of the copy sets -52005 on status.
void nQOAPAL200_copyIoctlOutBufferForCodegen(void* userOut, const void* record, u64 size,
                                             nQOAPALS100::tStatus* status);
