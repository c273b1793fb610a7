#include "host/hw/bringup/board_tree_models.h"

namespace hosthw::bringup {

namespace {

constexpr uint32_t kWindowStarts[] = {0x2000, 0x4000, 0x6000, 0x3000, 0x5000, 0x7000};
// Every slave interface: modem, IF, LO1, then the two DIO auxiliary ports.
constexpr uint32_t kSlaveInterfaces[] = {0x2000, 0x4000, 0x6000, 0x2800, 0x4800, 0x6800,
                                         0x3000, 0x5000, 0x7000, 0x8000, 0x9000};
constexpr uint32_t kSlaveSetup = 0x10;
constexpr uint32_t kAuxLiteSetup = 0x14;

// SlaveSetup and AuxLiteSetup share their addresses with the status registers the link reads: a write
// reaches the setup register, never the status the fixed logic answers.
bool isSetupWrite(uint32_t at) {
    for (uint32_t start : kSlaveInterfaces)
        if (at == start + kSlaveSetup || at == start + kAuxLiteSetup) return true;
    return false;
}

bool keptByFixedLogic(uint32_t at) {
    for (uint32_t start : kWindowStarts)
        if (at >= start && at < start + BoardTreeModels::kSlaveSpan) return true;
    if (at >= BoardTreeModels::kModemSetup && at < BoardTreeModels::kModemSetup + BoardTreeModels::kSetupSpan)
        return true;
    return at >= BoardTreeModels::kLo1Setup && at < BoardTreeModels::kLo1Setup + BoardTreeModels::kSetupSpan;
}

}  // namespace

boards::DaughterModel* BoardTreeModels::modelFor(uint64_t offset, unsigned width) {
    if (width != 4 || offset < kTreeOffset || offset - kTreeOffset > 0xFFFFFFFFu) return nullptr;
    const uint32_t at = static_cast<uint32_t>(offset - kTreeOffset);
    if (keptByFixedLogic(at)) return nullptr;
    // In the order of precedence: the supplies and monitors sit inside the daughter windows.
    if (power_.covers(at)) return &power_;
    if (monitors_.covers(at)) return &monitors_;
    if (limiter_.covers(at)) return &limiter_;
    if (lo1_.covers(at)) return &lo1_;
    if (modem_.covers(at)) return &modem_;
    return nullptr;
}

uint32_t BoardTreeModels::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    if (boards::DaughterModel* model = modelFor(offset, width))
        return model->read(static_cast<uint32_t>(offset - kTreeOffset));
    return next_->read(bar0, offset, width);
}

void BoardTreeModels::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    if (offset >= kTreeOffset && offset - kTreeOffset <= 0xFFFFFFFFu &&
        isSetupWrite(static_cast<uint32_t>(offset - kTreeOffset))) {
        std::lock_guard<std::mutex> guard(lock_);
        setupWrites_.push_back({static_cast<uint32_t>(offset - kTreeOffset), value});
        return;
    }
    if (boards::DaughterModel* model = modelFor(offset, width)) {
        model->write(static_cast<uint32_t>(offset - kTreeOffset), value);
        return;
    }
    next_->write(bar0, offset, width, value);
}

}  // namespace hosthw::bringup
