// The host's parts that need no network: accounts, one-time codes,
// sessions, the login throttle, the table of connections and the
// configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "account_store.h"
#include "connection_table.h"
#include "host_config.h"
#include "login_throttle.h"
#include "session_store.h"
#include "support/temp_dir.h"
#include "totp.h"
#include "webapi/api_error.h"

namespace {

using Outcome = KEST::LoginThrottle::Outcome;
using TidewellTest::TempDir;

TEST(AccountStore, VerifiesPasswordsAndOneTimeCodes) {
    TempDir dir;
    std::string file = dir.path() + "/etc/accounts";
    KEST::AccountStore store(file);
    std::string secret;
    ASSERT_TRUE(store.Add("admin", "first secret", true, false, secret));
    EXPECT_TRUE(secret.empty());
    ASSERT_TRUE(store.Add("viewer", "second", false, false, secret));
    ASSERT_TRUE(store.Add("guarded", "third", true, true, secret));
    ASSERT_EQ(secret.size(), 40u);

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("first secret"), std::string::npos);
    EXPECT_NE(text.find("$argon2"), std::string::npos);

    time_t now = 1700000000;
    std::string code = KEST::Totp::Code(secret, now);
    std::string wrongCode = code == "000000" ? "000001" : "000000";
    struct Case {
        const char *name, *password;
        std::string otp;
        int result;
        bool admin;
    } cases[] = {
        {"admin", "first secret", "", 0, true},
        {"admin", "first secret", "123456", 0, true},  // a code nobody asked for is ignored
        {"admin", "first secreT", "", KEST::WEBAPI_ERR_LOGIN_FAILED, false},
        {"admin", "", "", KEST::WEBAPI_ERR_LOGIN_FAILED, false},
        {"nobody", "first secret", "", KEST::WEBAPI_ERR_LOGIN_FAILED, false},
        {"../admin", "first secret", "", KEST::WEBAPI_ERR_LOGIN_FAILED, false},
        {"viewer", "second", "", 0, false},
        {"guarded", "third", "", KEST::WEBAPI_ERR_LOGIN_OTP_REQUIRED, false},
        {"guarded", "third", wrongCode, KEST::WEBAPI_ERR_LOGIN_OTP_WRONG, false},
        {"guarded", "wrong", code, KEST::WEBAPI_ERR_LOGIN_FAILED, false},
        {"guarded", "third", code, 0, true},
    };
    for (const Case &c : cases) {
        bool admin = !c.admin;
        EXPECT_EQ(store.Verify(c.name, c.password, c.otp, now, admin), c.result) << c.name;
        EXPECT_EQ(admin, c.admin) << c.name;
    }
    EXPECT_FALSE(store.Add("bad/name", "x", true, false, secret));
    EXPECT_FALSE(store.Add("empty", "", true, false, secret));
    EXPECT_TRUE(store.Remove("viewer"));
    EXPECT_FALSE(store.Remove("viewer"));
    bool admin;
    EXPECT_EQ(store.Verify("viewer", "second", "", now, admin), KEST::WEBAPI_ERR_LOGIN_FAILED);
    EXPECT_EQ(store.Verify("admin", "first secret", "", now, admin), 0);
}

TEST(Totp, CodesChangeEveryStepAndNeighboursAreAccepted) {
    std::string secret = KEST::Totp::NewSecret();
    EXPECT_NE(secret, KEST::Totp::NewSecret());
    time_t t = 1700000010;  // inside one 30-second step
    std::string code = KEST::Totp::Code(secret, t);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(KEST::Totp::Code(secret, t + 15), code);
    EXPECT_TRUE(KEST::Totp::Verify(secret, code, t + 30));
    EXPECT_TRUE(KEST::Totp::Verify(secret, code, t - 30));
    EXPECT_FALSE(KEST::Totp::Verify(secret, code, t + 90));
    EXPECT_FALSE(KEST::Totp::Verify(secret, code.substr(0, 5), t));
    EXPECT_EQ(KEST::Totp::Code("not hex", t), "");
    EXPECT_FALSE(KEST::Totp::Verify("", "000000", t));
    // A known vector: the step counter big-endian into HMAC-SHA-256.
    EXPECT_EQ(
        KEST::Totp::Code("3132333435363738393031323334353637383930313233343536373839303132", 59),
        "119246");
}

TEST(SessionStore, SessionsExpireAndTheOldestGivesWay) {
    TempDir dir;
    KEST::SessionStore store(dir.path() + "/etc/sessions.db", 10, 2);
    ASSERT_TRUE(store.ok());
    std::string a = store.Create("alice", "10.0.0.1", 100);
    ASSERT_EQ(a.size(), 64u);
    KEST::Session s;
    ASSERT_TRUE(store.Find(a, 105, s));
    EXPECT_EQ(s.account, "alice");
    EXPECT_TRUE(store.Find(a, 114, s));  // used at 105: lives until 115
    EXPECT_FALSE(store.Find(a, 124, s));
    EXPECT_FALSE(store.Find(a, 114, s));  // gone for good
    std::string b = store.Create("bob", "", 200);
    std::string c = store.Create("carol", "", 201);
    std::string d = store.Create("dave", "", 202);
    EXPECT_FALSE(store.Find(b, 203, s));
    EXPECT_TRUE(store.Find(d, 203, s));
    EXPECT_TRUE(store.Remove(c));
    EXPECT_FALSE(store.Find(c, 203, s));
    EXPECT_FALSE(store.Find("", 203, s));
    EXPECT_FALSE(store.Find(d.substr(1) + "0", 203, s));
}

// The store outlives its users: another process (here another object) finds
// the host's logins by hash alone, and a session made with its id kept and
// no time-out is found, listed with its id, and never ends nor gives way.
TEST(SessionStore, PersistsSharedAndKeepsLoginIdsAsHashesOnly) {
    TempDir dir;
    const std::string path = dir.path() + "/etc/webapi/sessions.db";
    std::string login;
    std::string node;
    {
        KEST::SessionStore host(path, 60, 1);
        login = host.Create("alice", "10.0.0.1", 1000);
        KEST::SessionDB functions(path);
        KEST::SessionRecord r;
        r.user = "alice";
        r.app = "Tide Well";
        r.extra = R"({"node_id":"n1"})";
        r.timeout = -1;
        node = functions.Create(r, true, 1000);
        ASSERT_EQ(node.size(), 64u);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(login), std::string::npos);
    EXPECT_NE(bytes.find(node), std::string::npos);

    KEST::SessionStore again(path, 60, 1);
    KEST::Session s;
    EXPECT_TRUE(again.Find(login, 1030, s));
    EXPECT_TRUE(again.Find(node, 1000 + 10 * 365 * 24 * 3600, s));
    EXPECT_EQ(s.account, "alice");
    // A second login of the host pushes out the first login only.
    std::string second = again.Create("bob", "", 1040);
    EXPECT_FALSE(again.Find(login, 1041, s));
    EXPECT_TRUE(again.Find(second, 1041, s));
    EXPECT_TRUE(again.Find(node, 1041, s));

    KEST::SessionDB db(path);
    std::vector<std::string> seen;
    ASSERT_TRUE(db.RemoveIf(
        [&](const KEST::SessionRecord &r) {
            seen.push_back(r.user + ":" + r.app + ":" + r.sid);
            return r.app == "Tide Well";
        },
        1042));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "alice:Tide Well:" + node);
    EXPECT_EQ(seen[1], "bob::");
    EXPECT_FALSE(again.Find(node, 1043, s));
    EXPECT_TRUE(again.Find(second, 1043, s));
}

// Beyond the cap the connection idle the longest gives way, whether it never
// asked or was answered long ago, never one being served; one that asked
// nothing in its first seconds is closed whatever the count.
TEST(ConnectionTable, TheLongestIdleGivesWayAndSilentOnesClose) {
    using Keys = std::vector<KEST::ConnectionTable::Key>;
    int a = 0, b = 0, c = 0, d = 0, e = 0;
    KEST::ConnectionTable table(3);
    table.Opened(&a, 0);
    table.Opened(&b, 1);
    table.Opened(&c, 2);
    table.Requested(&a);
    table.Answered(&a);   // idle again, now the latest
    table.Requested(&b);  // being served
    EXPECT_EQ(table.TakeOverCap(), Keys{});
    table.Opened(&d, 3);
    EXPECT_EQ(table.TakeOverCap(), Keys{&c});
    table.Opened(&e, 4);
    EXPECT_EQ(table.TakeOverCap(), Keys{&a});
    EXPECT_EQ(table.Size(), 3u);

    // b asked, d and e never did: each is closed once its first seconds end.
    EXPECT_EQ(table.TakeSilent(10, 8), Keys{});
    EXPECT_EQ(table.TakeSilent(11, 8), Keys{&d});
    table.Closed(&b);
    EXPECT_EQ(table.TakeSilent(100, 8), Keys{&e});
    EXPECT_EQ(table.Size(), 0u);

    // With every other connection served, the newcomer is the one to go.
    KEST::ConnectionTable one(1);
    one.Opened(&a, 0);
    one.Requested(&a);
    one.Opened(&b, 1);
    EXPECT_EQ(one.TakeOverCap(), Keys{&b});
}

TEST(HostConfig, DefaultsOverridesAndRefusals) {
    TempDir dir;
    KEST::HostConfig c;
    EXPECT_TRUE(KEST::HostConfig::Load(dir.path() + "/absent", c));
    EXPECT_EQ(c.httpsPort, 8443);
    std::string file = dir.path() + "/host.conf";
    std::ofstream(file) << R"({"http_port":0,"https_port":9443,"session_timeout":5})";
    ASSERT_TRUE(KEST::HostConfig::Load(file, c));
    EXPECT_EQ(c.httpPort, 0);
    EXPECT_EQ(c.httpsPort, 9443);
    EXPECT_EQ(c.sessionTimeout, 5);
    for (const char *bad :
         {R"({"http_port":70000})", R"({"http_port":"80"})", R"({"http_port":0,"https_port":0})",
          R"({"http_port":1,"https_port":1})", R"({"max_body":1})", "[", R"([1])"}) {
        std::ofstream(file) << bad;
        KEST::HostConfig kept;
        EXPECT_FALSE(KEST::HostConfig::Load(file, kept)) << bad;
        EXPECT_EQ(kept.httpPort, 8080) << bad;
    }
}

// Fails one admitted login of `account` from `address` at `now`.
bool failOnce(KEST::LoginThrottle &t, const std::string &account, const std::string &address,
              time_t now) {
    if (!t.Admit(account, address, now)) return false;
    t.Done(account, address, Outcome::Failed, now);
    return true;
}

TEST(LoginThrottle, DelaysGrowThenLockOutUntilLifted) {
    TempDir dir;
    const std::string lifts = KEST::LoginThrottle::LiftsPathOf(dir.path() + "/accounts");
    KEST::LoginThrottle t(lifts, KEST::ThrottlePolicy());
    time_t now = 1000;
    // Checks that run at once count too: a burst gets the free ones only.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(t.Admit("admin", "10.0.0.9", now)) << i;
    EXPECT_FALSE(t.Admit("admin", "10.0.0.9", now));
    for (int i = 0; i < 5; ++i) t.Done("admin", "10.0.0.9", Outcome::Failed, now);

    // Then one check at a time, each after a delay that doubles.
    for (time_t delay : {1, 2, 4, 8}) {
        EXPECT_FALSE(t.Admit("admin", "10.0.0.9", now + delay - 1)) << delay;
        now += delay;
        ASSERT_TRUE(t.Admit("admin", "10.0.0.9", now)) << delay;
        EXPECT_FALSE(t.Admit("admin", "10.0.0.9", now)) << delay;
        t.Done("admin", "10.0.0.9", Outcome::Failed, now);
    }
    // The tenth failure locks both keys for 900 seconds.
    now += 16;
    ASSERT_TRUE(failOnce(t, "admin", "10.0.0.9", now));
    struct Probe {
        const char *account, *address;
        time_t at;
        bool admitted;
    } probes[] = {
        {"admin", "10.0.0.9", now + 100, false}, {"admin", "10.0.0.7", now + 100, false},
        {"other", "10.0.0.9", now + 100, false}, {"other", "10.0.0.7", now + 100, true},
        {"admin", "10.0.0.7", now + 899, false},
    };
    for (const Probe &p : probes) {
        bool admitted = t.Admit(p.account, p.address, p.at);
        EXPECT_EQ(admitted, p.admitted) << p.account << " " << p.address << " " << p.at;
        if (admitted) t.Done(p.account, p.address, Outcome::Succeeded, p.at);
    }

    // An administrator lifts the account: another address may try again,
    // the locked address still may not.
    ASSERT_TRUE(KEST::LoginThrottle::Lift(lifts, "account:admin", now + 200));
    EXPECT_FALSE(t.Admit("admin", "10.0.0.9", now + 200));
    ASSERT_TRUE(t.Admit("admin", "10.0.0.7", now + 200));
    t.Done("admin", "10.0.0.7", Outcome::Succeeded, now + 200);
    ASSERT_TRUE(KEST::LoginThrottle::Lift(lifts, "address:10.0.0.9", now + 201));
    EXPECT_TRUE(t.Admit("admin", "10.0.0.9", now + 201));
    struct stat st;
    ASSERT_EQ(stat(lifts.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoginThrottle, SuccessAndTimeForgetFailures) {
    TempDir dir;
    KEST::LoginThrottle t(dir.path() + "/lifts", KEST::ThrottlePolicy());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(failOnce(t, "admin", "10.0.0.9", 50));
    EXPECT_FALSE(t.Admit("admin", "10.0.0.9", 50));
    ASSERT_TRUE(t.Admit("admin", "10.0.0.9", 51));
    // A check that gave no answer counts neither way: still one at a time.
    t.Done("admin", "10.0.0.9", Outcome::Unanswered, 51);
    ASSERT_TRUE(t.Admit("admin", "10.0.0.9", 51));
    EXPECT_FALSE(t.Admit("admin", "10.0.0.9", 51));
    t.Done("admin", "10.0.0.9", Outcome::Succeeded, 51);  // the right password
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(failOnce(t, "admin", "10.0.0.9", 52)) << i;

    // Failures 900 seconds old count no more, even a lock-out's once over.
    for (int i = 0; i < 10; ++i) failOnce(t, "guest", "10.0.0.8", 100 + i * 40);
    EXPECT_FALSE(t.Admit("guest", "10.0.0.5", 500));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(failOnce(t, "guest", "10.0.0.5", 2000)) << i;
}

}  // namespace
