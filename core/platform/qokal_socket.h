// Kernel socket buffers: the channel that carries notification messages to a user-space port.
#pragma once

#include "core/platform/types.h"

extern "C" {

// A buffer able to carry one message of up to size bytes, or null.
void* nQOKAL250_createKernelSocketBuffer(u64 size);
// Sends size bytes of message with the message type to the port. On success (0) the send consumes the
// buffer; on failure (a negative code) the buffer stays the caller's.
i32 nQOKAL250_kernelSocketSend(void* buffer, u32 port, u32 type, const void* message, u64 size);
// Releases a buffer that was not consumed; null is accepted.
void nQOKAL250_releaseKernelSocketBuffer(void* buffer);

}  // extern "C"
