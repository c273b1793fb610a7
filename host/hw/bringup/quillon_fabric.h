// The Quillon-bus side of the virtual basecard: the host FPGA's four config endpoints (Tx 0x3800,
// Rx 0x5800, Lo 0x7800, Dio 0xA000) and the slave aux interfaces of the nine daughter-board windows
// (modem 0x2000/0x4000/0x6000, IF 0x2800/0x4800/0x6800, LO1 0x3000/0x5000/0x7000) and of the two
// accessory ports (0x8000, 0x9000).
//
// A master links when its setup holds the training value (bits 0, 2 and 8, no reset bit) and a slave
// it reaches (ConnTestSetup bits 8-9 of a daughter endpoint: 0 modem, 1 IF, 2 LO1; either head for the
// Dio master) has had its enable pulse since the training began; status bit 8 then reads 1. A reset
// (setup bit 12 or 13) or a write with bit 0 clear drops the link; the slaves keep their enables (a
// slave drops its own on setup bit 1, or when the board upstream of it resets its downstream port). A
// master that leaves reset straight into link enable (bit 0 without the training bits) has its link
// back at once to the slaves that kept their enable: the one Dio master serves both accessory ports,
// so linking one port leaves the head on the other reachable.
// A window is reachable through the linked endpoint of its kind routed to its board, or behind an
// upstream board (IF behind the modem, LO1 behind the IF) whose window of that kind is reachable with
// its downstream port enabled (setup bit 8), once the board has had its enable pulse. In the same way
// a second head can hang behind the first one's downstream port (the pass-through to port 1) instead of
// on a cable of its own; the first head's downstream reset (bit 12) then drops it. An unreachable
// window reads all ones and drops writes, except the slave setup writes of the link-up protocol: a
// board's setup takes writes while the master of its kind trains or is linked with the board routed,
// or while its upstream board's window is reachable.
//
// Inside a reachable daughter window the aux interface (0x00-0x17) is the fabric's; every other
// address goes to the first board model attached behind the fabric that covers it, or to plain memory.
//
// Knobs: a board or head absent, the second head behind the first, the LO1 answering only from its
// k-th enable attempt, a slave id or revision pair per slave, an endpoint that never links or links
// after N status polls, a head link changed. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/hw/lo1/board_bus.h"

namespace hosthw::bringup {

enum class Endpoint { kTx = 0, kRx = 1, kLo = 2, kDio = 3 };
enum class Board { kModem = 0, kIf = 1, kLo1 = 2 };
enum class Kind { kCommon = 0, kReceive = 1, kTransmit = 2 };

struct SlaveIdentity {
    uint32_t id;
    uint32_t revision;
    uint32_t oldestCompatible;
};

class QuillonFabric final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kWindowSize = 0x800;
    static constexpr uint32_t kAuxSpan = 0x18;
    static constexpr uint32_t kDioAuxSpan = 0x80;
    static constexpr std::array<uint32_t, 4> kEndpointBase = {0x3800, 0x5800, 0x7800, 0xA000};
    static constexpr std::array<uint32_t, 2> kDioAuxBase = {0x8000, 0x9000};
    // Daughter window bases by board, then by kind (common, receive, transmit).
    static constexpr std::array<std::array<uint32_t, 3>, 3> kWindowBase = {{
        {0x6000, 0x4000, 0x2000},
        {0x6800, 0x4800, 0x2800},
        {0x7000, 0x5000, 0x3000},
    }};
    // Revision pairs that pass the driver's checks.
    static constexpr SlaveIdentity kModemDefault = {119, 0x19042315, 0x19020414};
    static constexpr SlaveIdentity kIfDefault = {120, 0x19042315, 0x19020414};
    static constexpr SlaveIdentity kLo1Default = {121, 0x19042315, 0x19020414};
    static constexpr SlaveIdentity kGrovanDefault = {161, 0x19100116, 0x19061218};

    QuillonFabric();

    // Board models behind the daughter windows, asked in attach order; they stay the caller's.
    void attachBehind(boards::DaughterModel* model);

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    // Knobs.
    void setBoardPresent(Board board, bool present);
    void setLo1AnswersFromAttempt(uint32_t attempt);  // 1: at once
    void setBoardIdentity(Board board, const SlaveIdentity& identity);
    // A head on an accessory port (0 or 1); absent unless set.
    void setHead(int port, const SlaveIdentity& identity);
    void removeHead(int port);
    // The head on port 1 hangs behind the head on port 0 (reached through its downstream port) rather
    // than on a cable of its own.
    void setSecondHeadBehindFirst(bool behind);
    void setNeverLinks(Endpoint endpoint, bool never);
    void setLinkAfterPolls(Endpoint endpoint, uint32_t polls);
    // While set, the Dio master's status also shows that a head's link changed (bit 12).
    void setHeadLinkChanged(bool changed);

    // What happened.
    std::vector<uint32_t> masterSetupWrites(Endpoint endpoint);
    std::vector<uint32_t> slaveSetupWrites(Board board, Kind kind);
    std::vector<uint32_t> headSetupWrites(int port);
    uint32_t route(Endpoint endpoint);
    bool linked(Endpoint endpoint);
    bool reachable(Board board, Kind kind);
    bool headReachable(int port);
    uint32_t lo1Attempts();
    uint32_t statusPolls(Endpoint endpoint);
    void clearHistory();

  private:
    struct Slave {
        SlaveIdentity identity{};
        bool present = true;
        bool enabled = false;
        bool pulsed = false;  // an enable pulse since its master's training began
        bool downstreamEnabled = false;
        uint32_t setup = 0;
        std::vector<uint32_t> writes;
    };
    struct Master {
        uint32_t setup = 0;
        uint32_t route = 0;
        bool linked = false;
        bool never = false;
        uint32_t linkAfterPolls = 0;
        uint32_t pollsWhileTraining = 0;
        uint32_t polls = 0;
        std::vector<uint32_t> writes;
    };

    bool training(const Master& master) const;
    bool presentLocked(int board) const;
    // The slave is enabled and on the path of its master's route (whether the master is linked or not).
    bool answersLocked(int board, int kind) const;
    bool reachableLocked(int board, int kind) const;
    bool throughFirstHeadLocked(int port) const;
    bool headAnswersLocked(int port) const;
    bool headReachableLocked(int port) const;
    bool anyAnswersLocked(int endpoint) const;
    void clearPulses(int endpoint);
    static void slaveEnableWrite(Slave& slave, uint32_t value, bool present);
    bool setupAcceptedLocked(int board, int kind) const;
    // -1 when none.
    int endpointOf(uint32_t address) const;
    int dioPortOf(uint32_t address) const;
    bool windowOf(uint32_t address, int& board, int& kind) const;
    uint32_t auxRead(const Slave& slave, uint32_t offset) const;
    uint32_t endpointRead(int endpoint, uint32_t offset);
    void endpointWrite(int endpoint, uint32_t offset, uint32_t value);
    void slaveSetupWrite(int board, int kind, uint32_t value);
    boards::DaughterModel* behindOf(uint32_t address) const;

    std::mutex lock_;
    std::array<Master, 4> masters_;
    std::array<std::array<Slave, 3>, 3> slaves_;  // [board][kind]
    std::array<bool, 3> boardPresent_{true, true, true};
    std::array<Slave, 2> heads_;
    bool secondBehindFirst_ = false;
    bool headLinkChanged_ = false;
    uint32_t lo1Attempts_ = 0;
    uint32_t lo1FromAttempt_ = 1;
    std::vector<boards::DaughterModel*> behind_;
    std::map<uint32_t, uint32_t> plain_;
};

}  // namespace hosthw::bringup
