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
#include <string>
#include <thread>
#include <vector>

namespace {

using KestBtrfsReplica::RecvRoomLimits;
using KestBtrfsReplica::RecvSessionTable;
using KestBtrfsReplica::RecvTimes;

// One session at a time, two without a token per address, eight held per
// address, eight waiting.
const RecvRoomLimits kOneSession = {1, 2, 8, 8};

struct TableFixture : ::testing::Test {
    RecvSessionTable table{kOneSession};
    std::vector<int> peers;
    std::vector<pid_t> sessions;

    void SetUp() override { table.setTimes({30, 2, 60}); }
    void TearDown() override {
        for (pid_t pid : sessions) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : peers) close(fd);
    }

    // A connection from address; its peer's end stays with the fixture.
    int connect(const std::string &address) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        table.arrive(pair[0], address);
        peers.push_back(pair[1]);
        return pair[1];
    }

    // Starts what settle gives as a session process that stays, and tells
    // the table, when asked, that it took a command.
    std::vector<uint64_t> settleAndStart(bool speaks) {
        const std::vector<uint64_t> started = table.settle();
        for (uint64_t serial : started) {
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

    // One round of the daemon's loop over the table alone.
    void serve(int timeoutMs) {
        std::vector<struct pollfd> fds;
        table.addPollFds(fds);
        poll(fds.data(), fds.size(), timeoutMs);
        table.service(fds, 0);
    }
};

TEST_F(TableFixture, TheTokenClockStartsWithTheSessionNotWithTheWait) {
    table.setTimes({30, 5, 60});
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
    table.setTimes({1, 30, 60});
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
    char dir[] = "/tmp/expected_senders_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string map = std::string(dir) + "/map";
    auto writeMap = [&](const std::string &caller) {
        const std::string tmp = map + ".new";
        std::ofstream(tmp) << "{\"11111111-1111-4111-8111-111111111111\": {\"lock\": \"no\", "
                              "\"recv_path\": \"/volume1/dst\", \"time\": "
                           << time(nullptr) << ", \"issued_to\": \"" << caller << "\"}}";
        ASSERT_EQ(rename(tmp.c_str(), map.c_str()), 0);
    };
    writeMap("192.0.2.50");
    table.expectSendersFrom(map);
    const int stranger = connect("10.0.0.1");
    ASSERT_EQ(write(stranger, "v", 1), 1);
    serve(2000);
    ASSERT_EQ(settleAndStart(true).size(), 1u);
    connect("192.0.2.9");
    EXPECT_TRUE(settleAndStart(false).empty()) << "not the caller the map names: it waits";
    writeMap("192.0.2.9");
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
    unlink(map.c_str());
    rmdir(dir);
}

}  // namespace
