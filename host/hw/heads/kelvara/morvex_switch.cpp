/*
 * Makes a Kelvara board's register file answer as a Morvex switch. It plugs a serial flash into
 * the board's flash engine, reads the switch position from the board's held state and write log,
 * and injects sensor, ready, id and alert bits with setState. Behind a head, the head's accessory
 * link owns readiness; standalone, bit 0 of the board's slave status does.
 */
#include "host/hw/heads/kelvara/morvex_switch.h"

#include <utility>

namespace hosthw::heads::kelvara {

namespace {
// A null medium is replaced by a blank serial-flash medium, so flash_ always has one.
std::shared_ptr<storage::Medium> orBlank(std::shared_ptr<storage::Medium> medium) {
    return medium ? std::move(medium) : storage::SerialFlash::blankMedium();
}
}  // namespace

MorvexSwitch::MorvexSwitch(GrovanHead& head, int port, std::shared_ptr<storage::Medium> flash)
    : board_(head.kelvara(port)), head_(&head), port_(port), flash_(orBlank(std::move(flash))) {
    board_.flashEngine().setMedium(&flash_);
    head.setAccessoryPresent(port, true);
}

MorvexSwitch::MorvexSwitch(KelvaraBoard& board, std::shared_ptr<storage::Medium> flash)
    : board_(board), flash_(orBlank(std::move(flash))) {
    board_.flashEngine().setMedium(&flash_);
    setReady(true);
}

storage::KeyValuePairs MorvexSwitch::factoryPairs() {
    return storage::factoryHeadPairs(storage::HeadKind::kMorvex);
}

void MorvexSwitch::provision(const storage::KeyValuePairs& pairs) {
    storage::provisionHeadFlash(flash_.medium(), storage::HeadKind::kMorvex, pairs.empty() ? factoryPairs() : pairs);
}

uint32_t MorvexSwitch::position() {
    return board_.state(kSwitchControl) & kPositionMask;
}

std::vector<uint32_t> MorvexSwitch::positionsWritten() {
    std::vector<uint32_t> out;
    for (uint32_t value : board_.writesTo(kSwitchControl)) out.push_back(value & kPositionMask);
    return out;
}

bool MorvexSwitch::isKnownPosition(uint32_t position) {
    for (uint32_t known : kPositions) {
        if (position == known) return true;
    }
    return false;
}

void MorvexSwitch::setTemperatureSteps(int32_t steps) {
    // Two's complement keeps negative values as 14-bit patterns: -1 gives 0x3FFF << 2 = 0xFFFC,
    // and 100 gives 0x190.
    board_.setState(kSensorReadback, (static_cast<uint32_t>(steps) & 0x3FFF) << 2);
}

bool MorvexSwitch::sensorPowered() {
    const auto writes = board_.writesTo(kSensorPower);
    // No write yet counts as off; only the low byte of the last write is checked.
    return !writes.empty() && (writes.back() & 0xFF) == 0;
}

void MorvexSwitch::setReady(bool ready) {
    if (head_ != nullptr) {
        head_->setNeverReady(port_ == 0 ? GrovanLink::kAcc0 : GrovanLink::kAcc1, !ready);
        return;
    }
    // Keeps every other status bit and sets only bit 0.
    board_.setState(kSlaveStatus, (board_.state(kSlaveStatus) & ~1u) | (ready ? 1u : 0u));
}

void MorvexSwitch::setBoardId(uint16_t id) {
    // Keeps the low 16 bits and puts the id in bits 31-16.
    board_.setState(kSignature, (board_.state(kSignature) & 0xFFFF) | (static_cast<uint32_t>(id) << 16));
}

void MorvexSwitch::setAlert(bool alert) {
    board_.setState(kIrq, (board_.state(kIrq) & ~1u) | (alert ? 1u : 0u));
}

}  // namespace hosthw::heads::kelvara
