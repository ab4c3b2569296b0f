// The snapshot sender against a scripted receiver, inside a unit: real
// snapshots on btrfs, a real send process forked as the engine forks it, and
// a /sbin/btrfs that records how it was called and runs the stock send.
#include "send/snap_send.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestbtrfsreplica/btrfs_replica_def.h"
#include "kestbtrfsreplica/sync_status.h"
#include "state/engine_paths.h"
#include "support/in_unit.h"
#include "transport/replica_codec.h"
#include "transport/socket_pair.h"

namespace {

using namespace KestBtrfsReplica;
using TidewellTest::runCommand;

const char kSnapDir[] = "/volume1/@sharesnap/share";
const char kCalls[] = "/tmp/btrfs-calls";

std::string snap(const std::string &name) { return std::string(kSnapDir) + "/" + name; }

std::string tokenNo(int n) {
    char text[40];
    snprintf(text, sizeof(text), "5e7d0c1a-0000-4000-8000-%012d", n);
    return text;
}

bool sh(const std::string &script) {
    TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script;
    return r.status == 0;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A /sbin/btrfs that logs its arguments, runs the stock send without the
// options stock btrfs lacks, fails after its output when told to, and
// answers the size estimate with a fixed size.
void installRecordingBtrfs() {
    ASSERT_TRUE(sh(R"(cat > /usr/sbin/btrfs <<'EOF'
#!/bin/bash
echo "$*" >> /tmp/btrfs-calls
case "$1" in
send-size) echo "About:777"; echo "About:123456"; exit 0 ;;
send)
    shift; args=()
    while [ $# -gt 0 ]; do
        case "$1" in -e) shift ;; -k) shift 2 ;; *) args+=("$1"); shift ;; esac
    done
    /usr/bin/btrfs send -q "${args[@]}"; rc=$?
    [ -e /tmp/btrfs-send-fails ] && exit 3
    exit $rc ;;
*) exec /usr/bin/btrfs "$@" ;;
esac
EOF
chmod 0755 /usr/sbin/btrfs)"));
}

// Read-only snapshots P, A, B, C of a share, each changing the last (B
// holds a reflinked copy), and "big", large enough that a send is still
// streaming when the receiver reacts to its first block.
void makeSnapshots() {
    ASSERT_TRUE(sh(std::string(R"(
        b=/usr/bin/btrfs; d=)") +
                   kSnapDir + R"(
        $b -q subvolume create /volume1/share
        mkdir -p $d
        head -c 300000 /dev/urandom > /volume1/share/one
        $b -q subvolume snapshot -r /volume1/share $d/P
        echo two > /volume1/share/two
        $b -q subvolume snapshot -r /volume1/share $d/A
        cp --reflink=always /volume1/share/one /volume1/share/one-copy
        $b -q subvolume snapshot -r /volume1/share $d/B
        rm /volume1/share/two; echo three > /volume1/share/three
        $b -q subvolume snapshot -r /volume1/share $d/C
        head -c 24000000 /dev/urandom > /volume1/share/big
        $b -q subvolume snapshot -r /volume1/share $d/big)"));
}

struct Command {
    uint32_t cmd;
    uint32_t seq;
    std::string payload;  // text up to the first NUL; empty for CMD_SEND
};

// The receiving end, scripted: answers every command as a well-behaved
// receiver of the given version does unless a hook says otherwise, and
// keeps what it was sent.
class ScriptedReceiver {
public:
    uint32_t version = SNAP_REPLICA_VERSION;
    uint32_t count = 0;  // resume count answered to CMD_COUNT
    uint32_t stopAnswer = 0;
    uint32_t testConnectAnswer = 0;
    pid_t senderPid = -1;
    // Called for every block; false ends the session at once.
    std::function<bool(ScriptedReceiver &, uint32_t seq)> onBlock;
    // Answer to CMD_UPDATE; the default is success.
    std::function<void(ScriptedReceiver &)> onUpdate;

    std::vector<Command> commands;               // all but CMD_SEND
    std::map<std::string, std::string> streams;  // stream bytes per CMD_NAME
    int sessionEnd = -1;  // 0 after CMD_END or CMD_STOP, else the failing code
    bool tls = false;

    explicit ScriptedReceiver(std::unique_ptr<TCPSocket> conn) : conn_(std::move(conn)) {}

    bool ack(uint32_t cmd, uint32_t seq, uint32_t result) {
        const ReplicaCodec::Wire wire = ReplicaCodec::encodeAck({cmd, seq, result});
        return conn_->sendMessage(wire.bytes, sizeof(wire.bytes)) == 0;
    }
    void close() { conn_.reset(); }
    // Reads until the sender ends the connection.
    void waitForEnd() {
        char byte;
        while (conn_->receiveMessage(&byte, 1) == 0) {
        }
    }

    void run() {
        std::vector<char> buf(SNAP_REPLICA_MAX_PAYLOAD + 1);
        std::string name;
        uint32_t expected = 0;
        for (;;) {
            ReplicaCodec::Wire wire;
            ReplicaCmdHeader header = {};
            int ret = conn_->receiveMessage(wire.bytes, sizeof(wire.bytes));
            if (ret == 0) {
                header = ReplicaCodec::decodeHeader(wire.bytes);
                if (header.len > SNAP_REPLICA_MAX_PAYLOAD) ret = 25;
            }
            if (ret == 0) ret = conn_->receiveMessage(buf.data(), header.len);
            if (ret != 0) {
                sessionEnd = ret;
                return;
            }
            if (header.cmd == CMD_SEND) {
                if (header.seq != expected++) {
                    sessionEnd = 99;
                    return;
                }
                streams[name].append(buf.data(), header.len);
                if (onBlock && !onBlock(*this, header.seq)) return;
                continue;
            }
            buf[header.len] = '\0';
            commands.push_back({header.cmd, header.seq, std::string(buf.data())});
            const std::string text = buf.data();
            switch (header.cmd) {
                case CMD_VERSION:
                    ack(CMD_VERSION, 0, version);
                    break;
                case CMD_SSL:
                    ack(CMD_SSL, 0, 0);
                    tls = text == "4352";
                    if (tls && !(conn_->sslServerInit() && conn_->sslServerStart())) {
                        sessionEnd = 27;
                        return;
                    }
                    break;
                case CMD_NAME:
                    name = text;
                    expected = 0;
                    ack(CMD_NAME, 0, 0);
                    break;
                case CMD_COUNT:
                    ack(CMD_COUNT, count, 0);
                    break;
                case CMD_UPDATE:
                    if (onUpdate) {
                        onUpdate(*this);
                        return;
                    }
                    ack(CMD_UPDATE, 0, 0);
                    break;
                case CMD_TEST_CONNECT:
                    ack(CMD_TEST_CONNECT, 0, testConnectAnswer);
                    sessionEnd = 0;
                    return;
                case CMD_STOP:
                    ack(CMD_STOP, 0, stopAnswer);
                    sessionEnd = 0;
                    return;
                case CMD_END:
                    ack(CMD_END, 0, 0);
                    sessionEnd = 0;
                    return;
                default:
                    ack(header.cmd, 0, 0);
                    break;
            }
        }
    }

    // The non-stream commands as "CMD payload" lines.
    std::vector<std::string> transcript() const {
        static const std::map<uint32_t, std::string> names = {
            {CMD_STOP, "STOP"},       {CMD_COUNT, "COUNT"},   {CMD_SSL, "SSL"},
            {CMD_VERSION, "VERSION"}, {CMD_TOKEN, "TOKEN"},   {CMD_LOCK, "LOCK"},
            {CMD_NAME, "NAME"},       {CMD_UPDATE, "UPDATE"}, {CMD_END, "END"}};
        std::vector<std::string> out;
        for (const Command &c : commands) {
            auto it = names.find(c.cmd);
            std::string line = it == names.end() ? std::to_string(c.cmd) : it->second;
            if (!c.payload.empty()) line += " " + c.payload;
            out.push_back(line);
        }
        return out;
    }

private:
    std::unique_ptr<TCPSocket> conn_;
};

struct Status {
    int state = -1, errcode = -1, pid = 0;
    uint64_t synced = 0, total = 0;
};

Status statusOf(const std::string &token) {
    Status s;
    SyncStatus status(token);
    EXPECT_TRUE(status.getStateAndProgress(s.state, s.errcode, s.synced, s.total));
    EXPECT_TRUE(status.getPid(s.pid));
    return s;
}

int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Ignores a signal for its lifetime, then puts back what was there.
class IgnoredSignal {
public:
    explicit IgnoredSignal(int sig) : sig_(sig), old_(signal(sig, SIG_IGN)) {}
    ~IgnoredSignal() { signal(sig_, old_); }
    IgnoredSignal(const IgnoredSignal &) = delete;
    IgnoredSignal &operator=(const IgnoredSignal &) = delete;

private:
    int sig_;
    sighandler_t old_;
};

struct SendJob {
    std::string token;
    std::vector<std::string> snapshots;
    std::string parent;
    std::vector<std::string> clones;
    bool tls = false;
    Json::Value meta;
};

struct SendOutcome {
    int result = -1;
    std::unique_ptr<ScriptedReceiver> rx;
};

// Prepares a sender, forks the send process and, as the engine does, drops
// the parent's copy of the sender and its connection right away. The
// receiver then runs its script; the result is the send's. `pin` is the
// receive certificate that the receiver's unit named ("" for none).
SendOutcome runSend(const SendJob &job,
                    const std::function<void(ScriptedReceiver &)> &script = nullptr,
                    const std::string &pin = "") {
    SendOutcome out;
    TransportTest::Listener listener;
    EXPECT_TRUE(listener.ok);
    auto sender = std::make_unique<SnapSender>();
    sender->pinReceiver(pin);
    const int prepared = sender->prepareToSend(job.token, "127.0.0.1", listener.port, job.tls);
    EXPECT_EQ(prepared, 0);
    if (prepared != 0) return out;
    const pid_t pid = fork();
    if (pid == 0) {
        sender->setSnapMeta(job.meta);
        _exit(sender->sendSnapshot(job.token, job.snapshots, job.parent, job.clones));
    }
    sender.reset();
    // A receiver daemon ignores SIGPIPE; so does this one, which may still
    // write (a TLS session ticket) after a sender that refused it has gone.
    const IgnoredSignal noPipe(SIGPIPE);
    out.rx = std::make_unique<ScriptedReceiver>(listener.accept());
    out.rx->senderPid = pid;
    if (script) script(*out.rx);
    out.rx->run();
    out.rx->close();
    out.result = waitExit(pid);
    return out;
}

class SnapSenderTest : public testing::Test {
protected:
    void SetUp() override {
        if (!TidewellTest::insideUnit()) return;
        installRecordingBtrfs();
        makeSnapshots();
        unlink(kCalls);
        SnapSender::gblPaused = 0;
        SnapSender::gblStopped = 0;
    }
};

TEST_F(SnapSenderTest, ChainSendsEachSnapshotAgainstThePreviousWithEarlierParentsAsClones) {
    TIDEWELL_IN_UNIT("1G");
    struct Row {
        const char *label;
        bool tls;
        uint32_t version;
        std::vector<std::string> handshake;
    };
    const std::string token = tokenNo(1);
    const std::vector<Row> rows = {
        {"plain", false, 65283, {"VERSION 65283", "SSL 4353", "TOKEN " + token}},
        {"tls", true, 65283, {"VERSION 65283", "SSL 4352", "TOKEN " + token}},
        // An answer of 1 is an old receiver: no TLS choice, no resume count.
        {"old receiver", false, 1, {"VERSION 65283", "TOKEN " + token}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        SyncStatus::cleanFile(token);
        unlink(kCalls);
        SendJob job{token, {snap("A"), snap("B"), snap("C")}, snap("P"), {}, row.tls, {}};
        job.meta["B"]["desc"] = "second";
        job.meta["B"]["taken_at"] = "1700000000";
        SendOutcome out = runSend(job, [&](ScriptedReceiver &r) { r.version = row.version; });
        EXPECT_EQ(out.result, 0);
        ASSERT_NE(out.rx, nullptr);
        ScriptedReceiver *rx = out.rx.get();
        EXPECT_EQ(rx->tls, row.tls);
        std::vector<std::string> expected = row.handshake;
        expected.push_back("LOCK P");
        for (const char *name : {"A", "B", "C"}) {
            expected.push_back(std::string("NAME ") + name);
            if (row.version == 65283) expected.push_back("COUNT");
            if (std::string(name) == "B")
                expected.push_back("UPDATE desc=second\ntaken_at=1700000000\n");
            else
                expected.push_back("UPDATE");
            expected.push_back(std::string("LOCK ") + name);
        }
        expected.push_back("END");
        EXPECT_EQ(rx->transcript(), expected);

        // Each stream is the one stock btrfs makes for the same relation.
        EXPECT_EQ(readFile(kCalls), "send-size -p " + snap("P") + " " + snap("A") + " " +
                                        snap("B") + " " + snap("C") + "\n" + "send -e " +
                                        snap("A") + " -k 0 -p " + snap("P") + "\n" + "send -e " +
                                        snap("B") + " -k 0 -p " + snap("A") + " -c " + snap("P") +
                                        "\n" + "send -e " + snap("C") + " -k 0 -p " + snap("B") +
                                        " -c " + snap("P") + " -c " + snap("A") + "\n");
        ASSERT_TRUE(sh("/usr/bin/btrfs send -q -p " + snap("A") + " -c " + snap("P") + " " +
                       snap("B") + " > /tmp/B.stream"));
        EXPECT_TRUE(rx->streams["B"] == readFile("/tmp/B.stream"));

        const Status s = statusOf(token);
        EXPECT_EQ(s.state, 5);
        EXPECT_EQ(s.errcode, 0);
        EXPECT_EQ(s.pid, -1);
        EXPECT_EQ(s.total, 123456u);  // the last "About:" line of the estimate
        // Finished, it shows all of its total synced (here the stand-in
        // estimate is larger than the streams).
        uint64_t streamed = 0;
        for (const auto &named : rx->streams) streamed += named.second.size();
        EXPECT_LT(streamed, s.total);
        EXPECT_EQ(s.synced, s.total);
    }
}

// A send that asked for TLS never falls back to clear: a receiver that
// answers the oldest version (no TLS) gets neither the token nor a byte of
// the snapshot, and the send fails as a handshake that could not be made.
TEST_F(SnapSenderTest, AnEncryptedSendToAReceiverWithoutTlsSendsNothingInClear) {
    TIDEWELL_IN_UNIT("1G");
    const std::string token = tokenNo(9);
    for (uint32_t version : {1u, 65281u}) {
        SCOPED_TRACE(version);
        SyncStatus::cleanFile(token);
        SendJob job{token, {snap("A")}, snap("P"), {}, true, {}};
        SendOutcome out = runSend(job, [&](ScriptedReceiver &r) { r.version = version; });
        EXPECT_EQ(out.result, 29);
        ASSERT_NE(out.rx, nullptr);
        EXPECT_EQ(out.rx->transcript(), std::vector<std::string>{"VERSION 65283"});
        EXPECT_TRUE(out.rx->streams.empty());
        const Status s = statusOf(token);
        EXPECT_EQ(s.state, 2);
        EXPECT_EQ(s.errcode, 29);
    }
}

// A send in TLS goes on only with the receiver its unit named: the named
// certificate passes, any other stops the send right after the handshake,
// before the token; a unit that named none (an older build) is reached.
TEST_F(SnapSenderTest, ATlsSendGoesOnOnlyWithTheCertificateItsUnitNamed) {
    TIDEWELL_IN_UNIT("1G");
    const std::string token = tokenNo(10);
    const std::string named = SSLTransmission::ReceiveCertFingerprint();
    ASSERT_EQ(named.size(), 64u);
    struct Row {
        std::string pin;
        int result;
    } rows[] = {{named, 0}, {std::string(64, '0'), 29}, {"", 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pin);
        SyncStatus::cleanFile(token);
        SendOutcome out = runSend({token, {snap("A")}, snap("P"), {}, true, {}}, nullptr, row.pin);
        EXPECT_EQ(out.result, row.result);
        ASSERT_NE(out.rx, nullptr);
        const std::vector<std::string> said = out.rx->transcript();
        ASSERT_GE(said.size(), 2u);
        EXPECT_EQ(said[1], "SSL 4352");
        if (row.result == 0) {
            ASSERT_GE(said.size(), 3u);
            EXPECT_EQ(said[2], "TOKEN " + token);
        } else {
            EXPECT_EQ(said.size(), 2u) << "commands past the handshake";
            EXPECT_TRUE(out.rx->streams.empty());
        }
    }
}

TEST_F(SnapSenderTest, ResumeCountReachesTheSendAndAResumedSendKeepsItsTotal) {
    TIDEWELL_IN_UNIT("1G");
    const std::string token = tokenNo(2);
    {
        SyncStatus status(token);
        ASSERT_TRUE(status.setTotalSize(static_cast<uint64_t>(5000)));
    }
    SendJob job{token, {snap("B")}, snap("A"), {snap("P")}, false, {}};
    EXPECT_EQ(runSend(job, [](ScriptedReceiver &r) { r.count = 7; }).result, 0);
    EXPECT_EQ(readFile(kCalls),
              "send -e " + snap("B") + " -k 7 -p " + snap("A") + " -c " + snap("P") + "\n");
    EXPECT_EQ(statusOf(token).total, 5000u);
}

// How a send ends when it is interrupted or the receiver fails under it.
TEST_F(SnapSenderTest, InterruptionsAndFailuresEndWithTheirResultAndState) {
    // Any of the codes of a broken connection.
    constexpr int kLostLink = -5;
    TIDEWELL_IN_UNIT("1G");
    struct Row {
        const char *label;
        std::function<void(ScriptedReceiver &, const std::string &token)> script;
        int result, state, errcode;
        bool stopSent;
        int sessionEnd;  // what the receiver saw at the end
    };
    const std::vector<Row> rows = {
        {"pause",
         [](ScriptedReceiver &r, const std::string &token) {
             r.onBlock = [token](ScriptedReceiver &, uint32_t seq) {
                 if (seq == 0) {
                     EXPECT_EQ(SnapSender::pauseSend(token), 0);
                 }
                 return true;
             };
         },
         249, 4, 0, false, 5},
        {"stop answered with 1",
         [](ScriptedReceiver &r, const std::string &token) {
             r.stopAnswer = 1;
             r.onBlock = [token](ScriptedReceiver &, uint32_t seq) {
                 if (seq == 0) {
                     EXPECT_EQ(SnapSender::stopSend(token), 0);
                 }
                 return true;
             };
         },
         250, 3, 0, true, 0},
        {"stop and pause together pause",
         [](ScriptedReceiver &r, const std::string &) {
             // Both pending at once: delivered while the sender is stopped.
             r.onBlock = [](ScriptedReceiver &rx, uint32_t seq) {
                 if (seq == 0) {
                     int status = 0;
                     kill(rx.senderPid, SIGSTOP);
                     EXPECT_EQ(waitpid(rx.senderPid, &status, WUNTRACED), rx.senderPid);
                     kill(rx.senderPid, SIGUSR1);
                     kill(rx.senderPid, SIGTERM);
                     kill(rx.senderPid, SIGCONT);
                 }
                 return true;
             };
         },
         249, 4, 0, false, 5},
        {"a connection broken under the stream is a lost link, not a pause (its SIGPIPE "
         "included)",
         [](ScriptedReceiver &r, const std::string &) {
             r.onBlock = [](ScriptedReceiver &rx, uint32_t seq) {
                 if (seq < 2) return true;
                 kill(rx.senderPid, SIGPIPE);
                 rx.close();
                 return false;
             };
         },
         kLostLink, 2, kLostLink, false, -1},
        {"receiver out of space during the stream",
         [](ScriptedReceiver &r, const std::string &) {
             r.onBlock = [](ScriptedReceiver &rx, uint32_t seq) {
                 if (seq < 2) return true;
                 rx.ack(CMD_SEND, seq, 35);
                 rx.close();
                 return false;
             };
         },
         35, 2, 35, false, -1},
        {"receiver out of space met as the answer to the next command",
         [](ScriptedReceiver &r, const std::string &) {
             r.onUpdate = [](ScriptedReceiver &rx) {
                 rx.ack(CMD_SEND, 366, 35);
                 rx.close();
             };
         },
         35, 2, 35, false, -1},
    };
    int n = 10;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const std::string token = tokenNo(n++);
        SendJob job{token, {snap("big")}, "", {}, false, {}};
        SendOutcome out = runSend(job, [&](ScriptedReceiver &r) { row.script(r, token); });
        ScriptedReceiver *rx = out.rx.get();
        ASSERT_NE(rx, nullptr);
        const Status s = statusOf(token);
        if (row.result == kLostLink) {
            // Which of the network codes depends on where the break met the
            // sender: its write, or its read of the receiver's last word.
            EXPECT_TRUE(out.result == 5 || out.result == 36 || out.result == 37) << out.result;
            EXPECT_EQ(s.errcode, out.result);
        } else {
            EXPECT_EQ(out.result, row.result);
            EXPECT_EQ(s.errcode, row.errcode);
        }
        EXPECT_EQ(rx->sessionEnd, row.sessionEnd);
        EXPECT_EQ(s.state, row.state);
        EXPECT_EQ(s.pid, -1);
        const std::vector<std::string> lines = rx->transcript();
        const bool stopSent = !lines.empty() && lines.back() == "STOP " + token;
        EXPECT_EQ(stopSent, row.stopSent);
        // The stream stopped early, except where the receiver failed at its end.
        if (row.label !=
            std::string("receiver out of space met as the answer to the next command")) {
            EXPECT_LT(rx->streams["big"].size(), 24000000u);
        }
    }
}

TEST_F(SnapSenderTest, FailingBtrfsSendAndSilentReceiverGiveTheirCodes) {
    TIDEWELL_IN_UNIT("1G");
    ASSERT_TRUE(sh("touch /tmp/btrfs-send-fails"));
    const std::string failing = tokenNo(30);
    EXPECT_EQ(runSend({failing, {snap("A")}, snap("P"), {}, false, {}}).result, 6);
    Status s = statusOf(failing);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.errcode, 6);
    ASSERT_TRUE(sh("rm /tmp/btrfs-send-fails"));
    // A send that the engine ends before its stream began.
    EXPECT_EQ(SnapSender::stopSendWithErr(failing, 1038), 0);
    s = statusOf(failing);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.errcode, 1038);

    // A receiver that never answers: the configured receive time-out ends it.
    ASSERT_TRUE(
        sh("mkdir -p /usr/local/kestbtrfsreplica && echo 'snapshot_sender_timeout=1' > "
           "/usr/local/kestbtrfsreplica/snapreplica_server.config"));
    const std::string silent = tokenNo(31);
    const time_t begin = time(nullptr);
    EXPECT_EQ(runSend({silent, {snap("A")}, snap("P"), {}, false, {}},
                      [](ScriptedReceiver &r) {
                          r.onUpdate = [](ScriptedReceiver &rx) { rx.waitForEnd(); };
                      })
                  .result,
              37);
    // Far below the 60 s default, with room for a loaded machine.
    EXPECT_LT(time(nullptr) - begin, 30);
    s = statusOf(silent);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.errcode, 37);
}

pid_t sleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    return pid;
}

bool alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// A child that writes pid into token's status once a stop is seen waiting
// for one: its reads of the file come in two bursts, each followed by a
// quiet spell (the stop's pause between its looks). It exits 0 when it
// wrote so, 1 when it saw no such wait within half a minute.
pid_t pidWriterOnceAwaited(const std::string &token, pid_t pid) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 ||
        inotify_add_watch(watch, EnginePaths::statusFileOf(token).c_str(), IN_ACCESS) < 0)
        return -1;
    const pid_t writer = fork();
    if (writer != 0) {
        close(watch);
        return writer;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int bursts = 0;
    bool quiet = true;
    while (std::chrono::steady_clock::now() < until) {
        struct pollfd p = {watch, POLLIN, 0};
        const int n = poll(&p, 1, 200);
        if (n > 0) {
            char events[4096];
            if (read(watch, events, sizeof events) > 0 && quiet) ++bursts;
            quiet = false;
        } else if (n == 0) {
            quiet = true;
            if (bursts >= 2) {
                SyncStatus status(token);
                _exit(status.setPid(pid) ? 0 : 2);
            }
        }
    }
    _exit(1);
}

TEST_F(SnapSenderTest, KillSendProcSignalsOnlyTheRecordedLiveSender) {
    TIDEWELL_IN_UNIT("256M");
    // State 0: the pid arrives while the stop waits for it, and is
    // signalled. A writer that came too late for the stop's patience is a
    // missed moment, tried again.
    for (int attempt = 1;; ++attempt) {
        const std::string late = tokenNo(40 + 100 * attempt);
        {
            SyncStatus status(late);
            ASSERT_TRUE(status.setStatus(0, 0));
            ASSERT_TRUE(status.setPid(-1));
        }
        const pid_t target = sleeper();
        const pid_t writer = pidWriterOnceAwaited(late, target);
        ASSERT_GT(writer, 0);
        const int stopped = SnapSender::stopSend(late);
        const int wrote = waitExit(writer);
        if (stopped == 0 && wrote == 0) {
            EXPECT_EQ(waitExit(target), 1000 + SIGUSR1);
            break;
        }
        kill(target, SIGKILL);
        waitExit(target);
        ASSERT_LT(attempt, 3) << "the pid never arrived while the stop waited (stop " << stopped
                              << ", writer " << wrote << ")";
        std::cout << "the pid came after the stop gave up; again" << std::endl;
    }

    // State 0 and no pid ever: 1 after ten attempts.
    const std::string never = tokenNo(41);
    {
        SyncStatus status(never);
        ASSERT_TRUE(status.setStatus(0, 0));
        ASSERT_TRUE(status.setPid(-1));
    }
    EXPECT_EQ(SnapSender::pauseSend(never), 1);

    // A pid left behind by a send that died: the process now under that pid
    // started after the file last changed and is left alone.
    const std::string stale = tokenNo(42);
    const pid_t other = sleeper();
    {
        SyncStatus status(stale);
        ASSERT_TRUE(status.setStatus(1, 0));
        ASSERT_TRUE(status.setPid(other));
    }
    ASSERT_TRUE(sh("touch -d '-1 minute' /usr/local/kestbtrfsreplica/" + stale));
    EXPECT_EQ(SnapSender::stopSend(stale), 0);
    usleep(100 * 1000);
    EXPECT_TRUE(alive(other));

    // Ended sends and a running one without a pid are not signalled.
    for (int state : {1, 2, 3, 4, 5}) {
        const std::string token = tokenNo(50 + state);
        SyncStatus status(token);
        ASSERT_TRUE(status.setStatus(state, 0));
        ASSERT_TRUE(status.setPid(state == 1 ? -1 : other));
        EXPECT_EQ(SnapSender::stopSend(token), 0);
    }
    usleep(100 * 1000);
    EXPECT_TRUE(alive(other));
    kill(other, SIGKILL);
    waitExit(other);
}

TEST_F(SnapSenderTest, ConnectionTestAsksForTheExpectedNodeId) {
    TIDEWELL_IN_UNIT("256M");
    for (const char *answer : {"0", "1"}) {
        TransportTest::Listener listener;
        ASSERT_TRUE(listener.ok);
        TransportTest::Peer peer([&] {
            return SnapSender::isValidConnection("node-1234", "127.0.0.1", listener.port) ? 0 : 1;
        });
        ScriptedReceiver rx(listener.accept());
        rx.testConnectAnswer = std::stoul(answer);
        rx.run();  // ends when the connection does
        ASSERT_EQ(rx.commands.size(), 1u);
        EXPECT_EQ(rx.commands[0].cmd, static_cast<uint32_t>(CMD_TEST_CONNECT));
        EXPECT_EQ(rx.commands[0].payload, "node-1234");
        EXPECT_EQ(peer.wait(), std::string(answer) == "0" ? 0 : 1);
    }
}

}  // namespace
