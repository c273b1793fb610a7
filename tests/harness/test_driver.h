// A small driver for the platform's tests: it uses the layer and the bus services the way the driver
// core does (entry, add-device with a worker thread, interrupt, BAR mapping, PDO with a 24-byte
// extension, interface, property, add event; removal through the PDO states; delete after release).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/platform/qokal_driver.h"

namespace testdriver {

constexpr const char* kName = "testdrv";
constexpr const char* kInterface = "testdrv_ctl";
// Ioctl codes: echo copies the input record to the output record.
constexpr uint32_t kEcho = 0xC0205401;
constexpr uint32_t kNotify = 0x4010FF00;  // argument: {u64 cookie, u32 port, u32 unused}

struct Counters {
    std::atomic<int> adds{0}, removes{0}, deletes{0}, releases{0}, fdoInserts{0}, fdoRemoves{0};
    std::atomic<int> interrupts{0}, interruptsInContext{0}, opens{0}, closes{0};
};
Counters& counters();
void resetCounters();

i32 entry(nQOKAL200_tDriverOperations* operations);

}  // namespace testdriver
