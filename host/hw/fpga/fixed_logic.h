// The host FPGA's fixed logic as BAR 0 shows it below the register port: the register-map tree at
// BAR 0 + 0xA0000 (tree offsets 0 .. 0x17FFF; the routing registers at 0x18000 are the register port's),
// the bridge's configuration-port resource word 0x18 (eight ports) and auxiliary window register 0xCC with the window it describes, whose data writes go
// to the configuration port that the window serves (the clock chip on SPI port 3).
//
// The tree answers what the board's bring-up, self-test and interrupt handling read:
//   - core board (0x000): DeviceSignature 0x32004254, DeviceRevision, DeviceOldestCompatRev;
//   - the slave interfaces of the daughter boards (modem 0x2000/0x4000/0x6000 id 0x77, IF
//     0x2800/0x4800/0x6800 id 0x78, LO1 0x3000/0x5000/0x7000 id 0x79): SlaveSignature = id << 16,
//     SlaveRevision, SlaveOldestCompatRev, SlaveStatus bit 0 (ready); the DIO auxiliary ports
//     (0x8000, 0x9000) show no accessory (signature 0);
//   - IrqStatus (0x240) holds the raised bits; IrqControl (0x244) reads the enables 2, 6, 10, 14, 18 as
//     last written; the acknowledge strobes 12 (attach) and 13 (remove) clear IrqStatus bits 2 and 3;
//   - ConnAuxStatus of the four endpoint maps (0x380C, 0x580C, 0x780C, 0xA00C): link up (bit 8) for the
//     three daughter-board endpoints, link down for the DIO endpoint (no head cabled); ConnAuxSetup
//     writes are recorded;
//   - setup status words with the low nibble inverted (IF board revision 0x6B14); IF IrqReg (0x6B18)
//     reads the injected fault bits;
//   - every other tree word is plain storage.
// Each answer can be changed to make the driver's error paths reachable. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/hw/basecard.h"
#include "host/hw/configport/config_ports.h"
#include "host/hw/fpga/host_fpga.h"

namespace hosthw::fpga {

class FixedLogic : public Bar0Handler {
  public:
    static constexpr uint64_t kTreeOffset = 0xA0000;
    static constexpr uint64_t kTreeSize = 0x18000;
    static constexpr uint64_t kAuxWindowRegister = 0xCC;
    // The bridge's configuration-port resource word: the port count in bits 24-31.
    static constexpr uint64_t kConfigPortResource = 0x18;
    // Window at BAR 0 + 0xD0000, 256 bytes, valid.
    static constexpr uint32_t kDefaultAuxWindow = 0x000D0088;
    static constexpr uint32_t kSignature = 0x32004254;
    static constexpr uint32_t kRevision = 0x19020413;
    static constexpr uint32_t kSlaveRevision = 0x19020414;
    static constexpr uint32_t kIrqStatus = 0x240;
    static constexpr uint32_t kIrqControl = 0x244;
    static constexpr uint32_t kIfBoardRevision = 0x6B14;
    static constexpr uint32_t kIfIrqReg = 0x6B18;
    static constexpr uint32_t kEnableMask = 0x44444;
    // ConnAuxSetup/ConnAuxStatus of the Tx, Rx, LO and DIO endpoint maps.
    static constexpr uint32_t kConnAux[4] = {0x380C, 0x580C, 0x780C, 0xA00C};
    static constexpr int kDioEndpoint = 3;

    enum class Board { kModem, kIf, kLo1 };
    static constexpr uint32_t kSlaveWindows[3][3] = {
        {0x2000, 0x4000, 0x6000}, {0x2800, 0x4800, 0x6800}, {0x3000, 0x5000, 0x7000}};
    static constexpr uint16_t kSlaveIds[3] = {0x77, 0x78, 0x79};

    FixedLogic(HostFpga& fpga, ConfigPorts& ports);

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;
    // What answers the other offsets (the register port); null: image memory.
    void setNext(Bar0Handler* next);

    // Raises IrqStatus bits and the board-specific interrupt; false when the bridge dropped its word (the
    // board source was off there).
    bool raise(uint32_t bits);
    uint32_t irqStatus();
    // IrqControl words as written, in order.
    std::vector<uint32_t> irqControlWrites();
    // ConnAuxSetup words written to endpoint index i (Tx, Rx, LO, DIO order of kConnAux).
    std::vector<uint32_t> connAuxSetupWrites(int endpoint);
    uint64_t treeReads(uint32_t treeOffset);
    // Every 32-bit tree write since the last call, {tree offset, value}, oldest first.
    std::vector<std::pair<uint32_t, uint32_t>> takeTreeWrites();

    // Fault injection.
    void setAuxWindowControl(uint32_t value);
    void setCoreSignature(uint32_t value);
    void setSlaveId(Board board, int window, uint16_t id);
    void setSlaveReady(Board board, int window, bool ready);
    void setIfIrqReg(uint32_t value);
    void setIfBoardRevision(uint32_t revision);  // shown inverted in bits 0-3
    // The setup status a daughter board's revision word gives the driver (its bits 0-3 inverted):
    // modem 0x6314, IF 0x6B14, LO1 0x7394. Out of reset the LO1 and modem words read 0 (status 15),
    // the IF word 0xF (status 0).
    static constexpr uint32_t kSetupStatusWords[3] = {0x6314, kIfBoardRevision, 0x7394};
    void setSetupStatus(Board board, uint8_t status);
    // Any plain tree word (the LO1 and modem setup words among them).
    void poke(uint32_t treeOffset, uint32_t value);

  private:
    uint32_t treeRead(uint32_t at);
    void treeWrite(uint32_t at, uint32_t value);

    HostFpga& fpga_;
    ConfigPorts& ports_;
    Bar0Handler* next_ = nullptr;
    std::mutex lock_;
    uint32_t auxWindow_ = kDefaultAuxWindow;
    std::map<uint32_t, uint32_t> words_;
    std::map<uint32_t, uint64_t> reads_;
    std::vector<std::pair<uint32_t, uint32_t>> writes_;
    uint32_t irqStatus_ = 0;
    uint32_t irqControl_ = 0;
    std::vector<uint32_t> irqControlWrites_;
    std::map<int, std::vector<uint32_t>> connAuxWrites_;
};

}  // namespace hosthw::fpga
