// Cluster resource manager commands, node status and role, node settings and
// the serial forms, run inside a unit against the stand-in cluster tools and
// the counting clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_in_unit_support.h"
#include "kestcore/error.h"
#include "kestcore/serial.h"

using kestcoretest::clearError;
using kestcoretest::inChild;
using kestcoretest::readFile;
using kestcoretest::writeFile;

namespace {

using namespace kestclustertest;

const char kToolState[] = "/var/lib/tidewell-cluster/state";
// A "fail" line names a tool and a word of its command line and makes such calls fail; a "stay"
// line keeps a node from leaving. The faults hold until the file is written again.
const char kToolFaults[] = "/var/lib/tidewell-cluster/faults";
const char kToolCalls[] = "/var/lib/tidewell-cluster/calls.log";

// A pair of nodeA (this unit, host0) and nodeB, HA on, both daemons alive.
class CrmFixture : public HAFixture {
protected:
    // The paths are fixed, so what the test before has left is removed first. The seconds and the
    // log are cleared last, so that nothing from the preparation counts in a test.
    void SetUp() override {
        HAFixture::SetUp();
        system("mkdir -p /var/lib/tidewell-cluster /tmp/ha /var/lib/ha");
        removeAll({kToolState, kToolFaults, kToolCalls, HA_NODE_STATUS_FILE});
        pair("nodeB");
        haOn();
        // The test's own process id stands in for both daemons: this process is alive for as long
        // as the test runs, so both look alive. Removing one of the files makes that daemon look
        // dead.
        std::string pid = std::to_string(getpid()) + "\n";
        writeFile(HA_COROSYNC_PID_FILE, pid);
        writeFile(HA_PACEMAKER_PID_FILE, pid);
        gSleptSeconds = 0;
        gLog.take();
    }
    // An empty remote gives a pair with only one node. The cached copy of the settings has to go,
    // or the old host names could still be read. The saved host name makes this unit host0.
    static void pair(const std::string &remote) {
        writeFile(HA_CONF_FILE, "host0=\"nodeA\"\nhost1=\"" + remote +
                                    "\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n");
        unlink(HA_CONF_CACHE_FILE);
        writeFile(HA_SAVED_HOSTNAME_FILE, "nodeA");
    }
    static void cluster(const std::string &state) { writeFile(kToolState, state); }
    static void faults(const std::string &lines) { writeFile(kToolFaults, lines); }
    static void nodeStates(const std::string &lines) { writeFile(HA_NODE_STATUS_FILE, lines); }
    // The tool calls since the last look.
    static std::vector<std::string> calls() {
        // Takes the calls out of the file, so a call whose result is ignored serves to forget what
        // has been recorded so far.
        std::vector<std::string> lines;
        std::istringstream in(readFile(kToolCalls));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        unlink(kToolCalls);
        return lines;
    }
    // The newlines around both texts make this a match of whole lines: "run DRBD nodeA" is not
    // found in "run DRBD nodeAB", and the first line of the file can match too. The state's last
    // line needs its newline.
    static bool clusterHas(const std::string &line) {
        return ("\n" + readFile(kToolState)).find("\n" + line + "\n") != std::string::npos;
    }
};

// Looks for is-managed="false", so a hit means that the address is unmanaged; finding nothing
// counts as managed.
const std::string kManagedQuery =
    "cibadmin -Ql --xpath //nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" "
    "and "
    "@value=\"false\"]";

// ---- Commands ----------------------------------------------------------------

using HACrm = CrmFixture;

TEST_F(HACrm, UnmanagingAnUnmanagedAddressRunsTheCommandOnce) {
    // The address is unmanaged before the call. The command is sent all the same, and the first
    // query confirms it, so there is nothing to wait for.
    cluster("meta IP is-managed false\n");
    EXPECT_EQ(HACrmSetIPManaged(false), 0);
    std::vector<std::string> expected = {
        "crm_resource --resource IP --set-parameter is-managed --meta --parameter-value false",
        kManagedQuery};
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(gSleptSeconds, 0u);
    EXPECT_TRUE(HACrmIsIPUnmanaged());
}

TEST_F(HACrm, ConfirmationThatNeverComesIsLoggedAfterFiveAttempts) {
    faults("fail crm_resource --set-parameter 1\nfail crm_resource is-managed 1\n");
    // The state is still empty, so the address counts as managed and the first query confirms it
    // although the command failed. The result rests on the query and not on the command's exit
    // code.
    EXPECT_EQ(HACrmManageIP(), 0);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_NOTICE, "NOTICE", "HA crm manage IP")) << log;
    cluster("meta IP is-managed false\n");
    EXPECT_EQ(HACrmUnmanageIP(), 0);
    // The return value is 0 even though the address stays unmanaged; only the log and
    // HACrmIsIPUnmanaged tell.
    EXPECT_EQ(HACrmManageIP(), 0);  // the command fails: IP stays unmanaged
    log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "check IP timeout")) << log;
    // The first two requests take one command and one query each. The third makes five attempts
    // with two calls each, so 2 + 2 + 10 = 14 calls.
    EXPECT_EQ(calls().size(), 2u + 2u + 10u);
    EXPECT_EQ(gSleptSeconds, 12u);
}

TEST_F(HACrm, RestartOfTheAddress) {
    EXPECT_EQ(HACrmRestartIP(), 0);
    std::vector<std::string> c = calls();
    // Two calls to unmanage the address, the stop, the start, and two calls to manage it again.
    // The address is unmanaged around the stop and start, so the cluster does not step in between.
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[2], "IPaddr2 stop");
    EXPECT_EQ(c[3], "IPaddr2 start");
    EXPECT_TRUE(clusterHas("meta IP is-managed true"));

    faults("fail IPaddr2 stop 1\n");
    EXPECT_EQ(HACrmRestartIP(), -1);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to stop ip")) << log;
    // A failed stop returns early and leaves the address unmanaged; nothing puts the managed state
    // back. The same holds for a failed start below.
    EXPECT_TRUE(clusterHas("meta IP is-managed false"));
    // This replaces the faults, so the stop works again and only the start fails.
    faults("fail IPaddr2 start 1\n");
    EXPECT_EQ(HACrmRestartIP(), -1);
    log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to start ip")) << log;
    EXPECT_TRUE(HACrmIsIPUnmanaged());
}

TEST_F(HACrm, Constraints) {
    // A first argument of 1 adds the constraint and 0 removes it. The node type is turned into the
    // host name, here nodeB.
    EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_CRM_RULE_SYNC_DONE), 0);
    EXPECT_TRUE(clusterHas("loc RULE_SYNC_DONE nodeB"));
    EXPECT_TRUE(HACrmIsConstraintOnNode(HA_NODE_REMOTE, HA_CRM_RULE_SYNC_DONE));
    EXPECT_FALSE(HACrmIsConstraintOnNode(HA_NODE_LOCAL, HA_CRM_RULE_SYNC_DONE));
    EXPECT_TRUE(HACrmHasRuleConstraint(HA_NODE_REMOTE));
    EXPECT_FALSE(HACrmHasRuleConstraint(HA_NODE_LOCAL));
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_INFO, "INFO", "Add constraint RULE_SYNC_DONE on node nodeB"))
        << log;
    calls();

    // The id of this rule carries the host name, so both nodes can have one at the same time.
    // Removing the remote's must leave the local one alone.
    cluster("loc RULE_SB_nodeB nodeB\nloc RULE_SB_nodeA nodeA\n");
    EXPECT_TRUE(HACrmHasRuleConstraint(HA_NODE_REMOTE));
    EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_REMOTE, HA_CRM_RULE_SB), 0);
    EXPECT_FALSE(clusterHas("loc RULE_SB_nodeB nodeB"));
    EXPECT_TRUE(clusterHas("loc RULE_SB_nodeA nodeA"));
    std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[1], "cibadmin --delete --xpath //rsc_location[@id='RULE_SB_nodeB']");

    // An unknown rule is refused for adding and for removing before any tool runs.
    EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_REMOTE, 7), -1);
    EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, 7), -1);
    EXPECT_TRUE(calls().empty());

    char id[HA_CRM_TEXT_SIZE];
    // This rule has one id for the whole cluster and needs no host. HA_CRM_RULE_SB builds its id
    // from the host name, so it fails without one, and also with a name of 1100 characters.
    EXPECT_TRUE(HACrmRuleIdGet(id, HA_CRM_RULE_VER_MISMATCH, nullptr));
    EXPECT_STREQ(id, "RULE_VER_MISMATCH");
    EXPECT_FALSE(HACrmRuleIdGet(id, HA_CRM_RULE_SB, nullptr));
    EXPECT_FALSE(HACrmRuleIdGet(id, HA_CRM_RULE_SB, std::string(1100, 'h').c_str()));
}

TEST_F(HACrm, ResourceLocation) {
    // One resource can run on both nodes, so asking about a given node must not stop at the first
    // location.
    cluster("run IP nodeA\nrun DRBD nodeA\nrun DRBD nodeB\n");
    EXPECT_TRUE(HACrmIsResourceRunningOn("nodeA", "IP"));
    EXPECT_FALSE(HACrmIsResourceRunningOn("nodeB", "IP"));
    EXPECT_TRUE(HACrmIsResourceRunningOn("nodeB", "DRBD"));
    EXPECT_TRUE(HACrmIsResourceRunning("IP"));
    // Exit 234: the resource runs nowhere, which is no failure.
    EXPECT_FALSE(HACrmIsResourceRunning("INFO_SET"));
    EXPECT_EQ(gLog.take().find("Failed to get resource location"), std::string::npos);
    faults("fail crm_resource --locate 1\n");
    // A failed query gives the same answer as a resource that runs nowhere, and only the log tells
    // them apart.
    EXPECT_FALSE(HACrmIsResourceRunning("IP"));
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get resource location of IP")) << log;
    clearError();
    EXPECT_FALSE(HACrmIsResourceRunningOn("nodeA", nullptr));
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    // Without both daemons nothing is asked.
    unlink(HA_PACEMAKER_PID_FILE);
    faults("");
    calls();
    EXPECT_FALSE(HACrmIsResourceRunning("IP"));
    EXPECT_TRUE(calls().empty());
}

TEST_F(HACrm, LiveNodes) {
    // Only a line with exactly the expected words and the state "member" counts. The lost node,
    // the line with a word too many and the line with a name alone are skipped, which leaves
    // nodeA.
    cluster("node nodeA member\nnode nodeB lost\nlistline 7 nodeC member extra\nlistline nodeD\n");
    std::set<std::string> nodes = {"old"};
    EXPECT_EQ(HACrmNodeList(&nodes), 1);
    // The set is replaced and not added to, so "old" is gone. After a failed query below, it keeps
    // its former content.
    EXPECT_EQ(nodes, std::set<std::string>{"nodeA"});
    faults("fail crm_node --list 2\n");
    EXPECT_EQ(HACrmNodeList(&nodes), -1);
    EXPECT_EQ(nodes, std::set<std::string>{"nodeA"});
}

TEST_F(HACrm, UnbindWithoutRemoteStillRemovesItsConstraints) {
    pair("");
    // The result is -1 because there is no remote, but the constraints that need no host name are
    // removed all the same. They would otherwise stay behind after the pair is gone.
    EXPECT_EQ(HAUnbindRemote("test"), -1);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_WARNING, "WARN", "HAUnbindRemote")) << log;
    EXPECT_TRUE(logged(log, LOG_WARNING, "WARN", "No remote already")) << log;
    EXPECT_TRUE(logged(log, LOG_NOTICE, "NOTICE", "crm remove constraint: 2")) << log;
    std::vector<std::string> c = calls();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0], "cibadmin --delete --xpath //rsc_location[@id='RULE_SYNC_DONE']");
    EXPECT_EQ(std::count(c.begin(), c.end(),
                         "cibadmin --delete --xpath //rsc_location[@id='RULE_VER_MISMATCH']"),
              1);
}

TEST_F(HACrm, UnbindOfARemoteThatLeaves) {
    nodeStates("nodeA: ONLINE\nnodeB: OFFLINE\n");
    // nodeB drops out at the third listing, so the wait sees it twice and then finds it gone.
    cluster("node nodeA member\nnode nodeB member\nleave nodeB 3\nloc RULE_MEMSIZE nodeB\n");
    EXPECT_EQ(HAUnbindRemote("user request"), 0);
    std::vector<std::string> c = calls();
    // The order is the procedure: announce the unbind, wait until the node has left, fence it and
    // clear its state, delete it from the cluster's records, and remove the constraints last. The
    // node must have left first, since a running node could enter itself again.
    std::vector<std::string> expected = {
        "crm_node --node nodeB --mesg UNBIND  user request",
        "crm_node --list",
        "crm_node --list",
        "crm_node --list",
        "crm -F node fence nodeB",
        "crm -F node clearstate nodeB",
        "crm node delete nodeB",
        "crm_node -R 33685161 --force",
        "cibadmin --delete --obj_type nodes --crm_xml <node uname=\"nodeB\"/>",
        "cibadmin --delete --obj_type status --crm_xml <node_state uname=\"nodeB\"/>",
        "corosync-objctl -d runtime.totem.pg.mrp.srp.members.nodeB",
        "crm_node --list",
        "crm_node --list",
        "cibadmin --delete --xpath //rsc_location[@id='RULE_SYNC_DONE']",
    };
    // The comparison below copies as many calls as are expected, so there must be at least that
    // many. Later calls are left open, as further constraints are removed after the first.
    ASSERT_GE(c.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + expected.size()), expected);
    EXPECT_FALSE(clusterHas("loc RULE_MEMSIZE nodeB"));
    // Two one-second polls for the node to leave, then thirty seconds.
    EXPECT_EQ(gSleptSeconds, 32u);
}

TEST_F(HACrm, UnbindOfARemoteThatNeverLeavesGivesUpAfterTwelvePasses) {
    nodeStates("nodeB: ONLINE\n");
    cluster("node nodeA member\nnode nodeB member\n");
    // Keeps nodeB in the cluster whatever command is sent, so each of the waits has to end by its
    // own limit.
    faults("stay nodeB\n");
    // The time-outs are only logged: the unbind returns 0 although nodeB is still there.
    EXPECT_EQ(HAUnbindRemote("x"), 0);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_NOTICE, "NOTICE", "waiting remote offline:nodeB:3....")) << log;
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Timed out on waiting remote offline: nodeB")) << log;
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Timed out on waiting remote lost: nodeB")) << log;
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Timed out on waiting remote info deleted: nodeB"))
        << log;
    std::vector<std::string> c = calls();
    EXPECT_EQ(std::count(c.begin(), c.end(), "crm -F node fence nodeB"), 12);
    // Two waits of 302 seconds, one for the node to go offline and one for it to be lost, and
    // eleven pauses of thirty seconds between the twelve passes: 302 + 302 + 330 = 934.
    EXPECT_EQ(gSleptSeconds, 302u + 302u + 11u * 30u);
}

TEST_F(HACrm, NodeOnline) {
    nodeStates("nodeB: ONLINE\n");
    // The node is online already, so the answer comes from the node states alone and no tool runs.
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    EXPECT_TRUE(calls().empty());
    // A node that stays in standby: four retries, then the time-out.
    nodeStates("nodeB: ONLINE STANDBY\n");
    // The result is 1 even when the node never leaves standby, so the caller learns about the
    // time-out only from the log.
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    std::vector<std::string> c = calls();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0], "crm -F node clearstate nodeB");
    // The first command and four retries.
    EXPECT_EQ(std::count(c.begin(), c.end(), "crm node online nodeB"), 5);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "node online timeout: 4")) << log;
    EXPECT_EQ(gSleptSeconds, 40u);
}

TEST_F(HACrm, Standby) {
    nodeStates("nodeA: ONLINE\nnodeB: ONLINE\n");
    cluster("run DUMMY_START nodeB\nrun DRBD nodeB\nrun DRBD nodeA\n");
    EXPECT_TRUE(HACrmStandby(HA_NODE_REMOTE));
    // Standby clears the remote's resources only; the DRBD instance on the local node keeps
    // running.
    EXPECT_FALSE(clusterHas("run DRBD nodeB"));
    EXPECT_TRUE(clusterHas("run DRBD nodeA"));

    // The standby never ends.
    unlink(HA_STANDBY_FAILED_FILE "-nodeB");
    cluster("run CONF_SYNC nodeB\n");
    faults("stay nodeB\n");
    gSleptSeconds = 0;
    EXPECT_FALSE(HACrmStandby(HA_NODE_REMOTE));
    EXPECT_TRUE(exists(HA_STANDBY_FAILED_FILE "-nodeB"));
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "crm standby timeout (host: nodeB)")) << log;
    // The counter was set back to zero before this call, so the 601 seconds belong to this standby
    // alone.
    EXPECT_EQ(gSleptSeconds, 601u);
    std::vector<std::string> c = calls();
    EXPECT_EQ(c.back(), "crm -F node clearstate nodeB");

    // Resources gone, but the local node has a failed operation.
    faults("");
    cluster("failcount nodeA\n");
    // Nothing runs on nodeB any more, but a failed operation on the local node is enough to
    // refuse: this is the node that would have to carry on alone.
    EXPECT_FALSE(HACrmStandby(HA_NODE_REMOTE));
    log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Local has failed CRM operation")) << log;
    EXPECT_TRUE(logged(
        log, LOG_INFO, "INFO",
        "Query failed operations with XPath: //node_state[@id=\"nodeA\"]//nvpair[contains(@id,"
        "\"fail-count\")]"))
        << log;
}

TEST_F(HACrm, WaitLocalActive) {
    // DUMMY_END on this node is enough to count as active, without waiting.
    cluster("run DUMMY_END nodeA\n");
    EXPECT_TRUE(HACrmWaitLocalActive());
    EXPECT_EQ(gSleptSeconds, 0u);
    // DUMMY_END runs on the other node here. The local node counts as active because the four
    // resources listed for it all run.
    cluster(
        "run DUMMY_END nodeB\nrun CONF_SYNC nodeA\nrun INFO_SET nodeA\nrun CHECKPOINT_LAST "
        "nodeA\nrun DRBD nodeA\n");
    EXPECT_TRUE(HACrmWaitLocalActive());
    // Nothing runs and a failed operation appears.
    cluster("failcount nodeA\n");
    // A failed operation ends the wait with false instead of letting it run to its limit.
    EXPECT_FALSE(HACrmWaitLocalActive());
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Local has failed operation")) << log;
    // Nothing ever runs: both waits time out.
    cluster("");
    gSleptSeconds = 0;
    EXPECT_FALSE(HACrmWaitLocalActive());
    log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Timed out on checking DUMMY_END")) << log;
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Timed out on checking all end, try to online again"))
        << log;
    // The first wait makes 161 pauses and the second 11, of thirty seconds each: 4830 + 330 = 5160
    // seconds, or 86 minutes. The counting clock lets them pass at once.
    EXPECT_EQ(gSleptSeconds, 161u * 30u + 11u * 30u);
}

TEST_F(HACrm, CleanStateAndEpoch) {
    cluster(
        "loc cli-standby-DUMMY_START nodeA\nloc cli-prefer-DUMMY_START nodeB\nmeta DRBD "
        "target-role Stopped\n"
        "meta INFO_SET target-role Started\nmeta DRBD is-managed false\n");
    // Clears what manual commands leave behind: the cli- location constraints, the target roles
    // and the is-managed settings. The state held nothing else, so the file has to end up empty.
    EXPECT_EQ(HACrmCleanState(), 0);
    EXPECT_EQ(readFile(kToolState), "");
    EXPECT_EQ(HACrmAdminEpochIncrease(), 0);
    // The text "admin_epoch++" goes to the tool as it stands; the library neither reads nor
    // computes the number.
    EXPECT_EQ(calls().back(), "cibadmin --modify --xml-text <cib admin_epoch=\"admin_epoch++\"/>");
    EXPECT_FALSE(HACrmIsNodeExist(HA_NODE_REMOTE));
    cluster("node nodeB member\n");
    EXPECT_TRUE(HACrmIsNodeExist(HA_NODE_REMOTE));
    std::string log = gLog.take();
    EXPECT_TRUE(
        logged(log, LOG_INFO, "INFO", "Query node existence with XPath: //node[@id=\"nodeB\"]"))
        << log;
}

// Names that would change an XPath or XML text, or a file name, are refused
// before any tool runs.
TEST_F(HACrm, UnsafeNamesNeverReachTheTools) {
    // Quotes would end the string inside an XPath, and the other characters have a meaning in XML.
    // One refused character is enough, wherever it stands in the name.
    for (const char *name : {"IP\"] | //*[\"", "IP'x", "a<b", "a>b", "a&b"}) {
        EXPECT_FALSE(HACrmHasTargetRole(name)) << name;
        EXPECT_FALSE(HACrmIsConstraintExist(name)) << name;
        EXPECT_TRUE(HACrmIsResourceManaged(name) == false) << name;
    }
    EXPECT_TRUE(calls().empty());
    // The host name comes from the settings here and not from an argument, so the refusal has to
    // happen where the node type is turned into a name. The node is reported online, so its status
    // is not the reason for the refusal.
    for (const char *host : {"no<de", "no&de", "no'de"}) {
        pair(host);
        nodeStates(std::string(host) + ": ONLINE\n");
        EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_CRM_RULE_SYNC_DONE), -1) << host;
        EXPECT_FALSE(HACrmHasFailedOps(HA_NODE_REMOTE)) << host;
        EXPECT_FALSE(HACrmIsNodeExist(HA_NODE_REMOTE)) << host;
        EXPECT_FALSE(HACrmHasRuleConstraint(HA_NODE_REMOTE)) << host;
        EXPECT_FALSE(HACrmStandby(HA_NODE_REMOTE)) << host;
        std::string log = gLog.take();
        EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get host name of node type 2")) << log;
        EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to prepare XPath for query")) << log;
        EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to prepare args")) << log;
    }
    EXPECT_TRUE(calls().empty());
    // A host name that is not one path component never names a file.
    pair("..");
    EXPECT_FALSE(HACrmStandby(HA_NODE_REMOTE));
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(exists(HA_STANDBY_FAILED_FILE "-.."));
}

// ---- Node status and role ------------------------------------------------------

using HANode = CrmFixture;

TEST_F(HANode, StatusFromStateLines) {
    // Each word sets a bit of its own and a line adds them up: ONLINE 0x04 and STANDBY 0x10 give
    // 0x14. The status weighs the bits: ONFAIL makes an error of an online node, and PENDING makes
    // a warning of an offline one.
    struct Case {
        const char *words;
        int bits;
        int status;
    } cases[] = {
        {"ONLINE STANDBY", 0x14, HA_NODE_STATUS_WARNING_ONLINE},
        {"OFFLINE UNCLEAN", 0x0A, HA_NODE_STATUS_OFFLINE},
        {"OFFLINE", 0x08, HA_NODE_STATUS_OFFLINE},
        {"OFFLINE PENDING", 0x48, HA_NODE_STATUS_WARNING_OFFLINE},
        {"ONLINE ONFAIL", 0x24, HA_NODE_STATUS_ERROR},
        {"ONLINE", 0x04, HA_NODE_STATUS_ONLINE},
        {"", 0, HA_NODE_STATUS_UNKNOWN},
    };
    for (const Case &c : cases) {
        // A later line for the same host replaces the earlier one.
        nodeStates(std::string("nodeB: ONFAIL\nno colon here\nnodeB: ") + c.words + "\n");
        EXPECT_EQ(HANodeCrmStatusGet("nodeB"), c.bits) << c.words;
        EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), c.status) << c.words;
        EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), c.status) << c.words;
    }
    // A host without a line gives no bits, just like a host whose line has no words, and the
    // status below is then unknown.
    EXPECT_EQ(HANodeCrmStatusGet("nodeC"), 0);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), HA_NODE_STATUS_UNKNOWN);
    EXPECT_STREQ(HANodeStatusName(HA_NODE_STATUS_WARNING_OFFLINE), "warning_offline");
    // A number outside the known statuses gets a name as well, so the result can be printed
    // without a check.
    EXPECT_STREQ(HANodeStatusName(8), "unknown");
}

// The node states count only from a file of root's own in a directory of
// root's own: what an unprivileged user made there first is not trusted.
TEST_F(HANode, StatesOfAnotherOwnerCountForNothing) {
    // Four ways in which the same line must not count: a directory of another owner, a file of
    // another owner, a file that others may write to, and a directory reached through a symbolic
    // link.
    const char *plants[] = {
        "rm -rf /tmp/ha && mkdir /tmp/ha && chown 65534 /tmp/ha && "
        "echo 'nodeB: ONLINE' > /tmp/ha/ha_node_status",
        "echo 'nodeB: ONLINE' > /tmp/ha/ha_node_status && chown 65534 /tmp/ha/ha_node_status",
        "echo 'nodeB: ONLINE' > /tmp/ha/ha_node_status && chmod 0666 /tmp/ha/ha_node_status",
        "rm -rf /tmp/ha /tmp/elsewhere && mkdir /tmp/elsewhere && "
        "echo 'nodeB: ONLINE' > /tmp/elsewhere/ha_node_status && ln -s /tmp/elsewhere /tmp/ha",
    };
    for (const char *plant : plants) {
        SCOPED_TRACE(plant);
        // Each round starts from a directory of root's own with mode 0755, so the plant is the
        // only thing wrong.
        system("rm -rf /tmp/ha /tmp/elsewhere && mkdir -m 0755 /tmp/ha");
        ASSERT_EQ(system(plant), 0);
        gLog.take();
        EXPECT_EQ(HANodeCrmStatusGet("nodeB"), 0);
        EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR", "Failed to open /tmp/ha/ha_node_status"));
    }
    system("rm -rf /tmp/ha /tmp/elsewhere && mkdir -m 0755 /tmp/ha");
    nodeStates("nodeB: ONLINE\n");
    // The same line counts once file and directory are in order, so the zeros above came from the
    // refusal and not from the text.
    EXPECT_EQ(HANodeCrmStatusGet("nodeB"), HA_CRM_ST_ONLINE);
}

TEST_F(HANode, ClusterStates) {
    nodeStates("nodeA: ONLINE\nnodeB: ONLINE\n");
    EXPECT_EQ(HAClusterStateGet(), HA_CLUSTER_BOTH_ONLINE);
    // One failing node makes the whole cluster an error, although both nodes are online.
    nodeStates("nodeA: ONLINE\nnodeB: ONLINE ONFAIL\n");
    EXPECT_EQ(HAClusterStateGet(), HA_CLUSTER_ERROR);
    nodeStates("nodeA: ONLINE\nnodeB: OFFLINE\n");
    EXPECT_EQ(HAClusterStateGet(), HA_CLUSTER_MIXED);
    // An empty host1 means that the second node is absent, not that its state is unknown.
    pair("");
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), HA_NODE_STATUS_NONE);
    EXPECT_EQ(HAClusterStateGet(), HA_CLUSTER_ONE_ABSENT);
    // With one node absent the remote node has no constraint to ask for.
    EXPECT_FALSE(HACrmIsConstraintOnNode(HA_NODE_REMOTE, HA_CRM_RULE_SYNC_DONE));
    EXPECT_TRUE(calls().empty());
    // Both the running flag and the setting have to say no before the unit counts as a single one.
    // The local node is then standalone and the remote one does not exist.
    unlink(HA_RUNNING_FLAG);
    writeFile("/etc/kestinfo.conf", "runha=\"no\"\n");
    EXPECT_EQ(HAClusterStateGet(), HA_CLUSTER_NO_PAIR);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), HA_NODE_STATUS_STANDALONE);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), HA_NODE_STATUS_NONE);
}

TEST_F(HANode, UnitMatchingNeitherHost) {
    nodeStates("nodeA: ONLINE\nnodeB: ONLINE\n");
    // The local node is found by comparing the saved name with both hosts. With no match, LOCAL
    // cannot be resolved, while HOST0 and HOST1 are taken straight from the settings and still
    // work.
    writeFile(HA_SAVED_HOSTNAME_FILE, "nodeZ");
    EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), 0);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_INFO, "INFO", "Failed to check node 1")) << log;
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_ONLINE);
    char path[128] = "untouched";
    EXPECT_EQ(HANodeSyncLogPathGet(HA_NODE_LOCAL, 0, path, sizeof(path)), -1);
    EXPECT_EQ(HANodeSyncLogPathGet(HA_NODE_HOST1, 1, path, sizeof(path)), 0);
    // The log names go by position in the pair: host0 is "left" and host1 is "right", whichever
    // unit asks.
    EXPECT_STREQ(path, "/var/lib/ha/sync/kestlogset_right.log");
}

TEST_F(HANode, SyncLogPaths) {
    char path[128] = "untouched";
    // The second argument selects the log, 0 or 1; any other value is refused, as is a buffer too
    // small for the path.
    EXPECT_EQ(HANodeSyncLogPathGet(HA_NODE_LOCAL, 0, path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/var/lib/ha/sync/kestha_left.log");
    EXPECT_EQ(HANodeSyncLogPathGet(HA_NODE_REMOTE, 1, path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/var/lib/ha/sync/kestlogset_right.log");
    strcpy(path, "untouched");
    // An unknown type of 5 returns 0 but leaves the buffer as it was, so a caller that starts with
    // an empty buffer can tell. Type 0 is refused with -1.
    EXPECT_EQ(HANodeSyncLogPathGet(5, 0, path, sizeof(path)), 0);
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(HANodeSyncLogPathGet(HA_NODE_LOCAL, 2, path, sizeof(path)), -1);
    EXPECT_EQ(HANodeSyncLogPathGet(HA_NODE_LOCAL, 0, path, 10), -1);
    EXPECT_EQ(HANodeSyncLogPathGet(0, 0, path, sizeof(path)), -1);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get log prefix")) << log;
    EXPECT_TRUE(logged(log, LOG_WARNING, "WARN", "Unknown node type")) << log;
}

TEST_F(HANode, Roles) {
    nodeStates("nodeA: ONLINE\nnodeB: ONLINE\n");
    // The resource at the start or the end of the chain decides the role by itself; no other
    // resource has to run.
    cluster("run DUMMY_END nodeB\nrun DUMMY_START nodeA\n");
    EXPECT_EQ(HANodeRoleGet(HA_NODE_REMOTE), HA_NODE_ROLE_END);
    EXPECT_EQ(HALocalRoleGet(), HA_NODE_ROLE_START);
    cluster("run CONF_SYNC nodeA\nrun INFO_SET nodeA\nrun CHECKPOINT_LAST nodeA\nrun DRBD nodeA\n");
    EXPECT_EQ(HANodeRoleGet(HA_NODE_LOCAL), HA_NODE_ROLE_ALL_RUNNING);
    EXPECT_EQ(HANodeRoleGet(HA_NODE_REMOTE), HA_NODE_ROLE_ONLINE);
    // Roles are given for the local and the remote node only, so a position in the pair has none.
    EXPECT_EQ(HANodeRoleGet(HA_NODE_HOST0), HA_NODE_ROLE_NONE);
    nodeStates("nodeA: ONLINE\nnodeB: OFFLINE\n");
    EXPECT_EQ(HANodeRoleGet(HA_NODE_REMOTE), HA_NODE_ROLE_NONE);
    // The marker file alone decides and is the same for both nodes; it even comes before the
    // remote being offline.
    writeFile(HA_SAFE_MODE_FILE, "");
    EXPECT_EQ(HANodeRoleGet(HA_NODE_REMOTE), HA_NODE_ROLE_SAFE_MODE);
    EXPECT_EQ(HANodeRoleGet(HA_NODE_LOCAL), HA_NODE_ROLE_SAFE_MODE);
    unlink(HA_SAFE_MODE_FILE);
}

// ---- Node settings ---------------------------------------------------------------

using HASettings = CrmFixture;

TEST_F(HASettings, InterfaceNames) {
    // "eth" without a number is recognised by its type but cannot be parsed, and it sets no error
    // code. An unknown prefix such as "wlan0" does set one.
    struct Case {
        const char *name;
        int rc, type, index, err;
    } cases[] = {
        {"eth3", 0, HA_IF_TYPE_ETH, 3, 0},          {"ovs_bond12", 0, HA_IF_TYPE_OVS_BOND, 12, 0},
        {"bond1", 0, HA_IF_TYPE_BOND, 1, 0},        {"ovs_eth0", 0, HA_IF_TYPE_OVS_ETH, 0, 0},
        {"wlan0", -1, HA_IF_TYPE_NONE, -1, 0xD900}, {"eth", -1, HA_IF_TYPE_ETH, -1, 0},
    };
    for (const Case &c : cases) {
        clearError();
        // The fields are compared only after a success, since a failed parse promises nothing
        // about them.
        HAIfName parsed{-1, -1};
        EXPECT_EQ(HAIfNameParse(c.name, &parsed), c.rc) << c.name;
        EXPECT_EQ(HAIfTypeGet(c.name), c.type) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(parsed.type, c.type) << c.name;
            EXPECT_EQ(parsed.index, c.index) << c.name;
        }
        EXPECT_EQ(WLIBCErrGet(), c.err) << c.name;
    }
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get index from eth")) << log;
}

TEST_F(HASettings, InterfaceSettingsUseTheBondKeysForBonds) {
    writeFile(HA_CONF_FILE, readFile(HA_CONF_FILE) +
                                "ha_bond_ip0=\"10.0.0.5\"\nha_ip0=\"10.9.9.9\"\n"
                                "ha_bond_netmask0=\"255.0.0.0\"\nha_bond_if_enabled0=\"true\"\n");
    char buf[32];
    // Both names have the index 0, so only the type decides which key is read: ha_bond_ip0 for a
    // bond and ha_ip0 for the others.
    EXPECT_EQ(HAIfConfGet(HA_IF_CONF_IP, "bond0", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "10.0.0.5");
    EXPECT_EQ(HAIfConfGet(HA_IF_CONF_IP, "eth0", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "10.9.9.9");
    EXPECT_EQ(HAIfConfGet(4, "eth0", buf, sizeof(buf)), -1);
    char ip[20], mask[20];
    int enabled = -1;
    // An ovs_bond shares the keys of a plain bond with the same number, so this reads what was set
    // for bond0.
    EXPECT_EQ(HAIfAddrGet("ovs_bond0", ip, sizeof(ip), mask, sizeof(mask), &enabled), 0);
    EXPECT_STREQ(ip, "10.0.0.5");
    EXPECT_STREQ(mask, "255.0.0.0");
    EXPECT_EQ(enabled, 1);
    // eth0 has an address but no netmask, and one missing value fails the whole request.
    EXPECT_EQ(HAIfAddrGet("eth0", ip, sizeof(ip), mask, sizeof(mask), &enabled), -1);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get netmask from conf. [eth0] 0.")) << log;
}

TEST_F(HASettings, SettingAnInterfaceRestartsTheAddress) {
    // Switching an interface off stores only the flag. The address passed along is not written,
    // but the cluster's address is restarted all the same.
    EXPECT_EQ(HAIfAddrSet("eth1", "10.1.1.1", "255.255.0.0", 0), 0);
    std::string conf = readFile(HA_CONF_FILE);
    EXPECT_NE(conf.find("ha_if_enabled1=\"false\""), std::string::npos) << conf;
    EXPECT_EQ(conf.find("10.1.1.1"), std::string::npos) << conf;
    std::vector<std::string> c = calls();
    EXPECT_NE(std::find(c.begin(), c.end(), "IPaddr2 stop"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "IPaddr2 start"), c.end());

    EXPECT_EQ(HAIfAddrSet("bond2", "10.2.2.2", "255.255.255.0", 1), 0);
    char ip[20], mask[20];
    int enabled = 0;
    EXPECT_EQ(HAIfAddrGet("bond2", ip, sizeof(ip), mask, sizeof(mask), &enabled), 0);
    EXPECT_STREQ(ip, "10.2.2.2");
    EXPECT_EQ(enabled, 1);

    faults("fail IPaddr2 stop 1\n");
    // The call fails when the restart does, even if the settings themselves could be written.
    EXPECT_EQ(HAIfAddrSet("eth1", "10.1.1.1", "255.255.0.0", 1), -1);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to restart ip.")) << log;
    // HA being off is shown by two files: the running flag is gone and the other flag is there.
    unlink(HA_RUNNING_FLAG);
    writeFile(HA_NOT_RUNNING_FLAG, "");
    EXPECT_EQ(HAIfAddrSet("eth1", "10.1.1.1", "255.255.0.0", 1), -1);
    log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "ha not runnign")) << log;
}

TEST_F(HASettings, ListOfEnabledInterfaces) {
    writeFile(HA_CONF_FILE,
              readFile(HA_CONF_FILE) +
                  "ha_if_enabled0=\"true\"\nha_if0=\"eth0\"\nha_ip0=\"10.0.0.1\"\nha_netmask0="
                  "\"255.0.0.0\"\n"
                  "ha_bond_if_enabled0=\"true\"\nha_bond_if0=\"bond0\"\nha_bond_ip0=\"10.0.0.2\"\n"
                  "ha_if_enabled1=\"false\"\nha_if1=\"eth1\"\n");
    HAIfRecord records[HA_IF_RECORDS];
    // The array must have room for the full number of records, even if fewer interfaces are
    // enabled.
    EXPECT_EQ(HAIfListGet(records, HA_IF_RECORDS - 1), -1);
    // eth1 is switched off and left out. A missing netmask does not drop bond0: its field stays
    // empty, unlike in HAIfAddrGet, which fails.
    EXPECT_EQ(HAIfListGet(records, HA_IF_RECORDS), 2);
    EXPECT_STREQ(records[0].szIf, "eth0");
    EXPECT_STREQ(records[0].szIp, "10.0.0.1");
    EXPECT_STREQ(records[0].szNetmask, "255.0.0.0");
    EXPECT_STREQ(records[1].szIf, "bond0");
    EXPECT_STREQ(records[1].szIp, "10.0.0.2");
    EXPECT_STREQ(records[1].szNetmask, "");
    // The records after the last result are cleared, so an empty name marks the end.
    EXPECT_STREQ(records[2].szIf, "");
}

// A device "ovs_eth0" in the unit's network namespace: a dummy or veth one
// with a known address where the kernel has them, else the renamed loopback.
std::string makeOvsEth0() {
    // Either kind of device may be missing from the kernel, so failures here are expected and kept
    // quiet.
    if (system("ip link add ovs_eth0 type dummy 2>/dev/null") == 0 ||
        system("ip link add ovs_eth0 type veth peer name ovs_peer0 2>/dev/null") == 0) {
        // The address starts with 02, which marks it as locally assigned, so it cannot be that of
        // a real card. If it cannot be set, the loopback is tried next.
        if (system("ip link set ovs_eth0 address 02:11:22:33:44:5a") == 0)
            return "02:11:22:33:44:5a";
    }
    // The loopback has to be down to be renamed, and its hardware address is all zeros. An empty
    // result tells the caller that no device could be made.
    if (system("ip link set lo down && ip link set lo name ovs_eth0") == 0)
        return "00:00:00:00:00:00";
    return "";
}

TEST_F(HASettings, MacAddresses) {
    std::string expected = makeOvsEth0();
    ASSERT_NE(expected, "");
    // With HA off, the address comes from the device itself, so this part checks the reading of
    // ovs_eth0.
    unlink(HA_RUNNING_FLAG);
    writeFile(HA_NOT_RUNNING_FLAG, "");
    char mac[32];
    EXPECT_EQ(HAIfMacGet(0, mac, sizeof(mac)), 0);
    EXPECT_EQ(std::string(mac), expected);
    // Only the device with index 0 was made, so ovs_eth1 does not exist.
    EXPECT_EQ(HAIfMacGet(1, mac, sizeof(mac)), -1);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_INFO, "INFO", "HA is not running")) << log;
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get original mac: ovs_eth1.")) << log;
    // While HA runs the configured address comes first.
    unlink(HA_NOT_RUNNING_FLAG);
    haOn();
    writeFile(HA_CONF_FILE, readFile(HA_CONF_FILE) + "ha_mac_0=\"aa:bb:cc:dd:ee:ff\"\n");
    // The device still has its own address, so this answer can only come from the settings.
    EXPECT_EQ(HAIfMacGet(0, mac, sizeof(mac)), 0);
    EXPECT_STREQ(mac, "aa:bb:cc:dd:ee:ff");
}

TEST_F(HASettings, HostNamesAndRemoteCleanUp) {
    char host[HA_HOSTNAME_SIZE];
    // A buffer below the full host name size is refused, although "nodeB" would fit into it.
    EXPECT_EQ(HAHostnameGet(host, HA_HOSTNAME_SIZE - 1, 1), -1);
    EXPECT_EQ(HAHostnameGet(host, sizeof(host), 0), 0);
    EXPECT_STREQ(host, "nodeB");
    EXPECT_EQ(HAHostnameConfSet("pair-name"), 0);
    EXPECT_EQ(HAHostnameConfGet(host, sizeof(host)), 0);
    EXPECT_STREQ(host, "pair-name");
    EXPECT_EQ(HAHeartbeatIfGet(host, sizeof(host)), -1);
    // Clears what belongs to the remote node, its name and the hybrid setting, and leaves the
    // local host in place.
    EXPECT_EQ(HAConfRemoteClean(), 0);
    unlink(HA_CONF_CACHE_FILE);
    std::string conf = readFile(HA_CONF_FILE);
    EXPECT_NE(conf.find("host1=\"\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("is_hybrid=\"false\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("host0=\"nodeA\""), std::string::npos) << conf;
}

// ---- Serial numbers ----------------------------------------------------------------

class HASerial : public CrmFixture {
protected:
    // The unit's serial has to be read before it is overwritten, since this is a kernel setting
    // and not a file in a test directory.
    void SetUp() override {
        CrmFixture::SetUp();
        serial_ = readFile(kSerial);
        writeFile(kSerial, "UNIT123\n");
        writeFile(kCustom, "CUSTOM9\n");
    }
    // gtest runs this after a failed assertion too, so the saved serial is written back in either
    // case.
    void TearDown() override { writeFile(kSerial, serial_); }
    static constexpr const char *kSerial = "/proc/sys/kernel/kest_serial";
    static constexpr const char *kCustom = "/proc/sys/kernel/kest_custom_serial";
    std::string serial_;
};

TEST_F(HASerial, HASerialFallsBackToTheUnitsOwn) {
    char buf[64];
    // The settings hold no serial of the pair, so the unit's own is returned without its newline,
    // and the missing one is logged as an error.
    EXPECT_EQ(HAGetSn(0, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "UNIT123");
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get HA serial number from conf.")) << log;
    memset(buf, 'X', sizeof(buf));
    clearError();
    // Seven characters and the closing zero need eight bytes. With seven, the call still returns 0
    // but clears the buffer and sets the error code, so a return of 0 does not prove that there is
    // a serial.
    EXPECT_EQ(HAGetSn(1, buf, 7), 0);
    EXPECT_EQ(std::string(buf, 7), std::string(7, '\0'));
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(HAGetSn(0, nullptr, 8), -1);
}

TEST_F(HASerial, ExtendedFormsAnswerThePairWhileHARuns) {
    char buf[64];
    EXPECT_EQ(WLIBGetCustomSerialNumber(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "CUSTOM9");
    writeFile(HA_CONF_FILE,
              readFile(HA_CONF_FILE) + "ha_sn=\"PAIR0001\"\nha_sn_custom=\"PAIRC\"\n");
    // With HA running, the extended forms give the pair's serials. The plain form further down
    // keeps giving the unit's own.
    EXPECT_EQ(WLIBGetSerialNumberEx(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "PAIR0001");
    EXPECT_EQ(WLIBGetCustomSerialNumberEx(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "PAIRC");
    EXPECT_EQ(WLIBGetSerialNumber(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "UNIT123");
}

TEST_F(HASerial, DualHeadUnitsRefuseTheExtendedForms) {
    // HA is switched off so that the extended forms do not answer with the pair's serials and the
    // dual-head state decides.
    unlink(HA_RUNNING_FLAG);
    writeFile(HA_NOT_RUNNING_FLAG, "");
    // The dual-head answer is kept for the life of a process.
    EXPECT_EQ(
        inChild([] {
            char buf[64];
            if (WLIBGetSerialNumberEx(buf, sizeof(buf)) != 0 || strcmp(buf, "UNIT123") != 0)
                return 1;
            if (WLIBGetCustomSerialNumberEx(buf, sizeof(buf)) != 0 || strcmp(buf, "CUSTOM9") != 0)
                return 2;
            return 0;
        }),
        0);
    // The first answer was recorded as a marker: the unit turns dual-head.
    unlink("/tmp/.not.dualhead");
    writeFile("/tmp/.dualhead", "");
    EXPECT_EQ(inChild([] {
                  char buf[64];
                  // The extended forms are refused on a dual-head unit and the plain form still
                  // answers. The numbers returned tell which call went wrong in the child.
                  if (WLIBGetSerialNumberEx(buf, sizeof(buf)) != -1) return 1;
                  if (WLIBGetCustomSerialNumberEx(buf, sizeof(buf)) != -1) return 2;
                  if (WLIBGetSerialNumber(buf, sizeof(buf)) != 0 || strcmp(buf, "UNIT123") != 0)
                      return 3;
                  return 0;
              }),
              0);
    // The markers lie at fixed paths and would decide the answer for later tests too.
    unlink("/tmp/.dualhead");
    unlink("/tmp/.not.dualhead");
}

TEST_F(HASerial, ContainerisedEditionSerial) {
    const char *path = "/usr/kest/etc/kestdosmar/serial";
    system("rm -rf /usr/kest/etc/kestdosmar && mkdir -p /usr/kest/etc/kestdosmar");
    char buf[16];
    clearError();
    EXPECT_EQ(KESTDosmarGetSerialNumber(buf, sizeof(buf)), -1);
    // A file that cannot be opened and one that cannot be read give different codes, 0x0900 here
    // and 0x0A00 for the directory below.
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
    mkdir(path, 0755);  // a directory opens but cannot be read
    clearError();
    EXPECT_EQ(KESTDosmarGetSerialNumber(buf, sizeof(buf)), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0A00);
    // The directory stands at the path of the serial file, so it has to go before the file can be
    // written.
    rmdir(path);
    writeFile(path, "DOS42\n");
    EXPECT_EQ(KESTDosmarGetSerialNumber(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "DOS42");
    clearError();
    // "DOS42" needs six bytes with its closing zero. With five the buffer is cleared and the error
    // code set while the result stays 0, whereas a null buffer or a size of zero returns -1.
    EXPECT_EQ(KESTDosmarGetSerialNumber(buf, 5), 0);
    EXPECT_EQ(std::string(buf, 5), std::string(5, '\0'));
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    clearError();
    EXPECT_EQ(KESTDosmarGetSerialNumber(nullptr, 5), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(KESTDosmarGetSerialNumber(buf, 0), -1);
}

}  // namespace
