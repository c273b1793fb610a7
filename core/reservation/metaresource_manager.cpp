/*
 * Keeps metaresources in an intrusive map keyed by policy id, where each node owns its own copy of
 * the child list. Registering allocates and fills a node before it checks for a duplicate. Lookups
 * report notFoundCode_ for an unknown id. Every method returns at once, changing nothing, when the
 * status it is given is already fatal. The destructor frees whatever nodes are still registered.
 */
#include "core/reservation/metaresource_manager.h"

namespace rfvrdreserve_impl {

ReservationPolicyMetaresourceManager::~ReservationPolicyMetaresourceManager() {
    // Each node is unlinked before it is destroyed, because the tree link lives inside the node;
    // the loop runs until the map has no first node.
    while (ReservationPolicyMetaresourceMapNode* node = index_.first()) {
        index_.erase(node);
        nQOAPALS100::destroyObject(node);
    }
}

void ReservationPolicyMetaresourceManager::registerMetaresource(ReservationPolicyID id, const PolicyIDList& children,
                                                                tStatus& status) {
    if (status.isFatal()) return;
    if (id.isNull()) {
        QO_SET_STATUS(status, nullIdCode_);
        return;
    }
    // The node is built and filled before the duplicate check, so a failed copy or a duplicate id
    // only destroys this new node and leaves any registered entry as it was.
    auto* node = nQOAPALS100::createObject<ReservationPolicyMetaresourceMapNode>(status);
    if (node == nullptr) return;
    node->id = id;
    node->children.append(children.begin(), children.end(), status);
    if (status.isFatal()) {
        nQOAPALS100::destroyObject(node);
        return;
    }
    // On a duplicate id the first registration stays in force and its children are not replaced.
    if (index_.find(id) != nullptr) {
        QO_SET_STATUS(status, duplicateCode_);
        nQOAPALS100::destroyObject(node);
        return;
    }
    index_.insert(node);
}

void ReservationPolicyMetaresourceManager::unregisterMetaresource(ReservationPolicyID id, tStatus& status) {
    if (status.isFatal()) return;
    ReservationPolicyMetaresourceMapNode* node = index_.find(id);
    if (node == nullptr) {
        QO_SET_STATUS(status, notFoundCode_);
        return;
    }
    index_.erase(node);
    nQOAPALS100::destroyObject(node);
}

unsigned long ReservationPolicyMetaresourceManager::getNumOfReservableChildIDs(ReservationPolicyID id,
                                                                               tStatus& status) {
    if (status.isFatal()) return 0;
    ReservationPolicyMetaresourceMapNode* node = index_.find(id);
    if (node == nullptr) {
        QO_SET_STATUS(status, notFoundCode_);
        return 0;
    }
    return node->children.size();
}

void ReservationPolicyMetaresourceManager::findReservableChildIDs(ReservationPolicyID id, unsigned long maxCount,
                                                                  PolicyIDList& children, tStatus& status) {
    if (status.isFatal()) return;
    ReservationPolicyMetaresourceMapNode* node = index_.find(id);
    if (node == nullptr) {
        QO_SET_STATUS(status, notFoundCode_);
        return;
    }
    // Only a count above maxCount fails; for example, 3 children with maxCount 3 are copied, and
    // on failure children is left untouched.
    if (node->children.size() > maxCount) {
        QO_SET_STATUS(status, bufferTooSmallCode_);
        return;
    }
    children.assign(node->children, status);
}

}  // namespace rfvrdreserve_impl
