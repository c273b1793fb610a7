/*
 * Parses the --head option and attaches a virtual Grovan head to the DIO aux port it names. The
 * head is read through grovanprobe, and a linked head whose flash records could not be read counts
 * as a failure. The findings go out as a "head" member of the command's JSON document or as
 * indented text lines, and the result is the process exit code.
 */
#include "tools/vexak-sim/grovan_head.h"

#include <cstdio>
#include <string>

#include "tools/vexak-sim/grovan_probe.h"
#include "tools/vexak-sim/json_out.h"
#include "tools/vexak-sim/status_meaning.h"

bool parseHeadOption(const std::string& text, HeadOption& out) {
    // The bare name selects port 0.
    if (text == "grovan") {
        out = HeadOption{true, 0};
        return true;
    }
    if (text == "grovan:0" || text == "grovan:1") {
        // Only "grovan:0" and "grovan:1" get here, so subtracting '0' from the last character
        // gives port 0 or 1.
        out = HeadOption{true, text.back() - '0'};
        return true;
    }
    // out is left unchanged when the text is rejected.
    return false;
}

int attachGrovanHead(const HeadOption& option, const std::shared_ptr<hosthw::storage::Medium>& image, bool json) {
    const grovanprobe::Reading r = grovanprobe::read(option.port, image);
    // A head whose flash cannot be read is no head to use: its records are what the driver knows it by.
    const std::string failure =
        r.linked && !r.flashRead()
            ? grovanprobe::unreadFlash("head grovan on DIO aux port " + std::to_string(option.port), *image, r)
            : "";
    if (json) {
        // A member of the command's document: one document, whichever command runs after the head.
        jsonout::addMember(
            "head",
            {{"head", "grovan"},
             {"port", option.port},
             {"linked", r.linked},
             {"productCode", r.productCode},
             {"serialNumber", r.serial},
             {"recordStatus", r.recordCode},
             {"dacStatus", r.dacCode},
             {"autoHwRunning", r.autoHwRunning},
             {"biasLink", r.biasCode},
             {"recordStatusMeaning", simstatus::meaning(r.recordCode)},
             {"dacStatusMeaning", simstatus::meaning(r.dacCode)},
             {"biasLinkMeaning", simstatus::meaning(r.biasCode)},
             {"note", "the head is attached to a DIO aux port of its own, not to the running device's card"}});
        if (!failure.empty()) jsonout::complain("", failure);
    } else {
        std::printf("head grovan on DIO aux port %d: %s\n", option.port, r.linked ? "linked" : "did not link");
        std::printf("  product code 0x%04X, serial number 0x%llX (record %s, DAC record %s)\n", r.productCode,
                    static_cast<unsigned long long>(r.serial), simstatus::withMeaning(r.recordCode).c_str(),
                    simstatus::withMeaning(r.dacCode).c_str());
        std::printf("  AutoHW %s, bias board link %s\n", r.autoHwRunning ? "running" : "not running",
                    simstatus::withMeaning(r.biasCode).c_str());
        std::printf("  note: the head hangs on a DIO aux port of its own, not on the running device's card\n");
        if (!failure.empty()) std::printf("failed: %s\n", failure.c_str());
    }
    // 0 only when the port linked, the driver's pieces raised no fatal status and both flash
    // records were read; for example, a linked head whose DAC record status is negative gives 1.
    return r.linked && !r.fatal && failure.empty() ? 0 : 1;
}
