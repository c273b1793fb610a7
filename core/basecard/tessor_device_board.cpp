// The device's side of the board support: the steps around every programming of the board FPGA image
// (whoever programs it: start, reset, the fixed personality's reload or an FPGA session's download),
// the download of the embedded image, and arming the board's interrupt.
#include "core/accessories/factory/accessory_factory.h"
#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/primitives/ifw/tb3ifw_resources.h"
#include "core/regaccess/listmode/device_listmode.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

// What lives in the image goes before it is replaced: nothing of the old image survives the programming,
// and the load status starts afresh.
void tTessorDevice::beforeFpgaProgram(tStatus& status) {
    // Every programming makes the sessions of "brannic_vexak" opened before it stale (FPGA sessions
    // follow their own generation).
    resetGeneration_.fetch_add(1);
    if (status.isFatal()) return;
    destroyRouting();
    // The accessories, the settling controls and the instruction-framework resources, then the list
    // mode whose snooping target those used and the register port under it.
    dropPrimitivesForLoad();
    destroyInstructionFramework();
    fpgaLoadStatus_.clear();
}

// The steps after the download report into the load status and stop at its first error; that error is
// the basecard's and the daughter cards' too, so no level admits calls over an image that did not come
// up.
void tTessorDevice::afterFpgaLoad(const tStatus& downloadStatus, tStatus& status) {
    storeLoadFailure(downloadStatus);
    if (downloadStatus.isFatal()) return;
    {
        // The freshly loaded FPGA holds none of the shadows: the next flush writes every register.
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        if (regMapSupport_ != nullptr) regMapSupport_->markAllDirty(fpgaLoadStatus_);
    }
    // The register port, its context tree and the list mode over them; then the instruction-framework
    // resources and the engine parts the snooped maps need.
    buildInstructionFramework();
    buildIfwResources();
    if (fpgaLoadStatus_.isNotFatal() && accessoryFactory_ != nullptr) {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        accessoryFactory_->setLoadResources(&listMode_->getSnoopingManager(),
                                            static_cast<tb3ifw::TB3IFWResources*>(ifwResources_.get()));
    }
    status.merge(fpgaLoadStatus_);
    bindSettlingTimers();
    bringUpBoardAfterLoad();
    // The calibration router before the heads: the basecard's partitions do not wait for them.
    buildCalFlashRouter();
    bringUpAccessories(status);
    fpgaLoadStatus_.merge(status);
    buildRouting();
    basecardStatus_.merge(fpgaLoadStatus_);
    daughtercardStatus_.merge(fpgaLoadStatus_);
    status.merge(fpgaLoadStatus_);
}

void tTessorDevice::downloadBoardImage(tStatus& status) {
    if (status.isFatal()) return;
    // Without board support nothing can be programmed (start has failed then).
    if (fpgaBoard_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidState);
        return;
    }
    // Every model carries and programs the Tessor image.
    fpgaBoard_->downloadFixedFpgaImage(board::kSubsystemTessor, status);
    // A download that ends before the programming (its page list not allocated or not mapped, the image
    // not unpacked) runs no after-load step to store it; one that programmed has stored it already.
    if (status.isFatal()) storeLoadFailure(status);
}

void tTessorDevice::prepareBoardImage(tPreparedBoardImage& image, tStatus& status) {
    if (status.isFatal()) return;
    if (fpgaBoard_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidState);
        return;
    }
    fpgaBoard_->prepareFixedFpgaImage(board::kSubsystemTessor, image, status);
}

void tTessorDevice::programBoardImage(const tPreparedBoardImage& image, tStatus& status) {
    if (status.isFatal()) return;
    fpgaBoard_->programPreparedImage(image, status);
    if (status.isFatal()) storeLoadFailure(status);
}

void tTessorDevice::storeLoadFailure(const tStatus& failure) {
    basecardStatus_.merge(failure);
    fpgaLoadStatus_.merge(failure);
    daughtercardStatus_.merge(failure);
}

void tTessorDevice::storeAccessoryCardGone() {
    tStatus gone;
    QO_REPORT_ERROR(gone, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "An accessory event found the card gone from the bus");
    storeLoadFailure(gone);
}

void tTessorDevice::armBoardInterruptIfClean(tStatus& status) {
    if (status.isFatal() || fpgaBoard_ == nullptr) return;
    if (flashStatus_.isFatal() || basecardStatus_.isFatal() || daughtercardStatus_.isFatal() ||
        fpgaLoadStatus_.isFatal())
        return;
    fpgaBoard_->armShutdownInterrupt(status);
}

}  // namespace nVEXAK000
