// vexak-sim fpga: the FPGA interface "brannic_atomickovaddkwqt" driven end to end as a user-mode client
// drives it: every call is an ioctl with the 32-byte descriptor through the harness, every buffer the
// driver reads or writes is registered user memory. Used by vexak-sim and its tests.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/card_eeprom.h"
#include "tools/vexak-sim/shown.h"
#include "tools/vexak-sim/status_meaning.h"

namespace fpgasteps {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;

// One outcome of a run, as it is reported: the step's name, whether it passed, and the text shown
// with it.
struct Step {
    std::string name;
    bool ok = false;
    std::string detail;
};

// The whole outcome of one run: the board's name, the driver entry's load code, the steps in the
// order they ran, and what unloading found.
struct Report {
    std::string model;
    int32_t loadCode = 0;
    std::vector<Step> steps;
    bool unloaded = false;
    hostharness::UnloadReport unload;
    bool ok() const {
        // A run passes only when the driver was unloaded with a clean report and every step
        // passed; an empty step list also fails, so a run that recorded nothing never passes.
        if (!unloaded || !unload.clean()) return false;
        for (const Step& s : steps)
            if (!s.ok) return false;
        return !steps.empty();
    }
    // What failed, as one line ("" when nothing did): the first failed step and why, else the unload.
    std::string failure() const {
        for (const Step& s : steps)
            if (!s.ok) return "step '" + s.name + "': " + s.detail;
        // When the unload never ran, no further cause is named here.
        if (!unloaded) return "";
        if (!unload.problems.empty()) return "unload: " + unload.problems.front();
        // An unclean unload with no problem listed is reported by its count of allocations still
        // live.
        if (!unload.clean()) return "unload: " + std::to_string(unload.allocations.liveBlocks) + " allocation(s) still live";
        // Every step passed and the unload was clean, so the only failure left is a run with no
        // steps, the same case ok() rejects.
        return steps.empty() ? "no step ran" : "";
    }
};

// Page-aligned memory registered as the process's for as long as it lives.
class UserMemory {
  public:
    static constexpr uint64_t kPage = 4096;
    // The size is rounded up to whole pages, which aligned_alloc needs (3000 becomes 4096, 4097
    // becomes 8192). Members are initialized in declaration order, so size_ is set before data_ is
    // allocated with it, and data_ before range_ registers it.
    explicit UserMemory(uint64_t size)
        : size_((size + kPage - 1) / kPage * kPage),
          data_(static_cast<uint8_t*>(std::aligned_alloc(kPage, size_))),
          range_(std::in_place, data_, size_) {
        // Zeroed so the rounded-up tail, which the caller never fills, reads as zeros.
        std::memset(data_, 0, size_);
    }
    ~UserMemory() {
        range_.reset();  // unregistered before the memory goes
        std::free(data_);
    }
    // A copy would free the same block twice and unregister its range twice.
    UserMemory(const UserMemory&) = delete;
    UserMemory& operator=(const UserMemory&) = delete;
    uint8_t* data() const { return data_; }
    // The buffer's pointer as the 64-bit value the ioctl records carry.
    uint64_t address() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data_)); }

  private:
    uint64_t size_;
    uint8_t* data_;
    std::optional<hostkal::UserRange> range_;
};

// "0x" plus eight uppercase hex digits is ten characters and a terminator, well inside the buffer;
// 0xCAFEF00D prints as "0xCAFEF00D".
inline std::string hex32(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    return buffer;
}

// Issues the interface's ioctls on one open file. It keeps references to the harness and the file,
// so both must outlive it.
class Client {
  public:
    Client(hostharness::Harness& harness, const hostharness::File& file) : harness_(harness), file_(file) {}

    // One record in, one out; the callback's code in ioctl, the record's status returned.
    template <typename TIn, typename TOut>
    int32_t call(uint32_t code, TIn& in, TOut& out, int32_t* ioctl = nullptr) {
        const auto r = harness_.ioctl(file_, code, &in, sizeof in, &out, sizeof out);
        if (ioctl != nullptr) *ioctl = r.code;
        // An ioctl that itself failed wins; only when it returned 0 is the driver's status from
        // the output record returned. For example, r.code 0 with out.status -5 gives -5.
        return r.code != 0 ? r.code : out.status;
    }

    int32_t read32(uint32_t offset, uint32_t& value) {
        rec::tIn_qokova_read32 in{offset, 0};
        rec::tOut_qokova_read32 out{};
        const int32_t status = call(codes::qokova_read32, in, out);
        // The value is copied even when the call failed; out starts zeroed, so it stays 0 unless
        // the ioctl filled it.
        value = out.value;
        return status;
    }
    int32_t write32(uint32_t offset, uint32_t value) {
        rec::tIn_qokova_write32 in{offset, value, 0};
        rec::tOut_qokova_write32 out{};
        return call(codes::qokova_write32, in, out);
    }
    int32_t isSessionValid(bool& valid) {
        rec::tIn_qokova_isSessionValid in{};
        rec::tOut_qokova_isSessionValid out{};
        const int32_t status = call(codes::qokova_isSessionValid, in, out);
        // Any nonzero answer counts as valid.
        valid = out.valid != 0;
        return status;
    }

  private:
    hostharness::Harness& harness_;
    const hostharness::File& file_;
};

// Configures the test personality from a deployment; downloaded tells whether the bitfile went down.
inline int32_t configure(Client& client, const hosthw::VirtualBasecard::Deployment& d, bool& downloaded) {
    // Each part of the deployment gets its own registered, page-rounded buffer, because the driver
    // reads only registered user memory. These buffers are freed when this function returns, so
    // the call must be finished with them by then.
    UserMemory common(d.commonBuffer.size()), fifos(d.fifoRecords.size()), bitfile(d.bitfile.size());
    std::memcpy(common.data(), d.commonBuffer.data(), d.commonBuffer.size());
    std::memcpy(fifos.data(), d.fifoRecords.data(), d.fifoRecords.size());
    std::memcpy(bitfile.data(), d.bitfile.data(), d.bitfile.size());
    rec::tIn_qokova_configurePersonalityWqt in{};
    in.personality = common.address();
    in.personalitySize = static_cast<uint32_t>(d.commonBuffer.size());
    in.fifoList = fifos.address();
    in.fifoListSize = static_cast<uint32_t>(d.fifoRecords.size());
    in.bitfile = bitfile.address();
    in.bitfileSize = static_cast<uint32_t>(d.bitfile.size());
    rec::tOut_qokova_configurePersonalityWqt out{};
    const int32_t status = client.call(codes::qokova_configurePersonalityWqt, in, out);
    // Whether the bitfile went down is reported apart from the status; the caller checks both.
    downloaded = out.result != 0;
    return status;
}

inline std::string statusText(int64_t status) {
    return "status " + simstatus::withMeaning(status);
}

// The steps on an open session; each appends its outcome. Stops at the first step that fails when
// the following ones depend on it.
inline void runSteps(hostharness::Harness& harness, hosthw::VirtualBasecard& card,
                     nVEXAK000::tTessorDevice* device, Report& report) {
    using VB = hosthw::VirtualBasecard;
    // Returns the step's own result, so a call can both record a step and decide whether to go on.
    auto add = [&](const std::string& name, bool ok, const std::string& detail) {
        report.steps.push_back({name, ok, detail});
        return ok;
    };
    int32_t code = 0;
    auto file = harness.open("brannic_atomickovaddkwqt", 0, &code);
    // If the session cannot be opened no other step runs; this is the only return before the file
    // is closed at the end.
    if (!add("open", file.has_value(), "\"brannic_atomickovaddkwqt\": " + simstatus::withMeaning(code))) return;
    Client client(harness, *file);
    // ok is reassigned only by the configure step, so each later block runs whenever configure
    // passed, even when another later step failed.
    bool ok = true;

    // Configure: the FPGA is not programmed yet, so the bitfile goes down through the configuration port.
    {
        bool downloaded = false;
        // A snapshot taken before configuring, so the check below counts only this download:
        // accepted must grow by exactly one and every byte of the bitfile must have arrived, e.g.
        // accepted 0 before and 1 after, with bytesReceived equal to the bitfile's size.
        const auto accepted = card.fpga().counters().accepted;
        const int32_t status = configure(client, VB::deployment(), downloaded);
        const bool programmed = card.fpga().programmed();
        const auto personality = card.fpga().personality();
        const auto counters = card.fpga().counters();
        const uint64_t size = VB::deployment().bitfile.size();
        const bool through = counters.accepted == accepted + 1 && counters.bytesReceived == size;
        ok = add("configure", status == 0 && downloaded && programmed && through,
                 statusText(status) + ", bitfile " + (downloaded ? "downloaded" : "not downloaded") +
                     ", FPGA " + (programmed ? "programmed" : "not programmed") +
                     (personality ? " with \"" + personality->name + "\"" : std::string()) + ", " +
                     std::to_string(counters.bytesReceived) + " of " + std::to_string(size) +
                     " bytes received at the configuration data port");
    }

    // The signature register gives its four words in turn; then a register round trip.
    if (ok) {
        std::string words;
        bool match = true;
        int32_t status = 0;
        // The register yields successive words on successive reads, and each word must equal
        // kSignature at the same index. The loop stops at the first failed read, so words shows
        // only what was read.
        for (int i = 0; i < 4 && status == 0; ++i) {
            uint32_t value = 0;
            status = client.read32(VB::kRegisters.signature, value);
            match = match && value == VB::kSignature[i];
            words += (i ? " " : "") + hex32(value);
        }
        add("signature", status == 0 && match, statusText(status) + ", " + words);
        // The same scratch offset is read again by the fresh session in the reset step.
        constexpr uint32_t kScratch = 0x4000;
        constexpr uint32_t kPattern = 0xCAFEF00D;
        uint32_t back = 0;
        const int32_t written = client.write32(kScratch, kPattern);
        // The read is made only after a successful write; otherwise the write's error is what the
        // detail shows.
        const int32_t read = written == 0 ? client.read32(kScratch, back) : written;
        add("register", written == 0 && read == 0 && back == kPattern,
            "write " + hex32(kPattern) + " at " + hex32(kScratch) + ", read back " + hex32(back) + ", " +
                statusText(read));
    }

    // An IRQ raised by the personality while the wait is pending. The wait has no time-out (a timed
    // wait on the virtual clock would end before a slow raiser got to run); should the wait never arm
    // the IRQ, a second session aborts it after a few seconds of real time, so the step cannot hang.
    if (ok) {
        constexpr uint32_t kIrqs = 0x30;
        // The raised bit lies inside the waited set, and the check requires asserted to equal
        // exactly this bit.
        constexpr uint32_t kRaised = 0x10;
        // The watchdog session is opened before the thread starts so the thread can use it. If it
        // cannot be opened, the wait is not issued and the step reports the open's code.
        auto watchdog = harness.open("brannic_atomickovaddkwqt", 0, &code);
        std::atomic<bool> raised{false};
        std::thread raiser([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // The mask equals the waited set once the wait has armed those IRQs; the loop gives up
            // after five seconds of real time.
            while (card.personality().irqMask() != kIrqs && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // Checked again because the loop also ends at the deadline.
            if (card.personality().irqMask() == kIrqs) {
                card.raiseIrq(kRaised);
                raised = true;
            } else if (watchdog) {
                Client abort(harness, *watchdog);
                rec::tIn_qokova_abortWaits in{};
                rec::tOut_qokova_abortWaits out{};
                // Aborting through the second session ends the wait still pending on the first, so
                // the main thread's call returns and the join below can finish.
                abort.call(codes::qokova_abortWaits, in, out);
            }
        });
        rec::tIn_qokova_waitOnIrqs in{kIrqs, 0xFFFFFFFF, 0};
        rec::tOut_qokova_waitOnIrqs out{};
        const int32_t status = watchdog ? client.call(codes::qokova_waitOnIrqs, in, out) : code;
        // Joined before the watchdog is closed, because the thread may still be using it.
        raiser.join();
        if (watchdog) harness.close(*watchdog);
        add("irq", raised && status == 0 && out.timedOut == 0 && out.asserted == kRaised,
            "waited on " + hex32(kIrqs) + ", asserted " + hex32(out.asserted) +
                (out.timedOut ? ", timed out" : "") + (raised ? "" : ", never armed") + ", " +
                statusText(status));
    }

    // FIFO loopback: what is released on FIFO 0 comes back on FIFO 1.
    if (ok) {
        // A 16384-byte ring on each side; the 3000 bytes fit inside one ring, and the comparison
        // below reads both rings from offset 0.
        constexpr uint64_t kRing = 4 * UserMemory::kPage;
        constexpr uint64_t kBytes = 3000;
        constexpr uint64_t kOwner = 0x1234;
        UserMemory txRing(kRing), rxRing(kRing);
        int32_t status = 0;  // the first error status the driver returned
        std::string where;
        // An acquire the driver answered without error but short: no status of the driver's says it.
        std::string shortAcquire;
        // Once a driver call fails or an acquire comes back short, every later call, the stops
        // included, is skipped.
        const auto going = [&] { return status == 0 && shortAcquire.empty(); };
        // Only the first error is kept, with the name of the call that gave it.
        auto step = [&](const char* what, int32_t s) {
            if (going() && s != 0) {
                status = s;
                where = what;
            }
        };
        const auto acquiredAll = [&](const char* what, uint64_t got) {
            // A short acquire is noted only while nothing has failed, so the first cause is the
            // one reported.
            if (going() && got < kBytes)
                shortAcquire = std::string(what) + " gave " + std::to_string(got) + " of " + std::to_string(kBytes) +
                               " bytes";
        };
        for (uint32_t fifo : {0u, 1u}) {
            rec::tIn_qokova_deployFifoSettings in{};
            in.owner = kOwner;
            in.fifo = fifo;
            in.settings.hostBuffer = fifo == 0 ? txRing.address() : rxRing.address();
            in.settings.hostBufferSize = kRing;
            in.settings.setting4 = 2;
            rec::tOut_qokova_deployFifoSettings out{};
            if (going()) step("deploy", client.call(codes::qokova_deployFifoSettings, in, out));
        }
        // FIFO 1, which receives, is started before FIFO 0, which sends.
        for (uint32_t fifo : {1u, 0u}) {
            rec::tIn_qokova_startFifo in{kOwner, fifo, 0};
            rec::tOut_qokova_startFifo out{};
            if (going()) step("start", client.call(codes::qokova_startFifo, in, out));
        }
        rec::tIn_qokova_acquireFifoBytes acquire{};
        acquire.owner = kOwner;
        acquire.fifo = 0;
        acquire.elements = kBytes;
        acquire.timeout = 1000;
        rec::tOut_qokova_acquireFifoBytes acquired{};
        if (going())
            step("acquire (FIFO 0)", client.call(codes::qokova_acquireFifoBytes, acquire, acquired));
        // Runs even when the acquire failed; going() is then false and nothing is noted.
        acquiredAll("acquire (FIFO 0)", acquired.acquired);
        // Byte i holds (i * 13 + 1) mod 256: byte 0 is 1, byte 1 is 14, byte 20 is 261 mod 256,
        // which is 5.
        for (uint64_t i = 0; i < kBytes; ++i) txRing.data()[i] = static_cast<uint8_t>(i * 13 + 1);
        rec::tIn_qokova_releaseFifoBytes release{};
        release.owner = kOwner;
        release.fifo = 0;
        release.elements = kBytes;
        rec::tOut_qokova_releaseFifoBytes released{};
        if (going())
            step("release (FIFO 0)", client.call(codes::qokova_releaseFifoBytes, release, released));
        acquire.fifo = 1;
        // Cleared so that a count left from FIFO 0 cannot pass the check on FIFO 1.
        acquired = {};
        if (going())
            step("acquire (FIFO 1)", client.call(codes::qokova_acquireFifoBytes, acquire, acquired));
        acquiredAll("acquire (FIFO 1)", acquired.acquired);
        // kBytes means no byte differed; otherwise it holds the index of the first byte that
        // differs.
        uint64_t mismatch = kBytes;
        if (going()) {
            for (uint64_t i = 0; i < kBytes; ++i) {
                if (rxRing.data()[i] != static_cast<uint8_t>(i * 13 + 1)) {
                    mismatch = i;
                    break;
                }
            }
        }
        // The release record is reused; only the FIFO changes, and it still releases 3000 bytes.
        release.fifo = 1;
        if (going())
            step("release (FIFO 1)", client.call(codes::qokova_releaseFifoBytes, release, released));
        for (uint32_t fifo : {0u, 1u}) {
            rec::tIn_qokova_stopFifo in{kOwner, fifo, 0};
            rec::tOut_qokova_stopFifo out{};
            if (going()) step("stop", client.call(codes::qokova_stopFifo, in, out));
        }
        std::string detail;
        // A driver error is reported first, then a short acquire, then differing data, and only
        // then success.
        if (status != 0) {
            detail = where + " failed: " + statusText(status);
        } else if (!shortAcquire.empty()) {
            detail = shortAcquire;
        } else if (mismatch != kBytes) {
            detail = "data differs at byte " + std::to_string(mismatch);
        } else {
            detail = std::to_string(kBytes) + " bytes out on FIFO 0 came back on FIFO 1 unchanged";
        }
        add("fifo loopback", going() && mismatch == kBytes, detail);
    }

    // The personality's reset through the interface, then a reset of the device, after which the
    // session opened before is refused while a new one works.
    if (ok) {
        rec::tIn_qokova_reset in{};
        rec::tOut_qokova_reset out{};
        const int32_t status = client.call(codes::qokova_reset, in, out);
        add("reset", status == 0, "personality reset: " + statusText(status));

        // Left at its default when there is no device; the check below then fails because it
        // requires a device.
        nQOAPALS100::tStatus rebuilt;
        if (device != nullptr) device->rebuildFpgaContext(rebuilt);
        bool valid = true;
        // After the rebuild, the session opened earlier must answer both the validity query and a
        // register read with kStatusSessionInvalidatedByReset and report itself invalid.
        const int32_t validity = client.isSessionValid(valid);
        uint32_t value = 0;
        const int32_t stale = client.read32(VB::kRegisters.signature, value);
        // A session opened after the rebuild must read the scratch register with status 0.
        auto fresh = harness.open("brannic_atomickovaddkwqt", 0, &code);
        int32_t freshStatus = code;
        if (fresh) {
            Client other(harness, *fresh);
            freshStatus = other.read32(0x4000, value);
            harness.close(*fresh);
        }
        add("stale session",
            device != nullptr && rebuilt.isSuccess() && !valid &&
                validity == qokova::kStatusSessionInvalidatedByReset &&
                stale == qokova::kStatusSessionInvalidatedByReset && fresh && freshStatus == 0,
            "after a device reset (" + statusText(rebuilt.getCode()) +
                "): the session opened before answers " + simstatus::withMeaning(stale) +
                ", a new session reads with " + statusText(freshStatus));
    }
    // Reached whenever the first open succeeded, after whichever steps ran.
    harness.close(*file);
}

// Loads the driver, plugs a complete virtual basecard of the model, runs the steps, unplugs and unloads.
inline Report run(hostharness::DriverEntry entry, const std::string& model) {
    // A failure before loading, or a failed load, returns early with one failed step and unloaded
    // left false.
    Report report;
    auto card = hosthw::VirtualBasecard::make(model);
    if (!card) {
        report.steps.push_back({"plug", false, "unknown model " + simtext::quoted(model)});
        return report;
    }
    report.model = card->function().board().name;
    if (entry == nullptr) {
        report.steps.push_back({"load", false, "the driver core has no entry point"});
        return report;
    }
    hostharness::Harness harness;
    report.loadCode = harness.load(entry);
    if (!harness.loaded()) {
        report.steps.push_back(
            {"load", false, "the driver entry returned " + simstatus::withMeaning(report.loadCode)});
        return report;
    }
    const auto plugged = harness.plug(card->function());
    // Two static casts reach the device through its PCI device base; the pointer is null when
    // nothing was bound.
    auto* device = plugged.bound ? static_cast<nVEXAK000::tTessorDevice*>(
                                       static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device))
                                 : nullptr;
    // The EEPROM check is made for every plug, but it is reported only when binding succeeded.
    const std::string unreadEeprom = cardeeprom::unread(*card, plugged);
    if (!plugged.bound) {
        report.steps.push_back(
            {"plug", false, "not bound (" + simstatus::withMeaning(plugged.code) + "): " + plugged.message});
    } else if (!unreadEeprom.empty()) {
        report.steps.push_back({"plug", false, "bound, but " + unreadEeprom});
    } else if (!device->hasFpgaContext()) {
        report.steps.push_back(
            {"plug", false,
             "no FPGA context (" + simstatus::withMeaning(device->getFpgaContextStatus().getCode()) + ")"});
    } else {
        report.steps.push_back({"plug", true, "bound, FPGA context built"});
        runSteps(harness, *card, device, report);
    }
    // Unplugged whenever it was bound, even after a failed step.
    if (plugged.bound) {
        const bool unplugged = harness.unplug(card->function());
        report.steps.push_back({"unplug", unplugged, unplugged ? "removed" : "the device stayed"});
    }
    // Every successful load ends in an unload, whose report ok() and failure() judge.
    report.unload = harness.unload();
    report.unloaded = true;
    return report;
}

}  // namespace fpgasteps
