// The fake controller itself: its estate section, its strictness and its derived routes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "controller/ControllerFixture.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/azure/ArmClient.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ReadCache.h"
#include "tq/net/HttpClient.h"

using tq::Value;
using tq::arm::Nimbara;
using tqtest::ControllerTest;

namespace {

// Goes through the client's nimbara_post, so requests take the same path as the product's own
// calls.
Value post(const std::string& api, const Value& payload) { return Nimbara::nimbara_post(api, payload); }

// "(accepted)" when the reply's return is true, otherwise the controller's reason text.
std::string reasonOf(const Value& reply) {
    return reply["return"] == true ? "(accepted)" : reply["reason"].get<std::string>();
}

}  // namespace

// Loading a section that names only username and password fills every other list and map with an
// empty one; loading the estate's section afterwards replaces that state.
TEST(FakeControllerState, LoadsTheEstateSectionAndRefusesAMalformedOne) {
    fakecloud::ControllerState st;
    st.load(Value{{"username", "u"}, {"password", "p"}});
    EXPECT_EQ(st.dump(), (Value{{"username", "u"}, {"password", "p"}, {"accounts", Value::array()},
                                {"gateways", Value::array()}, {"attachments", Value::array()},
                                {"advertised_cidrs", Value::object()}, {"security_domains", Value::object()},
                                {"subnet_groups", Value::object()}, {"transit_peerings", Value::array()}}));
    st.load(tqtest::controllerEstate()["controller"]);
    // An attachment given without no_max_performance gets false.
    EXPECT_EQ(st.dump()["attachments"][0]["no_max_performance"], false);  // filled in

    // Each malformed section is paired with the exact text of the runtime_error load must throw.
    const std::pair<Value, std::string> bad[] = {
        {Value{{"password", "p"}}, "controller section has no \"username\""},
        {Value{{"username", "u"}, {"password", 1}}, "controller section: \"password\" must be text"},
        {Value{{"username", "u"}, {"password", "p"}, {"gateways", {{{"gw_name", "g"}}}}},
         "controller gateway g has no \"gw_type\""},
        {Value{{"username", "u"}, {"password", "p"},
               {"gateways", {{{"gw_name", "g"}, {"gw_type", "hub"}, {"vpc_id", "v:r"}, {"account_name", "a"}}}}},
         "controller gateway g: gw_type must be \"spoke\" or \"transit\""},
        {Value{{"username", "u"}, {"password", "p"}, {"advertised_cidrs", {{"g", "10.0.0.0/8"}}}},
         "controller advertised_cidrs of g must be a list"},
        {Value{{"username", "u"}, {"password", "p"}, {"attachments", Value::object()}},
         "controller \"attachments\" must be a list"},
    };
    // A load that returns instead of throwing is reported as a failure naming the section.
    for (const auto& [section, message] : bad) {
        try {
            st.load(section);
            ADD_FAILURE() << "accepted " << section.dump();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// Checks run in order: the domain exists, the gateway has an attachment (spoke-gw has none), then
// association state; other-gw starts in dev, so moving it to prod needs a disassociate first.
TEST_F(ControllerTest, SecurityDomainsAreStrict) {
    const std::string cid = login();
    auto domainPost = [&](const std::string& verb, const std::string& domain, const std::string& attachment) {
        return reasonOf(post(api(), Value{{"action", verb + "_multi_cloud_security_domain"}, {"CID", cid},
                                          {"domain_name", domain}, {"attachment_name", attachment}}));
    };
    const std::string assoc = "associate_attachment_to", disassoc = "disassociate_attachment_from";
    EXPECT_EQ(domainPost(assoc, "nope", "other-gw"), "Security domain nope does not exist");
    EXPECT_EQ(domainPost(assoc, "prod", "spoke-gw"), "Attachment spoke-gw does not exist");  // not attached
    EXPECT_EQ(domainPost(assoc, "dev", "other-gw"), "other-gw is already associated with dev");
    EXPECT_EQ(domainPost(disassoc, "prod", "other-gw"), "other-gw is not associated with prod");
    EXPECT_EQ(domainPost(disassoc, "dev", "other-gw"), "(accepted)");
    EXPECT_EQ(domainPost(assoc, "prod", "other-gw"), "(accepted)");
    EXPECT_EQ(ctrl().dump()["security_domains"], (Value{{"prod", {"other-gw"}}, {"dev", Value::array()}}));
    // A detached spoke leaves its domains.
    Nimbara::detach_spoke_from_transit_gw(api(), cid, "other-gw", "transit-gw");
    EXPECT_EQ(ctrl().dump()["security_domains"]["prod"], Value::array());
}

TEST_F(ControllerTest, TransitsLearnWhatAttachedSpokesAdvertise) {
    const std::string cid = login();
    Nimbara::attach_spoke_to_transit_gw({api(), cid, "spoke-gw", "peer-transit-gw", {}, {}});
    // Without an advertisement entry a spoke advertises its VNet's prefixes; a peered transit
    // learns both sides.
    EXPECT_EQ(ctrl().dump()["learned_cidrs"],
              (Value{{"transit-gw", {"10.2.0.0/17", "10.1.0.0/16", "10.9.0.0/24"}},
                     {"peer-transit-gw", {"10.1.0.0/16", "10.9.0.0/24", "10.2.0.0/17"}}}));
    Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16");
    Nimbara::detach_spoke_from_transit_gw(api(), cid, "other-gw", "transit-gw");
    EXPECT_EQ(ctrl().learnedCidrs("transit-gw"), (std::vector<std::string>{"10.1.0.0/16"}));
}

// All subnet-group calls target spoke-gw, whose VNet has subnets web and db and which is attached
// to no transit here.
TEST_F(ControllerTest, SubnetGroupActionsAreStrict) {
    const std::string cid = login();
    auto sg = [&](const std::string& action, Value fields) {
        Value payload{{"action", action}, {"CID", cid}, {"gateway_name", "spoke-gw"}};
        // Test fields are merged into the base payload and overwrite any key they share with it.
        for (auto& [k, v] : fields.items()) payload[k] = v;
        return reasonOf(post(api(), payload));
    };
    // subnets is a comma-separated list of names, each checked against the gateway's VNet.
    EXPECT_EQ(sg("add_spoke_gateway_subnet_group", {{"group_name", "g"}, {"subnets", "web,nope"}}),
              "Subnet nope not found in the VNet of spoke-gw");
    EXPECT_EQ(sg("add_spoke_gateway_subnet_group", {{"group_name", "g"}, {"subnets", ""}}),
              "a subnet group needs at least one subnet");
    // inspected_by must name a transit the spoke is attached to.
    EXPECT_EQ(sg("add_spoke_gateway_subnet_group", {{"group_name", "g"}, {"subnets", "web"}, {"inspected_by", "transit-gw"}}),
              "spoke-gw is not attached to transit-gw");
    EXPECT_EQ(sg("update_spoke_gateway_subnet_group", {{"group_name", "g"}, {"subnets", "web"}}),
              "Subnet group g does not exist on spoke-gw");
    EXPECT_EQ(sg("delete_spoke_gateway_subnet_group", {{"group_name", "g"}}), "Subnet group g does not exist on spoke-gw");
    // Accepted once the names are valid; the second add of the same group name is refused.
    EXPECT_EQ(sg("add_spoke_gateway_subnet_group", {{"group_name", "g"}, {"subnets", "web,db"}}), "(accepted)");
    EXPECT_EQ(sg("add_spoke_gateway_subnet_group", {{"group_name", "g"}, {"subnets", "web"}}),
              "Subnet group g already exists on spoke-gw");
    // Subnets are stored as a list in the given order, with inspected_by null when none is given.
    EXPECT_EQ(ctrl().dump()["subnet_groups"],
              (Value{{"spoke-gw", {{{"group_name", "g"}, {"subnets", {"web", "db"}}, {"inspected_by", nullptr}}}}}));
    EXPECT_EQ(sg("delete_spoke_gateway_subnet_group", {{"group_name", "g"}}), "(accepted)");
    // Deleting the last group removes the gateway's key too, leaving an empty object.
    EXPECT_EQ(ctrl().dump()["subnet_groups"], Value::object());
}

// Field checks: an unknown field is refused, a missing required field is named, and a missing CID
// is refused like any other field.
TEST_F(ControllerTest, RequestsMustBeWellFormed) {
    const std::string cid = login();
    EXPECT_EQ(reasonOf(post(api(), Value{{"action", "list_accounts"}, {"CID", cid}, {"extra", "1"}})),
              "unexpected field extra for list_accounts");
    EXPECT_EQ(reasonOf(post(api(), Value{{"action", "list_attached_spoke"}, {"CID", cid}})), "missing field transit_gw");
    EXPECT_EQ(reasonOf(post(api(), Value{{"action", "get_spoke_gw_adv_cidr"}})), "missing field CID");

    // Raw HTTP requests bypass the client's form encoding to reach the server's own checks.
    tq::net::HttpClient http;  // trusts the test CA (CURL_CA_BUNDLE)
    auto raw = [&](const std::string& method, const std::string& path, const std::string& body, const std::string& type) {
        tq::net::Request r;
        r.method = method;
        r.url = "https://" + cloud->controllerAddress() + path;
        r.body = body;
        r.headers = {{"Content-Type", type}};
        auto res = http.send(r);
        // Answers as "<status> <reason>", e.g. "404 no such API path".
        return std::to_string(res.status) + " " + res.json().value("reason", "");
    };
    const std::string form = "application/x-www-form-urlencoded";
    EXPECT_EQ(raw("POST", "/v1/api", "action=login&username=admin&username=x&password=y", form), "400 field username given twice");
    EXPECT_EQ(raw("POST", "/v1/api", R"({"action": "login"})", "application/json"), "400 expected a form-encoded body");
    EXPECT_EQ(raw("POST", "/v2/api", "action=login", form), "404 no such API path");
    EXPECT_EQ(raw("GET", "/v1/api", "", form), "405 use POST");
}

// Each body below reaches the fake directly over HTTP, so the masking cannot depend on how the
// client encodes its fields.
TEST_F(ControllerTest, TheRequestLogKeepsNoSecretWhateverTheBody) {
    const std::string cid = login();
    const std::string form = "application/x-www-form-urlencoded";
    const std::string pw = tqtest::kCtrlPassword;
    // Bodies another client might send: secret names spelled with escapes, a malformed body,
    // a JSON body.
    const std::pair<std::string, std::string> bodies[] = {
        {"action=login&username=admin&pass%77ord=" + pw, form},
        {"action=list_accounts&C%49D=" + cid, form},
        {"action=login&username=admin&password=" + pw + "&password=" + pw, form},
        {"action=login&p%zzword=" + pw, form},
        {R"({"action": "login", "username": "admin", "password": ")" + pw + R"("})", "application/json"},
        {"action=list_accounts&CID=" + cid, "text/plain"},
    };
    tq::net::HttpClient http;  // trusts the test CA (CURL_CA_BUNDLE)
    for (const auto& [body, type] : bodies) {
        tq::net::Request r;
        r.method = "POST";
        r.url = api();
        r.body = body;
        r.headers = {{"Content-Type", type}};
        http.send(r);
    }
    const auto logged = ctrl().requests();
    // The fixture's login plus one entry per body: every request is logged, refused or not.
    ASSERT_EQ(logged.size(), 1u + std::size(bodies));
    for (const auto& r : logged) {
        // Both the raw body as logged and its parsed fields must hold neither the password nor the
        // CID.
        for (const std::string& text : {r.body, r.fields.dump()}) {
            EXPECT_EQ(text.find(pw), std::string::npos) << text;
            EXPECT_EQ(text.find(cid), std::string::npos) << text;
        }
    }
    // The percent-escaped field name is recognised as password, yet the body keeps its own
    // spelling with only the value masked.
    EXPECT_EQ(logged[1].body, "action=login&username=admin&pass%77ord=***");
    // logged[5] is bodies[4], shifted by the login; a body that is not form-encoded is logged only
    // as its byte count.
    EXPECT_EQ(logged[5].body, "(" + std::to_string(bodies[4].first.size()) + " bytes, not form-encoded)");
}

// Runs the standalone fake cloud binary and reads the controller's address and CA file from its
// standard output.
TEST(FakeControllerProcess, ServesTheControllerBesideAzure) {
    auto file = std::filesystem::temp_directory_path() / ("tq-ctrl-estate-" + std::to_string(getpid()) + ".json");
    std::ofstream(file) << tqtest::controllerEstate().dump();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The controller port is not fixed here; the test learns it from the process's output.
    std::vector<std::string> args = {std::string(TQ_BINARY_DIR) + "/tq-fakecloud", "--estate", file.string(),
                                     "--controller-port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end so that fgets sees end of file if the child
    // exits early.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512] = {0};
    std::string second;
    // The controller line is the second line of output; the first is read and skipped.
    if (fgets(line, sizeof line, out) && fgets(line, sizeof line, out)) second = line;
    // "controller listening on https://127.0.0.1:<port>/v1/api (CA file <path>)"
    const std::string prefix = "controller listening on https://";
    ASSERT_TRUE(second.starts_with(prefix)) << second;
    const std::string address = second.substr(prefix.size(), second.find("/v1/api") - prefix.size());
    // Adding 9, the length of "(CA file ", points at the path, which ends at the last ')'.
    const auto caAt = second.find("(CA file ") + 9;
    const std::string ca = second.substr(caAt, second.rfind(')') - caAt);

    setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
    // Reset so the client drops its pooled connections and settings and uses the bundle just set.
    Nimbara::resetForTests();
    const std::string cid = Nimbara::getCid(address, tqtest::kCtrlUser, tqtest::kCtrlPassword);
    EXPECT_EQ(Nimbara::list_attached_spoke("https://" + address + "/v1/api", cid, "transit-gw"),
              (std::set<std::string>{"other-gw"}));
    // Drops the client's connections before the process is stopped.
    tqtest::forgetController();

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(out);
    std::filesystem::remove(file);
    // The process must handle SIGTERM by exiting with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The cloud is restarted with a changed estate, since the estate is given only when the cloud
// starts.
TEST_F(ControllerTest, AttachedSpokesGetTheLearnedRoutesInTheirManagedTables) {
    // rt-new-a holds a route of the customer's; spoke-gw's address comes from its gateway subnet.
    Value estate = tqtest::controllerEstate();
    // resourceGroups[0] is rg-spoke, which holds both route tables and vnet-spoke.
    for (auto& r : estate["subscriptions"][0]["resourceGroups"][0]["resources"]) {
        if (r["name"] == "rt-new-a")
            r["properties"]["routes"] = Value::array(
                {Value{{"name", "to-fw"}, {"properties", {{"addressPrefix", "0.0.0.0/0"}, {"nextHopType", "VirtualAppliance"},
                                                          {"nextHopIpAddress", "10.1.0.4"}}}}});
        if (r["name"] == "vnet-spoke")
            r["properties"]["subnets"].push_back(
                Value{{"name", "nimbara-spoke-gw-subnet"}, {"properties", {{"addressPrefix", "10.9.0.0/25"}}}});
    }
    // The client's connections are dropped before the old cloud stops, as the fixture requires.
    tqtest::forgetController();
    cloud->stop();
    startCloud(estate);
    auto routesOf = [&](const std::string& table) {
        // The cloud's estate is read under its mutex while the server may still be writing to it.
        std::lock_guard guard(cloud->mutex());
        const Value* t = cloud->estate().find(fakecloud::Estate::resourceId(tqtest::kCtrlSub, "rg-spoke",
                                                                          "Microsoft.Network/routeTables", table));
        Value out = Value::array();
        // A table without routes reads as an empty list; each route becomes "name prefix
        // next-hop".
        for (const auto& r : t->value(Value::json_pointer("/properties/routes"), Value::array()))
            out.push_back(r["name"].get<std::string>() + " " + r["properties"]["addressPrefix"].get<std::string>() + " " +
                          r["properties"].value("nextHopIpAddress", ""));
        return out;
    };
    const std::string cid = login();
    Nimbara::attach_spoke_to_transit_gw({api(), cid, "spoke-gw", "transit-gw", {}, "rt-new-a:rg-spoke,rt-new-b:rg-spoke"});
    // What the transit learned from other-gw, not the spoke's own prefixes; the customer's route stays.
    EXPECT_EQ(routesOf("rt-new-a"), (Value{"to-fw 0.0.0.0/0 10.1.0.4", "nimbara-ctrl-10.2.0.0-17 10.2.0.0/17 10.9.0.4"}));
    EXPECT_EQ(routesOf("rt-new-b"), (Value{"nimbara-ctrl-10.2.0.0-17 10.2.0.0/17 10.9.0.4"}));
    // A change of what the transit learned reaches the tables; a detach takes the routes back.
    Nimbara::edit_gw_adv_cidr(api(), cid, "other-gw", "10.2.0.0/17,10.3.0.0/16");
    EXPECT_EQ(routesOf("rt-new-b"), (Value{"nimbara-ctrl-10.2.0.0-17 10.2.0.0/17 10.9.0.4",
                                           "nimbara-ctrl-10.3.0.0-16 10.3.0.0/16 10.9.0.4"}));
    // A CIDR the transit no longer learns leaves the tables; the others stay where they are.
    Nimbara::edit_gw_adv_cidr(api(), cid, "other-gw", "10.3.0.0/16");
    EXPECT_EQ(routesOf("rt-new-a"), (Value{"to-fw 0.0.0.0/0 10.1.0.4", "nimbara-ctrl-10.3.0.0-16 10.3.0.0/16 10.9.0.4"}));
    EXPECT_EQ(routesOf("rt-new-b"), (Value{"nimbara-ctrl-10.3.0.0-16 10.3.0.0/16 10.9.0.4"}));
    // The detach removes every controller route and leaves only the customer's.
    Nimbara::detach_spoke_from_transit_gw(api(), cid, "spoke-gw", "transit-gw");
    EXPECT_EQ(routesOf("rt-new-a"), (Value{"to-fw 0.0.0.0/0 10.1.0.4"}));
    EXPECT_EQ(routesOf("rt-new-b"), Value::array());
}

namespace {

// The controller estate with the spoke's gateway subnet, so that its tables get routes, and
// `customerRoutes` routes of the customer's in rt-new-a.
Value estateWithRoutes(int customerRoutes) {
    Value estate = tqtest::controllerEstate();
    for (auto& r : estate["subscriptions"][0]["resourceGroups"][0]["resources"]) {
        if (r["name"] == "rt-new-a")
            for (int i = 0; i < customerRoutes; ++i)
                r["properties"]["routes"].push_back(
                    Value{{"name", "r" + std::to_string(i)},
                          {"properties", {{"addressPrefix", "172.16." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/32"},
                                          {"nextHopType", "VirtualAppliance"}, {"nextHopIpAddress", "10.1.0.4"}}}});
        if (r["name"] == "vnet-spoke")
            r["properties"]["subnets"].push_back(
                Value{{"name", "nimbara-spoke-gw-subnet"}, {"properties", {{"addressPrefix", "10.9.0.0/25"}}}});
    }
    return estate;
}

}  // namespace

// Azure holds at most 400 routes in a route table: an attach whose learned routes would pass
// that is refused, and neither the controller nor the table changes.
TEST_F(ControllerTest, AChangeThatWouldPassFourHundredRoutesInATableIsRefused) {
    // customerRoutes is the number of routes the table already holds; attached is whether the
    // attach should succeed.
    struct Case {
        int customerRoutes;
        bool attached;
    };
    // One learned route is added: 399 + 1 = 400 fits, while 400 + 1 would be 401 and is refused.
    for (const Case c : {Case{399, true}, Case{400, false}}) {
        SCOPED_TRACE(c.customerRoutes);
        tqtest::forgetController();
        cloud->stop();
        // A fresh cloud for each case, so the first case's attach does not carry into the second.
        startCloud(estateWithRoutes(c.customerRoutes));
        auto table = [&] {
            std::lock_guard guard(cloud->mutex());
            // A copy of the whole table, taken under the lock, so before and after can be
            // compared.
            return *cloud->estate().find(
                fakecloud::Estate::resourceId(tqtest::kCtrlSub, "rg-spoke", "Microsoft.Network/routeTables", "rt-new-a"));
        };
        const Value before = table();
        const std::string cid = login();
        const Value reply = post(api(), Value{{"action", "attach_spoke_to_transit_gw"}, {"CID", cid}, {"spoke_gw", "spoke-gw"},
                                              {"transit_gw", "transit-gw"}, {"route_table_list", "rt-new-a:rg-spoke"}});
        EXPECT_EQ(Nimbara::list_attached_spoke(api(), cid, "transit-gw").count("spoke-gw"), c.attached ? 1u : 0u);
        const Value after = table();
        if (c.attached) {
            EXPECT_EQ(after["properties"]["routes"].size(), 400u);
        } else {
            EXPECT_NE(reasonOf(reply).find("at most 400 routes"), std::string::npos) << reasonOf(reply);
            // A refusal leaves the table exactly as it was, etag included.
            EXPECT_EQ(after, before);
        }
    }
    // Azure itself takes no table of more than 400 routes.
    Value body = estateWithRoutes(401)["subscriptions"][0]["resourceGroups"][0]["resources"][0];
    ASSERT_EQ(body["name"], "rt-new-a");
    body["location"] = "eastus";
    const tq::arm::res::AzureCredential cred(tqtest::kCtrlSub, tqtest::kCtrlTenant, tqtest::kCtrlApp, tqtest::kCtrlSecretEnv);
    // The 401-route body is PUT to rt-new-b through the ARM client, so the limit is checked on
    // Azure's side as well.
    const auto answer = tq::azure::ArmClient::create(cred.getCSC())
                            ->send(tq::azure::HttpMethod::Put,
                                   std::string("/subscriptions/") + tqtest::kCtrlSub +
                                       "/resourceGroups/rg-spoke/providers/Microsoft.Network/routeTables/rt-new-b?api-version=2020-11-01",
                                   body);
    EXPECT_EQ(answer.status, 400);
}

// The controller programs the routes of the tables an attach names: the run's kept listing of
// route tables reads those again (their routes and etag as Azure has them now), and only those.
TEST_F(ControllerTest, AnAttachHasTheKeptRouteTableListingReadTheTablesItNames) {
    // A fresh cloud with the gateway subnet and no customer routes, so the attach writes exactly
    // one route to rt-new-a.
    tqtest::forgetController();
    cloud->stop();
    startCloud(estateWithRoutes(0));
    // In-flight reads from earlier tests are dropped, and the read cache is turned on so kept()
    // returns the run's kept listing.
    tq::azure::ArmClient::forgetInFlightForTests();
    tq::azure::ReadCache::enable(true);
    const tq::arm::res::AzureCredential cred(tqtest::kCtrlSub, tqtest::kCtrlTenant, tqtest::kCtrlApp, tqtest::kCtrlSecretEnv);
    const tq::azure::NetworkManagementClient net(cred.getCSC(), cred.getSubId());
    auto kept = [&] {
        std::map<std::string, Value> out;
        for (const auto& t : net.route_tables().list_all()) out[t["name"].get<std::string>()] = t;
        return out;
    };
    const auto before = kept();
    const std::string cid = login();
    Nimbara::attach_spoke_to_transit_gw({api(), cid, "spoke-gw", "transit-gw", {}, "rt-new-a:rg-spoke"});
    const auto after = kept();
    // After the attach, the kept entry for rt-new-a matches a direct read now, including the
    // learned route.
    EXPECT_EQ(after.at("rt-new-a"), net.route_tables().get("rg-spoke", "rt-new-a"));
    EXPECT_EQ(after.at("rt-new-a")["properties"]["routes"].size(), 1u);
    // A table the attach did not name keeps its earlier listing entry.
    EXPECT_EQ(after.at("rt-new-b"), before.at("rt-new-b"));
    size_t wholeListings = 0;
    // Only one GET of the whole route-table collection reaches the fake, so the second listing
    // came from the cache with rt-new-a read again by itself.
    for (const auto& r : cloud->requests()) wholeListings += r.method == "GET" && r.path.ends_with("/providers/Microsoft.Network/routeTables");
    EXPECT_EQ(wholeListings, 1u);
    tq::azure::ReadCache::enable(false);
}
