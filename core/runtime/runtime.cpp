// The run-time symbols a freestanding kernel build needs under the C and C++ library names. Each is a
// thin forward onto the system's own code in core/platform/; host programs use their own libraries.
#include <cstdarg>

#include "core/platform/alloc.h"
#include "core/platform/rtl.h"
#include "core/platform/startup.h"

#define QO_RUNTIME_EXPORT extern "C" __attribute__((visibility("hidden"), used))

void* operator new(size_t size) { return nQOAPALS100::allocatePlain(size); }
void* operator new[](size_t size) { return nQOAPALS100::allocatePlain(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return nQOAPALS100::allocatePlain(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return nQOAPALS100::allocatePlain(size); }
void operator delete(void* block) noexcept { nQOAPALS100::freeWithHeader(block); }
void operator delete[](void* block) noexcept { nQOAPALS100::freeWithHeader(block); }
void operator delete(void* block, size_t) noexcept { nQOAPALS100::freeWithHeader(block); }
void operator delete[](void* block, size_t) noexcept { nQOAPALS100::freeWithHeader(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { nQOAPALS100::freeWithHeader(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { nQOAPALS100::freeWithHeader(block); }

QO_RUNTIME_EXPORT void* memset(void* destination, int value, size_t count) {
    return qort::memset(destination, value, count);
}
QO_RUNTIME_EXPORT void* memcpy(void* destination, const void* source, size_t count) {
    return qort::memcpy(destination, source, count);
}
QO_RUNTIME_EXPORT void* memmove(void* destination, const void* source, size_t count) {
    return qort::memmove(destination, source, count);
}
QO_RUNTIME_EXPORT int memcmp(const void* a, const void* b, size_t count) { return qort::memcmp(a, b, count); }
QO_RUNTIME_EXPORT size_t strlen(const char* text) { return qort::strlen(text); }
QO_RUNTIME_EXPORT int strcmp(const char* a, const char* b) { return qort::strcmp(a, b); }

QO_RUNTIME_EXPORT int sprintf(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = qort::vsprintf(buffer, format, arguments);
    va_end(arguments);
    return result;
}

QO_RUNTIME_EXPORT int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = qort::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

extern "C" {
__attribute__((visibility("hidden"), used)) void* __dso_handle = nullptr;
}

// Every handler joins the system's exit list, which the last unload runs; the compiler's list-head
// argument (&__dso_handle) names the one module there is.
QO_RUNTIME_EXPORT int __cxa_atexit(void (*function)(void*), void* argument, void*) {
    return nQOAPALS100::registerExitHandler(function, argument);
}

QO_RUNTIME_EXPORT void __cxa_pure_virtual() { nQOAPALS100::pureVirtualTrap(); }
