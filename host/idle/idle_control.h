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
// Sets the raw status word getStatus answers (1 idle, anything else busy).
void setStatusValue(uint32_t id, int32_t value);
// The status word of an identifier, or nothing when it does not exist.
std::optional<int32_t> statusValue(uint32_t id);

// The tracker's operations, for failure injection.
enum class Operation { Create, Reference, Release, GetStatus, SetStatus };
// Fails the nth call of operation from now (1 = the next); 0 switches it off. A failed call changes
// nothing and reports a failure code of the layer.
void failAt(Operation operation, uint64_t nth);
// Fails the nth identifier creation from now (1 = the next); 0 switches it off.
void failCreateAt(uint64_t nth);
// Forgets every identifier and every injected failure.
void reset();

}  // namespace hostidle
