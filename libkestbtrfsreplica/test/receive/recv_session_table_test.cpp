// The daemon's table with real descriptors and processes: a connection's
// time to show its token starts with its session, not with its wait for one,
// and a connection that speaks while it waits takes the place of a session
// that never said a word.
#include "receive/recv_session_table.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "json_ext.h"

namespace {

using KestBtrfsReplica::RecvRoomLimits;
using KestBtrfsReplica::RecvSessionTable;
using KestBtrfsReplica::RecvTimes;

// One session at a time, two without a token per address, eight held per
// address, eight waiting.
const RecvRoomLimits kOneSession = {1, 2, 8, 8};

// A token map in a directory of its own: tokens handed to callers.
struct TokenMap {
    std::string dir = "/tmp/expected_senders_XXXXXX";
    std::string path;
    int next = 1;
    Json::Value map{Json::objectValue};

    TokenMap() {
        EXPECT_NE(mkdtemp(&dir[0]), nullptr);
        path = dir + "/map";
    }
    ~TokenMap() {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // A token issued to caller issuedAgo seconds ago, unused; handed out
    // again handedAgo seconds ago when not negative.
    void hand(const std::string &caller, long issuedAgo, long handedAgo = -1) {
        char token[40];
        snprintf(token, sizeof token, "11111111-1111-4111-8111-%012d", next++);
        Json::Value &e = map[token];
        e["lock"] = "no";
        e["recv_path"] = "/volume1/dst";
        e["time"] = Json::Int64(time(nullptr) - issuedAgo);
        e["issued_to"] = caller;
        if (handedAgo >= 0) e["issued_at"] = Json::Int64(time(nullptr) - handedAgo);
        write();
    }
    void clear() {
        map = Json::Value(Json::objectValue);
        write();
    }
    // Replaced whole, as the engine writes it.
    void write() {
        const std::string tmp = path + ".new";
        std::ofstream(tmp) << JsonExt::toString(map);
        ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
    }
};

struct TableFixture : ::testing::Test {
    RecvSessionTable table{kOneSession};
    std::vector<int> peers;
    std::vector<pid_t> sessions;
    // The seconds each started session got to show its token.
    std::map<uint64_t, unsigned> clocks;

    void SetUp() override { table.setTimes({30, 2, 120, 60}); }
    void TearDown() override {
        for (pid_t pid : sessions) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : peers) close(fd);
    }

    // A connection from address; its peer's end stays with the fixture.
    int connect(const std::string &address) { return connect(table, address); }
    int connect(RecvSessionTable &table, const std::string &address, bool reservedPort = false) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        table.arrive(pair[0], address, reservedPort);
        peers.push_back(pair[1]);
        return pair[1];
    }

    // Starts what settle gives as a session process that stays, and tells
    // the table, when asked, that it took a command.
    std::vector<uint64_t> settleAndStart(bool speaks) { return settleAndStart(table, speaks); }
    std::vector<uint64_t> settleAndStart(RecvSessionTable &table, bool speaks) {
        const std::vector<uint64_t> started = table.settle();
        for (uint64_t serial : started) {
            clocks[serial] = table.tokenSecondsOf(serial);
            const int fd = table.takeConnection(serial);
            table.prepare();
            // The session has told what it tells before the test goes on.
            int told[2];
            EXPECT_EQ(pipe(told), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                int end = table.takeSessionEnd();
                if (speaks) RecvSessionTable::reportSpoke(end);
                close(told[1]);
                pause();
                _exit(0);
            }
            close(told[1]);
            char byte;
            EXPECT_EQ(read(told[0], &byte, 1), 0);
            close(told[0]);
            close(fd);
            table.started(serial, pid);
            sessions.push_back(pid);
        }
        return started;
    }

    // Past the short clock (2 s) of room's sessions: those on it are cut off
    // and their ends taken in.
    void outlastShortClocks(RecvSessionTable &room) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        EXPECT_TRUE(settleAndStart(room, false).empty());
        for (int i = 0; i < 3; ++i) {
            std::vector<struct pollfd> fds;
            room.addPollFds(fds);
            poll(fds.data(), fds.size(), 2000);
            room.service(fds, 0);
        }
    }

    // One round of the daemon's loop over the table alone.
    void serve(int timeoutMs) {
        std::vector<struct pollfd> fds;
        table.addPollFds(fds);
        poll(fds.data(), fds.size(), timeoutMs);
        table.service(fds, 0);
    }
};

TEST_F(TableFixture, TheTokenClockStartsWithTheSessionNotWithTheWait) {
    table.setTimes({30, 5, 120, 60});
    connect("10.0.0.1");
    // Waiting, it has its wait (30 s), not its token's time (5 s).
    EXPECT_GT(table.msToNextDeadline(), 20000);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(settleAndStart(false).size(), 1u);
    // Counted from accept, at most two seconds would be left.
    const int left = table.msToNextDeadline();
    EXPECT_GT(left, 3500);
    EXPECT_LE(left, 5000);
}

TEST_F(TableFixture, AConnectionThatSpeaksTakesTheSilentSessionsPlace) {
    connect("10.0.0.1");
    ASSERT_EQ(settleAndStart(false).size(), 1u);
    connect("10.0.0.2");
    EXPECT_TRUE(settleAndStart(false).empty()) << "a silent newcomer waits";
    const int sender = connect("10.0.0.3");
    ASSERT_EQ(write(sender, "v", 1), 1);
    serve(2000);
    const std::vector<uint64_t> started = settleAndStart(true);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], 3u) << "the connection that spoke, ahead of the older silent one";
    // The silent session was cut off: its end is seen, and the session that
    // spoke keeps its place against the next speaker.
    serve(5000);
    const int next = connect("10.0.0.4");
    ASSERT_EQ(write(next, "v", 1), 1);
    serve(2000);
    EXPECT_TRUE(settleAndStart(true).empty());
}

TEST_F(TableFixture, AWaitingConnectionClosesAtTheEndOfItsWait) {
    table.setTimes({1, 30, 120, 60});
    connect("10.0.0.1");
    ASSERT_EQ(settleAndStart(false).size(), 1u);
    const int waiting = connect("10.0.0.2");
    EXPECT_TRUE(settleAndStart(false).empty());
    EXPECT_LE(table.msToNextDeadline(), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(settleAndStart(false).empty());
    char c;
    EXPECT_EQ(read(waiting, &c, 1), 0) << "closed by the table";
    // The session, with 30 s to show its token, stays.
    EXPECT_GT(table.msToNextDeadline(), 20000);
}

// The token map names the web API callers a sender comes from: a
// connection from there takes a stranger's place even when the stranger
// spoke, and the map is read again when it changes.
TEST_F(TableFixture, AConnectionFromACallerIssuedATokenTakesAStrangersPlace) {
    TokenMap tokens;
    tokens.hand("192.0.2.50", 0);
    table.expectSendersFrom(tokens.path);
    const int stranger = connect("10.0.0.1");
    ASSERT_EQ(write(stranger, "v", 1), 1);
    serve(2000);
    ASSERT_EQ(settleAndStart(true).size(), 1u);
    connect("192.0.2.9");
    EXPECT_TRUE(settleAndStart(false).empty()) << "not the caller the map names: it waits";
    tokens.clear();
    // Handed out as the connection came (the two stamps in whole seconds).
    tokens.hand("192.0.2.9", 0);
    const std::vector<uint64_t> started = settleAndStart(false);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], 2u);
    // The stranger that spoke was cut off; the expected sender's session,
    // silent so far, keeps its place against the next stranger that speaks.
    serve(5000);
    const int next = connect("10.0.0.4");
    ASSERT_EQ(write(next, "v", 1), 1);
    serve(2000);
    EXPECT_TRUE(settleAndStart(true).empty());
}

// A sender on a slow link calls the web API for tens of seconds between its
// connect and its token: its session has until its token's expiry (within
// the expected sender's own bound), a stranger's its short clock. Each
// token is one sender's: of N+1 connections from an address holding N
// tokens, one runs on a stranger's clock, and so does a connection that
// came before the token was handed out.
TEST_F(TableFixture, AnExpectedSenderHasUntilItsTokensExpiryOneSessionPerToken) {
    RecvSessionTable room{{8, 4, 8, 8}};
    room.setTimes({30, 2, 100, 3600});
    TokenMap tokens;
    room.expectSendersFrom(tokens.path);
    const uint64_t early = 1;
    connect(room, "192.0.2.9");
    // Handed out two seconds after that connection came: it is no sender of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    tokens.hand("192.0.2.9", 0);
    // Issued 40 s ago and handed out again now: 81 s of its life left,
    // within the bound of 100.
    tokens.hand("192.0.2.9", 40, 0);
    for (int i = 0; i < 3; ++i) connect(room, "192.0.2.9");
    connect(room, "10.0.0.1");
    const std::vector<uint64_t> started = settleAndStart(room, false);
    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(clocks[early], 2u) << "came before the tokens";
    unsigned longClocks = 0;
    for (uint64_t serial = 2; serial <= 4; ++serial) {
        if (clocks[serial] > 2) {
            ++longClocks;
            EXPECT_GE(clocks[serial], 79u) << "until its token's expiry";
            EXPECT_LE(clocks[serial], 100u) << "within the expected sender's bound";
        }
    }
    EXPECT_EQ(longClocks, 2u) << "one per token";
    EXPECT_EQ(clocks[5], 2u) << "a stranger";
    // The strangers go at their deadline, the two expected senders stay.
    EXPECT_LE(room.msToNextDeadline(), 2000);
    outlastShortClocks(room);
    EXPECT_GT(room.msToNextDeadline(), 70000) << "only the expected senders are left";
    // A token shown and locked is no one else's: a newcomer from the address
    // gets a stranger's clock while the other token is held by a session.
    Json::Value &first = tokens.map["11111111-1111-4111-8111-000000000001"];
    first["lock"] = "yes";
    tokens.write();
    connect(room, "192.0.2.9");
    const std::vector<uint64_t> late = settleAndStart(room, false);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(clocks[late[0]], 2u);
}

// A token that keeps a resume point never expires: the expected sender's
// own bound holds its session.
TEST_F(TableFixture, AResumableTokensSenderHasTheExpectedSendersBound) {
    TokenMap tokens;
    tokens.hand("192.0.2.9", 5000);
    tokens.map["11111111-1111-4111-8111-000000000001"]["recv_backup_path"] = "/volume1/x";
    tokens.write();
    table.setTimes({30, 2, 45, 60});
    table.expectSendersFrom(tokens.path);
    connect("192.0.2.9");
    ASSERT_EQ(settleAndStart(false).size(), 1u);
    EXPECT_EQ(clocks[1], 45u);
    const int left = table.msToNextDeadline();
    EXPECT_GT(left, 40000);
    EXPECT_LE(left, 45000);
}

// Any user of the sender's unit may connect after the sender was handed its
// token and before the sender connects, as often as it likes; only a
// privileged process from a reserved port, as the sender does. Such a
// connection takes the token's clock from the session that took it first,
// and the place of a stranger of its own address when the address is at
// its share; the session that lost the token goes at a stranger's deadline
// from its start.
TEST_F(TableFixture, TheSendersReservedPortTakesItsTokenFromAnyOtherUsersSession) {
    RecvSessionTable room{{8, 2, 8, 8}};
    room.setTimes({30, 2, 100, 3600});
    TokenMap tokens;
    room.expectSendersFrom(tokens.path);
    tokens.hand("192.0.2.9", 0);
    connect(room, "192.0.2.9");
    connect(room, "192.0.2.9");
    ASSERT_EQ(settleAndStart(room, false).size(), 2u);
    EXPECT_GT(clocks[1], 2u) << "the first after the hand-out took the token";
    EXPECT_EQ(clocks[2], 2u);
    connect(room, "192.0.2.9", true);
    const std::vector<uint64_t> started = settleAndStart(room, false);
    ASSERT_EQ(started, std::vector<uint64_t>{3}) << "the sender's connection is served";
    EXPECT_GE(clocks[3], 99u);
    // The other user's sessions go at their short clock; the sender's stays.
    outlastShortClocks(room);
    EXPECT_GT(room.msToNextDeadline(), 90000) << "only the sender's session is left";
}

}  // namespace
