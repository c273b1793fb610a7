// The device's side of the board support: the steps around every programming of the board FPGA image,
// the download of the embedded image, and arming the board's interrupt.
#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

void tTessorDevice::beforeFpgaProgram(tStatus& status) {
    // Every programming makes the sessions of "brannic_vexak" opened before it stale (FPGA sessions
    // follow their own generation).
    resetGeneration_.fetch_add(1);
    if (status.isNotFatal()) fpgaLoadStatus_.clear();
}

// Every failure of the load lands in the load status too, so that no level admits calls over an image
// that did not come up.
void tTessorDevice::afterFpgaLoad(const tStatus& downloadStatus, tStatus& status) {
    basecardStatus_.merge(downloadStatus);
    fpgaLoadStatus_.merge(downloadStatus);
    daughtercardStatus_.merge(downloadStatus);
    if (downloadStatus.isFatal()) return;
    // The freshly loaded FPGA holds none of the shadows: the next flush writes every register.
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    if (regMapSupport_ != nullptr) regMapSupport_->markAllDirty(fpgaLoadStatus_);
    status.merge(fpgaLoadStatus_);
}

void tTessorDevice::downloadBoardImage(tStatus& status) {
    if (status.isFatal()) return;
    // Without board support nothing can be programmed; why is the FPGA context's status, which FPGA
    // opens report.
    if (fpgaBoard_ == nullptr) return;
    // Every model carries and programs the Tessor image.
    fpgaBoard_->downloadFixedFpgaImage(board::kSubsystemTessor, status);
}

void tTessorDevice::armBoardInterruptIfClean() {
    if (fpgaBoard_ == nullptr) return;
    if (flashStatus_.isFatal() || basecardStatus_.isFatal() || daughtercardStatus_.isFatal() ||
        fpgaLoadStatus_.isFatal())
        return;
    tStatus arm;
    fpgaBoard_->armShutdownInterrupt(arm);
}

}  // namespace nVEXAK000
