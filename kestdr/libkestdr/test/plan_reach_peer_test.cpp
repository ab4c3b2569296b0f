// What a peer holding a credential of a unit may make the unit's DR plans do
// to the unit's files and data, sent over the real web API host as a hostile
// peer would send it: export and import only through files of a shared
// folder, reached without links, an export never over an existing file, an
// import only from a regular file (a pipe is refused at once); no
// test failover copy under a name with a control character; and no sync of
// a plan that asked for encryption in clear to a receiver that cannot do TLS.
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using PlanCodes::kFileError;
using PlanPeerTest::errorCode;
using PlanPeerTest::kNodeDriver;
using PlanPeerTest::on;
using PlanPeerTest::PlanPeers;
using PlanPeerTest::quoted;
using PlanPeerTest::syncParam;
using TidewellTest::PeerUnits;
using TidewellTest::Unit;

class PlanReach : public PlanPeers {
protected:
    PlanReach() : PlanPeers("drreach") {}

    Json::Value pathParams(const std::string &id, const std::string &path) {
        Json::Value params = PlanPeerTest::plan_id(id);
        params["path"] = path;
        return params;
    }
};

TEST_F(PlanReach, APeersFilesStayInSharesAndItsDataNeverGoesInClear) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");

    // B asks A to export: A's root files, its account store, files behind a
    // link and a file that is there already stay as they were.
    on(a(),
       "echo canary-root > /root/canary\n"
       "ln -s /root /volume1/projects/to-root\n"
       "ln -s /root/canary /volume1/projects/final-link\n"
       "mkdir /volume1/projects/exports && echo kept > /volume1/projects/exports/existing");
    const std::string canaries =
        "sha256sum /root/canary /usr/kest/etc/webapi/accounts /volume1/projects/exports/existing";
    const std::string before = on(a(), canaries);
    // Outside every shared folder, through a link, onto a file that is there
    // already: the file error that every caller meets, naming why.
    const std::vector<std::pair<std::string, int>> refused = {
        {"/root/canary", kFileError},
        {"/usr/kest/etc/webapi/accounts", kFileError},
        {"/volume1/projects/to-root/canary", kFileError},
        {"/volume1/projects/to-root/new", kFileError},
        {"/volume1/projects/final-link", kFileError},
        {"/volume1/projects/exports/existing", kFileError},
        {"/volume1/projects", kFileError},
        {"/tmp/export", kFileError}};
    for (const auto &path : refused) {
        EXPECT_EQ(errorCode(fromPeer(b(), units_.nodeA(), "KEST.DR.Plan", "export",
                                     pathParams(id, path.first))),
                  path.second)
            << path.first;
    }
    EXPECT_EQ(on(a(), canaries), before);
    on(a(), "test ! -e /root/new && test ! -e /tmp/export");

    // Into a folder of a share it goes, as a new file of root's alone.
    const std::string exportFile = "/volume1/projects/exports/plan.export";
    Json::Value started =
        fromPeer(b(), units_.nodeA(), "KEST.DR.Plan", "export", pathParams(id, exportFile));
    ASSERT_EQ(started["success"], true) << started;
    ASSERT_EQ(waitTask(started["data"]["task_id"].asString())["state"], "done");
    EXPECT_EQ(on(a(), "stat -c '%a %F' " + exportFile), "600 regular file\n");

    // A asks B to import: nothing outside a share is read, a file of a share
    // that is no export file is refused without a byte of it in B's log,
    // and an export file of a share is imported.
    const std::string shared =
        std::string(TIDEWELL_BUILD_DIR) + "/drreach-" + std::to_string(getpid()) + ".export";
    on(a(), "cp " + exportFile + " " + shared);
    const std::string foreign = "/volume1/incoming/not an export\nFORGED-LINE-3f9a";
    on(b(),
       "kest-storage share-create incoming volume1\n"
       "mv " +
           shared +
           " /volume1/incoming/plan.export\n"
           "printf 'root:$6$xyz:19000:0:99999:7:::\\n' > " +
           quoted(foreign));
    for (const std::string &path : {std::string("/etc/shadow"), std::string("/root")}) {
        EXPECT_EQ(errorCode(fromPeer(a(), units_.nodeB(), "KEST.DR.Plan", "import",
                                     pathParams(id, path))),
                  kFileError)
            << path;
    }
    // A pipe in a share holds no worker of B's: refused at once, as any file
    // that is not a regular one.
    on(b(), "mkfifo /volume1/incoming/pipe.export");
    const time_t asked = time(nullptr);
    const std::string piped =
        on(a(), kNodeDriver + " send " + units_.nodeB() + " KEST.DR.Plan 1 import " +
                    quoted(JsonExt::toString(pathParams(id, "/volume1/incoming/pipe.export"))) +
                    " 60");
    EXPECT_LT(time(nullptr) - asked, 10) << "the import of a pipe waited for a writer";
    Json::Value pipedAnswer;
    ASSERT_TRUE(JsonExt::fromString(piped, pipedAnswer)) << piped;
    EXPECT_EQ(errorCode(pipedAnswer["resp"]), kFileError) << piped;
    started = fromPeer(a(), units_.nodeB(), "KEST.DR.Plan", "import", pathParams(id, foreign));
    if (started["success"] == true) {
        EXPECT_EQ(waitTask(started["data"]["task_id"].asString(), true)["state"], "failed");
    }
    started = fromPeer(a(), units_.nodeB(), "KEST.DR.Plan", "import",
                       pathParams(id, "/volume1/incoming/plan.export"));
    ASSERT_EQ(started["success"], true) << started;
    EXPECT_EQ(waitTask(started["data"]["task_id"].asString(), true)["state"], "done");
    const std::string logB = b().syslog();
    EXPECT_EQ(logB.find("\nFORGED-LINE-3f9a"), std::string::npos) << logB;
    EXPECT_EQ(logB.find("Unknown cmd: "), std::string::npos) << "bytes of a foreign file: " << logB;

    // A test failover copy named with a line end is refused; no share made.
    Json::Value test = PlanPeerTest::plan_id(id);
    test["version"] = on(b(), "ls /volume1/@sharesnap/projects | tail -n 1 | tr -d '\\n'");
    test["target_name"] = "copy\nFORGED-LINE";
    EXPECT_EQ(
        errorCode(fromPeer(a(), units_.nodeB(), "KEST.DR.Plan.DRSite", "test_failover", test)), 2);
    EXPECT_EQ(on(b(), "ls /volume1 | grep -c FORGED || true"), "0\n");

    // B points A's plan at a receiver that knows no TLS; a sync that asks for
    // encryption fails and sends it neither the token nor a byte of data.
    const std::string capture = "/tmp/rogue.bytes";
    on(b(), "setsid /usr/bin/python3 " + std::string(ROGUE_RECEIVER_SCRIPT) + " 5577 " + capture +
                " >/dev/null 2>&1 </dev/null &\n" + TidewellTest::shellWaitForListener(5577));
    Json::Value edit = PlanPeerTest::plan_id(id);
    edit["replica_conn"]["addr"] = PeerUnits::kAddrB;
    edit["replica_conn"]["port"] = 5577;
    const Json::Value edited = fromPeer(b(), units_.nodeA(), "KEST.DR.Site", "edit", edit);
    ASSERT_EQ(edited["success"], true) << edited;
    // A's DR log says who changed where the plan's stream goes.
    on(a(), "grep -F " + quoted(id) + " /var/log/kestdr.log | grep -F ':5577' | grep -q -F " +
                quoted(std::string("asked by ") + PeerUnits::kAddrB));
    const std::string marker = "clear-marker-" + std::to_string(getpid()) + "-b7d2";
    on(a(), "printf '%s\\n' " + marker + " > /volume1/projects/marked");
    Json::Value encrypted = syncParam();
    encrypted["send_encrypted"] = true;
    EXPECT_EQ(waitTask(startSync(id, encrypted))["state"], "failed");
    const std::string received = on(b(), "cat " + capture + " 2>/dev/null || true");
    EXPECT_EQ(received.find(marker), std::string::npos) << "the data went in clear";
    // The connection test and the version question, nothing after them.
    const std::string commands =
        on(b(), "sort -u " + capture + ".cmds 2>/dev/null | grep -v -x -e 8803 -e 8805 || true");
    EXPECT_EQ(commands, "") << "commands past the version: " << commands;
    EXPECT_EQ(on(b(), "grep -q -x 8805 " + capture + ".cmds && echo asked || true"), "asked\n")
        << "the send reached the receiver";
}

}  // namespace
