// Controller actions that take long or whose answer is lost: the client waits the action's
// time, then reads the controller's state instead of failing or sending the action again.
#include <gtest/gtest.h>

#include "controller/ControllerFixture.h"
#include "tq/arm/nimbara.h"
#include "tq/log/Capture.h"

using tq::Value;
using tq::arm::AttachSpokeRequest;
using tq::arm::Nimbara;
using tqtest::ControllerTest;
using tqtest::errorOf;

namespace {

// The action takes `simulatedMs` before it is done and answered.
fakecloud::ControllerFault slowOnce(const std::string& action, long long simulatedMs) {
    // times is 1, so the delay hits one request of this action only, and each test injects a fresh
    // fault before each slow action.
    fakecloud::ControllerFault f;
    f.action = action;
    f.delayMs = simulatedMs;
    f.times = 1;
    return f;
}

// The fault's delayMs is in milliseconds, so three minutes is 3 × 60 × 1000 = 180000.
const long long kThreeMinutes = 3 * 60 * 1000;

// Reads the fake controller's own dump rather than asking through the client under test. It is
// true if any attachment names the spoke, whatever transit it is attached to.
bool attached(fakecloud::FakeController& ctrl, const std::string& spoke) {
    const Value state = ctrl.dump();
    for (const auto& a : state["attachments"])
        if (a["spoke_gw"] == spoke) return true;
    return false;
}

}  // namespace

// Before any setting, attach and detach get at least five minutes and edit_gw_adv_cidr gets 120 s.
// After the setting, the named attach takes 1.5 s = 1500 ms and edit_gw_adv_cidr falls to the
// given default of 30 s, while detach still keeps at least five minutes.
TEST_F(ControllerTest, ActionTimeoutsComeFromTheYamlAndAttachGetsMinutes) {
    EXPECT_GE(Nimbara::actionTimeout("attach_spoke_to_transit_gw"), std::chrono::minutes(5));
    EXPECT_GE(Nimbara::actionTimeout("detach_spoke_from_transit_gw"), std::chrono::minutes(5));
    EXPECT_EQ(Nimbara::actionTimeout("edit_gw_adv_cidr"), std::chrono::seconds(120));
    Nimbara::setActionTimeouts(Value{{"default", 30}, {"attach_spoke_to_transit_gw", 1.5}});
    EXPECT_EQ(Nimbara::actionTimeout("attach_spoke_to_transit_gw"), std::chrono::milliseconds(1500));
    EXPECT_EQ(Nimbara::actionTimeout("edit_gw_adv_cidr"), std::chrono::seconds(30));
    EXPECT_GE(Nimbara::actionTimeout("detach_spoke_from_transit_gw"), std::chrono::minutes(5));

    // Each setting must be rejected. The message only has to start with the given text, so it may
    // carry more after it.
    struct Case {
        Value setting;
        std::string error;
    } refused[] = {
        {Value::array({1}), "nimbara.action_timeouts must be a mapping of action names to seconds, got [1]"},
        {Value{{"attach_spoke", 10}}, "nimbara.action_timeouts.attach_spoke: no controller action of that name"},
        {Value{{"default", "10"}}, "nimbara.action_timeouts.default must be a number of seconds, got '10'"},
        {Value{{"default", true}}, "nimbara.action_timeouts.default must be a number of seconds, got True"},
        {Value{{"login", 0}}, "nimbara.action_timeouts.login must be more than 0 and at most 86400 seconds, got 0"},
    };
    for (const auto& c : refused) {
        // errorOf returns the text of the error the lambda throws ("(no error)" when it returns
        // normally), so a setting that is accepted fails the check below.
        const std::string why = errorOf([&] { Nimbara::setActionTimeouts(c.setting); });
        EXPECT_TRUE(why.starts_with(c.error)) << why;
    }
}

TEST_F(ControllerTest, AnAttachTakingThreeMinutesCompletes) {
    // The attach timeout of at least five minutes outlasts the three-minute delay, so the answer
    // comes back in time.
    ctrl().setTimeScale(0.001);  // three simulated minutes take 0.18 s
    const std::string cid = login();
    ctrl().injectFault(slowOnce("attach_spoke_to_transit_gw", kThreeMinutes));
    Nimbara::attach_spoke_to_transit_gw(AttachSpokeRequest{api(), cid, "spoke-gw", "transit-gw", {}, "rt-new-a:rg-spoke"});
    EXPECT_TRUE(attached(ctrl(), "spoke-gw"));
    // Only the login and the attach went out: no state read and no second attach.
    EXPECT_EQ(actions(), (std::vector<std::string>{"login", "attach_spoke_to_transit_gw"}));
}

TEST_F(ControllerTest, AnActionOutlastingItsTimeIsFoundDoneInTheStateAndNotSentAgain) {
    // A timeout of 0.2 s is shorter than the delay whether the delay is counted as 0.9 s real or
    // 180 s simulated, so every slow action below runs out of time.
    ctrl().setTimeScale(0.005);  // three simulated minutes take 0.9 s
    Nimbara::setActionTimeouts(Value{{"attach_spoke_to_transit_gw", 0.2},
                                     {"detach_spoke_from_transit_gw", 0.2},
                                     {"edit_gw_adv_cidr", 0.2},
                                     {"associate_attachment_to_multi_cloud_security_domain", 0.2}});
    const std::string cid = login();
    // The capture starts after the login, so its warnings and info lines come only from the
    // actions below.
    tq::log::LogCapture capture("tq.arm.nimbara");

    ctrl().injectFault(slowOnce("attach_spoke_to_transit_gw", kThreeMinutes));
    Nimbara::attach_spoke_to_transit_gw(AttachSpokeRequest{api(), cid, "spoke-gw", "transit-gw", {}, "rt-new-a:rg-spoke"});
    EXPECT_TRUE(attached(ctrl(), "spoke-gw"));
    // The attach was sent once, and at least one list_attached_spoke read is what found it done.
    EXPECT_EQ(ctrl().count("attach_spoke_to_transit_gw"), 1u);
    EXPECT_GE(ctrl().count("list_attached_spoke"), 1u);
    const auto warnings = capture.messages(tq::log::Level::WARNING);
    // Exactly one warning: the alert for the missing answer. It shows the CID as *** and quotes
    // the other form fields.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("  **Alert** controller action attach_spoke_to_transit_gw (CID=***, "
                                        "spoke_gw='spoke-gw', transit_gw='transit-gw', route_table_list='rt-new-a:rg-spoke'): "
                                        "no answer ("))
        << warnings[0];
    // The last info line says that the outcome came from reading the controller's state.
    EXPECT_NE(capture.messages(tq::log::Level::INFO).back().find("took effect (read from the controller's state)"),
              std::string::npos);

    // Each changing action has its own state to read.
    ctrl().injectFault(slowOnce("edit_gw_adv_cidr", kThreeMinutes));
    Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16,10.50.0.0/24");
    // The comma-separated text sent to the controller is stored as a list of two prefixes.
    EXPECT_EQ(ctrl().dump()["advertised_cidrs"]["spoke-gw"], (Value{"10.1.0.0/16", "10.50.0.0/24"}));
    ctrl().injectFault(slowOnce("associate_attachment_to_multi_cloud_security_domain", kThreeMinutes));
    // Even through the generic post, a missed answer still gives a reply with return true, and the
    // dump shows the attachment in the prod domain.
    Value reply = Nimbara::nimbara_post(api(), Value{{"action", "associate_attachment_to_multi_cloud_security_domain"},
                                                     {"CID", cid}, {"domain_name", "prod"}, {"attachment_name", "spoke-gw"}});
    EXPECT_EQ(reply["return"], true);
    EXPECT_EQ(ctrl().dump()["security_domains"]["prod"], (Value{"spoke-gw"}));
    ctrl().injectFault(slowOnce("detach_spoke_from_transit_gw", kThreeMinutes));
    Nimbara::detach_spoke_from_transit_gw(api(), cid, "spoke-gw", "transit-gw");
    EXPECT_FALSE(attached(ctrl(), "spoke-gw"));
    // Each of the three later changing actions reached the controller exactly once, despite the
    // missed answers.
    for (const char* a : {"edit_gw_adv_cidr", "associate_attachment_to_multi_cloud_security_domain",
                          "detach_spoke_from_transit_gw"})
        EXPECT_EQ(ctrl().count(a), 1u) << a;
}

TEST_F(ControllerTest, ADroppedAnswerIsFoundDoneByReadingTheState) {
    const std::string cid = login();
    // The controller carries out this attach but its answer is dropped once, with no long wait
    // involved.
    ctrl().injectFault(tqtest::dropOnce("attach_spoke_to_transit_gw"));
    Nimbara::attach_spoke_to_transit_gw(AttachSpokeRequest{api(), cid, "spoke-gw", "transit-gw", {}, {}});
    EXPECT_TRUE(attached(ctrl(), "spoke-gw"));
    // A count of 1 means the lost answer was made up for by the state read, not by a resend.
    EXPECT_EQ(ctrl().count("attach_spoke_to_transit_gw"), 1u);

    // A state that cannot be read leaves the outcome unknown: an error that says so, no resend.
    ctrl().injectFault(tqtest::dropOnce("edit_gw_adv_cidr"));
    // The read that would confirm the edit is refused with "busy", so the client cannot tell
    // whether the edit was applied.
    ctrl().injectFault(tqtest::refuseOnce("get_spoke_gw_adv_cidr", "busy"));
    const std::string why = errorOf([&] { Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16"); });
    // The error joins the unknown outcome with the reason the read failed.
    EXPECT_NE(why.find("whether it took effect is unknown: controller action get_spoke_gw_adv_cidr failed: busy"),
              std::string::npos)
        << why;
    // Even with the outcome unknown, the edit is not sent a second time.
    EXPECT_EQ(ctrl().count("edit_gw_adv_cidr"), 1u);
}
