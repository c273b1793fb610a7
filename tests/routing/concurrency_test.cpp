// Several sessions of one device's resources on threads of their own: calculations, reservations,
// programming and teardown serialise on the resources' lock; every route ends released.
#include <cstring>
#include <thread>

#include "core/routing/routing_session.h"
#include "host/kal/platform_control.h"
#include "routing/support.h"

namespace routingtest {
namespace {

// Four threads each build their own session on one shared manager and run 50 rounds: a calculation
// with no room for results, then a reset-terminal route made and destroyed directly on the
// resources. Afterwards no route and no session may remain.
TEST(RoutingConcurrency, SessionsOnThreadsShareOneResources) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    tStatus status;
    CorePtr<qoark::RoutingResourcesManager> manager(new (status, true) qoark::RoutingResourcesManager(status));
    // The resources are set before any thread starts, so every session built below finds them on
    // its first call.
    manager->setRoutingResources(resources.get());
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        // Only t is copied, so each thread keeps its own index; programmer, resources and manager
        // are shared by reference and outlive the threads until the joins below.
        threads.emplace_back([&, t] {
            tStatus s;
            CorePtr<qoark::RoutingSession> session(new (s, true) qoark::RoutingSession(manager.get(), nullptr, s));
            // Each thread has its own seed and destination: thread 0 goes 22 -> 250, thread 3 goes
            // 25 -> 247.
            const RouteCalculationSeedBase seeds[] = {seed(22 + t)};
            const u32 destinations[] = {250 - t};
            for (int i = 0; i < 50; ++i) {
                nVEXAK000::nQOAPAL000::tEventDescriptor event{};
                // The wrapper covers zero bytes, so the calculation can only report how many
                // results it would need.
                qoark::APALUserBufferWrapper none(event, 0, 0);
                u32 capacity = 0;
                tStatus c;
                // The kernel-array form with no room: the count comes back and nothing stays filed.
                session->calculateRoute(t, seeds, 1, destinations, 1, 0, none, &capacity, c);
                EXPECT_EQ(c.getCode(), qoark::kStatusBufferTooSmall);
                // One seed and one destination give exactly one possibility, so the needed
                // capacity is 1.
                EXPECT_EQ(capacity, 1u);
                // This route bypasses the session and is destroyed at once; its id and c's status
                // are not checked.
                u32 id = resources->calculateResetTerminal(t, 250 - t, 0, c);
                resources->destroyRoute(id);
            }
        });
    }
    // Every thread must finish before the checks; each session is released as its lambda returns.
    for (auto& t : threads) t.join();
    EXPECT_EQ(resources->getDatabase().count(), 0u);
    // Each session left the manager when its CorePtr went out of scope.
    EXPECT_EQ(manager->getSessionCount(), 0u);
    manager->clearRoutingResources();
}

TEST(RoutingSessions, ClearedSessionsReportNoResourcesAndAreDemoted) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    tStatus status;
    CorePtr<qoark::RoutingResourcesManager> manager(new (status, true) qoark::RoutingResourcesManager(status));
    CorePtr<qoark::RoutingSession> early(new (status, true) qoark::RoutingSession(manager.get(), nullptr, status));
    // The session is built before the manager has resources and sees none.
    EXPECT_EQ(early->getResources(), nullptr);
    manager->setRoutingResources(resources.get());
    // Setting resources later reaches a session that is already registered.
    EXPECT_EQ(early->getResources(), resources.get());
    const u32 id = early->calculateResetTerminal(3, 250, 0, status);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(early->owns(id));
    // The clear destroys the session's routes in the database and empties the session's own list.
    // A program of the old id then reports no resources.
    manager->clearRoutingResources();
    EXPECT_EQ(resources->getDatabase().count(), 0u);
    EXPECT_EQ(early->getOwnedCount(), 0u);
    early->programRoute(id, status);
    EXPECT_EQ(status.getCode(), qoark::kStatusNoResources);
    // A session taken out by the manager receives no later resources.
    manager->setRoutingResources(resources.get());
    EXPECT_EQ(early->getResources(), nullptr);
    // The version query still answers 1 without resources, the same value the end-to-end tests
    // read through the driver.
    EXPECT_EQ(early->queryVersion(), 1u);
}

// A session built with a notifier gets exactly one message when the manager clears: type 1, with a
// zero count in the four bytes at offset 8.
TEST(RoutingSessions, DemotionSendsOneMessageWithoutDataToTheClientsNotifier) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    tStatus status;
    CorePtr<qoark::RoutingResourcesManager> manager(new (status, true) qoark::RoutingResourcesManager(status));
    manager->setRoutingResources(resources.get());
    nVEXAK000::nQOAPAL000::tIONotifier notifier;
    notifier.initialize({0x77, 4242}, status);
    ASSERT_EQ(status.getCode(), 0);
    CorePtr<qoark::RoutingSession> session(new (status, true) qoark::RoutingSession(manager.get(), &notifier, status));
    // Drains anything already queued on port 4242, so the next take holds only what the clear
    // sent.
    hostkal::takeNotifications(4242);
    manager->clearRoutingResources();
    const auto messages = hostkal::takeNotifications(4242);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 1u);
    // Prefilled with all ones so that a short message cannot pass as a zero count.
    u32 count = 0xFFFFFFFF;
    std::memcpy(&count, messages[0].message.data() + 8, 4);
    EXPECT_EQ(count, 0u);
    // The session is released before its notifier is closed.
    session.reset();
    notifier.close();
}

TEST(RoutingSessions, ClearTearsDownTheSessionsInTheOrderTheyRegistered) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    tStatus status;
    CorePtr<qoark::RoutingResourcesManager> manager(new (status, true) qoark::RoutingResourcesManager(status));
    manager->setRoutingResources(resources.get());
    // Each session programs the reset route of its own terminal; the clear unprograms them in turn.
    const u32 terminals[] = {250, 249, 248};
    std::vector<CorePtr<qoark::RoutingSession>> sessions;
    for (u32 terminal : terminals) {
        sessions.emplace_back(new (status, true) qoark::RoutingSession(manager.get(), nullptr, status));
        const u32 id = sessions.back()->calculateResetTerminal(1, terminal, 0, status);
        nVEXAK000::nQOAPAL000::tEventDescriptor event{};
        qoark::APALUserBufferWrapper none(event, 0, 0);
        u32 capacity = 0;
        sessions.back()->reserveRoute(id, none, &capacity, status);
        sessions.back()->programRoute(id, status);
    }
    ASSERT_EQ(status.getCode(), 0);
    // Drops the writes from programming, so only the clear's writes are checked.
    programmer.take();
    manager->clearRoutingResources();
    const auto writes = programmer.take();
    ASSERT_EQ(writes.size(), 3u);
    // The register is 1536 plus the terminal's offset from 219. Terminal 250 gives 1567, the
    // register the end-to-end tests see for 250; 249 and 248 give 1566 and 1565, in the order the
    // sessions registered.
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(writes[i].reg, 1536 + (terminals[i] - 219)) << i;
}

// A session type whose members are built after the base class: a clear that runs while they are
// being built (as one on another thread may) must not reach the half-built session.
class ClearedWhileBuilt final : public qoark::RoutingSessionBase {
  public:
    // The clear runs from the member initializer, after the base is built but before
    // completeConstruction. The test expects the session to join the manager only at that later
    // point, so the clear cannot demote it.
    ClearedWhileBuilt(qoark::RoutingResourcesManager* manager, tStatus& status)
        : RoutingSessionBase(manager, status), clearedDuringBuild((manager->clearRoutingResources(), true)) {
        // Only now is the object whole.
        completeConstruction();
    }
    // Leaving the manager here is what brings its session count back to zero after reset.
    ~ClearedWhileBuilt() override { unregister(); }
    void demoteSession() override { ++demotions; }
    int demotions = 0;
    bool clearedDuringBuild;
};

TEST(RoutingSessions, ASessionJoinsTheManagerOnlyOnceBuilt) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    tStatus status;
    CorePtr<qoark::RoutingResourcesManager> manager(new (status, true) qoark::RoutingResourcesManager(status));
    manager->setRoutingResources(resources.get());
    CorePtr<ClearedWhileBuilt> session(new (status, true) ClearedWhileBuilt(manager.get(), status));
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(session->demotions, 0);
    // The session joined once, after the clear, so it was never demoted.
    EXPECT_EQ(manager->getSessionCount(), 1u);
    // The clear ran before the session joined; resources set now reach it.
    manager->setRoutingResources(resources.get());
    EXPECT_EQ(session->getResources(), resources.get());
    session.reset();
    EXPECT_EQ(manager->getSessionCount(), 0u);
}

}  // namespace
}  // namespace routingtest
