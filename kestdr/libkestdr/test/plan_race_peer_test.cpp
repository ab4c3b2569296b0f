// Steps of a DR plan that meet each other, between two units paired both
// ways with a share plan of "projects" from A to B, through the real tools:
// a sync and a forced failover started at once, at several offsets (the sync
// ends done or failed naming the failover, and no snapshot it took is lost
// between the sites); a receive cut by an outage (the link down, A's
// services stopped) and B's failover meanwhile (B holds nothing of it once
// the failover answered); a test copy across a switchover (listed on both
// sites and cleaned up on the unit that holds it).
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

// What B's receive directories may still hold once a receive is freed (its
// empty directories); a checkpoint of the test's streams is megabytes.
constexpr long long kFreedBytes = 1024 * 1024;

class PlanRace : public PlanPeers {
protected:
    PlanRace() : PlanPeers("drrace") {}

    static bool contains(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }

    std::set<std::string> snapshotsOf(const Unit &unit) {
        std::istringstream listed(on(unit, "ls /volume1/@sharesnap/projects"));
        std::set<std::string> names;
        for (std::string name; std::getline(listed, name);)
            if (!name.empty()) names.insert(name);
        return names;
    }

    long long receivingBytesOnB() {
        const std::string out =
            on(b(), "du -sb /volume1/@sharesnap_receiving 2>/dev/null | cut -f1; true");
        return out.empty() ? 0 : std::stoll(out);
    }

    // Waits until B holds four MiB more of a receive under way than the
    // parent it starts from (B's share, whose files the receive holds from
    // its start).
    void untilBReceives() {
        untilBReceived("B to hold 4 MiB more of the sync than its parent",
                       atLeast(receivingOnB(), "$(( ${base:-0} + 4194304 ))"),
                       "base=$(du -sb /volume1/projects | cut -f1)\n");
    }

    // A sync cut by an outage (cut, then mend) while B fails over.
    void expectCutReceiveFreed(const std::function<void()> &cut,
                               const std::function<void()> &mend) {
        const std::string id = create();
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(waitTask(startSync(id))["state"], "done");
        on(b(),
           "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=4194304 > "
           "/usr/local/kestbtrfsreplica/snapreplica_server.config");
        std::unique_ptr<TidewellTest::HeldBtrfs> held;
        const std::string task = startHeldSync(id, held, 8);
        untilBReceives();
        cut();
        // Held until B failed over: with A's services stopped the transfer
        // itself goes on, and the failover must cut it.
        const Json::Value failedOver = kestdrAnswer(b(), {"plan", "failover", id});
        held->release();
        ASSERT_EQ(failedOver["success"], true) << failedOver;
        EXPECT_LT(receivingBytesOnB(), kFreedBytes)
            << on(b(), "ls -R /volume1/@sharesnap_receiving; true");
        mend();
        const Json::Value ended = waitTask(task);
        EXPECT_EQ(ended["state"], "failed") << ended;
        EXPECT_EQ(ended["result"]["err_code"], kWrongState) << ended;
        const std::string cause = JsonExt::toString(ended["result"]["err_msg"]);
        EXPECT_TRUE(contains(cause, "the sync was cut: the DR site (" + units_.nodeB() + ")"))
            << ended;
        EXPECT_TRUE(contains(cause, "stays pending")) << ended;
        EXPECT_LT(receivingBytesOnB(), kFreedBytes);
    }

    Json::Value kestdrAnswer(const Unit &unit, const std::vector<std::string> &words) {
        return answerOf(kestdr(unit, words));
    }

    // Each snapshot A took is on B or waits in A's pending list.
    void expectNoneLost(const std::string &id, const std::set<std::string> &before,
                        const std::string &round) {
        const std::set<std::string> onB = snapshotsOf(b());
        const std::string pending = kestdr(a(), {"plan", "list_pending_snaps", id}).out;
        for (const std::string &name : snapshotsOf(a())) {
            if (before.count(name) != 0 || onB.count(name) != 0) continue;
            EXPECT_TRUE(contains(pending, name))
                << round << ": snapshot " << name << " is neither on B nor pending:\n"
                << pending;
        }
    }
};

// A sync started on A while B fails over with "forced", at several moments
// of the sync (before its snapshot, about its snapshot, during its
// transfer): the sync is refused or ends failed naming the failover (21),
// or it ended done before the failover cut it; never another failure. No
// snapshot it took is lost: each is on B or pending on A. B holds nothing of
// a cut receive once the failover answered; its undo readies the next round.
TEST_F(PlanRace, ASyncAndAForcedFailoverAtOnceEndAsOneOfThem) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    linkRate("add", "40mbit");
    const useconds_t offsets[] = {0, 100 * 1000, 250 * 1000, 500 * 1000, 1500 * 1000};
    for (size_t round = 0; round < sizeof offsets / sizeof offsets[0]; ++round) {
        const std::string named = "round " + std::to_string(round);
        on(a(), "head -c 12M /dev/urandom > /volume1/projects/r" + std::to_string(round));
        const std::set<std::string> before = snapshotsOf(a());
        Json::Value params(Json::objectValue);
        params["param"] = syncParam();
        auto sync = std::async(std::launch::async, [&] { return plan("sync", id, params); });
        usleep(offsets[round]);
        const Json::Value failedOver = kestdrAnswer(b(), {"plan", "failover", id, "true"});
        const Json::Value started = sync.get();
        ASSERT_EQ(failedOver["success"], true) << named << ": " << failedOver;
        if (started["success"] != true) {
            // The failover came first: the sync's checks saw it.
            EXPECT_EQ(errorCode(started), kWrongState) << named << ": " << started;
            EXPECT_EQ(snapshotsOf(a()), before) << named << ": a refused sync took a snapshot";
        } else {
            const Json::Value ended = waitTask(started["data"]["task_id"].asString());
            if (ended["state"] != "done") {
                EXPECT_EQ(ended["state"], "failed") << named << ": " << ended;
                EXPECT_EQ(ended["result"]["err_code"], kWrongState) << named << ": " << ended;
                EXPECT_TRUE(contains(JsonExt::toString(ended["result"]["err_msg"]),
                                     "the sync was cut: the DR site (" + units_.nodeB() + ")"))
                    << named << ": " << ended;
            }
            // The report says what the task says.
            Json::Value report;
            ASSERT_TRUE(JsonExt::fromString(on(a(), kBin + "kestdr plan sync_info " + id), report));
            EXPECT_EQ(report["err_code"], ended["result"]["err_code"]) << named << ": " << report;
            if (ended["state"] == "failed") {
                EXPECT_TRUE(
                    contains(JsonExt::toString(ended["result"]["err_msg"]), "stays pending"))
                    << named << ": " << ended;
            }
        }
        expectNoneLost(id, before, named);
        EXPECT_LT(receivingBytesOnB(), kFreedBytes) << named;
        const Json::Value undone = kestdrAnswer(b(), {"plan", "undo_failover", id});
        ASSERT_EQ(undone["success"], true) << named << ": " << undone;
        ASSERT_EQ(undone["data"]["main_site_told"], true) << named << ": " << undone;
    }
    // What stayed pending goes with the next sync.
    unlimitLink();
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    EXPECT_TRUE(contains(kestdr(a(), {"plan", "list_pending_snaps", id}).out,
                         "Number of snapshots to send: 0"));
}

// A sync that passed its checks just before B failed over goes on into B's
// refusal (run here past its checks, as the worker runs it): it ends failed
// naming the failover (21), not as a failure of the replica, and its new
// snapshot stays pending; whether A was told of the failover (B failed over
// with "forced" while A answered) or not (the link was down).
TEST_F(PlanRace, ASyncPastItsChecksWhenTheDRSiteFailedOverEndsNamingIt) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const struct {
        const char *road;
        std::vector<std::string> failover;
        std::function<void()> before, after;
    } roads[] = {
        {"told", {"plan", "failover", id, "true"}, [] {}, [] {}},
        {"untold", {"plan", "failover", id}, [&] { cutLink(); }, [&] { restoreLink(); }},
    };
    for (const auto &road : roads) {
        road.before();
        const Json::Value failedOver = kestdrAnswer(b(), road.failover);
        road.after();
        ASSERT_EQ(failedOver["success"], true) << road.road << ": " << failedOver;
        const std::set<std::string> before = snapshotsOf(a());
        const RunResult r = a().sh(std::string(PLAN_DRIVER) + " sync-data " + id);
        EXPECT_EQ(r.status, kWrongState) << road.road << ": " << r.out;
        EXPECT_TRUE(contains(r.out, "the sync was cut: the DR site (" + units_.nodeB() + ")"))
            << road.road << ": " << r.out;
        EXPECT_TRUE(contains(r.out, "stays pending")) << road.road << ": " << r.out;
        std::set<std::string> taken = snapshotsOf(a());
        for (const std::string &name : before) taken.erase(name);
        EXPECT_EQ(taken.size(), 1u) << road.road;
        expectNoneLost(id, before, road.road);
        const Json::Value undone = untilReached([&] {
            return kestdrAnswer(b(), {"plan", "undo_failover", id});
        });
        ASSERT_EQ(undone["success"], true) << road.road << ": " << undone;
    }
}

// A receive under way on B when an outage cuts A off, and B's failover
// meanwhile: once the failover answered, B holds nothing of that receive (no
// checkpoint left for minutes); A's sync ends failed naming the failover
// once A reaches B again.
TEST_F(PlanRace, AReceiveCutByALostLinkIsFreedByTheFailover) {
    expectCutReceiveFreed([&] { cutLink(); }, [&] { restoreLink(); });
}

// The same with A's services stopped (its sender still runs).
TEST_F(PlanRace, AReceiveCutByStoppedServicesIsFreedByTheFailover) {
    expectCutReceiveFreed([&] { stopA(); }, [&] { ASSERT_TRUE(PeerUnits::startHost(a())); });
}

// A test copy made on B stays listed on both sites across a switchover that
// makes B the main site, and B, which holds it, cleans it up; A, which holds
// none, refuses with the code its check gives and says where the copy is.
TEST_F(PlanRace, ATestCopyIsListedAndCleanedWhereItIsAcrossASwitchover) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const std::string version = *snapshotsOf(b()).rbegin();
    ASSERT_EQ(kestdrAnswer(b(), {"plan", "test", id, version, "trial"})["success"], true);
    ASSERT_EQ(startOn(false, "switchover", id)["state"], "done");
    expectMainSite(id, units_.nodeB());
    for (const Unit *unit : {&a(), &b()})
        EXPECT_TRUE(
            contains(on(*unit, kBin + "kestdr plan list_test " + id), "\"target_name\":\"trial\""))
            << unit->name();

    const Json::Value onA = kestdrAnswer(a(), {"plan", "clean_test", id, "true", "trial"});
    EXPECT_EQ(errorCode(onA), kTargetNotFound) << onA;
    EXPECT_TRUE(contains(JsonExt::toString(onA), "cleaned up there")) << onA;
    EXPECT_EQ(check(a(), "can_cleanup_testfailover", id)["error"]["err_code"], kTargetNotFound);
    EXPECT_EQ(check(b(), "can_cleanup_testfailover", id)["success"], true);

    // The DR site's own clean-up ("ds") is not B's now, as its check says.
    const Json::Value dsOnB = kestdrAnswer(b(), {"ds", "clean_test", id, "true", "trial"});
    EXPECT_EQ(errorCode(dsOnB), kWrongRole) << dsOnB;
    EXPECT_EQ(check(b(), "ds_cleanup_test_failover", id)["error"]["err_code"], kWrongRole);
    const Json::Value onB = kestdrAnswer(b(), {"plan", "clean_test", id, "true", "trial"});
    ASSERT_EQ(onB["success"], true) << onB;
    on(b(), "! kest-storage share-show trial >/dev/null 2>&1");
    for (const Unit *unit : {&a(), &b()})
        EXPECT_EQ(on(*unit, kBin + "kestdr plan list_test " + id), "") << unit->name();
}

}  // namespace
