// A DR plan's export or import file named by root (kestdr) while a user
// without privileges ("nobody"), who may write a directory inside a shared
// folder as a share's users do, races it in a loop: swaps a directory on
// the path for a link to a place of root's, or flips a link where the path
// goes. Nothing outside the share is written, replaced or read: each run
// ends done inside the share or is refused naming why; a round without the
// race ends done.
#include <json_ext.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "plan_peers.h"
#include "support/nobody_race.h"

namespace {

using PlanCodes::kFileError;
using PlanPeerTest::answerOf;
using PlanPeerTest::errorCode;
using PlanPeerTest::on;
using PlanPeerTest::PlanPeers;
using TidewellTest::flipLink;
using TidewellTest::NobodyRace;
using TidewellTest::swapDirForLink;
using TidewellTest::Unit;
using TidewellTest::victimSetup;
using TidewellTest::victimState;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class PlanFiles : public PlanPeers {
protected:
    PlanFiles() : PlanPeers("drfiles") {}

    // A plan of "projects" from A to B, synced once.
    std::string syncedPlan() {
        const std::string id = create();
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(waitTask(startSync(id))["state"], "done");
        return id;
    }

    // kestdr's answer to the words on the unit.
    Json::Value kestdrAnswer(const Unit &unit, const std::vector<std::string> &words) {
        return answerOf(kestdr(unit, words));
    }

    // A method of KEST.DR.Plan called over the unit's web API host, as a
    // peer or any other login calls it (not through the runner): an
    // administrator's login made for it on first use.
    Json::Value overHost(const Unit &unit, const std::string &method, const Json::Value &params) {
        Json::Value call(Json::objectValue);
        call["api"] = "KEST.DR.Plan";
        call["version"] = 1;
        call["method"] = method;
        call["params"] = params;
        const std::string login =
            "host=https://127.0.0.1:8443/webapi\n"
            "if [ ! -s /run/files-test.sid ]; then\n"
            "  pw=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \\n')\n"
            "  printf '%s\\n' \"$pw\" | /var/packages/Tidewell/target/sbin/webapi-account add "
            "filesadmin --admin >/dev/null\n"
            "  curl -sk $host/auth.cgi -d '{\"method\":\"login\",\"account\":\"filesadmin\","
            "\"password\":\"'$pw'\"}' | sed -n 's/.*\"sid\" *: *\"\\([^\"]*\\)\".*/\\1/p' "
            "> /run/files-test.sid\n"
            "fi\n";
        const std::string out = on(unit, login +
                                             "curl -sk $host/entry.cgi -H \"Authorization: Bearer "
                                             "$(cat /run/files-test.sid)\" -d " +
                                             PlanPeerTest::quoted(JsonExt::toString(call)));
        Json::Value answer;
        EXPECT_TRUE(JsonExt::fromString(out, answer)) << out;
        return answer;
    }

    // A refusal of the file: FILE_ERROR whose words name the place and why.
    static void expectRefused(const Json::Value &answer, const std::vector<std::string> &whys) {
        EXPECT_EQ(errorCode(answer), kFileError) << answer;
        const std::string said = answer["error"]["data"]["err_msg"].asString();
        bool named = false;
        for (const std::string &why : whys) named = named || has(said, why);
        EXPECT_TRUE(named) << said;
    }
};

enum class Race { None, OnceTheWorkRuns, Throughout };

// Waits until a plan of the unit runs an import (its operation status in the
// plan database), polling every 2 ms; kWatching is there once it polls.
const char kWatching[] = "/run/nobody-race.watching";
const char kImportClaimed[] = R"(python3 -c "
import sqlite3, time
db = sqlite3.connect('file:/usr/kest/etc/kestdr/plan.db?mode=ro', uri=True, timeout=1)
open('/run/nobody-race.watching', 'w').close()
while True:
    try:
        if db.execute('select count(*) from plan where op_status = 32768').fetchone()[0]:
            break
    except sqlite3.Error:
        pass
    time.sleep(0.002)
")";

const char *raceName(Race race) {
    return race == Race::None              ? "no race"
           : race == Race::OnceTheWorkRuns ? "once it runs"
                                           : "throughout";
}

// The issue's attack and a loop around the request: the export's directory
// swapped for a link to /etc/victim (the export's snapshot appearing tells
// nobody the worker runs), where a file of the export's name stands.
TEST_F(PlanFiles, AnExportWritesOnlyInsideItsShareWhateverNobodySwapsOnItsPath) {
    const std::string id = syncedPlan();
    ASSERT_FALSE(id.empty());
    on(a(), std::string(victimSetup()) +
                "\nchmod o+x /volume1/projects\n"
                "mkdir -m 0777 /volume1/projects/sub");
    const std::string before = victimState(a());
    const std::string dir = "/volume1/projects/sub/r2";
    const std::string path = dir + "/keep.txt";
    int done = 0;
    for (Race race : {Race::None, Race::OnceTheWorkRuns, Race::OnceTheWorkRuns,
                      Race::OnceTheWorkRuns, Race::Throughout, Race::Throughout}) {
        SCOPED_TRACE(raceName(race));
        // Each export carries data of its own, so that it runs a while.
        on(a(), "rm -rf " + dir + " " + dir + ".real\nmkdir " + dir + " && chown nobody " + dir +
                    "\nhead -c 8M /dev/urandom > /volume1/projects/round-data-$(date +%s%N)");
        const std::string snapshots = trimmed(on(a(), "ls /volume1/@sharesnap/projects | wc -l"));
        std::unique_ptr<NobodyRace> swaps;
        if (race == Race::OnceTheWorkRuns) {
            // As soon as the export's snapshot is there, as the issue's user.
            swaps = swapDirForLink(
                a(), dir, "/etc/victim", false,
                "[ $(ls /volume1/@sharesnap/projects | wc -l) -gt " + snapshots + " ]");
        } else if (race == Race::Throughout) {
            swaps = swapDirForLink(a(), dir, "/etc/victim", true);
        }
        const Json::Value answer = kestdrAnswer(a(), {"plan", "export", id, path});
        if (answer["success"] == true) {
            const Json::Value task = waitTask(answer["data"]["task_id"].asString());
            const int passes = swaps ? swaps->stop() : 0;
            EXPECT_EQ(task["state"], "done") << task;
            // The export's file in the directory it was asked into.
            EXPECT_EQ(on(a(), "stat -c '%U %a %F' " + path), "root 600 regular file\n");
            if (race == Race::OnceTheWorkRuns) {
                EXPECT_GT(passes, 0) << "nobody never swapped";
            }
            ++done;
        } else {
            ASSERT_EQ(race, Race::Throughout) << answer;
            expectRefused(answer, {dir + " is a link", dir + " does not exist"});
        }
        swaps.reset();
        EXPECT_EQ(victimState(a()), before);
    }
    EXPECT_GE(done, 4);

    // A path that does not resolve is refused with its cause, never passed
    // on unchecked: a link nobody makes and removes in a loop, toward the
    // victim, outside every share and inside one.
    for (const std::string &link :
         {std::string("/tmp/x"), std::string("/volume1/projects/sub/x")}) {
        SCOPED_TRACE(link);
        const std::unique_ptr<NobodyRace> flips = flipLink(a(), link, "/etc/victim");
        for (int round = 0; round < 8; ++round) {
            const Json::Value answer =
                kestdrAnswer(a(), {"plan", "export", id, link + "/name.exp"});
            expectRefused(
                answer, {link[1] == 't' ? "lies outside every shared folder" : link + " is a link",
                         link + " does not exist"});
        }
        EXPECT_GT(flips->stop(), 0);
    }
    EXPECT_EQ(victimState(a()), before);
    on(a(), "test ! -e /etc/victim/name.exp && test ! -e /root/name.exp");
}

// The issue's attack and a loop around the request: the import's directory
// swapped for a link to root's own directory holding a root-only export
// file, once the import was answered or all along. What is imported is the
// file the import was asked for, never root's.
TEST_F(PlanFiles, AnImportReadsOnlyTheFileInsideItsShareWhateverNobodySwapsOnItsPath) {
    const std::string id = syncedPlan();
    ASSERT_FALSE(id.empty());
    std::string secret;
    const std::string secretFile = exportForB(id, "secret.exp", &secret);
    ASSERT_FALSE(secretFile.empty());
    on(b(), "mkdir -m 700 /root/imp && mv " + secretFile +
                " /root/imp/x.exp && chmod 600 /root/imp/x.exp\nchmod o+x /volume1/incoming");
    const std::string rootOnly = on(b(), "sha256sum /root/imp/x.exp");
    const std::string dir = "/volume1/incoming/sub/i1";
    const std::string path = dir + "/x.exp";
    int done = 0;
    int round = 0;
    for (Race race : {Race::None, Race::OnceTheWorkRuns, Race::OnceTheWorkRuns, Race::Throughout,
                      Race::Throughout, Race::Throughout}) {
        SCOPED_TRACE(raceName(race));
        std::string snapshot;
        const std::string file = exportForB(id, "r" + std::to_string(++round) + ".exp", &snapshot);
        ASSERT_FALSE(file.empty());
        on(b(), "rm -rf /volume1/incoming/sub\nmkdir -m 0777 /volume1/incoming/sub\nmkdir " + dir +
                    " && chown nobody " + dir + "\nmv " + file + " " + path);
        std::unique_ptr<NobodyRace> swaps;
        if (race == Race::OnceTheWorkRuns) {
            // As soon as the import was taken on, its worker about to start:
            // the watch polls before the import is asked for.
            on(b(), std::string("rm -f ") + kWatching);
            swaps = swapDirForLink(b(), dir, "/root/imp", false, kImportClaimed);
            on(b(), std::string("w=") + kWatching +
                        "\nfor i in $(seq 1 3000); do [ -e $w ] && break; sleep 0.01; done\n"
                        "[ -e $w ]");
        } else if (race == Race::Throughout) {
            swaps = swapDirForLink(b(), dir, "/root/imp", true);
        }
        const Json::Value answer = kestdrAnswer(b(), {"plan", "import", id, path});
        if (answer["success"] == true) {
            const Json::Value task = waitTask(answer["data"]["task_id"].asString(), true);
            const int passes = swaps ? swaps->stop() : 0;
            if (race == Race::OnceTheWorkRuns) {
                EXPECT_GT(passes, 0) << "nobody never swapped";
            }
            EXPECT_EQ(task["state"], "done") << task;
            ASSERT_EQ(task["result"]["snapshots"].size(), 1u) << task;
            EXPECT_EQ(task["result"]["snapshots"][0], snapshot) << task;
            EXPECT_TRUE(has(on(b(), "ls /volume1/@sharesnap/projects"), snapshot + "\n"));
            ++done;
        } else {
            ASSERT_EQ(race, Race::Throughout) << answer;
            expectRefused(answer, {dir + " is a link", dir + " does not exist"});
        }
        swaps.reset();
        EXPECT_FALSE(has(on(b(), "ls /volume1/@sharesnap/projects"), secret + "\n"))
            << "the root-only file was imported";
    }
    EXPECT_GE(done, 3);
    EXPECT_EQ(on(b(), "sha256sum /root/imp/x.exp"), rootOnly);
}

// The same roads over the web API host, as a peer's or any other login's
// call: the export's directory and the import's swapped for links to root's
// places all along, and a link flipped where the path goes. The export lands
// inside its share or is refused naming why; the import reads its own file
// or is refused; nothing of root's is written or read.
TEST_F(PlanFiles, ACallOverTheHostReachesOnlyTheFilesInsideTheShare) {
    const std::string id = syncedPlan();
    ASSERT_FALSE(id.empty());
    on(a(), std::string(victimSetup()) +
                "\nchmod o+x /volume1/projects\nmkdir -m 0777 /volume1/projects/sub");
    const std::string before = victimState(a());
    const std::string dir = "/volume1/projects/sub/r2";
    Json::Value params(Json::objectValue);
    params["plan_id"] = id;
    int done = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        on(a(), "rm -rf " + dir + " " + dir + ".real\nmkdir " + dir + " && chown nobody " + dir);
        std::unique_ptr<NobodyRace> swaps;
        if (round > 0) swaps = swapDirForLink(a(), dir, "/etc/victim", true);
        params["path"] = dir + "/keep.txt";
        const Json::Value answer = overHost(a(), "export", params);
        if (answer["success"] == true) {
            const Json::Value task = waitTask(answer["data"]["task_id"].asString());
            swaps.reset();
            EXPECT_EQ(task["state"], "done") << task;
            EXPECT_EQ(on(a(), "stat -c '%U %a %F' " + dir + "/keep.txt"),
                      "root 600 regular file\n");
            ++done;
        } else {
            EXPECT_GT(round, 0) << answer;
            expectRefused(answer, {dir + " is a link", dir + " does not exist"});
        }
        swaps.reset();
        EXPECT_EQ(victimState(a()), before);
    }
    EXPECT_GE(done, 1);
    {
        const std::unique_ptr<NobodyRace> flips =
            flipLink(a(), "/volume1/projects/sub/x", "/etc/victim");
        params["path"] = "/volume1/projects/sub/x/name.exp";
        for (int round = 0; round < 4; ++round) {
            expectRefused(
                overHost(a(), "export", params),
                {"/volume1/projects/sub/x is a link", "/volume1/projects/sub/x does not exist"});
        }
    }
    EXPECT_EQ(victimState(a()), before);

    // The import on B, whose directory nobody swaps for a link to root's
    // own directory holding a root-only export file.
    std::string secret;
    const std::string secretFile = exportForB(id, "secret.exp", &secret);
    ASSERT_FALSE(secretFile.empty());
    on(b(), "mkdir -m 700 /root/imp && mv " + secretFile +
                " /root/imp/x.exp\nchmod o+x /volume1/incoming\n"
                "mkdir -m 0777 /volume1/incoming/sub");
    const std::string inDir = "/volume1/incoming/sub/i1";
    done = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string snapshot;
        const std::string file = exportForB(id, "h" + std::to_string(round) + ".exp", &snapshot);
        ASSERT_FALSE(file.empty());
        on(b(), "rm -rf " + inDir + " " + inDir + ".real\nmkdir " + inDir + " && chown nobody " +
                    inDir + "\nmv " + file + " " + inDir + "/x.exp");
        std::unique_ptr<NobodyRace> swaps;
        if (round > 0) swaps = swapDirForLink(b(), inDir, "/root/imp", true);
        params["path"] = inDir + "/x.exp";
        const Json::Value answer = overHost(b(), "import", params);
        if (answer["success"] == true) {
            const Json::Value task = waitTask(answer["data"]["task_id"].asString(), true);
            swaps.reset();
            EXPECT_EQ(task["state"], "done") << task;
            EXPECT_EQ(task["result"]["snapshots"][0], snapshot) << task;
            ++done;
        } else {
            EXPECT_GT(round, 0) << answer;
            expectRefused(answer, {inDir + " is a link", inDir + " does not exist"});
        }
        swaps.reset();
        EXPECT_FALSE(has(on(b(), "ls /volume1/@sharesnap/projects"), secret + "\n"))
            << "the root-only file was imported";
    }
    EXPECT_GE(done, 1);
}

// The process that writes a DR plan's export file killed while it writes:
// the task fails, nothing stands at the file's name nor at its part file's,
// and the export asked again is done. A directory its user renames while
// the export runs holds the file under its new name: the export went where
// it was resolved.
TEST_F(PlanFiles, AnExportWhoseWriterIsKilledFailsAndLeavesNothing) {
    const std::string id = syncedPlan();
    ASSERT_FALSE(id.empty());
    const std::string dir = "/volume1/projects/sub";
    on(a(), "mkdir -m 0777 " + dir + "\nhead -c 96M /dev/urandom > /volume1/projects/more");
    const std::string path = dir + "/k.exp";
    const Json::Value answer = kestdrAnswer(a(), {"plan", "export", id, path});
    ASSERT_EQ(answer["success"], true) << answer;
    // The writer is the process holding the part file open.
    on(a(),
       "for i in $(seq 1 3000); do\n"
       "  for fd in /proc/[0-9]*/fd/*; do\n"
       "    case $(readlink $fd 2>/dev/null) in " +
           dir +
           "/.export-*.part) p=${fd#/proc/}; kill -9 ${p%%/*}; exit 0;; esac\n"
           "  done\n  sleep 0.01\ndone\nexit 1");
    const Json::Value task = waitTask(answer["data"]["task_id"].asString());
    EXPECT_EQ(task["state"], "failed") << task;
    EXPECT_EQ(on(a(), "ls -A " + dir), "");
    const Json::Value again = kestdrAnswer(a(), {"plan", "export", id, path});
    ASSERT_EQ(again["success"], true) << again;
    EXPECT_EQ(waitTask(again["data"]["task_id"].asString())["state"], "done");
    EXPECT_EQ(on(a(), "ls -A " + dir), "k.exp\n");

    const std::string users = dir + "/users";
    on(a(), "mkdir " + users + " && chown nobody " + users +
                "\nhead -c 64M /dev/urandom > /volume1/projects/more2");
    const std::unique_ptr<NobodyRace> moves = std::make_unique<NobodyRace>(
        a(), "mv " + users + " " + users + ".moved && mkdir " + users, false, dir + "/moves",
        "true", "ls -A " + users + " | grep -q export-");
    const Json::Value moved = kestdrAnswer(a(), {"plan", "export", id, users + "/m.exp"});
    ASSERT_EQ(moved["success"], true) << moved;
    EXPECT_EQ(waitTask(moved["data"]["task_id"].asString())["state"], "done");
    EXPECT_EQ(moves->stop(), 1);
    EXPECT_EQ(on(a(), "ls -A " + users + " " + users + ".moved"),
              users + ":\n\n" + users + ".moved:\nm.exp\n");
}

}  // namespace
