// The bridge chip's own configuration words, reached through a command/data register pair of the
// bridge core window: the wait for its power-on self-configuration (POSC), its set-up, and I/O port 2,
// the port the FPGA's logic is reached through, switched off before a download and on after it.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"

namespace qokova {

using nQOAPALS100::tStatus;

// Names a configuration target inside the bridge; each byte fills a 3-bit field of the command word.
struct ConfigTarget {
    u8 t0;
    u8 t1;
    u8 t2;
    u8 t3;
    u8 t4;

    // The target's fields at their command-word positions (t0 bits 20-22, t4 17-19, t3 14-16, t2 11-13,
    // t1 8-10).
    u32 commandBits() const {
        return (u32{t0} & 7) << 20 | (u32{t4} & 7) << 17 | (u32{t3} & 7) << 14 | (u32{t2} & 7) << 11 |
               (u32{t1} & 7) << 8;
    }
};

// I/O port 2: the port the FPGA's logic is reached through.
constexpr ConfigTarget kIoPort2Target = {0, 2, 0, 0, 0};

namespace nVyx3 {
constexpr u32 kPoscStatus = 0x058;
constexpr u32 kBridgeSetup = 0x0A4;
constexpr u32 kProgramControl = 0x440;
constexpr u32 kProgramStatus = 0x448;
constexpr u32 kProgramLength = 0x458;
constexpr u32 kProgramData = 0x460;
constexpr u32 kDoneBits = 0x468;
constexpr u32 kDoneBitSelect = 0x510;
constexpr u32 kIoPort2Setting = 0x604;
constexpr u32 kIoPort2TargetWord = 0x680;
constexpr u32 kConfigCommand = 0x688;
constexpr u32 kConfigData = 0x68C;

constexpr u32 kPoscDone = 2;  // bits 0-1 of the POSC status
constexpr u32 kBridgeSetupBits = 0x8000C000;
constexpr u32 kStatusReady = 0x04;
constexpr u32 kStatusFailed = 0x08;
constexpr u32 kStatusFinished = 0x20;
constexpr u32 kCommandWrite = 1;
constexpr u32 kCommandRead = 2;
constexpr u32 kCommandReadDone = 4;

constexpr u32 kPoscTimeoutMs = 15000;
constexpr u32 kHandshakeTimeoutMs = 1000;
}  // namespace nVyx3

class ConfigurationVyx3 : public nQOAPALS100::tHeapObject {
  public:
    // The board runs waitForPoscDone and then initialize right after construction.
    explicit ConfigurationVyx3(kernel::IIoAccessor* bridgeCore) : bridgeCore_(bridgeCore) {}
    virtual ~ConfigurationVyx3() {}
    ConfigurationVyx3(const ConfigurationVyx3&) = delete;
    ConfigurationVyx3& operator=(const ConfigurationVyx3&) = delete;

    virtual void disableIoPort2(tStatus& status);
    // A read of I/O port 2's setting, which changes nothing: whether the port answers before a
    // programming turns the port off through it.
    // True when the port answers on.
    bool probeIoPort2(tStatus& status) { return (readConfig(kIoPort2Target, 0, status) & 0xF1) == 0xF0; }
    // Base form: enableIoPort2(1, true, true, 3). A board may replace it.
    virtual void enableIoPorts(tStatus& status);

    // What I/O port 2 was before a step turned it off: on or off (as its setting's read answered), and
    // its setting and target words.
    struct tIoPort2State {
        bool on;
        u32 setting;
        u32 target;
    };
    // The setting and target words, with on as the caller's read of the port found it.
    tIoPort2State readIoPort2State(bool on, tStatus& status);
    // Puts the port back as found: a port that was on is turned on again (enableIoPorts) and given its
    // setting and target words back; one that was off stays off.
    void restoreIoPort2(const tIoPort2State& found, tStatus& status);
    // Bridge set-up: 0x0A4 |= 0x8000C000.
    virtual void initialize(tStatus& status);
    // Polls 0x058 until bits 0-1 equal 2 (15 s).
    virtual void waitForPoscDone(tStatus& status);

    // Data to 0x68C, then the command word with the write bit to 0x688.
    void sendConfigCommand(const ConfigTarget& target, u32 port, u32 data, tStatus& status);
    // The command word with the read bit, a wait for the completion bit (1 s), then 0x68C; 0 on failure.
    u32 readConfig(const ConfigTarget& target, u32 port, tStatus& status);
    void enableIoPort2(u32 mode, bool enable, bool clearLow, u32 value, tStatus& status);

    kernel::IIoAccessor* getBridgeCore() const { return bridgeCore_; }

    // A step that must know the programming's own refusal before it gives up its undos turns the port off
    // ahead of the programming (disableIoPort2); the next download then finds it off and does not ask
    // again. Any enable ends that.
    void markReleasedForDownload() { releasedForDownload_ = true; }
    bool takeReleasedForDownload() {
        const bool released = releasedForDownload_;
        releasedForDownload_ = false;
        return released;
    }

  protected:
    kernel::IIoAccessor* bridgeCore_;
    bool releasedForDownload_ = false;
};

}  // namespace qokova
