// The system's own kernel threads: one controller owns one thread of the layer and runs a body in it.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

using nQOAPALS100::tStatus;

// A thread body.
class iRunnable : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iRunnable() {}
    // The thread's work; its result is ignored.
    virtual i32 main() = 0;
};

// What the controller's dump writes through: a printf-style operation and the texts around a line.
class iDumpPrinter : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iDumpPrinter() {}
    virtual void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual const char* getPrefix() const = 0;
    virtual const char* getSuffix() const = 0;
};

// Owns one named thread of the layer. start and join are called by the owner only; the owner joins
// before it destroys the controller or the body, and the body's main must return by itself.
class tThreadController : public nQOAPALS100::tHeapObject {
  public:
    tThreadController();
    // Neither stops nor joins the thread.
    virtual ~tThreadController() {}
    tThreadController(const tThreadController&) = delete;
    tThreadController& operator=(const tThreadController&) = delete;

    void start(iRunnable* body, void* extra, const char* name, tStatus& status);
    void start(iRunnable* body, tStatus& status) { start(body, nullptr, "vexak", status); }
    void start(iRunnable* body, void* extra, tStatus& status) { start(body, extra, "vexak", status); }
    // Waits for the thread to end; does nothing when none runs.
    void join();

    bool isRunning() const { return running_; }
    bool isStarted() const { return started_; }
    u64 getThreadHandle() const { return shared_.threadHandle; }

    static void dump(iDumpPrinter& printer, const tThreadController& controller);

  private:
    using tRunFunction = i32 (*)(iRunnable* body);
    // What the new thread reads: its own handle, the body and the function that runs it.
    struct tShared {
        u64 threadHandle;
        iRunnable* body;
        tRunFunction run;
    };
    static i32 entry(void* context);
    static i32 runBody(iRunnable* body) { return body->main(); }

    tShared shared_;
    nQOKAL250_tThreadRecord record_;
    bool running_;
    bool started_;
};

}  // namespace nVEXAK000::nQOAPAL000
