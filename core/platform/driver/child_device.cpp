/*
 * Tears child devices down and runs their queries through the callbacks of the PDO operations
 * record. The PDO is read from the child before the child's destructor runs, then released with
 * the extension size.
 */
#include "core/platform/driver/child_device.h"

namespace nVEXAK000::nQOAPAL000 {

namespace {
constexpr u64 kPDOExtensionSize = 24;
}

void* tChildDevice::callResultHook(u64 first, u64 second) {
    if (overridesResultHook()) resultHook(result_, first, second);
    return result_;
}

void childDestroy(tChildRecord* record) {
    tChildDevice* child = record->child;
    nBDS_tPDO* pdo = child->getPDO();
    // The PDO pointer is read first because it is stored in the child, which the destructor ends.
    child->~tChildDevice();
    nBDS_destroyPDO(pdo, kPDOExtensionSize);
}

void childQuery(tChildRecord* record) {
    u64 result = 0;
    record->child->query(&result);
}

void destroyChild(tChildDevice* child) {
    nBDS_tPDO* pdo = child->getPDO();
    child->~tChildDevice();
    nBDS_destroyPDO(pdo, kPDOExtensionSize);
}

// The size field holds the record's own size, which is 64 bytes. The reserved slots are
// value-initialized to null.
const tChildPDOOperations gChildPDOOperations = {sizeof(tChildPDOOperations), &childDestroy, &childQuery, {}};

}  // namespace nVEXAK000::nQOAPAL000
