// What the DR tools show is true and a failure says its cause, between two
// units paired both ways, through the real tools (kestdr, kestdrchecker) and
// web APIs: a plan deleted on A while B was down is reported on B and
// removed there; a site's health includes its own web API host; a full DR
// volume is named, freed and refused at creation; a stopped sync's next
// sync resumes it; the sync report counts its bytes and the test list
// follows its test copies; each failure answers its cause.
#include <functional>
#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using namespace PlanPeerTest;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The cause sentence of an error message (a text, or an object's "cause" or "msg").
std::string causeOf(const Json::Value &msg) {
    if (msg.isString()) return msg.asString();
    if (msg["cause"].isString()) return msg["cause"].asString();
    return msg["msg"].isString() ? msg["msg"].asString() : JsonExt::toString(msg);
}

class PlanTruth : public PlanPeers {
protected:
    explicit PlanTruth(const std::vector<std::string> &volumesB = {})
        : PlanPeers("drtruth", volumesB) {}

    // A share plan of A's share to B's volume, made through the plan web API.
    Json::Value createTo(const std::string &share, const std::string &volume,
                         const std::string &copy) {
        Json::Value p(Json::objectValue);
        p["plan_id"] = "";
        p["target_type"] = 2;
        p["target_id"] = share;
        p["main_site"] = units_.nodeA();
        p["dr_site"] = units_.nodeB();
        p["schedule_mode"] = 2;
        Json::Value params(Json::objectValue);
        params["plan"] = p;
        params["dst_volume"] = volume;
        params["src_cred_id"] = units_.credB();
        params["dst_cred_id"] = units_.credA();
        params["dst_target_name"] = copy;
        return call(a(), "KEST.DR.Plan", "create", params);
    }

    // A long operation of the plan through kestdr on the unit, waited for.
    Json::Value runTask(bool onB, const std::vector<std::string> &words) {
        const Json::Value v = answerOf(kestdr(onB ? b() : a(), words));
        EXPECT_EQ(v["success"], true) << words[1] << ": " << v;
        return waitTask(v["data"]["task_id"].asString(), onB);
    }
};

// A plan deleted on A while B was down: B's checkers and refresh say that it
// is gone there (not that A cannot be reached), and B's delete removes its
// half cleanly.
TEST_F(PlanTruth, APlanDeletedWhileTheDRSiteWasDownIsReportedAndRemovedThere) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");

    PeerUnits::stopHost(b());
    RunResult r = kestdr(a(), {"plan", "delete", id});
    const Json::Value deleted = operationRespOf(r);
    EXPECT_EQ(deleted["remote_deleted"], false) << r.out;
    EXPECT_TRUE(contains(deleted["remote_msg"].asString(), "\"kestdr plan delete " + id + "\""))
        << r.out;
    ASSERT_TRUE(PeerUnits::startHost(b()));

    for (const char *word : {"healthy", "plan_existed"}) {
        const Json::Value v = checkedOf(tool(b(), "kestdrchecker", {word, id}));
        EXPECT_EQ(v["success"], false) << word << ": " << v;
        EXPECT_EQ(v["error"]["err_code"], kPeerPlanGone) << word << ": " << v;
        EXPECT_EQ(v["error"]["err_msg"]["test"], "peer_has_plan") << word << ": " << v;
        EXPECT_TRUE(contains(causeOf(v["error"]["err_msg"]), "gone on the other site")) << v;
    }
    r = kestdr(b(), {"plan", "refresh", id});
    EXPECT_EQ(r.status, 254) << r.out;
    EXPECT_EQ(errorCode(answerOf(r)), kPeerPlanGone) << r.out;

    r = kestdr(b(), {"plan", "delete", id});
    EXPECT_EQ(operationRespOf(r)["remote_deleted"], true) << r.out;
    EXPECT_EQ(errorCode(plan("get", id, Json::Value(Json::objectValue), true)), kPlanNotFound);
    on(b(), kBin + "kestsharereplica -l | grep -q 'There are 0 replication'");
}

// B's second volume is too small for what A's share comes to hold.
class PlanTruthSmallVolume : public PlanTruth {
protected:
    PlanTruthSmallVolume() : PlanTruth({"1G", "200M"}) {}
};

// A sync onto a volume that fills up names the cause, and the DR site frees
// what the failed receive held (a checkpoint every 16 MiB would keep most of
// the volume) before it answers: the answer's advice followed at once (the
// big file and the pending snapshot deleted), the next sync goes through. A
// create onto that volume is refused by the creation checks.
TEST_F(PlanTruthSmallVolume, AFullDRVolumeIsNamedFreedAndRefusedAtCreate) {
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=16777216 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    on(a(), "kest-storage share-create big volume1 && head -c 8M /dev/urandom > /volume1/big/a");
    const Json::Value made = createTo("big", "/volume2", "big");
    ASSERT_EQ(made["success"], true) << made;
    const std::string id = made["data"]["plan_id"].asString();
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");

    on(a(), "head -c 260M /dev/urandom > /volume1/big/b");
    const Json::Value task = waitTask(startSync(id));
    ASSERT_EQ(task["state"], "failed") << task;
    const Json::Value &msg = task["result"]["err_msg"];
    EXPECT_EQ(task["result"]["err_code"], kReplicaError) << task;
    EXPECT_TRUE(contains(causeOf(msg), "the DR site's volume is full")) << task;
    EXPECT_TRUE(contains(causeOf(msg), "stays pending")) << task;
    EXPECT_EQ(msg["receive_code"], 35) << task;
    EXPECT_EQ(msg["freed"], true) << task;
    on(a(), kBin + "kestdr plan sync_info " + id + " | grep -q \"the DR site's volume is full\"");
    // Freed means usable: the space is there as soon as the sync answered.
    on(b(),
       "test -z \"$(find /volume2/@sharesnap_receiving -mindepth 1)\"\n"
       "head -c 64M /dev/urandom > /volume2/room && rm /volume2/room");

    // The advice followed: the big file and the snapshot that stays pending
    // deleted; the pending list drops it, and the next sync goes through.
    const std::string listed = kestdr(a(), {"plan", "list_pending_snaps", id}).out;
    const size_t from = listed.find('\n') + 1;
    // Each snapshot is listed as "<version>(<create time>)".
    const std::string pending = listed.substr(from, listed.find('(', from) - from);
    ASSERT_TRUE(contains(causeOf(msg), "snapshot " + pending + " stays pending")) << listed << task;
    on(a(), "rm /volume1/big/b && kest-storage snap-delete share big " + pending);
    const RunResult left = kestdr(a(), {"plan", "list_pending_snaps", id});
    EXPECT_EQ(left.status, 1) << left.out;
    const Json::Value retried = waitTask(startSync(id));
    EXPECT_EQ(retried["state"], "done") << retried;

    // Without the plan, the creation checks refuse the share that no longer
    // fits there.
    on(a(), "head -c 260M /dev/urandom > /volume1/big/b");
    Json::Value all(Json::objectValue);
    all["data_deleted"] = true;
    all["remote_deleted"] = true;
    ASSERT_EQ(plan("force_delete", id, all)["success"], true);
    const RunResult checked = kestdr(
        a(), {"ms", "can_create", "share", units_.nodeA(), units_.nodeB(), "/volume2", "big", "x"});
    const Json::Value refused = operationErrOf(checked);
    EXPECT_EQ(refused["err_code"], kNoSpace) << checked.out;
    EXPECT_EQ(refused["err_msg"]["test"], "volume_space") << checked.out;
    const RunResult r = kestdr(a(), {"plan", "create", "kestdr", "share", "big", units_.nodeB(),
                                     "/volume2", units_.credB(), units_.credA()});
    EXPECT_EQ(r.status, 254) << r.out;
    EXPECT_EQ(errorCode(answerOf(r)), kNoSpace) << r.out;
    EXPECT_EQ(
        call(a(), "KEST.DR.Plan", "list", Json::Value(Json::objectValue))["data"]["plans"].size(),
        0u);
}

// A site whose own web API host stops is not healthy; the sync report counts
// the bytes its snapshots' streams took; a stopped sync's next sync sends
// the stopped snapshot first, resuming from the DR site's checkpoint, then a
// new one; the test list follows a test copy and its clean-up at once.
TEST_F(PlanTruth, HealthBytesResumeAndTestList) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    Json::Value report;
    ASSERT_TRUE(JsonExt::fromString(on(a(), kBin + "kestdr plan sync_info " + id), report));
    EXPECT_GE(report["bytes"].asInt64(), 2 * 1024 * 1024) << report;

    EXPECT_EQ(checkedOf(tool(a(), "kestdrchecker", {"healthy", id}))["success"], true);
    PeerUnits::stopHost(a());
    Json::Value v = checkedOf(tool(a(), "kestdrchecker", {"healthy", id}));
    EXPECT_EQ(v["error"]["err_code"], kServiceDown) << v;
    EXPECT_EQ(v["error"]["err_msg"]["test"], "site_services") << v;
    ASSERT_TRUE(PeerUnits::startHost(a()));

    // Stopped once B holds a checkpoint of 24 MiB or more of the 48 MiB file.
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=4194304 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    std::unique_ptr<TidewellTest::HeldBtrfs> held;
    const std::string stopped = startHeldSync(id, held, 32);
    untilBReceived("B's checkpoint of the sync to hold 24 MiB",
                   atLeast(checkpointOnB(), "25165824"));
    RunResult r = kestdr(a(), {"plan", "stop", id});
    held->release();
    ASSERT_EQ(answerOf(r)["success"], true) << r.out;
    const Json::Value cut = waitTask(stopped);
    EXPECT_EQ(cut["state"], "stopped") << cut;
    const std::string unfinished = cut["progress"]["snapshot"].asString();
    r = kestdr(a(), {"plan", "list_pending_snaps", id});
    EXPECT_TRUE(contains(r.out, "Number of snapshots to send: 1\n" + unfinished)) << r.out;

    const long long before = sentToB();
    const Json::Value next = waitTask(startSync(id));
    const long long sent = sentToB() - before;
    ASSERT_EQ(next["state"], "done") << next;
    ASSERT_EQ(next["result"]["snapshots"].size(), 2u) << next;
    EXPECT_EQ(next["result"]["snapshots"][0], unfinished) << next;
    EXPECT_LT(sent, 36LL * 1024 * 1024) << "the whole stream went again";
    EXPECT_EQ(
        sums(a(), "/volume1/@sharesnap/projects/" + next["result"]["snapshots"][1].asString()),
        sums(b(), "/volume1/projects"));

    // The list is read once on each site, so that a stale one would be
    // served after.
    const auto listTest = [&](const Unit &unit) {
        return on(unit, kBin + "kestdr plan list_test " + id);
    };
    EXPECT_EQ(listTest(b()), "");
    EXPECT_EQ(listTest(a()), "");
    r = kestdr(b(), {"plan", "test", id, unfinished, "trial"});
    ASSERT_EQ(answerOf(r)["success"], true) << r.out;
    EXPECT_TRUE(contains(listTest(b()), "\"target_name\":\"trial\""));
    EXPECT_TRUE(contains(listTest(a()), "\"target_name\":\"trial\""));
    r = kestdr(b(), {"plan", "clean_test", id, "true", "trial"});
    ASSERT_EQ(answerOf(r)["success"], true) << r.out;
    EXPECT_EQ(listTest(b()), "");
    EXPECT_EQ(listTest(a()), "");
}

// Whether B's receive of the plan ended: no entry of its token map is held
// by a session any more.
bool receiveEnded(const Unit &b) {
    const RunResult r =
        b.sh("cat /usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token 2>/dev/null");
    Json::Value map;
    if (!JsonExt::fromString(r.out, map) || !map.isObject()) return true;
    for (const std::string &token : map.getMemberNames())
        if (map[token]["lock"] == "yes") return false;
    return true;
}

// A link cut for longer than B's receive waits for its sender (here its
// own setting of 15 s, in place of its TCP keep-alive's 65 s), once before
// B took any checkpoint of the snapshot and once after a few: each sync
// ends naming the lost link, not a stop, and says what the next sync sends
// again (the whole snapshot, or only what follows the checkpoint); the next
// sync sends the snapshot first, resuming from the checkpoint.
TEST_F(PlanTruth, ALinkCutLongerThanTheReceiverWaitsEndsNamingItAndTheNextSyncResumes) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    auto config = [&](const std::string &lines) {
        on(b(), "mkdir -p /usr/local/kestbtrfsreplica && printf '" + lines +
                    "' > /usr/local/kestbtrfsreplica/snapreplica_server.config");
    };
    struct Cut {
        const char *what;
        const char *trigger;  // B's checkpoint interval
        long long before;     // bytes B holds of its checkpoint before the cut
        const char *said;     // what the cause says the next sync sends again
        long long resent;     // the next sync's traffic stays below this
    } cuts[] = {
        {"before B's first checkpoint", "1073741824", 0, "whole again", 64LL << 20},
        {"after B's checkpoints", "4194304", 24LL << 20, "only what follows that checkpoint",
         36LL << 20},
    };
    int round = 0;
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.what);
        config(std::string("backup_snap_trigger_size=") + c.trigger +
               "\nreceiver_transfer_idle_timeout=15\n");
        // A new file each time: a receive (and its checkpoint) holds the
        // parent's files from its start, and this one grows as it goes.
        on(a(), "head -c 48M /dev/urandom > /volume1/projects/new" + std::to_string(++round));
        const std::string base = "$(du -sb /volume1/projects | cut -f1)";
        // Held under way, with the checkpoints it awaits on B (every 4 MiB)
        // well inside what passes.
        TidewellTest::HeldBtrfs held(a(), "send", c.before == 0 ? 8 : 32);
        const std::string task = startSync(id);
        ASSERT_TRUE(held.awaitHeld());
        // Under way: B holds a receive of it, and a checkpoint that far (a
        // checkpoint being taken has a hidden name).
        const std::string checkpointed =
            c.before == 0 ? std::string()
                          : " && " + atLeast(
                                         "$(du -sb /volume1/@sharesnap_receiving/*/backup_snap/"
                                         "[!.]* 2>/dev/null | cut -f1 | head -1)",
                                         "$((base + " + std::to_string(c.before) + "))");
        untilBReceived("B to hold the receive " + std::string(c.what),
                       atLeast(receivingOnB(), "$((base + 4194304))") + checkpointed,
                       "base=" + base + "\n");
        cutLink();
        held.release();
        ASSERT_TRUE(TidewellTest::waitFor(
            "B to end the receive whose sender it lost", std::chrono::seconds(90),
            [&](std::string &seen) {
                seen =
                    b().sh("cat /usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token").out;
                return receiveEnded(b());
            }));
        restoreLink();
        const Json::Value ended = waitTask(task);
        EXPECT_EQ(ended["state"], "failed") << ended;
        EXPECT_EQ(ended["result"]["err_code"], kReplicaError) << ended;
        const Json::Value &msg = ended["result"]["err_msg"];
        EXPECT_EQ(msg["replica_code"], 1055) << ended;
        const std::string cause = causeOf(msg);
        EXPECT_TRUE(contains(cause, "the connection to the other site broke off")) << cause;
        EXPECT_FALSE(contains(cause, "stopped")) << cause;
        EXPECT_TRUE(contains(cause, c.said)) << cause;
        const std::string unfinished = ended["progress"]["snapshot"].asString();
        ASSERT_FALSE(unfinished.empty()) << ended;

        const long long before = sentToB();
        const Json::Value next = untilReached([&] {
            Json::Value params(Json::objectValue);
            params["param"] = syncParam();
            return plan("sync", id, params);
        });
        ASSERT_EQ(next["success"], true) << next;
        const Json::Value done = waitTask(next["data"]["task_id"].asString());
        const long long sent = sentToB() - before;
        ASSERT_EQ(done["state"], "done") << done;
        ASSERT_GE(done["result"]["snapshots"].size(), 1u) << done;
        EXPECT_EQ(done["result"]["snapshots"][0], unfinished) << done;
        EXPECT_LT(sent, c.resent) << "sent again";
    }
    EXPECT_EQ(sums(a(), "/volume1/projects"), sums(b(), "/volume1/projects"));
}

// An error as a table case reads it: its code and its message.
struct Said {
    int code;
    Json::Value msg;
};

Said fromAnswer(const Json::Value &answer) {
    return {errorCode(answer), answer["error"]["data"]["err_msg"]};
}

Said fromTask(const Json::Value &task) {
    return {task["result"]["err_code"].asInt(), task["result"]["err_msg"]};
}

// Each failure answers the library's code with its cause in words: the
// replica's own code, where it has one, and a sentence to act on.
TEST_F(PlanTruth, EachFailureSaysItsCause) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    // An export of A, whole and cut short, where B reads it too.
    const std::string file = exportForB(id, "truth.exp");
    ASSERT_FALSE(file.empty());
    on(b(), "head -c 500 " + file + " > " + file + ".cut");

    const std::string nodeB = units_.nodeB(), credB = units_.credB(), credA = units_.credA();
    const char *const kNoPlan = "0b0c0d0e-1111-2222-3333-444455556666";
    auto kestdrAnswer = [&](bool onB, const std::vector<std::string> &words) {
        return fromAnswer(answerOf(kestdr(onB ? b() : a(), words)));
    };
    Json::Value forced(Json::objectValue);
    forced["forced"] = true;
    const std::string snapshotsOfA = on(a(), "ls /volume1/@sharesnap/projects");
    struct Case {
        const char *what;
        std::function<Said()> run;
        int code;
        std::string sentence;
    };
    const Case cases[] = {
        {"a sync of a plan that does not exist",
         [&] {
             return kestdrAnswer(false, {"plan", "sync", "nosuch"});
         },
         kPlanNotFound, "no plan nosuch"},
        {"a sync of a plan id no plan has",
         [&] {
             return kestdrAnswer(false, {"plan", "sync", kNoPlan});
         },
         kPlanNotFound, std::string("no plan ") + kNoPlan},
        {"a switchover of a plan id no plan has",
         [&] {
             return kestdrAnswer(false, {"plan", "so", kNoPlan});
         },
         kPlanNotFound, std::string("no plan ") + kNoPlan},
        {"a delete of a plan id no plan has",
         [&] {
             const Json::Value err = operationErrOf(kestdr(a(), {"plan", "delete", kNoPlan}));
             return Said{err["err_code"].asInt(), err["err_msg"]};
         },
         kPlanNotFound, std::string("no plan ") + kNoPlan},
        {"a test copy of a snapshot that does not exist",
         [&] {
             return kestdrAnswer(true, {"plan", "test", id, "nosnap", "trial"});
         },
         kSnapshotNotFound, "there is no snapshot nosnap of projects on this unit"},
        {"a share that is not there",
         [&] {
             return kestdrAnswer(false, {"plan", "create", "kestdr", "share", "nosuch", nodeB,
                                         "/volume1", credB, credA});
         },
         kTargetNotFound, "there is no share nosuch on this unit"},
        {"a share another plan protects",
         [&] {
             return kestdrAnswer(false, {"plan", "create", "kestdr", "share", "projects", nodeB,
                                         "/volume1", credB, credA});
         },
         kTargetProtected, "plan " + id + " protects projects"},
        {"an export into a directory that is not there",
         [&] {
             return kestdrAnswer(false, {"plan", "export", id, "/volume1/projects/nodir/x.exp"});
         },
         kFileError, "/volume1/projects/nodir does not exist"},
        {"an export outside every shared folder",
         [&] {
             return kestdrAnswer(false, {"plan", "export", id, "/tmp/x.exp"});
         },
         kFileError, "/tmp/x.exp lies outside every shared folder of this unit"},
        {"an export at the top of a volume",
         [&] {
             return kestdrAnswer(false, {"plan", "export", id, "/volume1/x.exp"});
         },
         kFileError, "/volume1/x.exp lies outside every shared folder of this unit"},
        {"an export through a link out of its shared folder",
         [&] {
             on(a(), "ln -sfn /tmp /volume1/exports/out");
             return kestdrAnswer(false, {"plan", "export", id, "/volume1/exports/out/x.exp"});
         },
         kFileError, "/volume1/exports/out is a link: a DR plan's file is reached through none"},
        {"an import of a file outside every shared folder",
         [&] {
             return kestdrAnswer(true, {"plan", "import", id, "/etc/passwd"});
         },
         kFileError, "/etc/passwd lies outside every shared folder of this unit"},
        {"an import of a link out of its shared folder",
         [&] {
             on(b(), "ln -sfn /etc/passwd /volume1/incoming/pw.exp");
             return kestdrAnswer(true, {"plan", "import", id, "/volume1/incoming/pw.exp"});
         },
         kFileError, "/volume1/incoming/pw.exp is a link"},
        {"an import of random bytes",
         [&] {
             on(b(), "head -c 1000 /dev/urandom > /volume1/incoming/junk.exp");
             return kestdrAnswer(true, {"plan", "import", id, "/volume1/incoming/junk.exp"});
         },
         kFileError, "/volume1/incoming/junk.exp does not begin as an export file does"},
        {"an import of a line of text",
         [&] {
             on(b(), "echo root:x:0:0::/root:/bin/sh > /volume1/incoming/line.exp");
             return kestdrAnswer(true, {"plan", "import", id, "/volume1/incoming/line.exp"});
         },
         kFileError, "it is no export file of this system"},
        {"an import of a file cut short",
         [&] {
             return fromTask(runTask(true, {"plan", "import", id, file + ".cut"}));
         },
         kReplicaError, "the export file is damaged or cut short"},
        {"an import of a file imported before",
         [&] {
             EXPECT_EQ(runTask(true, {"plan", "import", id, file})["state"], "done");
             return fromTask(runTask(true, {"plan", "import", id, file}));
         },
         kReplicaError, "the copy holds the file's snapshots already"},
        {"a sync while the DR site failed over",
         [&] {
             EXPECT_EQ(plan("failover", id, forced, true)["success"], true);
             return fromAnswer(plan("sync", id, [] {
                 Json::Value p(Json::objectValue);
                 p["param"] = syncParam();
                 return p;
             }()));
         },
         kWrongState, "the DR site failed over"},
        {"an undo of a committed failover",
         [&] {
             EXPECT_EQ(answerOf(kestdr(b(), {"plan", "commit_failover", id}))["success"], true);
             return kestdrAnswer(true, {"plan", "undo_failover", id});
         },
         kWrongState, "the failover was committed"},
    };
    for (const Case &c : cases) {
        const Said said = c.run();
        EXPECT_EQ(said.code, c.code) << c.what << ": " << said.msg;
        EXPECT_TRUE(contains(causeOf(said.msg), c.sentence)) << c.what << ": " << said.msg;
    }
    // The refused exports wrote nothing and took no snapshot.
    on(a(), "test ! -e /tmp/x.exp && test ! -e /volume1/x.exp");
    EXPECT_EQ(on(a(), "ls /volume1/@sharesnap/projects"), snapshotsOfA);

    // The replica's own codes that reach these answers have their names.
    EXPECT_EQ(
        on(a(), kBin + "kestdr error msg 3044 3045 1056 31"),
        "ERR_CREATE_INFO_INIT\nERR_REPLICA_CREATE\nERR_REMOTE_VOLUME_NO_SPACE\nERR_UNKNOWN_CODE\n");
}

}  // namespace
