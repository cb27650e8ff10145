// The controller's password and login identifier appear in no output, whatever shape the
// controller's reason takes: text, a structure, or an echo of the (URL-encoded) form body.
#include <gtest/gtest.h>

#include "controller/ControllerFixture.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/lib/subnet_groups.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/Globals.h"
#include "tq/log/Capture.h"
#include "tq/net/HttpClient.h"

using tq::Value;
using tq::arm::Nimbara;

namespace {

// Blanks and characters that URL and JSON encoding both change.
const std::string kOddPassword = "p@ss w0rd/+%&=\"\\\xc3\xa9x";

// Percent-encoding may use either case for its hex digits, so this makes a second form to search
// for, e.g. "%2F" becomes "%2f". The bound i + 2 < size means a '%' in the last two places is left
// as it is.
std::string lowerHex(std::string s) {
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == '%') {
            s[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
            s[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 2])));
        }
    return s;
}

std::string plusForBlank(std::string s) {
    // Form bodies may encode a blank as "+" instead of "%20". The search restarts from the
    // beginning after each replacement, which ends because every "+" is shorter than what it
    // replaces.
    for (size_t at = s.find("%20"); at != std::string::npos; at = s.find("%20")) s.replace(at, 3, "+");
    return s;
}

// Every form in which a secret may come back.
std::vector<std::string> formsOf(const std::string& secret) {
    // Six forms in all: the raw secret, the encoded form, encoded with lowercase hex, with "+" for
    // blanks, with both changes, and the JSON string form without its two quotes.
    const std::string encoded = tq::net::urlEncode(secret);
    const std::string json = Value(secret).dump();
    return {secret, encoded, lowerHex(encoded), plusForBlank(encoded), lowerHex(plusForBlank(encoded)),
            json.substr(1, json.size() - 2)};
}

// The base fault: one refusal of the action, with no reason of its own.
fakecloud::ControllerFault refusal(const std::string& action) {
    fakecloud::ControllerFault f;
    f.action = action;
    f.times = 1;
    return f;
}
fakecloud::ControllerFault textReason(const std::string& action, const std::string& reason) {
    auto f = refusal(action);
    f.reason = reason;
    return f;
}
fakecloud::ControllerFault jsonReason(const std::string& action, const Value& reason) {
    auto f = refusal(action);
    f.reasonValue = reason;
    return f;
}
// echoBody makes the fake send the request's form body back as the reason. A non-zero status makes
// it an error status as well.
fakecloud::ControllerFault echoedBody(const std::string& action, int status = 0) {
    auto f = refusal(action);
    f.echoBody = true;
    f.status = status;
    return f;
}

// Runs the fake cloud with the odd password, so every encoding of it is tried.
class SecretsTest : public tqtest::ControllerTest {
protected:
    void SetUp() override {
        Value estate = tqtest::controllerEstate();
        // The password is set in the estate before startCloud, so the controller accepts exactly
        // this password.
        estate["controller"]["password"] = kOddPassword;
        startCloud(estate);
    }
    void TearDown() override {
        // The test sets the controller and yaml globals, so they are reset before the base
        // teardown.
        tq::arm::res::Globals::resetForTests();
        ControllerTest::TearDown();
    }
    std::string login() { return Nimbara::getCid(cloud->controllerAddress(), tqtest::kCtrlUser, kOddPassword); }
    // Runs the call and keeps the text of its error, if any.
    void keep(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            shown.push_back(e.what());
        }
    }
    std::vector<std::string> shown;
};

}  // namespace

TEST_F(SecretsTest, NoPasswordOrCidInAnyOutputWhateverTheReasonsShape) {
    tq::log::LogCapture capture("tq", tq::log::Level::DEBUG);
    const std::string encoded = tq::net::urlEncode(kOddPassword);

    // Refused logins: the reason as text (the password in its encoded forms), as a structure,
    // and echoing the form body (with an error status too).
    ctrl().injectFault(textReason("login", "bad login " + lowerHex(encoded) + " / " + plusForBlank(encoded)));
    keep([&] { login(); });
    ctrl().injectFault(jsonReason("login", Value{{"error", {{"detail", "bad password " + kOddPassword}}},
                                                 {"sent", Value::array({kOddPassword})}}));
    keep([&] { login(); });
    ctrl().injectFault(echoedBody("login"));
    keep([&] { login(); });
    ctrl().injectFault(echoedBody("login", 400));
    keep([&] { login(); });
    ASSERT_EQ(shown.size(), 4u);
    // The echoed body comes back with the password shown as *** and nothing else changed.
    EXPECT_EQ(shown[2], "controller action login failed: cannot handle the request action=login&username=admin&password=***");

    const std::string cid = login();
    // Changing actions, reads and the generic post.
    ctrl().injectFault(textReason("edit_gw_adv_cidr", "session " + cid + " is read-only"));
    keep([&] { Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16"); });
    ctrl().injectFault(jsonReason("edit_gw_adv_cidr", Value{{cid, {{"CID", cid}, {"why", Value::array({"expired " + cid})}}}}));
    keep([&] { Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16"); });
    ctrl().injectFault(echoedBody("detach_spoke_from_transit_gw", 500));
    keep([&] { Nimbara::detach_spoke_from_transit_gw(api(), cid, "other-gw", "transit-gw"); });
    ctrl().injectFault(echoedBody("list_gateway_info"));
    // Reads return the refusal instead of throwing, so their dumped replies go into shown
    // directly.
    shown.push_back(Nimbara::list_gateway_info(api(), cid, "").dump());
    ctrl().injectFault(jsonReason("list_accounts", Value::array({cid})));
    shown.push_back(Nimbara::list_accounts(api(), cid, "false").dump());

    // Subnet-group errors.
    const Value yaml = {{"configure_subnet_groups", true},
                        {"subnet_groups", {{{"subnet_name", "web"}}}},
                        {"subnet_groups_inspected", nullptr}};
    const std::string base = "https://" + cloud->controllerAddress() + "/v1/";
    ctrl().injectFault(jsonReason("list_spoke_gateway_subnet_groups", Value{{"CID", cid}}));
    // These subnet-group refusals come back through SubnetGroups::configure rather than through
    // the Nimbara calls above.
    keep([&] { tq::arm::lib::SubnetGroups::configure(Value::object(), yaml, "spoke-gw", "transit-gw", base, cid); });
    ctrl().injectFault(echoedBody("add_spoke_gateway_subnet_group"));
    keep([&] { tq::arm::lib::SubnetGroups::configure(Value::object(), yaml, "spoke-gw", "transit-gw", base, cid); });

    // The security-domain association logs the controller's reason.
    tq::arm::res::Globals::setController({cid, api()});
    tq::arm::res::Globals::yaml = std::make_shared<Value>(
        Value{{"configure_gw_name", true}, {"domain", "prod"}, {"spoke_gw_name", "other-gw"}});
    ctrl().injectFault(echoedBody("associate_attachment_to_multi_cloud_security_domain"));
    tq::arm::SwitchTraffic::attach_spoke_domain(true);
    ctrl().injectFault(jsonReason("associate_attachment_to_multi_cloud_security_domain", Value{{"session", cid}}));
    // Neither association call throws; their refusals only go to the ERROR log checked at the end.
    tq::arm::SwitchTraffic::attach_spoke_domain(true);

    // 11 = four refused logins + three change errors + two read replies + two subnet-group errors.
    EXPECT_EQ(shown.size(), 11u);
    std::vector<std::string> texts = shown;
    for (const auto& m : capture.messages()) texts.push_back(m);
    for (const auto& r : ctrl().requests()) {
        texts.push_back(r.body);
        texts.push_back(r.fields.dump());
    }
    std::vector<std::string> secrets = formsOf(kOddPassword);
    for (const auto& issued : ctrl().issuedCids()) secrets.push_back(issued);
    // 7 = six forms of the password + one issued CID, since only one login succeeded.
    ASSERT_EQ(secrets.size(), 7u);
    size_t masks = 0;
    for (const auto& t : texts) {
        for (const auto& secret : secrets) EXPECT_EQ(t.find(secret), std::string::npos) << secret << " in: " << t;
        // This counts the texts that show a mask, to prove that the refusals were printed and not
        // just dropped.
        if (t.find("***") != std::string::npos) ++masks;
    }
    // The refusals did reach the output, masked.
    EXPECT_GE(masks, 11u);
    // Two ERROR lines: one from each refused security-domain association.
    EXPECT_EQ(capture.messages(tq::log::Level::ERROR).size(), 2u);
}
