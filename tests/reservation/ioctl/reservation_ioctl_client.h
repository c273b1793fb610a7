// User space's side of the "reservation" ioctls for the end-to-end tests: one call per code, with the
// buffers the driver reads or writes registered as user memory for the call only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace reservationclient {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using ioctlclient::Result;
using ioctlclient::userAddress;

// Registers a range as user memory unless it is empty.
class MaybeUser {
  public:
    // A range is registered only when start is non-null and size is non-zero, so an empty string
    // or vector leaves range_ null and registers nothing. The registration lives exactly as long
    // as this object, which is why every method declares its MaybeUser before the call and keeps
    // it alive until the call returns.
    MaybeUser(const void* start, uint64_t size) {
        if (start != nullptr && size != 0) range_ = std::make_unique<hostkal::UserRange>(start, size);
    }

  private:
    // Null when nothing was registered; the UserRange is destroyed with the MaybeUser, so its
    // lifetime is the enclosing scope.
    std::unique_ptr<hostkal::UserRange> range_;
};

// The three things one reserve call produces: the call's Result, the per-id dirtiness array the
// driver was pointed at, and the error info copied out of the output record whatever the result.
struct ReserveAnswer {
    Result result;
    // Filled by reserve with 0xEEEEEEEE per id before the call, so any entry still holding that
    // value after the call was not written by the driver.
    std::vector<uint32_t> dirtiness;
    rec::tReserveErrorInfo errorInfo{};
};

// Each method zero-initialises the input and output records of one ioctl code, points pointer
// fields at buffers registered for that call only, issues call, and copies the chosen output
// fields back to the caller.
class Client : public ioctlclient::Caller {
  public:
    using Caller::Caller;

    // The text is passed by address and explicit length, not as a terminated string. The MaybeUser
    // must outlive the call, or the driver would read unregistered memory.
    Result setDescriptorAndClientID(const std::string& text, uint32_t id) {
        MaybeUser user(text.data(), text.size());
        rec::tIn_reservation_setDescriptorAndClientID in{};
        in.descriptor = userAddress(text.data());
        // The cast keeps only the low 32 bits of the size, so a text longer than 4 GiB would be
        // described with a shorter length.
        in.textLength = static_cast<uint32_t>(text.size());
        in.clientId = id;
        rec::tOut_reservation_setDescriptorAndClientID out{};
        return call(codes::reservation_setDescriptorAndClientID, in, out);
    }
    Result setDescriptor(const std::string& text) {
        MaybeUser user(text.data(), text.size());
        rec::tIn_reservation_setDescriptor in{};
        in.descriptor = userAddress(text.data());
        in.textLength = static_cast<uint32_t>(text.size());
        rec::tOut_reservation_setDescriptor out{};
        return call(codes::reservation_setDescriptor, in, out);
    }
    // seed preloads policyId in the input record so a test can show that the driver ignores or
    // uses it. id is assigned from out even when the call fails, so it then holds the zero from
    // out{} unless the driver wrote it.
    Result findPolicy(const std::string& text, uint32_t& id, uint32_t seed = 0) {
        MaybeUser user(text.data(), text.size());
        rec::tIn_reservation_findReservationPolicyID in{};
        in.descriptor = userAddress(text.data());
        in.textLength = static_cast<uint32_t>(text.size());
        in.policyId = seed;
        rec::tOut_reservation_findReservationPolicyID out{};
        const Result r = call(codes::reservation_findReservationPolicyID, in, out);
        id = out.policyId;
        return r;
    }
    // As with findPolicy, id is written from the output record whatever the Result.
    Result findContext(const std::string& text, uint32_t& id) {
        MaybeUser user(text.data(), text.size());
        rec::tIn_reservation_findDeviceActivityContextID in{};
        in.descriptor = userAddress(text.data());
        in.textLength = static_cast<uint32_t>(text.size());
        rec::tOut_reservation_findDeviceActivityContextID out{};
        const Result r = call(codes::reservation_findDeviceActivityContextID, in, out);
        id = out.contextId;
        return r;
    }
    // The descriptor of a policy (policy true) or client id, into a buffer of size bytes.
    Result findDescriptor(bool policy, uint32_t id, uint32_t size, std::string& text, uint32_t& length) {
        // One byte beyond size is allocated and filled with '#', but only size bytes are
        // registered. For example, with size 4 the buffer is "#####"; if the driver writes "ab",
        // text comes back as "ab###", and the fifth '#' shows whether anything went past the
        // registered range.
        std::vector<char> buffer(size + 1, '#');
        MaybeUser user(buffer.data(), size);
        Result r;
        if (policy) {
            rec::tIn_reservation_findReservationPolicyIDDescriptor in{};
            in.policyId = id;
            in.buffer = userAddress(buffer.data());
            in.bufferSize = size;
            rec::tOut_reservation_findReservationPolicyIDDescriptor out{};
            r = call(codes::reservation_findReservationPolicyIDDescriptor, in, out);
            // length is the driver's reported descriptor length, independent of how many bytes
            // fitted in the buffer.
            length = out.descriptorLength;
        } else {
            rec::tIn_reservation_findReservationClientIDDescriptor in{};
            in.clientId = id;
            in.buffer = userAddress(buffer.data());
            in.bufferSize = size;
            rec::tOut_reservation_findReservationClientIDDescriptor out{};
            r = call(codes::reservation_findReservationClientIDDescriptor, in, out);
            length = out.descriptorLength;
        }
        // All size + 1 bytes are copied, sentinel included, not just length bytes, so callers
        // compare against the '#' fill themselves.
        text.assign(buffer.data(), buffer.size());
        return r;
    }
    // seed preloads the input clientId; id is taken from the output record even on failure.
    Result getClientId(uint32_t& id, uint32_t seed = 0) {
        rec::tIn_reservation_getReservationClientID in{};
        in.clientId = seed;
        rec::tOut_reservation_getReservationClientID out{};
        const Result r = call(codes::reservation_getReservationClientID, in, out);
        id = out.clientId;
        return r;
    }
    // count is the output record's count whatever the Result; seed only primes the input.
    Result childCount(uint32_t policy, uint32_t& count, uint32_t seed = 0) {
        rec::tIn_reservation_getNumOfReservableChildIDs in{};
        in.policyId = policy;
        in.count = seed;
        rec::tOut_reservation_getNumOfReservableChildIDs out{};
        const Result r = call(codes::reservation_getNumOfReservableChildIDs, in, out);
        count = out.count;
        return r;
    }
    Result children(uint32_t policy, uint32_t capacity, uint32_t& count) {
        // One spare element keeps data() non-null for capacity 0, while the registered range stays
        // capacity * 4 bytes. The ids the driver writes are discarded; only count reaches the
        // caller.
        std::vector<uint32_t> ids(capacity + 1);
        // The multiplication is done in 64 bits: capacity 0x40000000 gives 0x100000000 bytes
        // rather than wrapping to 0 in 32-bit arithmetic.
        MaybeUser user(ids.data(), capacity * 4ull);
        rec::tIn_reservation_findReservableChildIDs in{};
        in.policyId = policy;
        in.capacity = capacity;
        in.ids = userAddress(ids.data());
        rec::tOut_reservation_findReservableChildIDs out{};
        const Result r = call(codes::reservation_findReservableChildIDs, in, out);
        count = out.count;
        return r;
    }
    // ids is taken by value so the call owns the array it registers and passes to the driver.
    ReserveAnswer reserve(std::vector<uint32_t> ids) {
        ReserveAnswer answer;
        answer.dirtiness.assign(ids.size(), 0xEEEEEEEEu);
        // Ids and dirtiness are registered as two separate ranges of 4 bytes per element; with no
        // ids, neither is registered.
        MaybeUser i(ids.data(), ids.size() * 4), d(answer.dirtiness.data(), answer.dirtiness.size() * 4);
        rec::tIn_reservation_reserve in{};
        in.count = static_cast<uint32_t>(ids.size());
        in.ids = userAddress(ids.data());
        in.dirtiness = userAddress(answer.dirtiness.data());
        rec::tOut_reservation_reserve out{};
        answer.result = call(codes::reservation_reserve, in, out);
        // errorInfo is copied whether or not the call succeeded.
        answer.errorInfo = out.errorInfo;
        return answer;
    }
    // A count that need not match the array (the array is registered for its own size).
    Result reserveCount(uint32_t count, std::vector<uint32_t>& ids, std::vector<uint32_t>& dirtiness) {
        // in.count comes from count alone while the ranges follow the vectors' sizes. For example,
        // count 3 with two ids registers only 8 bytes of ids.
        MaybeUser i(ids.data(), ids.size() * 4), d(dirtiness.data(), dirtiness.size() * 4);
        rec::tIn_reservation_reserve in{};
        in.count = count;
        in.ids = userAddress(ids.data());
        in.dirtiness = userAddress(dirtiness.data());
        rec::tOut_reservation_reserve out{};
        return call(codes::reservation_reserve, in, out);
    }
    // Shared by release, defer and setCache. contextId is set only when the input record has such
    // a member (checked with a C++20 requires expression); for other records the context argument
    // is ignored.
    template <typename TIn, typename TOut>
    Result idsCall(uint32_t code, std::vector<uint32_t> ids, uint32_t context = 0) {
        MaybeUser user(ids.data(), ids.size() * 4);
        TIn in{};
        in.count = static_cast<uint32_t>(ids.size());
        in.ids = userAddress(ids.data());
        if constexpr (requires { in.contextId; }) in.contextId = context;
        TOut out{};
        return call(code, in, out);
    }
    // The moved vector becomes the array idsCall registers; no context is given, so the default 0
    // would be used by any record that has one.
    Result release(std::vector<uint32_t> ids) {
        return idsCall<rec::tIn_reservation_release, rec::tOut_reservation_release>(codes::reservation_release,
                                                                                    std::move(ids));
    }
    Result defer(uint32_t context, std::vector<uint32_t> ids) {
        return idsCall<rec::tIn_reservation_deferReleaseUntilIdle, rec::tOut_reservation_deferReleaseUntilIdle>(
            codes::reservation_deferReleaseUntilIdle, std::move(ids), context);
    }
    Result setCache(std::vector<uint32_t> ids) {
        return idsCall<rec::tIn_reservation_setReservationCache, rec::tOut_reservation_setReservationCache>(
            codes::reservation_setReservationCache, std::move(ids));
    }
    // out.allClean is preset to 7, a value outside 0 and 1, so the caller can see whether the
    // driver wrote the field. allClean and errorInfo are copied back whatever the Result.
    Result reserveCache(uint32_t& allClean, rec::tReserveErrorInfo& errorInfo) {
        rec::tIn_reservation_reserveCache in{};
        rec::tOut_reservation_reserveCache out{};
        out.allClean = 7;
        const Result r = call(codes::reservation_reserveCache, in, out);
        allClean = out.allClean;
        errorInfo = out.errorInfo;
        return r;
    }
    Result releaseCache() {
        rec::tIn_reservation_releaseCache in{};
        rec::tOut_reservation_releaseCache out{};
        return call(codes::reservation_releaseCache, in, out);
    }
    Result deferCache(uint32_t context) {
        rec::tIn_reservation_deferReleaseCacheUntilIdle in{};
        in.contextId = context;
        rec::tOut_reservation_deferReleaseCacheUntilIdle out{};
        return call(codes::reservation_deferReleaseCacheUntilIdle, in, out);
    }
    // The bool is sent as 1 or 0 in the input record.
    Result setListMode(bool active) {
        rec::tIn_reservation_setIsListModeActive in{};
        in.active = active ? 1 : 0;
        rec::tOut_reservation_setIsListModeActive out{};
        return call(codes::reservation_setIsListModeActive, in, out);
    }
    Result releaseIdle() {
        rec::tIn_reservation_releaseIdleResources in{};
        rec::tOut_reservation_releaseIdleResources out{};
        return call(codes::reservation_releaseIdleResources, in, out);
    }
};

}  // namespace reservationclient
