/*
 * Builds one virtual basecard by wiring its models into a single BAR 0 dispatch chain, and tears
 * them down in reverse dependency order. make creates the function, bridge and host FPGA, then
 * links FPGA, board tree models, fixed logic, register port and Tail, where Tail splits whatever
 * is left between the configuration ports and the identity window. A listener on the FPGA's
 * programming updates the personality block, republishes the instruction-framework directory and
 * then runs the test's hook. The static helpers build the byte images a client would configure the
 * card with.
 */
#include "host/hw/virtual_basecard.h"

#include <mutex>

#include "host/hw/fpga/bitstream.h"
#include "host/hw/storage/provisioning.h"

namespace hosthw {

// The configuration ports first, then the identity window; every other offset is image memory.
class VirtualBasecard::Tail : public Bar0Handler {
  public:
    // identity may be null, and then every offset goes to the configuration ports.
    Tail(fpga::ConfigPortsHandler& ports, BridgeIdentityModel* identity)
        : ports_(ports), identity_(identity) {}
    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        // Without an identity window, or for an offset the ports claim, the ports handler answers.
        if (identity_ != nullptr && !ports_.ports().claims(offset))
            return identity_->read(bar0, offset, width);
        return ports_.read(bar0, offset, width);
    }
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        if (identity_ != nullptr && !ports_.ports().claims(offset)) {
            identity_->write(bar0, offset, width, value);
            return;
        }
        ports_.write(bar0, offset, width, value);
    }

  private:
    // Both point at objects the card owns and resets after this Tail.
    fpga::ConfigPortsHandler& ports_;
    BridgeIdentityModel* identity_;
};

namespace {

// Writes little-endian: 0x11223344 at 0 gives bytes 44 33 22 11; at + 4 must not exceed the
// vector's size.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> VirtualBasecard::commonBuffer(const std::array<uint32_t, 4>& signature,
                                                   uint32_t hmbRegister) {
    std::vector<uint8_t> bytes(kCommonBufferSize, 0);
    // Twelve words: the four common register offsets, the HMB register, two zeros, the in-use
    // status (the negative value stored in two's complement) and the four signature words.
    const uint32_t words[12] = {kRegisters.control,
                                kRegisters.reset,
                                kRegisters.irq,
                                kRegisters.signature,
                                hmbRegister,
                                0,
                                0,
                                static_cast<uint32_t>(kInUseStatus),
                                signature[0],
                                signature[1],
                                signature[2],
                                signature[3]};
    // 12 words of 4 bytes fill exactly the 48 bytes of kCommonBufferSize.
    for (int i = 0; i < 12; ++i) put32(bytes, 4 * i, words[i]);
    return bytes;
}

// Layout of the 37 bytes: 0 version, 1 kind, 16 to 19 channel, 20 to 23 register offset, 28 the
// create flag; every other byte stays zero.
std::vector<uint8_t> VirtualBasecard::fifoRecord(uint8_t kind, int32_t channel, int32_t registerOffset) {
    std::vector<uint8_t> r(kFifoRecordSize, 0);
    r[0] = 1;  // version
    r[1] = kind;
    put32(r, 16, static_cast<uint32_t>(channel));
    put32(r, 20, static_cast<uint32_t>(registerOffset));
    r[28] = 1;  // create
    return r;
}

// A personality named "loopback" that carries the given signature, with payload passed on to
// writeBitstream.
std::vector<uint8_t> VirtualBasecard::bitstream(const std::array<uint32_t, 4>& signature, uint32_t payload) {
    fpga::Personality personality;
    personality.name = "loopback";
    personality.signature = signature;
    return fpga::writeBitstream(personality, payload);
}

VirtualBasecard::Deployment VirtualBasecard::deployment(const std::array<uint32_t, 4>& signature,
                                                        uint32_t hmbRegister, uint32_t payload) {
    Deployment d;
    d.commonBuffer = commonBuffer(signature, hmbRegister);
    // The TX record (kind 1, channel 0) comes first and the RX record (kind 0, channel 1) is
    // appended, giving 74 bytes.
    d.fifoRecords = fifoRecord(1, 0, kTxOffset);
    const auto second = fifoRecord(0, 1, kRxOffset);
    d.fifoRecords.insert(d.fifoRecords.end(), second.begin(), second.end());
    d.bitfile = bitstream(signature, payload);
    return d;
}

namespace {

// Guards gDefaultFlash between setDefaultBasecardFlash and make on any thread.
std::mutex gDefaultFlashLock;
std::shared_ptr<storage::Medium> gDefaultFlash;

}  // namespace

// Only cards made afterwards take the medium; existing cards keep the medium their SerialFlash
// already holds.
void VirtualBasecard::setDefaultBasecardFlash(std::shared_ptr<storage::Medium> medium) {
    std::lock_guard<std::mutex> guard(gDefaultFlashLock);
    gDefaultFlash = std::move(medium);
}

std::unique_ptr<VirtualBasecard> VirtualBasecard::make(const std::string& model, const Options& options) {
    auto function = makeBasecard(model, options.location, options.extraBars);
    // An unknown model returns null before any other part is built.
    if (!function) return nullptr;
    std::unique_ptr<VirtualBasecard> card(new VirtualBasecard());
    card->function_ = std::move(function);
    bridge::Geometry geometry;
    geometry.channelLog2 = options.bridgeChannelLog2;
    card->bridge_ = std::make_unique<bridge::Bridge>(*card->function_, geometry);
    card->fpga_ = std::make_unique<fpga::HostFpga>(*card->bridge_);
    card->ports_ = std::make_unique<fpga::ConfigPortsHandler>();
    if (options.identityWindow) {
        card->identity_ = std::make_unique<BridgeIdentityModel>();
        // Places the identity window by writing its control word once, before the card is
        // returned.
        card->identity_->write(card->function_->bar0(), BridgeIdentityModel::kWindowControl, 4,
                               kIdentityWindowControl);
    }
    card->tail_ = std::make_unique<Tail>(*card->ports_, card->identity_.get());
    card->ifw_ = std::make_unique<ifw::Space>();
    card->ifwLayout_ = ifw::installStandardLayout(*card->ifw_);
    // The engines' register blocks, settling timers and the contexts heads snoop on.
    ifw::EngineTreeOptions engines;
    engines.settlingTimers = true;
    // The same options are passed for both of installEngineTree's option parameters.
    card->ifwEngines_ = ifw::installEngineTree(*card->ifw_, engines, engines);
    card->port_ = std::make_unique<ifw::RegisterPortModel>(*card->ifw_);
    // The chain is linked from its end backwards: port to Tail, fixed logic to port, board models
    // in front of the fixed logic, and the FPGA to the board models.
    card->port_->setNext(card->tail_.get());
    card->fixedLogic_ = std::make_unique<fpga::FixedLogic>(*card->fpga_, card->ports_->ports());
    card->fixedLogic_->setNext(card->port_.get());
    // The daughter boards answer their windows of the tree in front of the fixed logic.
    card->boards_ = std::make_unique<bringup::BoardTreeModels>(card->fixedLogic_.get());
    card->fpga_->setNext(card->boards_.get());
    {
        std::lock_guard<std::mutex> guard(gDefaultFlashLock);
        // SerialFlash holds the shared medium, so every card made while a default is set works on
        // that one medium's contents.
        card->basecardFlash_ = std::make_unique<storage::SerialFlash>(
            gDefaultFlash ? gDefaultFlash : storage::factoryBasecardFlash());
    }
    // The engine keeps a raw pointer; the destructor clears it before basecardFlash_ is reset.
    card->boards_->modem().flashEngine().setMedium(card->basecardFlash_.get());

    card->personality_ =
        std::make_unique<fpga::PersonalityBlock>(*card->fpga_, kPersonalityOffset, options.powerOnSignature);
    // A programming shows the new personality's signature, and its logic starts in reset.
    // The new image also publishes its instruction-framework directory afresh.
    fpga::PersonalityBlock* personality = card->personality_.get();
    ifw::Space* space = card->ifw_.get();
    VirtualBasecard* self = card.get();
    // The lambda holds raw pointers; the destructor removes the listener before freeing the
    // personality block, the space or the card.
    card->fpga_->setProgrammedListener([personality, space, self](const fpga::Personality* p) {
        // A null personality leaves the card as it was and runs no hook.
        if (p == nullptr) return;
        personality->setSignature(p->signature);
        personality->programmed();
        {
            std::lock_guard<std::mutex> guard(space->lock());
            space->directory().republish();
        }
        // Runs after the signature and directory are updated, so the hook sees the new image's
        // state.
        self->runProgrammedHook();
    });
    // The final flag is true for the host-to-device FIFO and false for the device-to-host one.
    card->tx_ = std::make_unique<fifo::FifoBlock>(*card->bridge_, card->function_->bar0(), 0, true);
    card->rx_ = std::make_unique<fifo::FifoBlock>(*card->bridge_, card->function_->bar0(), 1, false);
    card->loopback_ = std::make_unique<fifo::Loopback>(*card->tx_, *card->rx_, options.loopbackDepth);
    card->attachFifos();
    // With hmbVersion 0 no block exists and hmb() returns null.
    if (options.hmbVersion != 0) {
        card->hmb_ = std::make_unique<fpga::HmbBlock>(*card->fpga_, kHmbOffset, options.hmbVersion,
                                                      options.hmbCapabilities, options.hmbPageOffset);
    }
    return card;
}

void VirtualBasecard::setProgrammedHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(hookLock_);
    programmedHook_ = std::move(hook);
}

// The hook is copied under the lock and called outside it, so it may replace itself without
// deadlocking or destroying the copy that is running.
void VirtualBasecard::runProgrammedHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(hookLock_);
        hook = programmedHook_;
    }
    if (hook) hook();
}

struct VirtualBasecard::Cut {
    explicit Cut(const CutPoint& p) : point(p) {}
    // point is fixed for the cut's life; progress changes only under lock.
    const CutPoint point;
    // Held while the card leaves or comes back, so that two threads' accesses cannot swap the two.
    std::mutex lock;
    CutProgress progress{0, false, false};
};

void VirtualBasecard::leaveBusAt(const CutPoint& point) {
    // The access hook holds the Cut by shared_ptr, so it outlives a later leaveBusAt replacing
    // cut_.
    auto cut = std::make_shared<Cut>(point);
    {
        std::lock_guard<std::mutex> guard(hookLock_);
        cut_ = cut;
    }
    setAccessHook([this, cut](const RoutedAccess& a) {
        std::lock_guard<std::mutex> guard(cut->lock);
        CutProgress& progress = cut->progress;
        // Once gone, matching stops; only a memory access to BAR 0 brings the card back, and only
        // once, while configuration accesses still find it gone.
        if (progress.left) {
            if (!progress.returned && cut->point.returnAtNextBar0Access && a.space == Space::kMemory && a.bar == 0) {
                returnToBus();
                progress.returned = true;
            }
            return;
        }
        const CutPoint& p = cut->point;
        // Memory accesses to other BARs never match; configuration accesses match on space, offset
        // and direction alone.
        if (a.space != p.space || (a.space == Space::kMemory && a.bar != 0) || a.offset != p.offset ||
            a.write != p.write) {
            return;
        }
        // With nth 3 the third matching access makes matched 3 and the card leaves before that
        // access is answered; nth 0 is never reached after the first increment.
        if (++progress.matched == p.nth) {
            leaveBus();
            progress.left = true;
        }
    });
}

// hookLock_ is released before cut->lock is taken, so the two are never held together; before any
// leaveBusAt this answers zero and false.
VirtualBasecard::CutProgress VirtualBasecard::cutProgress() {
    std::shared_ptr<Cut> cut;
    {
        std::lock_guard<std::mutex> guard(hookLock_);
        cut = cut_;
    }
    if (!cut) return {0, false, false};
    std::lock_guard<std::mutex> guard(cut->lock);
    return cut->progress;
}

void VirtualBasecard::attachFifos() {
    fpga_->addBlock(kTxOffset, fifo::FifoBlock::kSize, tx_.get());
    fpga_->addBlock(kRxOffset, fifo::FifoBlock::kSize, rx_.get());
}

void VirtualBasecard::detachFifos() {
    fpga_->removeBlock(kTxOffset);
    fpga_->removeBlock(kRxOffset);
}

// The HMB block and the FIFO blocks leave the FPGA, and the listener and chain are cleared, before
// the objects they point to are freed.
VirtualBasecard::~VirtualBasecard() {
    hmb_.reset();
    if (fpga_) {
        detachFifos();
        fpga_->setProgrammedListener(nullptr);
        fpga_->setNext(nullptr);
    }
    if (boards_) boards_->modem().flashEngine().setMedium(nullptr);
    boards_.reset();
    basecardFlash_.reset();
    fixedLogic_.reset();
    port_.reset();
    ifw_.reset();
    loopback_.reset();
    rx_.reset();
    tx_.reset();
    personality_.reset();
    fpga_.reset();
    tail_.reset();
    identity_.reset();
    ports_.reset();
    bridge_.reset();
    // The function goes last since the bridge was built on it.
    function_.reset();
}

}  // namespace hosthw
