// The register-map registry: registration and removal, versions by "_Ver" suffix, the name list and
// slots, lookups by a name in user memory, and what failures leave behind.
#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "dispatcher_fixture.h"
#include "tests/regaccess/test_composite.h"

namespace dispatcher_test {
namespace {

using qoregitools::tMutex;

// Seeds the output with the never-dereferenced sentinel 0x1, so a caller can tell whether
// getRegistration wrote it. The cases below expect null after a failed lookup, which shows the
// lookup clears its output. The status code is passed out through code.
arm::tMapInterface* lookup(armki::ARMDispatcher& dispatcher, const char* name, i64* code,
                           tMutex** mutex = nullptr) {
    auto* sentinel = reinterpret_cast<arm::tMapInterface*>(0x1);
    arm::tMapInterface* out = sentinel;
    tStatus status;
    dispatcher.getRegistration(name, &out, status, mutex);
    *code = status.getCode();
    return out;
}

TEST(Registry, VersionSuffixSelectsTheRequestedVersion) {
    // The first version is the map's current one and the second its oldest accepted one. The cases
    // show that requests from 1.0.0d0 through 2.1.0b7 succeed, newer ones warn but still hand out
    // the map, and older ones are refused. plain carries no version.
    FakeMap versioned("2.1.0b7", "1.0.0d0");
    FakeMap plain;
    armki::ARMDispatcher dispatcher;
    tStatus status;
    dispatcher.add("m", versioned, status);
    dispatcher.add("u", plain, status);
    ASSERT_EQ(status.getCode(), 0);

    struct Case {
        const char* name;
        i64 code;
        arm::tMapInterface* map;  // null: no map handed out
    };
    // A versioned map must be asked with a version; a bare name, an empty suffix or an all-zero
    // version all give kStatusVersionRequired. "2.1.0" lacks the letter-and-build part, so it is
    // malformed. A plain map accepts an empty "_Ver" suffix but refuses any actual version with
    // kStatusVersionNotSupported.
    const Case cases[] = {
        {"m", qoregitools::kStatusVersionRequired, nullptr},
        {"m_Ver", qoregitools::kStatusVersionRequired, nullptr},
        {"m_Ver0.0.0d0", qoregitools::kStatusVersionRequired, nullptr},
        {"m_Ver2.1.0b7", 0, &versioned},
        {"m_Ver210b7", 0, &versioned},  // compact form of the same version
        {"m_Ver217b7", qoregitools::kStatusVersionWarning, &versioned},
        {"m_Ver1.0.0d0", 0, &versioned},
        {"m_Ver1.5.0f3", 0, &versioned},
        {"m_Ver2.1.0b8", qoregitools::kStatusVersionWarning, &versioned},
        {"m_Ver0.9.9f99", qoregitools::kStatusVersionTooOld, nullptr},
        {"m_Ver2.1.0", qoregitools::kStatusMalformedVersion, nullptr},
        {"u", 0, &plain},
        {"u_Ver", 0, &plain},
        {"u_Ver1.0.0d0", qoregitools::kStatusVersionNotSupported, nullptr},
        {"M", qoregitools::kStatusNameNotRegistered, nullptr},  // case matters
        {"mm", qoregitools::kStatusNameNotRegistered, nullptr},
        {"", qoregitools::kStatusNameNotRegistered, nullptr},
        {"none_Verbad", qoregitools::kStatusMalformedVersion, nullptr},  // the version is parsed first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i64 code = 0;
        tMutex* mutex = nullptr;
        arm::tMapInterface* map = lookup(dispatcher, c.name, &code, &mutex);
        EXPECT_EQ(code, c.code);
        if (c.map != nullptr) {
            EXPECT_EQ(map, c.map);
            // A successful lookup also hands out the registration's mutex.
            EXPECT_NE(mutex, nullptr);
        } else {
            // A failed lookup hands out neither map nor mutex.
            EXPECT_EQ(map, nullptr);
            EXPECT_EQ(mutex, nullptr);
        }
    }
}

// Names containing "_Ver" can still be added, because add does not split them. Lookup splits at
// the suffix: "Reg_Version" yields the unparsable version "sion", and "Reg_Ver1.0.0d0" asks for
// "Reg", which is not registered.
TEST(Registry, ANameContainingTheSuffixIsNeverFound) {
    FakeMap plain;
    armki::ARMDispatcher dispatcher;
    tStatus status;
    dispatcher.add("Reg_Version", plain, status);
    dispatcher.add("Reg_Ver1.0.0d0", plain, status);
    ASSERT_EQ(status.getCode(), 0);
    i64 code = 0;
    EXPECT_EQ(lookup(dispatcher, "Reg_Version", &code), nullptr);
    EXPECT_EQ(code, qoregitools::kStatusMalformedVersion);
    EXPECT_EQ(lookup(dispatcher, "Reg_Ver1.0.0d0", &code), nullptr);
    EXPECT_EQ(code, qoregitools::kStatusNameNotRegistered);
    // Removal compares whole names, so both can still go.
    dispatcher.remove("Reg_Version", status);
    dispatcher.remove("Reg_Ver1.0.0d0", status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

// Duplicate names are accepted and counted separately. Lookup and remove both act on the earliest
// entry with that name. The mutex belongs to the registration, not the name, so the shadowed entry
// brings its own mutex.
TEST(Registry, TheFirstOfTwoEqualNamesShadowsTheSecondUntilRemoved) {
    FakeMap first, second;
    armki::ARMDispatcher dispatcher;
    tStatus status;
    dispatcher.add("dup", first, status);
    dispatcher.add("other", first, status);
    dispatcher.add("dup", second, status);
    ASSERT_EQ(dispatcher.getNumberOfRegistrations(), 3u);
    i64 code = 0;
    tMutex* firstMutex = nullptr;
    EXPECT_EQ(lookup(dispatcher, "dup", &code, &firstMutex), &first);

    dispatcher.remove("dup", status);
    EXPECT_EQ(status.getCode(), 0);
    tMutex* secondMutex = nullptr;
    EXPECT_EQ(lookup(dispatcher, "dup", &code, &secondMutex), &second);
    EXPECT_NE(secondMutex, firstMutex);
    // The entries behind the removed one keep their order.
    EXPECT_STREQ(dispatcher.getNameAt(0), "other");
    EXPECT_STREQ(dispatcher.getNameAt(1), "dup");
}

// Every failing call reports its code, yet the single registration survives unchanged and stays
// findable.
TEST(Registry, FailedRemovalsAndNullNamesChangeNothing) {
    FakeMap plain;
    armki::ARMDispatcher dispatcher;
    tStatus status;
    dispatcher.add("a", plain, status);
    ASSERT_EQ(status.getCode(), 0);

    arm::tMapInterface* map = nullptr;
    struct Case {
        const char* what;
        std::function<void(tStatus&)> run;
        i64 code;
    };
    const Case cases[] = {
        {"remove missing", [&](tStatus& s) { dispatcher.remove("b", s); },
         qoregitools::kStatusNameNotRegistered},
        // Removal has no "_Ver" handling.
        {"remove with suffix", [&](tStatus& s) { dispatcher.remove("a_Ver", s); },
         qoregitools::kStatusNameNotRegistered},
        {"remove null", [&](tStatus& s) { dispatcher.remove(nullptr, s); }, qoregitools::kStatusNullName},
        {"add null", [&](tStatus& s) { dispatcher.add(nullptr, plain, s); }, qoregitools::kStatusNullName},
        {"lookup null",
         [&](tStatus& s) { dispatcher.getRegistration(static_cast<const char*>(nullptr), &map, s, nullptr); },
         qoregitools::kStatusNullName},
    };
    for (const Case& c : cases) {
        tStatus s;
        c.run(s);
        EXPECT_EQ(s.getCode(), c.code) << c.what;
    }
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 1u);
    i64 code = 0;
    EXPECT_EQ(lookup(dispatcher, "a", &code), &plain);
}

// The list joins names with tabs, and a tab is added only when the text so far is non-empty: {"",
// "x"} gives "x", while {"x", ""} gives "x\t". The reported size counts the terminating zero, so
// "a\tbc" gives 5.
TEST(Registry, ListAndSizeCountTabsAndTheTerminatingZero) {
    struct Case {
        std::vector<std::string> names;
        std::string list;
    };
    const Case cases[] = {
        {{}, ""},           {{"a"}, "a"}, {{"a", "bc"}, "a\tbc"},
        {{"", "x"}, "x"},  // no tab while the text before is empty
        {{"x", ""}, "x\t"},
    };
    FakeMap plain;
    for (const Case& c : cases) {
        armki::ARMDispatcher dispatcher;
        tStatus status;
        for (const auto& name : c.names) dispatcher.add(name.c_str(), plain, status);
        qohtl::BasicString<char> list;
        dispatcher.getRegistrationList(list, status);
        ASSERT_EQ(status.getCode(), 0);
        EXPECT_EQ(std::string(list.c_str(), list.length()), c.list);
        EXPECT_EQ(dispatcher.getSizeOfRegistrationList(), c.list.size() + 1);
    }
}

// Each name lands at index × 64. Shorter names get a zero and leave the rest of their slot alone.
// The 70-character name is cut to 64 bytes and the exact 64-character one fills its slot, both
// with no zero. The '#' tail shows nothing is written past four slots.
TEST(Registry, NamesFillSixtyFourByteSlots) {
    FakeMap plain;
    armki::ARMDispatcher dispatcher;
    tStatus status;
    const std::string longName(70, 'L');
    const std::string exact(64, 'E');
    dispatcher.add("short", plain, status);
    dispatcher.add(longName.c_str(), plain, status);
    dispatcher.add(exact.c_str(), plain, status);
    dispatcher.add("tail", plain, status);
    ASSERT_EQ(status.getCode(), 0);

    std::vector<char> out(4 * 64 + 8, '#');
    dispatcher.getRegistrationNames(out.data(), status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(std::string(out.data(), 6), std::string("short\0", 6));
    EXPECT_EQ(out[6], '#');  // only the name and its zero are written
    EXPECT_EQ(std::string(out.data() + 64, 64), longName.substr(0, 64));
    EXPECT_EQ(std::string(out.data() + 128, 64), exact);
    EXPECT_EQ(std::string(out.data() + 192, 5), std::string("tail\0", 5));
    EXPECT_EQ(std::string(out.data() + 256, 8), std::string(8, '#'));

    tStatus nullOut;
    // A null output buffer is refused with kStatusNullName.
    dispatcher.getRegistrationNames(nullptr, nullOut);
    EXPECT_EQ(nullOut.getCode(), qoregitools::kStatusNullName);
}

// A registration whose version "2.1" cannot be parsed is refused, and once the registry goes away
// no block stays allocated.
TEST(Registry, AFailedAddRegistersNothingAndLeaksNothing) {
    FakeMap malformed("2.1", "1.0.0d0");
    FakeMap plain;
    const auto before = hostkal::allocationStats();
    {
        armki::ARMDispatcher dispatcher;
        tStatus status;
        dispatcher.add("bad", malformed, status);
        EXPECT_EQ(status.getCode(), qoregitools::kStatusMalformedVersion);
        EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
    }
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before.liveBlocks);

    // Fail each allocation of an add in turn until one succeeds; the registry (which may keep grown
    // storage) gives every block back when it goes. Eight names before it make the add grow both the
    // entries and the index.
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        // Bounds the search, so an add that never succeeds fails the test instead of looping
        // forever.
        ASSERT_LT(nth, 20u);
        bool added = false;
        {
            armki::ARMDispatcher dispatcher;
            tStatus first;
            for (int i = 0; i < 8; ++i) dispatcher.add(i == 0 ? "first" : "other", plain, first);
            ASSERT_EQ(first.getCode(), 0);
            // The nth allocation from here on fails. The failure is cleared straight after the
            // add, so the checks and the registry's destruction allocate normally.
            hostkal::failAllocationAt(nth);
            tStatus attempt;
            dispatcher.add("plain", plain, attempt);
            hostkal::clearAllocationFailures();
            added = attempt.isSuccess();
            // On failure the eight earlier registrations stay intact and findable, and the new
            // name is absent.
            if (!added) {
                EXPECT_EQ(attempt.getCode(), nQOAPALS100::kStatusMemoryFull);
                EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 8u);
                i64 code = 0;
                EXPECT_EQ(lookup(dispatcher, "plain", &code), nullptr);
                EXPECT_EQ(lookup(dispatcher, "first", &code), &plain);
            } else {
                EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 9u);
                EXPECT_GE(nth, 4u);  // registration, name, index and entries each failed once
            }
        }
        // Checked after each attempt, failed or not, once the scoped registry has been destroyed.
        EXPECT_EQ(hostkal::allocationStats().liveBlocks, before.liveBlocks);
        if (added) break;
    }
}

// Nineteen registrations remain after removing one from the middle. The registry's destruction
// must return both their block count and their byte count to the baseline.
TEST(Registry, TheRegistryDeletesTheRegistrationsLeftInIt) {
    FakeMap plain;
    const auto before = hostkal::allocationStats();
    {
        armki::ARMDispatcher dispatcher;
        tStatus status;
        for (int i = 0; i < 20; ++i) dispatcher.add(("map" + std::to_string(i)).c_str(), plain, status);
        dispatcher.remove("map3", status);
        ASSERT_EQ(status.getCode(), 0);
        EXPECT_GT(hostkal::allocationStats().liveBlocks, before.liveBlocks);
    }
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(hostkal::allocationStats().liveBytes, before.liveBytes);
}

// The composite registers under its prefix first, then under child names that carry the child
// window, the type and, where versioned, a "_Ver" version. A versioned child is found only with
// its version.
TEST(Registry, CompositesRegisterAndRemoveTheirWholeTree) {
    using Composite = nTestComposite::tTestCompositeT<qokova::kernel::IIoAccessor>;
    regaccess_test::RecordingAccessor bus;
    tStatus status;
    Composite composite(&bus, status, 0, 0, 0x400);
    armki::ARMDispatcher dispatcher;
    arm::IMapRegistry& registry = dispatcher;
    composite.addToDispatcher(registry, status, "rf0");
    ASSERT_EQ(status.getCode(), 0);
    const u64 count = dispatcher.getNumberOfRegistrations();
    EXPECT_GE(count, 4u);
    EXPECT_STREQ(dispatcher.getNameAt(0), "rf0");
    i64 code = 0;
    EXPECT_EQ(lookup(dispatcher, "rf0", &code), &composite);
    EXPECT_EQ(lookup(dispatcher, "rf0_FirstWin_TestRegMap_Ver2.1.0b7", &code), &composite.FirstWin);

    // One name already gone: the removal reports it and still removes every other name.
    dispatcher.remove("rf0_SecondWin_TestRegMap");
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), count - 1);
    tStatus removal;
    composite.removeFromDispatcher(registry, removal, "rf0");
    EXPECT_EQ(removal.getCode(), qoregitools::kStatusNameNotRegistered);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

// Many names, duplicates among them, added and removed in a random order: every lookup finds what a
// front-to-back scan of the entries in order of addition would find.
TEST(Registry, LookupsAgreeWithAScanInOrderOfAddition) {
    // The model is a list of (name, map) pairs in order of addition. Only 300 names exist, so
    // duplicates are frequent, and the fixed seed makes every run the same. About two of three
    // steps add; the rest remove the earliest model entry with that name, or expect
    // kStatusNameNotRegistered when there is none.
    std::vector<FakeMap> maps(8);
    armki::ARMDispatcher dispatcher;
    std::vector<std::pair<std::string, arm::tMapInterface*>> model;
    std::mt19937 random(7);
    auto nameOf = [&](unsigned n) { return "map" + std::to_string(n % 300); };
    for (int step = 0; step < 4000; ++step) {
        const std::string name = nameOf(random());
        tStatus status;
        if (random() % 3 != 0) {
            FakeMap* map = &maps[random() % maps.size()];
            dispatcher.add(name.c_str(), *map, status);
            ASSERT_EQ(status.getCode(), 0);
            model.emplace_back(name, map);
        } else {
            dispatcher.remove(name.c_str(), status);
            auto it =
                std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == name; });
            EXPECT_EQ(status.getCode(), it == model.end() ? qoregitools::kStatusNameNotRegistered : 0);
            if (it != model.end()) model.erase(it);
        }
        // Every 50 steps the count must agree with the model, and each of the 300 names must
        // resolve to the first model entry carrying it.
        if (step % 50 != 0) continue;
        ASSERT_EQ(dispatcher.getNumberOfRegistrations(), model.size());
        for (unsigned n = 0; n < 300; ++n) {
            const std::string wanted = nameOf(n);
            auto it =
                std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == wanted; });
            i64 code = 0;
            arm::tMapInterface* found = lookup(dispatcher, wanted.c_str(), &code);
            ASSERT_EQ(found, it == model.end() ? nullptr : it->second) << wanted;
        }
    }
    // The stored names must keep the model's order.
    for (u64 i = 0; i < model.size(); ++i) ASSERT_EQ(dispatcher.getNameAt(i), model[i].first);
}

TEST(Registry, EachRegistrationHasItsOwnRecursiveMutex) {
    FakeMap a, b;
    armki::ARMDispatcher dispatcher;
    tStatus status;
    dispatcher.add("a", a, status);
    dispatcher.add("b", b, status);
    i64 code = 0;
    tMutex* first = nullptr;
    tMutex* again = nullptr;
    tMutex* other = nullptr;
    lookup(dispatcher, "a", &code, &first);
    lookup(dispatcher, "a", &code, &again);
    lookup(dispatcher, "b", &code, &other);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // The mutex is recursive, so a holder may take it twice. Depth then reads 2, and it must be
    // released as many times as it was acquired.
    first->acquire();
    first->acquire();  // a holder may nest
    EXPECT_EQ(first->getDepth(), 2u);
    first->release();
    first->release();
}

// ---- Lookup by a name in user memory ---------------------------------------------------------------

class UserNameLookup : public ::testing::Test {
  protected:
    // Every address counts as user memory here, so the addresses of test locals can be passed as
    // names. The destructor turns this off again so later tests see normal memory.
    UserNameLookup() {
        hostkal::setAllMemoryIsUser(true);
        tStatus status;
        dispatcher.add("plain", plain, status);
    }
    ~UserNameLookup() override { hostkal::setAllMemoryIsUser(false); }

    // Uses the overload taking an event, an address and a length. The mutex it hands out is
    // discarded and only the code is returned.
    i64 find(u64 address, u64 length, arm::tMapInterface** out) {
        tStatus status;
        tMutex* mutex = nullptr;
        dispatcher.getRegistration(someEvent(), address, length, out, status, &mutex);
        return status.getCode();
    }

    FakeMap plain;
    armki::ARMDispatcher dispatcher;
};

// Exactly length bytes are taken as the name: 5 gives "plain" and matches, 6 gives "plainX", and 0
// gives an empty name. None of these relies on a terminating zero.
TEST_F(UserNameLookup, CopiesExactlyTheGivenLength) {
    const char text[] = "plainXYZ";  // no terminating zero at the length
    arm::tMapInterface* out = nullptr;
    EXPECT_EQ(find(addressOf(text), 5, &out), 0);
    EXPECT_EQ(out, &plain);
    EXPECT_EQ(find(addressOf(text), 6, &out), qoregitools::kStatusNameNotRegistered);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(find(addressOf(text), 0, &out), qoregitools::kStatusNameNotRegistered);
}

// A length equal to the cap is copied and merely not found. Anything above the cap is refused with
// kStatusBadSize, leaving the output and the allocation count untouched.
TEST_F(UserNameLookup, LengthsAboveTheCapAreRefusedBeforeAnyAllocation) {
    const std::string atCap(qoregitools::kMaxUserNameLength, 'n');
    auto* sentinel = reinterpret_cast<arm::tMapInterface*>(0x1);
    struct Case {
        u64 length;
        i64 code;
    };
    const Case cases[] = {
        {qoregitools::kMaxUserNameLength, qoregitools::kStatusNameNotRegistered},
        {qoregitools::kMaxUserNameLength + 1, nQOAPALS100::kStatusBadSize},
        {~u64{0}, nQOAPALS100::kStatusBadSize},  // its buffer size would wrap to 0
        {u64{1} << 40, nQOAPALS100::kStatusBadSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const auto before = hostkal::allocationStats();
        arm::tMapInterface* out = sentinel;
        EXPECT_EQ(find(addressOf(atCap.data()), c.length, &out), c.code);
        if (c.code == nQOAPALS100::kStatusBadSize) {
            EXPECT_EQ(out, sentinel);
            EXPECT_EQ(hostkal::allocationStats().totalAllocations, before.totalAllocations);
        }
        // Whatever the outcome, no block outlives the lookup.
        EXPECT_EQ(hostkal::allocationStats().liveBlocks, before.liveBlocks);
    }
}

// Each failure path (the inbound copy, the first allocation, an address outside user memory)
// reports its code and leaves the output at the sentinel.
TEST_F(UserNameLookup, CopyAndAllocationFailuresLeaveTheOutputAlone) {
    const char text[] = "plain";
    auto* sentinel = reinterpret_cast<arm::tMapInterface*>(0x1);
    const auto before = hostkal::allocationStats();

    arm::tMapInterface* out = sentinel;
    hostkal::failNextUserCopy(hostkal::UserCopyDirection::inbound, -51401);
    EXPECT_EQ(find(addressOf(text), 5, &out), nQOAPALS100::kStatusCopyFailed);
    EXPECT_EQ(out, sentinel);

    hostkal::failAllocationAt(1);
    EXPECT_EQ(find(addressOf(text), 5, &out), nQOAPALS100::kStatusMemoryFull);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before.liveBlocks);

    // The fixture's destructor clears this again anyway.
    hostkal::setAllMemoryIsUser(false);  // an address outside the caller's memory
    EXPECT_EQ(find(addressOf(text), 5, &out), nQOAPALS100::kStatusCopyFailed);
    EXPECT_EQ(out, sentinel);
}

}  // namespace
}  // namespace dispatcher_test
