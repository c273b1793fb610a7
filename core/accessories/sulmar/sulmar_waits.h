// The Sulmar head's steps and primitives wait as every ZR1 head does.
#pragma once

#include "core/accessories/common/head_waits.h"

namespace nVEXAK000 {
namespace nSulmarWaits = nHeadWaits;
}  // namespace nVEXAK000
