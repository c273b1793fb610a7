// Controls of the host's composite idle tracker for tests.
#pragma once

#include <cstdint>
#include <optional>

namespace hostidle {

// References an identifier holds, or nothing when it does not exist.
std::optional<uint32_t> referenceCount(uint32_t id);
uint64_t liveIdentifiers();
// Sets an identifier's idle status as the hardware activity would.
void setIdle(uint32_t id, bool idle);
// Fails the nth identifier creation from now (1 = the next); 0 switches it off.
void failCreateAt(uint64_t nth);
// Forgets every identifier.
void reset();

}  // namespace hostidle
