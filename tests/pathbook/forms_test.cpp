#include <gtest/gtest.h>

#include "tq/arm/basekit.h"
#include "tq/arm/pathbook.h"

using tq::Value;
using tq::arm::Common;
using tq::arm::Pathbook;
using tq::arm::Route;

namespace {

class PathbookForms : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Common::REGION;
        Common::REGION = Value{{"uksouth", "UK South"}, {"westeurope", "West Europe"}};
    }
    void TearDown() override { Common::REGION = saved_; }

    // The model of the worked example: rt-web of vnet-a, tagged owner = net-team, subnet-group use only.
    static Pathbook exampleModel() {
        Pathbook pb("rt-web", Value{{"owner", "net-team"}}, "vnet-a", "snet-1", std::nullopt);
        pb.setSubnetGroupUseOnly();
        pb.setRegion("uksouth");
        return pb;
    }

private:
    Value saved_;
};

// A sink that fails on the n-th write, like a full disk.
struct FailingSink : tq::hcl::LineSink {
    explicit FailingSink(int failAt) : failAt(failAt) {}
    void write(const std::string& line) override {
        if (++writes == failAt) throw std::runtime_error("disk full");
        lines.push_back(line);
    }
    int failAt;
    int writes = 0;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(PathbookForms, WorkedExampleMapEntry) {
    Pathbook pb = exampleModel();
    tq::hcl::LineCollector out;
    pb.toHcl(out, 4);
    const std::vector<std::string> expected = {
        "    \"nimbara-rt-web\" = {\n",
        "      Main                    = \"False\"\n",
        "      ctrl_managed            = \"True\"\n",
        "      subnet_group_use_only   = \"True\"\n",
        "      region                  = \"UK South\"\n",
        "      disable_bgp_propagation = true\n",
        "      routes = {\n",
        "      }\n",
        "      tags = {\n",
        "        \"owner\"  = \"net-team\"\n",
        "        \"Name\"   = \"nimbara-rt-web\"\n",
        "        \"Org_RT\" = \"org_rt-web\"\n",
        "        \"vnet\"   = \"vnet-a\"\n",
        "      }\n",
        "    }\n",
    };
    EXPECT_EQ(out.lines, expected);  // one write per line

    pb.setMain(true);
    tq::hcl::LineCollector main;
    pb.toHcl(main, 4);
    EXPECT_EQ(main.lines[1], "      Main                    = \"True\"\n");
    EXPECT_EQ(main.lines[0], expected[0]);
}

TEST_F(PathbookForms, EntryWithRoutesAtIndentZero) {
    Pathbook pb("rt-app", nullptr, "vnet-b", "snet-2", std::nullopt);
    pb.setRegion("westeurope");
    pb.setDisableBgpPropagation(false);
    pb.addAdditonalTags(Value::array({Value{{"Key", "team"}, {"Value", "say \"hi\" \\ ${x}"}}}));
    pb.add(std::make_shared<Route>("10.1.0.0/16", "10.0.0.4", "VirtualAppliance"));
    pb.add(Route::DefaultNoneRoute());

    tq::hcl::LineCollector out;
    pb.toHcl(out, 0);
    EXPECT_EQ(out.text(),
              "\"nimbara-rt-app\" = {\n"
              "  Main                    = \"False\"\n"
              "  ctrl_managed            = \"True\"\n"
              "  region                  = \"West Europe\"\n"
              "  disable_bgp_propagation = false\n"
              "  routes = {\n"
              "    \"route_1\" = {\n"
              "      address_prefix         = \"10.1.0.0/16\"\n"
              "      next_hop_type          = \"VirtualAppliance\"\n"
              "      next_hop_in_ip_address = \"10.0.0.4\"\n"
              "    }\n"
              "    \"route_2\" = {\n"
              "      address_prefix = \"0.0.0.0/0\"\n"
              "      next_hop_type  = \"None\"\n"
              "    }\n"
              "  }\n"
              "  tags = {\n"
              "    \"Name\"   = \"nimbara-rt-app\"\n"
              "    \"Org_RT\" = \"org_rt-app\"\n"
              "    \"vnet\"   = \"vnet-b\"\n"
              "    \"team\"   = \"say \\\"hi\\\" \\\\ $${x}\"\n"
              "  }\n"
              "}\n");
    for (const auto& line : out.lines) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
}

TEST_F(PathbookForms, NothingIsWrittenWhenALookupFails) {
    Pathbook noRegion("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
    tq::hcl::LineCollector out;
    EXPECT_THROW(noRegion.toHcl(out, 4), tq::KeyError);
    EXPECT_THROW(noRegion.toDict(), tq::KeyError);
    EXPECT_TRUE(out.lines.empty());

    Pathbook unknownRegion("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
    unknownRegion.setRegion("marsnorth");
    EXPECT_THROW(unknownRegion.toHcl(out, 4), tq::KeyError);
    EXPECT_TRUE(out.lines.empty());
}

TEST_F(PathbookForms, SinkFailurePassesToTheCaller) {
    Pathbook pb = exampleModel();
    FailingSink sink(3);
    EXPECT_THROW(pb.toHcl(sink, 0), std::runtime_error);
    EXPECT_EQ(sink.lines.size(), 2u);
}

TEST_F(PathbookForms, Dictionary) {
    Pathbook pb = exampleModel();
    pb.add(std::make_shared<Route>("10.1.0.0/16", "10.0.0.4", "VirtualAppliance"));
    const Value d = pb.toDict();
    const Value expected = {
        {"Main", "False"},
        {"ctrl_managed", true},
        {"region", "uksouth"},
        {"disable_bgp_propagation", true},
        {"routes",
         {{"route_1",
           {{"address_prefix", "10.1.0.0/16"}, {"next_hop_type", "VirtualAppliance"}, {"next_hop_in_ip_address", "10.0.0.4"}}}}},
        {"tags", {{"owner", "net-team"}, {"Name", "nimbara-rt-web"}, {"Org_RT", "org_rt-web"}, {"vnet", "vnet-a"}}},
    };
    EXPECT_EQ(d, expected);
    EXPECT_EQ(d.dump(), expected.dump());  // key order too
}

TEST_F(PathbookForms, SetMain) {
    // A model named by the bare prefix becomes the main table, in the Name tag's place.
    Pathbook pb("rt-a", Value{{"env", "prod"}, {"Name", ""}}, "vnet-a", "snet-1", std::nullopt);
    ASSERT_EQ(pb.getName(), "nimbara-");
    pb.setMain(true);
    EXPECT_EQ(pb.getMain(), "True");
    EXPECT_EQ(pb.getName(), "nimbara-main");
    EXPECT_EQ(std::next(pb.getTags().begin()).key(), "Name");
    pb.setMain(true);
    EXPECT_EQ(pb.getName(), "nimbara-main");
    pb.setMain(false);
    EXPECT_EQ(pb.getMain(), "False");
    EXPECT_EQ(pb.getName(), "nimbara-main");

    Pathbook named = exampleModel();
    named.setMain(true);
    EXPECT_EQ(named.getMain(), "True");
    EXPECT_EQ(named.getName(), "nimbara-rt-web");
}
