/*
 * Checks the warnings the alert helpers log through the tq.arm.alert logger: one for peerings the
 * switch-over will touch, and one for VNet names beyond the length limit.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tq/arm/alert.h"
#include "tq/arm/basekit.h"
#include "tq/log/Capture.h"

using namespace scoutkit_test;
using tq::arm::Alert;
using tq::arm::Common;

TEST(Alert, PeeringsTheSwitchOverChanges) {
    tq::log::LogCapture capture("tq.arm.alert");
    Value vnet = vnetObj("vnet1");
    vnet["properties"]["virtualNetworkPeerings"] = Value{{{"name", "to-hub"}}, {{"name", "nb-peer-transit"}}, {{"name", "to-dmz"}}};
    Alert::alertVnetPeering(vnet);
    // Only "nb-peer-transit" remains, so this second call logs nothing. The single expected entry
    // comes from the first call and lists every other peering in its original order.
    vnet["properties"]["virtualNetworkPeerings"] = Value{{{"name", "nb-peer-transit"}}};
    Alert::alertVnetPeering(vnet);
    EXPECT_EQ(capture.entries(), (std::vector<std::pair<tq::log::Level, std::string>>{
                                     {tq::log::Level::WARNING,
                                      "  **Alert** vnet vnet1 has peering(s) that the switch-over will change or "
                                      "delete: ['to-hub', 'to-dmz']"}}));
}

TEST(Alert, VnetNameLongerThanTheLimit) {
    tq::log::LogCapture capture("tq.arm.alert");
    // A name of exactly VPC_NAME_MAX_LENGTH characters passes, so the name one character longer is
    // the only alert expected.
    const std::string atLimit(Common::VPC_NAME_MAX_LENGTH, 'v');
    Alert::alertVnetNameLength(vnetObj(atLimit));
    Alert::alertVnetNameLength(vnetObj(atLimit + "x"));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"  **Alert** vnet name " + atLimit + "x is longer than " +
                                                            std::to_string(Common::VPC_NAME_MAX_LENGTH) +
                                                            " characters"}));
}
