// kestsharereplica between two units whose link is a poor wide-area link
// (profile W: 400 ms +- 40 ms each way, 3 % loss, 2 Mbit/s), every setting
// of the product at its default: an incremental send reaches "Finish".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "share_tool_steps.h"
#include "support/peer_units.h"
#include "support/slow_link.h"

namespace {

using namespace ShareToolSteps;
using TidewellTest::PeerUnits;
using TidewellTest::SlowLink;

// The replica is made and its first snapshot sent on the fast link: the
// full send would only add minutes of data to what the test is about, the
// steps of a send on a slow link, which the incremental takes all of.
TEST(ShareToolOnASlowLink, AnIncrementalSendReachesFinish) {
    PeerUnits units("share-slow");
    std::string why;
    ASSERT_TRUE(units.setUp(why)) << why;
    const Unit &a = units.a(), &b = units.b();
    on(a,
       "kest-storage share-create src volume1\n"
       "seq 1 5000 > /volume1/src/f1\nhead -c 200K /dev/urandom > /volume1/src/first\n"
       "kest-storage snap-take share src S1");
    const std::string id = createdId(tool(a, "-c -s src -d dst -v /volume1 -i " + units.nodeB()));
    ASSERT_EQ(id.size(), 36u);
    ASSERT_EQ(tool(a, "-S " + id + " -s S1 -i " + PeerUnits::kAddrB).status, 0);
    expectFinished(a, id);

    on(a,
       "head -c 200K /dev/urandom > /volume1/src/second\necho more >> /volume1/src/f1\n"
       "kest-storage snap-take share src S2");
    SlowLink link(a, PeerUnits::kAddrA, b, PeerUnits::kAddrB, TidewellTest::kLinkW);
    ASSERT_TRUE(link.ok()) << link.why();
    const RunResult started = tool(a, "-S " + id + " -s S2 -i " + PeerUnits::kAddrB);
    EXPECT_EQ(started.out, "Start to send snap: S2\n");
    ASSERT_EQ(started.status, 0);
    expectFinished(a, id);
    expectSameFiles(a, "/volume1/@sharesnap/src/S2", b, "/volume1/dst");
    if (HasFailure()) ADD_FAILURE() << link.logs();
}

}  // namespace
