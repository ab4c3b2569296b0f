// Transfers killed at any point. Between two units, each of the four
// processes of a transfer (the sending process, "btrfs send", the receive
// session, "btrfs receive") is killed with SIGKILL at points of a full and of
// an incremental send, among them the middle of a checkpoint and of the
// placement. After each kill an operator's retry (ask for a token, send
// again) completes within three tries, resumes from the last checkpoint
// where one was taken, and leaves the copy equal to the source and nothing
// else behind; the final directory never shows a writable or incomplete
// snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::shellWaitFor;
using TidewellTest::Unit;

const std::string kDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/replication/transfer_driver";
const std::string kDaemon = std::string(TIDEWELL_PACKAGE_TARGET) + "/bin/kestbtrfsreplicad";
const char kSnapDir[] = "/volume1/@sharesnap/share";
const char kFinalDir[] = "/volume1/@sharesnap/share";
const char kDstHost[] = "10.77.0.2";
const char kFindings[] = "/tmp/final-dir-findings";
const char kKillPointFile[] = "/run/tidewell-kill-point";
const char kHoldFile[] = "/run/tidewell-hold-point";
const char kHeldFile[] = "/run/tidewell-held";
const std::string kPreload = std::string("LD_PRELOAD=") + KILL_POINT_LIBRARY + " ";

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Runs a script inside a unit; its output, with a failure recorded when it
// does not exit 0.
std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

// A script printing every entry of the tree at pathExpr: type, mode, owner,
// size, content, link target, hard-link group and extended attributes.
// Times are left out: an incremental receive leaves the root directory's
// modification time at the time of receipt.
std::string manifestScript(const std::string &pathExpr) {
    return std::string(TREE_TOOL) + " manifest " + pathExpr +
           " | sed -E 's/ (mtime|atime)=[0-9.]+//g'";
}

std::string manifest(const Unit &unit, const std::string &path) {
    return on(unit, manifestScript(path));
}

std::string subvolumeField(const Unit &unit, const std::string &path, const std::string &key) {
    return trimmed(on(unit, "/usr/bin/btrfs subvolume show " + path +
                                " | awk -F':[ \\t]*' '$1 ~ /^[ \\t]*" + key + "$/ {print $2}'"));
}

// A share with what a copy must keep: modes, owners, extended attributes,
// hard links, symbolic links, a sparse file; S0 (about 10 MB of stream) is
// its first state and S1 follows with about 6 MB of changes.
void makeShare(const Unit &src) {
    on(src, "b=/usr/bin/btrfs; d=" + std::string(kSnapDir) + R"(
        $b -q subvolume create /volume1/share
        mkdir -p $d; cd /volume1/share
        mkdir -p docs media private
        for i in 1 2 3; do head -c 3M /dev/urandom > media/f$i; done
        for i in $(seq 1 120); do seq $i 3 9000 > docs/n$i.txt; done
        ln media/f1 media/f1-link; ln -s ../media/f2 docs/f2-link
        chmod 0700 private; chown 1234:2345 private; echo secret > private/key
        chmod 0640 private/key; chown 1234:2345 private/key
        x=)" + std::string(TREE_TOOL) +
                R"(
        $x setxattr docs/n1.txt user.origin 6669727374; $x setxattr media user.kind 6d65646961
        truncate -s 30M media/sparse; echo tail >> media/sparse
        $b -q subvolume snapshot -r /volume1/share $d/S0
        head -c 5M /dev/urandom > media/new; rm docs/n9.txt media/f1-link
        ln docs/n2.txt docs/n2-link; chmod 0604 docs/n3.txt; chown 77:88 docs/n4.txt
        $x setxattr docs/n1.txt user.origin 7365636f6e64; echo more >> media/f3
        $b -q subvolume snapshot -r /volume1/share $d/S1)");
}

// One kill: where it lands and which send it interrupts.
struct KillCase {
    std::string what;
    bool incremental;
    // A step of the kill switch in the receiving unit's daemon, "STEP N";
    // or, when empty, a kill from outside while the stream is held there.
    std::string step;
    // From outside: which process, on which side, after how many bytes of
    // stream ("btrfs send" has written, "btrfs receive" has read).
    enum class Target { Sender, BtrfsSend, Session, BtrfsReceive, None } target;
    long long bytes;
};

// Of a full send, or of an incremental one (each a run of its own, in units
// of its own, so that each ends well within its time on a loaded machine).
class KillAnywhere : public testing::TestWithParam<std::string> {
protected:
    KillAnywhere() : src("kill-src", {"1G"}), dst("kill-dst", {"1G"}) {}
    ~KillAnywhere() override {
        if (HasFailure()) std::cerr << "-- syslog of the receiver --\n" << dst.syslog();
    }

    bool up() {
        if (!src.ok() || !dst.ok() || !Unit::join(src, dst)) return false;
        makeShare(src);
        // Checkpoints every MiB of stream; the link slowed to a rate between
        // units, so that much of the stream is in flight when a kill lands.
        on(dst, "mkdir -p /usr/local/kestbtrfsreplica " + std::string(kFinalDir) +
                    " && echo backup_snap_trigger_size=1048576 > "
                    "/usr/local/kestbtrfsreplica/snapreplica_server.config");
        on(src,
           "tc qdisc add dev $(awk -F: '/tw[0-9]*:/ {gsub(/ /, \"\", $1); print $1}' "
           "/proc/net/dev) root tbf rate 64mbit burst 128kb latency 100ms");
        // The daemon runs with the kill switch loaded, the watcher beside it.
        on(dst, "setsid -f env " + kPreload + kDaemon + " </dev/null >/dev/null 2>&1\n" +
                    shellWaitFor("the daemon to listen on port 5566", 30,
                                 "ss -Hltn 'sport = :5566' | grep -q .", "ss -Hltn"));
        on(dst, "setsid -f sh -c 'echo $$ > /tmp/final-dir-watch.pid; exec " +
                    std::string(FINAL_DIR_WATCH) + " " + kFinalDir + " " + kFindings +
                    "' </dev/null >/dev/null 2>&1");
        daemonPid = trimmed(on(dst, "cat /run/kestbtrfsreplicad.pid"));
        dstState = trimmed(dst.statePath());
        for (const char *name : {"S0", "S1"}) {
            const std::string path = std::string(kSnapDir) + "/" + name;
            sourceOf[name] =
                manifest(src, path) + "ro=true\n" + subvolumeField(src, path, "UUID") + "\n";
        }
        return !daemonPid.empty();
    }

    // A token for the final directory, "" when the receiver refuses one;
    // before, the script first runs in the receiving unit.
    std::string askToken(const std::string &first = "") {
        const RunResult r = dst.sh(first + "\n" + kDriver + " receive-token " + kFinalDir);
        return r.status == 0 ? trimmed(r.out) : "";
    }

    int send(const std::string &token, bool incremental) {
        const std::string parent = incremental ? std::string("--parent ") + kSnapDir + "/S0 " : "";
        const RunResult r = src.sh(kPreload + kDriver + " send " + parent + kDstHost + " " + token +
                                   " " + kSnapDir + (incremental ? "/S1" : "/S0") + " 2>&1");
        return r.status;
    }

    static bool onSendingSide(const KillCase &c) {
        return c.target == KillCase::Target::Sender || c.target == KillCase::Target::BtrfsSend;
    }

    // A script that arms the hold of a case's stream process at its byte
    // count and starts, in the background, the kill from outside: once the
    // stream process waits at that point, the case's process is killed and
    // the hold released. The kill leaves /tmp/killer.done; a killer that
    // waited five minutes in vain leaves /tmp/killer.missed. Holding the
    // stream makes the kill land at its point however fast the send runs.
    static std::string outsideKill(const KillCase &c) {
        const bool sending = onSendingSide(c);
        const bool parent =
            c.target == KillCase::Target::Sender || c.target == KillCase::Target::Session;
        return std::string("rm -f /tmp/killer.done ") + kHeldFile + "; echo '" +
               (sending ? "send " : "receive ") + std::to_string(c.bytes) + "' > " + kHoldFile +
               "\n"
               "cat > /tmp/killer <<'EOF'\n"
               "rm -f /tmp/killer.missed\n{\n" +
               shellWaitFor("the stream process's hold", 300,
                            std::string("h=$(cat ") + kHeldFile + " 2>/dev/null)") +
               "} > /tmp/killer.missed\n"
               "c=$h\n" +
               (parent ? "c=$(ps -o ppid= -p $h)\n" : "") +
               "kill -KILL $c && echo killed > /tmp/killer.done\n"
               "rm -f " +
               kHeldFile +
               "\n"
               "EOF\n"
               "setsid -f sh -c 'echo $$ > /tmp/killer.pid; "
               "exec bash /tmp/killer' </dev/null >/dev/null 2>&1";
    }

    // A script that stops a kill that has not landed (it must not land on
    // the retry), releases a hold, and prints "landed" when the kill did.
    static std::string disarm(const KillCase &c) {
        if (!c.step.empty())
            return std::string("test -e ") + kKillPointFile + " || echo landed; rm -f " +
                   kKillPointFile;
        return std::string(
                   "kill $(cat /tmp/killer.pid) 2>/dev/null || true; rm -f "
                   "/tmp/killer.pid ") +
               kHoldFile + " " + kHeldFile +
               "; test -e /tmp/killer.done && echo landed; cat /tmp/killer.missed; true";
    }

    // The number of sessions that resumed, from the receiver's log.
    long resumes() {
        std::ifstream in(dstState + "/syslog");
        const std::string log((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        long n = 0;
        for (size_t at = log.find("_totalCmdCount be set as ["); at != std::string::npos;
             at = log.find("_totalCmdCount be set as [", at + 1))
            if (log.compare(at + 26, 2, "0]") != 0) ++n;
        return n;
    }

    // What the receiver shows once the transfer of name is over: the copy
    // (every entry, read-only, its received UUID) and what else stays (the
    // final directory, receive directories, holds, tokens, temporaries and
    // hidden copies, the watcher's findings, the daemon). The copy then
    // goes, for the next case.
    std::string afterTransferOf(const std::string &name) {
        const std::string path = std::string(kFinalDir) + "/" + name;
        // The session's clean-up after its last answer, and the daemon's
        // look at the ended session, take a moment.
        const std::string left =
            "ls -A /volume1/@sharesnap_receiving /run/lock/kestbtrfsreplica/recv_session "
            "2>/dev/null | grep -v -e : -e '^$'";
        return on(dst, std::string("f=") + kFinalDir + "; p=" + path + "\n" +
                           shellWaitFor("the receive data and session locks to go", 30,
                                        "[ -z \"$(" + left + ")\" ]", left) +
                           manifestScript("$p") +
                           R"SH(
            /usr/bin/btrfs property get -ts $p ro
            /usr/bin/btrfs subvolume show $p | awk -F':[ \t]*' '$1 ~ /^[ \t]*Received UUID$/ {print $2}'
            echo --; ls -A $f; echo --
            ls -A /volume1/@sharesnap_receiving /run/lock/kestbtrfsreplica/recv_session 2>/dev/null | grep -v -e : -e '^$' || true; echo --
            grep -c recv_path /usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token || true
            /usr/bin/btrfs subvolume list /volume1 | grep -c -e @sharesnap_receiving -e checkpoint -e incoming || true
            cat )SH" + kFindings +
                           R"SH( 2>/dev/null || true; echo --
            cat /run/kestbtrfsreplicad.pid; kill -0 $(cat /run/kestbtrfsreplicad.pid) && echo alive
            /usr/bin/btrfs -q subvolume delete $p)SH");
    }

    void run(const KillCase &c) {
        SCOPED_TRACE(c.what);
        std::cout << "-- " << c.what << std::endl;
        const auto started = std::chrono::steady_clock::now();
        const std::string name = c.incremental ? "S1" : "S0";
        std::string arm = "echo '" + c.step + "' > " + kKillPointFile;
        if (c.step.empty()) arm = outsideKill(c);
        if (onSendingSide(c)) {
            on(src, arm);
            arm.clear();
        }
        const std::string token = askToken(arm);
        ASSERT_FALSE(token.empty());
        EXPECT_NE(send(token, c.incremental), 0) << "the send was not interrupted";
        // Checkpoints that count are resume copies, not temporaries.
        const std::string look =
            "ls /volume1/@sharesnap_receiving/*/backup_snap/S* >/dev/null 2>&1 && echo checkpoint; "
            "true";
        std::string state = onSendingSide(c) ? on(src, disarm(c)) + on(dst, look)
                                             : on(dst, disarm(c) + "\n" + look);
        EXPECT_NE(state.find("landed"), std::string::npos) << "the kill never came: " << state;
        const bool checkpointed = state.find("checkpoint") != std::string::npos;
        const long resumedBefore = resumes();

        int tries = 0, result = -1;
        while (tries < 3 && result != 0) {
            ++tries;
            const std::string again = askToken(tries > 1 ? "sleep 1" : "");
            if (!again.empty()) result = send(again, c.incremental);
        }
        ASSERT_EQ(result, 0) << "no retry completed within three tries";
        if (checkpointed) {
            EXPECT_GT(resumes(), resumedBefore) << "the retry did not resume";
        }
        EXPECT_EQ(afterTransferOf(name), sourceOf[name] + "--\n" +
                                             (c.incremental ? "S0\nS1\n" : "S0\n") +
                                             "--\n--\n0\n0\n--\n" + daemonPid + "\nalive\n");
        std::cout << "   done after " << tries << " tr" << (tries == 1 ? "y" : "ies")
                  << (checkpointed ? ", from a checkpoint" : "") << " ("
                  << std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now() - started)
                         .count()
                  << " s)" << std::endl;
    }

    Unit src;
    Unit dst;
    std::string daemonPid;
    std::string dstState;
    // What a copy of each source snapshot must show.
    std::map<std::string, std::string> sourceOf;
};

TEST_P(KillAnywhere, EveryProcessKilledAtEveryStepLeavesNothingAndTheRetryCompletes) {
    ASSERT_TRUE(up());
    using T = KillCase::Target;
    const std::vector<KillCase> full = {
        {"full: sending process after checkpoints", false, "", T::Sender, 5000000},
        {"full: btrfs send early", false, "", T::BtrfsSend, 400000},
        {"full: session after checkpoints", false, "", T::Session, 6000000},
        {"full: btrfs receive after a checkpoint", false, "", T::BtrfsReceive, 3000000},
        {"full: btrfs receive inside its second checkpoint", false, "ckpt-made 2", T::None, 0},
        {"full: session with the copy writable under its hidden name", false, "place-hidden 1",
         T::None, 0},
        {"full: session with the copy sealed, before its final name", false, "place-final 1",
         T::None, 0},
        {"full: session after placement, before its answer", false, "place-done 1", T::None, 0},
    };
    const std::vector<KillCase> incremental = {
        {"incremental: sending process early", true, "", T::Sender, 300000},
        {"incremental: btrfs send mid-stream", true, "", T::BtrfsSend, 1500000},
        {"incremental: session early", true, "", T::Session, 300000},
        {"incremental: btrfs receive swapping in its first checkpoint", true, "ckpt-swap 1",
         T::None, 0},
        {"incremental: session with the copy writable under its hidden name", true,
         "place-hidden 1", T::None, 0},
        {"incremental: session with the copy sealed, before its final name", true, "place-final 1",
         T::None, 0},
    };
    // S0 sent again, over the copy in place.
    const KillCase replacing = {"full again: session with the copy sealed, replacing one in place",
                                false, "place-final 1", T::None, 0};
    if (GetParam() == "full") {
        for (const KillCase &c : full) run(c);
    } else {
        // The incremental sends need S0 in place.
        const std::string token = askToken();
        ASSERT_EQ(send(token, false), 0);
        for (const KillCase &c : incremental) run(c);
        run(replacing);
    }
    on(dst, "kill $(cat /tmp/final-dir-watch.pid)");
}

INSTANTIATE_TEST_SUITE_P(Sends, KillAnywhere, testing::Values("full", "incremental"),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

}  // namespace
