// A share plan between two units whose link is a poor wide-area link, as to
// many DR sites (profile W: 400 ms +- 40 ms each way, 3 % loss, 2 Mbit/s),
// every setting of the product at its default, through kestdr as an
// administrator runs it: the plan is created over that link, its sync of a
// share of about 1 MB ends done with nothing left pending, and its
// switchover ends done, leaving B's copy writable and equal to A's.
#include <memory>
#include <string>
#include <vector>

#include "plan_peers.h"
#include "support/slow_link.h"
#include "support/text_lines.h"

namespace {

using namespace PlanPeerTest;
using TidewellTest::SlowLink;

class PlanOnASlowLink : public PlanPeers {
protected:
    PlanOnASlowLink() : PlanPeers("drplan-slow") {}

    // The units are paired on the fast link (credentials are the units'
    // set-up, not what a DR site's link carries every day); everything of
    // the plan goes over the slow one.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUpPaired(why)) << why;
        on(a(), "head -c 1000K /dev/urandom > /volume1/projects/big");
        link_ = std::make_unique<SlowLink>(a(), PeerUnits::kAddrA, b(), PeerUnits::kAddrB,
                                           TidewellTest::kLinkW);
        ASSERT_TRUE(link_->ok()) << link_->why();
    }

    // A kestdr action that answers a task, and the task once it ended.
    Json::Value runTask(const Unit &unit, const std::vector<std::string> &words) {
        const RunResult r = kestdr(unit, words);
        const Json::Value answer = answerOf(r);
        EXPECT_EQ(answer["success"], true) << r.out;
        const std::string task = answer["data"]["task_id"].asString();
        return task.empty() ? answer : waitTask(task, &unit == &b());
    }

    std::unique_ptr<SlowLink> link_;
};

TEST_F(PlanOnASlowLink, SyncAndSwitchoverEndDone) {
    const RunResult created =
        kestdr(a(), {"plan", "create", "kestdr", "share", "projects", units_.nodeB(), "/volume1",
                     units_.credB(), units_.credA()});
    const std::string id = answerOf(created)["data"]["plan_id"].asString();
    ASSERT_FALSE(id.empty()) << created.out << link_->logs();

    // A sync that fails does not stop the test: the switchover that follows
    // sends what is pending itself, and shows what it meets as well.
    const Json::Value synced = runTask(a(), {"plan", "sync", id});
    EXPECT_EQ(synced["state"], "done") << synced;
    if (synced["state"] == "done") {
        const std::string snapshot = synced["result"]["snapshots"][0].asString();
        ASSERT_FALSE(snapshot.empty()) << synced;
        on(b(), "test -d /volume1/@sharesnap/projects/" + quoted(snapshot));
        const RunResult pending = kestdr(a(), {"plan", "list_pending_snaps", id});
        EXPECT_EQ(TidewellTest::linesOf(pending.out).at(0), "Number of snapshots to send: 0")
            << pending.out;
    }

    const Json::Value switched = runTask(a(), {"plan", "so", id});
    EXPECT_EQ(switched["state"], "done") << switched;
    if (switched["state"] == "done") {
        EXPECT_TRUE(writable(b()));
        EXPECT_FALSE(writable(a()));
        EXPECT_EQ(sums(a(), "/volume1/projects"), sums(b(), "/volume1/projects"));
    }
    if (HasFailure()) ADD_FAILURE() << link_->logs();
}

}  // namespace
