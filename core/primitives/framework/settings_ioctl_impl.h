// settingshal::SettingsIoctlImpl: the settings group's message call. The ids and the payload are copied
// into the ioctl context's scratch buffers 1 and 2, buffer 3 takes the reply; the composite primitive
// manager offers the command to every board, and the reply goes back to the caller. Buffer 3 is shared
// by every open of the interface, so its reply bytes are cleared before each command: no caller ever
// reads what an earlier command left there.
#pragma once

#include "core/ioctl/ioctl_impl.h"

namespace nVEXAK000 {
class CompositePrimitiveManager;
class IoctlCollection;
}

namespace settingshal {

class SettingsIoctlImpl : public nVEXAK000::nIoctl::iSettingsHalIoctl {
  public:
    static constexpr u32 kIdBuffer = 1;
    static constexpr u32 kPayloadBuffer = 2;
    static constexpr u32 kReplyBuffer = 3;

    SettingsIoctlImpl() = default;
    ~SettingsIoctlImpl() override = default;

    // The device's composite manager (null: no board manager yet, the call reports -52005).
    void setCompositeManager(nVEXAK000::CompositePrimitiveManager* composite) { composite_ = composite; }

    // The ids, payload and reply sizes are capped before anything is allocated (-52000 above).
    void settingsHal_sendMessage(nVEXAK000::IoctlCollection* collection,
                                 const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u64 ids, u32 idCount,
                                 u32 messageType, u64 payload, u32 payloadSize, u64 reply, u32 replySize,
                                 nQOAPALS100::tStatus& status) override;

  private:
    nVEXAK000::CompositePrimitiveManager* composite_ = nullptr;
};

}  // namespace settingshal
