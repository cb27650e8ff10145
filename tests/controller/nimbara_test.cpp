// The controller client against the HTTPS fake controller.
#include <gtest/gtest.h>

#include "controller/ControllerFixture.h"
#include "tq/arm/nimbara.h"
#include "tq/log/Capture.h"

using tq::Value;
using tq::arm::AttachSpokeRequest;
using tq::arm::Nimbara;
using tqtest::ControllerTest;
using tqtest::errorOf;

// The reads below check the fixture's estate: four gateways listed, spoke-gw first.
TEST_F(ControllerTest, LoginAndReads) {
    const std::string cid = login();
    EXPECT_FALSE(cid.empty());

    // The empty account name is still sent, as an empty form field (see the recorded fields
    // below).
    Value gws = Nimbara::list_gateway_info(api(), cid, "");
    EXPECT_EQ(gws["return"], true);
    ASSERT_EQ(gws["results"].size(), 4u);
    EXPECT_EQ(gws["results"][0]["gw_name"], "spoke-gw");
    EXPECT_EQ(gws["results"][0]["vpc_id"], "vnet-spoke:rg-spoke");

    Value accounts = Nimbara::list_accounts(api(), cid, "false");
    EXPECT_EQ(accounts["results"]["account_list"][0],
              (Value{{"account_name", "acct-c"}, {"arm_subscription_id", tqtest::kCtrlSub},
                     {"arm_ad_client_id", "app-c"}, {"arm_ad_tenant_id", "tenant-c"}}));

    // The result maps each gateway to its list of advertised prefixes. An empty list means
    // spoke-gw has none set.
    EXPECT_EQ(Nimbara::get_spoke_gw_adv_cidr(api(), cid),
              (Value{{"spoke-gw", Value::array()}, {"other-gw", {"10.2.0.0/17"}}}));
    // Before any attach in this test, only other-gw is attached to transit-gw.
    EXPECT_EQ(Nimbara::list_attached_spoke(api(), cid, "transit-gw"), (std::set<std::string>{"other-gw"}));

    // The login and each read were sent once, as form fields under their own action.
    EXPECT_EQ(actions(), (std::vector<std::string>{"login", "list_gateway_info", "list_accounts",
                                                   "get_spoke_gw_adv_cidr", "list_attached_spoke"}));
    // Index 0 is the login, so index 1 is list_gateway_info. The recorded fields already hold the
    // CID as ***.
    EXPECT_EQ(ctrl().requests()[1].fields,
              (Value{{"action", "list_gateway_info"}, {"CID", "***"}, {"vpc_access_account_name", ""}}));
}

TEST_F(ControllerTest, ChangesReachTheController) {
    const std::string cid = login();
    // The fifth field "true" ends up as no_max_performance true in the state, and the
    // comma-separated route tables are split into a list. The new attachment is index 1 because
    // other-gw is already at index 0.
    Nimbara::attach_spoke_to_transit_gw(
        AttachSpokeRequest{api(), cid, "spoke-gw", "transit-gw", "true", "rt-new-a:rg-spoke,rt-new-b:rg-spoke"});
    Value state = ctrl().dump();
    EXPECT_EQ(state["attachments"][1], (Value{{"spoke_gw", "spoke-gw"}, {"transit_gw", "transit-gw"},
                                              {"route_table_list", {"rt-new-a:rg-spoke", "rt-new-b:rg-spoke"}},
                                              {"no_max_performance", true}}));
    // Absent optional keywords are not sent at all.
    Nimbara::detach_spoke_from_transit_gw(api(), cid, "spoke-gw", "transit-gw");
    // std::nullopt leaves the fifth keyword out of the form, while an empty route table text is
    // still sent as an empty field and stored as an empty list.
    Nimbara::attach_spoke_to_transit_gw(AttachSpokeRequest{api(), cid, "spoke-gw", "transit-gw", std::nullopt, ""});
    EXPECT_EQ(ctrl().requests().back().fields,
              (Value{{"action", "attach_spoke_to_transit_gw"}, {"CID", "***"}, {"spoke_gw", "spoke-gw"},
                     {"transit_gw", "transit-gw"}, {"route_table_list", ""}}));
    EXPECT_EQ(ctrl().dump()["attachments"][1]["route_table_list"], Value::array());

    Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16,10.50.0.0/24");
    EXPECT_EQ(Nimbara::get_spoke_gw_adv_cidr(api(), cid)["spoke-gw"], (Value{"10.1.0.0/16", "10.50.0.0/24"}));
    // The peer transit learns through the transit peering.
    Nimbara::setReceivedCidrPolling(1, std::chrono::milliseconds(0));
    Nimbara::check_transit_received_cidr(api(), cid, "peer-transit-gw", "10.50.0.0/24");
    // An empty text puts the gateway back on its VNet's own prefixes.
    Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "");
    EXPECT_EQ(Nimbara::get_spoke_gw_adv_cidr(api(), cid)["spoke-gw"], Value::array());
    EXPECT_EQ(ctrl().learnedCidrs("transit-gw"), (std::vector<std::string>{"10.2.0.0/17", "10.1.0.0/16", "10.9.0.0/24"}));
}

TEST_F(ControllerTest, ReceivedCidrIsAskedAFewTimesThenRefused) {
    const std::string cid = login();
    // Three asks with no wait between them. The prefix is never learned, so all three asks are
    // used up.
    Nimbara::setReceivedCidrPolling(3, std::chrono::milliseconds(0));
    std::string why = errorOf([&] { Nimbara::check_transit_received_cidr(api(), cid, "transit-gw", "10.77.0.0/16"); });
    // The error names the gateway, the prefix and the number of asks, here 3.
    EXPECT_EQ(why, "transit gateway transit-gw has not received 10.77.0.0/16 (asked 3 times)");
    EXPECT_EQ(ctrl().count("check_transit_received_cidr"), 3u);
    // A refusal is not worth asking again.
    why = errorOf([&] { Nimbara::check_transit_received_cidr(api(), cid, "spoke-gw", "10.1.0.0/16"); });
    EXPECT_EQ(why, "controller action check_transit_received_cidr failed: Gateway spoke-gw is not a transit gateway");
    // The count rises by one, from 3 to 4, so the refusal was not asked again.
    EXPECT_EQ(ctrl().count("check_transit_received_cidr"), 4u);
}

TEST_F(ControllerTest, RefusalsCarryTheControllersReason) {
    const std::string cid = login();
    struct Case {
        std::function<void()> call;
        std::string error;
    } cases[] = {
        {[&] { Nimbara::getCid(cloud->controllerAddress(), "admin", "wrong"); },
         "controller action login failed: Invalid username or password"},
        {[&] { Nimbara::list_attached_spoke(api(), "not-a-cid", "transit-gw"); },
         "controller action list_attached_spoke failed: CID is invalid or expired."},
        {[&] { Nimbara::detach_spoke_from_transit_gw(api(), cid, "spoke-gw", "transit-gw"); },
         "controller action detach_spoke_from_transit_gw failed: spoke-gw is not attached to transit-gw"},
        {[&] { Nimbara::attach_spoke_to_transit_gw({api(), cid, "nope-gw", "transit-gw", {}, {}}); },
         "controller action attach_spoke_to_transit_gw failed: Gateway nope-gw does not exist"},
        {[&] { Nimbara::attach_spoke_to_transit_gw({api(), cid, "other-gw", "transit-gw", {}, {}}); },
         "controller action attach_spoke_to_transit_gw failed: other-gw is already attached to transit-gw"},
        {[&] { Nimbara::attach_spoke_to_transit_gw({api(), cid, "spoke-gw", "transit-gw", {}, "rt-gone:rg-spoke"}); },
         "controller action attach_spoke_to_transit_gw failed: Route table rt-gone:rg-spoke not found"},
        {[&] { Nimbara::edit_gw_adv_cidr(api(), cid, "nope-gw", "10.0.0.0/8"); },
         "controller action edit_gw_adv_cidr failed: Gateway nope-gw does not exist"},
        {[&] { Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.0.0.1/8"); },
         "controller action edit_gw_adv_cidr failed: Invalid CIDR 10.0.0.1/8"},
    };
    // Each call must fail with exactly "controller action <action> failed: " followed by the
    // controller's reason.
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.error);
    // The generic post hands the refusal back instead.
    Value reply = Nimbara::nimbara_post(api(), Value{{"action", "no_such_action"}, {"CID", cid}});
    EXPECT_EQ(reply, (Value{{"return", false}, {"reason", "Unknown action: no_such_action"}}));
    // Refused changes left the state as it was.
    EXPECT_EQ(ctrl().dump()["attachments"].size(), 1u);
}

TEST_F(ControllerTest, AChangeIsNotResentAfterItsAnswerWasLostButAReadIs) {
    const std::string cid = login();
    // The lost answer is made up for by reading the state, not by sending the change again.
    ctrl().injectFault(tqtest::dropOnce("attach_spoke_to_transit_gw"));
    // "(no error)" means the attach returned normally even though its answer was dropped.
    EXPECT_EQ(errorOf([&] { Nimbara::attach_spoke_to_transit_gw({api(), cid, "spoke-gw", "transit-gw", {}, {}}); }),
              "(no error)");
    EXPECT_EQ(ctrl().count("attach_spoke_to_transit_gw"), 1u);
    EXPECT_EQ(ctrl().dump()["attachments"][1]["spoke_gw"], "spoke-gw");  // it did happen

    // Clearing the log of requests makes the counts below start from zero, except for
    // attach_spoke_to_transit_gw, which was already checked.
    ctrl().clearRequests();
    ctrl().injectFault(tqtest::dropOnce("list_attached_spoke"));
    EXPECT_EQ(Nimbara::list_attached_spoke(api(), cid, "transit-gw"), (std::set<std::string>{"other-gw", "spoke-gw"}));
    // A dropped read is simply sent again: two list_attached_spoke requests, and the second one
    // gave the result.
    EXPECT_EQ(ctrl().count("list_attached_spoke"), 2u);

    // A 5xx answer: the read is asked again, the change is reported and not repeated.
    ctrl().injectFault(tqtest::statusOnce("list_gateway_info", 503));
    EXPECT_EQ(Nimbara::list_gateway_info(api(), cid, "")["return"], true);
    // A 503 on a read is retried once and the second answer is used.
    EXPECT_EQ(ctrl().count("list_gateway_info"), 2u);
    ctrl().injectFault(tqtest::statusOnce("edit_gw_adv_cidr", 503));
    EXPECT_EQ(errorOf([&] { Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16"); }),
              "controller action edit_gw_adv_cidr failed: HTTP 503: injected fault");
    // The edit was not repeated after the 503.
    EXPECT_EQ(ctrl().count("edit_gw_adv_cidr"), 1u);
}

TEST_F(ControllerTest, DryRunSendsNoChangingAction) {
    const std::string cid = login();
    // Everything from here on runs as a dry run. The login above already went out.
    tq::RunMode::decide({.dryRun = true});
    tq::log::LogCapture capture("tq.arm.nimbara");
    Nimbara::detach_spoke_from_transit_gw(api(), cid, "other-gw", "transit-gw");
    Nimbara::attach_spoke_to_transit_gw({api(), cid, "spoke-gw", "transit-gw", {}, "rt-new-a:rg-spoke"});
    Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16");
    Value reply = Nimbara::nimbara_post(api(), Value{{"action", "associate_attachment_to_multi_cloud_security_domain"},
                                                     {"CID", cid}, {"domain_name", "prod"}, {"attachment_name", "other-gw"}});
    // A changing action in a dry run gives a made-up success with null results, without reaching
    // the controller.
    EXPECT_EQ(reply, (Value{{"return", true}, {"results", nullptr}}));
    // add_spoke_gateway_subnet_group is treated as a changing action too and is not sent.
    Nimbara::nimbara_post(api(), Value{{"action", "add_spoke_gateway_subnet_group"}, {"CID", cid}});
    // Reads and the login still go out.
    EXPECT_EQ(Nimbara::list_attached_spoke(api(), cid, "transit-gw"), (std::set<std::string>{"other-gw"}));
    login();
    // Only the reads and logins reached the controller: the first login, the read, and the second
    // login.
    EXPECT_EQ(actions(), (std::vector<std::string>{"login", "list_attached_spoke", "login"}));
    // Each skipped action is logged with its fields quoted and the CID masked. Absent optional
    // keywords are left out of the log line, just as they are left out of the form.
    EXPECT_EQ(capture.messages(tq::log::Level::INFO),
              (std::vector<std::string>{
                  "  dry run: not sending detach_spoke_from_transit_gw (CID=***, spoke_gw='other-gw', transit_gw='transit-gw')",
                  "  dry run: not sending attach_spoke_to_transit_gw (CID=***, spoke_gw='spoke-gw', transit_gw='transit-gw', "
                  "route_table_list='rt-new-a:rg-spoke')",
                  "  dry run: not sending edit_gw_adv_cidr (CID=***, gw_name='spoke-gw', cidrs='10.1.0.0/16')",
                  "  dry run: not sending associate_attachment_to_multi_cloud_security_domain (CID=***, "
                  "domain_name='prod', attachment_name='other-gw')",
                  "  dry run: not sending add_spoke_gateway_subnet_group (CID=***)"}));
    // The skipped detach left other-gw attached, so the state still holds one attachment.
    EXPECT_EQ(ctrl().dump()["attachments"].size(), 1u);
}

TEST_F(ControllerTest, PasswordAndCidAppearNowhere) {
    // The capture takes every tq logger down to DEBUG, so request and response traces are checked
    // as well.
    tq::log::LogCapture capture("tq", tq::log::Level::DEBUG);
    std::vector<std::string> errors;
    const std::string cid = login();
    // The wrong password starts with the real one, so any leak of it would also contain
    // kCtrlPassword and be caught below.
    errors.push_back(errorOf([&] { Nimbara::getCid(cloud->controllerAddress(), "admin", std::string(tqtest::kCtrlPassword) + "x"); }));
    // A controller that echoes the identifier in its reason does not get it shown.
    ctrl().injectFault(tqtest::refuseOnce("edit_gw_adv_cidr", "session " + cid + " is read-only"));
    errors.push_back(errorOf([&] { Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16"); }));
    EXPECT_EQ(errors.back(), "controller action edit_gw_adv_cidr failed: session *** is read-only");
    // A dropped detach answer makes the client read the state and log about it, which adds more
    // text that could carry the CID.
    ctrl().injectFault(tqtest::dropOnce("detach_spoke_from_transit_gw"));
    errors.push_back(errorOf([&] { Nimbara::detach_spoke_from_transit_gw(api(), cid, "other-gw", "transit-gw"); }));
    Nimbara::list_gateway_info(api(), cid, "");
    // A dry-run edit logs its fields instead of sending them, which is one more place for the CID
    // to show up.
    tq::RunMode::decide({.dryRun = true});
    Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16");

    // The texts checked are the error texts, every captured log line, and each request's raw body
    // and recorded fields.
    std::vector<std::string> texts = errors;
    for (const auto& m : capture.messages()) texts.push_back(m);
    for (const auto& r : ctrl().requests()) {
        texts.push_back(r.body);
        texts.push_back(r.fields.dump());
    }
    // Without any captured messages, the search below would pass trivially.
    ASSERT_FALSE(capture.messages().empty());
    for (const auto& t : texts) {
        EXPECT_EQ(t.find(tqtest::kCtrlPassword), std::string::npos) << t;
        // issuedCids holds every CID the controller handed out, not just the one kept in cid.
        for (const auto& issued : ctrl().issuedCids()) EXPECT_EQ(t.find(issued), std::string::npos) << t;
    }
    // Even the raw login body, as recorded, has the password replaced by ***.
    EXPECT_EQ(ctrl().requests()[0].body, "action=login&username=admin&password=***");
}

TEST_F(ControllerTest, TlsIsVerified) {
    // Without the test CA the controller's certificate is not trusted: nothing is sent.
    unsetenv("CURL_CA_BUNDLE");
    // resetForTests runs after the variable is removed, so the login below is made without the
    // test CA.
    Nimbara::resetForTests();
    EXPECT_THROW(login(), tq::Error);
    // The handshake fails before any request reaches the fake, so none is recorded.
    EXPECT_TRUE(ctrl().requests().empty());
    // Plain http is refused outright.
    EXPECT_THROW(Nimbara::list_gateway_info("http://" + cloud->controllerAddress() + "/v1/api", "x", ""), tq::ValueError);
}
