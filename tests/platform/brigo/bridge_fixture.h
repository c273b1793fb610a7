// A basecard with the virtual bridge behind BAR 0, its window mapped as the driver maps it, and a DMA
// configuration for the function.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/platform/dma/dma.h"
#include "core/platform/qokal_hw.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge/bridge.h"
#include "host/kal/dma_control.h"

namespace bridgetest {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;

class BridgeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::makeBasecard("Varnel");
        ASSERT_NE(card, nullptr);
        bridge = std::make_unique<hosthw::bridge::Bridge>(*card);
        const auto& bar = card->record().resources[0];
        bar0 = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
        ASSERT_NE(bar0, nullptr);
        configuration.setType(tDMAConfiguration::kDMA64);
        configuration.setDevice(card->osDevice(), 0);
    }
    void TearDown() override {
        nQOKAL230_unmapPhysicalFromKernel(bar0, 1);
        bridge.reset();
        card.reset();
        hostkal::dma::clearFailures();
    }

    uint8_t* base() const { return static_cast<uint8_t*>(bar0); }
    // Register accesses in the log of the function, from the channel block's start.
    std::vector<hosthw::Access> takeChannelAccesses(unsigned channel) {
        std::vector<hosthw::Access> out;
        const uint64_t start = bridge->channelBlockOffset(channel);
        for (const hosthw::Access& a : card->log().take()) {
            if (a.offset >= start && a.offset < start + 256) {
                hosthw::Access copy = a;
                copy.offset -= start;
                out.push_back(copy);
            }
        }
        return out;
    }

    std::unique_ptr<hosthw::BasecardFunction> card;
    std::unique_ptr<hosthw::bridge::Bridge> bridge;
    void* bar0 = nullptr;  // the slot the drivers read their base address from
    tDMAConfiguration configuration;
};

}  // namespace bridgetest
