// kestbtrfsreplica and kestbtrfsreplica_tasks as an administrator runs them:
// installed programs in a unit, their output and exit status as a shell
// sees them, with real snapshots, the real receive daemon and real files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/nobody_race.h"
#include "support/test_unit.h"
#include "support/wait_for.h"
#include "support/wrapped_btrfs.h"

namespace {

using TidewellTest::NobodyRace;
using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::shellWaitFor;
using TidewellTest::Unit;

const std::string kTool = "/var/packages/Tidewell/target/bin/kestbtrfsreplica";
const std::string kTasks = "/var/packages/Tidewell/target/bin/kestbtrfsreplica_tasks";
const std::string kStoreDriver = REPLICA_STORE_DRIVER;
const char kTokenMap[] = "/usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token";

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string lastLine(const std::string &text) {
    const std::vector<std::string> lines = linesOf(text);
    return lines.empty() ? "" : lines.back();
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The tool run through the shell, as an administrator would.
RunResult tool(const Unit &u, const std::string &args) { return u.sh(kTool + " " + args); }

// The banner line, then the option list of 38 lines.
void expectToolUsage(const std::string &out) {
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), 39u) << out;
    EXPECT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[1], "Usage: [OPTIONS]");
    EXPECT_EQ(lines[2], "Options are:");
    EXPECT_EQ(lines[7], "\t-l local replicatioin : creating remote replica if -l is not given");
    EXPECT_EQ(lines[9], "-G --get_replica <REPLICA_ID> :  Update and get replication config");
    EXPECT_EQ(lines[29], "");
    EXPECT_EQ(lines[30], " Snapshot send/receive actions without replica");
    EXPECT_EQ(lines[37], "\t--test_connect -c <remote_crendtial> -i <remote_ip> -p <port>");
    EXPECT_EQ(out.substr(out.size() - 49), "\t--check_database check for the DB compatibility\n");
}

// A share with two read-only snapshots s1 and s2 in /volume1/snaps.
const char kSnapshots[] = R"(
set -e
b=/usr/bin/btrfs
$b -q subvolume create /volume1/share
head -c 30M /dev/urandom > /volume1/share/big
mkdir /volume1/share/docs; for i in $(seq 1 50); do seq $i 3 9000 > /volume1/share/docs/n$i; done
mkdir -p /volume1/snaps
$b -q subvolume snapshot -r /volume1/share /volume1/snaps/s1
echo more > /volume1/share/docs/extra; rm /volume1/share/docs/n7
$b -q subvolume snapshot -r /volume1/share /volume1/snaps/s2
)";

std::string sums(const Unit &u, const std::string &path) {
    return u.sh("cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum").out;
}

std::string receiveToken(const Unit &u, const std::string &dir) {
    const RunResult r = u.sh("mkdir -p " + dir + " && " + kTool + " --snap_receive " + dir);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string prefix = "token : ";
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    return r.out.size() > prefix.size() ? trimmed(r.out.substr(prefix.size())) : "";
}

TEST(KestBtrfsReplicaTool, ArgumentTable) {
    Unit u("tool-args");
    ASSERT_TRUE(u.ok());
    enum Want { kUsage, kText };
    const struct {
        std::string args;
        Want want;
        std::string text;  // the whole output, for kText
        int status;
    } cases[] = {
        {"", kUsage, "", 255},
        {"-h", kUsage, "", 255},
        // Named in the usage, yet not options.
        {"--progress r1", kUsage, "", 255},
        {"--list_snapshot r1", kUsage, "", 255},
        {"--check_database", kUsage, "", 255},
        {"--snap", kUsage, "", 255},  // ambiguous prefix
        {"-x", kUsage, "", 255},
        {"-d", kUsage, "", 255},  // its argument missing
        // A sub-option the command does not take: the usage, -255.
        {"-L r1 -p x", kUsage, "", 1},
        {"-c -x", kUsage, "", 1},
        {"-S r1 -p x", kUsage, "", 1},
        {"--test_connect -x", kUsage, "", 1},
        // The tool's own refusals: no engine call.
        {"-S r1 -s snap1", kText, "Bad parameters\n", 255},
        {"--send=r1 -i 10.0.0.1", kText, "Bad parameters\n", 255},
        {"-c -s /volume1/a -d /volume1/b", kText, "Bad parameters\n", 255},
        {"--create_r -s /volume1/a -i node", kText, "Bad parameters\n", 255},  // prefix
        {"-E r1 -s snap1", kText, "Bad parameters\n", 255},
        {"--exp r1 -o /volume1/f", kText, "Bad parameters\n", 255},
        {"-I r1 -m /volume1/m", kText, "Bad parameters\n", 255},
        {"--test_connect -c cred -i 10.0.0.1", kText, "Bad parameters\n", 255},
        {"--test_connect -c cred -i 10.0.0.1 -p 70000", kText, "Bad parameters\n", 255},
        {"--test_connect -c cred -i 10.0.0.1 -p 55x", kText, "Bad parameters\n", 255},
        {"--test_c -c cred -p 5566", kText, "Bad parameters\n", 255},
        {"--snap_send 10.0.0.1 5566 t", kText,
         "usage: --snap_send <ipaddr> <port> <access_token> <snap_path_1[snap_path_2...]>  "
         "[-p parent_path] [-c clone source...]\n",
         255},
        {"--snap_se 10.0.0.1 5566 t -p /volume1/p", kText,
         "usage: --snap_send <ipaddr> <port> <access_token> <snap_path_1[snap_path_2...]>  "
         "[-p parent_path] [-c clone source...]\n",
         255},
        {"--snap_export /volume1/out", kText,
         "usage: --snap_export <output file path> <snapshot path ...> [-p parent] "
         "[-c clone source] [-m metadata file]\n",
         255},
        {"--snap_diff", kText,
         "usage: --snap_diff <snap_path_1[snap_path_2...]>  [-p parent_path] "
         "[-c clone source...]\n",
         255},
        {"--snap_import -x -i /volume1/f -d /volume1", kText,
         "usage: --snap_import -t token -i <input file path> -d <dest path> -s [snapshotDirPath] "
         "-m [metadata file path]\nBad parameters\n",
         255},
        // A token that is no token reaches no file.
        {"--snap_import -t ../../etc/x -i /etc/hostname -d /volume1", kText, "", 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = u.sh(kTool + " " + c.args + " 2>/dev/null");
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.want == kUsage) {
            expectToolUsage(r.out);
        } else {
            EXPECT_EQ(r.out, c.text);
        }
    }
    EXPECT_EQ(u.sh("ls /etc/x /usr/etc/x /run/lock/etc/x.lock 2>/dev/null | wc -l").out, "0\n");
}

TEST(KestBtrfsReplicaTool, RawSendExportAndImportRoundTrip) {
    Unit u("tool-raw");
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(kSnapshots).status, 0);

    // A token of this unit's receive daemon, then a send to it.
    const std::string token = receiveToken(u, "/volume1/recv");
    ASSERT_EQ(token.size(), 36u);
    RunResult r = tool(u, "--snap_send 127.0.0.1 5566 " + token + " /volume1/snaps/s1");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "ip : 127.0.0.1, port : 5566, token : " + token);
    EXPECT_EQ(lines[1], "snaps : /volume1/snaps/s1");
    EXPECT_EQ(lines.back(), "send done");
    EXPECT_EQ(sums(u, "/volume1/recv/s1"), sums(u, "/volume1/snaps/s1"));

    // A token the daemon never issued: the send fails, and so does the run,
    // with the receiver's answer.
    r = tool(u,
             "--snap_send 127.0.0.1 5566 5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d /volume1/snaps/s2");
    EXPECT_EQ(r.status, 32) << r.out;
    const std::vector<std::string> failed = linesOf(r.out);
    ASSERT_GE(failed.size(), 2u) << r.out;
    EXPECT_EQ(failed[failed.size() - 2], "send failed, invalid token");
    EXPECT_EQ(failed.back(), "cause: the receiver answered 32: the receive token is not valid");

    // The estimate of a send of s1 and s2 on nothing: the size of that
    // stream, near enough.
    r = tool(u, "--snap_diff /volume1/snaps/s1 /volume1/snaps/s2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lastLine(r.out), "Success");
    const std::vector<std::string> estimate = linesOf(r.out);
    ASSERT_GE(estimate.size(), 2u);
    const double estimated = std::stod(estimate[estimate.size() - 2].substr(13));
    const double streamed =
        std::stod(u.sh("{ /usr/bin/btrfs send -q /volume1/snaps/s1; /usr/bin/btrfs send -q -p "
                       "/volume1/snaps/s1 /volume1/snaps/s2; } | wc -c")
                      .out);
    EXPECT_NEAR(estimated, streamed, streamed * 0.05) << r.out;

    // Export both snapshots, s2 against s1, then import them elsewhere.
    r = tool(u, "--snap_export /volume1/both.exp /volume1/snaps/s1 /volume1/snaps/s2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lastLine(r.out), "done");
    EXPECT_NE(r.out.find("Exported snaps:\n/volume1/snaps/s1\n/volume1/snaps/s2\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("start to export to file : /volume1/both.exp\n\n"), std::string::npos);
    // The export's status file is gone with the run; the send's stays.
    EXPECT_EQ(u.sh("ls /usr/local/kestbtrfsreplica | grep -c -- - || true").out, "2\n");

    const std::string importToken = receiveToken(u, "/volume1/imported");
    // An unknown sub-option is only reported.
    r = tool(u, "--snap_import -x -t " + importToken +
                    " -i /volume1/both.exp -d /volume1/imported -s /volume1/imported 2>/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(linesOf(r.out).at(0).rfind("usage: --snap_import", 0), 0u);
    EXPECT_NE(r.out.find("Imported from file: /volume1/both.exp\nDest path: : /volume1/imported\n"),
              std::string::npos);
    EXPECT_EQ(lastLine(r.out), "done");
    for (const char *name : {"s1", "s2"}) {
        EXPECT_EQ(sums(u, std::string("/volume1/imported/") + name),
                  sums(u, std::string("/volume1/snaps/") + name))
            << name;
    }
    EXPECT_EQ(u.sh("test -e /usr/local/kestbtrfsreplica/" + importToken + " || echo gone").out,
              "gone\n");
}

const std::string kStuckSend = TidewellTest::stuckSend();

// While /run/stream-hold names a condition (a shell command), the btrfs
// tool's send and receive wait before they start until it holds, for a
// minute at most; one that waited that long in vain fails and says so in
// /run/stream-hold.expired.
const std::string kHeldStreams = TidewellTest::wrappedBtrfs(
    "if [ -e /run/stream-hold ] && { [ \"$1\" = send ] || [ \"$1\" = receive ]; }; then\n" +
    shellWaitFor("the held stream's condition", 60, "eval \"$(cat /run/stream-hold)\"",
                 "cat /run/stream-hold") +
    "fi >>/run/stream-hold.expired 2>/dev/null");

TEST(KestBtrfsReplicaTool, LiveTokensAreRefusedAndADeadWorkerEndsTheRun) {
    Unit u("tool-worker");
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(kSnapshots).status, 0);
    ASSERT_EQ(u.sh(kStuckSend).status, 0);
    // The export runs in the background; its status file names the token.
    const RunResult started = u.sh(
        kTool +
        " --snap_export /volume1/x.exp /volume1/snaps/s1 > /tmp/export.out 2>&1 &\n"
        "echo $! > /tmp/export.pid\n" +
        shellWaitFor("a status file in state 1 with the worker's pid", 60,
                     "f=$(grep -l '\"state\":1' /usr/local/kestbtrfsreplica/*-* 2>/dev/null | "
                     "head -1) && [ -n \"$f\" ] && grep -q '\"pid\":[1-9]' \"$f\"",
                     "cat /usr/local/kestbtrfsreplica/*-* | tr -d '\\000'; cat /tmp/export.out") +
        "basename \"$f\"");
    ASSERT_EQ(started.status, 0) << started.out;
    const std::string token = trimmed(started.out);
    const std::string statusFile = "/usr/local/kestbtrfsreplica/" + token;

    // Nothing else may take the running transfer's token.
    RunResult r = tool(u, "--snap_import -t " + token + " -i /volume1/x.exp -d /volume1");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Failed to prepare to import snap. err: 24\n");
    r = tool(u, "--snap_send 127.0.0.1 5566 " + token + " /volume1/snaps/s1");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Failed to prepare to send snaps. err: 24\n");
    EXPECT_EQ(u.sh("tr -d '\\000' < " + statusFile + " | grep -c '\"state\":1'").out, "1\n");

    // The worker dies without a final state: the run ends, and says why.
    r = u.sh("pid=$(tr -d '\\000' < " + statusFile +
             " | sed 's/.*\"pid\":\\([0-9]*\\).*/\\1/')\nkill -9 $pid\n"
             "tool=$(cat /tmp/export.pid)\n" +
             shellWaitFor("the tool's end after its worker's", 30, "! kill -0 $tool 2>/dev/null",
                          "cat /tmp/export.out") +
             "cat /tmp/export.out");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lastLine(r.out), "the transfer process ended without a final state") << r.out;
    // Nothing the dead worker wrote is left, at the export's name or beside it.
    EXPECT_EQ(u.sh("ls -A /volume1 | grep -c -e '^\\.export-' -e '^x\\.exp$'").out, "0\n");
}

TEST(KestBtrfsReplicaTasks, UsageAndRepairsAfterInterruptedReceives) {
    Unit u("tool-tasks");
    ASSERT_TRUE(u.ok());
    for (const char *args : {"", "-h", "--reset_plan_status=x", "--bogus"}) {
        SCOPED_TRACE(args);
        const RunResult r = u.sh(kTasks + " " + args + " 2>/dev/null");
        EXPECT_EQ(r.status, 255);
        const std::vector<std::string> lines = linesOf(r.out);
        ASSERT_EQ(lines.size(), 6u) << r.out;
        EXPECT_EQ(lines[1], "Usage: [OPTIONS]");
        EXPECT_EQ(lines[5], "--reset_plan_status : reset all plan statuss as 'normal'");
    }
    // Two receives left behind as a killed receive leaves them: their tokens
    // locked, a partial snapshot in each receive directory; only the second
    // recorded a resume copy.
    const std::string a = receiveToken(u, "/volume1/ra");
    const std::string b = receiveToken(u, "/volume1/rb");
    const std::string recv = "/volume1/@sharesnap_receiving";
    ASSERT_EQ(u.sh("set -e\nb=/usr/bin/btrfs\nmkdir -p " + recv + "/" + a + " " + recv + "/" + b +
                   "/backup_snap\n$b -q subvolume create " + recv + "/" + a + "/s1\n" +
                   "$b -q subvolume create " + recv + "/" + b + "/backup_snap/s1\n" +
                   "python3 - <<'EOF'\nimport json\np='" + kTokenMap +
                   "'\nm=json.load(open(p))\nfor t in m: m[t]['lock']='yes'\n"
                   "m['" +
                   b + "']['recv_backup_path']='" + recv + "/" + b +
                   "/backup_snap/s1'\njson.dump(m, open(p, 'w'))\nEOF")
                  .status,
              0);

    RunResult r = u.sh(kTasks + " --clean_recv_token_lock");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(u.sh("grep -c '\"lock\" *: *\"yes\"' " + std::string(kTokenMap) + " || true").out,
              "0\n");

    r = u.sh(kTasks + " --clean_recv_s");  // a prefix
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Failed to rmdir:(" + recv +
                         "), err:(Directory not empty)\nsuccess to delete receive snapshots\n");
    EXPECT_EQ(u.sh("ls " + recv).out, b + "\n");
    EXPECT_EQ(u.sh("/usr/bin/btrfs subvolume list /volume1 | grep -c " + b).out, "1\n");

    // Only a replica marked as sending is set back to normal.
    r = u.sh(kTasks + " --reset_plan_status");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string store = shellQuote(kStoreDriver);
    const struct {
        const char *id;
        int status, after;
    } replicas[] = {{"5a1b2c3d-4e5f-4a6b-8c7d-000000000002", 2, 1},
                    {"5a1b2c3d-4e5f-4a6b-8c7d-000000000064", 64, 64},
                    {"5a1b2c3d-4e5f-4a6b-8c7d-000000000032", 32, 32}};
    for (const auto &rep : replicas) {
        ASSERT_EQ(u.sh(store + " updater " + rep.id + " /volume1/share /volume1/dst node '' 2 && " +
                       store + " updater-status " + rep.id + " " + std::to_string(rep.status))
                      .out,
                  "{\"code\":0}\n{\"code\":0}\n");
    }
    r = u.sh(kTasks + " --reset_plan_status");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto &rep : replicas) {
        EXPECT_NE(
            u.sh(store + " status " + rep.id).out.find("\"status\":" + std::to_string(rep.after)),
            std::string::npos)
            << rep.id;
    }
}

// Root's raw export and import while nobody, who may write the directory
// that holds the file's own, swaps that directory for a link to a place of
// root's: once the transfer runs, or back and forth all along. The tool
// writes into and reads from the directory it resolved, or refuses the link
// nobody made, naming it; nothing outside is written or read. Without the
// race both end done. The transfer's stream waits until nobody has swapped
// once, so that every race lands while the transfer runs, however fast it is.
TEST(KestBtrfsReplicaTool, RawExportAndImportKeepToTheFilesTheyResolved) {
    Unit u("tool-files");
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(kSnapshots).status, 0);
    ASSERT_EQ(u.sh(kHeldStreams).status, 0);
    enum class Race { None, Once, Throughout };
    // Nobody's race on dir, the transfer's stream held until the first swap.
    auto startRace = [&](Race race, const std::string &dir, const std::string &target,
                         const std::string &once) -> std::unique_ptr<NobodyRace> {
        if (race == Race::None) return nullptr;
        EXPECT_EQ(u.sh("echo " + shellQuote("[ -s " + dir + ".swaps ]") +
                       " > /run/stream-hold; rm -f /run/stream-hold.expired")
                      .status,
                  0);
        return TidewellTest::swapDirForLink(u, dir, target, race == Race::Throughout,
                                            race == Race::Once ? once : "true");
    };
    // Stops the race; its passes, with a failure when a stream's hold ran out.
    auto stop = [&](std::unique_ptr<NobodyRace> &swaps) {
        const int passes = swaps ? swaps->stop() : 0;
        EXPECT_EQ(u.sh("rm -f /run/stream-hold; cat /run/stream-hold.expired 2>/dev/null").out, "");
        return passes;
    };
    // A root-only export file of s2, which nobody wants imported.
    ASSERT_EQ(u.sh(std::string(TidewellTest::victimSetup()) +
                   "\nmkdir -m 0777 /volume1/sub && mkdir -m 0700 /root/imp\n" + kTool +
                   " --snap_export /root/imp/x.exp /volume1/snaps/s2 >/dev/null\n"
                   "chmod 600 /root/imp/x.exp")
                  .status,
              0);
    const std::string victim = TidewellTest::victimState(u);
    const Race races[] = {Race::None, Race::Once, Race::Throughout, Race::Throughout};

    const std::string outDir = "/volume1/sub/r2", output = outDir + "/keep.txt";
    int done = 0;
    for (const Race race : races) {
        SCOPED_TRACE(static_cast<int>(race));
        ASSERT_EQ(u.sh("rm -rf " + outDir + " " + outDir + ".real && mkdir " + outDir +
                       " && chown nobody " + outDir)
                      .status,
                  0);
        // Once: as soon as the export's part file is there.
        std::unique_ptr<NobodyRace> swaps = startRace(
            race, outDir, "/etc/victim", "ls -A " + outDir + " 2>/dev/null | grep -q export-");
        const RunResult r = tool(u, "--snap_export " + output + " /volume1/snaps/s1");
        const int passes = stop(swaps);
        if (lastLine(r.out) == "done") {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(u.sh("stat -c '%U %a' " + output).out, "root 600\n");
            if (race == Race::Once) {
                EXPECT_GT(passes, 0) << "nobody never swapped";
            }
            if (race == Race::None) {
                ASSERT_EQ(u.sh("cp " + output + " /volume1/s1.exp").status, 0);
            }
            ++done;
        } else {
            EXPECT_EQ(race, Race::Throughout) << r.out;
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_TRUE(r.out.rfind(outDir + " is a link that root did not make", 0) == 0 ||
                        r.out.rfind(outDir + " does not exist", 0) == 0)
                << r.out;
        }
        EXPECT_EQ(TidewellTest::victimState(u), victim);
    }
    EXPECT_GE(done, 2);

    // The exported s1, in a directory nobody swaps for a link to root's.
    const std::string inDir = "/volume1/sub/i1", input = inDir + "/x.exp";
    done = 0;
    int round = 0;
    for (const Race race : races) {
        SCOPED_TRACE(static_cast<int>(race));
        const std::string dest = "/volume1/dest" + std::to_string(++round);
        ASSERT_EQ(u.sh("rm -rf " + inDir + " " + inDir + ".real && mkdir " + inDir +
                       " && chown nobody " + inDir + " && cp /volume1/s1.exp " + input)
                      .status,
                  0);
        const std::string token = receiveToken(u, dest);
        // Once: as soon as the import holds its receiving directory.
        std::unique_ptr<NobodyRace> swaps = startRace(
            race, inDir, "/root/imp", "[ -d /volume1/@sharesnap_receiving/" + token + " ]");
        const RunResult r = tool(u, "--snap_import -t " + token + " -i " + input + " -d " + dest);
        const int passes = stop(swaps);
        if (lastLine(r.out) == "done") {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(u.sh("ls " + dest).out, "s1\n") << "the root-only file was imported";
            if (race == Race::Once) {
                EXPECT_GT(passes, 0) << "nobody never swapped";
            }
            ++done;
        } else {
            EXPECT_EQ(race, Race::Throughout) << r.out;
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_TRUE(r.out.rfind(inDir + " is a link that root did not make", 0) == 0 ||
                        r.out.rfind(inDir + " does not exist", 0) == 0)
                << r.out;
            EXPECT_EQ(u.sh("ls " + dest).out, "");
        }
    }
    EXPECT_GE(done, 2);
    EXPECT_EQ(TidewellTest::victimState(u), victim);
}

// An import places its snapshots into its destination by the destination's
// path, so root's tool takes only a destination that no other user can
// change the way to. nobody, who may write the directory holding the one
// named, swaps it for a link to root's own directory, which holds a received
// snapshot of the same name: the tool refuses the destination, naming the
// directory nobody may write, and root's snapshot stays as it was (the
// import would have replaced it).
TEST(KestBtrfsReplicaTool, AnImportPlacesOnlyWhereNoOtherUserCanChangeTheWay) {
    Unit u("tool-dest");
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(kSnapshots).status, 0);
    ASSERT_EQ(u.sh(kTool + " --snap_export /root/s1.exp /volume1/snaps/s1 >/dev/null").status, 0);
    const std::string kept = "/volume1/kept";
    ASSERT_EQ(u.sh("mkdir -m 0700 " + kept).status, 0);
    RunResult r =
        tool(u, "--snap_import -t " + receiveToken(u, kept) + " -i /root/s1.exp -d " + kept);
    ASSERT_EQ(lastLine(r.out), "done") << r.out;
    const std::string id = "btrfs subvolume show " + kept + "/s1 | grep 'Subvolume ID'";
    const std::string before = u.sh(id).out;
    ASSERT_FALSE(before.empty());

    // The token is issued while the way is root's: a receive directory is
    // taken on the same rule.
    const std::string dest = "/volume1/sub/dest";
    ASSERT_EQ(u.sh("mkdir -m 0755 /volume1/sub").status, 0);
    const std::string token = receiveToken(u, dest);
    ASSERT_EQ(u.sh("chmod 0777 /volume1/sub").status, 0);
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped for a link" : "as made");
        if (swapped) {
            ASSERT_EQ(u.sh("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'mv " +
                           dest + " " + dest + ".real && ln -s " + kept + " " + dest + "'")
                          .status,
                      0);
        }
        r = tool(u, "--snap_import -t " + token + " -i /root/s1.exp -d " + dest);
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(r.out,
                  "/volume1/sub may be written by a user other than root: a destination is "
                  "reached only through directories that only root may write\n");
        EXPECT_EQ(u.sh(id).out, before) << "root's snapshot was replaced";
        EXPECT_EQ(u.sh("ls -A " + (swapped ? dest + ".real" : dest)).out, "");
    }
}

}  // namespace
