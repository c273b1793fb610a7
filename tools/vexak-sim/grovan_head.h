// vexak-sim --head grovan[:PORT]: a virtual Grovan head cabled to a DIO aux port of the basecard, over
// the head image of the instrument's state (provisioned when missing).
#pragma once

#include <memory>
#include <string>

#include "host/hw/storage/provisioning.h"

struct HeadOption {
    bool present = false;
    int port = 0;
};

// "grovan" or "grovan:0" / "grovan:1"; false for anything else.
bool parseHeadOption(const std::string& text, HeadOption& out);

// Cables the head, its flash on image, to the port, links the port as the basecard's DIO master does and
// reads the head through the driver's Grovan pieces (register maps, capability record, AutoHW and the
// bias-board link); prints what it found. 0 when the head answered, 1 otherwise.
int attachGrovanHead(const HeadOption& option, const std::shared_ptr<hosthw::storage::Medium>& image, bool json);
