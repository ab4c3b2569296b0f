// What a peer, or anyone who reaches B without a credential, may do to B's
// web API host beyond its calls: flood it with slow calls, silent
// connections, bodies that trickle in, connections idle after an answer,
// bodies over the limit, or requests asked far ahead of answers nobody reads,
// from several addresses, while another caller's call still gets its answer
// within seconds; guess logins from many addresses while the administrator
// logs in from another; log in or call with a session over plain http; and
// forge B's log lines with a name it sends. Meanwhile B's log stays short and
// a caller's burst of calls is answered whole.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node_peers.h"

namespace {

using NodeTest::kAddrA;
using NodeTest::kAddrB;
using NodeTest::kTarget;
using NodeTest::NodePeers;
using NodeTest::Outcome;
using TidewellTest::RunResult;
using TidewellTest::shellQuote;

const std::string kHold = std::string("/usr/bin/python3 ") + HOLD_CONNECTIONS_SCRIPT;

class NodeReach : public NodePeers {
protected:
    // A login of admin1 at B's host from B itself, over https or http; the
    // answer envelope.
    Json::Value loginAtB(const std::string &scheme) {
        const std::string port = scheme == "https" ? "8443" : "8080";
        Json::Value v;
        JsonExt::fromString(
            b_->sh("curl -sk -d '{\"method\":\"login\",\"account\":\"admin1\","
                   "\"password\":\"" +
                   adminPw_ + "\"}' " + scheme + "://127.0.0.1:" + port + "/webapi/auth.cgi")
                .out,
            v);
        return v;
    }

    // A call of B's node information with a session, from B itself over its
    // loopback; the answer envelope.
    Json::Value callAtB(const std::string &scheme, const std::string &sid) {
        const std::string port = scheme == "https" ? "8443" : "8080";
        Json::Value v;
        JsonExt::fromString(b_->sh("curl -sk -H 'Authorization: Bearer " + sid +
                                   "' -d '{\"api\":\"KEST.DR.Node\",\"version\":1,"
                                   "\"method\":\"info\"}' " +
                                   scheme + "://127.0.0.1:" + port + "/webapi/entry.cgi")
                                .out,
                            v);
        return v;
    }

    // How long a call of B's node information takes a client of B's host
    // other than A (B itself, over its loopback), and its answer.
    double timedCallFromB(const std::string &sid, Json::Value &answer) {
        const RunResult r = b_->sh(
            "curl -sk --max-time 120 -o /tmp/answer -w '%{time_total}\\n' -H 'Authorization: "
            "Bearer " +
            sid +
            "' -d '{\"api\":\"KEST.DR.Node\",\"version\":1,\"method\":\"info\"}' "
            "https://127.0.0.1:8443/webapi/entry.cgi; cat /tmp/answer");
        const size_t line = r.out.find('\n');
        EXPECT_NE(line, std::string::npos) << r.out;
        JsonExt::fromString(r.out.substr(line + 1), answer);
        return atof(r.out.c_str());
    }

    // A server on A that takes every connection and never answers; fails
    // when it does not listen.
    testing::AssertionResult startTarpit() {
        return TidewellTest::succeedsIn(
            *a_, "setsid " + kHold +
                     " tarpit 9099 >/dev/null 2>&1 </dev/null & echo $! >/tmp/tarpit.pid\n" +
                     TidewellTest::shellWaitForListener(9099));
    }
    // The parameters of a download of the tarpit, asking 90 s and retries:
    // a call of it runs for minutes.
    static std::string slowDownload() {
        return "{\"url\":\"http://" + kAddrA + ":9099/big\",\"retries\":5,\"timeout\":90}";
    }

    // `callers` callers on A of a download through B of the tarpit, each
    // calling again a second after any answer; fails when they cannot start.
    testing::AssertionResult startSlowCalls(int callers) {
        const testing::AssertionResult tarpit = startTarpit();
        if (!tarpit) return tarpit;
        return TidewellTest::succeedsIn(
            *a_,
            "cat >/tmp/slow.sh <<'EOF'\n"
            "p='" +
                slowDownload() +
                "'\n"
                "for i in $(seq 1 " +
                std::to_string(callers) +
                "); do\n"
                "    while :; do\n"
                "        " +
                NODE_DRIVER + " send " + nodeB_ +
                " KEST.DR.Node 1 test_download_speed \"$p\" 600 >/tmp/slow.$i 2>&1\n"
                "        sleep 1\n"
                "    done &\n"
                "done\n"
                "wait\n"
                "EOF\n"
                "setsid bash /tmp/slow.sh </dev/null >/dev/null 2>&1 &\n"
                "echo $! >/tmp/slow.session");
    }
    void stopSlowCalls() {
        // The callers and their calls are one session.
        a_->sh("pkill -s $(cat /tmp/slow.session); true");
        stopTarpit();
    }
    void stopTarpit() { a_->sh("kill $(cat /tmp/tarpit.pid)"); }

    // `count` calls from A's own address of a download through B of the
    // tarpit, each over a connection of its own, with session `sid`: those
    // B runs hold a worker for minutes, the others wait for one. True once
    // every request went out whole and B's end acknowledged it; on failure
    // `why` says what the caller met.
    bool startHeldCalls(const std::string &sid, int count, std::string &why) {
        const testing::AssertionResult tarpit = startTarpit();
        if (!tarpit) {
            why = tarpit.message();
            return false;
        }
        const std::string body =
            R"({"api":"KEST.DR.Node","version":1,"method":"test_download_speed","params":)" +
            slowDownload() + "}";
        const bool sent =
            a_->sh("setsid " + kHold + " calls " + kAddrB + " 8443 " + std::to_string(count) + " " +
                   sid + " " + shellQuote(body) + " /tmp/calls.ready " + kAddrA +
                   " >/tmp/calls.json 2>&1 </dev/null & echo $! >/tmp/calls.pid\n" +
                   TidewellTest::shellWaitFor(
                       "every held call sent and acknowledged (or the callers' end)", 120,
                       "[ -s /tmp/calls.ready ] || [ -s /tmp/calls.json ]", "ss -tn") +
                   "[ -s /tmp/calls.ready ]")
                .status == 0;
        if (!sent) why = a_->sh("cat /tmp/calls.json").out;
        return sent;
    }
    // Ends the callers of the held calls, whose connections close with them;
    // their report.
    Json::Value stopHeldCalls() {
        a_->sh("kill $(cat /tmp/calls.pid)");
        return reportOf("/tmp/calls.json");
    }

    // Restarts B's host with `settings` (JSON members) over its
    // configuration.
    void restartHostWith(const std::string &settings) {
        stopHost(*b_);
        ASSERT_EQ(b_->sh("f=/usr/kest/etc/webapi/host.conf; python3 -c \"import json,os,sys; "
                         "c=json.load(open(sys.argv[1])) if os.path.exists(sys.argv[1]) else {}; "
                         "c.update(json.loads(sys.argv[2])); json.dump(c,open(sys.argv[1],'w'))\" "
                         "$f " +
                         shellQuote(settings))
                      .status,
                  0);
        ASSERT_TRUE(startHost(*b_));
    }

    // Adds `count` addresses of A's own, 10.77.0.<first> on; their list.
    std::vector<std::string> addSources(int first, int count) {
        std::string script =
            "dev=$(ip -o -4 addr show | awk '$4 == \"" + kAddrA + "/24\" {print $2}')\n";
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i) {
            sources.push_back("10.77.0." + std::to_string(first + i));
            script += "ip addr add " + sources.back() + "/24 dev $dev || exit 1\n";
        }
        EXPECT_EQ(a_->sh(script).status, 0);
        return sources;
    }

    // Waits (two minutes at most) for the JSON line a background helper on
    // A writes to `path`.
    Json::Value reportOf(const std::string &path) {
        Json::Value report;
        EXPECT_TRUE(TidewellTest::waitInUnit(*a_, "the report in " + path, 120,
                                             "[ -s " + path + " ]", "ps -eo pid,etime,args"));
        EXPECT_TRUE(JsonExt::fromString(a_->sh("cat " + path).out, report)) << path;
        return report;
    }

    // B's log lines that hold `text`.
    int logLinesWith(const std::string &text) {
        const std::string log = b_->syslog();
        int lines = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++lines;
        return lines;
    }

    // Waits until B's log holds `text`; fails after `seconds`.
    testing::AssertionResult waitForLogLine(const std::string &text, int seconds) {
        return TidewellTest::waitFor(
            "B's log to hold \"" + text + "\"", std::chrono::seconds(seconds),
            [&](std::string &seen) {
                seen = "a log of " + std::to_string(b_->syslog().size()) + " bytes";
                return logLinesWith(text) > 0;
            },
            std::chrono::milliseconds(200));
    }

    // The end of a unit's log, for a failure's message.
    static std::string tail(const std::string &log) {
        return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
    }

    // Shell words that list the workers of B's serving process that run the
    // slow download (their own children are not counted).
    static std::string slowWorkersAtB() {
        return "pgrep -P \"$(pgrep -P $(cat /run/webapi-host.pid) -x webapi-host)\" -f '^" +
               kTarget + "/bin/webapi-run .* --method test_download_speed ' 2>/dev/null";
    }
    int slowCallsRunAtB() { return atoi(b_->sh(slowWorkersAtB() + " | wc -l").out.c_str()); }

    // Waits until B runs at least n of the slow downloads, each on the
    // connection of its call; fails after two minutes.
    testing::AssertionResult bRunsSlowCalls(int n) {
        return TidewellTest::waitInUnit(
            *b_, std::to_string(n) + " slow downloads running at B", 120,
            "[ $(" + slowWorkersAtB() + " | wc -l) -ge " + std::to_string(n) + " ]",
            slowWorkersAtB() + " | wc -l");
    }

    // Shell words that list B's connections on its https port from A's own
    // address: the bytes B has not read of each, and its peer.
    static std::string connectionsFromAAtB() {
        return "ss -Htn state established '( sport = :8443 )' | awk '$4 ~ /(^|:)" +
               dotsEscaped(kAddrA) + "]?:[0-9]+$/ {print $1, $4}'";
    }
    static std::string dotsEscaped(const std::string &address) {
        std::string out;
        for (char c : address) out += c == '.' ? std::string("\\.") : std::string(1, c);
        return out;
    }

    // Waits until B holds `count` connections from A's own address and has
    // read all that came on each: a request sent whole on each is then in
    // the host's hands. Fails after two minutes.
    testing::AssertionResult bReadAllFromA(int count) {
        return TidewellTest::waitInUnit(
            *b_, std::to_string(count) + " connections from A, all read, at B", 120,
            connectionsFromAAtB() + " | awk -v n=" + std::to_string(count) +
                " '{held++; if ($1 != 0) unread++} END {exit !(held == n && !unread)}'",
            connectionsFromAAtB());
    }
};

// A's slow calls take a share of B's workers, not all of them; A's silent
// connections are closed within seconds and bounded per address. Either way
// B's own client is answered within seconds.
TEST_F(NodeReach, FloodsFromOnePeerLeaveOthersAnswered) {
    addCred("admin1", adminPw_);
    const Json::Value login = loginAtB("https");
    const std::string sid = login["data"]["sid"].asString();
    ASSERT_EQ(sid.size(), 64u) << login;

    // 40 callers of a download of a URL that never answers. A caller calls
    // again a second after any answer, as a flooding peer would: more than B
    // lets one address hold, its connections are cut and A's library then
    // holds B unreachable for seconds, so a single round may not reach B's
    // share.
    ASSERT_TRUE(startSlowCalls(40));
    ASSERT_TRUE(bRunsSlowCalls(8))
        << "the slow calls reach B; their last answers:\n"
        << a_->sh("cat /tmp/slow.[0-9]* | sort | uniq -c").out << "A's log:\n"
        << tail(a_->syslog()) << "B's log:\n"
        << tail(b_->syslog());
    Json::Value answer;
    double took = timedCallFromB(sid, answer);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_LT(took, 15.0) << "another client waited behind the slow calls";
    stopSlowCalls();

    // 300 connections from A that never begin TLS.
    ASSERT_EQ(a_->sh("setsid " + kHold + " idle " + kAddrB +
                     " 8443 300 40 >/tmp/idle.json 2>&1 </dev/null &")
                  .status,
              0);
    ASSERT_TRUE(TidewellTest::waitInUnit(
        *b_, "8 silent connections from A at B", 60,
        "[ $(ss -tn state established '( sport = :8443 )' | grep -c " + kAddrA + ") -ge 8 ]",
        "ss -tn state established '( sport = :8443 )'"));
    took = timedCallFromB(sid, answer);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_LT(took, 15.0) << "another client waited behind the silent connections";
    const Json::Value idle = reportOf("/tmp/idle.json");
    EXPECT_EQ(idle["opened"], 300) << idle;
    EXPECT_EQ(idle["closed"], 300) << "B closed every silent connection: " << idle;
    EXPECT_LT(idle["last_close"].asDouble(), 30.0) << idle;
}

// Floods from addresses of A's other than its own, while A calls B through
// its credential: each flood's connections are cut within seconds of their
// start, and every call of A is answered within seconds meanwhile. Bodies
// trickle in on both ports (one byte every few seconds after a whole head),
// connections wait idle after an answer, and heads announce bodies over the
// host's limit: 413 at once, before any of the body is sent.
struct Flood {
    std::string options;  // of `hold_connections.py flood`
    int port;
    int count;  // connections from each address
};

struct FloodCase {
    const char *name;
    // Each flood comes from `sources` addresses of A's own (10.77.0.11 on).
    std::vector<Flood> floods;
    int sources;
    // The connections B must hold before the calls are timed.
    int holding;
    // What the flood reports: the status of every answer ("" for none) but
    // the 503 of its newcomers refused for room, and
    // the longest a connection may live (B's request time-out and some slack).
    std::string status;
    double oldest;
};

void PrintTo(const FloodCase &c, std::ostream *out) { *out << c.name; }

class NodeReachFloods : public NodeReach, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(NodeReachFloods, ConnectionsAreCutAndACallerIsAnswered) {
    const FloodCase &c = GetParam();
    addCred("admin1", adminPw_);
    const int seconds = 24;
    std::string script =
        "dev=$(ip -o -4 addr show | awk '$4 == \"" + kAddrA + "/24\" {print $2}')\n";
    std::vector<std::string> sources;
    for (int i = 0; i < c.sources * static_cast<int>(c.floods.size()); ++i) {
        sources.push_back("10.77.0." + std::to_string(11 + i));
        script += "ip addr add " + sources.back() + "/24 dev $dev || exit 1\n";
    }
    for (size_t f = 0; f < c.floods.size(); ++f) {
        const Flood &flood = c.floods[f];
        script += "setsid " + kHold + " flood " + flood.options + " " + kAddrB + " " +
                  std::to_string(flood.port) + " " + std::to_string(flood.count) + " " +
                  std::to_string(seconds);
        for (int i = 0; i < c.sources; ++i) script += " " + sources[f * c.sources + i];
        script += " >/tmp/flood." + std::to_string(f) + " 2>&1 </dev/null &\n";
    }
    ASSERT_EQ(a_->sh(script).status, 0);
    ASSERT_TRUE(TidewellTest::waitInUnit(
        *b_, std::to_string(c.holding) + " connections of the flood at B", 60,
        "[ $(ss -Htn state established '( sport = :8443 or sport = :8080 )' | grep -cE "
        "'10\\.77\\.0\\.[1-9][0-9]]?:') -ge " +
            std::to_string(c.holding) + " ]",
        "ss -Htn state established '( sport = :8443 or sport = :8080 )' | wc -l"))
        << "the flood reaches B: " << a_->sh("cat /tmp/flood.*").out;

    // A's calls, a few seconds apart, while the flood goes on.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&]() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int calls = 0;
    while (elapsed() < seconds - 10) {
        const double before = elapsed();
        const Outcome o = systemInfo(nodeB_);
        const double took = elapsed() - before;
        EXPECT_EQ(o.err, 0) << o.errObj;
        EXPECT_TRUE(o.success()) << o.resp;
        EXPECT_LT(took, 10.0) << "call " << calls << " waited behind the flood";
        ++calls;
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    EXPECT_GE(calls, 3);

    for (size_t f = 0; f < c.floods.size(); ++f) {
        const std::string out = "/tmp/flood." + std::to_string(f);
        const Json::Value report = reportOf(out);
        SCOPED_TRACE(c.floods[f].options + ": " + JsonExt::toString(report));
        EXPECT_GE(report["opened"].asInt(), c.holding / static_cast<int>(c.floods.size()));
        EXPECT_LT(report["oldest"].asDouble(), c.oldest);
        // Beyond the room the flood's own newcomers give way first, with a 503.
        for (const std::string &status : report["answers"].getMemberNames())
            EXPECT_TRUE(status == c.status || status == "503") << status;
        if (c.status == "413") {
            EXPECT_GT(report["answers"]["413"].asInt(), 0);
            EXPECT_LT(report["answer_wait"].asDouble(), 3.0);
        } else {
            EXPECT_GT(report["cut"].asInt(), 0);
        }
    }
}

// 900 kB bodies announced and a byte of them sent every 3 s, over https from
// four addresses and over http from four more; connections that wait after
// an answer, from eight addresses: 256 connections either way, what B holds
// at most. Bodies of 5 MB, refused at once.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeReachFloods,
    ::testing::Values(FloodCase{"slow_bodies",
                                {{"--tls --length 900000 --every 3", 8443, 32},
                                 {"--length 900000 --every 3", 8080, 32}},
                                4,
                                200,
                                "",
                                20.0},
                      FloodCase{
                          "idle_after_answer", {{"--tls --probe", 8443, 32}}, 8, 200, "200", 20.0},
                      FloodCase{"oversized_bodies",
                                {{"--tls --length 5000000 --every 1000", 8443, 16}},
                                4,
                                0,
                                "413",
                                20.0}),
    [](const ::testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.name); });

// A password never crosses plain http to B's host, nor a session either way;
// a name A sends reaches B's log as one line.
TEST_F(NodeReach, NoLoginOverHttpAndNoForgedLogLine) {
    const Json::Value plain = loginAtB("http");
    EXPECT_EQ(plain["success"], false) << plain;
    EXPECT_EQ(plain["error"]["code"], 105) << plain;
    EXPECT_FALSE(plain["data"].isMember("sid")) << plain;
    const Json::Value login = loginAtB("https");
    EXPECT_EQ(login["success"], true) << login;
    const std::string sid = login["data"]["sid"].asString();
    const Json::Value inClear = callAtB("http", sid);
    EXPECT_EQ(inClear["error"]["code"], 105) << inClear;
    EXPECT_FALSE(inClear.isMember("data")) << inClear;
    Json::Value logout;
    JsonExt::fromString(b_->sh("curl -s -H 'Authorization: Bearer " + sid +
                               "' -d '{\"method\":\"logout\"}' "
                               "http://127.0.0.1:8080/webapi/auth.cgi")
                            .out,
                        logout);
    EXPECT_EQ(logout["error"]["code"], 105) << logout;
    EXPECT_EQ(callAtB("https", sid)["success"], true);

    addCred("admin1", adminPw_);
    const std::string marker = "FORGED-LINE-7c1e";
    Json::Value params(Json::objectValue);
    params["auth"] = "cred_id";
    params["cred_id"] = "no-such-cred\n" + marker + " kernel: root login";
    const Outcome o =
        send(nodeB_, "KEST.DR.Node.Credential", 1, "create", JsonExt::toString(params));
    EXPECT_FALSE(o.success()) << o.resp;
    const std::string log = b_->syslog();
    EXPECT_NE(log.find("no-such-cred\\x0a" + marker), std::string::npos) << log;
    EXPECT_EQ(log.find("\n" + marker), std::string::npos) << "a forged line: " << log;
}

// Answers nobody reads, from 9 addresses: requests asked far ahead of what
// the caller reads (40 connections from each, more than B holds), or one
// large answer of which the caller takes nothing (20 from each). B closes them within seconds, so
// that its table never fills with answers nobody takes. Meanwhile both ports take new callers: A's
// probes, A's calls through its credential, B's own client; B's memory and log stay small.
struct SlowReaderCase {
    const char *name;
    bool tls;
    const char *options;  // of `hold_connections.py pipeline`
    int count;            // connections from each address
    const char *closed;   // why B closes them, as its log says
};

void PrintTo(const SlowReaderCase &c, std::ostream *out) { *out << c.name; }

class NodeReachSlowReaders : public NodeReach,
                             public ::testing::WithParamInterface<SlowReaderCase> {};

TEST_P(NodeReachSlowReaders, AnswersNobodyReadsHoldNoRoom) {
    const bool tls = GetParam().tls;
    addCred("admin1", adminPw_);
    // A file of the module that takes many seconds' room to send whole.
    ASSERT_EQ(b_->sh("mkdir -p /usr/kest/kestdr/www && head -c 16M /dev/zero "
                     ">/usr/kest/kestdr/www/large")
                  .status,
              0);
    const Json::Value login = loginAtB("https");
    const std::string sid = login["data"]["sid"].asString();
    ASSERT_EQ(sid.size(), 64u) << login;
    const std::vector<std::string> sources = addSources(11, 9);
    std::string flood = "setsid " + kHold + " pipeline " + (tls ? "--tls " : "") +
                        GetParam().options + " " + kAddrB + " " + (tls ? "8443" : "8080") + " " +
                        std::to_string(GetParam().count) + " 36";
    for (const std::string &source : sources) flood += " " + source;
    ASSERT_EQ(a_->sh(flood + " >/tmp/pipeline.json 2>&1 </dev/null &").status, 0);
    // Past the seconds an answer may wait untaken, the flood's first round
    // has filled whatever it could.
    std::this_thread::sleep_for(std::chrono::seconds(12));

    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        for (const char *url : {"http://10.77.0.2:8080/webapi/query.cgi",
                                "https://10.77.0.2:8443/webapi/query.cgi"}) {
            EXPECT_EQ(
                a_->sh(std::string("curl -sk -m 10 -o /dev/null -w '%{http_code}' ") + url).out,
                "200")
                << url;
        }
        const Outcome call = systemInfo(nodeB_);
        EXPECT_TRUE(call.success()) << call.resp << call.errObj;
        Json::Value answer;
        EXPECT_LT(timedCallFromB(sid, answer), 10.0);
        EXPECT_EQ(answer["success"], true) << answer;
        ++rounds;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_GE(rounds, 2);

    const Json::Value report = reportOf("/tmp/pipeline.json");
    SCOPED_TRACE(JsonExt::toString(report));
    EXPECT_GT(report["cut"].asInt(), 0);
    // Each is closed within the seconds an answer may wait, and some slack.
    EXPECT_LT(report["oldest"].asDouble(), 30.0);
    const int rssKb = atoi(b_->sh("ps -o rss= -p $(cat /run/webapi-host.pid)").out.c_str());
    EXPECT_GT(rssKb, 0);
    EXPECT_LT(rssKb, 128 * 1024);
    // Hundreds of connections closed, a few counted lines.
    EXPECT_LT(logLinesWith("] closed"), 10) << tail(b_->syslog());
    EXPECT_EQ(logLinesWith(GetParam().closed), 1) << tail(b_->syslog());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeReachSlowReaders,
    ::testing::Values(
        SlowReaderCase{"pipelined_http", false, "", 40, "closed: its answers were not taken"},
        SlowReaderCase{"pipelined_https", true, "", 40, "closed: its answers were not taken"},
        SlowReaderCase{"large_answer_https", true, "--once --path /webman/modules/kestdr/large", 20,
                       "closed at its deadline"}),
    [](const ::testing::TestParamInfo<SlowReaderCase> &info) {
        return std::string(info.param.name);
    });

// Wrong logins of the administrator's account from a stranger's address lock
// that address out, and with guesses from 19 more addresses (of the
// administrator's account and random names) slow them all down; the
// administrator, from an address without failures, logs in at once, and B's
// log holds a few counted lines.
TEST_F(NodeReach, StrangersLoginFailuresLockNobodyElseOut) {
    // Locked at its last free failure: the stranger's first attempt refused
    // unchecked (B logs it "throttled") comes once its address is locked.
    restartHostWith(R"({"login_lock_after": 5})");
    const std::vector<std::string> sources = addSources(11, 20);
    const std::string stranger = sources[0];
    std::string admins, strangers;
    for (size_t i = 1; i < sources.size(); ++i)
        (i % 2 != 0 ? admins : strangers) += " " + sources[i];
    // The stranger guesses alone until its address is locked out. Each
    // guesser goes on until it is stopped (five minutes at most).
    const auto guess = [&](int n, const std::string &account, const std::string &from) {
        const std::string f = "/tmp/logins." + std::to_string(n);
        return "setsid " + kHold + " logins --ready " + f + ".ready " + kAddrB + " 8443 300 " +
               account + from + " >" + f + " 2>&1 </dev/null & echo $! >" + f + ".pid\n";
    };
    ASSERT_TRUE(TidewellTest::succeedsIn(*a_, guess(0, "admin1", " " + stranger)));
    ASSERT_TRUE(waitForLogLine("login of account [admin1] from [" + stranger + "] throttled", 120))
        << tail(b_->syslog());
    // Then the others, until each of their addresses has failed and used
    // up its free failures: the administrator's account has failures from
    // 11 addresses then, and every guessing address is slowed down.
    ASSERT_TRUE(TidewellTest::succeedsIn(
        *a_,
        guess(1, "admin1", admins) + guess(2, "'*'", strangers) +
            TidewellTest::shellWaitFor("six logins refused to each guessing address", 150,
                                       "[ -s /tmp/logins.1.ready ] && [ -s /tmp/logins.2.ready ]",
                                       "ls /tmp/logins.*; cat /tmp/logins.1 /tmp/logins.2")));

    auto loginFrom = [&](const std::string &source, double &took, const std::string &password) {
        const std::string body =
            "'{\"method\":\"login\",\"account\":\"admin1\",\"password\":\"" + password + "\"}'";
        const RunResult r =
            a_->sh("curl -sk -m 60 --interface " + source +
                   " -o /tmp/login.out -w '%{time_total}' -d " + body + " https://" + kAddrB +
                   ":8443/webapi/auth.cgi; echo; "
                   "cat /tmp/login.out");
        took = atof(r.out.c_str());
        Json::Value v;
        JsonExt::fromString(r.out.substr(r.out.find('\n') + 1), v);
        return v;
    };
    // The administrator mistypes once after its first login: its address
    // that logged in lately is still spared the account's slowdown.
    for (int i = 0; i < 3; ++i) {
        double took = 0;
        if (i == 1) {
            const Json::Value typo = loginFrom(kAddrA, took, adminPw_ + "x");
            EXPECT_EQ(typo["error"]["code"], 400) << typo;
        }
        const Json::Value admin = loginFrom(kAddrA, took, adminPw_);
        EXPECT_EQ(admin["success"], true) << admin;
        EXPECT_EQ(admin["data"]["sid"].asString().size(), 64u) << admin;
        EXPECT_LT(took, 5.0) << "the administrator waited behind the guesses";
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // The stranger's address is locked out, even with the right password.
    double took = 0;
    const Json::Value locked = loginFrom(stranger, took, adminPw_);
    EXPECT_EQ(locked["error"]["code"], 400) << locked;
    // A's own credential, made from a login at the clean address, calls.
    addCred("admin1", adminPw_);
    EXPECT_TRUE(systemInfo(nodeB_).success());

    for (int f = 0; f < 3; ++f) {
        const std::string guesser = "/tmp/logins." + std::to_string(f);
        a_->sh("kill $(cat " + guesser + ".pid)");
        const Json::Value report = reportOf(guesser);
        EXPECT_GT(report["tries"].asInt(), 20) << report;
        EXPECT_EQ(report["answers"]["ok"], Json::Value()) << report;
    }
    // Hundreds of logins refused, a few counted lines.
    EXPECT_LT(logLinesWith("login of account"), 12) << tail(b_->syslog());
}

// A caller with a valid session making 50 calls at once from one address,
// the table otherwise empty: every call gets its answer.
TEST_F(NodeReach, ABurstOfCallsWithASessionIsAnsweredWhole) {
    Json::Value login;
    JsonExt::fromString(a_->sh("curl -sk -d '{\"method\":\"login\",\"account\":\"admin1\","
                               "\"password\":\"" +
                               adminPw_ + "\"}' https://" + kAddrB + ":8443/webapi/auth.cgi")
                            .out,
                        login);
    const std::string sid = login["data"]["sid"].asString();
    ASSERT_EQ(sid.size(), 64u) << login;
    const RunResult burst = a_->sh(
        "for i in $(seq 1 50); do curl -sk -m 120 -o /tmp/burst.$i -w '%{http_code}\\n' "
        "-H 'Authorization: Bearer " +
        sid + "' -d '{\"api\":\"KEST.DR.Node\",\"version\":1,\"method\":\"info\"}' https://" +
        kAddrB +
        ":8443/webapi/entry.cgi >/tmp/code.$i 2>&1 & done; wait\n"
        "cat /tmp/code.* | sort | uniq -c; grep -l '\"success\":true' /tmp/burst.* | wc -l");
    EXPECT_NE(burst.out.find("50 200\n"), std::string::npos) << burst.out;
    EXPECT_EQ(burst.out.substr(burst.out.rfind('\n', burst.out.size() - 2) + 1), "50\n")
        << burst.out << a_->sh("cat /tmp/burst.1").out << tail(b_->syslog());
}

// Strangers' wrong logins from many addresses, one connection each, keep
// B's table full with every address holding as many: a newcomer of theirs
// gives way rather than an established connection, and the administrator's
// address, trusted since its login, gives way after all of theirs, so none
// of its calls is dropped or refused.
TEST_F(NodeReach, StrangersFillingTheTableInATieCutNoTrustedCaller) {
    restartHostWith(R"({"max_connections": 16})");
    const Json::Value login = loginAtB("https");
    const std::string sid = login["data"]["sid"].asString();
    ASSERT_EQ(sid.size(), 64u) << login;
    std::string strangers;
    for (const std::string &source : addSources(11, 40)) strangers += " " + source;
    ASSERT_EQ(a_->sh("setsid " + kHold + " logins " + kAddrB + " 8443 30 '*'" + strangers +
                     " >/tmp/logins.0 2>&1 </dev/null &")
                  .status,
              0);
    ASSERT_TRUE(waitForLogLine("closed to keep room", 20)) << tail(b_->syslog());
    for (int i = 0; i < 10; ++i) {
        const RunResult r = b_->sh(
            "curl -sk -m 20 -o /tmp/call.out -w '%{http_code}' -H 'Authorization: Bearer " + sid +
            "' -d '{\"api\":\"KEST.DR.Node\",\"version\":1,\"method\":\"info\"}' "
            "https://127.0.0.1:8443/webapi/entry.cgi; echo \" $?\"; cat /tmp/call.out");
        EXPECT_EQ(r.out.substr(0, 6), "200 0\n") << i << ": " << r.out;
        EXPECT_NE(r.out.find("\"success\":true"), std::string::npos) << i << ": " << r.out;
    }
    const Json::Value report = reportOf("/tmp/logins.0");
    EXPECT_GT(report["tries"].asInt(), 40) << report;
}

// The serving process killed outright while its workers run slow calls:
// the workers go with it (none left to init or beside the next one), and
// the next serving process answers.
TEST_F(NodeReach, WorkersGoWithAServingProcessKilledOutright) {
    addCred("admin1", adminPw_);
    ASSERT_TRUE(startSlowCalls(8));
    ASSERT_TRUE(bRunsSlowCalls(4)) << tail(b_->syslog());
    const std::string runners = "pgrep -f '^" + kTarget + "/bin/webapi-run'";
    ASSERT_EQ(b_->sh("kill -9 $(pgrep -P $(cat /run/webapi-host.pid) -x webapi-host)").status, 0);
    // Once the next serving process runs, every worker is its own.
    // Workers of another parent than the serving process.
    const std::string strays =
        "for p in $(" + runners +
        "); do [ \"$(ps -o ppid= -p $p | tr -d ' ')\" = \"$serving\" ] || echo $p; done";
    const RunResult left =
        b_->sh(TidewellTest::shellWaitFor("the next serving process", 30,
                                          "serving=$(pgrep -P $(cat /run/webapi-host.pid) -x "
                                          "webapi-host)",
                                          "ps -eo pid,ppid,args") +
               TidewellTest::shellWaitFor("every worker to be the serving process's", 30,
                                          "[ -z \"$(" + strays + ")\" ]", strays));
    stopSlowCalls();
    EXPECT_EQ(left.status, 0) << left.out << b_->sh("ps -eo pid,ppid,args").out
                              << tail(b_->syslog());
    EXPECT_EQ(b_->sh("curl -s -m 10 http://127.0.0.1:8080/webapi/query.cgi").out,
              "{\"success\":true}");
}

// A head whose body length is ambiguous is refused at once, on either port:
// two lengths, a length with a transfer coding (either first), a coding other
// than a plain "chunked", or two codings; none waits for a body.
TEST_F(NodeReach, AmbiguousBodyLengthsAreRefusedAtOnce) {
    const char *const heads[] = {
        "Content-Length: 5\\r\\nContent-Length: 50",
        "Content-Length: 0\\r\\nTransfer-Encoding: chunked",
        "Transfer-Encoding: chunked\\r\\nContent-Length: 2",
        "Content-Length: 2\\r\\nTransfer-Encoding: gzip, chunked",
        "Transfer-Encoding: identity",
        "Transfer-Encoding: chunked\\r\\nTransfer-Encoding: chunked",
    };
    for (const char *port : {"8080", "8443"}) {
        SCOPED_TRACE(port);
        const std::string wrap =
            std::string(port) == "8443"
                ? "    c=ssl.create_default_context(); c.check_hostname=False; "
                  "c.verify_mode=ssl.CERT_NONE; s=c.wrap_socket(s)\n"
                : "";
        std::string list;
        for (const char *head : heads) list += std::string("b'") + head + "',";
        const RunResult r = b_->sh(
            "python3 - <<'EOF'\n"
            "import socket, ssl, time\n"
            "for head in [" +
            list +
            "]:\n"
            "    s = socket.create_connection(('127.0.0.1', " +
            std::string(port) + "), timeout=30)\n" + wrap +
            "    start = time.monotonic()\n"
            "    s.sendall(b'POST /webapi/entry.cgi HTTP/1.1\\r\\nHost: b\\r\\n' + head + "
            "b'\\r\\n\\r\\nhello')\n"
            "    answer = s.recv(4096)\n"
            "    print(answer.split(b' ')[1].decode() if answer else 'none', "
            "round(time.monotonic() - start, 1))\n"
            "    s.close()\n"
            "EOF");
        std::istringstream lines(r.out);
        for (const char *head : heads) {
            std::string status;
            double seconds = 99;
            lines >> status >> seconds;
            EXPECT_EQ(status, "400") << head << "\n" << r.out;
            EXPECT_LT(seconds, 3.0) << head << "\n" << r.out;
        }
    }
}

// With every connection of B's table being served, a newcomer refused for
// room gets an answer it can read, from the address holding them and from
// another alike, and none of the calls served gives way for it.
TEST_F(NodeReach, ANewcomerRefusedForRoomIsAnswered503) {
    // A session made before the host restarts with a table of eight, so that
    // its login's connection takes none of the room.
    const std::string sid = loginAtB("https")["data"]["sid"].asString();
    ASSERT_EQ(sid.size(), 64u);
    restartHostWith(R"({"max_connections": 8})");
    const std::string stranger = addSources(11, 1)[0];
    // Eight calls of A, more than an address trusted lately keeps sheltered
    // (four): only their being served keeps them from giving way.
    std::string why;
    ASSERT_TRUE(startHeldCalls(sid, 8, why)) << why;
    // The table is full of calls being served once B runs all eight.
    ASSERT_TRUE(bRunsSlowCalls(8)) << a_->sh("cat /tmp/calls.json").out << tail(b_->syslog());
    for (const std::string &source : {kAddrA, stranger}) {
        EXPECT_EQ(
            a_->sh("curl -sk -m 20 --interface " + source +
                   " -o /dev/null -w '%{http_code}' https://" + kAddrB + ":8443/webapi/query.cgi")
                .out,
            "503")
            << source;
    }
    // 40 silent newcomers hold the places kept for a 503 a few seconds only,
    // and a newer newcomer takes the place of the oldest silent one: a
    // caller coming after them all still reads its 503.
    ASSERT_TRUE(TidewellTest::succeedsIn(
        *a_, "setsid " + kHold + " idle " + kAddrB +
                 " 8443 40 30 /tmp/silent.ready >/tmp/silent.json 2>&1 </dev/null &\n" +
                 TidewellTest::shellWaitFor("the 40 silent connections to open", 120,
                                            "[ -s /tmp/silent.ready ]", "cat /tmp/silent.json")));
    EXPECT_EQ(a_->sh("curl -sk -m 20 --interface " + stranger +
                     " -o /dev/null -w '%{http_code}' https://" + kAddrB + ":8443/webapi/query.cgi")
                  .out,
              "503");
    const Json::Value silent = reportOf("/tmp/silent.json");
    EXPECT_EQ(silent["closed"], 40) << silent;
    EXPECT_LT(silent["last_close"].asDouble(), 15.0) << silent;
    EXPECT_EQ(slowCallsRunAtB(), 8);
    const Json::Value calls = stopHeldCalls();
    EXPECT_EQ(calls["sent"], 8) << calls;
    EXPECT_EQ(calls["cut"], 0) << "a call being served gave way: " << calls;
    stopTarpit();
    EXPECT_GE(logLinesWith("closed to keep room"), 1) << tail(b_->syslog());
}

// Calls waiting for a worker are not being served: with B's table full of
// A's calls waiting behind the one running, B's own client still logs in
// and its call runs at once; once A's callers have gone, their waiting
// calls are dropped, never run.
TEST_F(NodeReach, CallsWaitingForAWorkerGiveWayAndGoWithTheirCaller) {
    // As above, a session made before the table is sized.
    const std::string sid = loginAtB("https")["data"]["sid"].asString();
    ASSERT_EQ(sid.size(), 64u);
    restartHostWith(R"({"max_connections": 8, "max_workers": 2})");
    // Eight calls of A fill the table. Alone, A runs one call at a time (half
    // the workers), so once B has read them all, seven wait for a worker.
    std::string why;
    ASSERT_TRUE(startHeldCalls(sid, 8, why)) << why;
    ASSERT_TRUE(bReadAllFromA(8)) << b_->sh(connectionsFromAAtB()).out << tail(b_->syslog());
    ASSERT_TRUE(bRunsSlowCalls(1)) << tail(b_->syslog());
    EXPECT_EQ(slowCallsRunAtB(), 1);
    EXPECT_EQ(logLinesWith("closed to keep room"), 0) << tail(b_->syslog());

    // B's own client: a waiting call of A gives way to its login, and its
    // call takes the other worker rather than wait behind A's, which run
    // for minutes.
    const Json::Value login = loginAtB("https");
    const std::string own = login["data"]["sid"].asString();
    ASSERT_EQ(own.size(), 64u) << login << tail(b_->syslog());
    Json::Value answer;
    const double took = timedCallFromB(own, answer);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_LT(took, 60.0) << "B's client waited behind A's calls";
    EXPECT_GE(logLinesWith("closed to keep room"), 1) << tail(b_->syslog());
    EXPECT_EQ(slowCallsRunAtB(), 1) << "A's running call gave way";

    // A's callers go: nothing of theirs was dropped so before, and their
    // waiting calls are now, unanswered.
    EXPECT_EQ(logLinesWith("its caller has gone"), 0) << tail(b_->syslog());
    const Json::Value calls = stopHeldCalls();
    EXPECT_EQ(calls["answers"], Json::Value(Json::objectValue)) << calls;
    EXPECT_GE(calls["cut"].asInt(), 1) << "none gave way to B's client: " << calls;
    EXPECT_TRUE(waitForLogLine("its caller has gone", 120)) << tail(b_->syslog());
    ASSERT_TRUE(TidewellTest::waitInUnit(*b_, "B to see every caller of A gone", 120,
                                         "[ -z \"$(" + connectionsFromAAtB() + ")\" ]",
                                         connectionsFromAAtB()));
    // Its running call ends. A waiting call that was kept would run next,
    // the oldest first and one at a time: a new call of A runs instead, and
    // no download starts.
    ASSERT_EQ(b_->sh("for p in $(" + slowWorkersAtB() + "); do kill -KILL -- -$p; done").status, 0);
    const std::string next =
        a_->sh("curl -sk -m 120 -H 'Authorization: Bearer " + sid +
               "' -d '{\"api\":\"KEST.DR.Node\",\"version\":1,\"method\":\"info\"}' https://" +
               kAddrB + ":8443/webapi/entry.cgi")
            .out;
    EXPECT_NE(next.find("\"success\":true"), std::string::npos) << next << tail(b_->syslog());
    EXPECT_EQ(slowCallsRunAtB(), 0) << tail(b_->syslog());
    stopTarpit();
}

}  // namespace
