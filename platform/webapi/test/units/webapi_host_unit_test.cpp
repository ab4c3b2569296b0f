// The web API host between two units joined by veth: a libcurl client in
// the first logs in to the host of the second over HTTPS with an account
// made by setup, and calls methods; refusals, bad input, a crashing handler,
// concurrent slow calls and session expiry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json_ext.h"
#include "support/test_unit.h"
#include "support/wait_for.h"
#include "totp.h"
#include "unit_log.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;
using TidewellTest::waitFor;
using TidewellTest::waitInUnit;

const std::string kTarget = "/var/packages/Tidewell/target";
const std::string kAddrA = "10.77.0.1", kAddrB = "10.77.0.2";

struct Answer {
    int status = 0;
    Json::Value body;
    int error() const {
        const Json::Value &code = body["error"]["code"];
        return code.isInt() ? code.asInt() : 0;
    }
    bool success() const { return body["success"].isBool() && body["success"].asBool(); }
};

class HostBetweenUnits : public ::testing::Test {
protected:
    void SetUp() override {
        a_.reset(new Unit("webapi-client"));
        b_.reset(new Unit("webapi-host"));
        ASSERT_TRUE(a_->ok() && b_->ok());
        ASSERT_TRUE(Unit::join(*a_, *b_, kAddrA, kAddrB));
        phase("units made and joined");
        adminPassword_ = KEST::Totp::NewSecret();
        viewerPassword_ = KEST::Totp::NewSecret();
        ASSERT_EQ(b_->sh("printf '%s\\n' " + shellQuote(adminPassword_) + " | " + kTarget +
                         "/sbin/webapi-account add admin1 --admin")
                      .status,
                  0);
        ASSERT_EQ(b_->sh("printf '%s\\n' " + shellQuote(viewerPassword_) + " | " + kTarget +
                         "/sbin/webapi-account add viewer")
                      .status,
                  0);
        RunResult otp = b_->sh("printf '%s\\n' " + shellQuote(adminPassword_) + " | " + kTarget +
                               "/sbin/webapi-account add guarded --admin --otp");
        ASSERT_EQ(otp.status, 0);
        otpSecret_ = otp.out.substr(0, otp.out.find('\n'));
        ASSERT_EQ(b_->sh("cp " + std::string(FRAME_TEST_DESCRIPTOR) + " " + kTarget +
                         "/webapi/ && " + kTarget + "/sbin/webapi-host --daemon")
                      .status,
                  0);
        std::string cert = b_->sh("cat /usr/kest/etc/webapi/cert.pem").out;
        ASSERT_FALSE(cert.empty());
        ASSERT_EQ(a_->sh("printf '%s' " + shellQuote(cert) + " > /tmp/peer-cert.pem").status, 0);
        phase("host serving");
    }

    void TearDown() override { phase("test body ended"); }

    // Runs the client in unit a against b's HTTPS port; one answer per line.
    std::vector<Answer> client(const std::vector<std::string> &args, int port = 8443,
                               bool https = true) {
        std::string host = b_->name() + ":" + std::to_string(port);
        std::vector<std::string> argv = {WEBAPI_TEST_CLIENT,
                                         (https ? "https://" : "http://") + host,
                                         https ? "/tmp/peer-cert.pem" : "-", host + ":" + kAddrB};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = a_->exec(argv);
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<Answer> answers;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            Answer a;
            size_t space = line.find(' ');
            a.status = atoi(line.substr(0, space).c_str());
            EXPECT_TRUE(JsonExt::fromString(line.substr(space + 1), a.body)) << line;
            answers.push_back(a);
        }
        return answers;
    }
    Answer one(const std::vector<std::string> &args, int port = 8443, bool https = true) {
        std::vector<Answer> all = client(args, port, https);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Answer() : all[0];
    }
    std::string login(const std::string &account, const std::string &password, int port = 8443,
                      bool https = true) {
        Answer a = one({"login", account, password}, port, https);
        EXPECT_TRUE(a.success()) << a.body;
        return a.body["data"]["sid"].asString();
    }
    static std::string callBody(const std::string &api, int version, const std::string &method,
                                const std::string &params) {
        return R"({"api":")" + api + R"(","version":)" + std::to_string(version) +
               R"(,"method":")" + method + R"(","params":)" + params + "}";
    }

    // Marks on standard error how far a test got, so that one ended by the
    // suite's time limit shows where it waited.
    void phase(const char *what) {
        fprintf(stderr, "[%6.1f s] %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(),
                what);
    }

    // The pid of the process that serves on b (the supervisor's child), or 0.
    int servingPid() {
        RunResult r = b_->sh("cat /proc/$(cat /run/webapi-host.pid)/task/*/children");
        return atoi(r.out.c_str());
    }

    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::unique_ptr<Unit> a_, b_;
    std::string adminPassword_, viewerPassword_, otpSecret_;
};

TEST_F(HostBetweenUnits, LoginCallsAndRefusalsOverHttps) {
    Answer probe = one({"probe"});
    EXPECT_EQ(probe.status, 200);
    EXPECT_TRUE(probe.success()) << probe.body;

    EXPECT_EQ(one({"login", "admin1", adminPassword_ + "x"}).error(), 400);
    EXPECT_EQ(one({"login", "nobody", adminPassword_}).error(), 400);
    std::string sid = login("admin1", adminPassword_);
    ASSERT_EQ(sid.size(), 64u);

    const std::string info = callBody("KEST.Core.System", 2, "info", R"({"type":"firmware"})");
    Answer answered = one({"call", sid, info});
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(JsonExt::toString(answered.body),
              R"({"data":{"firmware_ver":"7.2-7400"},"success":true})");
    Answer echo =
        one({"call", sid, callBody("KEST.Test.Frame", 1, "echo", R"({"text":"t","count":2})")});
    EXPECT_EQ(echo.body["data"]["user"], "admin1");  // the runner runs as the session's account

    // No session, a made-up one, a non-administrator: 105.
    EXPECT_EQ(one({"call", "-", info}).error(), 105);
    EXPECT_EQ(one({"call", std::string(64, 'a'), info}).error(), 105);
    std::string viewer = login("viewer", viewerPassword_);
    EXPECT_EQ(one({"call", viewer, info}).error(), 105);

    // A one-time code where the account asks for one.
    EXPECT_EQ(one({"login", "guarded", adminPassword_}).error(), 403);
    std::string code = KEST::Totp::Code(otpSecret_, time(nullptr));
    std::string wrong = code == "000000" ? "000001" : "000000";
    EXPECT_EQ(one({"login", "guarded", adminPassword_, wrong}).error(), 404);
    EXPECT_TRUE(one({"login", "guarded", adminPassword_, code}).success());
    // A code logs in once: seen on the wire, it is worth nothing.
    EXPECT_EQ(one({"login", "guarded", adminPassword_, code}).error(), 404);

    // Bad input answers the envelope's error; the host goes on.
    for (const std::string &bad :
         {std::string("{\"api\":"), std::string("[1]"),
          std::string(R"({"api":"KEST.Core.System"})"),
          callBody("KEST.Core.System", 2, "info", "[1]"),
          std::string(R"({"api":"KEST.Core.System","version":"2","method":"info"})")}) {
        Answer a = one({"call", sid, bad});
        EXPECT_EQ(a.error(), 101) << bad;
    }
    EXPECT_EQ(one({"call", sid, callBody("KEST.Core.System", 2, "reboot", "{}")}).error(), 103);
    EXPECT_EQ(one({"call", sid, callBody("KEST.Core.System", 9, "info", "{}")}).error(), 104);
    EXPECT_EQ(one({"call", sid, callBody("KEST.Core.Nothing", 1, "info", "{}")}).error(), 102);
    Answer big = one({"big", sid, std::to_string(8 * 1024 * 1024)});
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.error(), 101);

    // After logout the session is gone.
    EXPECT_TRUE(one({"logout", sid}).success());
    EXPECT_EQ(one({"call", sid, info}).error(), 105);
    EXPECT_TRUE(one({"call", viewer, "{}"}).error() == 105);

    // Secrets and bodies never reach the log.
    std::string log = WebAPITest::logWhenSeen(*b_, "login of account [admin1] refused (400)");
    EXPECT_NE(log.find("login of account [admin1] refused (400)"), std::string::npos);
    for (const std::string &secret :
         {adminPassword_, viewerPassword_, sid, viewer, code, std::string("firmware\\\"")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(HostBetweenUnits, CrashingHandlersConcurrentCallsAndExpiry) {
    std::string sid = login("admin1", adminPassword_);
    Answer crashed = one({"call", sid, callBody("KEST.Test.Frame", 1, "crash", "{}")});
    EXPECT_EQ(crashed.error(), 100);
    EXPECT_EQ(one({"call", sid, callBody("KEST.Test.Frame", 1, "throw", "{}")}).error(), 100);
    EXPECT_TRUE(one({"probe"}).success());
    EXPECT_TRUE(one({"call", sid, callBody("KEST.Core.System", 2, "info", "{}")}).success());

    // Each call waits for the other's mark: both succeed only when the host
    // runs them at once.
    std::vector<Answer> both = client(
        {"call", sid, callBody("KEST.Test.Frame", 1, "rendezvous", R"({"name":"m1","peer":"m2"})"),
         callBody("KEST.Test.Frame", 1, "rendezvous", R"({"name":"m2","peer":"m1"})")});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(JsonExt::toString(both[0].body), R"({"data":"met","success":true})");
    EXPECT_EQ(JsonExt::toString(both[1].body), R"({"data":"met","success":true})");

    // Two more hosts (HTTPS only: a login is never taken in clear): one ends
    // calls after a second, the other sessions unused for a second. Nothing
    // here depends on how fast the unit runs: a call that was not ended would
    // answer 1099 after 20 seconds, and the session is left alone for longer
    // than it lives.
    ASSERT_EQ(b_->sh("echo '{\"http_port\":0,\"https_port\":8090,\"worker_timeout\":1}' "
                     "> /tmp/short-calls.conf && echo "
                     "'{\"http_port\":0,\"https_port\":8091,\"session_timeout\":1}' "
                     "> /tmp/short-sessions.conf && " +
                     kTarget + "/sbin/webapi-host --daemon --config /tmp/short-calls.conf && " +
                     kTarget + "/sbin/webapi-host --daemon --config /tmp/short-sessions.conf")
                  .status,
              0);
    std::string callsSid = login("admin1", adminPassword_, 8090);
    Answer late =
        one({"call", callsSid,
             callBody("KEST.Test.Frame", 1, "rendezvous", R"({"name":"m3","peer":"none"})")},
            8090);
    EXPECT_EQ(late.error(), 100);
    EXPECT_NE(WebAPITest::logWhenSeen(*b_, "[KEST.Test.Frame] [rendezvous] version 1 ran too long")
                  .find("[KEST.Test.Frame] [rendezvous] version 1 ran too long"),
              std::string::npos);

    std::string shortSid = login("admin1", adminPassword_, 8091);
    // Any call would renew the session, so this waits it out: unused for a
    // second, counted in whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    int code = one({"call", shortSid, callBody("KEST.Core.System", 2, "info", "{}")}, 8091).error();
    EXPECT_EQ(code, 105);
}

// Nesting past the parser's limit once ended the host with one anonymous
// request; it is a malformed request like any other now.
TEST_F(HostBetweenUnits, DeepJsonIsRefusedAndTheHostGoesOn) {
    int pid = servingPid();
    ASSERT_GT(pid, 0);
    std::string sid = login("admin1", adminPassword_);
    const std::string deep(100000, '[');
    std::string deepParams = callBody("KEST.Test.Frame", 1, "echo", "");
    deepParams.pop_back();
    deepParams += std::string(5000, '[') + std::string(5000, ']') + "}";
    struct Case {
        std::string path, sid, body;
    } cases[] = {
        {"/webapi/auth.cgi", "-", deep},
        {"/webapi/auth.cgi", "-", R"({"method":"login","account":)" + deep},
        {"/webapi/entry.cgi", sid, deep},
        {"/webapi/entry.cgi", sid, deepParams},
        {"/webapi/entry.cgi", "-", deep},
    };
    for (const Case &c : cases) {
        Answer a = one({"post", c.path, c.sid, c.body});
        EXPECT_EQ(a.error(), c.sid == "-" && c.path == "/webapi/entry.cgi" ? 105 : 101)
            << c.path << " " << c.body.substr(0, 40);
    }
    EXPECT_EQ(servingPid(), pid);
    EXPECT_TRUE(one({"call", sid, callBody("KEST.Core.System", 2, "info", "{}")}).success());
}

// The runner reads the names as command-line words, which a NUL would cut
// short: such a name is refused, never run as the shorter one.
TEST_F(HostBetweenUnits, NamesHoldingANulAreRefused) {
    std::string sid = login("admin1", adminPassword_);
    for (const char *body :
         {R"({"api":"KEST.Core.System\u0000x","version":2,"method":"info","params":{}})",
          R"({"api":"KEST.Core.System","version":2,"method":"info\u0000x","params":{}})"})
        EXPECT_EQ(one({"call", sid, body}).error(), 101) << body;
    EXPECT_TRUE(one({"call", sid, callBody("KEST.Core.System", 2, "info", "{}")}).success());
}

// A host that ends all the same (killed here on purpose) is started again by
// its supervisor, and the sessions it gave out still hold.
TEST_F(HostBetweenUnits, CrashedHostIsStartedAgain) {
    std::string sid = login("admin1", adminPassword_);
    int pid = servingPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(b_->sh("kill -SEGV " + std::to_string(pid)).status, 0);
    int again = 0;
    ASSERT_TRUE(waitFor("a new serving process", std::chrono::seconds(30), [&](std::string &saw) {
        again = servingPid();
        saw = "pid " + std::to_string(again);
        return again != 0 && again != pid;
    }));
    // Serving once its ports are bound again: within seconds.
    EXPECT_TRUE(waitFor(
        "the started host to serve", std::chrono::seconds(30),
        [&](std::string &saw) {
            RunResult r = a_->exec({WEBAPI_TEST_CLIENT, "https://" + b_->name() + ":8443",
                                    "/tmp/peer-cert.pem", b_->name() + ":8443:" + kAddrB, "probe"});
            saw = r.out;
            return r.status == 0 && r.out.rfind("200 ", 0) == 0;
        },
        std::chrono::milliseconds(100)));
    EXPECT_TRUE(one({"call", sid, callBody("KEST.Core.System", 2, "info", "{}")}).success());
    EXPECT_NE(WebAPITest::logWhenSeen(*b_, "ended by signal 11").find("ended by signal 11"),
              std::string::npos);

    // A stop is a stop: the supervisor ends with it, and nothing serves.
    ASSERT_EQ(b_->sh("pid=$(cat /run/webapi-host.pid) && kill $pid").status, 0);
    ASSERT_TRUE(waitInUnit(*b_, "the supervisor's end", 30, "! pgrep -x webapi-host >/dev/null",
                           "pgrep -ax webapi-host"));
    EXPECT_NE(b_->sh("pgrep -x webapi-host").status, 0);
}

// Wrong-password logins once took every worker slot, and peers' calls with
// a session failed meanwhile; now password checks have slots of their own
// and failures from one address are throttled.
TEST_F(HostBetweenUnits, LoginFloodDoesNotHoldUpPeerCalls) {
    std::string sid = login("admin1", adminPassword_);
    const std::string flooder = std::string(WEBAPI_TEST_CLIENT) + " https://" + b_->name() +
                                ":8443 /tmp/peer-cert.pem " + b_->name() + ":8443:" + kAddrB;
    // The flood lasts until the calls are done, however slow the machine; the
    // time cap only ends flooders the test left behind.
    ASSERT_EQ(a_->sh("(for i in $(seq 32); do (while [ $SECONDS -lt 300 ] && "
                     "[ ! -e /tmp/flood.stop ]; do " +
                     flooder +
                     " login admin1 wrong$i >/dev/null 2>&1; done) & done; wait; "
                     "touch /tmp/flood.done) >/dev/null 2>&1 &")
                  .status,
              0);
    phase("flood started");
    // Under way once the host turns logins away without a check (told once
    // per interval, the others counted).
    const std::string throttled = "login of account [admin1] from [10.77.0.1] throttled";
    std::string log = WebAPITest::logWhenSeen(*b_, throttled, 1, 180);
    EXPECT_NE(log.find(throttled), std::string::npos) << "the flood was never throttled";
    phase("flood under way");
    const std::string info = callBody("KEST.Core.System", 2, "info", "{}");
    int failed = 0, calls = 0;
    for (int round = 0; round < 5; ++round) {
        for (const Answer &a : client({"call", sid, info, info, info, info, info})) {
            ++calls;
            if (!a.success()) ++failed;
        }
        phase("a round of calls answered");
    }
    // Each flooder ends within its last login's time limit; a flood still
    // running long after that is a failure, not a wait without end.
    ASSERT_EQ(a_->sh("touch /tmp/flood.stop").status, 0);
    EXPECT_TRUE(waitInUnit(*a_, "the flood to end", 150, "[ -e /tmp/flood.done ]",
                           "pgrep -af webapi-test-client | wc -l"));
    phase("flood ended");
    EXPECT_EQ(calls, 25);
    EXPECT_EQ(failed, 0);
}

// The refusals after a password check a log tells of: the lines of each
// interval's first and the counts of the others.
int refusalsLogged(const std::string &log, const std::string &first) {
    int seen = 0;
    for (size_t p = log.find(first); p != std::string::npos; p = log.find(first, p + 1)) ++seen;
    const std::string more = " more logins refused";
    for (size_t p = log.find(more); p != std::string::npos; p = log.find(more, p + 1)) {
        const size_t start = log.rfind(' ', p - 1) + 1;
        seen += atoi(log.c_str() + start);
    }
    return seen;
}

// Enough failures lock the address out, and the account from there,
// whatever the password; the account tool lifts each lock-out.
TEST_F(HostBetweenUnits, LockOutAndItsLifting) {
    ASSERT_EQ(b_->sh("echo '{\"http_port\":0,\"https_port\":8092,\"login_delay_max\":1,"
                     "\"login_lock_after\":7,\"login_lockout\":3600,\"notice_interval\":1}' "
                     "> /tmp/lock.conf && " +
                     kTarget + "/sbin/webapi-host --daemon --config /tmp/lock.conf")
                  .status,
              0);
    // Wrong logins until seven were checked and refused (a login the
    // throttle turns away is no failure, and neither is one once locked).
    const std::string refused = "login of account [viewer] refused (400)";
    int seen = 0;
    ASSERT_TRUE(waitFor(
        "seven refused logins in the log", std::chrono::minutes(3),
        [&](std::string &saw) {
            EXPECT_EQ(one({"login", "viewer", "wrong"}, 8092).error(), 400);
            seen = refusalsLogged(b_->syslog(), refused);
            saw = std::to_string(seen) + " refused";
            return seen >= 7;
        },
        std::chrono::milliseconds(200)));
    ASSERT_EQ(seen, 7);
    // Locked: the right password is refused, for the account and from the
    // address alike.
    EXPECT_EQ(one({"login", "viewer", viewerPassword_}, 8092).error(), 400);
    EXPECT_EQ(one({"login", "admin1", adminPassword_}, 8092).error(), 400);
    ASSERT_EQ(b_->sh(kTarget + "/sbin/webapi-account unlock viewer").status, 0);
    EXPECT_EQ(one({"login", "viewer", viewerPassword_}, 8092).error(), 400);
    ASSERT_EQ(b_->sh(kTarget + "/sbin/webapi-account unlock --address " + kAddrA).status, 0);
    Answer lifted = one({"login", "viewer", viewerPassword_}, 8092);
    EXPECT_TRUE(lifted.success()) << lifted.body;
    EXPECT_TRUE(one({"login", "admin1", adminPassword_}, 8092).success());
    // The host that holds no failures never refused anyone.
    EXPECT_TRUE(one({"login", "viewer", viewerPassword_}).success());
}

}  // namespace
