// Controls and views of the host's bus and device services for tests and the harness.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/bds.h"

namespace hostbds {

struct PdoInfo {
    nBDS_tPDO* pdo;
    nBDS_tPDO* parent;  // null below the root or before linking
    bool linked;
    uint32_t target;
    uint32_t current;
    bool hasFdo;
    bool released;  // the release callback was called
};
std::vector<PdoInfo> pdos();
size_t livePdos();
size_t liveWorkerThreads();
std::vector<std::string> registeredDrivers();

// Tags of the topology and device locks in the order they were taken ("topology:<tag>",
// "device:<tag>").
std::vector<std::string> lockTags();
void clearLockTags();

// Waits (bounded, real time) until the services have moved every state they were asked to; false on
// time-out.
bool waitSettled(unsigned milliseconds = 2000);

// Called on the driver's thread each time a driver sets a PDO's target state, after the services took
// it (the driver still holds the PDO's device lock); an empty listener stops the calls. Setting one waits
// for a call in progress to end. For a tool that tells what a driver does around a state change.
using TargetStateListener = std::function<void(nBDS_tPDO* pdo, uint32_t state)>;
void setTargetStateListener(TargetStateListener listener);

// Fault injection: the nth call from now fails (1 = the next); 0 switches it off.
void failWorkerThreadAt(uint64_t nth);
void failCreatePdoAt(uint64_t nth);

}  // namespace hostbds
