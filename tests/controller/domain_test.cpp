// The spoke gateway's security-domain association.
#include <gtest/gtest.h>

#include "controller/ControllerFixture.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/res/Globals.h"
#include "tq/log/Capture.h"

using tq::Value;
using tq::arm::SwitchTraffic;
using tq::arm::res::Globals;
using tq::log::Level;

namespace {

// Each test starts with a logged-in controller recorded in Globals and an empty request log, so
// requests()[0] is the first request that attach_spoke_domain itself sends.
class DomainTest : public tqtest::ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // Cleared before setController, so a controller or yaml context left by an earlier test
        // never carries over.
        Globals::resetForTests();
        Globals::setController({login(), api()});
        // Drops the login the line above made, so the test's request indices start at its own
        // first action.
        ctrl().clearRequests();
    }
    void TearDown() override {
        // Globals is cleared before the base TearDown drops the client's connections and stops the
        // cloud.
        Globals::resetForTests();
        ControllerTest::TearDown();
    }
    // Each call replaces the whole context with a new shared Value, so keys from an earlier call
    // never linger into the next.
    void context(Value v) { Globals::yaml = std::make_shared<Value>(std::move(v)); }
};

}  // namespace

TEST_F(DomainTest, AssociatesAndDisassociates) {
    // true associates and false disassociates, with the gateway from spoke_gw_name and the domain
    // from domain; other-gw starts in dev only, so prod begins empty.
    context({{"configure_gw_name", true}, {"domain", "prod"}, {"spoke_gw_name", "other-gw"}});
    tq::log::LogCapture capture("tq.arm.flipkit");
    SwitchTraffic::attach_spoke_domain(true);
    EXPECT_EQ(ctrl().dump()["security_domains"]["prod"], (Value{"other-gw"}));
    // The logged fields show the CID as "***": the fake's request log masks it.
    EXPECT_EQ(ctrl().requests()[0].fields,
              (Value{{"action", "associate_attachment_to_multi_cloud_security_domain"}, {"CID", "***"},
                     {"domain_name", "prod"}, {"attachment_name", "other-gw"}}));
    SwitchTraffic::attach_spoke_domain(false);
    EXPECT_EQ(ctrl().dump()["security_domains"]["prod"], Value::array());
    EXPECT_EQ(ctrl().requests()[1].fields["action"], "disassociate_attachment_from_multi_cloud_security_domain");
    EXPECT_EQ(capture.entries(), (std::vector<std::pair<Level, std::string>>{
                                     {Level::INFO, "- Attach other-gw to domain prod"},
                                     {Level::INFO, "- Detach other-gw from domain prod"}}));
}

// Neither configure_gw_name false nor a null domain sends or logs anything; the dry-run half then
// shows the Attach line is still logged while no request reaches the controller.
TEST_F(DomainTest, NothingWithoutGatewayNamesOrDomainAndNothingSentInADryRun) {
    tq::log::LogCapture capture("tq.arm.flipkit");
    context({{"configure_gw_name", false}});  // no "domain" key needed
    SwitchTraffic::attach_spoke_domain(true);
    context({{"configure_gw_name", true}, {"domain", nullptr}});
    SwitchTraffic::attach_spoke_domain(false);
    EXPECT_TRUE(capture.records().empty());

    tq::RunMode::decide({.dryRun = true});
    context({{"configure_gw_name", true}, {"domain", "prod"}, {"spoke_gw_name", "other-gw"}});
    SwitchTraffic::attach_spoke_domain(true);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"- Attach other-gw to domain prod"}));
    EXPECT_TRUE(ctrl().requests().empty());

    context({{"configure_gw_name", true}, {"domain", "prod"}});
    // With spoke_gw_name missing, the call throws KeyError even in a dry run, so the key is read
    // before the dry-run gate.
    EXPECT_THROW(SwitchTraffic::attach_spoke_domain(true), tq::KeyError);
}

// A refusal is logged as ERROR with the action and the controller's reason, and the call returns
// normally, so the next call still runs; spoke-gw is attached to no transit, hence its refusal.
TEST_F(DomainTest, ARefusalIsReportedAndTheRunGoesOn) {
    context({{"configure_gw_name", true}, {"domain", "nope"}, {"spoke_gw_name", "other-gw"}});
    tq::log::LogCapture capture("tq.arm.flipkit");
    SwitchTraffic::attach_spoke_domain(true);
    context({{"configure_gw_name", true}, {"domain", "dev"}, {"spoke_gw_name", "spoke-gw"}});
    SwitchTraffic::attach_spoke_domain(false);
    EXPECT_EQ(capture.entries(),
              (std::vector<std::pair<Level, std::string>>{
                  {Level::INFO, "- Attach other-gw to domain nope"},
                  {Level::ERROR, "**Error** associate_attachment_to_multi_cloud_security_domain failed: "
                                 "Security domain nope does not exist"},
                  {Level::INFO, "- Detach spoke-gw from domain dev"},
                  {Level::ERROR, "**Error** disassociate_attachment_from_multi_cloud_security_domain failed: "
                                 "Attachment spoke-gw does not exist"}}));
}

// A run that stopped between the attachment and the association, or a second revert, finds
// the association already as wanted: that is done, not a failure.
TEST_F(DomainTest, AnAssociationAlreadyAsWantedCountsAsDone) {
    context({{"configure_gw_name", true}, {"domain", "prod"}, {"spoke_gw_name", "other-gw"}});
    tq::log::LogCapture capture("tq.arm.flipkit");
    // Detaching an association that is not there returns true and logs the controller's reason
    // indented at INFO, not as an error; the second attach below does the same for "already
    // associated".
    EXPECT_TRUE(SwitchTraffic::attach_spoke_domain(false));
    EXPECT_TRUE(SwitchTraffic::attach_spoke_domain(true));
    EXPECT_TRUE(SwitchTraffic::attach_spoke_domain(true));
    EXPECT_EQ(ctrl().dump()["security_domains"]["prod"], (Value{"other-gw"}));
    EXPECT_TRUE(capture.messages(Level::ERROR).empty());
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "- Detach other-gw from domain prod", "  other-gw is not associated with prod",
                                      "- Attach other-gw to domain prod", "- Attach other-gw to domain prod",
                                      "  other-gw is already associated with prod"}));
    // A real refusal still fails.
    context({{"configure_gw_name", true}, {"domain", "nope"}, {"spoke_gw_name", "other-gw"}});
    // An unknown domain is a real refusal, so the call returns false.
    EXPECT_FALSE(SwitchTraffic::attach_spoke_domain(false));
}
