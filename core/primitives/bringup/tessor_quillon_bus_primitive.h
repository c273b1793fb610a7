// The basecard's Quillon-bus links: after every load of the board FPGA it checks the FPGA's revision,
// links the modem, IF and LO1 daughter boards (retrying while the LO1 board does not answer), and it
// links, identifies and resets the accessory head on each of the two RF ports. It also reads the three
// daughter boards' revision registers for the device's status report.
//
// A primitive that answers no configuration message (every interface operation keeps its default): the
// basecard primitive manager builds it, runs its board checks at device start and forwards to it the
// accessory-link calls.
#pragma once

#include "core/basecard/accessory_descriptor.h"
#include "core/platform/presence.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/regmaps/basecard/tessor_board.h"

namespace nVEXAK000 {

// A driver's {revision, oldest revision it accepts} for one kind of board.
struct tQuillonVersionPair {
    u32 revision;
    u32 oldestAccepted;
};

class tTessorQuillonBusPrimitive : public cbak::iPrimitive {
  public:
    static constexpr tQuillonVersionPair kBoardFpgaPair = {0x19040817, 0x19020413};
    static constexpr tQuillonVersionPair kDaughterPair = {0x19042315, 0x19020414};
    static constexpr tQuillonVersionPair kGrovanPair = {0x19100116, 0x19061218};
    static constexpr tQuillonVersionPair kDrevikPair = {0x22111500, 0x21041216};
    static constexpr tQuillonVersionPair kSulmarPair = {0x21081222, 0x21041216};

    // Slave ids.
    static constexpr u32 kGrovanRevA = 112;
    static constexpr u32 kModemId = 119;
    static constexpr u32 kIfId = 120;
    static constexpr u32 kLo1Id = 121;
    static constexpr u32 kGrovanId = 161;
    static constexpr u32 kSulmarId = 176;
    static constexpr u32 kDrevikId = 182;

    static constexpr u8 kPortCount = 2;
    // The LO1 board is tried at most this many times less one, 100 ms apart.
    static constexpr u64 kLo1AttemptLimit = 100;
    static constexpr u32 kLo1RetryMilliseconds = 100;
    static constexpr u32 kRefreshWaitMilliseconds = 500;

    // The board register set is not owned; the status is not used.
    tTessorQuillonBusPrimitive(nTessorBoard::tTessorBoard* board, u64 upstreamProductCode,
                               nQOAPALS100::tStatus& status);
    // Takes both accessory ports down; errors are dropped.
    ~tTessorQuillonBusPrimitive() override;

    void checkFpgaVersion(nQOAPALS100::tStatus& status);
    // Links the modem, IF and LO1 boards, retrying while the LO1 board does not answer.
    virtual void initBoardAfterFPGALoad(nQOAPALS100::tStatus& status);
    void connectAccessoryPort(u8 rfPort, tAccessoryDescriptor& descriptor, nQOAPALS100::tStatus& status);
    void resetAccessoryEndpoint(u8 rfPort, nQOAPALS100::tStatus& status);
    // Whether a port link since the last call failed because the card left the bus (a read of all ones
    // that presence confirmed); forgets it.
    bool takeCardGone();
    // Whether the card answers, by presence (without one: it does).
    bool cardAnswers() const { return presence_ == nullptr || presence_->answers(); }
    // Takes both ports down, pulses the aux reset and links port 0 again. The caller's status does not
    // change: the outcome shows only in the descriptor, which is filled when a head linked.
    void refreshAccessoryLink(tAccessoryDescriptor& descriptor, nQOAPALS100::tStatus& status);
    // The low four bits, inverted, of a daughter board's revision register; 0 (and -52018) when the
    // board's last link attempt failed. An absent board reads all ones (0); so does a card gone from
    // the bus, which presence tells apart (-52018).
    u8 readLo1SetupStatus(nQOAPALS100::tStatus& status);
    u8 readIfSetupStatus(nQOAPALS100::tStatus& status);
    u8 readModemSetupStatus(nQOAPALS100::tStatus& status);

    // The version pair an accessory head is checked against, by its slave id and the two build-time
    // predicates; false when the id is refused.
    // What confirms a revision register of all ones (null: nothing, and all ones is no answer).
    void setPresence(const iDevicePresence* presence) { presence_ = presence; }

    static bool chooseHeadVersionPair(u32 slaveId, bool zr1HeadsSupported, bool zr1bUsesZr1Hardware,
                                      tQuillonVersionPair& pair);

    // The outcome of the last link attempt of each daughter board.
    const nQOAPALS100::tStatus& modemLinkStatus() const { return modemLinkStatus_; }
    const nQOAPALS100::tStatus& ifLinkStatus() const { return ifLinkStatus_; }
    const nQOAPALS100::tStatus& lo1LinkStatus() const { return lo1LinkStatus_; }
    bool modemLinked() const { return modemLinked_; }
    bool ifLinked() const { return ifLinked_; }

  private:
    enum tBoard : u8 { kModem = 0, kIf = 1, kLo1 = 2 };
    enum tKind : u8 { kCommon = 0, kReceive = 1, kTransmit = 2 };

    // The slave aux interface of one window of a daughter board; null when the board set lacks it.
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap* daughterAux(tBoard board, tKind kind) const;
    // The config endpoint that carries the links of one window kind.
    nEndpointRegMap::tEndpointRegMap& endpointOf(tKind kind) const;
    nEndpointRegMap::tEndpointRegMap& dioEndpoint() const;
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap* dioAux(u8 port) const;

    // presence confirms a revision word of all ones.
    void checkSlaveVersion(nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap& aux,
                           const tQuillonVersionPair& pair, const iDevicePresence* presence,
                           nQOAPALS100::tStatus& status);
    // -52018 unless the signature's slave id (read now) is the expected one.
    static void expectSlaveId(nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap& aux, u32 expected,
                              nQOAPALS100::tStatus& status);
    // Links the board's window of one kind straight to its config endpoint and checks the slave id;
    // false, with -52006, when the board set lacks the window.
    bool linkToEndpoint(tBoard board, tKind kind, u32 expectedId, nQOAPALS100::tStatus& status);
    void linkModemBoard(nQOAPALS100::tStatus& status);
    void linkIfBoard(nQOAPALS100::tStatus& status);
    void linkLo1Board(nQOAPALS100::tStatus& status);
    void linkBoardDirect(tBoard board, u32 expectedId, u8 route, nQOAPALS100::tStatus& status);
    void linkBoardThroughUpstream(tBoard upstream, tBoard board, u32 expectedId,
                                  nQOAPALS100::tStatus& status);
    void checkDaughterVersion(tBoard board, nQOAPALS100::tStatus& status);
    void recoverMasterEndpoint();
    void resetAccessoryEndpoints(nQOAPALS100::tStatus& status);
    void pulseAuxReset(nQOAPALS100::tStatus& status);
    // Inverted low nibble of a revision register, refused when the board's link failed.
    template <typename TRegister>
    u8 readSetupStatus(TRegister* reg, const nQOAPALS100::tStatus& linkStatus, nQOAPALS100::tStatus& status);

    nTessorBoard::tTessorBoard* board_;
    u64 upstreamProductCode_;
    nQOAPALS100::tStatus modemLinkStatus_;
    nQOAPALS100::tStatus ifLinkStatus_;
    nQOAPALS100::tStatus lo1LinkStatus_;
    bool modemLinked_;
    bool ifLinked_;
    const iDevicePresence* presence_ = nullptr;
    bool cardGone_ = false;
};

}  // namespace nVEXAK000
