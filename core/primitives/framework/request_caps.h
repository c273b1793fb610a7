// Caps on what one configuration request may ask of the primitive framework. Counts and sizes come
// from user records; each sizes a kernel block or a loop run under the device lock, so each is checked
// (in 64 bits) before anything is allocated or delivered. Over a cap: -52000.
#pragma once

#include "core/platform/types.h"

namespace cbak {

// Settings in one gain, switch, filter or settling list.
constexpr u64 kMaxSettingsPerRequest = 1024;
// Message or command ids in one list.
constexpr u64 kMaxMessageIds = 1024;
// Payload and reply bytes of one settings-group command.
constexpr u64 kMaxCommandPayloadBytes = 64 * 1024;
constexpr u64 kMaxCommandReplyBytes = 64 * 1024;

}  // namespace cbak
