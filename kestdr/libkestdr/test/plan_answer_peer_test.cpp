// What a check of a DR plan answers is what its operation meets, on either
// site, between two units paired both ways with a share plan of "projects"
// from A to B, through the real tools (kestdr, kestdrchecker): with the
// other site out of reach (the link cut, a site's host stopped) each step is
// refused at once with its check's code, nothing taken and nothing pending;
// on the site where a step does not run its check and the step answer alike,
// naming the site that runs it, also after a forced failover; a sync that
// the DR site's failover cut off while the link was down ends failed, naming
// the failover, soon after the link is back. A delete and an import wait for
// the other site's sync and a delete takes its whole half; an export needs the
// DR site and takes a failed export's snapshot back; an unforced failover
// waits while the main site answers, even with an error; promote and demote
// answer as their checks and leave one writable copy.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

class PlanAnswer : public PlanPeers {
protected:
    PlanAnswer() : PlanPeers("dranswer") {}

    // The answer kestdr printed in a piece of its output.
    static Json::Value answerIn(const std::string &out) {
        return jsonBetween(out, "resp:\n", "cost time: ");
    }

    static int checkCode(const Json::Value &v) {
        return v["success"] == true ? kOk : v["error"]["err_code"].asInt();
    }

    // The code kestdr's answer carries (0 for a success).
    int answered(const Unit &unit, const std::vector<std::string> &words) {
        const RunResult r = kestdr(unit, words);
        const Json::Value v = answerOf(r);
        EXPECT_EQ(r.status, v["success"] == true ? 0 : 254) << r.out;
        return v["success"] == true ? kOk : errorCode(v);
    }

    // The cause an answer of kestdr gives.
    std::string causeOf(const Unit &unit, const std::vector<std::string> &words) {
        const Json::Value msg = answerOf(kestdr(unit, words))["error"]["data"]["err_msg"];
        return msg.isString() ? msg.asString() : JsonExt::toString(msg);
    }

    std::string snapshotsOf(const Unit &unit) {
        return on(unit, "ls /volume1/@sharesnap/projects");
    }

    // The code and cause of an operation that kestdr runs itself (a delete,
    // promote, demote): 0 and null after a success.
    std::pair<int, Json::Value> ranOn(const Unit &unit, const std::vector<std::string> &words) {
        const Json::Value err = operationErrOf(kestdr(unit, words));
        return {err["err_code"].asInt(), err["err_msg"]};
    }

    // A sync of 48 MiB held under way (by `held`, which the test releases)
    // once B received 4 MiB.
    std::string startReceivedSync(const std::string &id,
                                  std::unique_ptr<TidewellTest::HeldBtrfs> &held) {
        const std::string task = startHeldSync(id, held, 8);
        untilBReceived("B to hold 4 MiB of the sync", atLeast(receivingOnB(), "4194304"));
        return task;
    }

    // A plan check (as the web API, kestdr and kestdrchecker ask it) and its
    // step answer alike: the code, and the cause where given.
    void expectAlike(const Unit &unit, const std::string &id, const char *checkWord,
                     const char *canWord, const std::vector<std::string> &step, int code,
                     const std::string &named = std::string()) {
        const Json::Value checked = check(unit, checkWord, id);
        EXPECT_EQ(checkCode(checked), code) << unit.name() << " " << checkWord << ": " << checked;
        EXPECT_EQ(answered(unit, {"plan", canWord, id}), code) << unit.name() << " " << canWord;
        EXPECT_EQ(answered(unit, step), code) << unit.name() << " " << step[1];
        if (named.empty()) return;
        const std::string cause = checked["error"]["err_msg"]["msg"].asString();
        EXPECT_NE(cause.find(named), std::string::npos) << checkWord << ": " << checked;
        EXPECT_EQ(causeOf(unit, step), cause) << unit.name() << " " << step[1];
    }
};

// The link cut: A's sync and switchover are refused at once with the code
// of their checks, having taken no snapshot and left nothing pending; B
// fails over meanwhile, and its reprotect and failback, which need A, are
// refused as their checks say. Then B's host stopped: A, never told of B's
// failover, answers neither its status check nor its sync with success; once
// B answers again, both say that B failed over.
TEST_F(PlanAnswer, AnOutageRefusesEachStepAtOnceWithItsChecksCode) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const std::string taken = snapshotsOf(a());

    cutLink();
    expectAlike(a(), id, "can_sync", "can_sync", {"plan", "sync", id}, kPeerUnreachable);
    EXPECT_NE(causeOf(a(), {"plan", "sync", id}).find("does not answer"), std::string::npos);
    // B's failover is its own: whether it failed over is B's to say alone.
    EXPECT_EQ(checkCode(check(b(), "status_not_failover", id)), kOk);
    expectAlike(a(), id, "can_switchover", "can_so", {"plan", "so", id}, kPeerUnreachable);
    for (const char *word : {"ms_sync", "ms_switchover", "status_not_failover", "plan_existed"})
        EXPECT_EQ(checkCode(check(a(), word, id)), kPeerUnreachable) << word;
    EXPECT_EQ(snapshotsOf(a()), taken);
    EXPECT_EQ(kestdr(a(), {"plan", "list_pending_snaps", id}).status, 1);

    ASSERT_EQ(answered(b(), {"plan", "failover", id}), kOk);
    EXPECT_EQ(checkCode(check(b(), "can_reprotect_drsite", id)), kPeerUnreachable);
    EXPECT_EQ(answered(b(), {"plan", "reprotect", id, units_.nodeB()}), kPeerUnreachable);
    EXPECT_EQ(answered(b(), {"plan", "failback", id, "back"}), kPeerUnreachable);
    const RunResult both = kestdr(b(), {"plan", "can_reprotect", id});
    const size_t dr = both.out.find("check dr site: [" + units_.nodeB() + "]");
    ASSERT_NE(dr, std::string::npos) << both.out;
    EXPECT_EQ(errorCode(answerIn(both.out.substr(dr))), kPeerUnreachable) << both.out;
    EXPECT_TRUE(writable(b()));

    restoreLink();
    PeerUnits::stopHost(b());
    EXPECT_EQ(checkCode(check(a(), "status_not_failover", id)), kPeerUnreachable);
    EXPECT_EQ(answered(a(), {"plan", "sync", id}), kPeerUnreachable);
    ASSERT_TRUE(PeerUnits::startHost(b()));
    expectAlike(a(), id, "status_not_failover", "can_sync", {"plan", "sync", id}, kWrongState,
                "the DR site failed over");
    EXPECT_EQ(snapshotsOf(a()), taken);
}

// On the DR site, a sync and a switchover are the main site's: their checks
// and the steps answer alike, naming A; on A, a failover is B's. After a
// forced failover the same holds, a reprotect is B's and refused on A with
// the code A's reprotect check gives; an undo whose return fails after it
// kept what B wrote names the kept snapshot.
TEST_F(PlanAnswer, EachSiteAnswersAsItsStepsDoAlsoAfterAForcedFailover) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    const Json::Value first = waitTask(startSync(id));
    ASSERT_EQ(first["state"], "done") << first;
    const std::string synced = first["result"]["snapshots"][0].asString();

    expectAlike(b(), id, "can_sync", "can_sync", {"plan", "sync", id}, kWrongRole, units_.nodeA());
    expectAlike(b(), id, "can_switchover", "can_so", {"plan", "so", id}, kWrongRole,
                units_.nodeA());
    expectAlike(a(), id, "can_failover", "can_failover", {"plan", "failover", id}, kWrongRole,
                units_.nodeB());

    ASSERT_EQ(answered(b(), {"plan", "failover", id, "true"}), kOk);
    expectAlike(b(), id, "can_sync", "can_sync", {"plan", "sync", id}, kWrongRole, "reprotect");
    expectAlike(b(), id, "can_switchover", "can_so", {"plan", "so", id}, kWrongRole, "reprotect");
    expectAlike(a(), id, "can_sync", "can_sync", {"plan", "sync", id}, kWrongState,
                "the DR site failed over");

    // A's reprotect check names B, and A's reprotect is refused alike,
    // whichever new main site it is asked for.
    const RunResult both = kestdr(a(), {"plan", "can_reprotect", id});
    const size_t dr = both.out.find("check dr site: [" + units_.nodeB() + "]");
    ASSERT_NE(dr, std::string::npos) << both.out;
    const Json::Value mainSite = answerIn(both.out.substr(0, dr));
    EXPECT_EQ(errorCode(mainSite), kWrongRole) << both.out;
    EXPECT_NE(mainSite["error"]["data"]["err_msg"]["msg"].asString().find(units_.nodeB()),
              std::string::npos)
        << both.out;
    EXPECT_EQ(answerIn(both.out.substr(dr))["success"], true) << both.out;
    for (const std::string &node : {units_.nodeA(), units_.nodeB()})
        EXPECT_EQ(answered(a(), {"plan", "reprotect", id, node}), kWrongRole) << node;

    // B wrote; the snapshot the undo returns to is gone: the undo fails
    // after it kept what B wrote, and names what it kept.
    on(b(),
       "echo during > /volume1/projects/during\n"
       "btrfs subvolume delete /volume1/@sharesnap/projects/" +
           synced + " >/dev/null");
    const Json::Value undo = answerOf(kestdr(b(), {"plan", "undo_failover", id}));
    ASSERT_NE(undo["success"], true) << undo;
    const std::string kept = undo["error"]["data"]["err_msg"]["kept_snapshot"].asString();
    EXPECT_EQ(kept.rfind("before-undo-failover-" + id + "-", 0), 0u) << undo;
    on(b(), "grep -q during " + quoted("/volume1/@sharesnap/projects/" + kept + "/during"));
}

// A sync under way when the link goes down while B fails over: once the
// link is back it ends failed within seconds, naming the failover, and its
// snapshot stays pending.
TEST_F(PlanAnswer, ASyncCutByALostLinkWhileTheDRSiteFailsOverEndsNamingIt) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    std::unique_ptr<TidewellTest::HeldBtrfs> held;
    const std::string task = startReceivedSync(id, held);
    cutLink();
    ASSERT_EQ(answered(b(), {"plan", "failover", id}), kOk);
    restoreLink();
    held->release();
    const auto back = std::chrono::steady_clock::now();
    const Json::Value ended = waitTask(task);
    const auto took = std::chrono::steady_clock::now() - back;
    EXPECT_EQ(ended["state"], "failed") << ended;
    EXPECT_EQ(ended["result"]["err_code"], kWrongState) << ended;
    const std::string cause = JsonExt::toString(ended["result"]["err_msg"]);
    EXPECT_NE(cause.find("failed over"), std::string::npos) << ended;
    EXPECT_NE(cause.find("stays pending"), std::string::npos) << ended;
    // Its few looks at B come seconds apart: well within a minute.
    EXPECT_LT(took, std::chrono::seconds(60)) << ended;
}

// While A syncs, B's delete and import (whose own rows show nothing
// running) are refused as their checks are, naming the sync; once it ended,
// B's delete takes both halves, the test copy B made and what the receives
// kept on B.
TEST_F(PlanAnswer, ADeleteAndAnImportWaitForTheOtherSitesSyncAndADeleteLeavesNothing) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    const Json::Value first = waitTask(startSync(id));
    ASSERT_EQ(first["state"], "done") << first;
    const std::string synced = first["result"]["snapshots"][0].asString();
    ASSERT_EQ(answered(b(), {"plan", "test", id, synced, "trial"}), kOk);
    // An export file on A (B's import below waits for the sync before it
    // reads any file).
    on(a(), "kest-storage share-create exports volume1");
    const std::string file = "/volume1/exports/answer.exp";
    const Json::Value exported =
        waitTask(answerOf(kestdr(a(), {"plan", "export", id, file}))["data"]["task_id"].asString());
    ASSERT_EQ(exported["state"], "done") << exported;

    // B keeps a checkpoint of a receive every 4 MiB.
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=4194304 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    std::unique_ptr<TidewellTest::HeldBtrfs> held;
    const std::string task = startReceivedSync(id, held);
    for (const char *word : {"can_delete", "site_delete", "op_not_running"}) {
        const Json::Value v = check(b(), word, id);
        EXPECT_EQ(checkCode(v), kPlanBusy) << word << ": " << v;
        EXPECT_NE(JsonExt::toString(v).find("sync"), std::string::npos) << word << ": " << v;
    }
    EXPECT_EQ(answered(b(), {"plan", "can_delete", id}), kPlanBusy);
    const auto refused = ranOn(b(), {"plan", "delete", id});
    EXPECT_EQ(refused.first, kPlanBusy) << refused.second;
    EXPECT_NE(refused.second.asString().find("sync"), std::string::npos) << refused.second;
    // The import meets the receive of that sync: its checks say so first.
    EXPECT_EQ(checkCode(check(b(), "ds_import", id)), kPlanBusy);
    EXPECT_EQ(answered(b(), {"plan", "can_import", id}), kPlanBusy);
    EXPECT_EQ(answered(b(), {"plan", "import", id, file}), kPlanBusy);

    // The sync stopped, B keeps its checkpoint; B's delete (with the data)
    // takes that too: nothing of the plan stays on B.
    ASSERT_EQ(answerOf(kestdr(a(), {"plan", "stop", id}))["success"], true);
    held->release();
    ASSERT_EQ(waitTask(task)["state"], "stopped");
    ASSERT_NE(on(b(), "ls -A /volume1/@sharesnap_receiving"), "");
    const RunResult r = kestdr(b(), {"plan", "delete", id, "true"});
    const Json::Value deleted = operationRespOf(r);
    EXPECT_EQ(deleted["remote_deleted"], true) << r.out;
    EXPECT_EQ(deleted["tests_deleted"][0], "trial") << r.out;
    EXPECT_NE(b().sh("kest-storage share-show trial").status, 0);
    EXPECT_EQ(on(b(), "ls -A /volume1/@sharesnap_receiving; btrfs subvolume list /volume1"), "");
    EXPECT_EQ(errorCode(plan("get", id)), kPlanNotFound);
}

// An export needs the DR site: with the link cut, B's host stopped and B
// failed over, its checks and the export answer alike, taking no snapshot;
// an export that fails once under way takes its snapshot back. An import of
// a missing or empty file says so before anything starts.
TEST_F(PlanAnswer, AnExportNeedsTheDRSiteAndAFailedOneLeavesNoSnapshot) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const std::string taken = snapshotsOf(a());

    cutLink();
    expectAlike(a(), id, "ms_export", "can_export", {"plan", "export", id, "/tmp/cut.exp"},
                kPeerUnreachable);
    restoreLink();
    PeerUnits::stopHost(b());
    expectAlike(a(), id, "ms_export", "can_export", {"plan", "export", id, "/tmp/stop.exp"},
                kPeerUnreachable);
    ASSERT_TRUE(PeerUnits::startHost(b()));
    EXPECT_EQ(snapshotsOf(a()), taken);

    // Written where it does not fit (a shared folder held to 256 KiB by a
    // quota; a file system mounted in one is no place for a plan's file):
    // the export fails under way.
    on(a(),
       "head -c 2M /dev/urandom > /volume1/projects/more\n"
       "kest-storage share-create exports volume1\n"
       "/usr/bin/btrfs quota enable /volume1 && /usr/bin/btrfs qgroup limit 256k "
       "/volume1/exports");
    const Json::Value full =
        waitTask(untilReached([&] {
                     return answerOf(kestdr(a(), {"plan", "export", id, "/volume1/exports/x.exp"}));
                 })["data"]["task_id"]
                     .asString());
    on(a(), "/usr/bin/btrfs quota disable /volume1");
    EXPECT_EQ(full["state"], "failed") << full;
    EXPECT_FALSE(full["result"]["snapshot_dropped"].asString().empty()) << full;
    EXPECT_EQ(snapshotsOf(a()), taken);

    on(b(), "kest-storage share-create in volume1 && : > /volume1/in/empty.exp");
    for (const std::string path : {"/volume1/in/none.exp", "/volume1/in/empty.exp"}) {
        EXPECT_EQ(answered(b(), {"plan", "import", id, path}), kFileError) << path;
        EXPECT_NE(causeOf(b(), {"plan", "import", id, path}).find(path), std::string::npos);
    }

    ASSERT_EQ(answered(b(), {"plan", "failover", id, "true"}), kOk);
    expectAlike(a(), id, "ms_export", "can_export", {"plan", "export", id, "/tmp/fo.exp"},
                kWrongState, "the DR site failed over");
    EXPECT_EQ(snapshotsOf(a()), taken);
}

// A main site that answers with an error (here its DR plan APIs are gone
// and it answers "no such API", as it answers a refused credential with its
// code) is there: an unforced failover and its checks are refused alike,
// naming the answer, and B's copy stays read-only; a forced one goes.
TEST_F(PlanAnswer, AFailoverWaitsWhileTheMainSiteAnswersEvenWithAnError) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const std::string apis = "/var/packages/Tidewell/target/webapi/KEST.DR.{Plan,Site}.api";
    on(a(), "for f in " + apis + "; do mv $f $f.off; done");
    expectAlike(b(), id, "can_failover", "can_failover", {"plan", "failover", id}, kWrongState,
                "it is there");
    EXPECT_EQ(checkCode(check(b(), "ds_failover", id)), kWrongState);
    EXPECT_FALSE(writable(b()));
    EXPECT_EQ(answered(b(), {"plan", "failover", id, "true"}), kOk);
    EXPECT_TRUE(writable(b()));
    on(a(), "for f in " + apis + "; do mv $f.off $f; done");
}

// promote and demote run what can_promote and can_demote ask: refused alike
// on the site whose role they do not fit, and where they would leave two
// writable copies or none (a promote on B while A answers as the writable
// main site, a demote on A while B's copy is read-only), nothing changed;
// with A out of reach B's promote goes, and A's demote then goes too.
TEST_F(PlanAnswer, PromoteAndDemoteAnswerAsTheirChecks) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    const struct {
        bool onB;
        const char *action;
        int code;
        const char *named;
    } refused[] = {
        {false, "promote", kWrongRole, "DR site"},
        {true, "demote", kWrongRole, "main site"},
        {true, "promote", kWrongState, "the main site is reachable"},
        {false, "demote", kWrongState, "holds its copy read-only"},
    };
    for (const auto &c : refused) {
        Unit &unit = c.onB ? b() : a();
        const auto checked = ranOn(unit, {"site", std::string("can_") + c.action, id});
        const auto ran = ranOn(unit, {"site", c.action, id});
        EXPECT_EQ(checked.first, c.code) << c.action << ": " << checked.second;
        EXPECT_EQ(ran.first, checked.first) << c.action;
        EXPECT_EQ(ran.second, checked.second["msg"]) << c.action;
        EXPECT_NE(ran.second.asString().find(c.named), std::string::npos) << ran.second;
    }
    EXPECT_TRUE(writable(a()));
    EXPECT_FALSE(writable(b()));

    cutLink();
    EXPECT_EQ(ranOn(b(), {"site", "promote", id}).first, kOk);
    restoreLink();
    EXPECT_TRUE(writable(b()));
    EXPECT_EQ(ranOn(a(), {"site", "demote", id}).first, kOk);
    EXPECT_FALSE(writable(a()));
}

// With A out of reach (the link cut, or A's host stopped while its sync
// goes on), B's delete goes, since A cannot hold it back, and keeps A's half;
// A's sync, cut by it, ends naming the deletion, and A's own delete then
// removes its half.
TEST_F(PlanAnswer, ADeleteInAnOutageGoesAndTheSyncItCutNamesIt) {
    const struct {
        const char *what;
        std::function<void()> cut, back;
    } outages[] = {
        {"the link cut", [&] { cutLink(); }, [&] { restoreLink(); }},
        {"A's host stopped", [&] { PeerUnits::stopHost(a()); },
         [&] { ASSERT_TRUE(PeerUnits::startHost(a())); }},
    };
    int round = 0;
    for (const auto &outage : outages) {
        const std::string id = create(2, "projects", "copy" + std::to_string(++round));
        ASSERT_FALSE(id.empty()) << outage.what;
        ASSERT_EQ(waitTask(startSync(id))["state"], "done") << outage.what;
        std::unique_ptr<TidewellTest::HeldBtrfs> held;
        const std::string task = startReceivedSync(id, held);
        outage.cut();
        // Held until B's delete answered: with A's host stopped the
        // transfer itself goes on, and the delete must cut it.
        const RunResult r = kestdr(b(), {"plan", "delete", id});
        held->release();
        EXPECT_EQ(operationRespOf(r)["remote_deleted"], false) << outage.what << ": " << r.out;
        outage.back();
        const Json::Value ended = waitTask(task);
        EXPECT_EQ(ended["state"], "failed") << outage.what << ": " << ended;
        EXPECT_EQ(ended["result"]["err_code"], kPeerPlanGone) << outage.what << ": " << ended;
        EXPECT_NE(ended["result"]["err_msg"].asString().find("deleted the plan"), std::string::npos)
            << outage.what << ": " << ended;
        const Json::Value gone = operationRespOf(kestdr(a(), {"plan", "delete", id}));
        EXPECT_EQ(gone["remote_deleted"], true) << outage.what << ": " << gone;
        EXPECT_EQ(errorCode(plan("get", id)), kPlanNotFound) << outage.what;
        on(a(), "rm -f /volume1/projects/large");
    }
}

}  // namespace
