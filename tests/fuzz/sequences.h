// Stateful client sequences for the fuzz run: what a working client of the list-mode, instrument-I/O
// and routing groups does, in order, with random choices, lengths, arguments at the edges and early
// exits (a sequence may stop anywhere and leave its commit open, its mappings in place or its routes
// reserved and programmed, for the close or the removal to clean up). Random records reach these
// groups only one call at a time and almost never past the first refusal; these reach the states in
// between.
#pragma once

#include <cstdint>
#include <map>
#include <random>

#include "host/harness/harness.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace fuzztest {

enum class SequenceGroup { kListMode, kVisa, kRouting };

class SequenceDriver {
  public:
    SequenceDriver(hostharness::Harness& harness, uint64_t seed) : harness_(harness), rng_(seed) {}

    // One sequence of a group chosen at random on file (an open of "brannic_vexak"); the number of
    // calls it made.
    uint64_t runOne(const hostharness::File& file);
    uint64_t run(SequenceGroup group, const hostharness::File& file);
    // Calls that succeeded, by code: how deep the sequences got.
    const std::map<uint32_t, uint64_t>& succeeded() const { return succeeded_; }
    uint64_t succeededCount() const { return total_; }

  private:
    // Counts a successful call; whether it succeeded.
    bool note(uint32_t code, const ioctlclient::Result& result);
    uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

    uint64_t listMode(const hostharness::File& file);
    uint64_t visa(const hostharness::File& file);
    uint64_t routing(const hostharness::File& file);

    hostharness::Harness& harness_;
    std::mt19937_64 rng_;
    std::map<uint32_t, uint64_t> succeeded_;
    uint64_t total_ = 0;
};

}  // namespace fuzztest
