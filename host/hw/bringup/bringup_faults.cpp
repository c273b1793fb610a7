/*
 * Lists the bring-up stages that can be made to fail, in order, and injects each one by changing a
 * single setting of one part of a virtual card. The names in faultStages and the branches of
 * injectFault must stay in step, because the list is only text and the chain of comparisons does
 * the work.
 */
#include "host/hw/bringup/bringup_faults.h"

#include <cstdint>

namespace hosthw::bringup {

const std::vector<FaultStage>& faultStages() {
    // Built once on the first call and returned by reference, so callers may keep pointers into
    // it.
    static const std::vector<FaultStage> stages = {
        {"dma", "the platform refuses every DMA mask of the function"},
        {"bridge", "the bridge's auxiliary window register shows no window"},
        {"clock-chip", "the clock chip's SPI port stays busy"},
        {"image", "the board FPGA never finishes taking its image"},
        {"power", "the IF board's power regulation never reads back good"},
        {"temperatures", "every temperature monitor reports a bad sensor"},
        {"lo", "the LO1 board's reference PLL never locks"},
        {"contexts", "the register port shows a wrong signature"},
        {"port-reset", "the register port stays busy after its reset"},
    };
    return stages;
}

bool injectFault(VirtualBasecard& card, const std::string& stage, std::string& error) {
    if (stage == "dma") {
        // Each branch produces the behaviour its stage describes in faultStages.
        card.function().setDmaAddressBits(16);
    } else if (stage == "bridge") {
        card.fixedLogic().setAuxWindowControl(0);
    } else if (stage == "clock-chip") {
        // UINT32_MAX busy reads per transfer keeps the port busy for any poll the driver makes.
        card.configPorts().ports().setBusyReadsPerTransfer(UINT32_MAX);
    } else if (stage == "image") {
        // Starts from default Options, so any earlier FPGA options are replaced, not amended.
        fpga::Options options;
        options.neverFinish = true;
        card.fpga().setOptions(options);
    } else if (stage == "power") {
        card.boards().power().setStuckAtZero(Board::kIf, Supply::kRegulation, 0xFFFFFFFF);
    } else if (stage == "temperatures") {
        card.boards().monitors().setAllReadings(TemperatureMonitors::raw(40.0, true));
    } else if (stage == "lo") {
        card.boards().lo1().setRefPllNeverLocks(true);
    } else if (stage == "contexts") {
        // Copies the current options and changes one field, so other register-port settings
        // survive.
        auto options = card.registerPort().options();
        options.signature = 1;
        card.registerPort().setOptions(options);
    } else if (stage == "port-reset") {
        auto options = card.registerPort().options();
        options.resetStaysBusy = true;
        card.registerPort().setOptions(options);
    } else {
        // On an unknown name the card is left unchanged and only error is written.
        error = "unknown stage '" + stage + "'";
        return false;
    }
    return true;
}

}  // namespace hosthw::bringup
