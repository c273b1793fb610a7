/*
 * Places a ZR1-family head on a board bus behind a Quillon fabric port. Accesses below kAuxSpan of
 * its window go to the fabric; the rest reach the head's daughter models only while the link is
 * reachable. A head cabled behind another starts hidden from the fabric. It is revealed once the
 * upstream head's SlaveSetup enables the downstream link and a later write sets its reset bit.
 * lock_ guards the wiring state, and each method copies pointers out under it before calling the
 * fabric or another head, so two head locks are never held together.
 */
#include "host/hw/heads/zr1/zr1_cabled_head.h"

#include <utility>

#include "host/kal/clock_control.h"

namespace hosthw::heads::zr1 {

CabledZr1Head::CabledZr1Head(int port, Zr1HeadConfig config, std::shared_ptr<storage::Medium> flash)
    : port_(port),
      base_(portBase(port)),
      head_(portBase(port), std::move(config)),
      flash_(flash != nullptr ? std::move(flash) : storage::SerialFlash::blankMedium()) {
    head_.powerControl().flashEngine().setMedium(&flash_);
}

// Uncables first, so the head is off the bus and out of the fabric before its flash engine loses
// the medium.
CabledZr1Head::~CabledZr1Head() {
    uncable();
    head_.powerControl().flashEngine().setMedium(nullptr);
}

void CabledZr1Head::cableTo(bringup::QuillonFabric& fabric, boards::BoardBus& bus) {
    const Zr1HeadConfig& c = head_.config();
    fabric.setHead(port_, bringup::SlaveIdentity{c.headId, c.revision, c.oldest});
    {
        std::lock_guard<std::mutex> guard(lock_);
        fabric_ = &fabric;
        bus_ = &bus;
    }
    // In front of the fabric: the aux port's accesses are handed on to it.
    bus.detach(&fabric);
    bus.attach(this);
    bus.attach(&fabric);
}

// Unlike cableTo, this does not give the fabric the head's identity; that waits for reveal().
void CabledZr1Head::cableBehind(CabledZr1Head& upstream, bringup::QuillonFabric& fabric, boards::BoardBus& bus) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        fabric_ = &fabric;
        bus_ = &bus;
        upstream_ = &upstream;
        hidden_ = true;
    }
    {
        std::lock_guard<std::mutex> guard(upstream.lock_);
        upstream.downstream_ = this;
    }
    bus.detach(&fabric);
    bus.attach(this);
    bus.attach(&fabric);
}

void CabledZr1Head::reveal() {
    bringup::QuillonFabric* fabric = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the first reveal reports the head; later calls return here.
        if (!hidden_) return;
        hidden_ = false;
        fabric = fabric_;
    }
    const Zr1HeadConfig& c = head_.config();
    if (fabric != nullptr) fabric->setHead(port_, bringup::SlaveIdentity{c.headId, c.revision, c.oldest});
}

void CabledZr1Head::slaveSetupWritten(uint32_t value) {
    constexpr uint32_t kDownstreamEnable = 1u << 8;
    constexpr uint32_t kDownstreamReset = 1u << 12;
    CabledZr1Head* behind = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Clearing the enable bit forgets the enabled state, so a reset only counts after enable
        // is written again.
        if ((value & kDownstreamEnable) == 0) {
            downstreamEnabled_ = false;
            return;
        }
        // Pass-through opens only once. The reset bit must arrive in a write after one that set
        // enable, e.g. 0x100 then 0x1100, and only while no time has been recorded.
        if ((value & kDownstreamReset) != 0 && downstreamEnabled_ && passThroughOpenedAt_ == 0) {
            passThroughOpenedAt_ = hostkal::virtualNow();
            behind = downstream_;
        }
        downstreamEnabled_ = true;
    }
    // Revealed outside this head's lock, because reveal takes the downstream head's lock.
    if (behind != nullptr) behind->reveal();
}

uint64_t CabledZr1Head::passThroughOpenedAt() {
    std::lock_guard<std::mutex> guard(lock_);
    return passThroughOpenedAt_;
}

uint64_t CabledZr1Head::firstAnsweredAt() {
    std::lock_guard<std::mutex> guard(lock_);
    return firstAnsweredAt_;
}

void CabledZr1Head::uncable() {
    bringup::QuillonFabric* fabric = nullptr;
    boards::BoardBus* bus = nullptr;
    CabledZr1Head* upstream = nullptr;
    bool reported = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::swap(fabric, fabric_);
        std::swap(bus, bus_);
        std::swap(upstream, upstream_);
        // Only a head the fabric was told about is removed from it; a still-hidden head never was.
        reported = !hidden_;
        hidden_ = false;
    }
    if (upstream != nullptr) {
        std::lock_guard<std::mutex> guard(upstream->lock_);
        upstream->downstream_ = nullptr;
    }
    if (bus != nullptr) bus->detach(this);
    if (fabric != nullptr && reported) fabric->removeHead(port_);
}

bool CabledZr1Head::covers(uint32_t address) const { return address - base_ < 0x1000; }

bool CabledZr1Head::reachable() {
    CabledZr1Head* behind = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An uncabled head is always reachable, and a hidden one never is.
        if (fabric_ == nullptr) return true;
        if (hidden_) return false;
        if (fabric_->headReachable(port_)) return true;
        behind = downstream_;
    }
    // The link to the head behind this one runs through this one.
    return behind != nullptr && behind->passThroughReached();
}

bool CabledZr1Head::passThroughReached() {
    std::lock_guard<std::mutex> guard(lock_);
    return fabric_ != nullptr && !hidden_ && upstream_ != nullptr && fabric_->headReachable(port_);
}

uint64_t CabledZr1Head::readsAt(uint32_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = reads_.find(offset);
    return found != reads_.end() ? found->second : 0;
}

// Returns the first model in head_.models() order that covers the address, or nullptr.
boards::DaughterModel* CabledZr1Head::modelOf(uint32_t address) {
    for (boards::DaughterModel* model : head_.models()) {
        if (model->covers(address)) return model;
    }
    return nullptr;
}

uint32_t CabledZr1Head::read(uint32_t address) {
    bringup::QuillonFabric* fabric = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        fabric = fabric_;
    }
    // Aux-window reads go to the fabric whatever the link state.
    if (fabric != nullptr && address - base_ < kAuxSpan) return fabric->read(address);
    if (!reachable()) return kLinkLost;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counts only reads that reach the models, keyed by offset from the base; the first such
        // read stamps firstAnsweredAt_.
        ++reads_[address - base_];
        if (firstAnsweredAt_ == 0) firstAnsweredAt_ = hostkal::virtualNow();
    }
    boards::DaughterModel* model = modelOf(address);
    // Addresses that no model covers read as all ones.
    return model != nullptr ? model->read(address) : 0xFFFFFFFFu;
}

void CabledZr1Head::write(uint32_t address, uint32_t value) {
    bringup::QuillonFabric* fabric = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        fabric = fabric_;
    }
    if (fabric != nullptr && address - base_ < kAuxSpan) {
        fabric->write(address, value);
        // A write at aux offset 0x010 also drives the downstream link state.
        if (address - base_ == 0x010) slaveSetupWritten(value);
        return;
    }
    // Writes to an unreachable head are dropped.
    if (!reachable()) return;
    if (boards::DaughterModel* model = modelOf(address)) model->write(address, value);
}

}  // namespace hosthw::heads::zr1
