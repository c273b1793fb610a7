// A board over the bridge with neither peer-to-peer nor flash download: it hands out the empty forms
// of both managers (the basecard's case).
#pragma once

#include "core/fpga/board/board_vyx3.h"
#include "core/fpga/object/managers.h"

namespace qokova {

class BoardVyx3Basic : public BoardVyx3 {
  public:
    BoardVyx3Basic(IPciDevicePort* device, const BoardWindows& windows, IBoardFactoryProvider* factories,
                   ConfigurationFactory configuration, tStatus& status)
        : BoardVyx3(device, windows, factories, configuration, status) {}
    ~BoardVyx3Basic() override {}

    P2PEndpointManager* getP2PEndpointManager() override { return &p2p_; }
    FlashDownloadManager* getFlashDownloadManager() override { return &flash_; }

  private:
    P2PEndpointManagerNoP2P p2p_;
    FlashDownloadManagerNoFlash flash_;
};

}  // namespace qokova
