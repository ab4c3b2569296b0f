// The host's parts that need no network: accounts, one-time codes,
// sessions, the login throttle, the table of connections and the
// configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "account_store.h"
#include "connection_table.h"
#include "host_config.h"
#include "login_throttle.h"
#include "session_store.h"
#include "support/temp_dir.h"
#include "totp.h"
#include "webapi/api_error.h"
#include "worker_slots.h"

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

// The connection table's policy, as scenarios of steps: what each step makes
// give way. Limits: the connections a scenario says, 10 s for a head or for
// taking some of an answer, 100 bytes a second for a body, bodies of at most
// 1000 bytes and buffers of 1500 bytes for them all.
enum class Op {
    kOpen,
    kHead,
    kBody,
    kServed,
    kQueued,
    kTrust,
    kAnswering,
    kTaken,
    kStalled,
    kAnswered,
    kHeard,
    kLate,
    kClosed,
    kMemory
};

struct Step {
    Op op;
    int connection;
    // The address of kOpen and kTrust; unused otherwise.
    const char *address;
    // The time of kOpen, kTrust, kAnswering, kTaken (its caller takes more of the
    // answer), kStalled (it takes nothing more), kAnswered and kLate (kHeard:
    // its caller began to speak, and HeadsWaiting held it before); the
    // length of kHead; the bytes of kBody (its buffer grows by as much); the
    // body memory held at kMemory.
    uint64_t n;
    std::vector<int> closes;
};

struct Scenario {
    const char *what;
    size_t maxConnections;
    std::vector<Step> steps;
};

TEST(ConnectionTable, RoomIsKeptForCallersAndLateRequestsClose) {
    const uint64_t unknown = KEST::ConnectionTable::kUnknownLength;
    const Scenario scenarios[] = {
        {"beyond the cap: never one served; of an address holding more, a request not arrived "
         "before one idle after an answer; in a tie the newcomer rather than an established "
         "connection, and the newcomer too when all others are served",
         3,
         {{Op::kOpen, 0, "A", 0, {}},
          {Op::kHead, 0, "", 0, {}},
          {Op::kServed, 0, "", 0, {}},
          {Op::kOpen, 1, "B", 0, {}},
          {Op::kHead, 1, "", 0, {}},
          {Op::kServed, 1, "", 0, {}},
          {Op::kAnswered, 1, "", 1, {}},
          {Op::kOpen, 2, "B", 2, {}},
          {Op::kOpen, 3, "D", 3, {2}},
          {Op::kHead, 3, "", 50, {}},
          {Op::kOpen, 4, "E", 4, {4}},
          {Op::kServed, 3, "", 0, {}},
          {Op::kClosed, 1, "", 0, {}},
          {Op::kOpen, 5, "F", 5, {}},
          {Op::kServed, 5, "", 0, {}},
          {Op::kOpen, 6, "G", 6, {6}},
          {Op::kClosed, 0, "", 0, {}},
          {Op::kOpen, 7, "H", 8, {}}}},
        {"a call waiting for a worker gives way as an unfinished request does, one running "
         "never; an address trusted lately gives way after every stranger, however many it "
         "holds, until its trust runs out",
         4,
         {{Op::kOpen, 0, "A", 0, {}},
          {Op::kHead, 0, "", 0, {}},
          {Op::kServed, 0, "", 0, {}},
          {Op::kQueued, 0, "", 0, {}},
          {Op::kOpen, 1, "A", 1, {}},
          {Op::kHead, 1, "", 0, {}},
          {Op::kServed, 1, "", 0, {}},
          {Op::kQueued, 1, "", 0, {}},
          {Op::kOpen, 2, "B", 2, {}},
          {Op::kOpen, 3, "B", 3, {}},
          {Op::kOpen, 4, "C", 4, {0}},
          {Op::kServed, 1, "", 0, {}},
          {Op::kOpen, 5, "D", 5, {2}},
          {Op::kTrust, 0, "B", 6, {}},
          {Op::kOpen, 6, "E", 7, {6}},
          {Op::kOpen, 7, "B", 8, {4}},
          {Op::kLate, 0, "", 9, {}},
          {Op::kOpen, 8, "F", 620, {3}}}},
        {"a trusted address holding more than a trusted one may keep gives way as others do",
         7,
         {{Op::kTrust, 0, "T", 0, {}},
          {Op::kOpen, 0, "T", 0, {}},
          {Op::kOpen, 1, "T", 0, {}},
          {Op::kOpen, 2, "T", 0, {}},
          {Op::kOpen, 3, "T", 0, {}},
          {Op::kOpen, 4, "T", 0, {}},
          {Op::kOpen, 5, "S", 0, {}},
          {Op::kOpen, 6, "S", 0, {}},
          {Op::kOpen, 7, "S", 1, {0}},
          {Op::kOpen, 8, "T", 1, {8}}}},
        {"among those that may go, the address holding the most first, even with connections "
         "idle after an answer; in a tie the newcomer",
         3,
         {{Op::kOpen, 0, "A", 0, {}},
          {Op::kOpen, 1, "B", 1, {}},
          {Op::kHead, 1, "", 0, {}},
          {Op::kServed, 1, "", 0, {}},
          {Op::kAnswered, 1, "", 1, {}},
          {Op::kOpen, 2, "B", 2, {}},
          {Op::kHead, 2, "", 0, {}},
          {Op::kServed, 2, "", 0, {}},
          {Op::kAnswered, 2, "", 2, {}},
          {Op::kOpen, 3, "C", 3, {1}},
          {Op::kOpen, 4, "D", 4, {4}},
          {Op::kOpen, 5, "D", 5, {5}}}},
        {"one address holds any number while there is room; when it is short, the address "
         "holding the most gives way, the next one when all of its connections are served, "
         "its newcomer before its own established ones, and in a tie the newcomer",
         4,
         {{Op::kOpen, 0, "A", 0, {}},
          {Op::kOpen, 1, "A", 1, {}},
          {Op::kServed, 1, "", 0, {}},
          {Op::kOpen, 2, "A", 2, {}},
          {Op::kOpen, 3, "B", 3, {}},
          {Op::kOpen, 4, "C", 4, {0}},
          {Op::kServed, 2, "", 0, {}},
          {Op::kOpen, 5, "C", 5, {5}},
          {Op::kOpen, 6, "A", 6, {6}},
          {Op::kOpen, 7, "D", 7, {7}}}},
        {"an answer not taken counts as unfinished: it gives way before one idle after an "
         "answer, and before one served quickly whose answer went out",
         3,
         {{Op::kOpen, 0, "A", 0, {}},
          {Op::kOpen, 1, "A", 1, {}},
          {Op::kHead, 1, "", 0, {}},
          {Op::kServed, 1, "", 0, {}},
          {Op::kAnswering, 1, "", 2, {}},
          {Op::kAnswered, 1, "", 2, {}},
          {Op::kHead, 0, "", 0, {}},
          {Op::kServed, 0, "", 0, {}},
          {Op::kAnswering, 0, "", 3, {}},
          {Op::kOpen, 2, "C", 4, {}},
          {Op::kHead, 2, "", 0, {}},
          {Op::kServed, 2, "", 0, {}},
          {Op::kOpen, 3, "D", 5, {0}}}},
        {"an answer must be taken: the caller takes some of it within the seconds of each "
         "step, or it is late; taking nothing more does not give it time",
         3,
         {{Op::kOpen, 0, "A", 0, {}},
          {Op::kHead, 0, "", 0, {}},
          {Op::kServed, 0, "", 0, {}},
          {Op::kAnswering, 0, "", 5, {}},
          {Op::kLate, 0, "", 14, {}},
          {Op::kTaken, 0, "", 12, {}},
          {Op::kLate, 0, "", 21, {}},
          {Op::kStalled, 0, "", 20, {}},
          {Op::kLate, 0, "", 22, {0}},
          {Op::kOpen, 1, "A", 30, {}},
          {Op::kHead, 1, "", 0, {}},
          {Op::kServed, 1, "", 0, {}},
          {Op::kAnswering, 1, "", 30, {}},
          {Op::kAnswered, 1, "", 35, {}},
          {Op::kLate, 0, "", 44, {}},
          {Op::kLate, 0, "", 45, {1}}}},
        {"a head comes within its seconds, a body keeps the least rate after them, an "
         "answered connection's next head comes within its seconds; one served is never late",
         10,
         {{Op::kOpen, 0, "A", 0, {}},  {Op::kOpen, 1, "A", 0, {}},  {Op::kHead, 1, "", 1000, {}},
          {Op::kBody, 1, "", 100, {}}, {Op::kOpen, 2, "B", 0, {}},  {Op::kHead, 2, "", 500, {}},
          {Op::kBody, 2, "", 450, {}}, {Op::kOpen, 3, "B", 0, {}},  {Op::kHead, 3, "", 0, {}},
          {Op::kServed, 3, "", 0, {}}, {Op::kLate, 0, "", 9, {}},   {Op::kLate, 0, "", 10, {0}},
          {Op::kLate, 0, "", 11, {}},  {Op::kLate, 0, "", 12, {1}}, {Op::kLate, 0, "", 14, {}},
          {Op::kLate, 0, "", 15, {2}}, {Op::kLate, 0, "", 100, {}}, {Op::kAnswered, 3, "", 100, {}},
          {Op::kLate, 0, "", 109, {}}, {Op::kLate, 0, "", 110, {3}}}},
        {"an address trusted lately, while it holds few, has the trusted seconds for its "
         "answers and for a head whose caller began to speak (a TLS handshake on a slow, lossy "
         "link), a silent connection and a stranger the short ones; a trusted address holding "
         "more than a trusted one may keep has the short ones, until it holds few again",
         10,
         {{Op::kTrust, 0, "T", 0, {}},      {Op::kOpen, 0, "T", 0, {}},
          {Op::kOpen, 1, "S", 0, {}},       {Op::kOpen, 3, "T", 0, {}},
          {Op::kOpen, 9, "S", 0, {}},       {Op::kHeard, 0, "", 0, {}},
          {Op::kHeard, 9, "", 0, {}},       {Op::kLate, 0, "", 10, {1, 3, 9}},
          {Op::kLate, 0, "", 19, {}},       {Op::kLate, 0, "", 20, {0}},
          {Op::kOpen, 2, "T", 20, {}},      {Op::kHead, 2, "", 0, {}},
          {Op::kServed, 2, "", 0, {}},      {Op::kAnswering, 2, "", 21, {}},
          {Op::kLate, 0, "", 50, {}},       {Op::kLate, 0, "", 51, {2}},
          {Op::kTrust, 0, "U", 100, {}},    {Op::kOpen, 4, "U", 100, {}},
          {Op::kOpen, 5, "U", 100, {}},     {Op::kOpen, 6, "U", 100, {}},
          {Op::kOpen, 7, "U", 100, {}},     {Op::kOpen, 8, "U", 100, {}},
          {Op::kHead, 4, "", 0, {}},        {Op::kServed, 4, "", 0, {}},
          {Op::kAnswering, 4, "", 101, {}}, {Op::kHeard, 5, "", 0, {}},
          {Op::kHeard, 6, "", 0, {}},       {Op::kHeard, 7, "", 0, {}},
          {Op::kHeard, 8, "", 0, {}},       {Op::kLate, 0, "", 111, {4}},
          {Op::kLate, 0, "", 119, {}},      {Op::kLate, 0, "", 120, {5, 6, 7, 8}}}},
        {"bodies share their memory: beyond it the bodies arriving give way, the address "
         "holding the most first, then the oldest, the receiver itself when no other may",
         10,
         {{Op::kOpen, 0, "A", 0, {}},      {Op::kHead, 0, "", 1000, {}},
          {Op::kBody, 0, "", 1000, {}},    {Op::kOpen, 1, "B", 0, {}},
          {Op::kHead, 1, "", 1000, {}},    {Op::kBody, 1, "", 400, {}},
          {Op::kMemory, 0, "", 1400, {}},  {Op::kOpen, 2, "C", 0, {}},
          {Op::kHead, 2, "", 1000, {}},    {Op::kBody, 2, "", 200, {0}},
          {Op::kMemory, 0, "", 600, {}},   {Op::kServed, 1, "", 0, {}},
          {Op::kMemory, 0, "", 200, {}},   {Op::kOpen, 3, "D", 0, {}},
          {Op::kHead, 3, "", unknown, {}}, {Op::kBody, 3, "", 900, {}},
          {Op::kOpen, 4, "D", 0, {}},      {Op::kHead, 4, "", 1000, {}},
          {Op::kBody, 4, "", 500, {3}},    {Op::kMemory, 0, "", 700, {}},
          {Op::kBody, 4, "", 900, {2}},    {Op::kMemory, 0, "", 1400, {}},
          {Op::kBody, 4, "", 200, {4}},    {Op::kMemory, 0, "", 0, {}}}},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.what);
        KEST::ConnectionLimits limits;
        limits.maxConnections = s.maxConnections;
        limits.requestSeconds = 10;
        limits.answerSeconds = 10;
        limits.trustedAnswerSeconds = 30;
        limits.trustedRequestSeconds = 20;
        limits.minBodyRate = 100;
        limits.maxBody = 1000;
        limits.bodyMemory = 1500;
        KEST::ConnectionTable table(limits);
        int connections[10] = {};
        uint64_t held[10] = {};   // what each body's buffer takes
        uint64_t taken[10] = {};  // what each caller took of its answers
        auto keys = [&](const std::vector<int> &which) {
            std::vector<KEST::ConnectionTable::Key> out;
            for (int i : which) out.push_back(&connections[i]);
            return out;
        };
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step &step = s.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            KEST::ConnectionTable::Key key = &connections[step.connection];
            const time_t now = static_cast<time_t>(step.n);
            std::vector<KEST::ConnectionTable::Key> closed;
            switch (step.op) {
                case Op::kOpen:
                    closed = table.Opened(key, step.address, now);
                    break;
                case Op::kHead:
                    table.HeadArrived(key, step.n);
                    break;
                case Op::kBody:
                    held[step.connection] += step.n;
                    closed = table.BodyReceived(key, step.n, held[step.connection]);
                    break;
                case Op::kServed:
                    table.Served(key);
                    break;
                case Op::kQueued:
                    table.Queued(key);
                    break;
                case Op::kTrust:
                    table.Trust(step.address, now);
                    break;
                case Op::kHeard: {
                    const auto waiting = table.HeadsWaiting();
                    EXPECT_NE(std::find(waiting.begin(), waiting.end(), key), waiting.end());
                    table.HeardFrom(key);
                    break;
                }
                case Op::kAnswering:
                    table.Answering(key, now);
                    EXPECT_EQ(table.AnswersWaiting(), keys({step.connection}));
                    break;
                case Op::kTaken:
                    taken[step.connection] += 1000;
                    table.AnswerTaken(key, taken[step.connection], now);
                    break;
                case Op::kStalled:
                    table.AnswerTaken(key, taken[step.connection], now);
                    break;
                case Op::kAnswered:
                    table.Answered(key, now);
                    break;
                case Op::kLate:
                    closed = table.TakeLate(now);
                    break;
                case Op::kClosed:
                    table.Closed(key);
                    break;
                case Op::kMemory:
                    EXPECT_EQ(table.BodyMemoryHeld(), step.n);
                    break;
            }
            EXPECT_EQ(closed, keys(step.closes));
            for (KEST::ConnectionTable::Key gone : closed) EXPECT_FALSE(table.Holds(gone));
        }
    }
}

// A connection kept alive after its answer, whose caller did not come back
// in time, is told apart from a request that came late: the host closes it
// without a notice.
TEST(ConnectionTable, KeptAliveConnectionsPastTheirClockAreToldApart) {
    KEST::ConnectionLimits limits;
    limits.requestSeconds = 10;
    KEST::ConnectionTable table(limits);
    int idle = 0, silent = 0, answering = 0;
    table.Opened(&idle, "A", 0);
    table.HeadArrived(&idle, 0);
    table.Served(&idle);
    table.Answering(&idle, 1);
    table.Answered(&idle, 1);
    table.Opened(&silent, "B", 1);
    table.Opened(&answering, "C", 1);
    table.HeadArrived(&answering, 0);
    table.Served(&answering);
    table.Answering(&answering, 1);
    table.AnswerTaken(&answering, 1000, 11);
    std::vector<KEST::ConnectionTable::Key> kept;
    EXPECT_TRUE(table.TakeLate(10, &kept).empty());
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(table.TakeLate(11, &kept), std::vector<KEST::ConnectionTable::Key>{&silent});
    EXPECT_EQ(kept, std::vector<KEST::ConnectionTable::Key>{&idle});
    EXPECT_FALSE(table.Holds(&idle));
    EXPECT_TRUE(table.Holds(&answering));
}

// An answered connection waits for its caller's next request as long as
// its answer said: a caller trusted lately (while it holds few connections)
// as long as its heads may take, any other the short clock.
TEST(ConnectionTable, AnIdleConnectionWaitsAsLongAsItsAnswerSaid) {
    KEST::ConnectionLimits limits;
    limits.maxConnections = 64;  // an address is sheltered while it holds 4
    limits.requestSeconds = 10;
    limits.trustedRequestSeconds = 30;
    const struct {
        const char *what;
        bool trusted;
        int othersOfTheAddress;  // connections it holds besides
        time_t kept;
    } cases[] = {
        {"a stranger", false, 0, 10},
        {"a caller trusted lately", true, 0, 30},
        {"a trusted caller holding many connections", true, 4, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KEST::ConnectionTable table(limits);
        int idle = 0;
        std::vector<int> others(static_cast<size_t>(c.othersOfTheAddress));
        if (c.trusted) table.Trust("A", 0);
        for (int &o : others) table.Opened(&o, "A", 0);
        table.Opened(&idle, "A", 0);
        table.HeadArrived(&idle, 0);
        table.Served(&idle);
        EXPECT_EQ(table.KeepAlive(&idle, 1), c.kept);
        table.Answering(&idle, 1);
        table.Answered(&idle, 1);
        // The others never spoke: they go at the short clock whatever.
        for (int &o : others) {
            table.HeadArrived(&o, 0);
            table.Served(&o);
            table.Answering(&o, 0);
            table.Answered(&o, 0);
        }
        std::vector<KEST::ConnectionTable::Key> kept;
        table.TakeLate(c.kept, &kept);
        EXPECT_TRUE(table.Holds(&idle));
        table.TakeLate(1 + c.kept, &kept);
        EXPECT_FALSE(table.Holds(&idle));
        EXPECT_NE(std::find(kept.begin(), kept.end(), &idle), kept.end());
    }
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
    EXPECT_EQ(c.maxConnections, 256);
    EXPECT_EQ(c.requestTimeout, 10);
    EXPECT_EQ(c.answerTimeout, 10);
    EXPECT_EQ(c.answerBacklog, 65536);
    EXPECT_EQ(c.trustedAnswerTimeout, 60);
    EXPECT_EQ(c.trustedRequestTimeout, 30);
    EXPECT_EQ(c.noticeInterval, 60);
    // A share per address is kept only when room is short: an older file
    // that still names one loads.
    std::ofstream(file) << R"({"max_connections":64,"connections_per_address":16,)"
                           R"("request_timeout":3,"min_body_rate":1000,"body_memory":1048576,)"
                           R"("answer_timeout":4,"answer_backlog":8192,"notice_interval":5,)"
                           R"("trusted_answer_timeout":20,"trusted_request_timeout":15})";
    ASSERT_TRUE(KEST::HostConfig::Load(file, c));
    EXPECT_EQ(c.maxConnections, 64);
    EXPECT_EQ(c.answerTimeout, 4);
    EXPECT_EQ(c.trustedAnswerTimeout, 20);
    EXPECT_EQ(c.trustedRequestTimeout, 15);
    EXPECT_EQ(c.answerBacklog, 8192);
    EXPECT_EQ(c.noticeInterval, 5);
    EXPECT_EQ(c.requestTimeout, 3);
    EXPECT_EQ(c.minBodyRate, 1000);
    EXPECT_EQ(c.bodyMemory, 1048576);
    // Bounds out of range, or a room for bodies smaller than one body.
    for (const char *bad :
         {R"({"http_port":70000})", R"({"http_port":"80"})", R"({"http_port":0,"https_port":0})",
          R"({"http_port":1,"https_port":1})", R"({"max_body":1})", "[", R"([1])",
          R"({"answer_timeout":0})", R"({"answer_backlog":100})", R"({"notice_interval":0})",
          R"({"max_body":2097152,"body_memory":1048576})", R"({"request_timeout":0})",
          R"({"min_body_rate":0})", R"({"trusted_answer_timeout":0})",
          R"({"trusted_request_timeout":0})"}) {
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
    // The tenth failure locks the address, and the account there, for 900
    // seconds; the account elsewhere is not locked.
    now += 16;
    ASSERT_TRUE(failOnce(t, "admin", "10.0.0.9", now));
    struct Probe {
        const char *account, *address;
        time_t at;
        bool admitted;
    } probes[] = {
        {"admin", "10.0.0.9", now + 100, false}, {"admin", "10.0.0.7", now + 100, true},
        {"other", "10.0.0.9", now + 100, false}, {"other", "10.0.0.7", now + 100, true},
        {"admin", "10.0.0.7", now + 101, true},  {"admin", "10.0.0.9", now + 899, false},
        {"admin", "10.0.0.9", now + 900, true},
    };
    for (const Probe &p : probes) {
        bool admitted = t.Admit(p.account, p.address, p.at);
        EXPECT_EQ(admitted, p.admitted) << p.account << " " << p.address << " " << p.at;
        if (admitted) t.Done(p.account, p.address, Outcome::Succeeded, p.at);
    }

    // An administrator lifts the account: the locked address still may not
    // try, not even another account; lifting the address lets it.
    now += 1000;
    for (int i = 0; i < 10; ++i) failOnce(t, "admin", "10.0.0.9", now + 40 * i);
    now += 400;
    ASSERT_TRUE(KEST::LoginThrottle::Lift(lifts, "account:admin", now));
    EXPECT_FALSE(t.Admit("admin", "10.0.0.9", now));
    ASSERT_TRUE(KEST::LoginThrottle::Lift(lifts, "address:10.0.0.9", now + 1));
    EXPECT_TRUE(t.Admit("admin", "10.0.0.9", now + 1));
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
    // It forgets the failures of the address, not the account's: the
    // address is clean again, and spared the account's slowdown when it
    // fails again, while another address that failed is slowed; another
    // account there has the free failures that are left.
    ASSERT_TRUE(failOnce(t, "admin", "10.0.0.9", 52));
    ASSERT_TRUE(t.Admit("admin", "10.0.0.9", 52));
    t.Done("admin", "10.0.0.9", Outcome::Unanswered, 52);
    ASSERT_TRUE(failOnce(t, "admin", "10.0.0.5", 52));
    EXPECT_FALSE(t.Admit("admin", "10.0.0.5", 52));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(failOnce(t, "other", "10.0.0.9", 52)) << i;
    EXPECT_FALSE(t.Admit("other", "10.0.0.9", 52));

    // Failures 900 seconds old count no more, even a lock-out's once over.
    for (int i = 0; i < 10; ++i) failOnce(t, "guest", "10.0.0.8", 100 + i * 40);
    EXPECT_FALSE(t.Admit("guest", "10.0.0.8", 500));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(failOnce(t, "guest", "10.0.0.8", 2000)) << i;
}

// A stranger's failures never refuse an address that has none; the
// account's failures from everywhere slow down the addresses that failed.
TEST(LoginThrottle, FailuresCountWhereTheyComeFrom) {
    TempDir dir;
    const std::string lifts = dir.path() + "/lifts";
    KEST::LoginThrottle t(lifts, KEST::ThrottlePolicy());
    // 40 wrong logins of admin from one address, one a second.
    int failed = 0;
    for (time_t now = 0; now < 40; ++now) failed += failOnce(t, "admin", "203.0.113.5", now);
    EXPECT_EQ(failed, 10);
    EXPECT_TRUE(t.HasFailed("203.0.113.5", 40));
    EXPECT_FALSE(t.HasFailed("10.0.0.7", 40));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(t.Admit("admin", "10.0.0.7", 41 + i)) << i;
        t.Done("admin", "10.0.0.7", Outcome::Succeeded, 41 + i);
    }

    // Five more addresses fail once each: none is slowed on its own, but
    // the account now has more failures than are free, so an address that
    // failed waits while a clean one does not.
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(failOnce(t, "admin", "198.51.100." + std::to_string(i), 1000)) << i;
    EXPECT_FALSE(t.Admit("admin", "198.51.100.1", 1000));
    EXPECT_TRUE(t.Admit("admin", "198.51.100.9", 1000));
    t.Done("admin", "198.51.100.9", Outcome::Unanswered, 1000);
    EXPECT_TRUE(t.Admit("admin", "198.51.100.1", 1030));
    t.Done("admin", "198.51.100.1", Outcome::Unanswered, 1030);
    // Another account from those addresses is not slowed by admin's.
    EXPECT_TRUE(t.Admit("guest", "198.51.100.2", 1000));
    t.Done("guest", "198.51.100.2", Outcome::Unanswered, 1000);

    // IPv6 addresses count by their /64, and a lift of any address of it
    // lifts it.
    for (int i = 0; i < 10; ++i) failOnce(t, "admin", "2001:db8:1:2::/64", 2000 + 40 * i);
    EXPECT_FALSE(t.Admit("admin", "2001:db8:1:2::/64", 2400));
    ASSERT_TRUE(KEST::LoginThrottle::Lift(lifts, "address:2001:db8:1:2::77", 2401));
    EXPECT_TRUE(t.Admit("admin", "2001:db8:1:2::/64", 2401));
}

// An administrator who logged in from an address before keeps logging in
// from it during a flood of guesses at its account, even after a typo; its
// own counters still hold, and the exemption runs out.
TEST(LoginThrottle, AnAddressThatLoggedInLatelyIsSparedTheAccountSlowdown) {
    TempDir dir;
    const time_t day = 24 * 3600;
    for (const time_t later : {time_t(0), 31 * day}) {
        SCOPED_TRACE(later);
        KEST::LoginThrottle t(dir.path() + "/lifts", KEST::ThrottlePolicy());
        ASSERT_TRUE(t.Admit("admin", "10.0.0.7", 0));
        t.Done("admin", "10.0.0.7", Outcome::Succeeded, 0);
        const time_t now = 1000 + later;
        for (int i = 1; i <= 20; ++i)
            ASSERT_TRUE(failOnce(t, "admin", "198.51.100." + std::to_string(i), now)) << i;
        ASSERT_TRUE(failOnce(t, "admin", "10.0.0.7", now + 1));  // the typo
        EXPECT_FALSE(t.Admit("admin", "198.51.100.1", now + 2));
        EXPECT_EQ(t.Admit("admin", "10.0.0.7", now + 2), later == 0);
    }

    KEST::LoginThrottle t(dir.path() + "/lifts", KEST::ThrottlePolicy());
    ASSERT_TRUE(t.Admit("admin", "10.0.0.7", 0));
    t.Done("admin", "10.0.0.7", Outcome::Succeeded, 0);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(failOnce(t, "admin", "10.0.0.7", 100 + 40 * i)) << i;
    EXPECT_FALSE(t.Admit("admin", "10.0.0.7", 600));
}

// Which waiting call or login takes a free slot: 4 call slots, 2 login slots.
TEST(WorkerSlots, AFreeSlotGoesToTheAddressRunningFewest) {
    using KEST::SlotClaim;
    auto call = [](const char *share, uint64_t order = 0) {
        return SlotClaim{share, false, false, order};
    };
    auto login = [](const char *share, bool failed, uint64_t order = 0) {
        return SlotClaim{share, true, failed, order};
    };
    struct Case {
        const char *what;
        std::vector<SlotClaim> running, waiting;
        int next;
    } cases[] = {
        {"alone, an address runs up to half the slots", {call("A")}, {call("A", 1)}, 0},
        {"alone, not beyond half", {call("A"), call("A")}, {call("A", 1)}, -1},
        {"no slot free", {call("A"), call("A"), call("B"), call("B")}, {call("C", 1)}, -1},
        {"an address running none goes before an older call of one running some",
         {call("A"), call("B")},
         {call("A", 1), call("B", 2), call("C", 3)},
         2},
        {"the share shrinks while others wait: two addresses holding their fair share leave "
         "the next slot to a third",
         {call("A"), call("A"), call("B")},
         {call("A", 1), call("B", 2), call("C", 3), call("D", 4), call("E", 5)},
         2},
        {"of addresses running as many, the first come",
         {call("A")},
         {call("C", 7), call("B", 3)},
         1},
        {"logins have slots of their own",
         {login("X", false), login("Y", false)},
         {login("Z", false, 1), call("A", 2)},
         1},
        {"a login from an address that failed waits behind a clean one",
         {},
         {login("X", true, 1), login("Y", false, 2)},
         1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KEST::NextToStart(c.running, c.waiting, 2, 4), c.next) << c.what;

    // A flood of slow calls from 30 addresses holding all 32 slots: once one
    // ends, a clean caller's call runs next, however long the others waited.
    std::vector<SlotClaim> running, waiting;
    for (int i = 0; i < 31; ++i) running.push_back(call(("F" + std::to_string(i % 30)).c_str()));
    for (int i = 0; i < 300; ++i)
        waiting.push_back(call(("F" + std::to_string(i % 30)).c_str(), i));
    waiting.push_back(call("clean", 1000));
    EXPECT_EQ(KEST::NextToStart(running, waiting, 2, 32), 300);
}

}  // namespace
