/*
 * Starts one named kernel thread that runs a body, and tracks it with two flags. start fills
 * record_ with entry and a pointer to shared_, and entry then runs the body through runBody on the
 * new thread. join waits for the thread and clears running_. shared_ and record_ are read through
 * pointers by the kernel and the thread, so the controller must stay in place while the thread
 * runs.
 */
#include "core/platform/thread.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"

namespace nVEXAK000::nQOAPAL000 {

using namespace nQOAPALS100;

tThreadController::tThreadController() : shared_{0, nullptr, nullptr}, running_(false), started_(false) {
    qort::memset(&record_, 0, sizeof(record_));
}

// Runs on the new thread. context is the address of shared_ that start stored in the record, and
// the body's result is dropped.
i32 tThreadController::entry(void* context) {
    tShared* shared = static_cast<tShared*>(context);
    shared->run(shared->body);
    return 0;
}

void tThreadController::start(iRunnable* body, void* extra, const char* name, tStatus& status) {
    // Tested before the status, so a second start is reported even on a failed status.
    if (running_) {
        QO_SET_STATUS(status, kStatusThreadRunning);
        return;
    }
    // A thread that was started and has since been joined leaves its handle behind, so the handle
    // is cleared before a new start.
    if (started_) shared_.threadHandle = 0;
    running_ = false;
    started_ = false;
    // The flags are cleared before this check, so a call with a fatal status leaves the controller
    // neither started nor running.
    if (status.isFatal()) return;

    shared_.body = body;
    shared_.run = &tThreadController::runBody;
    qort::memset(&record_, 0, sizeof(record_));
    record_.entry = &tThreadController::entry;
    record_.context = &shared_;
    if (nQOKAL250_createNamedThread(&record_, name, extra) < 0) {
        QO_SET_STATUS(status, kStatusKernelFailure);
    } else {
        shared_.threadHandle = reinterpret_cast<u64>(record_.handle);
    }
    // Both flags become true only if the status is still not fatal after the thread is created.
    running_ = started_ = status.isNotFatal();
}

void tThreadController::join() {
    if (started_ && running_) nQOKAL200_joinThread(&record_);
    // After the first join running_ is false, so a second join skips the kernel call.
    if (started_) running_ = false;
}

void tThreadController::dump(iDumpPrinter& printer, const tThreadController& controller) {
    if (controller.running_) {
        // The priority is printed as 0 with a note, because it is not queried.
        printer.printf("%stThreadController(0x%p) is running at %d(%s) with ID 0x%p%s", printer.getPrefix(),
                       static_cast<const void*>(&controller), 0, "[priority unavailable on this OS]",
                       reinterpret_cast<void*>(controller.shared_.threadHandle), printer.getSuffix());
    } else {
        printer.printf("%stThreadController(0x%p) is not running%s", printer.getPrefix(),
                       static_cast<const void*>(&controller), printer.getSuffix());
    }
}

}  // namespace nVEXAK000::nQOAPAL000
