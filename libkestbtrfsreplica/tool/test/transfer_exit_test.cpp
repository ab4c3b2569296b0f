// How root's raw transfers end, as a script that runs them sees it: exit 0
// only for a transfer done; a failure keeps its line ("send failed, ...",
// "failed, err: N") and is followed by a line with its cause in words, and
// exits with its code; a stop exits 250.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw_transfer.h"
#include "support/test_unit.h"
#include "support/text_lines.h"
#include "support/wrapped_btrfs.h"

namespace {

using TidewellTest::asNobody;
using TidewellTest::lastLineOf;
using TidewellTest::linesOf;
using TidewellTest::rawReceiveToken;
using TidewellTest::rawTool;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kStuckSend = TidewellTest::stuckSend();

// Runs the tool in the background until its transfer's worker runs (state
// 1 with its pid in the status file), then sends that worker sig; the
// run's output and exit status once it ended.
RunResult stoppedRun(const Unit &u, const std::string &args, const std::string &sig) {
    const RunResult started =
        u.sh("{ " + std::string(TidewellTest::kRawTool) + " " + args +
             " > /tmp/run.out 2>&1; echo $? > /tmp/run.status; } < /dev/null > /dev/null 2>&1 &\n"
             "for i in $(seq 1 400); do\n"
             "  f=$(grep -l '\"state\":1' /usr/local/kestbtrfsreplica/*-* 2>/dev/null | head -1)\n"
             "  if [ -n \"$f\" ]; then\n"
             "    pid=$(tr -d '\\000' < \"$f\" | sed -n 's/.*\"pid\":\\([1-9][0-9]*\\).*/\\1/p')\n"
             "    [ -n \"$pid\" ] && { kill -" +
             sig +
             " $pid; exit 0; }\n"
             "  fi\n"
             "  sleep 0.05\n"
             "done\nexit 1");
    if (started.status != 0) {
        ADD_FAILURE() << "the transfer never ran with its pid recorded within 20 s: "
                      << u.sh("cat /tmp/run.out").out;
        return started;
    }
    const RunResult ended = u.sh(
        "for i in $(seq 1 600); do [ -s /tmp/run.status ] && exit 0; sleep 0.05; done; exit 1");
    if (ended.status != 0) {
        ADD_FAILURE() << "the stopped run did not end within 30 s: "
                      << u.sh("cat /tmp/run.out").out;
        return ended;
    }
    RunResult r;
    r.out = u.sh("cat /tmp/run.out").out;
    r.status = std::stoi(u.sh("cat /tmp/run.status").out);
    return r;
}

TEST(RawTransferEnds, ExitStatusesAndCauses) {
    Unit u("raw-exit");
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(TidewellTest::smallSnapshots()).status, 0);
    ASSERT_EQ(u.sh("set -e\nmkdir -m 0777 /volume1/users\nmkdir /volume1/out\n"
                   "printf '[other]\\nkey=value\\n' > /volume1/out/meta\n"
                   "mkdir -p /volume1/taken && /usr/bin/btrfs -q subvolume create "
                   "/volume1/taken/s1")
                  .status,
              0);
    asNobody(u, "mkfifo /volume1/users/pipe.exp");
    RunResult r = rawTool(u, "--snap_export /volume1/out/s1.exp /volume1/snaps/s1");
    ASSERT_EQ(lastLineOf(r.out), "done") << r.out;
    // A copy of the export whose stream was damaged past its headers.
    ASSERT_EQ(u.sh("set -e\ncp /volume1/out/s1.exp /volume1/out/bad.exp\n"
                   "size=$(stat -c %s /volume1/out/bad.exp)\n"
                   "printf 'XXXXXXXXXXXXXXXX' | dd of=/volume1/out/bad.exp bs=1 "
                   "seek=$((size / 2)) conv=notrunc status=none")
                  .status,
              0);

    const struct Case {
        const char *what;
        std::string tokenFor;  // a directory to issue "{token}" for first
        std::string args;
        int status;
        std::string failed;  // the line before the cause; "" for none
        std::string cause;   // how the cause line begins
        std::string last;    // the last line when there is no cause
    } cases[] = {
        {"an export done", "", "--snap_export /volume1/out/done.exp /volume1/snaps/s1", 0, "", "",
         "done"},
        {"an import done", "/volume1/in-done",
         "--snap_import -t {token} -i /volume1/out/s1.exp -d /volume1/in-done", 0, "", "", "done"},
        {"a send done", "/volume1/recv", "--snap_send 127.0.0.1 5566 {token} /volume1/snaps/s2", 0,
         "", "", "send done"},
        {"an export onto a pipe another user put at its name", "",
         "--snap_export /volume1/users/pipe.exp /volume1/snaps/s1", 1, "failed, err: 1",
         "cause: Failed to seek file to head", ""},
        {"an export whose metadata file holds no section for the snapshot", "",
         "--snap_export /volume1/out/m.exp /volume1/snaps/s1 -m /volume1/out/meta", 1,
         "failed, err: 1",
         "cause: Failed to get snap mata section [s1] from path [/volume1/out/meta]", ""},
        {"an import of a damaged file", "/volume1/in-bad",
         "--snap_import -t {token} -i /volume1/out/bad.exp -d /volume1/in-bad", 31,
         "failed, err: 31 ", "cause: Failed to btrfs receive", ""},
        {"a send with a token the receiver never issued", "",
         "--snap_send 127.0.0.1 5566 5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d /volume1/snaps/s1", 32,
         "send failed, invalid token",
         "cause: the receiver answered 32: the receive token is not valid", ""},
        {"a send of a snapshot whose name the receiving unit keeps", "/volume1/taken",
         "--snap_send 127.0.0.1 5566 {token} /volume1/snaps/s1", 9,
         "send failed, snapshot already exist",
         "cause: the receiver answered 9: something the receiving unit keeps stands at the "
         "snapshot's name",
         ""},
        {"a send into a directory removed after its token", "/volume1/gone",
         "--snap_send 127.0.0.1 5566 {token} /volume1/snaps/s1", 20,
         "send failed, receive directory refused",
         "cause: the receiver answered 20: the receiver refused the token's receive directory", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string args = c.args;
        if (!c.tokenFor.empty()) {
            const std::string token = rawReceiveToken(u, c.tokenFor);
            ASSERT_FALSE(token.empty());
            args.replace(args.find("{token}"), 7, token);
        }
        if (c.tokenFor == "/volume1/gone") {
            ASSERT_EQ(u.sh("rmdir /volume1/gone").status, 0);
        }
        r = rawTool(u, args);
        EXPECT_EQ(r.status, c.status) << r.out;
        const std::vector<std::string> lines = linesOf(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        if (c.failed.empty()) {
            EXPECT_EQ(lines.back(), c.last) << r.out;
            EXPECT_EQ(r.out.find("cause: "), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(lines[lines.size() - 2], c.failed) << r.out;
        EXPECT_EQ(lines.back().rfind(c.cause, 0), 0u) << r.out;
        EXPECT_GT(lines.back().size(), std::string("cause: ").size()) << r.out;
    }

    // A stopped transfer exits with the engine's 250, a status of its own.
    ASSERT_EQ(u.sh(kStuckSend).status, 0);
    r = stoppedRun(u, "--snap_export /volume1/out/stopped.exp /volume1/snaps/s1", "TERM");
    EXPECT_EQ(r.status, 250) << r.out;
    EXPECT_EQ(lastLineOf(r.out), "stopped");
    EXPECT_EQ(r.out.find("cause: "), std::string::npos) << r.out;
}

}  // namespace
