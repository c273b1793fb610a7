// vexak-sim: loads the driver core on virtual hardware and drives it as the kernel and user space would.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <optional>
#include <vector>

#include "core/platform/board_identity.h"
#include "core/platform/qokal_driver.h"
#include "host/bds/bds_control.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge_identity.h"
#include "host/kal/platform_control.h"

// The driver's entry: referenced weakly, so that the program still runs (and says so) while the core
// has none.
extern "C" i32 nQOAPAL200_driverEntry(nQOKAL200_tDriverOperations* operations) __attribute__((weak));

namespace {

constexpr const char* kVersion = "0.3.0";

// Codes and records of the identity queries on "brannic_vexak".
constexpr uint32_t kGetSerialNumber = 0x00204200;
constexpr uint32_t kCheckInitializationStatus = 0x00204209;
constexpr uint32_t kGetSerialNumberPrefix = 0x00204214;

struct FlashIdRecord {
    uint64_t productCode;
    uint8_t port;
    uint8_t flag;
    uint8_t pad0[6];
    uint64_t upstreamProductCode;
    uint8_t upstreamPort;
    uint8_t pad1[7];
};
struct IdentityIn {
    FlashIdRecord flashId;
    int32_t status;
    uint32_t pad;
};
struct U64Out {
    uint64_t value;
    int32_t status;
    uint32_t pad;
};
struct TypeIn {
    uint32_t type;
    int32_t status;
};
static_assert(sizeof(IdentityIn) == 40 && sizeof(U64Out) == 16 && sizeof(TypeIn) == 8);

// One identity ioctl as user space saw it.
struct Query {
    std::string name;
    int32_t ioctlCode = 0;  // what the callback returned (the layer's code)
    uint32_t bytesReturned = 0;
    int32_t status = 0;             // the output record's status
    std::optional<uint64_t> value;  // the value the record carried, when it carries one
};

enum ExitCode { kOk = 0, kDriverFailed = 1, kUsage = 2 };

int printUsage(FILE* out) {
    std::fputs(
        "usage: vexak-sim <command> [options]\n"
        "\n"
        "Drives the vexak driver core on virtual hardware.\n"
        "\n"
        "commands:\n"
        "  run                load the driver, plug a virtual basecard, list its devices, interfaces and\n"
        "                     properties, open \"brannic_vexak\" and call the identity ioctls (serial\n"
        "                     number, its prefix, initialisation status), close, unplug it, unload the\n"
        "                     driver and report what was left behind\n"
        "  help               show this text\n"
        "  version            print the program's version\n"
        "\n"
        "options:\n"
        "  --model NAME       basecard model for run: varnel, tessor (default) or pellin\n"
        "  --json             machine-readable output\n"
        "  -h, --help         show this text\n"
        "\n"
        "exit codes: 0 done (also when the driver core has no entry point yet, which the output says),\n"
        "            1 the driver failed to load, to take the board or to unload cleanly, 2 usage error\n",
        out);
    return out == stdout ? kOk : kUsage;
}

std::string jsonEscape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string quote(const std::string& text) {
    return "\"" + jsonEscape(text) + "\"";
}

std::string hex(uint64_t value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%0*" PRIX64, digits, value);
    return buffer;
}

struct Report {
    std::string model;
    std::string function;
    std::string location;
    std::string identity;
    uint64_t bar0Start = 0;
    uint64_t bar0Size = 0;
    bool entryPresent = false;
    int32_t loadCode = 0;
    bool loaded = false;
    hostharness::PlugResult plug{};
    std::vector<std::string> devices;
    std::vector<std::pair<std::string, uint32_t>> interfaces;
    std::vector<std::pair<std::string, std::string>> properties;  // "owner/name", value
    bool opened = false;
    int32_t openCode = 0;
    int32_t fpgaOpenCode = 0;
    std::vector<Query> queries;
    bool unplugged = false;
    hostharness::UnloadReport unload;
    std::vector<std::string> notes;
};

void runQueries(hostharness::Harness& harness, hosthw::BasecardFunction& card, Report& report) {
    auto file = harness.open("brannic_vexak", 0, &report.openCode);
    report.opened = file.has_value();
    if (auto fpga = harness.open("brannic_atomickovaddkwqt", 0, &report.fpgaOpenCode)) harness.close(*fpga);
    if (!file) return;
    IdentityIn identity{};
    identity.flashId.productCode = card.identity().subsystemID;
    identity.flashId.flag = 1;
    identity.flashId.upstreamProductCode = card.identity().subsystemID;
    for (const auto& [name, code] :
         {std::pair<const char*, uint32_t>{"rfplat_getSerialNumber", kGetSerialNumber},
          {"rfplat_getSerialNumberPrefix", kGetSerialNumberPrefix}}) {
        U64Out out{};
        const auto result = harness.ioctl(*file, code, &identity, sizeof identity, &out, sizeof out);
        report.queries.push_back({name, result.code, result.bytesReturned, out.status, out.value});
    }
    for (uint32_t type = 0; type < 3; ++type) {
        TypeIn in{type, 0};
        int32_t out = 0;
        const auto result =
            harness.ioctl(*file, kCheckInitializationStatus, &in, sizeof in, &out, sizeof out);
        report.queries.push_back({"rfplat_checkInitializationStatus(" + std::to_string(type) + ")",
                                  result.code, result.bytesReturned, out, std::nullopt});
    }
    harness.close(*file);
}

int run(const std::string& modelName, bool json) {
    auto card = hosthw::makeBasecard(modelName);
    if (!card) {
        std::fprintf(stderr, "vexak-sim: unknown model '%s' (varnel, tessor or pellin)\n", modelName.c_str());
        return kUsage;
    }
    // The bridge's configuration window and the vendor capabilities behind it.
    hosthw::BridgeIdentityModel bridge;
    card->attachBar0Handler(&bridge);
    Report report;
    report.model = card->board().name;
    report.function = card->name();
    char location[32];
    std::snprintf(location, sizeof location, "%04X:%02X:%02X.%u", card->location().domain,
                  card->location().bus, card->location().device, card->location().function);
    report.location = location;
    const nQOKAL200_tPCIFunction& record = card->record();
    report.identity = hex(record.vendorID, 4) + " " + hex(record.deviceID, 4) + " " +
                      hex(record.subsystemVendorID, 4) + " " + hex(record.subsystemID, 4);
    report.bar0Start = record.resources[0].start;
    report.bar0Size = record.resources[0].size;
    report.entryPresent = nQOAPAL200_driverEntry != nullptr;

    int exitCode = kOk;
    hostharness::Harness harness;
    if (!report.entryPresent) {
        report.notes.push_back(
            "the driver core has no entry point yet (nQOAPAL200_driverEntry is not linked in); "
            "no driver was loaded and the virtual basecard stayed unbound");
    } else {
        report.loadCode = harness.load(nQOAPAL200_driverEntry);
        report.loaded = harness.loaded();
        if (!report.loaded) {
            report.notes.push_back("the driver entry failed");
            exitCode = kDriverFailed;
        } else {
            report.plug = harness.plug(*card);
            if (!report.plug.bound) {
                report.notes.push_back("the driver did not take the basecard: " + report.plug.message);
                exitCode = kDriverFailed;
            }
            for (const hostkal::BoundDevice& bound : hostkal::boundDevices()) {
                report.devices.push_back(hostkal::kernelDeviceName(bound.kernelDevice));
            }
            for (const hostkal::InterfaceRecord& i : hostkal::interfaces()) {
                report.interfaces.emplace_back(i.name, i.index);
            }
            for (const hostkal::PropertyRecord& p : hostkal::properties()) {
                std::string owner = hostkal::kernelDeviceName(p.owner);
                if (owner.empty()) {
                    for (const hostkal::InterfaceRecord& i : hostkal::interfaces()) {
                        if (i.handle == p.owner) owner = i.name;
                    }
                }
                report.properties.emplace_back(owner + "/" + p.name,
                                               hostharness::describePropertyValue(p.value));
            }
            if (report.plug.bound) runQueries(harness, *card, report);
            if (report.plug.bound) report.unplugged = harness.unplug(*card);
            report.unload = harness.unload();
            if (!report.unload.clean()) exitCode = kDriverFailed;
        }
    }

    if (json) {
        std::string out = "{";
        out += "\"model\":" + quote(report.model);
        out += ",\"function\":{\"name\":" + quote(report.function) +
               ",\"location\":" + quote(report.location) + ",\"identity\":" + quote(report.identity) +
               ",\"bar0\":{\"start\":" + std::to_string(report.bar0Start) +
               ",\"size\":" + std::to_string(report.bar0Size) + "}}";
        out += ",\"driver\":" + quote(!report.entryPresent ? "missing" : report.loaded ? "loaded" : "failed");
        if (report.entryPresent) out += ",\"loadCode\":" + std::to_string(report.loadCode);
        if (report.loaded) {
            out += ",\"plug\":{\"bound\":" + std::string(report.plug.bound ? "true" : "false") +
                   ",\"code\":" + std::to_string(report.plug.code) + "}";
            out += ",\"devices\":[";
            for (size_t i = 0; i < report.devices.size(); ++i)
                out += (i ? "," : "") + quote(report.devices[i]);
            out += "],\"interfaces\":[";
            for (size_t i = 0; i < report.interfaces.size(); ++i) {
                out += std::string(i ? "," : "") + "{\"name\":" + quote(report.interfaces[i].first) +
                       ",\"index\":" + std::to_string(report.interfaces[i].second) + "}";
            }
            out += "],\"properties\":[";
            for (size_t i = 0; i < report.properties.size(); ++i) {
                out += std::string(i ? "," : "") + "{\"name\":" + quote(report.properties[i].first) +
                       ",\"value\":" + quote(report.properties[i].second) + "}";
            }
            out += "],\"open\":{\"opened\":" + std::string(report.opened ? "true" : "false") +
                   ",\"code\":" + std::to_string(report.openCode) +
                   ",\"fpgaInterfaceCode\":" + std::to_string(report.fpgaOpenCode) + "},\"queries\":[";
            for (size_t i = 0; i < report.queries.size(); ++i) {
                const Query& q = report.queries[i];
                out += std::string(i ? "," : "") + "{\"name\":" + quote(q.name) +
                       ",\"ioctl\":" + std::to_string(q.ioctlCode) +
                       ",\"bytesReturned\":" + std::to_string(q.bytesReturned) +
                       ",\"status\":" + std::to_string(q.status);
                if (q.value) out += ",\"value\":" + std::to_string(*q.value);
                out += "}";
            }
            out += "],\"unplugged\":" + std::string(report.unplugged ? "true" : "false");
            const auto& u = report.unload;
            out += ",\"unload\":{\"clean\":" + std::string(u.clean() ? "true" : "false") +
                   ",\"liveAllocations\":" + std::to_string(u.allocations.liveBlocks) +
                   ",\"liveBytes\":" + std::to_string(u.allocations.liveBytes) +
                   ",\"leakedSinceLoad\":" + std::to_string(u.blocksSinceLoad) + ",\"problems\":[";
            for (size_t i = 0; i < u.problems.size(); ++i) out += (i ? "," : "") + quote(u.problems[i]);
            out += "]}";
        }
        out += ",\"notes\":[";
        for (size_t i = 0; i < report.notes.size(); ++i) out += (i ? "," : "") + quote(report.notes[i]);
        out += "],\"exitCode\":" + std::to_string(exitCode) + "}";
        std::puts(out.c_str());
        return exitCode;
    }

    std::printf("vexak-sim run: basecard model %s\n", report.model.c_str());
    std::printf("virtual function: %s at %s, identity %s\n", report.function.c_str(), report.location.c_str(),
                report.identity.c_str());
    std::printf("  BAR 0: memory, %" PRIu64 " KiB at bus address 0x%" PRIX64
                "; one MSI vector; PCI Express x%u\n",
                report.bar0Size / 1024, report.bar0Start, hosthw::BasecardFunction::kLinkWidth);
    if (!report.entryPresent) {
        std::printf("driver: not loaded: %s\n", report.notes.front().c_str());
        return exitCode;
    }
    std::printf("driver: entry returned %d%s\n", report.loadCode,
                report.loaded ? ", loaded" : ", not loaded");
    if (!report.loaded) return exitCode;
    if (report.plug.bound) {
        std::printf("plug: bound (add-device returned %d)\n", report.plug.code);
    } else {
        std::printf("plug: not bound (%d): %s\n", report.plug.code, report.plug.message.c_str());
    }
    std::printf("devices (%zu):\n", report.devices.size());
    for (const auto& d : report.devices) std::printf("  %s\n", d.c_str());
    std::printf("interfaces (%zu):\n", report.interfaces.size());
    for (const auto& [name, index] : report.interfaces) std::printf("  %s (index %u)\n", name.c_str(), index);
    std::printf("properties (%zu):\n", report.properties.size());
    for (const auto& [name, value] : report.properties)
        std::printf("  %s = %s\n", name.c_str(), value.c_str());
    if (report.plug.bound) {
        std::printf("open \"brannic_vexak\": %s (%d)\n", report.opened ? "opened" : "refused",
                    report.openCode);
        std::printf("open \"brannic_atomickovaddkwqt\": %s (%d)\n",
                    report.fpgaOpenCode < 0 ? "refused, no FPGA context" : "opened", report.fpgaOpenCode);
        for (const Query& q : report.queries) {
            std::printf("  %s: ioctl %d, %u byte(s), status %d", q.name.c_str(), q.ioctlCode, q.bytesReturned,
                        q.status);
            if (q.value) std::printf(", value %" PRIu64 " (0x%" PRIX64 ")", *q.value, *q.value);
            std::printf("\n");
        }
        std::printf("closed\n");
    }
    std::printf("unplug: %s\n", report.unplugged ? "removed and deleted" : "nothing to unplug");
    const auto& u = report.unload;
    std::printf("unload: %s; %" PRIu64 " allocation(s), %" PRIu64 " byte(s) still live\n",
                u.clean() ? "clean" : "problems", u.allocations.liveBlocks, u.allocations.liveBytes);
    for (const auto& p : u.problems) std::printf("  %s\n", p.c_str());
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return printUsage(stderr);
    const std::string command = argv[1];
    bool json = false;
    std::string model = "tessor";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--model" && i + 1 < argc) {
            model = argv[++i];
        } else if (arg.rfind("--model=", 0) == 0) {
            model = arg.substr(8);
        } else if (arg == "-h" || arg == "--help") {
            return printUsage(stdout);
        } else {
            std::fprintf(stderr, "vexak-sim: unknown option '%s'\n", arg.c_str());
            return printUsage(stderr);
        }
    }
    if (command == "help" || command == "--help" || command == "-h") return printUsage(stdout);
    if (command == "version") {
        if (json) {
            std::printf("{\"program\":\"vexak-sim\",\"version\":\"%s\"}\n", kVersion);
        } else {
            std::printf("vexak-sim %s\n", kVersion);
        }
        return kOk;
    }
    if (command == "run") return run(model, json);
    std::fprintf(stderr, "vexak-sim: unknown command '%s'\n", command.c_str());
    return printUsage(stderr);
}
