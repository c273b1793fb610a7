// The status object every operation takes last, and the macro that sets it.
#pragma once

#include "core/platform/source_file.h"
#include "core/platform/types.h"

namespace nQOAPALS100 {

// Short form {16, 0} on the stack; the extended form (216 bytes) also records where a code was set.
class tStatus {
public:
    static constexpr u32 kShortSize = 16;
    static constexpr u32 kExtendedSize = 216;

    explicit tStatus(u64 structureSize = kShortSize);

    // Stores code when the stored code is 0, or when a warning is replaced by an error.
    bool setCode(i64 code, const char* component, const char* file, u64 line);
    void merge(const tStatus& source);
    // Characters written, or -1 when the buffer is too small.
    i64 dump(char* buffer, i64 size) const;
    // A short status on the kernel heap (no allocation header), or null.
    static tStatus* allocate();

    i64 getCode() const { return code_; }
    bool isFatal() const { return code_ < 0; }
    bool isNotFatal() const { return code_ >= 0; }
    bool isSuccess() const { return code_ == 0; }
    bool isExtended() const { return structureSize_ > kExtendedSize - 1; }
    u64 getStructureSize() const { return structureSize_; }
    // Clears a status that a caller decided to handle (only callers that own the status do this).
    void clear() { code_ = 0; }

protected:
    u64 structureSize_;
    i64 code_;
};

// The extended form, for call chains that want the location of the first failure.
class tStatusExtended : public tStatus {
public:
    tStatusExtended();
    const char* getComponent() const { return component_; }
    const char* getFile() const { return file_; }
    u64 getLine() const { return line_; }
    const u64* getStackTrace() const { return stack_; }

private:
    friend class tStatus;
    char component_[10];
    char file_[101];
    u64 line_;
    u64 stack_[10];
};

static_assert(sizeof(tStatus) == 16);
static_assert(sizeof(tStatusExtended) == 216);

}  // namespace nQOAPALS100

// The one way a status is set: records the component, the source file and the line.
#define QO_SET_STATUS(status, code) ((status).setCode(static_cast<i64>(code), "vexak", QO_SOURCE_FILE, __LINE__))
