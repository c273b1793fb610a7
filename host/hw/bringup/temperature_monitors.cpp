/*
 * Simulates four temperature monitors as a board-bus daughter model. covers() and monitorOf() map
 * an address to one monitor and register offset, read() and write() serve the bus, and the
 * test-side setters and getters shape and inspect the same per-monitor state, all under one mutex.
 * A temperature read takes the next scripted word while any remain, otherwise the steady word, and
 * counts itself; threshold accesses never touch the script or the count.
 */
#include "host/hw/bringup/temperature_monitors.h"

#include <cmath>

namespace hosthw::bringup {

uint32_t TemperatureMonitors::raw(double celsius, bool badSensor) {
    // Rounds to sixteenths of a degree: 25.5 gives 408 (0x198), and -1.0 gives -16, whose two's
    // complement masked to 13 bits is 0x1FF0.
    const auto counts = static_cast<int32_t>(std::lround(celsius * 16.0));
    return (static_cast<uint32_t>(counts) & 0x1FFFu) | (badSensor ? kBadSensor : 0u);
}

int TemperatureMonitors::monitorOf(uint32_t address, uint32_t& offset) const {
    for (size_t i = 0; i < kBase.size(); ++i) {
        // Only the two register offsets of each base match, so any other address inside a
        // monitor's map yields -1.
        if (address == kBase[i] + kThresholds || address == kBase[i] + kTemperature) {
            offset = address - kBase[i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool TemperatureMonitors::covers(uint32_t address) const {
    uint32_t offset = 0;
    return monitorOf(address, offset) >= 0;
}

uint32_t TemperatureMonitors::read(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t offset = 0;
    Monitor& monitor = monitors_[monitorOf(address, offset)];
    if (offset == kThresholds) return monitor.thresholds;
    // Only temperature reads are counted, because threshold reads return above.
    ++monitor.reads;
    if (!monitor.script.empty()) {
        const uint32_t value = monitor.script.front();
        monitor.script.pop_front();
        return value;
    }
    return monitor.steady;
}

void TemperatureMonitors::write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t offset = 0;
    Monitor& monitor = monitors_[monitorOf(address, offset)];
    // Writes to the temperature register are dropped; only the thresholds word is stored and
    // logged.
    if (offset != kThresholds) return;
    monitor.thresholds = value;
    monitor.thresholdWrites.push_back(value);
}

void TemperatureMonitors::setReading(Sensor sensor, uint32_t rawWord) {
    std::lock_guard<std::mutex> guard(lock_);
    monitors_[static_cast<int>(sensor)].steady = rawWord;
}

void TemperatureMonitors::setAllReadings(uint32_t rawWord) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Monitor& monitor : monitors_) monitor.steady = rawWord;
}

void TemperatureMonitors::script(Sensor sensor, const std::vector<uint32_t>& rawWords) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& queue = monitors_[static_cast<int>(sensor)].script;
    // Appends, so repeated calls queue behind readings not yet consumed.
    queue.insert(queue.end(), rawWords.begin(), rawWords.end());
}

uint32_t TemperatureMonitors::thresholds(Sensor sensor) {
    std::lock_guard<std::mutex> guard(lock_);
    return monitors_[static_cast<int>(sensor)].thresholds;
}

std::vector<uint32_t> TemperatureMonitors::thresholdWrites(Sensor sensor) {
    std::lock_guard<std::mutex> guard(lock_);
    return monitors_[static_cast<int>(sensor)].thresholdWrites;
}

uint64_t TemperatureMonitors::reads(Sensor sensor) {
    std::lock_guard<std::mutex> guard(lock_);
    return monitors_[static_cast<int>(sensor)].reads;
}

}  // namespace hosthw::bringup
