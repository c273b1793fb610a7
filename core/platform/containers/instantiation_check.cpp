// Instantiates every container template once with the core's own flags, so that the kernel-ready
// check sees their code and would catch a reference to a C or C++ library symbol.
#include "core/platform/containers/hash_set.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/platform_containers.h"
#include "core/platform/containers/shared_ptr.h"
#include "core/platform/containers/string.h"
#include "core/platform/containers/vector.h"
#include "core/platform/features.h"

namespace qohtl {
namespace internal {

// A polymorphic heap object, so SharedPtr and makeShared are instantiated over a type with a
// vtable and the heap-object base.
struct InstantiationProbe : nQOAPALS100::tHeapObject {
    virtual ~InstantiationProbe() = default;
    u32 value = 0;
};

// Has no default or plain copy constructor. It builds and copies only with a status, the element
// form Vector_sct serves, and its swap exchanges the strings.
struct StatusElementProbe {
    explicit StatusElementProbe(nQOAPALS100::tStatus& status) : text("", status) {}
    StatusElementProbe(const StatusElementProbe& other, nQOAPALS100::tStatus& status)
        : text(other.text, status) {}
    friend void swap(StatusElementProbe& a, StatusElementProbe& b) noexcept { a.text.swap(b.text); }
    String text;
};

// Embeds its key and a qoitl_RBNode so it can instantiate the intrusive qoitl::Map below.
struct ElementProbe {
    u32 key;
    qoitl_RBNode node;
};

}  // namespace internal

template class BasicString<char>;
template class Vector<u32>;
// Instantiating the class leaves its member templates out, so insert_ is instantiated explicitly
// for the pointer-range and NIteratorT-range forms.
template void Vector<u32>::insert_(u64, const u32*, const u32*, nQOAPALS100::tStatus&);
template void Vector<u8>::insert_(u64, NIteratorT<u8>, NIteratorT<u8>, nQOAPALS100::tStatus&);
template class Vector<SharedPtr<internal::InstantiationProbe>>;
template class Vector_sct<internal::StatusElementProbe>;
template class FixedVector<u32, 4>;
template class SharedPtr<internal::InstantiationProbe>;
template SharedPtr<internal::InstantiationProbe> makeShared<internal::InstantiationProbe>(
    nQOAPALS100::tStatus&);
template class HashSet<u32>;
template class Map<u32, u32>;
template class Map<u8, SharedPtr<internal::InstantiationProbe>>;

}  // namespace qohtl

// These three templates live outside qohtl, so they are instantiated at global scope.
template class qoitl::Map<u32, qohtl::internal::ElementProbe, &qohtl::internal::ElementProbe::key,
                          &qohtl::internal::ElementProbe::node>;
template class cbak::MemoryManagedITLMap<u32, u32>;
template class nVEXAK000::nQOAPAL000::tVector<u8>;
