// A whole migration rehearsed with the real programs: discovery, the simulated apply, the
// switch-over and its revert, on estates with hub VNets (with and without gateways), a Virtual
// WAN hub connection, VPN and ExpressRoute gateways, shared route tables and two subscriptions.
#include <gtest/gtest.h>

#include "Estates.h"
#include "Rehearsal.h"

namespace rehearsal {
namespace {

TEST(Rehearsal, ForwardThenRevertRestoresTheEstateAndTheController) {
    e2e::Scenario s("rehearsal-wide");
    const Prepared p = prepare(s, wideEstate(), wideYaml());
    ASSERT_FALSE(::testing::Test::HasFailure());
    Stage st(p, "run");
    const Value before = st.cloud->estate();

    const RunResult fwd = st.switchTraffic({});
    EXPECT_EQ(fwd.status, 0) << fwd.out;
    const Value forward = st.cloud->estate();
    e2e::spit("/tmp/reh-fwd.txt", fwd.out); e2e::spit("/tmp/reh-fwd-estate.json", forward.dump(1)); e2e::spit("/tmp/reh-before.json", before.dump(1)); e2e::spit("/tmp/reh-writes.json", st.cloud->writes().dump(1)); std::system(("rm -rf /tmp/reh-acct; cp -r " + st.terraformOutput().string() + " /tmp/reh-acct").c_str());
    e2e::spit(st.dir / "forward-estate.json", forward.dump(1));
    e2e::spit(st.dir / "before-estate.json", before.dump(1));

    const RunResult rev = st.switchTraffic({"--revert"});
    EXPECT_EQ(rev.status, 0) << rev.out;
    const Value after = st.cloud->estate();
    e2e::spit(st.dir / "after-estate.json", after.dump(1));
    EXPECT_EQ(joinLines(estateDifferences(before, after)), "");
}

}  // namespace
}  // namespace rehearsal
