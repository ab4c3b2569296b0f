// Connections kept to a peer: unit A's credential library calls unit B's web
// API host, and B counts the TCP connections it is asked for (their SYNs).
// The probe, a login and the calls of one process share one connection; a
// request held to another key, or verified against other trust, never takes
// a kept connection; a connection the host closed, or kept too long, is
// opened again and the call runs once; a call whose connection breaks once
// it left is never sent again; one whose host ended it unheard is found dead
// by a probe, also the one that goes before a call after an idle spell; a
// forked child neither uses nor ends its parent's connection, and no
// program started holds it.
//
// Steps that must share a connection are given to the driver together, so
// that they run back to back, whatever the machine's load.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "credential/cred_request.h"
#include "json_ext.h"
#include "support/slow_link.h"
#include "support/test_unit.h"
#include "support/wait_for.h"

namespace {

using KEST::CredRequest;
using TidewellTest::LinkProfile;
using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::shellWaitFor;
using TidewellTest::shellWaitForListener;
using TidewellTest::SlowLinkEnd;
using TidewellTest::Unit;
using TidewellTest::waitInUnit;

const std::string kTarget = "/var/packages/Tidewell/target";
const std::string kAddrA = "10.77.0.1", kAddrB = "10.77.0.2";
const std::string kTrust = "/usr/kest/etc/credential/trust";
// Where B waits for A's word to stand still.
const std::string kKnockPort = "7777";

class KeptConnections : public ::testing::Test {
protected:
    // Units A and B, joined; B with an administrator and the test plug-in,
    // counting the connections it is asked for.
    void makeUnits() {
        b_.reset();
        a_.reset();
        a_.reset(new Unit("conn-a"));
        b_.reset(new Unit("conn-b"));
        ASSERT_TRUE(a_->ok() && b_->ok());
        ASSERT_TRUE(Unit::join(*a_, *b_, kAddrA, kAddrB));
        password_ = "Pw" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
        ASSERT_EQ(b_->sh("printf '%s\\n' " + shellQuote(password_) + " | " + kTarget +
                         "/sbin/webapi-account add admin1 --admin")
                      .status,
                  0);
        ASSERT_EQ(
            b_->sh("cp " + std::string(CONN_TEST_DESCRIPTOR) + " " + kTarget + "/webapi/").status,
            0);
        ASSERT_EQ(b_->sh("iptables -w -I INPUT -p tcp --dport 8443 --syn "
                         "-m comment --comment conn-syn")
                      .status,
                  0);
        key_ = b_->sh(
                     "openssl x509 -in /usr/kest/etc/webapi/cert.pem -pubkey -noout | "
                     "openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
                     "base64")
                   .out;
        key_ = "sha256//" + key_.substr(0, key_.find('\n'));
    }

    // Starts B's host; its head clock in seconds when > 0, for every caller
    // (request_timeout and trusted_request_timeout): an idle connection is
    // kept that long.
    void startHost(int requestTimeout = 0) {
        if (requestTimeout > 0) {
            const std::string t = std::to_string(requestTimeout);
            ASSERT_EQ(b_->sh("sed -i 's/^{/{\"request_timeout\": " + t +
                             ", \"trusted_request_timeout\": " + t +
                             ", /' /usr/kest/etc/webapi/host.conf")
                          .status,
                      0);
        }
        ASSERT_EQ(b_->sh(kTarget + "/sbin/webapi-host --daemon").status, 0);
    }

    int connectionsToB() {
        return atoi(b_->sh("iptables -w -nvxL INPUT | awk '/conn-syn/ {print $1}'").out.c_str());
    }

    // A driver in A that reads its steps from a pipe the test writes to
    // (the one before it, and what holds its pipe, ended).
    void startDriver() {
        ASSERT_EQ(a_->sh("[ -f /tmp/drv.pids ] && kill $(cat /tmp/drv.pids)\n"
                         "rm -f /tmp/drv.*; mkfifo /tmp/drv.in\n"
                         "setsid sleep 3600 >/tmp/drv.in 2>/dev/null </dev/null &\n"
                         "echo $! >/tmp/drv.pids\n"
                         "setsid " +
                         std::string(CONN_DRIVER) + " " + kAddrB +
                         " 8443 </tmp/drv.in >/tmp/drv.out 2>/tmp/drv.err &\n"
                         "echo $! >>/tmp/drv.pids")
                      .status,
                  0);
        given_ = read_ = 0;
    }
    // Gives the driver steps, which it runs back to back.
    void give(const std::vector<std::string> &steps) {
        std::string lines;
        for (const std::string &s : steps) lines += s + "\n";
        ASSERT_EQ(a_->sh("printf '%s' " + shellQuote(lines) + " >/tmp/drv.in").status, 0);
        given_ += static_cast<int>(steps.size());
    }
    // The next `count` lines of the steps given (all when 0), once printed;
    // null for those that did not come.
    std::vector<Json::Value> outcomes(int count = 0) {
        const int last = count > 0 ? read_ + count : given_;
        const std::string n = std::to_string(last);
        EXPECT_TRUE(waitInUnit(*a_, "the driver's line " + n, 150,
                               "[ \"$(wc -l </tmp/drv.out)\" -ge " + n + " ]",
                               "cat /tmp/drv.out /tmp/drv.err"));
        const RunResult r =
            a_->sh("sed -n " + std::to_string(read_ + 1) + "," + n + "p /tmp/drv.out");
        std::vector<Json::Value> lines(static_cast<size_t>(last - read_));
        size_t at = 0, i = 0;
        for (size_t end; i < lines.size() && (end = r.out.find('\n', at)) != std::string::npos;
             at = end + 1, ++i)
            JsonExt::fromString(r.out.substr(at, end - at), lines[i]);
        read_ = last;
        return lines;
    }
    std::vector<Json::Value> steps(const std::vector<std::string> &steps) {
        give(steps);
        return outcomes();
    }
    std::string login() const { return "login admin1 " + password_; }
    // The runs of tally NAME at B.
    int runs(const std::string &name) {
        return atoi(b_->sh("cat /tmp/tally-" + name + " 2>/dev/null | wc -l").out.c_str());
    }
    ::testing::AssertionResult callsEnded() {
        return waitInUnit(*b_, "the calls at B to end", 30, "! pgrep -x webapi-run >/dev/null",
                          "ps -ef");
    }

    std::unique_ptr<Unit> a_, b_;
    std::string password_, key_;
    int given_ = 0, read_ = 0;
};

TEST_F(KeptConnections, TheProbeLoginAndCallsOfAProcessShareOneConnection) {
    ASSERT_NO_FATAL_FAILURE(makeUnits());
    ASSERT_NO_FATAL_FAILURE(startHost());
    for (int process = 1; process <= 2; ++process) {
        SCOPED_TRACE("process " + std::to_string(process));
        const std::string name = "p" + std::to_string(process);
        ASSERT_NO_FATAL_FAILURE(startDriver());
        const std::vector<Json::Value> lines =
            steps({"probe", login(), "call " + name, "call " + name, "call " + name, "call " + name,
                   "call " + name, "probe"});
        EXPECT_TRUE(lines[0]["ok"].asBool()) << lines[0];
        // The login, made over the probe's connection, learns B's key.
        EXPECT_TRUE(lines[1]["ok"].asBool()) << lines[1];
        EXPECT_EQ(lines[1]["key"].asString(), key_);
        for (int i = 1; i <= 5; ++i) {
            const Json::Value &call = lines[1 + i];
            EXPECT_TRUE(call["ok"].asBool()) << call;
            EXPECT_EQ(call["answer"]["data"]["runs"].asInt(), i) << call;
            EXPECT_EQ(call["key"].asString(), key_);
        }
        EXPECT_TRUE(lines[7]["ok"].asBool()) << lines[7];
        EXPECT_EQ(connectionsToB(), process);
    }
}

TEST_F(KeptConnections, ARequestHeldToAnotherKeyOrTrustNeverTakesAKeptConnection) {
    ASSERT_NO_FATAL_FAILURE(makeUnits());
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_NO_FATAL_FAILURE(startDriver());
    const std::vector<Json::Value> first = steps({login(), "call k"});
    ASSERT_TRUE(first[1]["ok"].asBool()) << first[1];
    ASSERT_EQ(connectionsToB(), 1);
    const std::string otherKey = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const std::string peerCert = kTrust + "/" + b_->name() + ".pem";
    const struct {
        const char *what;
        std::string change;  // of A's trust, before the calls
        std::string pin;
        int calls;
        bool ok;
        int connections;  // B was asked for, in all
    } cases[] = {
        {"another key: a new connection, refused at its handshake", "", otherKey, 1, false, 2},
        {"the right key again: a new connection, kept", "", key_, 2, true, 3},
        {"B no longer trusted: the kept connection is not used", "mv " + peerCert + " /tmp/b.pem",
         key_, 1, false, 4},
        {"B trusted again, another certificate besides: a new connection, kept",
         "mv /tmp/b.pem " + peerCert + " && cp /usr/kest/etc/webapi/cert.pem " + kTrust +
             "/own.pem",
         key_, 2, true, 5},
    };
    int ran = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> given;
        if (!c.change.empty()) given.push_back("sh " + c.change);
        given.push_back("pin " + c.pin);
        for (int i = 0; i < c.calls; ++i) given.push_back("call k");
        const std::vector<Json::Value> lines = steps(given);
        for (size_t i = given.size() - c.calls; i < given.size(); ++i) {
            EXPECT_EQ(lines[i]["ok"].asBool(), c.ok) << lines[i];
            if (!c.ok) {
                EXPECT_EQ(lines[i]["err"].asInt(), CredRequest::ERR_TLS) << lines[i];
            }
        }
        if (c.ok) ran += c.calls;
        EXPECT_EQ(connectionsToB(), c.connections);
    }
    // The calls refused ran nowhere.
    EXPECT_EQ(runs("k"), ran);
}

// A connection the host let go, or one kept for longer than the host said
// it would keep it: the next call goes over a new connection and runs once.
// One idle for less goes over the kept connection: a peer that showed a
// valid session has its connection kept past the short clock.
struct LetGoCase {
    const char *name;
    int requestTimeout;  // B's head clock; 0 for its own (10 s, 30 s for a trusted caller)
    const char *idle;    // run in A after the first call
    int connections;     // B was asked for, in all
};

void PrintTo(const LetGoCase &c, std::ostream *out) { *out << c.name; }

class KeptConnectionsLetGo : public KeptConnections,
                             public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(KeptConnectionsLetGo, IsOpenedAgainAndTheCallRunsOnce) {
    const LetGoCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeUnits());
    ASSERT_NO_FATAL_FAILURE(startHost(c.requestTimeout));
    ASSERT_NO_FATAL_FAILURE(startDriver());
    ASSERT_TRUE(steps({login(), "call first"})[1]["ok"].asBool());
    ASSERT_EQ(connectionsToB(), 1);
    const RunResult idle = a_->sh(c.idle);
    ASSERT_EQ(idle.status, 0) << idle.out;
    const Json::Value call = steps({"call once"})[0];
    EXPECT_TRUE(call["ok"].asBool()) << call;
    EXPECT_EQ(runs("once"), 1);
    EXPECT_EQ(connectionsToB(), c.connections);
    // The end of a kept connection is nothing to tell.
    EXPECT_EQ(b_->syslog().find("closed at its deadline"), std::string::npos) << b_->syslog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptConnectionsLetGo,
    ::testing::Values(
        // A has seen B close it.
        LetGoCase{"closed_by_the_host", 3,
                  "for i in $(seq 1 300); do ss -tnH state close-wait '( dport = :8443 )' | "
                  "grep -q . && exit 0; sleep 0.1; done; echo B kept the connection; ss -tan; "
                  "exit 1",
                  2},
        // B, whose clock is 10 s, still holds it, but a call could meet its
        // end on a slow link.
        LetGoCase{"idle_longer_than_a_kept_one_may_be", 10, "sleep 6", 2},
        // B keeps a trusted caller's connection 30 s.
        LetGoCase{"idle_past_the_short_clock_of_a_trusted_caller", 0, "sleep 12", 1}),
    [](const ::testing::TestParamInfo<LetGoCase> &info) { return std::string(info.param.name); });

// A call whose kept connection breaks once the call left fails with the
// connection error and is never sent again: it ran once when the host had
// read it, never when it had not.
struct BreakCase {
    const char *name;
    int requestTimeout;   // B's head clock; 0 for its own (10 s, 30 s for a trusted caller)
    bool held;            // the call waits at B while its connection breaks
    bool stop;            // B stands still from after the first call until the cut
    const char *arrived;  // in B: the call has come
    const char *cut;      // in B, then
    bool ran;
};

void PrintTo(const BreakCase &c, std::ostream *out) { *out << c.name; }

class KeptConnectionsBroken : public KeptConnections,
                              public ::testing::WithParamInterface<BreakCase> {};

// The pid of the serving process of B's host, in B's shell.
#define SERVING_HOST_PID "$(cat /proc/$(cat /run/webapi-host.pid)/task/*/children)"

TEST_P(KeptConnectionsBroken, ACallThatLeftIsNeverSentAgain) {
    const BreakCase &c = GetParam();
    // The call must go over the kept connection: a try whose call took a
    // new one (it came too late) is made again.
    bool hit = false;
    for (int attempt = 1; attempt <= 3 && !hit; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_NO_FATAL_FAILURE(makeUnits());
        ASSERT_NO_FATAL_FAILURE(startHost(c.requestTimeout));
        ASSERT_NO_FATAL_FAILURE(startDriver());
        const std::string call = c.held ? "call call hold" : "call call";
        std::vector<std::string> given{login(), "call warm"};
        if (c.stop) {
            // A's knock, between the calls, stops B's serving host: nothing
            // of the test's own pace comes between them.
            ASSERT_EQ(b_->sh("setsid " + std::string(CONN_DRIVER) + " --stop-on-knock " +
                             kKnockPort + " " SERVING_HOST_PID " >/dev/null 2>&1 &")
                          .status,
                      0);
            ASSERT_TRUE(waitInUnit(*b_, "the knock's listener", 30,
                                   "ss -ltn | grep -q ':" + kKnockPort + " '", "ss -ltn"));
            given.push_back("sh bash -c 'exec 3<>/dev/tcp/" + kAddrB + "/" + kKnockPort +
                            " && read -t 30 word <&3 && [ \"$word\" = stopped ]'");
        }
        given.push_back(call);
        ASSERT_NO_FATAL_FAILURE(give(given));
        ASSERT_TRUE(outcomes(2)[1]["ok"].asBool());
        if (c.stop) {
            const Json::Value knocked = outcomes(1)[0];
            ASSERT_TRUE(knocked["ok"].asBool()) << knocked;
        }
        ASSERT_TRUE(waitInUnit(*b_, "the call to come to B", 30, c.arrived, "ls -l /tmp; ss -tan"));
        hit = connectionsToB() == 1;
        ASSERT_EQ(b_->sh(c.cut).status, 0);
        const Json::Value outcome = outcomes(1)[0];
        ASSERT_EQ(b_->sh("touch /tmp/gate-call").status, 0);
        EXPECT_TRUE(callsEnded());
        if (!hit) continue;
        EXPECT_FALSE(outcome["ok"].asBool()) << outcome;
        EXPECT_EQ(outcome["err"].asInt(), CredRequest::ERR_CONNECT) << outcome;
        EXPECT_EQ(runs("call"), c.ran ? 1 : 0);
        EXPECT_TRUE(
            waitInUnit(*b_, "B to serve again", 30, "ss -ltn | grep -q ':8443 '", "ss -ltn"));
        const Json::Value next = steps({"call next"})[0];
        EXPECT_TRUE(next["ok"].asBool()) << next;
    }
    EXPECT_TRUE(hit) << "the call never went over the kept connection";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptConnectionsBroken,
    ::testing::Values(BreakCase{"host_end_destroyed_while_the_call_runs", 0, true, false,
                                "[ -s /tmp/tally-call ]",
                                "ss -K '( sport = :8443 )' >/dev/null 2>&1", true},
                      BreakCase{"serving_host_killed_while_the_call_runs", 0, true, false,
                                "[ -s /tmp/tally-call ]", "kill -KILL " SERVING_HOST_PID, true},
                      // B stopped from before the call came until past its clock for an
                      // idle connection: as it wakes, it closes the connection unread.
                      // (A uses a connection B keeps 8 s while idle under 3 s.)
                      BreakCase{"host_closes_the_idle_connection_as_the_call_arrives", 8, false,
                                true, "ss -tnH '( sport = :8443 )' | awk '$2 > 0' | grep -q .",
                                "sleep 9; kill -CONT " SERVING_HOST_PID, false}),
    [](const ::testing::TestParamInfo<BreakCase> &info) { return std::string(info.param.name); });

// B's serving host ends while B's word of it (its FIN) is lost, as on a cut
// link, and a new one serves: A still holds a kept connection B no longer
// has, and B's answer to what comes over it (a reset) takes a long link's
// time, so that a request has left whole by then. A probe goes once more
// over a new connection (it changes nothing at B). A call, which cannot go
// twice, is preceded by such a probe once its connection idled for more
// than a few seconds. Either way the call goes over the new connection and
// runs once.
struct DeadCase {
    const char *name;
    std::vector<std::string> steps;  // after B's restart; the last is "call once"
    int idleSeconds;                 // at least, since A's last call, before them
};

void PrintTo(const DeadCase &c, std::ostream *out) { *out << c.name; }

class KeptConnectionsDead : public KeptConnections,
                            public ::testing::WithParamInterface<DeadCase> {};

TEST_P(KeptConnectionsDead, GoesAgainOverANewConnectionAndTheCallRunsOnce) {
    const DeadCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeUnits());
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_NO_FATAL_FAILURE(startDriver());
    ASSERT_TRUE(steps({login(), "call first"})[1]["ok"].asBool());
    const auto lastCall = std::chrono::steady_clock::now();
    ASSERT_EQ(connectionsToB(), 1);
    const std::string lost = "OUTPUT -p tcp --sport 8443 -m comment --comment lost -j DROP\n";
    const RunResult restarted = b_->sh(
        "set -e\niptables -w -I " + lost + "old=" SERVING_HOST_PID "\nkill -KILL $old\n" +
        shellWaitFor("a new serving host", 60,
                     "new=" SERVING_HOST_PID " && [ -n \"$new\" ] && [ \"$new\" != \"$old\" ]",
                     "ps -ef") +
        // Nothing of B's old end stays to tell A later.
        "ss -K '( sport = :8443 )' >/dev/null 2>&1 || true\n" + shellWaitForListener(8443) +
        "iptables -w -D " + lost);
    ASSERT_EQ(restarted.status, 0) << restarted.out;
    // A's end still stands.
    ASSERT_TRUE(waitInUnit(*a_, "A's kept connection", 10,
                           "ss -tnH state established '( dport = :8443 )' | grep -q .", "ss -tan"));
    const LinkProfile late = {"late", 150, 0, 0.0, 1000000};
    SlowLinkEnd intoA(*a_, kAddrB, late);
    ASSERT_TRUE(intoA.ok()) << intoA.why();
    std::this_thread::sleep_until(lastCall + std::chrono::seconds(c.idleSeconds));
    // Well within the 24 s A may use a connection B keeps 30 s for it: the
    // kept one is what the steps meet.
    ASSERT_LT(std::chrono::steady_clock::now() - lastCall, std::chrono::seconds(20))
        << "B's restart took too long for A to use its kept connection";
    const std::vector<Json::Value> lines = steps(c.steps);
    for (const Json::Value &line : lines) EXPECT_TRUE(line["ok"].asBool()) << line;
    EXPECT_EQ(runs("once"), 1);
    EXPECT_EQ(connectionsToB(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptConnectionsDead,
    ::testing::Values(DeadCase{"a_probe_first", {"probe", "call once"}, 0},
                      // Past the 4 s a kept connection is used unproved.
                      DeadCase{"a_call_alone_after_an_idle_spell", {"call once"}, 7}),
    [](const ::testing::TestParamInfo<DeadCase> &info) { return std::string(info.param.name); });

TEST_F(KeptConnections, AForkedChildNeitherUsesNorEndsItsParentsConnection) {
    ASSERT_NO_FATAL_FAILURE(makeUnits());
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_NO_FATAL_FAILURE(startDriver());
    // The child exits as a program does: what runs at exit ends nothing of
    // the parent's.
    const std::vector<Json::Value> lines = steps({login(), "call parent", "fork-call child",
                                                  "child-sockets", "exec-sockets", "call parent"});
    EXPECT_TRUE(lines[1]["ok"].asBool()) << lines[1];
    EXPECT_TRUE(lines[2]["ok"].asBool()) << lines[2];
    EXPECT_EQ(runs("child"), 1);
    EXPECT_EQ(lines[3]["count"].asInt(), 0) << "TCP sockets a forked child holds";
    EXPECT_EQ(lines[4]["count"].asInt(), 0) << "sockets a program started holds";
    EXPECT_TRUE(lines[5]["ok"].asBool()) << lines[5];
    EXPECT_EQ(lines[5]["answer"]["data"]["runs"].asInt(), 2) << lines[5];
    // The parent's one, and the child's own.
    EXPECT_EQ(connectionsToB(), 2);
}

}  // namespace
