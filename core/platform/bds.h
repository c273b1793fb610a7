// Bus and device services: the tree of devices (PDOs and the FDOs drivers insert on them), their
// target and current states, the locks that guard the tree, and a worker thread per device.
#pragma once

#include <cstddef>

#include "core/platform/status.h"
#include "core/platform/types.h"

extern "C" {

struct nBDS_tPDO;

// The driver descriptor the services know a driver by (104 bytes, the driver's writable data).
struct nBDS_tDriverDescriptor {
    const char* name;
    // FDO insertion: called with a PDO whose identity the match list names and the services' insertion
    // context; the driver calls nBDS_insertFDO with its FDO record and that context and returns the record.
    void* (*insertFDO)(nBDS_tPDO* pdo, void* insertionContext);
    const char* const* matchList;  // null-terminated device-match texts
    u64 reserved[10];
};

// A driver's FDO record; the services hand its address back to the FDO callbacks.
struct nBDS_tFDOOperations;
struct nBDS_tFDO {
    const nBDS_tFDOOperations* operations;
    nBDS_tDriverDescriptor* descriptor;
    nBDS_tPDO* pdo;
};

struct nBDS_tFDOOperations {
    u64 size;  // 48
    void (*noOp)(nBDS_tFDO* fdo);
    void (*removeWaitForChildren)(nBDS_tFDO* fdo);  // when the PDO is to be removed (target state 3)
    void (*enumerateChildren)(nBDS_tFDO* fdo);      // on nBDS_requestDeviceEnumeration
    void* reserved[2];
};

struct nBDS_tPDOOperations {
    u64 size;  // 64
    // Called once, on a services thread, after the PDO's target state became 4; the driver destroys the
    // PDO (nBDS_destroyPDO) from it.
    void (*release)(nBDS_tPDO* pdo);
    void* reserved[6];
};

// The PDO: the services' record; the words a driver uses are public.
struct nBDS_tPDO {
    u64 servicesPrivate;
    void* extension;  // +8: the driver's extension of the size given at creation, zeroed
    u64 servicesPrivate2[3];
    const char* const* identity;  // +40: the driver points it at the PDO's device-match text word
};

// PDO states.
constexpr u32 kBDSStateNone = 0;
constexpr u32 kBDSStateStarted = 1;
constexpr u32 kBDSStateRemoving = 3;
constexpr u32 kBDSStateGone = 4;

// 0 or a negative code (a driver of that name is registered already).
i32 nBDS_registerDriver(nBDS_tDriverDescriptor* descriptor);
void nBDS_unregisterDriver(nBDS_tDriverDescriptor* descriptor);
// Removes and deletes every remaining device of the driver through the driver's remove-device and
// delete-device callbacks before it returns.
void nBDS_prepareToUnloadAndDestroyDevices(nBDS_tDriverDescriptor* descriptor);

// A worker thread for one device, or null with the failure in the status.
void* nBDS_addWorkerThread(nQOAPALS100::tStatus& status);
// Stops and joins it; null is accepted.
void nBDS_removeWorkerThread(void* worker);

// A new PDO below parent (not yet linked) with a zeroed extension of extensionSize bytes, or null.
nBDS_tPDO* nBDS_createPDO(const nBDS_tPDOOperations* operations, nBDS_tDriverDescriptor* descriptor,
                          nBDS_tPDO* parent, u64 extensionSize);
// Unlinks and frees the PDO and its extension. Never calls the release callback.
void nBDS_destroyPDO(nBDS_tPDO* pdo, u64 extensionSize);

// The topology lock guards the tree; a device lock guards one PDO's states. The tag names the taker.
void nBDS_lockTopology(const char* tag);
void nBDS_unlockTopology();
void nBDS_lockDevice(nBDS_tPDO* pdo, const char* tag);
void nBDS_unlockDevice(nBDS_tPDO* pdo);

// Under the topology lock.
nBDS_tPDO* nBDS_getRootDevice_nolock();
// Links the PDO below parent (null: the root). 0 or a negative code.
i32 nBDS_linkPDOToParent_nolock(nBDS_tPDO* pdo, nBDS_tPDO* parent);
// The child after previous (null: the first), or null.
nBDS_tPDO* nBDS_getNextChild_nolock(nBDS_tPDO* parent, nBDS_tPDO* previous);
// Under the PDO's device lock. The services move the current state to the target on their own thread.
void nBDS_setPDOTargetState_nolock(nBDS_tPDO* pdo, u32 state);

u32 nBDS_getDeviceCurrentState(nBDS_tPDO* pdo);

// Records the driver's FDO on the PDO the insertion callback was called with. 0 or a negative code.
i32 nBDS_insertFDO(nBDS_tFDO* fdo, void* insertionContext);
// Asks the services to call the FDO's enumerate-children callback. 0 or a negative code.
i32 nBDS_requestDeviceEnumeration(nBDS_tPDO* pdo);

}  // extern "C"

static_assert(sizeof(nBDS_tDriverDescriptor) == 104);
static_assert(sizeof(nBDS_tFDOOperations) == 48);
static_assert(sizeof(nBDS_tPDOOperations) == 64);
static_assert(offsetof(nBDS_tPDO, extension) == 8);
static_assert(offsetof(nBDS_tPDO, identity) == 40);
