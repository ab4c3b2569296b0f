// Node library cases that run inside one unit (node_unit_test.cpp starts
// this binary there): the node id, the node database, local runs of the
// senders, the caches, and the credential layer against the unit's own host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "json_ext.h"
#include "kestdrcore/sqlite_db.h"
#include "kestdrnode/cred_permission_cache.h"
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/node_cache.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"

namespace {

using namespace KestDRNode;
using KestDRCore::Request;
using KestDRCore::Response;

const std::string kTarget = "/var/packages/Tidewell/target";

std::string text(const Json::Value &v) { return JsonExt::toString(v); }

int sh(const std::string &script) { return system(script.c_str()); }

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Request systemInfo() {
    Request r("KEST.Core.System", 2, "info");
    r.addParam("type", "firmware");
    return r;
}

DRNode credential(const std::string &nodeId, const std::string &credId, const Conn &conn,
                  const std::string &session = "s") {
    DRNode node(nodeId, conn, session);
    node.cred_id = credId;
    return node;
}

// Writes through the database handler, below DRNodeDB, so a test can choose the table. False also
// stands for a row the database refuses, such as a second one with the same cred_id.
bool insert(const std::string &table, const DRNode &node) {
    KestDRCore::InsertCommand insert;
    insert.SetTable(table);
    insert.SetFieldValues(node.ToSqliteRecord());
    return NodeDBHandler::GetHandler().InsertRecord(insert);
}

std::vector<std::string> credIds(const std::vector<DRNode> &nodes) {
    std::vector<std::string> ids;
    for (const DRNode &n : nodes) ids.push_back(n.cred_id);
    return ids;
}

// Ids that `count` processes get at one moment from a unit without an id.
std::set<std::string> idsFromRacingProcesses(int count) {
    int pipes[2];
    if (pipe(pipes) != 0) return {};
    // One absolute start time, 200 ms ahead, is shared by the children. Without it the first child
    // could have stored an id before the last one was forked, and nothing would race.
    struct timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    start.tv_nsec += 200 * 1000 * 1000;
    // Nanoseconds have to stay below one second: 900,000,000 + 200,000,000 gives 1,100,000,000,
    // which becomes one second more and 100,000,000. With a larger value clock_nanosleep returns
    // an error at once, and the children would start unaligned.
    if (start.tv_nsec >= 1000000000) {
        start.tv_sec += 1;
        start.tv_nsec -= 1000000000;
    }
    for (int i = 0; i < count; ++i) {
        // A child has to leave through _exit, or it would go on to run the rest of the test
        // program a second time. A fork that fails leaves one line too few, which the count below
        // reports.
        if (fork() == 0) {
            close(pipes[0]);
            clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &start, nullptr);
            // Id and newline go out in one write. At 37 bytes this is below the size up to which a
            // pipe write is atomic, so lines of different children don't mix.
            std::string id = DRNode::getLocalNodeId() + "\n";
            ssize_t n = write(pipes[1], id.data(), id.size());
            _exit(n == static_cast<ssize_t>(id.size()) ? 0 : 1);
        }
    }
    // The parent's own write end has to be closed first; while it is open, read would wait for
    // more instead of returning 0 after the last child is gone.
    close(pipes[1]);
    std::string all;
    char buf[512];
    ssize_t n;
    while ((n = read(pipes[0], buf, sizeof(buf))) > 0) all.append(buf, n);
    close(pipes[0]);
    while (wait(nullptr) > 0) {
    }
    std::set<std::string> ids;
    size_t at = 0, nl;
    int lines = 0;
    while ((nl = all.find('\n', at)) != std::string::npos) {
        ids.insert(all.substr(at, nl - at));
        at = nl + 1;
        ++lines;
    }
    // The set hides repeats: eight equal ids give a set of one, and so would a single surviving
    // child. Counting the lines separately shows that all the children answered.
    EXPECT_EQ(lines, count);
    return ids;
}

// Two views of the id are told apart here: getLocalNodeId follows what is stored, while
// isLocalNodeId holds to the id this process met first. The reset in the middle makes them differ,
// so the first id has to be read before it.
TEST(LocalNode, IdIsMadeOnceAndResetGivesANewOne) {
    const std::string first = DRNode::getLocalNodeId();
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(DRNode::getLocalNodeId(), first);
    EXPECT_TRUE(DRNode::isLocalNodeId(first));
    EXPECT_FALSE(DRNode::isLocalNodeId(""));
    EXPECT_TRUE(DRNode::getLocalNode().isValid());
    EXPECT_FALSE(DRNode(first + "x", first + "x").isValid());

    EXPECT_TRUE(DRNode::resetLocalNodeId());
    EXPECT_TRUE(DRNode::resetLocalNodeId());  // nothing left to remove is success
    const std::string second = DRNode::getLocalNodeId();
    EXPECT_EQ(second.size(), 36u);
    EXPECT_NE(second, first);
    // This process keeps the id it met first.
    EXPECT_TRUE(DRNode::isLocalNodeId(first));
    EXPECT_FALSE(DRNode::isLocalNodeId(second));
    EXPECT_EQ(fileText(DRNode::NODE_INFO_PATH), "node_id=\"" + second + "\"\n");

    // An empty stored id is replaced by a new one.
    ASSERT_EQ(sh("printf 'node_id=\"\"\\n' > /usr/kest/etc/kestdr/node.info"), 0);
    EXPECT_EQ(DRNode::getLocalNodeId().size(), 36u);
}

TEST(LocalNode, ConcurrentFirstUseAgreesOnOneId) {
    for (int round = 0; round < 5; ++round) {
        // Removing the directory, not just the file, makes the processes race to create both.
        ASSERT_EQ(sh("rm -rf /usr/kest/etc/kestdr"), 0);
        std::set<std::string> ids = idsFromRacingProcesses(8);
        ASSERT_EQ(ids.size(), 1u) << "round " << round;
        EXPECT_EQ(ids.begin()->size(), 36u);
        // The parent asks after the children have ended, so the id they agreed on has to have been
        // stored, not just held by them.
        EXPECT_EQ(DRNode::getLocalNodeId(), *ids.begin());
        struct stat st;
        ASSERT_EQ(stat(DRNode::NODE_INFO_DIR, &st), 0);
        // The mask drops the file type but keeps the special bits along with the permissions, so
        // 01755 would fail just like 0700.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

TEST(LocalNode, FailedRemovalIsReported) {
    // Called for its effect: the directory of the id has to exist before it can be mounted.
    DRNode::getLocalNodeId();
    // Mounting the directory on itself gives it mount options of its own, which the second step
    // sets to read-only. Removing the file then fails even for root, whom plain file permissions
    // would not stop.
    ASSERT_EQ(sh("mount --bind /usr/kest/etc/kestdr /usr/kest/etc/kestdr && "
                 "mount -o remount,bind,ro /usr/kest/etc/kestdr"),
              0);
    EXPECT_FALSE(DRNode::resetLocalNodeId());
    // The mount has to go before the last reset, and before any later case that writes the id.
    ASSERT_EQ(sh("umount /usr/kest/etc/kestdr"), 0);
    EXPECT_TRUE(DRNode::resetLocalNodeId());
}

class NodeDB : public ::testing::Test {
protected:
    // Without the old file, rows of one case can't show up in the next. A file that is already
    // missing is no error, so the result of unlink is ignored. If no id can be had, the fatal
    // check skips the case body.
    void SetUp() override {
        ASSERT_FALSE(DRNode::getLocalNodeId().empty());
        unlink(NodeDBHandler::DB_PATH);
    }
    Conn conn_ = Conn("10.9.0.1", "https", 8443);
};

TEST_F(NodeDB, CredentialsAcrossBothTables) {
    ASSERT_TRUE(insert("node_cred", credential("n1", "c1", conn_)));
    ASSERT_TRUE(insert("node_cred", credential("n1", "c2", Conn("10.9.0.2", "http", 8080))));
    ASSERT_TRUE(insert("temp_cred", credential("n1", "t1", conn_)));
    ASSERT_TRUE(insert("temp_cred", credential("n2", "t2", conn_)));
    struct stat st;
    ASSERT_EQ(stat(NodeDBHandler::DB_PATH, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<DRNode> all;
    // List appends to the vector, so "kept" must still be first afterwards. Permanent credentials
    // follow, then temporary ones, in the order they were stored.
    all.push_back(DRNode("kept", "kept"));
    EXPECT_TRUE(DRNodeDB::List(all, DRNodeDB::NODE_CRED | DRNodeDB::TEMP_CRED));
    EXPECT_EQ(credIds(all), (std::vector<std::string>{"kept", "c1", "c2", "t1", "t2"}));

    DRNode node;
    // Get looks among the permanent credentials; n1 has two, and the one stored first, c1, is
    // answered.
    EXPECT_TRUE(DRNodeDB::Get("n1", node));
    EXPECT_EQ(node.cred_id, "c1");
    EXPECT_EQ(node.session, "s");
    EXPECT_FALSE(DRNodeDB::Get("n2", node));  // only a temporary credential
    EXPECT_FALSE(DRNodeDB::Get("", node));

    // The answer is a rank, not a count of rows: 2 for a node with a permanent credential, 1 for
    // temporary ones alone, 0 for an unknown node, -1 for an empty id. n1 has three rows and
    // answers 2.
    EXPECT_EQ(DRNodeDB::IsNodeIdExist("n1"), 2);
    EXPECT_EQ(DRNodeDB::IsNodeIdExist("n2"), 1);
    EXPECT_EQ(DRNodeDB::IsNodeIdExist("n3"), 0);
    EXPECT_EQ(DRNodeDB::IsNodeIdExist(""), -1);

    EXPECT_TRUE(DRNodeDB::GetCred("t2", node));
    EXPECT_EQ(node.node_id, "n2");
    EXPECT_FALSE(DRNodeDB::GetCred("nope", node));
    const std::string local = DRNode::getLocalNodeId();
    // The local id serves as a credential id of this unit itself: no row with it was inserted.
    EXPECT_TRUE(DRNodeDB::GetCred(local, node));
    EXPECT_EQ(node.node_id, local);

    EXPECT_FALSE(DRNodeDB::SetConn("", conn_));
    EXPECT_FALSE(DRNodeDB::SetConn("c2", Conn("x", "http", -1)));
    EXPECT_TRUE(DRNodeDB::SetConn("c2", Conn::farLink("alias")));
    EXPECT_TRUE(DRNodeDB::GetCred("c2", node));
    EXPECT_EQ(node.conn, Conn::farLink("alias"));

    // A credential id is stored once.
    EXPECT_FALSE(insert("node_cred", credential("n9", "c1", conn_)));
    // An empty id deletes nothing; a node's delete leaves its temporary rows.
    EXPECT_TRUE(DRNodeDB::Delete(""));
    EXPECT_TRUE(DRNodeDB::Delete("n1"));
    // The temporary t1 is still there, so n1 drops from 2 to 1 and not to 0.
    EXPECT_EQ(DRNodeDB::IsNodeIdExist("n1"), 1);
    std::vector<DRNode> left;
    DRNodeDB::List(left, DRNodeDB::NODE_CRED | DRNodeDB::TEMP_CRED);
    EXPECT_EQ(credIds(left), (std::vector<std::string>{"t1", "t2"}));
}

// A file written by a build without credential keys: its credentials still
// load (held to the trust directory alone), and new ones keep their key.
TEST_F(NodeDB, AnOlderFileGainsThePeerKeyColumn) {
    // The old file is built under another name and renamed into place, so that DRNodeDB meets it
    // finished on its first access in this case.
    const std::string old = std::string(NodeDBHandler::DB_PATH) + ".old";
    {
        // The block closes this connection before the rename; an open one would stay attached to
        // the moved file beside the library's own.
        KestDRCore::SqliteDB db(old, 20, "info");
        for (const char *table : {"node_cred", "temp_cred"})
            ASSERT_TRUE(db.Exec(std::string("CREATE TABLE ") + table +
                                " (addr TEXT, protocol TEXT, port INTEGER, cred_id TEXT UNIQUE, "
                                "node_id TEXT, session TEXT)"));
        ASSERT_TRUE(db.Exec("INSERT INTO node_cred VALUES ('10.9.0.1', 'https', 8443, 'c1', "
                            "'n1', 's')"));
    }
    ASSERT_EQ(rename(old.c_str(), NodeDBHandler::DB_PATH), 0);
    DRNode node;
    ASSERT_TRUE(DRNodeDB::GetCred("c1", node));
    EXPECT_EQ(node.session, "s");
    EXPECT_EQ(node.peer_key, "");
    // A node's row form names peer_key, so this insert can succeed just when the column was added
    // to the old table.
    DRNode keyed = credential("n1", "c2", conn_);
    keyed.peer_key = "sha256//key";
    ASSERT_TRUE(insert("node_cred", keyed));
    ASSERT_TRUE(DRNodeDB::GetCred("c2", node));
    EXPECT_EQ(node.peer_key, "sha256//key");
}

TEST_F(NodeDB, Attributes) {
    std::vector<DRNodeAttr> attrs;
    // An unknown node lists no attributes and still succeeds, whereas asking for a single
    // attribute that isn't there is a failure.
    EXPECT_TRUE(DRNodeDB::ListAttr("n1", "app", attrs));
    EXPECT_TRUE(attrs.empty());
    std::string value;
    EXPECT_FALSE(DRNodeDB::GetAttr("n1", "app", "color", value));

    EXPECT_TRUE(DRNodeDB::SetAttr("n1", "app", "color", ""));
    EXPECT_TRUE(DRNodeDB::SetAttr("n1", "app", "color", "blue"));
    EXPECT_TRUE(DRNodeDB::SetAttr(DRNodeAttr("n1", "app", "size", "3")));
    EXPECT_FALSE(DRNodeDB::SetAttr("n1", "", "x", "y"));
    EXPECT_TRUE(DRNodeDB::GetAttr("n1", "app", "color", value));
    EXPECT_EQ(value, "blue");
    EXPECT_TRUE(DRNodeDB::ListAttr("n1", "app", attrs));
    ASSERT_EQ(attrs.size(), 2u);  // the empty first value did not make a second row
    EXPECT_EQ(text(attrs[0].toJson()),
              R"({"app":"app","attr":"color","node_id":"n1","value":"blue"})");
    EXPECT_FALSE(DRNodeDB::ListAttr("", "app", attrs));
}

TEST(LocalSenders, LocalNodeRunsHere) {
    const std::string local = DRNode::getLocalNodeId();
    NodeSender sender(local);
    EXPECT_EQ(text(sender.GetErr()), R"({"err_code":0})");
    Response viaSender = sender.process(systemInfo());
    Response direct = BaseSender::run(systemInfo());
    EXPECT_TRUE(direct.isSuccess()) << direct.toStr();
    EXPECT_EQ(viaSender.toStr(), direct.toStr());
    EXPECT_EQ(sender.GetErrCode(), 0);

    CredNodeSender localCred(local);
    EXPECT_EQ(localCred.GetErrCode(), 0);
    EXPECT_TRUE(localCred.testPrivilege());
    EXPECT_EQ(localCred.GetErrCode(), 0);
    EXPECT_TRUE(localCred.process(systemInfo()).isSuccess());

    Response bad = sender.process(Request());
    EXPECT_FALSE(bad.isValid());
    // The same sender had 0 before: the code tells of the latest call.
    EXPECT_EQ(sender.GetErrCode(), 401);

    NodeSender unknown("no-such-node");
    Response none = unknown.process(systemInfo());
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(unknown.GetErrCode(), 401);
    EXPECT_FALSE(unknown.setNode(""));

    CredNodeSender missing(std::string("no-such-cred"));
    // The failed lookup is reported at construction and stays through process. An unknown id gives
    // 516 and an empty one 401, so a caller can tell a missing credential from a bad argument.
    EXPECT_EQ(missing.GetErrCode(), 516);
    EXPECT_FALSE(missing.process(systemInfo()).isValid());
    EXPECT_EQ(missing.GetErrCode(), 516);
    CredNodeSender empty(std::string(""));
    EXPECT_EQ(empty.GetErrCode(), 401);

    Json::Value out;
    EXPECT_TRUE(NodeSender::process(local, "KEST.Core.System", "info", 2, Json::Value(), out));
    EXPECT_TRUE(out["success"].asBool()) << text(out);
}

TEST(LocalSenders, NodeCacheOfThisUnit) {
    // The buffer starts zeroed and its last byte is not offered to gethostname, so a name cut to
    // fit still ends in a zero.
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    NodeCache cache(DRNode::getLocalNodeId(), false);
    EXPECT_EQ(cache.GetHostName(), host);
    EXPECT_FALSE(cache.GetSerialNum().empty());
    EXPECT_FALSE(cache.GetTimeZone().empty());
    // This unit's entry needs the time zone: a stored value without it is refreshed.
    Json::Value partial;
    partial["hostname"] = "stale";
    partial["serial"] = "x";
    ASSERT_TRUE(cache.UpdateWithData(partial));
    EXPECT_EQ(cache.GetHostName(), host);
    // Another node's entry is taken as it stands.
    NodeCache other("peer-node", false);
    ASSERT_TRUE(other.UpdateWithData(partial));
    EXPECT_EQ(other.GetHostName(), "stale");
    EXPECT_EQ(other.GetTimeZone(), "");
}

TEST(Caches, PrivilegeEntries) {
    CredPermissionCache cache("cred-a");
    EXPECT_TRUE(cache.GetCachedHasPrivilege());  // missing reads as privileged
    ASSERT_TRUE(cache.UpdateWithData(Json::Value("not a bool")));
    EXPECT_TRUE(cache.GetCachedHasPrivilege());
    EXPECT_TRUE(cache.SetNoPrivilege(WebAPI::getDRNodeInfoAPI({})));
    EXPECT_FALSE(cache.GetCachedHasPrivilege());
    // The entry is set back to privileged first, so the check after the refused call can show that
    // it left the entry alone.
    EXPECT_TRUE(cache.SetHasPrivilege());
    Request relayed = WebAPI::getDRNodeCredRelayAPI("x", WebAPI::getDRNodeTestPrivilegeAPI());
    // Unlike the info request above, a relayed privilege test is not accepted as a ground for
    // recording a lost privilege.
    EXPECT_FALSE(cache.SetNoPrivilege(relayed));
    EXPECT_TRUE(cache.GetCachedHasPrivilege());

    CredPermissionCache none("");
    EXPECT_FALSE(none.SetHasPrivilege());
    EXPECT_FALSE(none.SetNoPrivilege(WebAPI::getDRNodeInfoAPI({})));
}

class OwnHost : public ::testing::Test {
protected:
    // Runs once before the suite's cases, which share the account, the host and the password. The
    // shell call waits for its command to end, so the host has to go to the background.
    static void SetUpTestSuite() {
        password_ = "pw-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
        sh("printf '%s\\n' " + password_ + " | " + kTarget +
           "/sbin/webapi-account add admin1 --admin");
        sh(kTarget + "/sbin/webapi-host --daemon");
        sh("mkdir -p /usr/kest/etc/credential/trust && cp /usr/kest/etc/webapi/cert.pem "
           "/usr/kest/etc/credential/trust/self.pem");
    }
    static std::string password_;
};
std::string OwnHost::password_;

TEST_F(OwnHost, ProbeAndTheConnectionCache) {
    // The probe stores its result, so IsConnectable has to come before GetCachedConnectable, and
    // the sender below relies on the closed port being cached as down.
    Conn open("127.0.0.1", "http", 8080), closed("127.0.0.1", "http", 8099);
    EXPECT_TRUE(BaseSender::IsConnectable(open));
    EXPECT_TRUE(BaseSender::GetCachedConnectable(open));
    EXPECT_FALSE(BaseSender::IsConnectable(closed));
    EXPECT_FALSE(BaseSender::GetCachedConnectable(closed));

    // A connection cached as down fails at once with 500 and its JSON.
    CredSessionSender sender(closed, "some-session");
    Response r = sender.process(systemInfo());
    EXPECT_FALSE(r.isValid());
    EXPECT_EQ(sender.GetErrCode(), 500);
    EXPECT_EQ(text(sender.GetErrMsg()), text(closed.toJson()));
}

TEST_F(OwnHost, RefusalsOfTheCredentialLayer) {
    Conn plain("127.0.0.1", "http", 8080);
    // A request carrying a file: the library's own refusal (7) gives 524 with 7.
    CredSessionSender upload(plain, "some-session");
    Request withFile = systemInfo();
    withFile.setUploadFile("file", "/etc/hostname");
    upload.process(withFile);
    EXPECT_EQ(text(upload.GetErr()), R"({"err_code":524,"err_msg":7})");

    // A request marked encrypted never goes out over http, nor does any
    // session: the connection error, and the connection is still cached as up.
    CredSessionSender encrypted(plain, "some-session");
    Request secret = WebAPI::getDRNodeTempCredCreateAPI(Conn("10.1.1.1", "https", 8443),
                                                        std::string("peer-session"));
    EXPECT_FALSE(encrypted.process(secret).isValid());
    EXPECT_EQ(text(encrypted.GetErr()), R"({"err_code":500,"err_msg":"https required"})");
    CredSessionSender session(plain, "some-session");
    EXPECT_FALSE(session.process(systemInfo()).isValid());
    EXPECT_EQ(session.GetErrCode(), 500);
    // A refusal for lack of https says nothing about the network; marking the connection as down
    // would make other senders to it fail at once with 500.
    EXPECT_TRUE(BaseSender::GetCachedConnectable(plain));

    // Neither does a login: the password stays here.
    CredAccountSender login(plain, "admin1", password_, "");
    EXPECT_FALSE(login.process(systemInfo()).isValid());
    // The refusal over http has its own code for a login: 501, where a session gets 500.
    EXPECT_EQ(login.GetErrCode(), 501);

    // Invalid senders and requests: 401 before any traffic.
    CredAccountSender noPassword(plain, "admin1", "", "");
    noPassword.process(systemInfo());
    EXPECT_EQ(noPassword.GetErrCode(), 401);
    CredSessionSender relay(Conn::farLink("unknown-alias"), "s");
    EXPECT_FALSE(relay.process(systemInfo()).isValid());
    EXPECT_EQ(relay.GetErrCode(), 401);
    CredSessionSender good(plain, "s");
    Request invalid;
    // The request has no API and is refused, but it carries a password, so the error can be
    // checked for leaking parameters.
    invalid.addParam("password", "hunter2");
    good.process(invalid);
    EXPECT_EQ(good.GetErrCode(), 401);
    EXPECT_EQ(text(good.GetErr()).find("hunter2"), std::string::npos) << text(good.GetErr());
}

TEST_F(OwnHost, LocalConnections) {
    // Only loopback here: nothing to list but what relaying adds.
    EXPECT_TRUE(Conn::listLocal().empty());
    ASSERT_EQ(sh("mkdir -p /usr/kest/etc/osapi && echo '{\"enabled\": true, \"server_alias\": "
                 "\"my-nas\"}' > /usr/kest/etc/osapi/farlink.conf"),
              0);
    std::vector<Conn> conns = Conn::listLocal();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0], Conn::farLink("my-nas"));
    ASSERT_EQ(sh("rm /usr/kest/etc/osapi/farlink.conf"), 0);
    EXPECT_EQ(Conn::localHttps("10.1.1.1"), Conn("10.1.1.1", "https", 8443));
    EXPECT_EQ(Conn::localHttp("10.1.1.1"), Conn("10.1.1.1", "http", 8080));
}

// Two interfaces and a PPPoE link (a point-to-point interface made before
// them, so that the system's order puts it first): every address gives https
// then http, the interfaces keep their order, the PPPoE address comes after
// them, and the relay connection ends the list.
TEST(LocalInterfaces, HttpsFirstInterfaceOrderPPPoELastRelayAtTheEnd) {
    // A tun device is point-to-point and stands in for the PPPoE link. The ends lan1p and lan2p
    // exist because veth devices come in pairs; they are not set up, so lan1 and lan2 have no
    // carrier and are still expected in the list.
    ASSERT_EQ(sh("ip tuntap add dev ppp0 mode tun && ip addr add 10.70.0.9 peer 10.70.0.1 dev ppp0 "
                 "&& ip link set ppp0 up && "
                 "ip link add lan1 type veth peer name lan1p && ip addr add 10.71.0.5/24 dev lan1 && "
                 "ip link set lan1 up && "
                 "ip link add lan2 type veth peer name lan2p && ip addr add 10.72.0.6/24 dev lan2 && "
                 "ip link set lan2 up && "
                 "mkdir -p /usr/kest/etc/osapi && echo '{\"enabled\": true, \"server_alias\": "
                 "\"my-nas\"}' > /usr/kest/etc/osapi/farlink.conf"),
              0);
    ASSERT_EQ(sh("ip -o link show ppp0 | grep -q POINTOPOINT"), 0);
    std::vector<Conn> want = {Conn("10.71.0.5", "https", 8443), Conn("10.71.0.5", "http", 8080),
                              Conn("10.72.0.6", "https", 8443), Conn("10.72.0.6", "http", 8080),
                              Conn("10.70.0.9", "https", 8443), Conn("10.70.0.9", "http", 8080),
                              Conn::farLink("my-nas")};
    std::vector<Conn> got = Conn::listLocal();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(text(got[i].toJson()), text(want[i].toJson())) << i;
    // A link that is down is no address of this unit.
    ASSERT_EQ(sh("ip link set ppp0 down && ip link set lan1 down"), 0);
    got = Conn::listLocal();
    // What is left is the https and http pair of lan2 and the relay connection.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Conn("10.72.0.6", "https", 8443));
    EXPECT_EQ(got[2], Conn::farLink("my-nas"));
}

}  // namespace
