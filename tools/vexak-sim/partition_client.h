// The calibration partitions of one board's flash as a user-space program reaches them through
// "brannic_vexak": the partition list, and a write under the partition's current sequence number.
// Header-only, so that vexak-sim run and the end-to-end tests make the same calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/ioctl/ioctl_entry.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace partitionclient {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using ioctlclient::Result;

inline rec::tFlashId record(const rfplatki::FlashId& id) {
    rec::tFlashId out;
    static_assert(sizeof out == sizeof id);
    std::memcpy(&out, &id, sizeof out);
    return out;
}

class Client : public ioctlclient::Caller {
  public:
    using Caller::Caller;

    // The ids of the partitions the board's flash holds.
    Result list(const rfplatki::FlashId& flash, std::vector<uint32_t>& ids) {
        rec::tIn_rfplat_getPartitionList in{};
        in.flashId = record(flash);
        rec::tOut_rfplat_getPartitionList out{};
        ids.clear();
        Result r = call(codes::rfplat_getPartitionList, in, out);
        if (!r.ok() || out.count == 0) return r;
        ids.assign(out.count, 0);
        hostkal::UserRange range(ids.data(), ids.size() * sizeof ids[0]);
        in.buffer = ioctlclient::userAddress(ids.data());
        in.bufferSize = static_cast<uint32_t>(ids.size() * sizeof ids[0]);
        r = call(codes::rfplat_getPartitionList, in, out);
        if (!r.ok()) ids.clear();
        return r;
    }

    // Writes the partition whole, under the sequence number it has now (an absent one has one too).
    Result write(const rfplatki::FlashId& flash, uint32_t partition, const std::vector<uint8_t>& data) {
        rec::tIn_rfplat_readPartition ask{};
        ask.partitionId = partition;
        ask.flashId = record(flash);
        rec::tOut_rfplat_readPartition current{};
        const Result asked = call(codes::rfplat_readPartition, ask, current);
        std::vector<uint8_t> copy = data;
        hostkal::UserRange range(copy.data(), copy.size());
        rec::tIn_rfplat_writePartition in{};
        in.partitionId = partition;
        in.buffer = ioctlclient::userAddress(copy.data());
        in.size = static_cast<uint32_t>(copy.size());
        in.flag = 1;
        in.flashId = record(flash);
        in.sequence = asked.ok() ? current.sequence : 0;
        rec::tOut_rfplat_writePartition out{};
        return call(codes::rfplat_writePartition, in, out);
    }
};

}  // namespace partitionclient
