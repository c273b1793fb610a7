// wqtifwprim::SubsystemResourcesMap: walks the instruction-framework context tree from a root and keeps,
// for every context a factory accepts, the resources the factory built for it. A factory offers
//   bool matches(u64 info, u8 subsystemId)   - info: the context's getInfo word
//   Resources* create(root, context, status) - status: the walk's (allocation and factory errors)
// An accepted context is not descended into. The walk stops at the first error of its own status; a
// failure inside one context's resources stays in those resources and is reported by their lookups.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/regaccess/ifw/context.h"

namespace wqtifwprim {

using nQOAPALS100::tStatus;
using ContextPath = qohtl::Vector<qoifw::PathElement>;

// The context a path names below root; null when a step fails (its error in status).
inline const qoifw::ContextInterface* walkPath(const qoifw::ContextInterface* root, const ContextPath& path,
                                               tStatus& status) {
    const qoifw::ContextInterface* context = root;
    for (u64 i = 0; i < path.size() && context != nullptr && status.isNotFatal(); ++i)
        context = context->getChild(path[i].uid, path[i].instance, status);
    return status.isFatal() ? nullptr : context;
}

// The subsystem a context's instructions go to.
inline u8 subsystemOf(const qoifw::ContextInterface* context) {
    tStatus local;
    return context->contextualizeRead(0, local).subsystemId;
}

template <typename Resources, typename Factory>
class SubsystemResourcesMap {
  public:
    struct Entry : nQOAPALS100::tHeapObject {
        qoitl_RBNode node;
        const qoifw::ContextInterface* key = nullptr;
        Resources* resources = nullptr;
    };

    SubsystemResourcesMap(Factory& factory, const qoifw::ContextInterface* root) : root_(root) { walk(factory); }
    ~SubsystemResourcesMap() {
        while (!entries_.empty()) {
            Entry* entry = entries_.first();
            entries_.erase(entry);
            delete entry->resources;
            delete entry;
        }
    }
    SubsystemResourcesMap(const SubsystemResourcesMap&) = delete;
    SubsystemResourcesMap& operator=(const SubsystemResourcesMap&) = delete;

    // Not present: null, and -52006 when report is set.
    Resources* find(const qoifw::ContextInterface* context, bool report, tStatus& status) {
        if (status.isFatal()) return nullptr;
        Entry* entry = entries_.find(context);
        if (entry == nullptr || entry->resources == nullptr) {
            if (report) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
            return nullptr;
        }
        return entry->resources;
    }
    // Empty path: -52005. A failing walk gives null, its error merged only when report is set.
    Resources* find(const ContextPath& path, bool report, tStatus& status) {
        if (status.isFatal()) return nullptr;
        if (path.size() == 0) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return nullptr;
        }
        tStatus walkStatus;
        const qoifw::ContextInterface* context = walkPath(root_, path, walkStatus);
        if (context == nullptr) {
            if (report) status.merge(walkStatus);
            return nullptr;
        }
        return find(context, report, status);
    }

    // Calls f(context, resources) for every entry, in map order.
    template <typename F>
    void forEach(F&& f) {
        for (Entry* e = entries_.first(); e != nullptr; e = entries_.next(e)) f(e->key, e->resources);
    }

    const qoifw::ContextInterface* root() const { return root_; }
    u64 size() {
        u64 n = 0;
        for (Entry* e = entries_.first(); e != nullptr; e = entries_.next(e)) ++n;
        return n;
    }

  private:
    struct PointerLess {
        bool operator()(const qoifw::ContextInterface* a, const qoifw::ContextInterface* b) const {
            return reinterpret_cast<u64>(a) < reinterpret_cast<u64>(b);
        }
    };
    using EntryMap = qoitl::Map<const qoifw::ContextInterface*, Entry, &Entry::key, &Entry::node, PointerLess>;

    void walk(Factory& factory) {
        if (root_ == nullptr) return;
        tStatus status;
        qoifw::ContextVector work;
        work.push_back(root_, status);
        while (work.size() != 0 && status.isNotFatal()) {
            const qoifw::ContextInterface* context = work[work.size() - 1];
            work.pop_back();
            const u64 info = context->getInfo(status).toWord();
            u8 subsystem = 0;
            context->getSubsystemAndOffset(&subsystem, nullptr, status);
            if (status.isFatal()) break;
            if (factory.matches(info, subsystem)) {
                Resources* resources = factory.create(root_, context, status);
                Entry* entry = new (status, true) Entry;
                if (status.isNotFatal() && entry != nullptr) {
                    entry->key = context;
                    entry->resources = resources;
                    entries_.insert(entry);
                } else {
                    delete resources;
                    delete entry;
                }
                continue;
            }
            qoifw::ContextVector children;
            context->getChildren(children, status);
            for (u64 i = 0; i < children.size() && status.isNotFatal(); ++i) work.push_back(children[i], status);
        }
    }

    const qoifw::ContextInterface* root_;
    EntryMap entries_;
};

}  // namespace wqtifwprim
