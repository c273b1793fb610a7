// The host FPGA's limiter block (0xC000): a read of SessionRequest (+0x04) asks for the limiter
// session, a read of SessionClose (+0x00) asks to close it; bit 0 of the answer is done (granted or
// closed), bits 28 and 31 faults. A request is granted after a set number of reads (at the first read
// by default), also while the session is already held; a close is done after its own number of reads,
// and at once when nothing is held. Knobs: never grant, never close, fault bits in every answer.
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

#include "host/hw/lo1/board_bus.h"

namespace hosthw::bringup {

struct LimiterStats {
    uint64_t requestReads;
    uint64_t closeReads;
    uint64_t grants;
    uint64_t closes;
};

class LimiterModel final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kBase = 0xC000;
    static constexpr uint32_t kSessionClose = kBase + 0x00;
    static constexpr uint32_t kSessionRequest = kBase + 0x04;
    static constexpr uint32_t kDone = 1u << 0;

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t, uint32_t) override {}

    // Reads of a request (or of a close) answered "not done" before the done bit shows.
    void setGrantAfterReads(uint32_t reads);
    void setCloseAfterReads(uint32_t reads);
    void setNeverGrant(bool never);
    void setNeverClose(bool never);
    // Bits (28, 31) or-ed into every answer.
    void setFaultBits(uint32_t bits);

    bool held();
    LimiterStats stats();

  private:
    std::mutex lock_;
    uint32_t grantAfter_ = 0;
    uint32_t closeAfter_ = 0;
    bool neverGrant_ = false;
    bool neverClose_ = false;
    uint32_t faults_ = 0;
    bool held_ = false;
    uint32_t pendingRequestReads_ = 0;
    uint32_t pendingCloseReads_ = 0;
    LimiterStats stats_{};
};

}  // namespace hosthw::bringup
