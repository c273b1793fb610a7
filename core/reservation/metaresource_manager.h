// Metaresources: a policy id that stands for an ordered group of child policy ids. No part of the
// system registers one yet, so every lookup on a device reports not-found; the registry is complete.
#pragma once

#include "core/reservation/interfaces.h"

namespace rfvrdreserve_impl {

using rfvrdreserve::PolicyIDList;
using rfvrdreserve::ReservationPolicyID;

// One registry entry: id is the map key, children is the copied list in the order it was
// registered, and link is the tree hook the Index threads through.
struct ReservationPolicyMetaresourceMapNode {
    ReservationPolicyID id;
    PolicyIDList children;
    qoitl_RBNode link;
};

// One index serves both the registering interface and the lookup interface, so a lookup sees
// exactly what was registered through this same object.
class ReservationPolicyMetaresourceManager final : public rfvrdreserve::iMetaresourceRegistry,
                                                   public rfvrdreserve::iMetaresourceLookup {
  public:
    using rfvrdreserve::iMetaresourceRegistry::operator new;
    using rfvrdreserve::iMetaresourceRegistry::operator delete;

    // The four codes are the status values set for a duplicate id, an unknown id, a maxCount below
    // the child count, and a null id; the manager defines no defaults of its own.
    ReservationPolicyMetaresourceManager(i32 duplicateCode, i32 notFoundCode, i32 bufferTooSmallCode, i32 nullIdCode)
        : duplicateCode_(duplicateCode),
          notFoundCode_(notFoundCode),
          bufferTooSmallCode_(bufferTooSmallCode),
          nullIdCode_(nullIdCode) {}
    ~ReservationPolicyMetaresourceManager() override;
    ReservationPolicyMetaresourceManager(const ReservationPolicyMetaresourceManager&) = delete;
    ReservationPolicyMetaresourceManager& operator=(const ReservationPolicyMetaresourceManager&) = delete;

    void registerMetaresource(ReservationPolicyID id, const PolicyIDList& children, tStatus& status) override;
    void unregisterMetaresource(ReservationPolicyID id, tStatus& status) override;
    unsigned long getNumOfReservableChildIDs(ReservationPolicyID id, tStatus& status) override;
    void findReservableChildIDs(ReservationPolicyID id, unsigned long maxCount, PolicyIDList& children,
                                tStatus& status) override;

  private:
    using Index = qoitl::Map<ReservationPolicyID, ReservationPolicyMetaresourceMapNode,
                             &ReservationPolicyMetaresourceMapNode::id, &ReservationPolicyMetaresourceMapNode::link>;

    // Nodes are linked into the map through their own link member, so the map allocates nothing;
    // this class creates every node and destroys each one on unregister or in the destructor.
    Index index_;
    i32 duplicateCode_;
    i32 notFoundCode_;
    i32 bufferTooSmallCode_;
    i32 nullIdCode_;
};

}  // namespace rfvrdreserve_impl
