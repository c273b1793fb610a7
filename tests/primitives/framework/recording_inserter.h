// A list-instruction inserter that records the polls a wait would insert into a list program.
#pragma once

#include <string>
#include <vector>

#include "core/regaccess/listmode/assembler.h"

namespace primtest {

class RecordingInserter final : public listmodek::iListInstructionInserter {
  public:
    struct Poll {
        u32 timeout;
        u64 mask;
        u64 expected;
        bool flag;
        u64 readValue;
    };
    void setPollForNextRead(u32 timeout, u64 mask, u64 expected, bool flag, u64 readValue,
                            nQOAPALS100::tStatus& status) override {
        if (status.isFatal()) return;
        polls.push_back({timeout, mask, expected, flag, readValue});
        armed = true;
    }
    void clearPollForNextRead() override {
        armed = false;
        ++clears;
    }
    std::vector<Poll> polls;
    int clears = 0;
    bool armed = false;
};

}  // namespace primtest
