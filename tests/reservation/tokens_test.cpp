// Tokens: the new-token rule with wrap-around and exhaustion, descriptors, the three managers and the
// idle-tracker references of client ids.
#include <string>

#include "tests/reservation/support.h"

namespace tokens_test {
namespace {

using namespace restest;
using rfvrdreserve_impl::ExternalTokenManager;
using rfvrdreserve_impl::TokenManager;
using rfvrdreserve_impl::TokenManagerOneWay;

// Distinct codes handed to every manager in the order invalid, not found, duplicate, exhausted, so
// each expectation shows which refusal happened.
constexpr i32 kInvalid = -101;
constexpr i32 kNotFound = -102;
constexpr i32 kDuplicate = -103;
constexpr i32 kExhausted = -104;

// An 8-bit token type, so that wrap-around and exhaustion run over every value of the type.
struct SmallTag;
using SmallToken = rfvrdreserve::TokenValue<SmallTag, u8>;

// Each token gets the descriptor prefix plus its index, because a repeated descriptor would be
// refused as a duplicate. Values are returned in creation order.
template <typename T>
std::vector<u32> createMany(TokenManager<T>& manager, int count, const std::string& prefix) {
    std::vector<u32> made;
    for (int i = 0; i < count; ++i) {
        tStatus status;
        made.push_back(manager.createToken((prefix + std::to_string(i)).c_str(), status).value);
        EXPECT_TRUE(status.isSuccess()) << i;
    }
    return made;
}

// A fresh manager per case, and a running name counter keeps descriptors unique across releases.
// Traces: with 1, 2, 3 issued, releasing 3 leaves 2 as the largest in use, so 3 is issued again.
// Releasing 2 leaves 3 as the largest, so 4 follows. Releasing every token empties the manager,
// and it starts over at 1.
TEST(Tokens, NewTokenRule) {
    // Each step: release these tokens, then create one and expect this value.
    struct Step {
        std::vector<u32> release;
        u32 expected;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"empty manager issues 1, then counts up", {{{}, 1}, {{}, 2}, {{}, 3}}},
        {"the largest released comes back", {{{}, 1}, {{}, 2}, {{}, 3}, {{3}, 3}}},
        {"a released middle token is not reused", {{{}, 1}, {{}, 2}, {{}, 3}, {{2}, 4}}},
        {"all released starts over at 1", {{{}, 1}, {{}, 2}, {{1, 2}, 1}}},
    };
    for (const Case& c : cases) {
        TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
        std::map<u32, std::string> names;
        int n = 0;
        for (const Step& step : c.steps) {
            for (u32 r : step.release) {
                tStatus status;
                manager.releaseToken(ReservationPolicyID(r), status);
                EXPECT_TRUE(status.isSuccess()) << c.what;
            }
            tStatus status;
            const std::string name = "P" + std::to_string(n++);
            EXPECT_EQ(manager.createToken(name.c_str(), status).value, step.expected) << c.what;
        }
    }
}

// Value 0 is null, so 255 creations fill 1 through 255 exactly and the 256th is refused as
// exhausted.
TEST(Tokens, WrapAroundAndExhaustion) {
    // Largest value in use: the next candidate wraps past null to 1, or to the smallest free value.
    TokenManager<SmallToken> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
    const auto made = createMany(manager, 255, "T");
    EXPECT_EQ(made.front(), 1u);
    EXPECT_EQ(made.back(), 255u);

    tStatus status;
    manager.createToken("full", status);
    EXPECT_EQ(status.getCode(), kExhausted);

    struct Case {
        const char* what;
        std::vector<u32> free;  // released before the creation
        u32 expected;
    };
    // The cases run one after another on the same full table. Case one frees 1: the candidate
    // after 255 wraps past 0 to 1. Case two frees 3 while 1 and 2 are in use, so the wrap lands on
    // 3. Case three frees 9, 4 and 200 and gets the smallest, 4.
    const Case cases[] = {
        {"255 in use, 1 free: 1", {1}, 1},
        {"255, 1, 2 in use, 3 free: 3", {3}, 3},
        {"several free after the wrap: the smallest", {9, 4, 200}, 4},
    };
    for (const Case& c : cases) {
        for (u32 f : c.free) {
            tStatus s;
            manager.releaseToken(SmallToken(static_cast<u8>(f)), s);
            ASSERT_TRUE(s.isSuccess());
        }
        tStatus s;
        EXPECT_EQ(manager.createToken((std::string("again ") + c.what).c_str(), s).value, c.expected) << c.what;
        EXPECT_TRUE(s.isSuccess()) << c.what;
        // Fill the table again for the next case.
        for (u32 f : c.free) {
            // The expected value was taken back by the creation above. Only the other freed values
            // need refilling so that the next case starts from a full table.
            if (f == c.expected) continue;
            tStatus fill;
            manager.createToken((std::string("refill ") + std::to_string(f)).c_str(), fill);
            ASSERT_TRUE(fill.isSuccess());
        }
    }
    tStatus after;
    // Every refill succeeded, so the table is full again: creation returns a null id with the
    // exhausted code.
    EXPECT_TRUE(manager.createToken("still full", after).isNull());
    EXPECT_EQ(after.getCode(), kExhausted);
}

// Ids come out 1 for the 256-character descriptor and 2 for the empty one. The refused
// 257-character and null descriptors take no value, so "IF0 Switch" gets 3 and "if0 switch" gets
// 4.
TEST(Tokens, Descriptors) {
    TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
    const std::string d256(256, 'x');
    const std::string d257(257, 'x');
    struct Case {
        const char* what;
        const char* descriptor;
        i64 code;
    };
    const Case cases[] = {
        {"256 characters accepted", d256.c_str(), 0},
        {"257 characters refused", d257.c_str(), kInvalid},
        {"null refused", nullptr, kInvalid},
        {"empty accepted", "", 0},
        {"IF0 Switch", "IF0 Switch", 0},
        {"letter case makes another descriptor", "if0 switch", 0},
        {"duplicate refused", "IF0 Switch", kDuplicate},
    };
    for (const Case& c : cases) {
        tStatus status;
        const ReservationPolicyID id = manager.createToken(c.descriptor, status);
        EXPECT_EQ(status.getCode(), c.code) << c.what;
        EXPECT_EQ(id.isNull(), c.code != 0) << c.what;
    }
    // The duplicate left the first entry alone.
    tStatus status;
    // The two lookups prove that refusals consumed no id and that descriptor matching is case
    // sensitive.
    EXPECT_EQ(manager.findToken(str("IF0 Switch"), status).value, 3u);
    EXPECT_EQ(manager.findToken(str("if0 switch"), status).value, 4u);
    EXPECT_TRUE(status.isSuccess());
}

// A maxLength equal to the 17-character descriptor succeeds. At 16 the call is refused as invalid
// and out stays empty. An unknown token gives not found.
TEST(Tokens, FindTokenDescriptorLengthLimits) {
    TokenManager<DeviceActivityContextID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
    tStatus status;
    const auto id = manager.createToken("Generation Engine", status);  // 17 characters
    struct Case {
        u32 token;
        unsigned long maxLength;
        i64 code;
        const char* expected;
    };
    const Case cases[] = {
        {id.value, 17, 0, "Generation Engine"},
        {id.value, 256, 0, "Generation Engine"},
        {id.value, 16, kInvalid, ""},
        {99, 256, kNotFound, ""},
    };
    for (const Case& c : cases) {
        tStatus s;
        qohtl::String out;
        manager.findTokenDescriptor(DeviceActivityContextID(c.token), c.maxLength, out, s);
        EXPECT_EQ(s.getCode(), c.code) << c.maxLength;
        EXPECT_EQ(text(out), c.expected);
    }
    tStatus s;
    EXPECT_TRUE(manager.findToken(str("Acquisition Engine"), s).isNull());
    EXPECT_EQ(s.getCode(), kNotFound);
    tStatus erase;
    // Release by descriptor: the first call removes the token, the second finds nothing.
    manager.releaseToken("Generation Engine", erase);
    EXPECT_TRUE(erase.isSuccess());
    manager.releaseToken("Generation Engine", erase);
    EXPECT_EQ(erase.getCode(), kNotFound);
}

// Managers that choose their own values refuse attaching a caller's value with the not-supported
// code.
TEST(Tokens, SelfAllocatingManagersRefuseAttach) {
    TokenManager<ReservationPolicyID> policies(kInvalid, kNotFound, kDuplicate, kExhausted);
    TokenManagerOneWay<ReservationClientID> clients(kInvalid, kNotFound, kDuplicate, kExhausted);
    tStatus a;
    policies.attachToken("x", policyId(5), a);
    EXPECT_EQ(a.getCode(), nQOAPALS100::kStatusNotSupported);
    tStatus b;
    clients.attachToken("x", client(5), b);
    EXPECT_EQ(b.getCode(), nQOAPALS100::kStatusNotSupported);
}

// The one-way manager accepts a repeated descriptor. After 2 is released, 1 is the largest in use,
// so 2 is issued again. The shared status is checked before the call that is meant to fail.
TEST(Tokens, OneWayManagerRepeatsDescriptors) {
    TokenManagerOneWay<ReservationClientID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
    tStatus status;
    EXPECT_EQ(manager.createToken("same", status).value, 1u);
    EXPECT_EQ(manager.createToken("same", status).value, 2u);
    manager.releaseToken(client(2), status);
    EXPECT_EQ(manager.createToken("same", status).value, 2u);
    EXPECT_TRUE(status.isSuccess());
    manager.releaseToken(client(7), status);
    EXPECT_EQ(status.getCode(), kNotFound);
}

class ExternalTokens : public ::testing::Test {
  protected:
    // The host idle tracker is global, so it is reset on both sides of each test to keep reference
    // counts from leaking between tests.
    void SetUp() override { hostidle::reset(); }
    void TearDown() override { hostidle::reset(); }
    ExternalTokenManager<ReservationClientID> manager{kInvalid, kNotFound, kDuplicate, kExhausted};
};

// Creation adds one tracker reference, and each attach adds another, even for an id already
// attached. A single release removes the manager entry and drops one reference, leaving one
// behind. Releasing the created token leaves no count at all.
TEST_F(ExternalTokens, CreateAttachRelease) {
    tStatus status;
    const ReservationClientID made = manager.createToken("made here", status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(hostidle::referenceCount(made.value), 1u);

    manager.attachToken("user", client(4242), status);
    manager.attachToken("second name", client(4242), status);  // the first descriptor stays
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(hostidle::referenceCount(4242), 2u);
    qohtl::String out;
    manager.findTokenDescriptor(client(4242), 256, out, status);
    EXPECT_EQ(text(out), "user");

    manager.releaseToken(client(4242), status);
    EXPECT_EQ(hostidle::referenceCount(4242), 1u);
    EXPECT_FALSE(manager.contains(client(4242)));
    manager.releaseToken(made, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(hostidle::referenceCount(made.value).has_value());
}

TEST_F(ExternalTokens, FailedAttachLeavesNothing) {
    struct Case {
        const char* what;
        const char* descriptor;
        u32 id;
        bool refuseReference;
        i64 code;
    };
    // The tracker's own codes come back unchanged. In every case the manager gains no entry and
    // the tracker has no live identifier.
    const Case cases[] = {
        {"null descriptor", nullptr, 7, false, kInvalid},
        {"id 0 refused by the tracker", "zero", 0, false, -51150},
        {"reference refused", "refused", 8, true, -51353},
    };
    for (const Case& c : cases) {
        // Makes the next reference call to the tracker fail.
        if (c.refuseReference) hostidle::failAt(hostidle::Operation::Reference, 1);
        tStatus status;
        manager.attachToken(c.descriptor, client(c.id), status);
        EXPECT_EQ(status.getCode(), c.code) << c.what;
        EXPECT_FALSE(manager.contains(client(c.id))) << c.what;
        EXPECT_EQ(hostidle::liveIdentifiers(), 0u) << c.what;
    }
}

// When the second attach is refused, the first entry and its single reference stay.
TEST_F(ExternalTokens, RefusedReferenceKeepsAnEarlierAttach) {
    tStatus status;
    manager.attachToken("first", client(9), status);
    hostidle::failAt(hostidle::Operation::Reference, 1);
    manager.attachToken("second", client(9), status);
    EXPECT_EQ(status.getCode(), -51353);
    EXPECT_TRUE(manager.contains(client(9)));
    EXPECT_EQ(hostidle::referenceCount(9), 1u);
}

TEST_F(ExternalTokens, FailedCreationReturnsTheIdentifier) {
    const uint64_t before = liveBlocks();
    // Fails the first and then the second allocation of a creation. Each attempt must return null
    // with memory full, give its identifier back to the tracker and free every block it took.
    for (uint64_t nth = 1; nth <= 2; ++nth) {
        hostkal::failAllocationAt(nth);
        tStatus status;
        EXPECT_TRUE(manager.createToken("some client", status).isNull()) << nth;
        hostkal::clearAllocationFailures();
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull) << nth;
        EXPECT_EQ(hostidle::liveIdentifiers(), 0u) << nth;
        EXPECT_EQ(liveBlocks(), before) << nth;
    }
    // This time the tracker's identifier creation fails instead of the heap.
    hostidle::failCreateAt(1);
    tStatus status;
    EXPECT_TRUE(manager.createToken("no identifier", status).isNull());
    EXPECT_EQ(status.getCode(), -51352);
}

// After the failed inserts, a successful creation still gets 1, so the failed attempts took no
// value. The block count is compared after the scope ends, so the manager's own storage is freed
// as well.
TEST(Tokens, FailedInsertLeavesMapAsItWas) {
    const uint64_t before = liveBlocks();
    {
        TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
        for (uint64_t nth = 1; nth <= 2; ++nth) {
            hostkal::failAllocationAt(nth);
            tStatus status;
            EXPECT_TRUE(manager.createToken("LO1A Synth", status).isNull());
            hostkal::clearAllocationFailures();
            EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
            EXPECT_TRUE(manager.map().empty());
        }
        tStatus status;
        EXPECT_EQ(manager.createToken("LO1A Synth", status).value, 1u);
    }
    EXPECT_EQ(liveBlocks(), before);
}

}  // namespace
}  // namespace tokens_test
