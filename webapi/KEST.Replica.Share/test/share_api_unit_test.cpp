// The share replica plug-in as a unit's runner serves it: what bad and
// hostile parameters are answered and that they leave nothing behind, the
// older creation on the receiving side with its roll-back, the legacy
// receive token, and the checks the operating system asks before a share's
// settings change or shares are deleted.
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
// TIDEWELL_BUILD_DIR is a build-time macro, so this driver comes from the build tree, while kRun
// above is the runner at its installed path.
const std::string kDriver =
    std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/share_ops_driver";
// The ids differ in their first digit alone. The creation test gives kId a receiving replica and
// kSendId a sending one; kOtherId is well formed but never gets a record, so it stands for an
// unknown replica.
const char kId[] = "5f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f";
const char kOtherId[] = "6f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f";
const char kSendId[] = "7f0c3a52-8d1e-4b7a-9c44-1a2b3c4d5e6f";
const char kPeerNode[] = "0b7e6c1d-2f3a-4e5b-8c9d-aabbccddeeff";

// Strips newlines and spaces from the end only, so "ro=true\n" becomes "ro=true". The empty() test
// comes first because back() on an empty string is undefined.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Runs a script that must succeed. "set -e" ends it at the first failing command, so a chain of
// tests fails as a whole and not only by its last one. A failure is recorded without stopping the
// test, and the output comes back untrimmed, with its final newline.
std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.out;
}

// Runs one request through the unit's runner and parses what it prints. The params are quoted as a
// single shell word, but api and method go in bare and must be plain words. The runner's exit
// status is not looked at; output that is not JSON fails the test here.
Json::Value callApi(const Unit &unit, const std::string &api, const std::string &method,
                    const std::string &params) {
    const RunResult r = unit.sh(kRun + " --api " + api + " --version 1 --method " + method +
                                " --params " + shellQuote(params));
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(trimmed(r.out), v)) << method << " " << params << ": " << r.out;
    return v;
}

Json::Value call(const Unit &unit, const std::string &method, const std::string &params) {
    return callApi(unit, "KEST.Replica.Share", method, params);
}

// Reduces an answer to one number: 0 for success, the error code otherwise, and -1 when there is
// neither. No case expects -1, so a malformed answer can pass neither for a success nor for a
// refusal.
int codeOf(const Json::Value &answer) {
    if (answer["success"].isBool() && answer["success"].asBool()) return 0;
    return answer["error"]["code"].isInt() ? answer["error"]["code"].asInt() : -1;
}

// Judges by exit status alone, so any failure of share-show reads as "no such share".
bool shareExists(const Unit &unit, const std::string &name) {
    return unit.sh("kest-storage share-show " + shellQuote(name) + " >/dev/null 2>&1").status == 0;
}

// Splices more in before the closing brace, so it has to start with a comma: id "a" with ,"b":1
// gives {"replica_id":"a","b":1}. Nothing is escaped; an id holding a quote or a backslash would
// break the JSON.
std::string idParams(const std::string &id, const std::string &more = "") {
    return R"({"replica_id":")" + id + "\"" + more + "}";
}

// The names are seen from the receiving unit: share, sent as "srcshare", is the one to be made
// here, and "dstshare" is the peer's.
std::string legacyCreate(const std::string &share, const std::string &id) {
    return R"({"srcshare":")" + share + R"(","dstshare":"src","dstnodeid":")" + kPeerNode +
           R"(","volpath":"/volume1","share_configuration":{"comment":"from A"},"replica_id":")" +
           id + "\"}";
}

// The list in SetUp becomes /volume1, /volume2 and /volume3 in that order. Tests rely on the
// second being ext4 and the other two btrfs, so a change to the list changes which volumes can
// hold snapshots.
class ShareApi : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a unit
    // that did not come up.
    void SetUp() override {
        unit_.reset(new Unit("share-api", {"512M", "64M:ext4", "256M"}));
        ASSERT_TRUE(unit_->ok());
    }
    // googletest builds a new fixture for every test, so a unit lives for one test and is
    // destroyed with it.
    std::unique_ptr<Unit> unit_;
};

// A peer's share name with control characters cannot forge a log line.
TEST_F(ShareApi, NamesFromAPeerAreLoggedEscaped) {
    Unit &u = *unit_;
    // In the raw literal \n is two characters; the JSON parser turns them into a real newline,
    // which is what the log must not receive.
    const Json::Value v = call(u, "receive", R"({"name":"nothing\nkestsharereplica: forged"})");
    EXPECT_EQ(codeOf(v), 3008) << v;
    const std::string log = u.syslog();
    EXPECT_NE(log.find("Error: Share[nothing\\x0akestsharereplica: forged] is not exists."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\nkestsharereplica: forged"), std::string::npos) << log;
}

TEST_F(ShareApi, BadParametersAreRefusedAndCreateNothing) {
    Unit &u = *unit_;
    // The share s really exists, so the 403 answers for it below come from the rest of the
    // request; a missing share gets 402 instead.
    on(u, "kest-storage share-create s volume1\nkest-storage snap-take share s S1");
    // Left without its closing brace so that a case can close it at once, which omits replica_id,
    // or append an id of its own first.
    const std::string create = R"({"srcshare":"n","dstshare":"src","dstnodeid":")" +
                               std::string(kPeerNode) + R"(","volpath":"/volume1")";
    // A malformed parameter mostly gets 3000, while a well-formed id without a replica gets 3035
    // from unlock_snap. The validate calls use 402 and 403 instead. Code 0 marks requests that are
    // accepted, such as an empty list of shares to delete.
    struct Case {
        const char *method;
        std::string params;
        int code;
    } cases[] = {
        {"create_share", R"({"srcshare":"n","volpath":""})", 3000},
        {"create_share", R"({"srcshare":"n"})", 3000},
        {"create_share", R"({"srcshare":"","volpath":"/volume1"})", 3000},
        {"create_share", R"({"srcshare":"../n","volpath":"/volume1"})", 3000},
        {"create_share", R"({"srcshare":"n","volpath":"/etc"})", 3000},
        {"create_share", R"({"srcshare":"n","volpath":"/volume1/../etc"})", 3000},
        {"create_share", R"({"srcshare":7,"volpath":"/volume1"})", 3000},
        {"create", create + "}", 3000},
        {"create", create + R"(,"replica_id":""})", 3000},
        {"create", create + R"(,"replica_id":"../../etc/x"})", 3000},
        {"create", create + R"(,"replica_id":"replica_id"})", 3000},
        {"get_share_status", "{}", 3000},
        {"lock_snap", idParams(kId), 3000},
        {"lock_snap", idParams("x/../y", R"(,"snapshots":{}})"), 3000},
        {"unlock_snap", idParams("../x"), 3000},
        {"unlock_snap", idParams(kOtherId), 3035},
        {"pre_recv", idParams("nope"), 3000},
        {"post_recv", idParams(kId, R"(,"snapshots":"S1"})"), 3000},
        {"post_recv", idParams(kId, R"(,"snapshots":"","snapshot_meta":{}})"), 3000},
        {"get", idParams(kId), 3000},
        {"get", idParams(kId, R"(,"confinfo":"text"})"), 3000},
        {"receive", R"({"name":"nothing"})", 3008},
        {"receive", R"({"name":"../etc"})", 3099},
        {"receive", R"({"name":""})", 3000},
        {"validate_share_set", R"({"name":"s"})", 403},
        {"validate_share_set", R"({"name":"s","shareinfo":{"name":"t"}})", 403},
        {"validate_share_set", R"({"name":"s","shareinfo":{"vol_path":1,"name":"t"}})", 403},
        {"validate_share_set", R"({"name":"s","shareinfo":{"vol_path":"/volume1","name":5}})", 403},
        {"validate_share_set", R"({"name":"none","shareinfo":{"vol_path":"/volume1"}})", 402},
        {"validate_share_delete", R"({"name":"s"})", 403},
        {"validate_share_delete", R"({"name":["s",1]})", 403},
        {"validate_share_delete", R"({"name":[]})", 0},
        {"sync_finish", R"({"anything":[1]})", 0},
    };
    // All cases run on the same unit, so whatever one of them left behind is still there for the
    // checks after the loop.
    for (const Case &c : cases) {
        const Json::Value answer = call(u, c.method, c.params);
        EXPECT_EQ(codeOf(answer), c.code) << c.method << " " << c.params << "\n" << answer;
        EXPECT_TRUE(answer["data"].isNull()) << c.method << " " << c.params << "\n" << answer;
    }
    EXPECT_FALSE(shareExists(u, "n"));
    // /etc/n is where the volpath "/etc" or "/volume1/../etc" would have put the share. The first
    // test counts only because on() sets -e.
    on(u, "test ! -e /volume1/n; test ! -e /etc/n");

    // The probe's id names no replica: -1, and no state of it appears.
    const Json::Value probe = call(u, "get_share_status", R"({"replica_id":"replica_id"})");
    // The same literal id that create refuses above is a success here; the outcome is in
    // share_status.
    EXPECT_EQ(codeOf(probe), 0) << probe;
    EXPECT_EQ(probe["data"]["share_status"], -1);
    on(u,
       "test ! -e /var/packages/Tidewell/etc/kestbtrfsreplica_plan_info/replica_id\n"
       "test ! -e /run/lock/kestbtrfsreplica/plan_info/replica_id.lock");
    // Asking for an unknown replica is a success with blank fields, so a caller has to look at
    // replica_id and not at the code.
    const Json::Value unknown = call(u, "get", idParams(kOtherId, R"(,"confinfo":{}})"));
    EXPECT_EQ(codeOf(unknown), 0) << unknown;
    EXPECT_EQ(unknown["data"]["confinfo"]["srcshare"], "");
    EXPECT_EQ(unknown["data"]["confinfo"]["replica_id"], "");
}

// The older creation makes the receiving share and its record in one call;
// when the record cannot be stored the share goes again.
TEST_F(ShareApi, OlderCreationReceiveTokenAndHooks) {
    Unit &u = *unit_;
    Json::Value v = call(u, "create", legacyCreate("dst", kId));
    // Fatal on purpose: everything below builds on this share and its record.
    ASSERT_EQ(codeOf(v), 0) << v;
    EXPECT_EQ(v["data"]["replica_id"], kId);
    EXPECT_EQ(trimmed(on(u, "/usr/bin/btrfs property get -ts /volume1/dst ro")), "ro=true");
    Json::Value shown;
    ASSERT_TRUE(JsonExt::fromString(on(u, "kest-storage share-show dst"), shown));
    EXPECT_EQ(shown["comment"], "from A");

    v = call(u, "get_share_status", idParams(kId));
    EXPECT_EQ(v["data"]["share_status"], 2) << v;
    v = call(u, "get", idParams(kId, R"(,"confinfo":{}})"));
    ASSERT_EQ(codeOf(v), 0) << v;
    // A reference into v, good only until v is assigned again by the next receive call.
    const Json::Value &conf = v["data"]["confinfo"];
    // The record is kept from this unit's side: srcshare is the local share and src_path its
    // snapshot directory, while dst_path holds just the peer's share name.
    EXPECT_EQ(conf["direction"], 1) << conf;
    EXPECT_EQ(conf["srcshare"], "dst");
    EXPECT_EQ(conf["dstshare"], "src");
    EXPECT_EQ(conf["src_path"], "/volume1/@sharesnap/dst");
    EXPECT_EQ(conf["dst_path"], "src");
    EXPECT_EQ(conf["dstnodeid"], kPeerNode);

    // The same id again: the new share cannot get a record and is removed.
    EXPECT_EQ(codeOf(call(u, "create", legacyCreate("dst2", kId))), 3042);
    EXPECT_FALSE(shareExists(u, "dst2"));
    on(u, "test ! -e /volume1/dst2");

    // A token for the share's snapshot directory; asked again, the same one
    // while nobody took it up, and none while a receive holds it. The answer
    // names the receive daemon's certificate for the sender.
    v = call(u, "receive", R"({"name":"dst"})");
    ASSERT_EQ(codeOf(v), 0) << v;
    const std::string token = v["data"]["token"].asString();
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(v["data"]["recv_port"], 5566);
    // The digest is taken over the DER form of the certificate, not the PEM file. cut keeps the 64
    // hex digits and drops the file name sha256sum prints; the added newline matches the untrimmed
    // output.
    EXPECT_EQ(v["data"]["cert_sha256"].asString() + "\n",
              on(u,
                 "openssl x509 -outform DER -in "
                 "/usr/local/etc/certificate/Tidewell/snapshot_receiver/cert.pem | "
                 "sha256sum | cut -c1-64"));
    v = call(u, "receive", R"({"name":"dst"})");
    ASSERT_EQ(codeOf(v), 0) << v;
    EXPECT_EQ(v["data"]["token"].asString(), token);
    // Has to follow the second receive call: once the token is held, the same request gets 3039
    // instead of the token.
    on(u, TidewellTest::holdReceiveTokenScript(token));
    EXPECT_EQ(codeOf(call(u, "receive", R"({"name":"dst"})")), 3039);
    // Non-string names are left out of a lock, which answers success anyway.
    EXPECT_EQ(
        codeOf(call(u, "lock_snap", idParams(kId, R"(,"snapshots":{"snapshots":[5,"S9"]}})"))), 0);
    EXPECT_EQ(codeOf(call(u, "unlock_snap", idParams(kId))), 0);

    // This unit also sends a share, and holds one no replica uses.
    const std::string record =
        std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/share_replica_driver record " +
        kSendId + " /volume1/@sharesnap/src /volume1/@sharesnap/copy " + kPeerNode + " 2 src copy";
    // Both shares are made before the record that names src is written; other stays without one
    // for the checks below.
    on(u,
       "kest-storage share-create src volume1\nkest-storage share-create other volume1\n" + record);
    // One replicated share is enough for 3307. The receiving dst is listed under demote, the
    // sending src under promote, and other under neither.
    v = call(u, "validate_share_delete", R"({"name":["dst","src","other"]})");
    EXPECT_EQ(codeOf(v), 3307) << v;
    // Takes the lists from the error's data if present, else from the answer's own. Comparing text
    // also fixes the member order, which JsonCpp sorts by key.
    EXPECT_EQ(JsonExt::toString(v["error"]["data"].isNull() ? v["data"] : v["error"]["data"]),
              R"({"warning_replica_demote":["dst"],"warning_replica_promote":["src"]})")
        << v;
    EXPECT_EQ(codeOf(call(u, "validate_share_delete", R"({"name":["other"]})")), 0);

    // share is the current name, volume and name the settings asked for. The call only answers
    // whether the change may happen, so later rows still say src after the row asking for src2.
    struct Case {
        std::string share, volume, name;
        int code;
    } cases[] = {
        {"src", "/volume1", "src", 0},     // nothing changes
        {"src", "/volume1", "src2", 0},    // an idle replicated share may be renamed
        {"src", "/volume2", "src", 3335},  // ext4 holds no snapshots
        {"src", "/volume3", "src", 0},     // another btrfs volume
        {"src", "/volume9", "src", 3300},  // no such volume
        {"other", "/volume2", "other", 0},
    };
    for (const Case &c : cases) {
        const std::string params = R"({"name":")" + c.share + R"(","shareinfo":{"vol_path":")" +
                                   c.volume + R"(","name":")" + c.name + "\"}}";
        EXPECT_EQ(codeOf(call(u, "validate_share_set", params)), c.code) << params;
    }
    // Must come after the loop, which expects the same rename to src2 to be allowed. With this
    // plan status it gets 3336, while a request that changes nothing still gets 0.
    on(u, kDriver + " plan-status " + kSendId + " 2");
    EXPECT_EQ(codeOf(call(u, "validate_share_set",
                          R"({"name":"src","shareinfo":{"vol_path":"/volume1","name":"src2"}})")),
              3336);
    EXPECT_EQ(codeOf(call(u, "validate_share_set",
                          R"({"name":"src","shareinfo":{"vol_path":"/volume1","name":"src"}})")),
              0);
}

}  // namespace
