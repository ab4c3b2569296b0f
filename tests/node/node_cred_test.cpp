// Credentials between two units joined by veth, as the DR services use the
// node library: made from a login at the peer, renewed, given back to the
// peer, deleted with their sessions released; the node sessions the peer
// makes without a password and its host honours; the operation dispatcher;
// and the sync speed test over the peer's download of this unit's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "json_ext.h"
#include "node_peers.h"
#include "support/test_unit.h"
#include "totp.h"

namespace {

using namespace NodeTest;
using TidewellTest::RunResult;
using TidewellTest::Unit;

class NodeCreds : public NodePeers {
protected:
    int code(const Json::Value &v) const {
        return v["err"]["err_code"].isInt() ? v["err"]["err_code"].asInt() : -1;
    }
    // DRNodeCredCreate on A towards B's HTTPS port.
    Json::Value create(const std::string &account, const std::string &pw,
                       const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"cred-create", kAddrB, "https", "8443", account};
        args.insert(args.end(), extra.begin(), extra.end());
        return drive(*a_, args, pw);
    }
    Json::Value creds(const Unit &u) { return drive(u, {"creds"}); }
    // The user of a session in B's store ("" when it is gone).
    std::string userAtB(const std::string &sid) {
        return drive(*b_, {"session", "user", sid})["user"].asString();
    }
    std::string nodeDbBytes(const Unit &u) {
        return u.sh("cat /usr/kest/etc/kestdr/node.db* 2>/dev/null | base64 -w0").out;
    }
};

TEST_F(NodeCreds, CreatedFromALoginTheCredentialWorksWithoutThePassword) {
    // Refusals first: each fails with the sender's code and stores nothing.
    std::string wrongCode =
        KEST::Totp::Code(otpSecret_, time(nullptr)) == "000000" ? "000001" : "000000";
    struct Case {
        const char *account;
        std::string password;
        std::vector<std::string> extra;
        int code;
    } refusals[] = {
        {"admin1", adminPw_ + "x", {}, 501},
        {"guarded", adminPw_, {}, 504},
        {"guarded", adminPw_, {"--otp", wrongCode}, 505},
        {"viewer", viewerPw_, {}, 525},
    };
    for (const Case &c : refusals) {
        Json::Value r = create(c.account, c.password, c.extra);
        EXPECT_FALSE(r["ok"].asBool()) << c.account;
        EXPECT_EQ(code(r), c.code) << c.account << " " << r;
    }
    EXPECT_EQ(creds(*a_).size(), 0u);

    Json::Value made = create("admin1", adminPw_);
    ASSERT_TRUE(made["ok"].asBool()) << made;
    Json::Value rows = creds(*a_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["node_id"].asString(), nodeB_);
    EXPECT_EQ(rows[0]["cred_id"].asString(), made["cred"]["cred_id"].asString());
    EXPECT_EQ(userAtB(rows[0]["session"].asString()), "admin1");
    Outcome o = systemInfo(nodeB_);
    EXPECT_EQ(o.err, 0) << o.errObj;
    EXPECT_TRUE(o.success()) << o.resp;
    Json::Value cached = drive(*a_, {"node-cache", nodeB_});
    EXPECT_EQ(cached["hostname"].asString(), b_->name()) << cached;

    Json::Value guarded =
        create("guarded", adminPw_, {"--otp", KEST::Totp::Code(otpSecret_, time(nullptr))});
    EXPECT_TRUE(guarded["ok"].asBool()) << guarded;
    EXPECT_EQ(creds(*a_).size(), 2u);

    // The password is in neither log nor in A's node database.
    for (const Unit *u : {a_.get(), b_.get()})
        EXPECT_EQ(u->syslog().find(adminPw_), std::string::npos) << u->name();
    EXPECT_EQ(
        a_->sh("grep -c -F " + TidewellTest::shellQuote(adminPw_) + " /usr/kest/etc/kestdr/node.db")
            .out,
        "0\n");

    // B cannot be asked: the row goes, the release is reported as not done
    // (the session may still be live at B).
    stopHost(*b_);
    EXPECT_EQ(drive(*a_, {"cred-delete", guarded["cred"]["cred_id"].asString()}),
              Json::Value(true));
    EXPECT_EQ(creds(*a_).size(), 1u);
    EXPECT_NE(a_->syslog().find("Failed to notify remote [{\"addr\":\"" + kAddrB),
              std::string::npos);
    EXPECT_EQ(a_->syslog().find("session has been invalid"), std::string::npos);
}

TEST_F(NodeCreds, PeerAnsweringWithThisUnitsIdIsRefused) {
    // B claims A's node id: a credential "to A" would run every request here.
    ASSERT_EQ(
        b_->sh("printf 'node_id=\"%s\"\\n' " + nodeA_ + " > /usr/kest/etc/kestdr/node.info").status,
        0);
    Json::Value r = create("admin1", adminPw_);
    EXPECT_FALSE(r["ok"].asBool());
    EXPECT_EQ(code(r), 518) << r;
    EXPECT_EQ(creds(*a_).size(), 0u);
}

TEST_F(NodeCreds, RenewalSwapsTheSessionAndDeletionReleasesOnlyTheLastUse) {
    Json::Value first = create("admin1", adminPw_);
    ASSERT_TRUE(first["ok"].asBool()) << first;
    const std::string credId = first["cred"]["cred_id"].asString();
    const std::string oldSession = creds(*a_)[0]["session"].asString();

    // A new login of another account: a new node session; the old one goes.
    auto renew = [&](const std::string &account) {
        return drive(*a_,
                     {"cred-set", credId, kAddrB, "https", "8443", account, "--otp", freshCode()},
                     adminPw_);
    };
    Json::Value set = renew("guarded");
    ASSERT_TRUE(set["ok"].asBool()) << set;
    const std::string newSession = creds(*a_)[0]["session"].asString();
    EXPECT_NE(newSession, oldSession);
    EXPECT_EQ(userAtB(newSession), "guarded");
    EXPECT_EQ(userAtB(oldSession), "");
    EXPECT_TRUE(systemInfo(nodeB_).success());

    // The same login again: B makes a session of its own again, never
    // answering one that exists; the one it replaces goes.
    set = renew("guarded");
    EXPECT_TRUE(set["ok"].asBool()) << set;
    const std::string again = creds(*a_)[0]["session"].asString();
    EXPECT_NE(again, newSession);
    EXPECT_EQ(userAtB(newSession), "");
    EXPECT_TRUE(systemInfo(nodeB_).success());

    // A second credential of the same account has a session of its own.
    Json::Value second = create("guarded", adminPw_, {"--otp", freshCode()});
    ASSERT_TRUE(second["ok"].asBool()) << second;
    Json::Value rows = creds(*a_);
    ASSERT_EQ(rows.size(), 2u);
    const std::string secondSession = rows[1]["session"].asString();
    EXPECT_NE(secondSession, again);

    // A row that shares the first one's session keeps it alive at B.
    ASSERT_EQ(a_->exec({NODE_DRIVER, "add-row", "node_cred", nodeB_, "cred-shared", kAddrB, "https",
                        "8443", again})
                  .status,
              0);
    EXPECT_EQ(drive(*a_, {"cred-delete", credId}), Json::Value(true));
    EXPECT_EQ(userAtB(again), "guarded");
    EXPECT_TRUE(drive(*a_, {"node-cache", nodeB_}).isObject());
    EXPECT_EQ(drive(*a_, {"cred-delete", "cred-shared"}), Json::Value(true));
    EXPECT_EQ(userAtB(again), "");
    EXPECT_EQ(userAtB(secondSession), "guarded");
    EXPECT_EQ(drive(*a_, {"cred-delete", second["cred"]["cred_id"].asString()}), Json::Value(true));
    EXPECT_EQ(userAtB(secondSession), "");
    EXPECT_EQ(creds(*a_).size(), 0u);
    // No credential to B is left: its cache entry went with the last one.
    EXPECT_TRUE(drive(*a_, {"node-cache", nodeB_}).isNull());
}

// A caller that is not node A, with a login of B's own, asks B for the node
// session of A, then shows and ends A's session by its id (as if it had read
// it somewhere). B makes that caller a session of its own, the same one
// however often it asks, and shows and ends a session only for the caller
// that holds it, answering alike whether the session exists or not: A's
// calls go on.
TEST_F(NodeCreds, NoCallerGetsOrEndsTheSessionOfAnotherNode) {
    Json::Value made = create("admin1", adminPw_);
    ASSERT_TRUE(made["ok"].asBool()) << made;
    const std::string held = creds(*a_)[0]["session"].asString();
    ASSERT_EQ(held.size(), 64u);

    auto post = [&](const std::string &path, const std::string &sid, const Json::Value &body) {
        const std::string auth = sid.empty() ? "" : "-H 'Authorization: Bearer " + sid + "' ";
        Json::Value v;
        const std::string out =
            a_->sh("curl -sk " + auth + "-d " + shellQuote(JsonExt::toString(body)) + " https://" +
                   kAddrB + ":8443/webapi/" + path)
                .out;
        EXPECT_TRUE(JsonExt::fromString(out, v)) << out;
        return v;
    };
    Json::Value login(Json::objectValue);
    login["method"] = "login";
    login["account"] = "admin1";
    login["password"] = adminPw_;
    const std::string other = post("auth.cgi", "", login)["data"]["sid"].asString();
    ASSERT_EQ(other.size(), 64u);
    auto session = [&](int version, const std::string &method, const std::string &key,
                       const std::string &value, const std::string &caller) {
        Json::Value body(Json::objectValue);
        body["api"] = "KEST.DR.Node.Session";
        body["version"] = version;
        body["method"] = method;
        body["params"][key] = value;
        return post("entry.cgi", caller, body);
    };

    const size_t before = drive(*b_, {"sessions"}).size();
    const Json::Value created = session(2, "create", "node_id", nodeA_, other);
    ASSERT_EQ(created["success"], true) << created;
    const std::string mine = created["data"]["session"].asString();
    EXPECT_EQ(mine.size(), 64u);
    EXPECT_NE(mine, held) << "another node's session handed out";
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(session(2, "create", "node_id", nodeA_, other)["data"]["session"], mine);
    EXPECT_EQ(drive(*b_, {"sessions"}).size(), before + 1);
    // Another login of the same account is another caller.
    const std::string third = post("auth.cgi", "", login)["data"]["sid"].asString();
    const Json::Value theirs = session(2, "create", "node_id", nodeA_, third);
    EXPECT_EQ(theirs["success"], true) << theirs;
    for (const std::string &s : {mine, held}) EXPECT_NE(theirs["data"]["session"].asString(), s);

    const std::string unknown(64, 'e');
    for (const char *method : {"get", "delete"}) {
        for (const std::string &sid : {held, unknown, mine}) {
            const Json::Value answer = session(1, method, "session", sid, other);
            EXPECT_EQ(answer["error"]["code"], 105) << method << " " << answer;
            EXPECT_FALSE(answer.isMember("data")) << answer;
        }
    }
    EXPECT_EQ(userAtB(held), "admin1");
    EXPECT_EQ(userAtB(mine), "admin1");
    EXPECT_TRUE(systemInfo(nodeB_).success());
    // A itself still looks up its own session through its credential.
    Json::Value own(Json::objectValue);
    own["session"] = held;
    const Outcome looked = send(nodeB_, "KEST.DR.Node.Session", 1, "get", JsonExt::toString(own));
    EXPECT_EQ(looked.resp["data"]["account"], "admin1") << looked.resp;
}

// A credential made from another one that this unit has to the same peer
// (as a caller may ask with "auth": "cred_id") holds that one's session: the
// peer is not asked for a session each time, and the session stays while
// any of them uses it.
TEST_F(NodeCreds, ACredentialMadeFromAnotherSharesItsSession) {
    Json::Value made = create("admin1", adminPw_);
    ASSERT_TRUE(made["ok"].asBool()) << made;
    const std::string source = made["cred"]["cred_id"].asString();
    const std::string sid = creds(*a_)[0]["session"].asString();
    const Json::Value atB = drive(*b_, {"sessions"});
    std::vector<std::string> madeIds;
    for (int i = 0; i < 5; ++i) {
        const RunResult r =
            a_->exec({kTarget + "/bin/webapi-run", "--api", "KEST.DR.Node.Credential", "--version",
                      "1", "--method", "create", "--params",
                      R"({"auth":"cred_id","cred_id":")" + source + "\"}"});
        Json::Value answer;
        ASSERT_TRUE(JsonExt::fromString(r.out, answer)) << r.out;
        ASSERT_EQ(answer["success"], true) << answer;
        EXPECT_EQ(answer["data"]["src_cred"]["node_id"], nodeB_) << answer;
        madeIds.push_back(answer["data"]["src_cred"]["cred_id"].asString());
        EXPECT_NE(madeIds.back(), source);
    }
    EXPECT_EQ(drive(*b_, {"sessions"}), atB) << "B was asked for sessions";
    const Json::Value rows = creds(*a_);
    ASSERT_EQ(rows.size(), 6u);
    for (const Json::Value &row : rows) EXPECT_EQ(row["session"].asString(), sid) << row;

    // Each works; deleting the first and then all but one keeps the session.
    const Json::Value dispatched = drive(*a_, {"dispatch", nodeB_, madeIds[2]});
    EXPECT_TRUE(dispatched["ok"].asBool()) << dispatched;
    EXPECT_EQ(drive(*a_, {"cred-delete", source}), Json::Value(true));
    for (size_t i = 1; i < madeIds.size(); ++i)
        EXPECT_EQ(drive(*a_, {"cred-delete", madeIds[i]}), Json::Value(true));
    EXPECT_EQ(userAtB(sid), "admin1");
    EXPECT_TRUE(drive(*a_, {"dispatch", nodeB_, madeIds[0]})["ok"].asBool());
    EXPECT_EQ(drive(*a_, {"cred-delete", madeIds[0]}), Json::Value(true));
    EXPECT_EQ(userAtB(sid), "");
}

// B's host comes back with a certificate for B's address that A's trust
// directory vouches for: issued by another trusted unit whose certificate
// may still issue others (as units' certificates could), or by B's own
// certificate. A call through the credential, and the renewal that would
// carry the password, stop at the handshake: B's host sees no login.
TEST_F(NodeCreds, ACredentialOnlyMeetsTheKeyItWasMadeAgainst) {
    Json::Value made = create("admin1", adminPw_);
    ASSERT_TRUE(made["ok"].asBool()) << made;
    const std::string credId = made["cred"]["cred_id"].asString();
    const std::string conf = "/usr/kest/etc/webapi/host.conf";
    const RunResult issued = b_->sh(
        "set -e; cd /tmp; k='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
        "openssl req -x509 $k -days 1 -subj /CN=unit-c -keyout c.key -out c.pem 2>/dev/null\n"
        "openssl req -new $k -subj /CN=fake -keyout fake.key -out fake.csr 2>/dev/null\n"
        "echo subjectAltName=IP:" +
        kAddrB +
        " > san\n"
        "openssl x509 -req -in fake.csr -CA c.pem -CAkey c.key -CAcreateserial -days 1 "
        "-extfile san -out by-c.pem 2>/dev/null\n"
        "openssl x509 -req -in fake.csr -CA /usr/kest/etc/webapi/cert.pem -CAkey "
        "/usr/kest/etc/webapi/privkey.pem -CAcreateserial -days 1 -extfile san -out by-b.pem "
        "2>/dev/null\ncp " +
        conf + " /tmp/host.conf.real; cat c.pem");
    ASSERT_EQ(issued.status, 0) << issued.out;
    ASSERT_EQ(
        a_->sh("cat > /usr/kest/etc/credential/trust/unit-c.pem <<'EOF'\n" + issued.out + "EOF")
            .status,
        0);
    ASSERT_TRUE(systemInfo(nodeB_).success());

    for (const char *impostor : {"by-c.pem", "by-b.pem"}) {
        SCOPED_TRACE(impostor);
        stopHost(*b_);
        ASSERT_EQ(b_->sh(std::string("echo '{\"certificate\": \"/tmp/") + impostor +
                         "\", \"private_key\": \"/tmp/fake.key\"}' > " + conf)
                      .status,
                  0);
        ASSERT_TRUE(startHost(*b_));
        const Json::Value before = drive(*b_, {"sessions"});
        Outcome call = systemInfo(nodeB_);
        EXPECT_EQ(call.err, 526) << call.errObj;
        Json::Value renewed =
            drive(*a_, {"cred-set", credId, kAddrB, "https", "8443", "admin1"}, adminPw_);
        EXPECT_FALSE(renewed["ok"].asBool()) << renewed;
        EXPECT_EQ(drive(*b_, {"sessions"}), before);
    }
    // B with its own key again: the credential works as before.
    stopHost(*b_);
    ASSERT_EQ(b_->sh("cp /tmp/host.conf.real " + conf).status, 0);
    ASSERT_TRUE(startHost(*b_));
    EXPECT_TRUE(systemInfo(nodeB_).success());
}

TEST_F(NodeCreds, ReverseCreationGivesThePeerACredentialBack) {
    const std::string localPw = randomSecret();
    ASSERT_EQ(addAccountAt(*a_, "localadmin", localPw, "--admin").status, 0);
    ASSERT_TRUE(startHost(*a_));
    Json::Value made = create("admin1", adminPw_);
    ASSERT_TRUE(made["ok"].asBool()) << made;
    const std::string credId = made["cred"]["cred_id"].asString();

    Json::Value missing = drive(*a_, {"reverse-create", credId, "nobody"});
    EXPECT_FALSE(missing["ok"].asBool());
    EXPECT_EQ(code(missing), 527) << missing;

    Json::Value checked = drive(*a_, {"reverse-create", credId, "localadmin", "--check"});
    EXPECT_TRUE(checked["ok"].asBool()) << checked;
    EXPECT_EQ(creds(*b_).size(), 0u);

    Json::Value reverse = drive(*a_, {"reverse-create", credId, "localadmin"});
    ASSERT_TRUE(reverse["ok"].asBool()) << reverse;
    EXPECT_EQ(reverse["info"]["node_id"].asString(), nodeA_);
    Json::Value atB = creds(*b_);
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_EQ(atB[0]["node_id"].asString(), nodeA_);
    EXPECT_EQ(atB[0]["addr"].asString(), kAddrA);
    // B reaches A with it.
    Outcome back = parse(b_->exec(
        {NODE_DRIVER, "send", nodeA_, "KEST.Core.System", "2", "info", R"({"type":"firmware"})"}));
    EXPECT_EQ(back.err, 0) << back.errObj;
    EXPECT_TRUE(back.success()) << back.resp;
    // A holds only B's node session of that account: no temporary one.
    Json::Value sessions = drive(*a_, {"sessions"});
    ASSERT_EQ(sessions.size(), 1u) << sessions;
    EXPECT_EQ(sessions[0]["user"].asString(), "localadmin");
    EXPECT_EQ(sessions[0]["timeout"].asInt(), -1);
    Json::Value extra;
    ASSERT_TRUE(JsonExt::fromString(sessions[0]["extra"].asString(), extra)) << sessions;
    EXPECT_EQ(extra["node_id"], nodeB_);

    // A temporary credential back: B keeps it among its temporary ones, with
    // a session of A that ends on its own.
    Json::Value temp = drive(*a_, {"reverse-create", credId, "localadmin", "--temp"});
    ASSERT_TRUE(temp["ok"].asBool()) << temp;
    EXPECT_EQ(temp["info"]["node_id"].asString(), nodeA_);
    EXPECT_EQ(creds(*b_).size(), 2u);
    sessions = drive(*a_, {"sessions"});
    ASSERT_EQ(sessions.size(), 2u) << sessions;
    EXPECT_EQ(sessions[1]["timeout"].asInt(), 300);
    EXPECT_EQ(sessions[1]["extra"].asString(), "");
}

// A plain TCP listener on port 8090 of the unit stands in for an http host
// and records every byte that reaches it.
void listenAndRecord(const Unit &u, const std::string &capture) {
    ASSERT_TRUE(TidewellTest::succeedsIn(
        u, std::string("setsid /usr/bin/python3 ") + HTTP_CAPTURE_SCRIPT + " 8090 " + capture +
               " >/dev/null 2>&1 < /dev/null &\n" + TidewellTest::shellWaitForListener(8090)));
}

// Credentials whose session would cross plain http: B asked to log in to A's
// http port with a session of A, and A giving B a credential back when A
// offers only http. The link to the http port carries no session either way.
TEST_F(NodeCreds, NoSessionCrossesPlainHttp) {
    const std::string localPw = randomSecret();
    ASSERT_EQ(addAccountAt(*a_, "localadmin", localPw, "--admin").status, 0);
    Json::Value made = create("admin1", adminPw_);
    ASSERT_TRUE(made["ok"].asBool()) << made;
    const std::string credId = made["cred"]["cred_id"].asString();
    const std::string capture = "/tmp/http-capture";
    listenAndRecord(*a_, capture);

    // B is handed a session of A and an http connection to A.
    const std::string sid = drive(*a_, {"session", "temp", "localadmin", "300"})["sid"].asString();
    ASSERT_FALSE(sid.empty());
    Outcome relayed = parse(a_->exec(
        {NODE_DRIVER, "send", nodeB_, "KEST.DR.Node.Credential", "1", "create",
         R"({"session":")" + sid + R"(","auth":"session","cred_direction":"unidirection",)" +
             R"("conn":{"addr":")" + kAddrA + R"(","protocol":"http","port":8090}})"}));
    EXPECT_FALSE(relayed.success()) << relayed.resp;

    // A offers B only its http port for a credential back.
    ASSERT_EQ(a_->sh("mkdir -p /usr/kest/etc/webapi && echo '{\"http_port\": 8090, "
                     "\"https_port\": 0}' > /usr/kest/etc/webapi/host.conf")
                  .status,
              0);
    Json::Value reverse = drive(*a_, {"reverse-create", credId, "localadmin"});
    EXPECT_FALSE(reverse["ok"].asBool()) << reverse;
    EXPECT_EQ(code(reverse), 500) << reverse;

    const std::string seen = a_->sh("cat " + capture + " 2>/dev/null").out;
    EXPECT_EQ(seen.find(sid), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Authorization"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("POST"), std::string::npos) << seen;
    EXPECT_EQ(creds(*b_).size(), 0u);
}

TEST_F(NodeCreds, NodeSessionsAreReusedHonouredAndRemovedByRule) {
    Json::Value s1 = drive(*b_, {"session", "create", nodeA_, "admin1"});
    Json::Value s2 = drive(*b_, {"session", "create", nodeA_, "admin1"});
    const std::string sid = s1["sid"].asString();
    ASSERT_EQ(sid.size(), 64u) << s1;
    EXPECT_EQ(s2["sid"].asString(), sid);
    EXPECT_EQ(code(drive(*b_, {"session", "create", nodeA_, "nobody"})), 527);
    // A presents it over HTTPS: B's host honours a session it never saw made.
    ASSERT_EQ(a_->exec({NODE_DRIVER, "add-row", "node_cred", nodeB_, "cred-b", kAddrB, "https",
                        "8443", sid})
                  .status,
              0);
    EXPECT_TRUE(systemInfo(nodeB_).success());

    Json::Value temp = drive(*b_, {"session", "temp", "admin1", "300"});
    EXPECT_EQ(temp["sid"].asString().size(), 64u);
    for (const char *bad : {"0", "4294967295"})
        EXPECT_EQ(code(drive(*b_, {"session", "temp", "admin1", bad})), 401) << bad;
    drive(*b_, {"session", "create", nodeA_, "guarded"});
    drive(*b_, {"other-session", "admin1", "Tide Well Other"});
    drive(*b_, {"other-session", "admin1", "Backup"});

    EXPECT_EQ(code(drive(*b_, {"session", "delete-user", "admin1"})), 0);
    auto apps = [&]() {
        std::vector<std::string> out;
        for (const Json::Value &s : drive(*b_, {"sessions"}))
            out.push_back(s["user"].asString() + "/" + s["app"].asString());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(apps(), (std::vector<std::string>{"admin1/Backup", "admin1/Tide Well Other",
                                                "guarded/Tide Well"}));
    EXPECT_EQ(userAtB(sid), "");
    EXPECT_EQ(systemInfo(nodeB_).err, 525);
    EXPECT_EQ(code(drive(*b_, {"session", "delete-all"})), 0);
    EXPECT_EQ(apps(), (std::vector<std::string>{"admin1/Backup", "admin1/Tide Well Other"}));
    EXPECT_EQ(code(drive(*b_, {"session", "user", sid})), 528);
    EXPECT_EQ(b_->syslog().find(sid), std::string::npos);
}

TEST_F(NodeCreds, HostLoginsStillExpireAndLogOut) {
    const std::string node = drive(*b_, {"session", "create", nodeA_, "admin1"})["sid"].asString();
    // Inside B: the host's own login (over HTTPS: a login is never taken in
    // clear), then calls with it.
    auto call = [&](const std::string &sid) {
        return b_
            ->sh("curl -sk -H 'Authorization: Bearer " + sid +
                 "' -d '{\"api\":\"KEST.Core.System\",\"version\":2,\"method\":\"info\","
                 "\"params\":{\"type\":\"firmware\"}}' https://127.0.0.1:8443/webapi/entry.cgi")
            .out;
    };
    auto login = [&]() {
        Json::Value v;
        JsonExt::fromString(
            b_->sh("curl -sk -d '{\"method\":\"login\",\"account\":\"admin1\",\"password\":\"" +
                   adminPw_ + "\"}' https://127.0.0.1:8443/webapi/auth.cgi")
                .out,
            v);
        return v["data"]["sid"].asString();
    };
    std::string sid = login();
    ASSERT_EQ(sid.size(), 64u);
    EXPECT_NE(call(sid).find("firmware_ver"), std::string::npos);
    b_->sh("curl -sk -H 'Authorization: Bearer " + sid +
           "' -d '{\"method\":\"logout\"}' https://127.0.0.1:8443/webapi/auth.cgi");
    EXPECT_NE(call(sid).find("\"code\":105"), std::string::npos);

    // Restarted with logins that end after 2 seconds without use: the node
    // session from the store still serves, the new login ends.
    stopHost(*b_);
    ASSERT_EQ(
        b_->sh("sed -i 's/^{/{\"session_timeout\": 2, /' /usr/kest/etc/webapi/host.conf").status,
        0);
    ASSERT_TRUE(startHost(*b_));
    sid = login();
    ASSERT_EQ(sid.size(), 64u);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_NE(call(sid).find("\"code\":105"), std::string::npos);
    EXPECT_NE(call(node).find("firmware_ver"), std::string::npos);  // never ends
    EXPECT_EQ(b_->sh("stat -c %a /usr/kest/etc/webapi/sessions.db").out, "600\n");
}

TEST_F(NodeCreds, DispatcherRunsHereThereOrRefuses) {
    Json::Value made = create("admin1", adminPw_);
    ASSERT_TRUE(made["ok"].asBool()) << made;
    const std::string credB = made["cred"]["cred_id"].asString();
    ASSERT_EQ(a_->exec({NODE_DRIVER, "add-row", "node_cred", "other-node", "cred-other", kAddrB,
                        "https", "8443", "some-session"})
                  .status,
              0);
    struct Case {
        std::string node, cred;
        bool ok;
        int code;
        std::string data;
    } cases[] = {
        {nodeA_, "", true, 0, R"({"where":"local"})"},
        {nodeB_, "", true, 0, R"({"firmware_ver":"7.2-7400"})"},
        {nodeB_, credB, true, 0, R"({"firmware_ver":"7.2-7400"})"},
        {"6f1c1d1e-0000-4000-8000-000000000000", "", false, 507, "null"},
        {nodeB_, "cred-other", false, 518, "null"},
        {nodeB_, "no-such-cred", false, 519, "null"},
        {"", "", false, 401, "null"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"dispatch", c.node};
        if (!c.cred.empty()) args.push_back(c.cred);
        Json::Value r = drive(*a_, args);
        EXPECT_EQ(r["ok"].asBool(), c.ok) << c.node << " " << c.cred << " " << r;
        EXPECT_EQ(code(r), c.code) << c.node << " " << c.cred;
        EXPECT_EQ(JsonExt::toString(r["data"]), c.data) << c.node << " " << c.cred;
    }
}

TEST_F(NodeCreds, SyncSpeedIsMeasuredByThePeerAndLeavesNoFile) {
    const std::string dir = "/usr/kest/kestdr/www";
    Json::Value none = drive(*a_, {"sync-speed", nodeB_});
    EXPECT_EQ(none["speed"].asString(), "");
    EXPECT_EQ(code(none), 407);
    EXPECT_EQ(a_->sh("ls -A " + dir).out, "");

    ASSERT_TRUE(startHost(*a_));
    ASSERT_TRUE(create("admin1", adminPw_)["ok"].asBool());
    Json::Value r = drive(*a_, {"sync-speed", nodeB_});
    EXPECT_EQ(code(r), 0) << r;
    EXPECT_GT(atof(r["speed"].asString().c_str()), 0.0) << r;
    EXPECT_EQ(a_->sh("ls -A " + dir).out, "");
    EXPECT_NE(a_->syslog().find("Download url: https://" + kAddrA + ":8443/webman/modules/kestdr/"),
              std::string::npos);

    // The host serves regular files of that directory only, to anyone.
    ASSERT_EQ(a_->sh("echo hello > " + dir + "/plain && ln -s /usr/kest/etc/webapi/accounts " +
                     dir + "/link")
                  .status,
              0);
    auto fetch = [&](const std::string &tail) {
        return a_
            ->sh(
                "curl -s -o /dev/null -w '%{http_code}' --path-as-is "
                "http://127.0.0.1:8080/webman/modules/kestdr/" +
                tail)
            .out;
    };
    EXPECT_EQ(fetch("plain"), "200");
    EXPECT_EQ(fetch("link"), "404");
    EXPECT_EQ(fetch("../../etc/webapi/accounts"), "404");
    EXPECT_EQ(fetch(""), "404");

    // The download script's line is returned as read, its line feed kept.
    Json::Value d = drive(
        *a_, {"download-speed", "http://127.0.0.1:8080/webman/modules/kestdr/plain", "0", "10"});
    const std::string speed = d["speed"].asString();
    ASSERT_FALSE(speed.empty()) << d;
    EXPECT_EQ(speed.back(), '\n');
    EXPECT_EQ(code(d), 0);
    // Only http and https, and nothing read as an option.
    for (const char *bad :
         {"file:///usr/kest/etc/webapi/accounts", "-o/tmp/download-option-probe"}) {
        Json::Value refused = drive(*a_, {"download-speed", bad, "0", "5"});
        EXPECT_EQ(refused["speed"].asString(), "") << bad;
    }
    EXPECT_NE(a_->sh("test -e /tmp/download-option-probe; echo $?").out, "0\n");
}

}  // namespace
