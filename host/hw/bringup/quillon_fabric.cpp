/*
 * Decodes each covered address as a master endpoint, a head's aux port or a daughter window. Link
 * and reachability are worked out on demand from the master and slave flags rather than cached.
 * The mutex guards decoding and fabric state, but it is released before a non-aux window access is
 * handed to an attached board model. Master setup writes and status polls drive training, while
 * slave setup writes set the enables and pulses that training looks for.
 */
#include "host/hw/bringup/quillon_fabric.h"

namespace hosthw::bringup {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Training needs bits 0, 2 and 8 all set and both reset bits clear: 0x105 trains, 0x1105 does not.
constexpr uint32_t kTraining = (1u << 0) | (1u << 2) | (1u << 8);
constexpr uint32_t kResetBits = (1u << 12) | (1u << 13);
constexpr uint32_t kLinkReady = 1u << 8;
constexpr uint32_t kHeadLinkChanged = 1u << 12;
constexpr uint32_t kDownstreamEnable = 1u << 8;
constexpr uint32_t kDownstreamReset = 1u << 12;
constexpr uint32_t kEndpointSpan = 0x800;
// Where each daughter endpoint's window kind goes: Tx transmit, Rx receive, Lo common.
constexpr std::array<int, 3> kKindOfEndpoint = {2, 1, 0};

// Inverts the table. Because the table is a permutation of 0-2, -1 never comes back for a valid
// kind.
int endpointOfKind(int kind) {
    for (int e = 0; e < 3; ++e) {
        if (kKindOfEndpoint[e] == kind) return e;
    }
    return -1;
}

}  // namespace

QuillonFabric::QuillonFabric() {
    // All three windows of a board share one identity. Heads are marked absent because Slave
    // defaults to present.
    const SlaveIdentity defaults[3] = {kModemDefault, kIfDefault, kLo1Default};
    for (int b = 0; b < 3; ++b) {
        for (Slave& slave : slaves_[b]) slave.identity = defaults[b];
    }
    for (Slave& head : heads_) head.present = false;
}

void QuillonFabric::attachBehind(boards::DaughterModel* model) {
    std::lock_guard<std::mutex> guard(lock_);
    behind_.push_back(model);
}

int QuillonFabric::endpointOf(uint32_t address) const {
    for (size_t e = 0; e < kEndpointBase.size(); ++e) {
        // The lower-bound check comes first, so the subtraction cannot wrap and base + span is
        // never computed.
        if (address >= kEndpointBase[e] && address - kEndpointBase[e] < kEndpointSpan)
            return static_cast<int>(e);
    }
    return -1;
}

int QuillonFabric::dioPortOf(uint32_t address) const {
    for (size_t p = 0; p < kDioAuxBase.size(); ++p) {
        if (address >= kDioAuxBase[p] && address - kDioAuxBase[p] < kDioAuxSpan) return static_cast<int>(p);
    }
    return -1;
}

bool QuillonFabric::windowOf(uint32_t address, int& board, int& kind) const {
    for (int b = 0; b < 3; ++b) {
        for (int k = 0; k < 3; ++k) {
            if (address >= kWindowBase[b][k] && address - kWindowBase[b][k] < kWindowSize) {
                board = b;
                kind = k;
                return true;
            }
        }
    }
    return false;
}

bool QuillonFabric::covers(uint32_t address) const {
    int board = 0;
    int kind = 0;
    return endpointOf(address) >= 0 || dioPortOf(address) >= 0 || windowOf(address, board, kind);
}

bool QuillonFabric::training(const Master& master) const {
    return (master.setup & kTraining) == kTraining && (master.setup & kResetBits) == 0;
}

bool QuillonFabric::presentLocked(int board) const {
    if (!boardPresent_[board]) return false;
    // The LO1 also needs enough enable attempts. With setLo1AnswersFromAttempt(3), the first two
    // enable-bit writes find it absent and the third enables it.
    if (board == static_cast<int>(Board::kLo1)) return lo1Attempts_ >= lo1FromAttempt_;
    return true;
}

bool QuillonFabric::answersLocked(int board, int kind) const {
    const Slave& slave = slaves_[board][kind];
    if (!slave.enabled || !presentLocked(board)) return false;
    // Walks upstream through the daughter chain. With route 0, IF common answers only while modem
    // common answers and has its downstream port open; LO1 common then needs the IF in turn. A
    // chain that reaches an unrouted board 0 answers nothing.
    if (masters_[endpointOfKind(kind)].route == static_cast<uint32_t>(board)) return true;
    if (board == 0) return false;
    const int upstream = board - 1;
    return answersLocked(upstream, kind) && slaves_[upstream][kind].downstreamEnabled;
}

bool QuillonFabric::reachableLocked(int board, int kind) const {
    // answersLocked ignores the link, which lets training find a slave before the link exists.
    // Reachability adds the link.
    return masters_[endpointOfKind(kind)].linked && answersLocked(board, kind);
}

bool QuillonFabric::throughFirstHeadLocked(int port) const {
    // Port 0, or port 1 on a cable of its own, needs no path through the first head.
    if (port == 0 || !secondBehindFirst_) return true;
    const Slave& first = heads_[0];
    return first.present && first.enabled && first.downstreamEnabled;
}

bool QuillonFabric::headAnswersLocked(int port) const {
    const Slave& head = heads_[port];
    return head.present && head.enabled && throughFirstHeadLocked(port);
}

bool QuillonFabric::headReachableLocked(int port) const {
    return masters_[3].linked && headAnswersLocked(port);
}

bool QuillonFabric::anyAnswersLocked(int endpoint) const {
    // The Dio master counts either head. A daughter master counts only its routed board, and a
    // stored route of 3 reaches no board.
    if (endpoint == static_cast<int>(Endpoint::kDio)) return headAnswersLocked(0) || headAnswersLocked(1);
    const Master& master = masters_[endpoint];
    return master.route < 3 && answersLocked(static_cast<int>(master.route), kKindOfEndpoint[endpoint]);
}

void QuillonFabric::clearPulses(int endpoint) {
    if (endpoint == static_cast<int>(Endpoint::kDio)) {
        for (Slave& head : heads_) head.pulsed = false;
        return;
    }
    // Clears the pulse of this kind on every board, not only the routed one, so a board behind
    // also needs a fresh pulse.
    for (auto& board : slaves_) board[kKindOfEndpoint[endpoint]].pulsed = false;
}

bool QuillonFabric::setupAcceptedLocked(int board, int kind) const {
    const Master& master = masters_[endpointOfKind(kind)];
    if ((master.linked || training(master)) && master.route == static_cast<uint32_t>(board)) return true;
    if (board > 0 && reachableLocked(board - 1, kind)) return true;
    return reachableLocked(board, kind);
}

uint32_t QuillonFabric::auxRead(const Slave& slave, uint32_t offset) const {
    switch (offset) {
        case 0x00:
            // The id sits in the upper 16 bits: the modem's default 119 reads 0x00770000.
            return slave.identity.id << 16;
        case 0x04:
            return slave.identity.revision;
        case 0x08:
            return slave.identity.oldestCompatible;
        case 0x10:
            return slave.enabled ? 1u : 0u;  // ready
        default:
            return 0;
    }
}

uint32_t QuillonFabric::endpointRead(int endpoint, uint32_t offset) {
    Master& master = masters_[endpoint];
    // The route reads back in bits 8-9. The Dio master's route stays 0 because endpointWrite never
    // stores one for it.
    if (offset == 0x00) return master.route << 8;
    if (offset != 0x0C) return 0;
    // Every status read counts, linked or not. Only clearHistory resets the count.
    ++master.polls;
    if (!master.linked && training(master) && !master.never) {
        // Training reaches the slave that had its enable pulse since the training began.
        bool slaveReady = false;
        if (endpoint == static_cast<int>(Endpoint::kDio)) {
            for (int port = 0; port < 2; ++port) slaveReady = slaveReady || (heads_[port].pulsed && headAnswersLocked(port));
        } else if (master.route < 3) {
            const int board = static_cast<int>(master.route);
            const int kind = kKindOfEndpoint[endpoint];
            slaveReady = slaves_[board][kind].pulsed && answersLocked(board, kind);
        }
        // The count is pre-incremented. With linkAfterPolls 0 the first poll that finds a pulsed,
        // answering slave links, and with 2 the third such poll does. Polls without a ready slave
        // do not advance the count.
        if (slaveReady && ++master.pollsWhileTraining > master.linkAfterPolls) master.linked = true;
    }
    // Bit 12 shows only on the Dio master and stays while the knob is set; reading does not clear
    // it.
    const uint32_t changed = endpoint == static_cast<int>(Endpoint::kDio) && headLinkChanged_ ? kHeadLinkChanged : 0;
    return (master.linked ? kLinkReady : 0) | changed;
}

void QuillonFabric::endpointWrite(int endpoint, uint32_t offset, uint32_t value) {
    Master& master = masters_[endpoint];
    if (offset == 0x00) {
        // The route is masked to two bits, so a value of 3 can be stored.
        if (endpoint != static_cast<int>(Endpoint::kDio)) master.route = (value >> 8) & 3u;
        return;
    }
    if (offset != 0x0C) return;
    master.writes.push_back(value);
    // wasTraining is sampled before the setup is overwritten. A repeated training write therefore
    // keeps the pulses, and only entry into training clears them. The poll count still restarts on
    // every setup write.
    const bool wasTraining = training(master);
    master.setup = value;
    master.pollsWhileTraining = 0;
    // The link and the pulses drop, but the slaves' enabled flags stay, which is what lets the
    // straight-to-link-enable case below relink.
    if ((value & kResetBits) != 0 || (value & 1u) == 0) {
        master.linked = false;
        clearPulses(endpoint);
    } else if (training(master)) {
        if (!wasTraining) {
            master.linked = false;
            clearPulses(endpoint);
        }
    } else if (!master.linked && !master.never) {
        // Out of reset straight into link enable: the link comes back to the slaves that kept their enable.
        master.linked = anyAnswersLocked(endpoint);
    }
}

void QuillonFabric::slaveSetupWrite(int board, int kind, uint32_t value) {
    Slave& slave = slaves_[board][kind];
    slave.writes.push_back(value);
    // The LO1 attempt is counted before the acceptance check, so even a rejected write counts. The
    // count is raised before presentLocked reads it, so the attempt that reaches the threshold
    // already answers.
    if (board == static_cast<int>(Board::kLo1) && kind == static_cast<int>(Kind::kCommon) &&
        (value & 1u) != 0) {
        ++lo1Attempts_;
    }
    // A rejected write stays logged but changes nothing, including the downstream reset.
    if (!setupAcceptedLocked(board, kind)) return;
    // Bits 0-1 are disable and enable commands and are not stored.
    slave.setup = value & ~3u;
    slaveEnableWrite(slave, value, presentLocked(board));
    // A downstream reset takes the board behind this one off the bus.
    if ((value & kDownstreamReset) != 0 && board < 2) slaves_[board + 1][kind].enabled = false;
}

void QuillonFabric::slaveEnableWrite(Slave& slave, uint32_t value, bool present) {
    // Bit 1 is applied before bit 0, so a value of 3 ends enabled and pulsed when the slave is
    // present.
    if ((value & 2u) != 0) {
        slave.enabled = false;
        slave.pulsed = false;
    }
    if ((value & 1u) != 0 && present) {
        slave.enabled = true;
        slave.pulsed = true;
    }
    // Every accepted write rewrites the downstream enable, even on an absent slave, so a write
    // without bit 8 closes the downstream port.
    slave.downstreamEnabled = (value & kDownstreamEnable) != 0;
}

boards::DaughterModel* QuillonFabric::behindOf(uint32_t address) const {
    for (boards::DaughterModel* model : behind_) {
        // The first model in attach order that covers the address wins.
        if (model->covers(address)) return model;
    }
    return nullptr;
}

uint32_t QuillonFabric::read(uint32_t address) {
    // The target model is chosen under the lock and called after the lock is released.
    boards::DaughterModel* behind = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const int endpoint = endpointOf(address);
        if (endpoint >= 0) return endpointRead(endpoint, address - kEndpointBase[endpoint]);
        const int port = dioPortOf(address);
        if (port >= 0) {
            // An unreachable head or window reads all ones.
            if (!headReachableLocked(port)) return kAllOnes;
            return auxRead(heads_[port], address - kDioAuxBase[port]);
        }
        int board = 0;
        int kind = 0;
        windowOf(address, board, kind);
        if (!reachableLocked(board, kind)) return kAllOnes;
        const uint32_t offset = address - kWindowBase[board][kind];
        if (offset < kAuxSpan) return auxRead(slaves_[board][kind], offset);
        behind = behindOf(address);
        // operator[] inserts a zero for an address never written, so unwritten plain memory reads
        // 0.
        if (behind == nullptr) return plain_[address];
    }
    return behind->read(address);
}

void QuillonFabric::write(uint32_t address, uint32_t value) {
    boards::DaughterModel* behind = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const int endpoint = endpointOf(address);
        if (endpoint >= 0) {
            endpointWrite(endpoint, address - kEndpointBase[endpoint], value);
            return;
        }
        const int port = dioPortOf(address);
        if (port >= 0) {
            Slave& head = heads_[port];
            // Only the head's setup register at offset 0x10 takes writes. Any other offset is
            // dropped without being logged.
            if (address - kDioAuxBase[port] != 0x10) return;
            head.writes.push_back(value);
            const Master& dio = masters_[3];
            // A head enable needs the Dio master training or linked and, for port 1 behind port 0,
            // the first head's downstream port open.
            if (!(dio.linked || training(dio)) || !throughFirstHeadLocked(port)) return;
            slaveEnableWrite(head, value, head.present);
            // The first head's downstream reset takes the head behind it off the bus.
            if (port == 0 && secondBehindFirst_ && (value & kDownstreamReset) != 0) heads_[1].enabled = false;
            return;
        }
        int board = 0;
        int kind = 0;
        windowOf(address, board, kind);
        const uint32_t offset = address - kWindowBase[board][kind];
        // The setup register is handled before the reachability check, because slaveSetupWrite
        // applies its own acceptance rule.
        if (offset == 0x10) {
            slaveSetupWrite(board, kind, value);
            return;
        }
        // Aux offsets other than 0x10 are read-only.
        if (!reachableLocked(board, kind) || offset < kAuxSpan) return;
        behind = behindOf(address);
        if (behind == nullptr) {
            plain_[address] = value;
            return;
        }
    }
    behind->write(address, value);
}

// An absent board answers nothing, but it keeps its enabled flags, so marking it present again
// restores reachability without a new enable.
void QuillonFabric::setBoardPresent(Board board, bool present) {
    std::lock_guard<std::mutex> guard(lock_);
    boardPresent_[static_cast<int>(board)] = present;
}

void QuillonFabric::setLo1AnswersFromAttempt(uint32_t attempt) {
    std::lock_guard<std::mutex> guard(lock_);
    lo1FromAttempt_ = attempt;
}

void QuillonFabric::setBoardIdentity(Board board, const SlaveIdentity& identity) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Slave& slave : slaves_[static_cast<int>(board)]) slave.identity = identity;
}

void QuillonFabric::setHead(int port, const SlaveIdentity& identity) {
    std::lock_guard<std::mutex> guard(lock_);
    // Enabled is left as it was, so a head set again after removeHead still needs an enable write.
    heads_[port].identity = identity;
    heads_[port].present = true;
}

void QuillonFabric::removeHead(int port) {
    std::lock_guard<std::mutex> guard(lock_);
    heads_[port].present = false;
    heads_[port].enabled = false;
}

void QuillonFabric::setSecondHeadBehindFirst(bool behind) {
    std::lock_guard<std::mutex> guard(lock_);
    secondBehindFirst_ = behind;
}

// never only blocks new links; an already linked master stays linked.
void QuillonFabric::setNeverLinks(Endpoint endpoint, bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    masters_[static_cast<int>(endpoint)].never = never;
}

void QuillonFabric::setHeadLinkChanged(bool changed) {
    std::lock_guard<std::mutex> guard(lock_);
    headLinkChanged_ = changed;
}

void QuillonFabric::setLinkAfterPolls(Endpoint endpoint, uint32_t polls) {
    std::lock_guard<std::mutex> guard(lock_);
    masters_[static_cast<int>(endpoint)].linkAfterPolls = polls;
}

// The log is returned by value, so the caller holds a snapshot.
std::vector<uint32_t> QuillonFabric::masterSetupWrites(Endpoint endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    return masters_[static_cast<int>(endpoint)].writes;
}

std::vector<uint32_t> QuillonFabric::slaveSetupWrites(Board board, Kind kind) {
    std::lock_guard<std::mutex> guard(lock_);
    return slaves_[static_cast<int>(board)][static_cast<int>(kind)].writes;
}

std::vector<uint32_t> QuillonFabric::headSetupWrites(int port) {
    std::lock_guard<std::mutex> guard(lock_);
    return heads_[port].writes;
}

uint32_t QuillonFabric::route(Endpoint endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    return masters_[static_cast<int>(endpoint)].route;
}

bool QuillonFabric::linked(Endpoint endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    return masters_[static_cast<int>(endpoint)].linked;
}

bool QuillonFabric::reachable(Board board, Kind kind) {
    std::lock_guard<std::mutex> guard(lock_);
    return reachableLocked(static_cast<int>(board), static_cast<int>(kind));
}

bool QuillonFabric::headReachable(int port) {
    std::lock_guard<std::mutex> guard(lock_);
    return headReachableLocked(port);
}

uint32_t QuillonFabric::lo1Attempts() {
    std::lock_guard<std::mutex> guard(lock_);
    return lo1Attempts_;
}

uint32_t QuillonFabric::statusPolls(Endpoint endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    return masters_[static_cast<int>(endpoint)].polls;
}

// Only the logs and poll counts are cleared. Links, enables, routes and the LO1 attempt count
// stay.
void QuillonFabric::clearHistory() {
    std::lock_guard<std::mutex> guard(lock_);
    for (Master& master : masters_) {
        master.writes.clear();
        master.polls = 0;
    }
    for (auto& board : slaves_) {
        for (Slave& slave : board) slave.writes.clear();
    }
    for (Slave& head : heads_) head.writes.clear();
}

}  // namespace hosthw::bringup
