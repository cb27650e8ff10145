// Resource Graph pages as Azure cuts them: rows of a query without a sort order come in no fixed
// order, so reading its pages one after the other repeats some rows and misses others; a query
// sorted on a unique key gives every row once.
#include <algorithm>

#include "CloudFixture.h"
#include "tq/arm/scoutkit/graph_index.h"
#include "tq/azure/ResourceGraphClient.h"

using namespace tq::azure;
using tq::Value;
using tqtest::CloudTest;

TEST_F(CloudTest, PagesOfAnUnsortedQueryRepeatAndMissRowsWhileASortedQueryGivesEachOnce) {
    {
        std::lock_guard g(cloud->mutex());
        for (int i = 0; i < 8; ++i) {
            const std::string subnet = "/subscriptions/" + std::string(tqtest::kSub) +
                                       "/resourceGroups/rg (prod)/providers/Microsoft.Network/virtualNetworks/vnet-prod/subnets/s" +
                                       std::to_string(i);
            cloud->estate().addResource(
                tqtest::kSub, "rg (prod)", "westus",
                Value{{"type", "Microsoft.Network/networkInterfaces"},
                      {"name", "nic-" + std::to_string(i)},
                      {"tags", {{"Nimbara-Created-Resource", "yes"}}},
                      {"properties", {{"ipConfigurations", Value::array({Value{{"name", "ipc"}, {"properties", {{"subnet", {{"id", subnet}}}}}}})}}}});
        }
    }
    cloud->options().graphPageSize = 3;
    const std::string sorted = tq::arm::scoutkit::kAllTaggedNicsQuery;
    ASSERT_NE(sorted.find(" | order by id asc"), std::string::npos);
    const std::string unsorted = sorted.substr(0, sorted.find(" | order by"));

    ResourceGraphClient graph(cred->getCSC());
    // Page after page, as a client that trusts the pages would read them.
    auto pageByPage = [&](const std::string& query) {
        std::vector<std::string> ids;
        std::string token;
        do {
            const QueryResponse page = graph.resources({{tqtest::kSub}, query, {"objectArray"}}, token);
            for (const auto& row : page.data) ids.push_back(row["id"].get<std::string>());
            token = page.skip_token;
        } while (!token.empty());
        return ids;
    };
    std::vector<std::string> every = pageByPage(sorted);
    ASSERT_EQ(every.size(), 10u);
    EXPECT_TRUE(std::is_sorted(every.begin(), every.end()));
    EXPECT_EQ(std::adjacent_find(every.begin(), every.end()), every.end());  // no row twice

    std::vector<std::string> unsortedIds = pageByPage(unsorted);
    EXPECT_EQ(unsortedIds.size(), 10u);
    std::sort(unsortedIds.begin(), unsortedIds.end());
    EXPECT_NE(unsortedIds, every);  // as many rows, but some twice and others never

    // Reading every page is refused for a query without a sort order, and exact with one.
    EXPECT_THROW(graph.resourcesAllPages({{tqtest::kSub}, unsorted, {"objectArray"}}), tq::ValueError);
    std::vector<std::string> all;
    for (const auto& row : graph.resourcesAllPages({{tqtest::kSub}, sorted, {"objectArray"}}).data)
        all.push_back(row["id"].get<std::string>());
    EXPECT_EQ(all, every);
}
