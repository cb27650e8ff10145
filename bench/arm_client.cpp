// bench_arm_client [N]: N subscription-wide list calls against the in-process fake cloud.
// Reports requests sent, TCP connections opened and the time per request; one kept-alive
// connection must serve every call (exit status 1 otherwise).
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "fakecloud/FakeCloud.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/net/HttpClient.h"

// Builds a one-group estate of 50 route tables, serves it from the fake cloud in this process,
// then lists every route table `calls` times through one client and compares the shared HTTP
// client's counters before and after.
int main(int argc, char** argv) {
    // A non-numeric argument gives atoi 0, so no list call is made.
    const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
    tq::Value estate = tq::Value::parse(R"({"principals": [{"tenantId": "t", "clientId": "c", "secret": "bench"}],
        "subscriptions": [{"subscriptionId": "s", "resourceGroups": [{"name": "rg", "location": "eastus", "resources": []}]}]})");
    // Each list answer then carries 50 items, so `items` grows by 50 per call.
    for (int i = 0; i < 50; ++i) {
        tq::Value rt = tq::Value::object();
        rt["type"] = "Microsoft.Network/routeTables";
        rt["name"] = "rt-" + std::to_string(i);
        rt["properties"] = tq::Value::parse(R"({"routes": [{"name": "r", "properties": {"addressPrefix": "0.0.0.0/0", "nextHopType": "Internet"}}]})");
        estate["subscriptions"][0]["resourceGroups"][0]["resources"].push_back(rt);
    }
    fakecloud::FakeCloud cloud(estate);
    cloud.start();
    cloud.pointAzureHere();
    // Set before the credential is built: the credential is given this variable's name, and its
    // value matches the principal's secret in the estate.
    setenv("TQ_BENCH_SECRET", "bench", 1);

    tq::arm::res::AzureCredential cred("s", "t", "c", "TQ_BENCH_SECRET");
    tq::azure::NetworkManagementClient net(cred.getCSC(), cred.getSubId());
    auto& http = *tq::net::HttpClient::shared();
    // Only the differences count, so the loop's requests and connections are measured, including
    // the token request.
    auto before = http.stats();
    auto start = std::chrono::steady_clock::now();
    size_t items = 0;
    for (int i = 0; i < calls; ++i) items += net.route_tables().list_all().size();
    auto elapsed = std::chrono::steady_clock::now() - start;
    auto after = http.stats();

    long requests = after.requests - before.requests;
    long connections = after.connections - before.connections;
    // A run with no request divides by 1, not 0.
    double usPerRequest =
        std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(requests ? requests : 1);
    std::cout << "list calls:          " << calls << " (" << items << " items)\n"
              << "requests:            " << requests << " (token included)\n"
              << "connections opened:  " << connections << "\n"
              << "time per request:    " << usPerRequest << " us\n";
    cloud.stop();
    // Zero connections also fails, as does a second one opened when one kept-alive connection
    // should have served every call.
    if (connections != 1) {
        std::cout << "FAIL: expected one connection to serve every call\n";
        return 1;
    }
    return 0;
}
