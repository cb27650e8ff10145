// The controller client's write gate: in a dry run no changing action reaches the controller,
// an action the client has never heard of included (only the listed reads count as reads);
// the callers still get the answer a dry run has always given them.
#include <gtest/gtest.h>

#include "DryRunLog.h"
#include "controller/ControllerFixture.h"
#include "tq/arm/nimbara.h"
#include "tq/core/RunMode.h"

using tq::Value;
using tq::arm::Nimbara;
using tqtest::ControllerTest;

TEST_F(ControllerTest, DryRunGateKeepsEveryChangingActionInTheProcess) {
    const std::string cid = login();
    tq::RunMode::decide({.dryRun = true});
    for (const char* action : {"detach_spoke_from_transit_gw", "edit_gw_adv_cidr", "an_action_added_later"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(Nimbara::nimbara_post(api(), Value{{"action", action}, {"CID", cid}}),
                  (Value{{"return", true}, {"results", nullptr}}));
    }
    EXPECT_EQ(Nimbara::list_gateway_info(api(), cid, "")["return"], true);
    EXPECT_EQ(actions(), (std::vector<std::string>{"login", "list_gateway_info"}));
    EXPECT_EQ(tqtest::controllerChangesReceived(ctrl()), std::vector<std::string>{});

    tq::RunMode::resetForTests();
    Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16");
    EXPECT_EQ(tqtest::controllerChangesReceived(ctrl()), std::vector<std::string>{"edit_gw_adv_cidr"});
}
