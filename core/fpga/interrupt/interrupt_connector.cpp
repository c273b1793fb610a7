#include "core/fpga/interrupt/interrupt_connector.h"

#include "core/fpga/interrupt/interrupt_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/qokal_sync.h"

namespace qokova {

// ---- IsrLockPrimary ------------------------------------------------------------------------------

IsrLockPrimary::IsrLockPrimary(tStatus& status) : record_(nullptr), mutex_(nullptr) {
    if (status.isFatal()) return;
    mutex_ = nQOKAL150_createMutex();
    if (mutex_ == nullptr) QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
}

IsrLockPrimary::~IsrLockPrimary() {
    if (mutex_ != nullptr) nQOKAL150_destroyMutex(mutex_);
}

void IsrLockPrimary::lockMutex() {
    nQOKAL150_acquireMutex(mutex_);
}

void IsrLockPrimary::unlockMutex() {
    nQOKAL150_releaseMutex(mutex_);
}

void IsrLockPrimary::acquireInsideIsr() {
    if (record_ == nullptr) {
        qosdbg_assertionFailed(QO_SOURCE_FILE, static_cast<u32>(__LINE__), "ASSERT(isrLock != NULL)",
                               " Acquiring NULL ISR lock");
    }
    record_->savedState = nQOKAL110_acquireSpinLockInterrupt(record_->spinLock);
}

void IsrLockPrimary::releaseInsideIsr() {
    if (record_ == nullptr) {
        qosdbg_assertionFailed(QO_SOURCE_FILE, static_cast<u32>(__LINE__), "ASSERT(isrLock != NULL)",
                               " Releasing NULL ISR lock");
    }
    nQOKAL110_releaseSpinLockInterrupt(record_->spinLock, record_->savedState);
}

void IsrLockPrimary::acquireOutsideIsr() {
    nQOKAL150_acquireMutex(mutex_);
    if (record_ != nullptr) record_->savedState = nQOKAL110_acquireSpinLockInterrupt(record_->spinLock);
}

// The spin lock goes first, while the mutex still keeps the record from changing: releasing the mutex
// first would let a disconnect free the record between the two steps.
void IsrLockPrimary::releaseOutsideIsr() {
    if (record_ != nullptr) nQOKAL110_releaseSpinLockInterrupt(record_->spinLock, record_->savedState);
    nQOKAL150_releaseMutex(mutex_);
}

// ---- PciDeviceToInterruptConnectorPrimary -------------------------------------------------------

PciDeviceToInterruptConnectorPrimary::PciDeviceToInterruptConnectorPrimary(IPciDevicePort* device,
                                                                           tStatus& status)
    : device_(device), isrLock_(status) {}

PciDeviceToInterruptConnectorPrimary::~PciDeviceToInterruptConnectorPrimary() {
    if (isrLock_.isUsable()) disconnectPrimaryInterruptHandler();
}

void PciDeviceToInterruptConnectorPrimary::connectPrimaryInterruptHandler(IPrimaryInterruptHandler* handler,
                                                                          tStatus& status) {
    if (status.isFatal()) return;
    // Reserved under the mutex, so no outside holder runs unexcluded between the reservation and the
    // record becoming visible.
    isrLock_.lockMutex();
    tInterruptLockRecord* record =
        device_->reserveSynchronizedInterrupt(handler, status, getPreferredDeviceIsrFlag());
    isrLock_.setRecordLocked(record);
    isrLock_.unlockMutex();
}

// The record is relinquished and forgotten in one step under the mutex, so an outside holder never
// takes the spin lock of a record that is being destroyed. The service routine never takes the mutex,
// so waiting for it to end here cannot deadlock.
void PciDeviceToInterruptConnectorPrimary::disconnectPrimaryInterruptHandler() {
    isrLock_.lockMutex();
    tInterruptLockRecord* record = isrLock_.getRecord();
    if (record != nullptr) {
        device_->relinquishSynchronizedInterrupt(record);
        isrLock_.setRecordLocked(nullptr);
    }
    isrLock_.unlockMutex();
}

// ---- DeviceInterruptProviderPrimary -------------------------------------------------------------

void DeviceInterruptProviderPrimary::registerDeviceIsr(IInterruptHandler* handler, tStatus& status) {
    if (status.isFatal()) return;
    if (handler_ != nullptr) {
        QO_REPORT_ERROR(status, kStatusIsrAlreadyRegistered, "InternalError",
                        "ISR and handler already registered");
        return;
    }
    handler_ = handler;
    connector_->connectPrimaryInterruptHandler(this, status);
    if (status.isFatal()) handler_ = nullptr;
}

void DeviceInterruptProviderPrimary::unregisterDeviceIsr() {
    connector_->disconnectPrimaryInterruptHandler();
    handler_ = nullptr;
}

bool DeviceInterruptProviderPrimary::recognizeInterrupt() {
    IInterruptHandler* handler = handler_;
    if (handler == nullptr) return false;
    if (!handler->recognizeInterrupt()) return false;
    handler->handleInterrupt();
    return true;
}

}  // namespace qokova
