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
#include "support/held_btrfs.h"
#include "support/nobody_race.h"
#include "support/wait_for.h"

namespace {

using PlanCodes::kFileError;
using PlanPeerTest::answerOf;
using PlanPeerTest::errorCode;
using PlanPeerTest::on;
using PlanPeerTest::PlanPeers;
using TidewellTest::flipLink;
using TidewellTest::HeldBtrfs;
using TidewellTest::NobodyRace;
using TidewellTest::shellWaitFor;
using TidewellTest::swapDirForLink;
using TidewellTest::swapDirForLinkWhileHeld;
using TidewellTest::Unit;
using TidewellTest::victimSetup;
using TidewellTest::victimState;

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

// When nobody swaps: not at all; once, while the worker is held as it starts
// (before it opens its file) or as it writes; or back and forth all along.
enum class Race { None, OnceItStarts, OnceItWrites, Throughout };

const char *raceName(Race race) {
    return race == Race::None           ? "no race"
           : race == Race::OnceItStarts ? "once it starts"
           : race == Race::OnceItWrites ? "once it writes"
                                        : "throughout";
}

// The issue's attack and a loop around the request: the export's directory
// swapped for a link to /etc/victim, where a file of the export's name
// stands: once while the export's worker is held as it starts or as it
// writes, or all along.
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
    for (Race race : {Race::None, Race::OnceItStarts, Race::OnceItStarts, Race::OnceItWrites,
                      Race::Throughout, Race::Throughout}) {
        SCOPED_TRACE(raceName(race));
        // Each export carries data of its own, so that it runs a while.
        on(a(), "rm -rf " + dir + " " + dir + ".real\nmkdir " + dir + " && chown nobody " + dir +
                    "\nhead -c 8M /dev/urandom > /volume1/projects/round-data-$(date +%s%N)");
        std::unique_ptr<HeldBtrfs> held;
        if (race == Race::OnceItStarts) {
            held = std::make_unique<HeldBtrfs>(a(), "send-size");
        } else if (race == Race::OnceItWrites) {
            held = std::make_unique<HeldBtrfs>(a(), "send", 2);
        }
        std::unique_ptr<NobodyRace> swaps;
        if (race == Race::Throughout) swaps = swapDirForLink(a(), dir, "/etc/victim", true);
        const Json::Value answer = kestdrAnswer(a(), {"plan", "export", id, path});
        if (held) {
            ASSERT_EQ(answer["success"], true) << answer;
            swaps = swapDirForLinkWhileHeld(a(), *held, dir, "/etc/victim");
        }
        if (answer["success"] == true) {
            const Json::Value task = waitTask(answer["data"]["task_id"].asString());
            const int passes = swaps ? swaps->stop() : 0;
            EXPECT_EQ(task["state"], "done") << task;
            // The export's file in the directory it was asked into.
            EXPECT_EQ(on(a(), "stat -c '%U %a %F' " + path), "root 600 regular file\n");
            if (held) {
                EXPECT_EQ(passes, 1) << "nobody's swap while the export was held";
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
        ASSERT_TRUE(flips->awaitPasses(1));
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
// file, once while the import's worker is held as it reads, or all along. What is imported is the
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
    for (Race race : {Race::None, Race::OnceItWrites, Race::OnceItWrites, Race::Throughout,
                      Race::Throughout, Race::Throughout}) {
        SCOPED_TRACE(raceName(race));
        std::string snapshot;
        // Data of its own, so that the import runs a while.
        on(a(), "head -c 4M /dev/urandom > /volume1/projects/round-data-$(date +%s%N)");
        const std::string file = exportForB(id, "r" + std::to_string(++round) + ".exp", &snapshot);
        ASSERT_FALSE(file.empty());
        on(b(), "rm -rf /volume1/incoming/sub\nmkdir -m 0777 /volume1/incoming/sub\nmkdir " + dir +
                    " && chown nobody " + dir + "\nmv " + file + " " + path);
        // Once: while the import's worker has read part of the file.
        std::unique_ptr<HeldBtrfs> held;
        if (race == Race::OnceItWrites) held = std::make_unique<HeldBtrfs>(b(), "receive", 1);
        std::unique_ptr<NobodyRace> swaps;
        if (race == Race::Throughout) swaps = swapDirForLink(b(), dir, "/root/imp", true);
        const Json::Value answer = kestdrAnswer(b(), {"plan", "import", id, path});
        if (held) {
            ASSERT_EQ(answer["success"], true) << answer;
            swaps = swapDirForLinkWhileHeld(b(), *held, dir, "/root/imp");
        }
        if (answer["success"] == true) {
            const Json::Value task = waitTask(answer["data"]["task_id"].asString(), true);
            const int passes = swaps ? swaps->stop() : 0;
            if (held) {
                EXPECT_EQ(passes, 1) << "nobody's swap while the import was held";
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

// The process that writes a DR plan's export file killed while it writes
// (held with a part of the stream in its part file): the task fails, nothing
// stands at the file's name nor at its part file's, and the export asked
// again is done. A directory its user renames while the export runs (held
// as it writes) holds the file under its new name: the export went where it
// was resolved.
TEST_F(PlanFiles, AnExportWhoseWriterIsKilledFailsAndLeavesNothing) {
    const std::string id = syncedPlan();
    ASSERT_FALSE(id.empty());
    const std::string dir = "/volume1/projects/sub";
    on(a(), "mkdir -m 0777 " + dir + "\nhead -c 24M /dev/urandom > /volume1/projects/more");
    const std::string path = dir + "/k.exp";
    {
        HeldBtrfs held(a(), "send", 8);
        const Json::Value answer = kestdrAnswer(a(), {"plan", "export", id, path});
        ASSERT_EQ(answer["success"], true) << answer;
        ASSERT_TRUE(held.awaitHeld());
        // The writer: the worker that started the send, holding the part
        // file open with 8 MiB of the stream in it.
        const std::string writer = held.worker();
        on(a(), "part=$(ls -d " + dir +
                    "/.export-*.part)\n[ $(stat -c %s \"$part\") -ge 8388608 ]\n"
                    "ls -l /proc/" +
                    writer + "/fd | grep -q -F \"$part\"\nkill -KILL " + writer + "\n" +
                    shellWaitFor("the killed writer " + writer + " to be gone", 60,
                                 "! kill -0 " + writer + " 2>/dev/null",
                                 "ps -o pid,stat,args -p " + writer));
        held.release();
        const Json::Value task = waitTask(answer["data"]["task_id"].asString());
        EXPECT_EQ(task["state"], "failed") << task;
        // The failure may be told (by a reader of the progress) as soon as
        // the writer is gone, before the process that waited for it removed
        // the part file.
        EXPECT_TRUE(waitInUnit(a(), "the killed export's part file to go", 60,
                               "[ -z \"$(ls -A " + dir + ")\" ]", "ls -lA " + dir));
    }
    const Json::Value again = kestdrAnswer(a(), {"plan", "export", id, path});
    ASSERT_EQ(again["success"], true) << again;
    EXPECT_EQ(waitTask(again["data"]["task_id"].asString())["state"], "done");
    EXPECT_EQ(on(a(), "ls -A " + dir), "k.exp\n");

    const std::string users = dir + "/users";
    on(a(), "mkdir " + users + " && chown nobody " + users +
                "\nhead -c 16M /dev/urandom > /volume1/projects/more2");
    HeldBtrfs held(a(), "send", 4);
    const Json::Value moved = kestdrAnswer(a(), {"plan", "export", id, users + "/m.exp"});
    ASSERT_EQ(moved["success"], true) << moved;
    ASSERT_TRUE(held.awaitHeld());
    const std::unique_ptr<NobodyRace> moves =
        std::make_unique<NobodyRace>(a(), "mv " + users + " " + users + ".moved && mkdir " + users,
                                     false, dir + "/moves", "true");
    ASSERT_TRUE(moves->awaitPasses(1));
    held.release();
    EXPECT_EQ(waitTask(moved["data"]["task_id"].asString())["state"], "done");
    EXPECT_EQ(moves->stop(), 1);
    EXPECT_EQ(on(a(), "ls -A " + users + " " + users + ".moved"),
              users + ":\n\n" + users + ".moved:\nm.exp\n");
}

}  // namespace
