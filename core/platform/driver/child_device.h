// Child devices a device may publish on the bus services' tree, and the PDO operations record through
// which the services reach a child's PDO. No device of this driver creates children.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/bds.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

class tChildDevice : public nQOAPALS100::tHeapObject {
  public:
    tChildDevice() : pdo_(nullptr), result_{0, 0} {}
    virtual ~tChildDevice() {}
    virtual void initialize(const tEventDescriptor& event, tStatus& status) = 0;
    virtual void query(u64* result) = 0;
    virtual void second() = 0;
    // Optional result hook: the address of the result area and two arguments.
    virtual void resultHook(void* result, u64 first, u64 second) {}
    virtual bool overridesResultHook() const { return false; }

    // Calls the hook when the child has one; returns the result area's address in every case.
    void* callResultHook(u64 first, u64 second);

    nBDS_tPDO* getPDO() const { return pdo_; }
    void setPDO(nBDS_tPDO* pdo) { pdo_ = pdo; }

  private:
    nBDS_tPDO* pdo_;
    u64 result_[2];
};

// The record a child's PDO operations receive names the child.
struct tChildRecord {
    tChildDevice* child;
};

// Callbacks of a child's PDO operations record.
void childDestroy(tChildRecord* record);
void childQuery(tChildRecord* record);
// The second form of the destroy step, given the child itself (no caller).
void destroyChild(tChildDevice* child);

struct tChildPDOOperations {
    u64 size;  // 64
    void (*destroy)(tChildRecord* record);
    void (*query)(tChildRecord* record);
    void* reserved[5];
};
static_assert(sizeof(tChildPDOOperations) == 64);

extern const tChildPDOOperations gChildPDOOperations;

}  // namespace nVEXAK000::nQOAPAL000
