// User space's side of register access by name: the "arm" ioctls of "brannic_vexak" as a program
// calls them, with the 32-byte descriptor through the harness. Every buffer the driver reads or writes
// (the map name, the list, the names, the field layout) is registered as user memory for the call only.
// Used by vexak-sim, the end-to-end tests and the benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace armclient {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;

using ioctlclient::Result;
using ioctlclient::userAddress;

struct Field {
    uint8_t type;
    uint64_t mask;
};

class Client : public ioctlclient::Caller {
  public:
    // Room the caller offers for a register's field layout (the most one register reports).
    static constexpr uint32_t kFormatCapacity = 64;

    using Caller::Caller;

    Result count(uint64_t& n) {
        rec::tIn_arm_getNumberOfRegistrations in{};
        rec::tOut_arm_getNumberOfRegistrations out{};
        const Result r = call(codes::arm_getNumberOfRegistrations, in, out);
        n = out.count;
        return r;
    }

    Result listSize(uint64_t& n) {
        rec::tIn_arm_getSizeOfRegistrationList in{};
        rec::tOut_arm_getSizeOfRegistrationList out{};
        const Result r = call(codes::arm_getSizeOfRegistrationList, in, out);
        n = out.size;
        return r;
    }

    // The tab-separated list, sized first as a program would.
    Result list(std::string& text) {
        uint64_t size = 0;
        Result r = listSize(size);
        if (!r.ok()) return r;
        std::vector<char> buffer(size, '\0');
        hostkal::UserRange user(buffer.data(), buffer.size());
        rec::tIn_arm_getRegistrationList in{};
        in.buffer = userAddress(buffer.data());
        rec::tOut_arm_getRegistrationList out{};
        r = call(codes::arm_getRegistrationList, in, out);
        text.assign(buffer.data(), size > 0 ? size - 1 : 0);
        return r;
    }

    // The names from their 64-byte slots (a name of 64 characters or more fills its slot).
    Result names(std::vector<std::string>& names) {
        uint64_t n = 0;
        Result r = count(n);
        if (!r.ok()) return r;
        std::vector<char> buffer(n * 64, '\0');
        hostkal::UserRange user(buffer.data(), buffer.size());
        rec::tIn_arm_getRegistrationNames in{};
        in.buffer = userAddress(buffer.data());
        rec::tOut_arm_getRegistrationNames out{};
        r = call(codes::arm_getRegistrationNames, in, out);
        names.clear();
        for (uint64_t i = 0; i < n; ++i)
            names.emplace_back(buffer.data() + i * 64, strnlen(buffer.data() + i * 64, 64));
        return r;
    }

    Result read(const std::string& map, uint32_t id, uint32_t& value) {
        return named<rec::tIn_arm_read, rec::tOut_arm_read>(codes::arm_read, map, id,
                                                            [&](auto&, auto& out) { value = out.value; });
    }
    Result get(const std::string& map, uint32_t id, uint32_t& value) {
        return named<rec::tIn_arm_get, rec::tOut_arm_get>(codes::arm_get, map, id,
                                                          [&](auto&, auto& out) { value = out.value; });
    }
    Result write(const std::string& map, uint32_t id, uint32_t value, bool force) {
        rec::tIn_arm_write in{};
        in.value = value;
        in.force = force ? 1 : 0;
        rec::tOut_arm_write out{};
        return withName(codes::arm_write, map, id, in, out);
    }
    Result set(const std::string& map, uint32_t id, uint32_t value) {
        rec::tIn_arm_set in{};
        in.value = value;
        rec::tOut_arm_set out{};
        return withName(codes::arm_set, map, id, in, out);
    }
    Result flush(const std::string& map, uint32_t id, bool force) {
        rec::tIn_arm_flushRegister in{};
        in.force = force ? 1 : 0;
        rec::tOut_arm_flushRegister out{};
        return withName(codes::arm_flushRegister, map, id, in, out);
    }
    Result refresh(const std::string& map, uint32_t id) {
        rec::tIn_arm_refreshRegister in{};
        rec::tOut_arm_refreshRegister out{};
        return withName(codes::arm_refreshRegister, map, id, in, out);
    }
    Result readEx(const std::string& map, uint32_t id, uint64_t index, uint64_t& value) {
        rec::tIn_arm_readEx in{};
        in.index = index;
        rec::tOut_arm_readEx out{};
        const Result r = withName(codes::arm_readEx, map, id, in, out);
        value = out.value;
        return r;
    }
    Result writeEx(const std::string& map, uint32_t id, uint64_t index, uint64_t value, bool force) {
        rec::tIn_arm_writeEx in{};
        in.index = index;
        in.value = value;
        in.force = force ? 1 : 0;
        rec::tOut_arm_writeEx out{};
        return withName(codes::arm_writeEx, map, id, in, out);
    }
    Result flushMap(const std::string& map, bool force) {
        rec::tIn_arm_flushRegMap in{};
        in.force = force ? 1 : 0;
        rec::tOut_arm_flushRegMap out{};
        hostkal::UserRange user(map.data(), map.size() + 1);
        in.name = userAddress(map.data());
        in.nameLength = map.size();
        return call(codes::arm_flushRegMap, in, out);
    }

    // The field layout of a register; capacity is the room offered (the record's field count).
    Result format(const std::string& map, uint32_t id, uint32_t capacity, std::vector<Field>& fields,
                  uint32_t* countOut = nullptr) {
        std::vector<uint8_t> types(capacity > 0 ? capacity : 1, 0xEE);
        std::vector<uint64_t> masks(capacity > 0 ? capacity : 1, 0xEEEEEEEEEEEEEEEEull);
        hostkal::UserRange typesUser(types.data(), capacity);
        hostkal::UserRange masksUser(masks.data(), uint64_t{capacity} * 8);
        rec::tIn_arm_getRegisterFormat in{};
        in.fieldCount = capacity;
        in.fieldTypes = userAddress(types.data());
        in.fieldValues = userAddress(masks.data());
        rec::tOut_arm_getRegisterFormat out{};
        const Result r = withName(codes::arm_getRegisterFormat, map, id, in, out);
        if (countOut != nullptr) *countOut = out.fieldCount;
        fields.clear();
        if (r.ok()) {
            for (uint32_t i = 0; i < out.fieldCount && i < capacity; ++i)
                fields.push_back({types[i], masks[i]});
        }
        return r;
    }

  private:
    // Fills name, length and id of a record and calls it with the name registered as user memory.
    template <typename TIn, typename TOut>
    Result withName(uint32_t code, const std::string& map, uint32_t id, TIn& in, TOut& out) {
        hostkal::UserRange user(map.data(), map.size() + 1);
        in.name = userAddress(map.data());
        in.nameLength = map.size();
        in.id = id;
        return call(code, in, out);
    }

    template <typename TIn, typename TOut, typename TAfter>
    Result named(uint32_t code, const std::string& map, uint32_t id, TAfter&& after) {
        TIn in{};
        TOut out{};
        const Result r = withName(code, map, id, in, out);
        after(in, out);
        return r;
    }
};

}  // namespace armclient
