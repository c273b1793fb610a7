// One complete virtual basecard: the PCI function of a model, the virtual bridge behind BAR 0, the host
// FPGA behind the bridge with the configuration ports, and the bridge's identity window behind those;
// in the FPGA window a test personality (common registers and IRQ block), a loopback FIFO pair
// (channel 0 to the device, channel 1 back to the host) and optionally a host-memory-buffer block.
//
// BAR 0 dispatch: bridge -> host FPGA -> register port (fixed logic at 0xB8000, with the
// instruction-framework space behind it in its standard layout) -> configuration ports -> identity window -> image memory. The
// identity window is moved to 0xC0000 so that it does not sit under the FPGA window (0x80000-0x9FFFF),
// which reads all ones until the FPGA is programmed.
//
// The harness must have unplugged the function before the object is destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/hw/basecard.h"
#include "host/hw/bridge/bridge.h"
#include "host/hw/bringup/board_tree_models.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/fifo/fifo_block.h"
#include "host/hw/fpga/config_ports_handler.h"
#include "host/hw/fpga/fixed_logic.h"
#include "host/hw/fpga/hmb_block.h"
#include "host/hw/fpga/host_fpga.h"
#include "host/hw/fpga/personality_block.h"
#include "host/hw/ifw/engine_tree.h"
#include "host/hw/ifw/ifw_space.h"
#include "host/hw/ifw/register_port_model.h"
#include "host/hw/ifw/standard_layout.h"
#include "host/hw/storage/serial_flash.h"

namespace hosthw {

class VirtualBasecard {
  public:
    // Offsets in the FPGA window.
    static constexpr uint32_t kPersonalityOffset = 0x1000;
    static constexpr uint32_t kTxOffset = 0x100;  // FIFO 0, DMA channel 0, host to device
    static constexpr uint32_t kRxOffset = 0x200;  // FIFO 1, DMA channel 1, device to host
    static constexpr uint32_t kHmbOffset = 0x10000;
    static constexpr uint32_t kNoHmb = 0xFFFFFFFF;
    // Where the bridge's identity window is placed (control: offset, enable, 64 KiB pages).
    static constexpr uint32_t kIdentityWindowControl = 0x000C0090;
    // The personality's status for a personality in use by another session.
    static constexpr int32_t kInUseStatus = -61141;
    static constexpr std::array<uint32_t, 4> kSignature = {0xA1, 0xA2, 0xA3, 0xA4};

    struct Options {
        PciLocation location{0, 0, 3, 1};
        // BARs after BAR 0, which a real card does not have (for layouts a test needs around the card).
        std::vector<BarSpec> extraBars;
        bool identityWindow = true;
        // 0: no host-memory-buffer block; 1 or 2: a block of that version at kHmbOffset.
        int hmbVersion = 2;
        uint32_t hmbCapabilities = 0x00141404;
        uint32_t hmbPageOffset = 0x8000;
        uint64_t loopbackDepth = 16 * 4096;
        // The bridge's DMA channel count, as a power of two (its register blocks must fit BAR 0).
        unsigned bridgeChannelLog2 = 3;
        // The signature the personality block shows before any programming.
        std::array<uint32_t, 4> powerOnSignature = kSignature;
    };

    // The FPGA window offsets of the personality's common registers.
    struct Registers {
        uint32_t control;
        uint32_t reset;
        uint32_t irq;
        uint32_t signature;
    };
    static constexpr Registers kRegisters = {kPersonalityOffset + fpga::PersonalityBlock::kControl,
                                             kPersonalityOffset + fpga::PersonalityBlock::kReset,
                                             kPersonalityOffset + fpga::PersonalityBlock::kIrq,
                                             kPersonalityOffset + fpga::PersonalityBlock::kSignature};

    // What a user-mode client hands to the configure call: the 48-byte common buffer, one 37-byte
    // record per FIFO (the loopback pair) and the personality's bitstream.
    struct Deployment {
        std::vector<uint8_t> commonBuffer;
        std::vector<uint8_t> fifoRecords;
        std::vector<uint8_t> bitfile;
    };
    static constexpr size_t kCommonBufferSize = 48;
    static constexpr size_t kFifoRecordSize = 37;
    static std::vector<uint8_t> commonBuffer(const std::array<uint32_t, 4>& signature,
                                             uint32_t hmbRegister = kNoHmb);
    // kind 1: host to device, 0: device to host.
    static std::vector<uint8_t> fifoRecord(uint8_t kind, int32_t channel, int32_t registerOffset);
    static std::vector<uint8_t> bitstream(const std::array<uint32_t, 4>& signature, uint32_t payload = 512);
    static Deployment deployment(const std::array<uint32_t, 4>& signature = kSignature,
                                 uint32_t hmbRegister = kNoHmb, uint32_t payload = 512);

    // Null for an unknown model name ("varnel", "tessor", "pellin", any case).
    static std::unique_ptr<VirtualBasecard> make(const std::string& model, const Options& options);
    static std::unique_ptr<VirtualBasecard> make(const std::string& model) { return make(model, Options{}); }
    // The medium that cards made from now on take as the basecard's serial flash behind the modem
    // board's engine: the flash of a virtual instrument's state folder. Null (the default) gives each card
    // a factory-fresh flash in memory.
    static void setDefaultBasecardFlash(std::shared_ptr<storage::Medium> medium);
    ~VirtualBasecard();
    VirtualBasecard(const VirtualBasecard&) = delete;
    VirtualBasecard& operator=(const VirtualBasecard&) = delete;

    BasecardFunction& function() { return *function_; }
    bridge::Bridge& bridge() { return *bridge_; }
    fpga::HostFpga& fpga() { return *fpga_; }
    fpga::ConfigPortsHandler& configPorts() { return *ports_; }
    // The register-map tree of the fixed logic and the bridge's auxiliary window.
    fpga::FixedLogic& fixedLogic() { return *fixedLogic_; }
    // The LO1 and modem boards behind their windows of the tree.
    bringup::BoardTreeModels& boards() { return *boards_; }
    BridgeIdentityModel* identity() { return identity_.get(); }  // null without the window
    // The basecard's calibration serial flash (the modem board's engine reads and programs it).
    storage::SerialFlash& basecardFlash() { return *basecardFlash_; }
    fpga::PersonalityBlock& personality() { return *personality_; }
    fifo::FifoBlock& tx() { return *tx_; }
    fifo::FifoBlock& rx() { return *rx_; }
    fpga::HmbBlock* hmb() { return hmb_.get(); }  // null without the block
    ifw::RegisterPortModel& registerPort() { return *port_; }
    ifw::Space& ifwSpace() { return *ifw_; }
    const ifw::StandardLayout& ifwLayout() const { return ifwLayout_; }
    const ifw::EngineTree& ifwEngines() const { return ifwEngines_; }
    AccessLog& log() { return function_->log(); }

    // Asserts personality IRQs (bits of the IRQ status register).
    void raiseIrq(uint32_t irqs) { personality_->raise(irqs); }
    // Runs on the programming thread each time the FPGA has taken an image, after the card's own
    // reaction and before the driver goes on: a test can act at that point of a load (null: nothing).
    void setProgrammedHook(std::function<void()> hook);

    // The card leaves the bus (a chassis that lost power, a link that dropped): every read the driver
    // makes answers all ones, through the register accessors and through plain loads from the mapped
    // BAR images alike, every write is dropped, nothing moves and no interrupt comes, until the card
    // comes back (or is unplugged and destroyed).
    void leaveBus() { bridge_->setGone(true); }
    void returnToBus() { bridge_->setGone(false); }
    bool isGone() const { return function_->isGone(); }

    // Runs hook before each routed access to the card's function (BAR 0 and configuration space) is
    // answered; null removes it (Model::setAccessHook). The hook may call leaveBus and returnToBus.
    void setAccessHook(Model::AccessHook hook) { function_->setAccessHook(std::move(hook)); }
    // Where leaveBusAt makes the card leave: the nth routed access (1 the first) of the function in that
    // space (BAR 0 for memory), at that offset, in that direction.
    struct CutPoint {
        Space space = Space::kMemory;
        uint64_t offset = 0;
        bool write = false;
        uint64_t nth = 1;
        // Back just before the next BAR 0 access after it; false leaves it to the test (returnToBus).
        bool returnAtNextBar0Access = true;
    };
    // The card leaves the bus just before the access at point is answered (that access meets it gone)
    // and comes back just before the next BAR 0 access: configuration-space accesses meanwhile (a
    // presence check) still find it gone. Takes the place of the access hook; setAccessHook(nullptr)
    // ends it. Safe with accesses on several threads.
    void leaveBusAt(const CutPoint& point);
    struct CutProgress {
        uint64_t matched;  // accesses at the point seen so far
        bool left;
        bool returned;
    };
    CutProgress cutProgress();

    // Removes the loopback FIFO pair from the FPGA window (and puts it back).
    void detachFifos();
    void attachFifos();

  private:
    class Tail;
    VirtualBasecard() = default;

    void runProgrammedHook();

    std::mutex hookLock_;
    std::function<void()> programmedHook_;
    struct Cut;
    std::shared_ptr<Cut> cut_;  // the last leaveBusAt's, under hookLock_
    std::unique_ptr<BasecardFunction> function_;
    std::unique_ptr<bridge::Bridge> bridge_;
    std::unique_ptr<fpga::HostFpga> fpga_;
    std::unique_ptr<fpga::ConfigPortsHandler> ports_;
    std::unique_ptr<BridgeIdentityModel> identity_;
    std::unique_ptr<Tail> tail_;
    std::unique_ptr<fpga::PersonalityBlock> personality_;
    std::unique_ptr<fifo::FifoBlock> tx_;
    std::unique_ptr<fifo::FifoBlock> rx_;
    std::unique_ptr<fifo::Loopback> loopback_;
    std::unique_ptr<fpga::HmbBlock> hmb_;
    std::unique_ptr<ifw::Space> ifw_;
    std::unique_ptr<ifw::RegisterPortModel> port_;
    std::unique_ptr<fpga::FixedLogic> fixedLogic_;
    std::unique_ptr<bringup::BoardTreeModels> boards_;
    std::unique_ptr<storage::SerialFlash> basecardFlash_;
    ifw::StandardLayout ifwLayout_;
    ifw::EngineTree ifwEngines_;
};

}  // namespace hosthw
