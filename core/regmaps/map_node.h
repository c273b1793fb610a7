// A generated map as the member of another and as a registration target, with and without its
// accessor family.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dynamic_access.h"
#include "core/regaccess/regmap_runtime.h"

namespace arm {

// What every generated map offers as the member of another: its window, its registration, and the
// place operation a parent's reinitialize uses. Registration is virtual so that a parent's walk over its
// members is one piece of shared code.
class tMapNode : public DynamicAccessInterfaceBase<tStatus> {
public:
    u32 baseAddress;
    u32 windowOffset;
    u32 windowSize;

    tMapNode(const tMapNode&) = delete;
    tMapNode& operator=(const tMapNode&) = delete;

    // Adds the map under name (its default name when null) unless childrenOnly, then its members.
    virtual void addToDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                                 bool childrenOnly = false) = 0;
    // The same with remove, on a fresh status merged into the caller's.
    virtual void removeFromDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                                      bool childrenOnly = false) = 0;

    // The map's members in declaration order and its bus-name buffers (a map with members answers).
    virtual tMapNode* memberAt(u32 index) {
        (void)index;
        return nullptr;
    }
    virtual tNameBuffer* busNameAt(u32 index) {
        (void)index;
        return nullptr;
    }

    // A new window, then the state reinitialize gives.
    void place(const tWindow& window) {
        baseAddress = window.baseAddress;
        windowOffset = window.windowOffset;
        windowSize = window.windowSize;
        this->reinitialize();
    }
    tWindow window() const { return tWindow{baseAddress, windowOffset, windowSize}; }

protected:
    explicit tMapNode(const tWindow& window)
        : baseAddress(window.baseAddress), windowOffset(window.windowOffset), windowSize(window.windowSize) {}
    ~tMapNode() override = default;
};

// A map node over one accessor family.
template <typename TAccessor>
class tMapFrame : public tMapNode {
public:
    using AccessorType = TAccessor;
    TAccessor* accessor;

protected:
    tMapFrame(TAccessor* mapAccessor, const tWindow& window) : tMapNode(window), accessor(mapAccessor) {}
    ~tMapFrame() override = default;
};

}  // namespace arm
