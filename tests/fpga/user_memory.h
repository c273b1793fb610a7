// Page-aligned memory registered as the process's, for the records, FIFO buffers and bitfiles that
// user space hands the FPGA interface.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "host/kal/platform_control.h"

namespace fpgatestmemory {

constexpr uint64_t kPage = 4096;

class UserMemory {
  public:
    explicit UserMemory(uint64_t size)
        : size_((size + kPage - 1) / kPage * kPage),
          data_(static_cast<uint8_t*>(std::aligned_alloc(kPage, size_))),
          range_(data_, size_) {}
    ~UserMemory() { std::free(data_); }
    uint8_t* data() const { return data_; }
    uint64_t address() const { return reinterpret_cast<uint64_t>(data_); }
    uint64_t size() const { return size_; }

  private:
    uint64_t size_;
    uint8_t* data_;
    hostkal::UserRange range_;
};

}  // namespace fpgatestmemory
