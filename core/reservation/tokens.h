// Reservation tokens: the 32-bit names of clients, reservable resources (policies) and device-activity
// contexts, the maps that tie them to descriptor strings, the rule that hands out new tokens, and the
// token managers over those maps.
#pragma once

#include <type_traits>

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/containers/map.h"
#include "core/platform/containers/string.h"
#include "core/platform/idle_tracker.h"
#include "core/platform/status.h"

namespace rfvrdreserve {

using nQOAPALS100::tStatus;

// A token type: one unsigned value, compared and ordered as an unsigned integer; 0 is the null token.
// The value width is a parameter only so that exhaustion can be exercised on a small type.
template <typename Tag, typename V = u32>
struct TokenValue {
    using value_type = V;
    V value = 0;

    constexpr TokenValue() = default;
    constexpr explicit TokenValue(V v) : value(v) {}
    constexpr bool isNull() const { return value == 0; }
    friend constexpr bool operator==(TokenValue a, TokenValue b) { return a.value == b.value; }
    friend constexpr bool operator!=(TokenValue a, TokenValue b) { return a.value != b.value; }
    friend constexpr bool operator<(TokenValue a, TokenValue b) { return a.value < b.value; }
};

struct ReservationClientIDTag;
struct ReservationPolicyIDTag;
struct DeviceActivityContextIDTag;
using ReservationClientID = TokenValue<ReservationClientIDTag>;
using ReservationPolicyID = TokenValue<ReservationPolicyIDTag>;
using DeviceActivityContextID = TokenValue<DeviceActivityContextIDTag>;
static_assert(sizeof(ReservationClientID) == 4 && std::is_trivially_copyable_v<ReservationClientID>);

// Longest descriptor accepted (256 characters is accepted, 257 is not).
constexpr u64 kMaxDescriptorLength = 256;

// Tokens whose descriptors are unique can also be looked up by descriptor.
template <typename T>
inline constexpr bool kHasUniqueDescriptors = !std::is_same_v<T, ReservationClientID>;

// Read-only view of a token manager.
template <typename T, bool Unique = kHasUniqueDescriptors<T>>
class iTokenLookup : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iTokenLookup() = default;
    virtual void findTokenDescriptor(T token, unsigned long maxLength, qohtl::String& descriptor,
                                     tStatus& status) = 0;
    virtual T findToken(const qohtl::String& descriptor, tStatus& status) = 0;
};

template <typename T>
class iTokenLookup<T, false> : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iTokenLookup() = default;
    virtual void findTokenDescriptor(T token, unsigned long maxLength, qohtl::String& descriptor,
                                     tStatus& status) = 0;
};

template <typename T, bool Unique = kHasUniqueDescriptors<T>>
class iTokenManager : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iTokenManager() = default;
    virtual T createToken(const char* descriptor, tStatus& status) = 0;
    virtual void attachToken(const char* descriptor, T token, tStatus& status) = 0;
    virtual void releaseToken(T token, tStatus& status) = 0;
    virtual void releaseToken(const char* descriptor, tStatus& status) = 0;
    virtual void findTokenDescriptor(T token, unsigned long maxLength, qohtl::String& descriptor,
                                     tStatus& status) = 0;
    virtual T findToken(const qohtl::String& descriptor, tStatus& status) = 0;
};

template <typename T>
class iTokenManager<T, false> : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iTokenManager() = default;
    virtual T createToken(const char* descriptor, tStatus& status) = 0;
    virtual void attachToken(const char* descriptor, T token, tStatus& status) = 0;
    virtual void releaseToken(T token, tStatus& status) = 0;
    virtual void findTokenDescriptor(T token, unsigned long maxLength, qohtl::String& descriptor,
                                     tStatus& status) = 0;
};

}  // namespace rfvrdreserve

namespace rfvrdreserve_impl {

using nQOAPALS100::tStatus;

namespace detail {

// Length of a descriptor, or false when it is null or longer than the limit (never reads further).
inline bool descriptorLength(const char* descriptor, u64& length) {
    if (descriptor == nullptr) return false;
    u64 n = 0;
    while (descriptor[n] != '\0') {
        if (n == rfvrdreserve::kMaxDescriptorLength) return false;
        ++n;
    }
    length = n;
    return true;
}

// Byte-wise order of two texts (bytes as signed chars); a prefix sorts first.
inline int compareText(const char* a, u64 aLength, const char* b, u64 bLength) {
    const int order = qohtl::CharTraits<char>::compare(a, b, aLength < bLength ? aLength : bLength);
    if (order != 0) return order;
    if (aLength == bLength) return 0;
    return aLength < bLength ? -1 : 1;
}

struct StringLess {
    bool operator()(const qohtl::String& a, const qohtl::String& b) const { return a.compare(b) < 0; }
};

template <typename E>
void destroyEntry(E* entry) {
    nQOAPALS100::destroyObject(entry);
}

// An iterator over one index of a token map, in either direction.
template <typename Index, typename E>
class IndexIterator {
  public:
    IndexIterator(Index* index, E* at, bool forward) : index_(index), at_(at), forward_(forward) {}
    E& operator*() const { return *at_; }
    E* operator->() const { return at_; }
    IndexIterator& operator++() {
        at_ = forward_ ? index_->next(at_) : index_->prev(at_);
        return *this;
    }
    bool operator==(const IndexIterator& other) const { return at_ == other.at_; }
    bool operator!=(const IndexIterator& other) const { return at_ != other.at_; }
    E* get() const { return at_; }

  private:
    Index* index_;
    E* at_;
    bool forward_;
};

}  // namespace detail

template <typename T>
struct TokenMapNode {
    qohtl::String descriptor;
    T token;
    qoitl_RBNode descriptorLink;
    qoitl_RBNode tokenLink;
};

// Token <-> descriptor, both unique, each with an ordered index. The map owns its entries.
template <typename T>
class TokenToStringBiMap {
  public:
    using Node = TokenMapNode<T>;
    using TokenIndex = qoitl::Map<T, Node, &Node::token, &Node::tokenLink>;
    using DescriptorIndex = qoitl::Map<qohtl::String, Node, &Node::descriptor, &Node::descriptorLink,
                                       detail::StringLess>;
    using token_iterator = detail::IndexIterator<TokenIndex, Node>;
    using descriptor_iterator = detail::IndexIterator<DescriptorIndex, Node>;

    TokenToStringBiMap(i32 invalidDescriptorCode, i32 notFoundCode, i32 duplicateDescriptorCode)
        : invalidDescriptorCode_(invalidDescriptorCode),
          notFoundCode_(notFoundCode),
          duplicateDescriptorCode_(duplicateDescriptorCode) {}
    TokenToStringBiMap(const TokenToStringBiMap&) = delete;
    TokenToStringBiMap& operator=(const TokenToStringBiMap&) = delete;
    ~TokenToStringBiMap() {
        while (Node* node = tokens_.first()) {
            tokens_.erase(node);
            descriptors_.erase(node);
            detail::destroyEntry(node);
        }
    }

    void insert(const char* descriptor, T token, tStatus& status) {
        if (status.isFatal()) return;
        u64 length = 0;
        if (!detail::descriptorLength(descriptor, length)) {
            QO_SET_STATUS(status, invalidDescriptorCode_);
            return;
        }
        Node* node = nQOAPALS100::createObject<Node>(status);
        if (node == nullptr) return;
        node->token = token;
        if (length != 0) node->descriptor.assign(descriptor, length, status);
        if (status.isFatal()) {
            detail::destroyEntry(node);
            return;
        }
        if (findText(descriptor, length) != nullptr) {
            QO_SET_STATUS(status, duplicateDescriptorCode_);
            detail::destroyEntry(node);
            return;
        }
        descriptors_.insert(node);
        tokens_.insert(node);
    }

    void erase(T token, tStatus& status) {
        if (status.isFatal()) return;
        Node* node = tokens_.find(token);
        if (node == nullptr) {
            QO_SET_STATUS(status, notFoundCode_);
            return;
        }
        remove(node);
    }

    void erase(const char* descriptor, tStatus& status) {
        if (status.isFatal()) return;
        u64 length = 0;
        Node* node = detail::descriptorLength(descriptor, length) ? findText(descriptor, length) : nullptr;
        if (node == nullptr) {
            QO_SET_STATUS(status, notFoundCode_);
            return;
        }
        remove(node);
    }

    token_iterator findTokenIterator(T token) { return token_iterator(&tokens_, tokens_.find(token), true); }
    descriptor_iterator findDescriptorIterator(const qohtl::String& descriptor) {
        return descriptor_iterator(&descriptors_, findText(descriptor.c_str(), descriptor.length()), true);
    }
    token_iterator token_begin() { return token_iterator(&tokens_, tokens_.first(), true); }
    token_iterator token_end() { return token_iterator(&tokens_, nullptr, true); }
    token_iterator token_rbegin() { return token_iterator(&tokens_, tokens_.last(), false); }
    token_iterator token_rend() { return token_iterator(&tokens_, nullptr, false); }
    descriptor_iterator descriptor_begin() { return descriptor_iterator(&descriptors_, descriptors_.first(), true); }
    descriptor_iterator descriptor_end() { return descriptor_iterator(&descriptors_, nullptr, true); }
    bool empty() const { return tokens_.empty(); }

  private:
    Node* findText(const char* text, u64 length) const {
        const qoitl_RBNode* at = descriptors_.tree()->root;
        while (at != nullptr) {
            Node* node = DescriptorIndex::elementOf(at);
            const int order = detail::compareText(text, length, node->descriptor.c_str(), node->descriptor.length());
            if (order < 0) {
                at = at->left;
            } else if (order > 0) {
                at = at->right;
            } else {
                return node;
            }
        }
        return nullptr;
    }
    void remove(Node* node) {
        tokens_.erase(node);
        descriptors_.erase(node);
        detail::destroyEntry(node);
    }

    i32 invalidDescriptorCode_;
    i32 notFoundCode_;
    i32 duplicateDescriptorCode_;
    DescriptorIndex descriptors_;
    TokenIndex tokens_;
};

// Token -> descriptor only; descriptors may repeat.
template <typename T>
class TokenToStringMap {
  public:
    using Node = TokenMapNode<T>;
    using TokenIndex = qoitl::Map<T, Node, &Node::token, &Node::tokenLink>;
    using token_iterator = detail::IndexIterator<TokenIndex, Node>;

    TokenToStringMap(i32 invalidDescriptorCode, i32 notFoundCode, i32 duplicateDescriptorCode)
        : invalidDescriptorCode_(invalidDescriptorCode), notFoundCode_(notFoundCode) {
        (void)duplicateDescriptorCode;  // descriptors may repeat here
    }
    TokenToStringMap(const TokenToStringMap&) = delete;
    TokenToStringMap& operator=(const TokenToStringMap&) = delete;
    ~TokenToStringMap() {
        while (Node* node = tokens_.first()) {
            tokens_.erase(node);
            detail::destroyEntry(node);
        }
    }

    // True when an entry was added; a token already present leaves the map (and the status) unchanged.
    bool insert(const char* descriptor, T token, tStatus& status) {
        if (status.isFatal()) return false;
        u64 length = 0;
        if (!detail::descriptorLength(descriptor, length)) {
            QO_SET_STATUS(status, invalidDescriptorCode_);
            return false;
        }
        Node* node = nQOAPALS100::createObject<Node>(status);
        if (node == nullptr) return false;
        node->token = token;
        if (length != 0) node->descriptor.assign(descriptor, length, status);
        if (status.isFatal() || tokens_.find(token) != nullptr) {
            detail::destroyEntry(node);
            return false;
        }
        tokens_.insert(node);
        return true;
    }

    void erase(T token, tStatus& status) {
        if (status.isFatal()) return;
        Node* node = tokens_.find(token);
        if (node == nullptr) {
            QO_SET_STATUS(status, notFoundCode_);
            return;
        }
        tokens_.erase(node);
        detail::destroyEntry(node);
    }

    token_iterator findTokenIterator(T token) { return token_iterator(&tokens_, tokens_.find(token), true); }
    token_iterator token_begin() { return token_iterator(&tokens_, tokens_.first(), true); }
    token_iterator token_end() { return token_iterator(&tokens_, nullptr, true); }
    token_iterator token_rbegin() { return token_iterator(&tokens_, tokens_.last(), false); }
    token_iterator token_rend() { return token_iterator(&tokens_, nullptr, false); }
    bool empty() const { return tokens_.empty(); }

  private:
    i32 invalidDescriptorCode_;
    i32 notFoundCode_;
    TokenIndex tokens_;
};

// The next token for a map: one above the largest (skipping null on wrap-around); when that is taken
// (only after the values wrapped), the smallest free value above null; exhaustedCode when none is free.
// Not guarded by the status on entry.
template <typename Map, typename T>
T getNewToken(Map& map, T nullToken, i32 exhaustedCode, tStatus& status) {
    using V = typename T::value_type;
    if (map.empty()) return T(static_cast<V>(nullToken.value + 1));
    const T largest = map.token_rbegin()->token;
    T candidate(static_cast<V>(largest.value + 1));
    if (candidate == nullToken) candidate = T(static_cast<V>(largest.value + 2));
    if (map.findTokenIterator(candidate) == map.token_end()) return candidate;
    candidate = T(static_cast<V>(nullToken.value + 1));
    for (auto it = map.token_begin(); it != map.token_end(); ++it) {
        if (it->token != candidate) return candidate;
        candidate = T(static_cast<V>(candidate.value + 1));
    }
    QO_SET_STATUS(status, exhaustedCode);
    return nullToken;
}

namespace detail {

template <typename Map, typename T>
void findDescriptor(Map& map, T token, unsigned long maxLength, qohtl::String& descriptor, i32 notFoundCode,
                    i32 invalidDescriptorCode, tStatus& status) {
    if (status.isFatal()) return;
    auto it = map.findTokenIterator(token);
    if (it == map.token_end()) {
        QO_SET_STATUS(status, notFoundCode);
        return;
    }
    if (it->descriptor.length() > maxLength) {
        QO_SET_STATUS(status, invalidDescriptorCode);
        return;
    }
    descriptor.assign(it->descriptor.c_str(), it->descriptor.length(), status);
}

}  // namespace detail

// What every token manager shares: its map, its codes, tokens issued by getNewToken, and the look-up
// of a token's descriptor. Map is the bidirectional map for unique descriptors, the one-way map else.
template <typename T, typename Map>
class TokenManagerBase : public rfvrdreserve::iTokenManager<T>, public rfvrdreserve::iTokenLookup<T> {
  public:
    using rfvrdreserve::iTokenManager<T>::operator new;
    using rfvrdreserve::iTokenManager<T>::operator delete;
    static constexpr T nullToken = T();

    TokenManagerBase(i32 invalidDescriptorCode, i32 notFoundCode, i32 duplicateDescriptorCode, i32 exhaustedCode)
        : map_(invalidDescriptorCode, notFoundCode, duplicateDescriptorCode),
          invalidDescriptorCode_(invalidDescriptorCode),
          notFoundCode_(notFoundCode),
          exhaustedCode_(exhaustedCode) {}

    T createToken(const char* descriptor, tStatus& status) override {
        if (status.isFatal()) return nullToken;
        const T token = getNewToken(map_, nullToken, exhaustedCode_, status);
        map_.insert(descriptor, token, status);
        return status.isFatal() ? nullToken : token;
    }
    void attachToken(const char*, T, tStatus& status) override {
        if (status.isFatal()) return;
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    }
    void releaseToken(T token, tStatus& status) override { map_.erase(token, status); }
    void findTokenDescriptor(T token, unsigned long maxLength, qohtl::String& descriptor,
                             tStatus& status) override {
        detail::findDescriptor(map_, token, maxLength, descriptor, notFoundCode_, invalidDescriptorCode_, status);
    }

  protected:
    Map map_;
    i32 invalidDescriptorCode_;
    i32 notFoundCode_;
    i32 exhaustedCode_;
};

// Tokens of unique descriptors, issued by getNewToken; also found and released by descriptor.
template <typename T>
class TokenManager final : public TokenManagerBase<T, TokenToStringBiMap<T>> {
    using Base = TokenManagerBase<T, TokenToStringBiMap<T>>;

  public:
    using Base::Base;
    using Base::releaseToken;

    void releaseToken(const char* descriptor, tStatus& status) override { this->map_.erase(descriptor, status); }
    T findToken(const qohtl::String& descriptor, tStatus& status) override {
        if (status.isFatal()) return Base::nullToken;
        auto it = this->map_.findDescriptorIterator(descriptor);
        if (it == this->map_.descriptor_end()) {
            QO_SET_STATUS(status, this->notFoundCode_);
            return Base::nullToken;
        }
        return it->token;
    }

    TokenToStringBiMap<T>& map() { return this->map_; }
};

// Client ids made by getNewToken over the one-way map (the device uses the external manager instead).
template <typename T>
class TokenManagerOneWay final : public TokenManagerBase<T, TokenToStringMap<T>> {
  public:
    using TokenManagerBase<T, TokenToStringMap<T>>::TokenManagerBase;
};

// The registration frame of the managers that file objects under tokens of their descriptors: a
// Node is {token, object, index link}, kept in an index by token.
namespace detail {

// A fresh token for the object's descriptor and its node in the index; nothing stays behind on failure.
template <typename Node, typename T, typename Index, typename Object>
T registerUnderToken(TokenManager<T>& tokens, Index& index, Object* object, tStatus& status) {
    if (status.isFatal()) return T();
    const T id = tokens.createToken(object->getDescriptor(), status);
    if (status.isFatal()) return T();
    auto* node = nQOAPALS100::createObject<Node>(status, Node{id, object, qoitl_RBNode{0, nullptr, nullptr}});
    if (node == nullptr) {
        // Without its node the token would stay taken and block the descriptor for good (an object
        // registering again, a head coming up again, would fail as a duplicate).
        tStatus local;
        tokens.releaseToken(id, local);
        return T();
    }
    index.insert(node);
    return id;
}

// The node of a token; notFoundCode when there is none.
template <typename Index, typename T>
auto* findRegistered(Index& index, T id, i32 notFoundCode, tStatus& status) {
    auto* node = status.isFatal() ? nullptr : index.find(id);
    if (node == nullptr && status.isNotFatal()) QO_SET_STATUS(status, notFoundCode);
    return node;
}

// Drops the token's node, then the token.
template <typename T, typename Index>
void unregisterToken(TokenManager<T>& tokens, Index& index, T id, i32 notFoundCode, tStatus& status) {
    auto* node = findRegistered(index, id, notFoundCode, status);
    if (node == nullptr) return;
    index.erase(node);
    nQOAPALS100::destroyObject(node);
    tokens.releaseToken(id, status);
}

// Drops every node (the objects are not the index's).
template <typename Index>
void clearRegistered(Index& index) {
    while (auto* node = index.first()) {
        index.erase(node);
        nQOAPALS100::destroyObject(node);
    }
}

}  // namespace detail

// Client ids that are identifiers of the composite idle tracker: each holds one tracker reference
// per creation or attachment.
template <typename T>
class ExternalTokenManager final : public TokenManagerBase<T, TokenToStringMap<T>> {
    using Base = TokenManagerBase<T, TokenToStringMap<T>>;
    using Base::map_;

  public:
    using Base::Base;
    using Base::nullToken;

    T createToken(const char* descriptor, tStatus& status) override {
        if (status.isFatal()) return nullToken;
        const T id(rfCompositeIdleTracker_createIdleID(status));
        if (status.isFatal()) return nullToken;
        map_.insert(descriptor, id, status);
        if (status.isFatal()) {
            // The tracker's reference goes back even though the caller's status already failed.
            nQOAPALS100::tStatus local;
            rfCompositeIdleTracker_releaseIdleID(id.value, local);
            return nullToken;
        }
        return id;
    }

    // Records the descriptor (the first one stays when the id is present) and adds a tracker
    // reference. When the tracker refuses the reference, an entry this call added goes again, so a
    // failed attach leaves nothing behind.
    void attachToken(const char* descriptor, T id, tStatus& status) override {
        if (status.isFatal()) return;
        const bool added = map_.insert(descriptor, id, status);
        if (status.isFatal()) return;
        rfCompositeIdleTracker_increaseReferenceCount(id.value, status);
        if (status.isFatal() && added) {
            nQOAPALS100::tStatus local;
            map_.erase(id, local);
        }
    }

    void releaseToken(T id, tStatus& status) override {
        if (status.isFatal()) return;
        rfCompositeIdleTracker_releaseIdleID(id.value, status);
        map_.erase(id, status);
    }

    bool contains(T id) { return map_.findTokenIterator(id) != map_.token_end(); }
};

}  // namespace rfvrdreserve_impl
