// Three on/off flags of a session packed into a 3-bit word: bit 0 the first flag, bit 1 the second,
// bit 2 the third. A flag counts as set only when it holds exactly 1.
#pragma once

#include "core/platform/types.h"

namespace qokova {

class SessionFlags {
  public:
    static constexpr i32 kKeep = -1;

    SessionFlags() : first_(0), second_(0), third_(0) {}
    explicit SessionFlags(u32 word)
        : first_((word & 1) != 0 ? 1 : 0), second_((word & 2) != 0 ? 1 : 0), third_((word & 4) != 0 ? 1 : 0) {}
    SessionFlags(i32 first, i32 second, i32 third) : first_(first), second_(second), third_(third) {}
    // The first two flags from the low and high halves of pair, the third as given; each replaced by
    // its explicit argument unless that is -1.
    SessionFlags(u64 pair, i32 third, i32 first, i32 second, i32 thirdOverride)
        : first_(first != kKeep ? first : static_cast<i32>(static_cast<u32>(pair))),
          second_(second != kKeep ? second : static_cast<i32>(static_cast<u32>(pair >> 32))),
          third_(thirdOverride != kKeep ? thirdOverride : third) {}

    bool isFirstSet() const { return first_ == 1; }
    bool isSecondSet() const { return second_ == 1; }
    bool isThirdSet() const { return third_ == 1; }
    u32 toWord() const {
        return (isFirstSet() ? 1u : 0u) | (isSecondSet() ? 2u : 0u) | (isThirdSet() ? 4u : 0u);
    }
    i32 first() const { return first_; }
    i32 second() const { return second_; }
    i32 third() const { return third_; }

    bool operator==(const SessionFlags& other) const {
        return first_ == other.first_ && second_ == other.second_ && third_ == other.third_;
    }
    bool operator!=(const SessionFlags& other) const { return !(*this == other); }

  private:
    i32 first_;
    i32 second_;
    i32 third_;
};

}  // namespace qokova
