// User space's side of list mode: the "listmode" ioctls of "brannic_vexak" as a program calls them,
// with the 32-byte descriptor through the harness. Buffers the driver reads or writes (the path, the
// list) are registered as user memory for the call only. Used by vexak-sim listmode and the
// end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace listmodeclient {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;

using ioctlclient::Result;

// One element of a path below the root: uid, instance, one byte unused.
struct PathElement {
    uint16_t uid;
    uint8_t instance;
    uint8_t unused;
};
// The driver reads the path as an array of 4-byte elements, so the struct must have no padding.
static_assert(sizeof(PathElement) == 4);

// Each method fills an input record, makes one call through Caller and copies the wanted output
// fields out.
class Client : public ioctlclient::Caller {
  public:
    using Caller::Caller;
    // For codes whose input the caller sets nothing in: both records start zeroed.
    template <typename TIn, typename TOut>
    Result simple(uint32_t code) {
        TIn in{};
        TOut out{};
        return call(code, in, out);
    }

    Result setContext(const std::vector<PathElement>& path) {
        // The copy is the buffer this call owns; the UserRange registers it as user memory until
        // the method returns, so the driver reads the path only during the call.
        std::vector<PathElement> copy = path;
        hostkal::UserRange user(copy.data(), copy.size() * sizeof(PathElement));
        rec::tIn_listmode_setContext in{};
        in.pathElements = reinterpret_cast<uintptr_t>(copy.data());
        // A count of elements, not of bytes.
        in.pathElementCount = static_cast<uint32_t>(copy.size());
        rec::tOut_listmode_setContext out{};
        return call(codes::listmode_setContext, in, out);
    }
    Result traits(rec::tListTraits& traits) {
        rec::tIn_listmode_getTraits in{};
        rec::tOut_listmode_getTraits out{};
        // The traits are copied even when the call failed; callers must check the Result.
        const Result r = call(codes::listmode_getTraits, in, out);
        traits = out.traits;
        return r;
    }
    Result deploy(uint64_t first, uint64_t second) {
        rec::tIn_listmode_deployListSettings in{};
        in.settings.first = first;
        in.settings.second = second;
        rec::tOut_listmode_deployListSettings out{};
        return call(codes::listmode_deployListSettings, in, out);
    }
    Result startCommit() {
        return simple<rec::tIn_listmode_startCommitSnooping, rec::tOut_listmode_startCommitSnooping>(
            codes::listmode_startCommitSnooping);
    }
    Result step(uint64_t id) {
        rec::tIn_listmode_setListStepUnderCompile in{};
        in.step = id;
        rec::tOut_listmode_setListStepUnderCompile out{};
        return call(codes::listmode_setListStepUnderCompile, in, out);
    }
    Result stopCommit() {
        return simple<rec::tIn_listmode_stopCommitSnooping, rec::tOut_listmode_stopCommitSnooping>(
            codes::listmode_stopCommitSnooping);
    }
    Result size(uint32_t& words) {
        rec::tIn_listmode_getBufferSizeInElements in{};
        rec::tOut_listmode_getBufferSizeInElements out{};
        // The size is in 64-bit words, and it is copied out even on failure.
        const Result r = call(codes::listmode_getBufferSizeInElements, in, out);
        words = out.size;
        return r;
    }
    // capacity words offered; the vector keeps capacity words (unwritten ones as given).
    Result contents(std::vector<uint64_t>& words, uint32_t capacity) {
        // The vector grows to capacity but never shrinks, so a larger one keeps its extra words,
        // and the registered range then covers all of them.
        if (words.size() < capacity) words.resize(capacity, 0);
        hostkal::UserRange user(words.data(), words.size() * sizeof(uint64_t));
        rec::tIn_listmode_getBufferContents in{};
        in.buffer = reinterpret_cast<uintptr_t>(words.data());
        in.capacity = capacity;
        rec::tOut_listmode_getBufferContents out{};
        return call(codes::listmode_getBufferContents, in, out);
    }
    // Sized first, as a program would.
    Result fetch(std::vector<uint64_t>& words) {
        uint32_t n = 0;
        // When the size query fails, words is left untouched and that result is returned.
        Result r = size(n);
        if (!r.ok()) return r;
        // Exactly n zeroed words, so contents neither grows the vector nor offers more than n.
        words.assign(n, 0);
        return contents(words, n);
    }
    Result commit() { return simple<rec::tIn_listmode_commit, rec::tOut_listmode_commit>(codes::listmode_commit); }
    Result initiate() {
        return simple<rec::tIn_listmode_initiate, rec::tOut_listmode_initiate>(codes::listmode_initiate);
    }
    Result abort() { return simple<rec::tIn_listmode_abort, rec::tOut_listmode_abort>(codes::listmode_abort); }
    Result deviceStatus(uint32_t& word, uint64_t& first, uint64_t& second) {
        rec::tIn_listmode_readDeviceStatus in{};
        rec::tOut_listmode_readDeviceStatus out{};
        const Result r = call(codes::listmode_readDeviceStatus, in, out);
        // The outputs are copied out whether or not the call succeeded.
        word = static_cast<uint32_t>(out.statusWord);
        first = out.firstDetail;
        second = out.secondDetail;
        return r;
    }
    Result done(bool& isDone) {
        rec::tIn_listmode_readListIsDone in{};
        rec::tOut_listmode_readListIsDone out{};
        const Result r = call(codes::listmode_readListIsDone, in, out);
        // Any nonzero value counts as done.
        isDone = out.done != 0;
        return r;
    }
    Result stepInProgress(uint64_t& step) {
        rec::tIn_listmode_readStepInProgress in{};
        rec::tOut_listmode_readStepInProgress out{};
        const Result r = call(codes::listmode_readStepInProgress, in, out);
        step = out.step;
        return r;
    }
    // The trigger index goes to the driver as given; this method does not check its range.
    Result waitForTrigger(uint8_t index) {
        rec::tIn_listmode_waitForListTrigger in{};
        in.triggerIndex = index;
        rec::tOut_listmode_waitForListTrigger out{};
        return call(codes::listmode_waitForListTrigger, in, out);
    }
    Result generateEvent(uint8_t index) {
        rec::tIn_listmode_generateListEvent in{};
        in.eventIndex = index;
        rec::tOut_listmode_generateListEvent out{};
        return call(codes::listmode_generateListEvent, in, out);
    }
};

// The path of the list-mode engine (uid 110) below the root of the virtual basecard.
inline std::vector<PathElement> enginePath() { return {{110, 0, 0}}; }

}  // namespace listmodeclient

// The listmode command of vexak-sim (listmode.cpp).
int listModeDemo(const std::string& model, bool json);
