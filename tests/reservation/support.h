// What the reservation suites share: small policies and contexts that record what they were asked,
// id lists from initialiser lists, and the heap and tracker accounting of the host.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/reservation/exclusive_policy.h"
#include "core/reservation/reservation_client.h"
#include "host/idle/idle_control.h"
#include "host/kal/kal_control.h"

namespace restest {

using nQOAPALS100::tStatus;
using rfvrdreserve::DeviceActivityContextID;
using rfvrdreserve::ReservationClientID;
using rfvrdreserve::ReservationPolicyID;
// The back-end classes most suites build.
using rfvrdreserve_impl::DeviceActivityAccessSlave;
using rfvrdreserve_impl::ExclusiveReservationPolicy;
using rfvrdreserve_impl::ReservationClient;
using rfvrdreserve_impl::ReservationClientExternalResources;

// Shorthand for the library's general reservation code. Suites pass it to constructors as their
// error codes and also expect it back as the status code of a refused call.
constexpr i32 kGeneral = rfvrdreserve::kReservationGeneralCode;

// Wrap raw numbers so tests can write client(5) or policyId(3) in place of the id constructors.
inline ReservationClientID client(u32 v) { return ReservationClientID(v); }
inline ReservationPolicyID policyId(u32 v) { return ReservationPolicyID(v); }

// Every push_back shares one status, so a failure at any value fails the expectation. The list
// built so far is still returned.
inline rfvrdreserve::PolicyIDList ids(std::initializer_list<u32> values) {
    rfvrdreserve::PolicyIDList list;
    tStatus status;
    for (u32 v : values) list.push_back(ReservationPolicyID(v), status);
    EXPECT_TRUE(status.isSuccess());
    return list;
}

// Copies exactly length() characters from the buffer rather than stopping at the first terminator.
inline std::string text(const qohtl::String& s) { return std::string(s.c_str(), s.length()); }

// The construction status is dropped; callers pass only literals.
inline qohtl::String str(const char* t) {
    tStatus status;
    return qohtl::String(t, status);
}

// Number of heap blocks the host allocator holds right now. Tests compare it before and after a
// failing call to show that the call freed what it took.
inline uint64_t liveBlocks() { return hostkal::allocationStats().liveBlocks; }

// A context whose answer tests set per client.
class FakeActivity final : public rfvrdreserve::iDeviceActivityAccess {
  public:
    // A set failCode goes into the status, but the map's answer is still returned. A client
    // missing from the map counts as busy.
    bool isIdle(ReservationClientID client, tStatus& status) const override {
        if (failCode != 0) QO_SET_STATUS(status, failCode);
        auto it = idle.find(client.value);
        return it != idle.end() && it->second;
    }
    const char* getDescriptor() const override { return "Fake Engine"; }

    // Per client value: true is idle. Tests flip it before a deferral and again before an idle
    // pass.
    std::map<u32, bool> idle;
    // Zero means isIdle never touches the status.
    i32 failCode = 0;
};

// A policy that logs every call as text and refuses reserve when told to.
class RecordingPolicy final : public rfvrdreserve::iReservationPolicy {
  public:
    RecordingPolicy(const char* name, std::vector<std::string>* log) : name_(name), log_(log) {}

    // The call is logged before the refusal check, so refused reserves appear in the log too. A
    // refusal reports holder as the conflicting client and leaves dirtiness untouched.
    void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                 ReservationClientID& conflictingClient, tStatus& status) override {
        note("reserve", client);
        if (refuseCode != 0) {
            conflictingClient = holder;
            QO_SET_STATUS(status, refuseCode);
            return;
        }
        dirtiness = dirtinessAnswer;
    }
    void release(ReservationClientID client) override { note("release", client); }
    void releaseAll(ReservationClientID client) override { note("releaseAll", client); }
    // If the status is already fatal, the fan-out code is not set, so an earlier fatal status is
    // the one the caller sees.
    void releaseIfIdle(tStatus& status) override {
        note("releaseIfIdle", ReservationClientID());
        if (status.isFatal()) return;
        if (fanOutCode != 0) QO_SET_STATUS(status, fanOutCode);
    }
    void deviceReset() override { note("deviceReset", ReservationClientID()); }
    // Keeps the context it was given so tests can check which access object the manager passed
    // through. The release callback is ignored.
    void deferReleaseUntilIdle(ReservationClientID client, const rfvrdreserve::iDeviceActivityAccess* access,
                               rfvrdreserve::ReleaseCallback, tStatus& status) override {
        note("defer", client);
        lastAccess = access;
        if (refuseCode != 0) QO_SET_STATUS(status, refuseCode);
    }
    void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) override {
        note(active ? "listModeOn" : "listModeOff", client);
        if (status.isFatal()) return;
        if (fanOutCode != 0) QO_SET_STATUS(status, fanOutCode);
    }
    const char* getDescriptor() const override { return name_.c_str(); }

    i32 refuseCode = 0;
    i32 fanOutCode = 0;
    // Dirtiness reported by every granted reserve; the default is 1.
    reservation_ReservationDirtiness dirtinessAnswer = 1;
    ReservationClientID holder;
    const rfvrdreserve::iDeviceActivityAccess* lastAccess = nullptr;

  private:
    // Entries read as name:what(client), for example "IF0:reserve(5)". Calls with a null client
    // drop the brackets, as in "IF0:deviceReset".
    void note(const char* what, ReservationClientID client) {
        log_->push_back(name_ + ":" + what + (client.isNull() ? "" : "(" + std::to_string(client.value) + ")"));
    }
    std::string name_;
    std::vector<std::string>* log_;
};

// Every callback call, for the tests that look at them.
struct CallbackLog {
    struct Call {
        u32 client;
        bool released;
    };
    // One static vector for the whole process, so it outlives any single test. Suites clear it
    // before they count callbacks.
    static std::vector<Call>& calls() {
        static std::vector<Call> all;
        return all;
    }
    // Fits the manager's release callback signature. It never sets the status, so a notice it
    // records is never refused.
    static void record(ReservationClientID client, bool released, tStatus&) {
        calls().push_back({client.value, released});
    }
};

}  // namespace restest
