// Interrupt context of the host: set while an emulated interrupt service routine runs on a device's
// interrupt thread. Sleeping or taking a mutex inside it is a bug the host reports at once.
#pragma once

namespace hostkal {

bool inInterruptContext();

// Marks the current thread as running an interrupt service routine for its lifetime.
class InterruptContextScope {
public:
    InterruptContextScope();
    ~InterruptContextScope();
    InterruptContextScope(const InterruptContextScope&) = delete;
    InterruptContextScope& operator=(const InterruptContextScope&) = delete;

private:
    bool previous_;
};

// Halts with a message naming the operation when called in interrupt context.
void assertNotInInterruptContext(const char* operation);

}  // namespace hostkal
