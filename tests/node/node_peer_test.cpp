// The node library between two units joined by veth: unit A holds
// credentials to unit B and reaches B's web API host over HTTPS through the
// senders; B's host is stopped, restarted, slow, or presents a certificate A
// does not trust; accounts without privilege, logins with one-time codes,
// relay aliases, and what the logs of both units hold afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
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

TEST_F(NodePeers, ReachesPeerOverHttpsAndRunsOwnIdLocally) {
    addCred("admin1", adminPw_);
    Outcome o = systemInfo(nodeB_);
    EXPECT_EQ(o.err, 0) << o.errObj;
    EXPECT_EQ(JsonExt::toString(o.resp), R"({"data":{"firmware_ver":"7.2-7400"},"success":true})");
    // A's own id runs on A, which serves no host at all.
    o = systemInfo(nodeA_);
    EXPECT_EQ(o.err, 0);
    EXPECT_TRUE(o.success()) << o.resp;
    // B's node information over the wire.
    o = send(nodeB_, "KEST.DR.Node", 1, "info", R"({"additional":["timezone"]})");
    EXPECT_EQ(o.resp["data"]["node_id"].asString(), nodeB_);
    EXPECT_EQ(o.resp["data"]["hostname"].asString(), b_->name());
    EXPECT_FALSE(o.resp["data"]["additional"]["timezone"].asString().empty());
    // Where B can be reached: its veth address, never loopback.
    RunResult list = b_->exec({NODE_DRIVER, "list-local"});
    EXPECT_EQ(trim(list.out), R"([{"addr":"10.77.0.2","port":8443,"protocol":"https"},)"
                              R"({"addr":"10.77.0.2","port":8080,"protocol":"http"}])");
}

TEST_F(NodePeers, UnreachableHostIsRememberedForFiveSeconds) {
    addCred("admin1", adminPw_);
    ASSERT_TRUE(systemInfo(nodeB_).success());
    // B is cut off by a route on A, which goes again at once (a host's
    // restart can take longer than the entry's 5 seconds on a loaded
    // machine). Both calls and the clock run in one script inside A, so
    // that starting unit commands does not eat the entry's lifetime; a
    // loaded machine still gets a few tries.
    const std::string call = std::string(NODE_DRIVER) + " send " + nodeB_ +
                             " KEST.Core.System 2 info '{\"type\":\"firmware\"}'";
    const std::string script = "ip route add prohibit " + std::string(kAddrB) +
                               "/32 || exit 1\n"
                               "t0=$(date +%s%N)\n" +
                               call + " > /tmp/down.out\nip route del prohibit " + kAddrB +
                               "/32 || exit 1\n" + call +
                               " > /tmp/again.out\n"
                               "echo $(( ($(date +%s%N) - t0) / 1000000 ))";
    bool checked = false;
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
        const std::string before = b_->syslog();
        RunResult r = a_->sh(script);
        ASSERT_EQ(r.status, 0) << r.out;
        Outcome down = parse(a_->sh("cat /tmp/down.out"));
        EXPECT_EQ(down.err, 500) << down.errObj;
        EXPECT_FALSE(down.success());
        // Only a second call that ended within the entry's lifetime, counted
        // from the first call's start, tells anything.
        if (atoi(r.out.c_str()) >= 5000) continue;
        // Refused here, B never asked.
        Outcome again = parse(a_->sh("cat /tmp/again.out"));
        EXPECT_EQ(again.err, 500) << again.errObj;
        EXPECT_EQ(b_->syslog().size(), before.size());
        checked = true;
    }
    EXPECT_TRUE(checked) << "no call ended within the entry's 5 seconds";
    // A new credential besides (a login at B, after the check above).
    addCred("admin1", adminPw_, {"--node", nodeB_});
    std::this_thread::sleep_for(std::chrono::seconds(6));
    Outcome back = systemInfo(nodeB_);
    EXPECT_EQ(back.err, 0) << back.errObj;
    EXPECT_TRUE(back.success());
}

TEST_F(NodePeers, EngineAsksThePeersBuild) {
    addCred("admin1", adminPw_);
    ASSERT_EQ(b_->sh("mkdir -p /usr/kest/etc/osapi && echo '{\"version\": \"6.1\", "
                     "\"build\": 7146}' > /usr/kest/etc/osapi/system.conf")
                  .status,
              0);
    RunResult r = a_->exec({NODE_DRIVER, "version", nodeB_});
    EXPECT_EQ(trim(r.out), R"({"build":7146,"result":0})");
    stopHost(*b_);
    r = a_->exec({NODE_DRIVER, "version", nodeB_});
    EXPECT_EQ(trim(r.out), R"({"build":0,"result":1054})");
    std::string log = a_->syslog();
    EXPECT_NE(log.find("node sender has error: {\"err_code\":500"), std::string::npos) << log;
}

TEST_F(NodePeers, UntrustedCertificateAndSlowMethod) {
    addCred("admin1", adminPw_);
    Outcome slow = send(nodeB_, "KEST.Test.Frame", 1, "rendezvous",
                        R"({"name":"node-a-mark","peer":"never-there"})", "2");
    EXPECT_EQ(slow.err, 500) << slow.errObj;
    std::this_thread::sleep_for(std::chrono::seconds(6));

    // A trusts another certificate in place of B's.
    ASSERT_EQ(a_->sh("cd /usr/kest/etc/credential/trust && rm -f *.pem && "
                     "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                     "-days 1 -subj /CN=other -addext subjectAltName=IP:10.77.0.2 "
                     "-keyout /tmp/other.key -out other.pem 2>/dev/null")
                  .status,
              0);
    Outcome untrusted = systemInfo(nodeB_);
    EXPECT_EQ(untrusted.err, 526) << untrusted.errObj;
    EXPECT_FALSE(untrusted.success());
}

TEST_F(NodePeers, CredentialWithoutPrivilegeGivesWayToTheNext) {
    // The viewer may not even ask B's id: the helper is told it.
    Json::Value viewer = addCred("viewer", viewerPw_, {"--node", nodeB_});
    Outcome refused = systemInfo(nodeB_);
    EXPECT_EQ(refused.err, 525) << refused.errObj;
    EXPECT_EQ(refused.peerCode(), 105);
    RunResult priv = a_->exec({NODE_DRIVER, "test-privilege", viewer["cred_id"].asString()});
    EXPECT_EQ(trim(priv.out), R"({"err":{"err_code":525},"privileged":false})");

    addCred("admin1", adminPw_);
    Outcome served = systemInfo(nodeB_);
    EXPECT_EQ(served.err, 0) << served.errObj;
    EXPECT_TRUE(served.success());
}

TEST_F(NodePeers, LoginRefusals) {
    EXPECT_EQ(login("admin1", adminPw_ + "x").err, 501);
    EXPECT_EQ(login("guarded", adminPw_).err, 504);
    std::string code = KEST::Totp::Code(otpSecret_, time(nullptr));
    std::string wrong = code == "000000" ? "000001" : "000000";
    EXPECT_EQ(login("guarded", adminPw_, wrong).err, 505);
    Outcome ok = login("guarded", adminPw_, KEST::Totp::Code(otpSecret_, time(nullptr)));
    EXPECT_EQ(ok.err, 0) << ok.errObj;
    EXPECT_TRUE(ok.success());
}

TEST_F(NodePeers, NoSecretReachesEitherLog) {
    addCred("admin1", adminPw_);
    EXPECT_EQ(login("admin1", adminPw_ + "-wrong").err, 501);
    EXPECT_EQ(login("guarded", adminPw_).err, 504);
    stopHost(*b_);
    const std::string params = R"({"account":"admin1","password":")" + adminPw_ +
                               R"(","otpcode":"123456","session":"live-session-value"})";
    Outcome failed = send(nodeB_, "KEST.DR.Node.Credential", 1, "test_create", params);
    EXPECT_EQ(failed.err, 500);
    Outcome invalid = send(nodeB_, "", 1, "test_create", params);
    EXPECT_EQ(invalid.err, 401);
    const std::regex sid("[0-9a-f]{64}");
    for (const Unit *u : {a_.get(), b_.get()}) {
        std::string log = u->syslog();
        if (u == a_.get()) {
            EXPECT_NE(log.find("Failed to send req"), std::string::npos);
        }
        EXPECT_EQ(log.find(adminPw_), std::string::npos) << log;
        EXPECT_EQ(log.find("live-session-value"), std::string::npos) << log;
        EXPECT_EQ(log.find("123456"), std::string::npos) << log;
        EXPECT_FALSE(std::regex_search(log, sid)) << log;
    }
}

// A peer that answers with nesting past the parser's limit once ended the
// caller: every sender now fails cleanly with a code.
TEST_F(NodePeers, PeerAnsweringWithDeepJsonFailsTheCallerCleanly) {
    addCred("admin1", adminPw_);
    ASSERT_TRUE(systemInfo(nodeB_).success());
    stopHost(*b_);
    // In B's place, with B's certificate so that A still trusts it.
    ASSERT_TRUE(TidewellTest::succeedsIn(
        *b_, "head -c 100000 /dev/zero | tr '\\0' '[' > /tmp/deep.json && (" +
                 std::string(FAKE_PEER_HOST) +
                 " /usr/kest/etc/webapi/cert.pem /usr/kest/etc/webapi/privkey.pem 8443 "
                 "/tmp/deep.json > /tmp/fake.out 2>&1 &)\n" +
                 TidewellTest::shellWaitFor("the fake host to be ready", 60,
                                            "grep -q ready /tmp/fake.out", "cat /tmp/fake.out")));
    RunResult sent = a_->exec(
        {NODE_DRIVER, "send", nodeB_, "KEST.Core.System", "2", "info", R"({"type":"firmware"})"});
    ASSERT_TRUE(sent.status == 0 || sent.status == 1) << sent.status;  // not killed by a throw
    Outcome failed = parse(sent);
    EXPECT_NE(failed.err, 0) << failed.errObj;
    EXPECT_FALSE(failed.success());

    RunResult loggedIn = a_->sh("printf '%s\\n' " + shellQuote(adminPw_) + " | " + NODE_DRIVER +
                                " login " + kAddrB + " https 8443 admin1");
    ASSERT_TRUE(loggedIn.status == 0 || loggedIn.status == 1) << loggedIn.status;
    Outcome refused = parse(loggedIn);
    EXPECT_NE(refused.err, 0) << refused.errObj;
    EXPECT_FALSE(refused.success());
}

// An encrypted share's key travels in a request whose parameters no list
// names: failed at the peer, timed out, and refused for a stopped host, it
// reaches neither unit's log.
TEST_F(NodePeers, ARequestCarryingAKeyLogsNoParameter) {
    addCred("admin1", adminPw_);
    const std::string key = "KeyMaterial" + randomSecret();
    const std::string keyed = R"("srcshare":"s","share_configuration":{"enc_key_content":")" + key +
                              R"("},"enc_key_content":")" + key + "\"";
    auto secretSend = [&](const std::string &api, const std::string &method,
                          const std::string &more, const std::string &timeout) {
        std::vector<std::string> argv = {NODE_DRIVER, "secret-send",           nodeB_, api, "1",
                                         method,      "{" + keyed + more + "}"};
        if (!timeout.empty()) argv.push_back(timeout);
        return parse(a_->exec(argv));
    };
    Outcome refused = secretSend("KEST.Replica.Share", "create_share", "", "");
    EXPECT_FALSE(refused.success()) << refused.resp;
    Outcome late = secretSend("KEST.Test.Frame", "rendezvous",
                              R"(,"name":"node-a-key","peer":"never-there")", "2");
    EXPECT_EQ(late.err, 500) << late.errObj;
    stopHost(*b_);
    Outcome down = secretSend("KEST.Replica.Share", "create_share", "", "");
    EXPECT_EQ(down.err, 500) << down.errObj;
    const std::string a = a_->syslog();
    for (const char *shown :
         {R"([{"api":"KEST.Test.Frame","method":"rendezvous","version":1}])",
          R"([{"api":"KEST.Replica.Share","method":"create_share","version":1}])"})
        EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
    for (const Unit *u : {a_.get(), b_.get()}) {
        const std::string log = u->syslog();
        EXPECT_EQ(log.find("KeyMaterial"), std::string::npos) << u->name() << "\n" << log;
        EXPECT_EQ(log.find("srcshare"), std::string::npos) << u->name() << "\n" << log;
    }
}

TEST_F(NodePeers, RelayAliasThroughTheUnitsMap) {
    ASSERT_EQ(
        a_->sh("mkdir -p /usr/kest/etc/credential && echo '{\"nas-b\": {\"host\": \"" + kAddrB +
               "\", \"protocol\": \"https\", \"port\": 8443}}' > "
               "/usr/kest/etc/credential/farlink.json")
            .status,
        0);
    Json::Value relay = addCred("admin1", adminPw_, {"--alias", "nas-b"});
    EXPECT_EQ(relay["protocol"].asString(), "flk");
    Outcome o = systemInfo(nodeB_);
    EXPECT_EQ(o.err, 0) << o.errObj;
    EXPECT_TRUE(o.success());

    // An alias the map does not know: refused before any traffic.
    ASSERT_EQ(a_->sh("echo '{}' > /usr/kest/etc/credential/farlink.json").status, 0);
    std::string before = b_->syslog();
    Outcome unknown = parse(a_->exec({NODE_DRIVER, "cred-send", relay["cred_id"].asString(),
                                      "KEST.Core.System", "2", "info", R"({"type":"firmware"})"}));
    EXPECT_EQ(unknown.err, 401) << unknown.errObj;
    EXPECT_TRUE(unknown.resp.isNull() || !unknown.success());
    EXPECT_EQ(b_->syslog().size(), before.size());
}

}  // namespace
