// LO configuration group: array requests and messages through the composite manager (message group 3);
// the LO-specific queries are answered here without hardware, the LO synthesizers being driven by the
// LO message group.
#include "core/ioctl/config_ioctl.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/ioctl/request_blocks.h"
#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

using namespace nIoctlBodies;
using ConfigV1ki::CheckStatusContext;

namespace {
// Message group handed to the shared sendMessage body. The RF group passes 2 to the same body, so
// this constant alone keeps LO messages apart from RF ones.
constexpr u32 kLoGroup = 3;

// Sets not-supported only while the status holds no fatal error, so an error raised earlier in the
// call stays the one the caller sees.
void refuse(tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

// Every listed LO reports good: zero results (and zeroed contexts) written back.
void answerGood(const tEventDescriptor& e, u64 ids, u32 idCount, u32 resultSize, u64 results, bool contexts,
                u32 contextSize, u64 contextArray, tStatus& status) {
    // Checks that resultSize bytes can hold idCount i32 answers. With idCount 4 and resultSize 12,
    // 12 / 4 = 3 is below 4, so the status gets buffer-too-small and nothing is copied or written.
    if (!fits(idCount, resultSize, sizeof(i32), status)) return;
    // Contexts are size-checked only when asked for. checkStatus passes a contextSize of 0, which
    // would fail this test for any nonzero count.
    if (contexts && !fits(idCount, contextSize, sizeof(CheckStatusContext), status)) return;
    // The ids are copied in although no answer depends on them. A count above
    // cbak::kMaxMessageIds, or a read failing through the status, turns every later step into a
    // no-op, because tBlock and writeTo both return on a fatal status.
    tArrayIn<u32> list(e, ids, idCount, cbak::kMaxMessageIds, status);
    // tBlock zeroes the block when it allocates it, so each of the idCount answers is 0, the good
    // result, with no write loop.
    tBlock<i32> answers(idCount, cbak::kMaxMessageIds, status);
    // With contexts off the count is 0. tBlock still allocates one element, but writeTo skips a
    // zero-count block, so nothing reaches contextArray.
    tBlock<CheckStatusContext> context(contexts ? idCount : 0, cbak::kMaxMessageIds, status);
    // Writes idCount * 4 bytes to the caller's results address, and only if no step before it set
    // a fatal status.
    answers.writeTo(e, results, status);
    if (contexts) context.writeTo(e, contextArray, status);
}
}  // namespace

// Uses the same shared body as the RF group and differs only in the group number. The ids and
// messageType pass through unchanged.
void tLOConfigV1IoctlImpl::LOConfigV1_sendMessage(IoctlCollection* c, const tEventDescriptor& e, u32 instance,
                                                  u64 ids, u32 idCount, u32 messageType, tStatus& status) {
    tConfigBodies::sendMessage(c, e, kLoGroup, instance, ids, idCount, messageType, status);
}

// Answered without a call: the caller's status comes back as it was.
void tLOConfigV1IoctlImpl::LOConfigV1_setSynthConfiguration(IoctlCollection*, const tEventDescriptor&,
                                                            const u32 (&)[7], tStatus&) {}
void tLOConfigV1IoctlImpl::LOConfigV1_setSynthOutputEnable(IoctlCollection*, const tEventDescriptor&,
                                                           const u32 (&)[3], tStatus&) {}
// Waiting does nothing here, which matches isSettled below reporting settled at once.
void tLOConfigV1IoctlImpl::LOConfigV1_waitUntilSettled(IoctlCollection*, const tEventDescriptor&, const u32 (&)[4],
                                                       tStatus&) {}

// Switch settings go to the shared body with no group number, the same call the RF group makes.
void tLOConfigV1IoctlImpl::LOConfigV1_setSwitches(IoctlCollection* c, const tEventDescriptor& e, u64 settings,
                                                  u32 count, tStatus& status) {
    tConfigBodies::setSwitches(c, e, settings, count, status);
}

void tLOConfigV1IoctlImpl::LOConfigV1_setFilters(IoctlCollection* c, const tEventDescriptor& e, u64 settings,
                                                 u32 count, tStatus& status) {
    tConfigBodies::setFilters(c, e, settings, count, status);
}

void tLOConfigV1IoctlImpl::LOConfigV1_setGains(IoctlCollection* c, const tEventDescriptor& e, u64 settings,
                                               u32 count, tStatus& status) {
    // Returns before the session lookup, so no client id is fetched once the status holds an
    // error.
    if (status.isFatal()) return;
    // Gains carry the client id of the session behind the event. The reservable setters below take
    // the clientId the caller passes instead.
    tConfigBodies::setGains(c, e, settings, count, c->getSessionClientId(e), status);
}

void tLOConfigV1IoctlImpl::LOConfigV1_setReservableFilters(IoctlCollection* c, const tEventDescriptor& e,
                                                           u64 settings, u32 count, u32 clientId,
                                                           tStatus& status) {
    tConfigBodies::setReservableFilters(c, e, settings, count, clientId, status);
}

void tLOConfigV1IoctlImpl::LOConfigV1_setReservableSwitches(IoctlCollection* c, const tEventDescriptor& e,
                                                            u64 settings, u32 count, u32 clientId,
                                                            tStatus& status) {
    tConfigBodies::setReservableSwitches(c, e, settings, count, clientId, status);
}

// The answer of these is whether the guard passed at level 3.
void tLOConfigV1IoctlImpl::LOConfigV1_setSettlingAfterIO(IoctlCollection*, const tEventDescriptor&,
                                                         const u32 (&)[3], tStatus&) {}
void tLOConfigV1IoctlImpl::LOConfigV1_setSettlingAfterLock(IoctlCollection*, const tEventDescriptor&,
                                                           const u32 (&)[3], tStatus&) {}
// The type argument is not read. The platform-service check, by contrast, hands its type to the
// collection.
void tLOConfigV1IoctlImpl::LOConfigV1_checkInitializationStatus(IoctlCollection*, const tEventDescriptor&, u32,
                                                                tStatus&) {}
void tLOConfigV1IoctlImpl::LOConfigV1_setEnable(IoctlCollection*, const tEventDescriptor&, const u32 (&)[3],
                                                tStatus&) {}

// Writes 0 through value without looking at the status, so value must point to writable storage
// even after an earlier failure.
void tLOConfigV1IoctlImpl::LOConfigV1_reserveSwitch(IoctlCollection*, const tEventDescriptor&, const u32 (&)[3],
                                                    u32* value, tStatus&) {
    *value = 0;
}

void tLOConfigV1IoctlImpl::LOConfigV1_releaseSwitch(IoctlCollection*, const tEventDescriptor&, const u32 (&)[3],
                                                    u32* value, tStatus&) {
    *value = 0;
}

// Reports settled without consulting anything: the selector array is not read and the answer is a
// single byte 1.
void tLOConfigV1IoctlImpl::LOConfigV1_isSettled(IoctlCollection*, const tEventDescriptor& e, const u64 (&)[1],
                                                u64 result, tStatus& status) {
    if (status.isFatal()) return;
    const u8 settled = 1;
    // A one-byte copy to the caller's result address. A failed copy shows up in the status.
    nQOAPAL000::tUserBuffer(e, reinterpret_cast<const void*>(result), 1).write(0, &settled, 1, status);
}

// Answers 0, which is consistent with isSettled reporting 1 and waitUntilSettled doing nothing.
// The status is never touched.
void tLOConfigV1IoctlImpl::LOConfigV1_shouldWaitUntilSettledInKernel(IoctlCollection*, const tEventDescriptor&,
                                                                     const u32 (&)[2], u8* answer, tStatus&) {
    *answer = 0;
}

void tLOConfigV1IoctlImpl::LOConfigV1_configureSettlingIrq(IoctlCollection*, const tEventDescriptor&,
                                                           const u32 (&)[3], tStatus& status) {
    refuse(status);
}

void tLOConfigV1IoctlImpl::LOConfigV1_readSynthSelfCalResult(IoctlCollection*, const tEventDescriptor&,
                                                             const u64 (&)[2], tStatus& status) {
    refuse(status);
}

void tLOConfigV1IoctlImpl::LOConfigV1_readPowerMeterValue(IoctlCollection*, const tEventDescriptor&,
                                                          const u64 (&)[2], tStatus& status) {
    refuse(status);
}

// No hardware query: every listed id gets a zero result, and no context array is involved.
void tLOConfigV1IoctlImpl::LOConfigV1_checkStatus(IoctlCollection*, const tEventDescriptor& e, u32, u64 ids,
                                                  u32 idCount, u32 resultSize, u64 results, tStatus& status) {
    answerGood(e, ids, idCount, resultSize, results, false, 0, 0, status);
}

void tLOConfigV1IoctlImpl::LOConfigV1_checkStatusWithContext(IoctlCollection*, const tEventDescriptor& e, u32,
                                                             u64 ids, u32 idCount, u32 resultSize, u64 results,
                                                             u32 contextSize, u64 contexts, tStatus& status) {
    // Same as checkStatus, plus a zeroed context for each id, written to the caller's contexts
    // address.
    answerGood(e, ids, idCount, resultSize, results, true, contextSize, contexts, status);
}

}  // namespace nVEXAK000
