// The replica plug-in as a unit's runner serves it: answers to bad and
// hostile parameters, and what each call leaves in the stores.
#include <gtest/gtest.h>
#include <json_ext.h>

#include <string>

#include "support/receive_tokens.h"
#include "support/test_unit.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kRun = "/var/packages/Tidewell/target/bin/webapi-run";
const char kId[] = "5f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f";
const char kOtherNode[] = "0b7e6c1d-2f3a-4e5b-8c9d-aabbccddeeff";

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.out;
}

// The answer envelope of one method.
Json::Value call(const Unit &unit, const std::string &method, const std::string &params) {
    const RunResult r = unit.sh(kRun + " --api KEST.Btrfs.Replica --version 1 --method " + method +
                                " --params " + shellQuote(params));
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(trimmed(r.out), v)) << method << " " << params << ": " << r.out;
    return v;
}

// 0 for a success, else the error code.
int codeOf(const Json::Value &answer) {
    if (answer["success"].isBool() && answer["success"].asBool()) return 0;
    return answer["error"]["code"].isInt() ? answer["error"]["code"].asInt() : -1;
}

// A read-only snapshot name received into dir, as a peer's send leaves it.
void receiveInto(const Unit &unit, const std::string &dir, const std::string &name) {
    on(unit, "b=/usr/bin/btrfs; s=/volume1/.stage-" + name + "; mkdir -p $s " + dir +
                 " && $b -q subvolume create $s/src && echo " + name + " > $s/src/f && " +
                 "$b -q subvolume snapshot -r $s/src $s/" + name + " && $b -q send $s/" + name +
                 " | $b -q receive " + dir + " && $b -q subvolume delete $s/" + name + " $s/src");
}

TEST(ReplicaPlugin, AnswersAndStoresAsTheTableSays) {
    Unit u("replica-api");
    ASSERT_TRUE(u.ok());
    // The record's directory: the snapshot directory of a share of the unit.
    const std::string share = "/volume1/@sharesnap/share";
    on(u,
       "b=/usr/bin/btrfs; kest-storage share-create share volume1; kest-storage snap-take "
       "share share S0; mkdir " +
           share + "/plain; $b -q subvolume create /volume1/outside");
    const std::string create = std::string(R"({"src_path":")") + share +
                               R"(","dst_path":"/volume1/peer","dstnodeid":")" + kOtherNode +
                               R"(","additional":{"k":1})";
    // The peer's create: this unit receives, under the peer's id.
    Json::Value v = call(u, "create", create + R"(,"replica_id":")" + kId + "\"}");
    ASSERT_EQ(codeOf(v), 0) << v;
    EXPECT_EQ(v["data"]["replica_id"].asString(), kId);
    const std::string idParam = std::string(R"({"replica_id":")") + kId + "\"";

    struct Case {
        const char *method;
        std::string params;
        int code;
    } cases[] = {
        {"create", create + R"(,"replica_id":"6f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f","local":true})",
         1001},
        {"create", create + R"(,"replica_id":"../../etc/x"})", 1001},
        {"create", create + R"(,"replica_id":")" + kId + "\"}", 1007},
        {"create", R"({"src_path":"","dst_path":"/x","dstnodeid":"n","additional":{}})", 1001},
        {"create",
         R"({"src_path":"/run","dst_path":"/x","dstnodeid":"n","additional":{},)"
         R"("replica_id":"7f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f"})",
         1012},
        {"set_token",
         R"({"replica_id":"8f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f",)"
         R"("token":"9f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f"})",
         1008},
        {"set_token", idParam + R"(,"token":"../../../tmp/x"})", 1001},
        {"set_direction", idParam + R"(,"direction":3})", 1099},
        {"set_direction", idParam + R"(,"direction":-1})", 1001},
        {"set_direction", idParam + R"(,"direction":1})", 0},
        {"delete_subvol", idParam + R"(,"snapshots":"../outside"})", 1043},
        {"delete_subvol", idParam + R"(,"snapshots":"plain"})", 1043},
        {"delete_subvol", idParam + R"(,"snapshots":""})", 1001},
        {"get", idParam + R"(,"confinfo":"text"})", 1001},
        {"get", R"({"replica_id":"af0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f","confinfo":{}})", 1036},
        {"list_snap", R"({"replica_id":"bf0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f"})", 1036},
        {"receive", R"({"recv_path":"/run"})", 1012},
        {"receive", R"({"recv_path":"/volume1/share/../outside"})", 1001},
    };
    for (const Case &c : cases) {
        const Json::Value answer = call(u, c.method, c.params);
        EXPECT_EQ(codeOf(answer), c.code) << c.method << " " << c.params << "\n" << answer;
    }
    // Nothing was stored or deleted by the refused calls.
    for (const char *refused :
         {"6f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f", "7f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f"})
        EXPECT_EQ(codeOf(call(u, "get",
                              std::string(R"({"replica_id":")") + refused + R"(","confinfo":{}})")),
                  1036);
    on(u, "/usr/bin/btrfs subvolume show /volume1/outside >/dev/null; test -d " + share + "/plain");
    v = call(u, "get", idParam + R"(,"confinfo":{"direction":2}})");
    ASSERT_EQ(codeOf(v), 0) << v;
    EXPECT_EQ(v["data"]["confinfo"]["direction"].asInt(), 1);
    EXPECT_EQ(v["data"]["confinfo"]["additional"]["k"].asInt(), 1);
    EXPECT_EQ(v["data"]["confinfo"]["src_path"].asString(), share);

    // Snapshots of the record's directory; a missing directory lists as null.
    v = call(u, "list_snap", idParam + "}");
    ASSERT_EQ(codeOf(v), 0) << v;
    EXPECT_EQ(JsonExt::toString(v["data"]["snapshots"]), R"(["S0"])");
    EXPECT_EQ(v["data"]["ruuid"][0].asString().size(), 36u);
    on(u, "kest-storage snap-delete share share S0 && mv " + share + " /volume1/moved");
    v = call(u, "list_snap", idParam + "}");
    EXPECT_EQ(codeOf(v), 0) << v;
    EXPECT_TRUE(v["data"].isNull()) << v;
    on(u, "mv /volume1/moved " + share);

    // A token: stored once; the same directory asked for again gets it
    // back while nobody took it up, and is busy while a receive holds it.
    // The answer names the receive daemon's certificate for the sender.
    v = call(u, "receive", R"({"recv_path":"/volume1/share"})");
    ASSERT_EQ(codeOf(v), 0) << v;
    const std::string token = v["data"]["token"].asString();
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(v["data"]["cert_sha256"].asString() + "\n",
              on(u,
                 "openssl x509 -outform DER -in "
                 "/usr/local/etc/certificate/Tidewell/snapshot_receiver/cert.pem | "
                 "sha256sum | cut -c1-64"));
    v = call(u, "receive", R"({"recv_path":"/volume1/share"})");
    ASSERT_EQ(codeOf(v), 0) << v;
    EXPECT_EQ(v["data"]["token"].asString(), token);
    on(u, TidewellTest::holdReceiveTokenScript(token));
    EXPECT_EQ(codeOf(call(u, "receive", R"({"recv_path":"/volume1/share"})")), 1016);
    EXPECT_EQ(codeOf(call(u, "set_token", idParam + R"(,"token":")" + token + "\"}")), 0);
    v = call(u, "get", idParam + R"(,"confinfo":{}})");
    EXPECT_EQ(v["data"]["confinfo"]["token"].asString(), token) << v;
    EXPECT_EQ(codeOf(call(u, "start_recv_server", "{}")), 0);
    // A second create of that id leaves the replica as it was.
    EXPECT_EQ(codeOf(call(u, "create", create + R"(,"replica_id":")" + kId + "\"}")), 1007);
    v = call(u, "get", idParam + R"(,"confinfo":{}})");
    EXPECT_EQ(v["data"]["confinfo"]["token"].asString(), token) << v;
    EXPECT_EQ(v["data"]["confinfo"]["plan_status"].asInt(), 1) << v;

    // A snapshot received into the record's directory is deleted.
    receiveInto(u, share, "S1");
    EXPECT_EQ(codeOf(call(u, "delete_subvol", idParam + R"(,"snapshots":"S1"})")), 0);
    on(u, "test ! -e " + share + "/S1");
}

// What a peer holding a session tried: a record over any btrfs path, then
// "delete_subvol" of a live share, of a volume's own subvolume, of a snapshot
// this unit took, or of a locked one. Records stay in the receive area, and a
// peer deletes only received snapshots that nothing locks.
TEST(ReplicaPlugin, PeerRecordsStayInTheReceiveAreaAndDeleteOnlyUnlockedReceivedSnapshots) {
    Unit u("replica-area");
    ASSERT_TRUE(u.ok());
    const std::string area = "/volume1/@sharesnap/dst";
    on(u,
       "kest-storage share-create data volume1 && echo precious > /volume1/data/file && "
       "kest-storage share-create dst volume1 && kest-storage share-create linked volume1 && "
       "kest-storage snap-take share dst mine && mkdir -p /volume1/@sharesnap && "
       "rm -rf /volume1/@sharesnap/linked && ln -s /volume1 /volume1/@sharesnap/linked");
    receiveInto(u, area, "held");
    receiveInto(u, area, "free");
    on(u, std::string(RECV_TEST_UNIT_TOOL) + " share-lock dst held raise");

    auto create = [&](const std::string &src, const std::string &id) {
        return codeOf(call(u, "create",
                           R"({"src_path":")" + src + R"(","dst_path":"/volume1/x","dstnodeid":")" +
                               kOtherNode + R"(","additional":{},"replica_id":")" + id + "\"}"));
    };
    struct Refused {
        const char *src;
        int code;
    } refused[] = {
        {"/volume1", 1001},                     // a volume's root: its shares are names in it
        {"/volume1/data", 1001},                // a live share
        {"/volume1/@sharesnap", 1001},          // every share's snapshots at once
        {"/volume1/@sharesnap/nosuch", 1001},   // no such share
        {"/volume1/@sharesnap/linked", 1001},   // a link out of the area
        {"/volume1/@sharesnap/../data", 1001},  // not written plainly
        {"/volume1//@sharesnap/dst", 1001},
        {"/volume1/@sharesnap/dst/", 1001},
        {"/volume9/@volumesnap", 1012},  // no such volume
        {"/run", 1012},
    };
    int n = 0;
    for (const Refused &r : refused) {
        const std::string id = "c0c0c0c0-0000-4000-8000-00000000000" + std::to_string(n++ % 10);
        EXPECT_EQ(create(r.src, id), r.code) << r.src;
        EXPECT_EQ(codeOf(call(u, "get", R"({"replica_id":")" + id + R"(","confinfo":{}})")), 1036)
            << r.src;
    }
    // A volume's snapshot directory is in the area too (volume replicas).
    EXPECT_EQ(create("/volume1/@volumesnap", "d0d0d0d0-0000-4000-8000-000000000001"), 0);

    const std::string id = "e0e0e0e0-0000-4000-8000-000000000001";
    ASSERT_EQ(create(area, id), 0);
    const std::string idParam = std::string(R"({"replica_id":")") + id + "\"";
    struct Deletion {
        const char *name;
        int code;
    } deletions[] = {
        {"mine", 1043},  // taken on this unit: never received
        {"held", 1044},  // locked by a transfer
        {"../../data", 1043}, {"nosuch", 1043}, {"forged\\nkestbtrfsreplica: line", 1043},
        {"free", 0},
    };
    for (const Deletion &d : deletions)
        EXPECT_EQ(codeOf(call(u, "delete_subvol", idParam + R"(,"snapshots":")" + d.name + "\"}")),
                  d.code)
            << d.name;
    on(u, "test -d " + area + "/mine && test -d " + area + "/held && test ! -e " + area +
              "/free && test \"$(cat /volume1/data/file)\" = precious");
    // The peer's name is logged, its control characters escaped.
    const std::string log = u.syslog();
    EXPECT_NE(log.find("Refused to delete [forged\\x0akestbtrfsreplica: line]"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("\nkestbtrfsreplica: line"), std::string::npos) << log;
}

// "receive" as a peer asks it over the web API host: the host hands the
// worker its client's address and the key of the session presented (here
// set by hand, as the host would). A token is issued only for a directory
// that a replica of the node of that session receives into; a path off
// btrfs is refused as such first, whoever asks. Without its receive
// certificate the unit refuses "receive" of either API, naming the
// certificate, and issues no token.
TEST(ReplicaPlugin, ReceiveTokensGoOnlyToTheReplicasPeerAndOnlyWithTheCertificateNamed) {
    Unit u("replica-recv", {"1G", "256M:ext4"});
    ASSERT_TRUE(u.ok());
    const std::string share = "/volume1/@sharesnap/share";
    on(u,
       "kest-storage share-create share volume1 && kest-storage share-create other volume1 && "
       "mkdir -p /volume1/@sharesnap/share /volume1/@sharesnap/other && printf 'Pw%s\n' $$ | "
       "/var/packages/Tidewell/target/sbin/webapi-account add admin1 "
       "--admin >/dev/null");
    ASSERT_EQ(
        codeOf(call(u, "create",
                    R"({"src_path":")" + share + R"(","dst_path":"/volume1/peer","dstnodeid":")" +
                        kOtherNode + R"(","additional":{},"replica_id":")" + kId + "\"}")),
        0);
    // The key the host would give for a node session of node on this unit.
    auto keyOf = [&](const std::string &node) {
        const std::string out = on(u, std::string(NODE_DRIVER) + " session create " + node +
                                          " admin1 | sed -n 's/.*\"sid\":\"\\([^\"]*\\)\".*/\\1/p'"
                                          " | tr -d '\\n' | b2sum -l 256 | cut -c1-64");
        return trimmed(out);
    };
    const std::string peerKey = keyOf(kOtherNode);
    const std::string otherKey = keyOf("1c8f7d2e-3a4b-4c5d-9e6f-b0c1d2e3f4a5");
    ASSERT_EQ(peerKey.size(), 64u);
    auto asPeer = [&](const std::string &key, const std::string &api, const std::string &params) {
        const RunResult r =
            u.sh("REMOTE_ADDR=10.77.0.9 WEBAPI_SESSION_KEY=" + key + " " + kRun + " --api " + api +
                 " --version 1 --method receive --params " + shellQuote(params));
        Json::Value v;
        EXPECT_TRUE(JsonExt::fromString(trimmed(r.out), v)) << params << ": " << r.out;
        return v;
    };
    const struct {
        const char *what;
        std::string key, api, params;
        int code;
    } cases[] = {
        {"the replica's peer", peerKey, "KEST.Btrfs.Replica", R"({"recv_path":")" + share + "\"}",
         0},
        {"another node", otherKey, "KEST.Btrfs.Replica", R"({"recv_path":")" + share + "\"}", 1036},
        {"a login that is no node session", "", "KEST.Btrfs.Replica",
         R"({"recv_path":")" + share + "\"}", 1036},
        {"a share no replica receives into", peerKey, "KEST.Btrfs.Replica",
         R"({"recv_path":"/volume1/@sharesnap/other"})", 1036},
        {"a volume off btrfs", peerKey, "KEST.Btrfs.Replica",
         R"({"recv_path":"/volume2/@volumesnap"})", 1012},
        {"the replica's peer, older form", peerKey, "KEST.Replica.Share", R"({"name":"share"})", 0},
        {"another node, older form", otherKey, "KEST.Replica.Share", R"({"name":"share"})", 3039},
        {"a share no replica receives into, older form", peerKey, "KEST.Replica.Share",
         R"({"name":"other"})", 3039},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Json::Value v = asPeer(c.key, c.api, c.params);
        EXPECT_EQ(codeOf(v), c.code) << v;
        if (c.code == 0) {
            EXPECT_EQ(v["data"]["token"].asString().size(), 36u) << v;
        }
    }
    // A local caller (root's own tools) may still receive anywhere on btrfs.
    EXPECT_EQ(codeOf(call(u, "receive", R"({"recv_path":"/volume1/@sharesnap/other"})")), 0);

    // Without the certificate: refused, naming it, and no token.
    const std::string cert = "/usr/local/etc/certificate/Tidewell/snapshot_receiver/cert.pem";
    const std::string tokens = "/usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token";
    on(u, "rm -f " + tokens + " && mv " + cert + " /root/cert.pem && mkdir -p /volume1/fresh");
    for (const auto &refusal :
         {std::make_pair(call(u, "receive", R"({"recv_path":"/volume1/fresh"})"), 1053),
          std::make_pair(asPeer(peerKey, "KEST.Replica.Share", R"({"name":"share"})"), 3051)}) {
        const Json::Value &v = refusal.first;
        EXPECT_EQ(codeOf(v), refusal.second) << v;
        EXPECT_EQ(v["error"]["data"]["certificate"].asString(), cert) << v;
        EXPECT_FALSE(v["data"].isMember("token")) << v;
    }
    EXPECT_EQ(on(u, "cat " + tokens + " 2>/dev/null | grep -c recv_path || true"), "0\n");
    EXPECT_NE(u.syslog().find("Failed to read the receive certificate " + cert), std::string::npos);
    on(u, "mv /root/cert.pem " + cert);
    EXPECT_EQ(codeOf(call(u, "receive", R"({"recv_path":"/volume1/fresh"})")), 0);
}

}  // namespace
