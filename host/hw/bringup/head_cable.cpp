/*
 * Puts up to kPorts heads behind a private fabric and bus, and routes 4-byte BAR 0 accesses in the
 * tree range [kFirst, kEnd) to that bus; every other access goes on to next_. plug parses the head
 * list and builds each head with its flash. Each flash is either given or freshly provisioned with
 * the port's factory pairs. A head may also get a switch. plug then tells the fabric whether a
 * second head sits behind the first and cables everything. cabled_ makes disconnect and reconnect
 * no-ops when repeated.
 */
#include "host/hw/bringup/head_cable.h"

#include "host/hw/bringup/board_tree_models.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/serial_flash.h"

namespace hosthw::bringup {

// The fabric stays attached for the cable's whole life and is detached last in the destructor.
HeadCable::HeadCable(Bar0Handler* next) : next_(next) { bus_.attach(&fabric_); }

HeadCable::~HeadCable() {
    // The switches are destroyed before the heads are uncabled and before the fabric leaves the
    // bus.
    for (auto& morvex : morvex_) morvex.reset();
    disconnect();
    bus_.detach(&fabric_);
}

storage::KeyValuePairs HeadCable::factoryPairs(int port) {
    return storage::factoryHeadPairs(storage::HeadKind::kGrovan, static_cast<uint32_t>(port));
}

// "grovan,grovan+morvex" gives {false, true}. An empty item, such as "" or a trailing comma in
// "grovan,", fails, as does any further comma once kPorts items are read.
bool HeadCable::parse(const std::string& heads, std::vector<bool>& morvexByPort, std::string& error) {
    morvexByPort.clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = heads.find(',', from);
        const std::string item = heads.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (item != "grovan" && item != "grovan+morvex") break;
        morvexByPort.push_back(item == "grovan+morvex");
        if (comma == std::string::npos) return true;
        if (morvexByPort.size() == kPorts) break;
        from = comma + 1;
    }
    // Cleared on failure so a caller never sees a partial list.
    morvexByPort.clear();
    error = "unknown head '" + heads + "' (grovan or grovan+morvex, then optionally ',' and a second head behind it)";
    return false;
}

bool HeadCable::plug(const std::string& heads, std::string& error,
                     const std::vector<std::shared_ptr<storage::Medium>>& flashes) {
    // Refused while any head is present.
    if (headCount() != 0) {
        error = "a head is already cabled";
        return false;
    }
    std::vector<bool> morvexByPort;
    if (!parse(heads, morvexByPort, error)) return false;
    for (size_t port = 0; port < morvexByPort.size(); ++port) {
        // A missing or null entry gets a blank flash provisioned with this port's factory pairs.
        std::shared_ptr<storage::Medium> flash = port < flashes.size() ? flashes[port] : nullptr;
        if (!flash) {
            flash = storage::SerialFlash::blankMedium();
            storage::provisionHeadFlash(*flash, storage::HeadKind::kGrovan, factoryPairs(static_cast<int>(port)));
        }
        auto& head = heads_[port];
        head = std::make_unique<heads::GrovanHead>(heads::GrovanHead::portBase(static_cast<int>(port)), std::move(flash));
        if (morvexByPort[port]) {
            morvex_[port] = std::make_unique<heads::kelvara::MorvexSwitch>(*head, 0);
            // A switch under each head: numbered by that head's port, so two never share a serial number.
            morvex_[port]->provision(storage::factoryHeadPairs(storage::HeadKind::kMorvex, static_cast<uint32_t>(port)));
        } else {
            // With no switch, accessory 0 of the head reports absent.
            head->setAccessoryPresent(0, false);
        }
    }
    // True only when the list filled every port.
    fabric_.setSecondHeadBehindFirst(morvexByPort.size() == kPorts);
    // A successful parse gives at least one head, so reconnect always cables here.
    reconnect();
    return true;
}

int HeadCable::headCount() const {
    int count = 0;
    for (const auto& head : heads_) count += head ? 1 : 0;
    return count;
}

void HeadCable::disconnect() {
    if (!cabled_) return;
    for (auto& head : heads_) {
        if (head) head->uncable();
    }
    cabled_ = false;
}

void HeadCable::reconnect() {
    // Does nothing when already cabled or when no head was plugged.
    if (cabled_ || headCount() == 0) return;
    for (int port = 0; port < kPorts; ++port) {
        if (heads_[port]) heads_[port]->cableTo(fabric_, bus_, port);
    }
    cabled_ = true;
}

uint32_t HeadCable::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    uint32_t at = 0;
    if (!cabled(offset, width, at)) return next_->read(bar0, offset, width);
    nQOAPALS100::tStatus status;
    return bus_.read32(at, status);
}

void HeadCable::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    uint32_t at = 0;
    if (!cabled(offset, width, at)) return next_->write(bar0, offset, width, value);
    nQOAPALS100::tStatus status;
    bus_.write32(at, value, status);
}

bool HeadCable::cabled(uint64_t offset, unsigned width, uint32_t& at) {
    constexpr uint64_t tree = BoardTreeModels::kTreeOffset;
    // For example, a width-4 access at tree + kFirst gives at = kFirst, while a 2-byte access at
    // the same offset goes to next_.
    if (width != 4 || offset < tree + kFirst || offset >= tree + kEnd) return false;
    at = static_cast<uint32_t>(offset - tree);
    return true;
}

}  // namespace hosthw::bringup
