// Scripts of steps against one setting-carrying policy: deploy, reserve, release, defer, idle passes,
// list mode and commits, each with what it must report. One script is one row of a policy's table.
#pragma once

#include <string>
#include <vector>

#include "core/reservation/shared_policy.h"
#include "tests/reservation/support.h"

namespace restest {

enum class Op { Deploy, Reserve, Release, ReleaseAll, Defer, IdlePass, SetIdle, ListMode, Commit, Coerce, Reset };

struct Step {
    Op op;
    u32 client = 0;
    u32 value = 0;       // Deploy and Coerce: the setting's value; SetIdle and ListMode: 1 on, 0 off
    bool sugg = false;   // the setting is a suggestion
    bool imm = false;    // the setting is immediate (LO settings)
    i64 code = 0;        // expected status code
    int dirt = -1;       // expected dirtiness after Reserve (-1: not checked)
    u32 conflicting = 0; // expected conflicting client when Reserve fails with a conflict
    int current = -1;    // expected value of currentSettings afterwards (-1: not checked)
    int holder = -1;     // expected currentHolder afterwards (-1: not checked)
    int count = -1;      // expected reservation count of the step's client afterwards (-1: not checked)
};

struct Script {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<u32, bool>> callbacks = {};  // expected release-callback calls
};

// How a test builds a setting of T from a step and reads back its value.
template <typename T>
struct SettingCodec {
    T (*make)(const Step&);
    u32 (*valueOf)(const T&);
};

// Runs a script against a fresh policy made by makePolicy.
template <typename Policy, typename T, typename Make>
void runScript(const Script& script, Make makePolicy, SettingCodec<T> codec) {
    CallbackLog::calls().clear();
    tStatus built;
    Policy policy = makePolicy(built);
    ASSERT_TRUE(built.isSuccess()) << script.what;
    FakeActivity activity;
    int index = 0;
    for (const Step& step : script.steps) {
        const std::string where = std::string(script.what) + ", step " + std::to_string(index++);
        tStatus s;
        reservation_ReservationDirtiness dirtiness = 7;
        ReservationClientID conflicting(77);
        auto countOf = [&](u32 c) {
            auto* record = policy.records().find(client(c));
            return record == nullptr ? 0u : record->reserveCount;
        };
        const u32 countBefore = countOf(step.client);
        switch (step.op) {
            case Op::Deploy:
                policy.deploySettings(client(step.client), codec.make(step), s);
                break;
            case Op::Reserve:
                policy.reserve(client(step.client), dirtiness, conflicting, s);
                break;
            case Op::Release:
                policy.release(client(step.client));
                break;
            case Op::ReleaseAll:
                policy.releaseAll(client(step.client));
                break;
            case Op::Defer:
                policy.deferReleaseUntilIdle(client(step.client), &activity, &CallbackLog::record, s);
                break;
            case Op::IdlePass:
                policy.releaseIfIdle(s);
                break;
            case Op::SetIdle:
                activity.idle[step.client] = step.value != 0;
                break;
            case Op::ListMode:
                policy.setIsListModeActive(client(step.client), step.value != 0, s);
                break;
            case Op::Commit:
                policy.markSettingsCommitted(s);
                break;
            case Op::Coerce:
                policy.setCoercedSettings(codec.make(step));
                break;
            case Op::Reset:
                policy.deviceReset();
                break;
        }
        EXPECT_EQ(s.getCode(), step.code) << where;
        if (step.op == Op::Reserve) {
            // A granted reserve adds exactly one reservation, a refused one none (the idle pass at its
            // start may have released one of this client's deferred reservations).
            const u32 after = countOf(step.client);
            if (s.isSuccess()) {
                EXPECT_TRUE(after == countBefore + 1 || after == countBefore) << where << ": count " << countBefore << " -> " << after;
            } else {
                EXPECT_LE(after, countBefore) << where;
            }
            if (step.dirt >= 0) EXPECT_EQ(dirtiness, static_cast<u32>(step.dirt)) << where;
            if (step.code != 0) {
                EXPECT_EQ(dirtiness, 7u) << where << ": dirtiness written on refusal";
                if (step.conflicting != 0) EXPECT_EQ(conflicting.value, step.conflicting) << where;
            }
        }
        if (step.current >= 0) EXPECT_EQ(codec.valueOf(policy.currentSettings), static_cast<u32>(step.current)) << where;
        if (step.holder >= 0) EXPECT_EQ(policy.currentHolder.value, static_cast<u32>(step.holder)) << where;
        if (step.count >= 0) {
            auto* record = policy.records().find(client(step.client));
            EXPECT_EQ(record == nullptr ? 0u : record->reserveCount, static_cast<u32>(step.count)) << where;
        }
    }
    std::vector<std::pair<u32, bool>> got;
    for (const auto& call : CallbackLog::calls()) got.emplace_back(call.client, call.released);
    EXPECT_EQ(got, script.callbacks) << script.what;
}

// Unsigned settings: a suggestion of v is encoded as v + 100, as the basecard's switches do.
inline bool isOffsetSuggestion(unsigned v) { return v >= 100; }
inline unsigned removeOffset(unsigned v) { return v - 100; }
inline SettingCodec<unsigned> unsignedCodec() {
    return {[](const Step& s) { return s.sugg ? s.value + 100 : s.value; }, [](const unsigned& v) { return u32{v}; }};
}

}  // namespace restest
