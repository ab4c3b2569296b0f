// Shares that no DR plan protects change through kest-storage as before, on
// the road of the operating system's share management: a replicated share's
// rename is followed by its replica record (the share-set hook runs after
// it), the deletion of a replicated share warns and goes ahead, a check that
// fails inside lets the change go on and a hook that fails is named, and a
// unit without the package changes its shares unasked. A hard check that
// gives no verdict at all (hung past the time limit, crashed, an answer that
// is none) refuses a deletion and lets a rename go on, naming the check; a
// snapshot that a lock holds stays, and its deletion names the holder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kest_share.h"
#include "kest_volume_snapshot.h"
#include "support/in_unit.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::runCommand;
using TidewellTest::RunResult;

const std::string kTarget = "/var/packages/Tidewell/target";

// A shell command of the unit with both streams.
RunResult run(const std::string &command) { return runCommand({"bash", "-c", command + " 2>&1"}); }

std::string must(const std::string &command) {
    const RunResult r = run("set -e\n" + command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    return r.out;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(OSRoad, UnprotectedSharesAreRenamedAndDeletedAsBefore) {
    TIDEWELL_IN_UNIT("512M");
    must(
        "kest-storage share-create src volume1\nkest-storage share-create plain volume1\n"
        "echo data > /volume1/src/f");
    const std::string created =
        must(kTarget + "/bin/kestsharereplica -C -s src -d copy -v /volume1");
    ASSERT_TRUE(has(created, "replication ID = ")) << created;

    // Renamed: nothing to say, and the replica follows its share.
    const struct { const char *from, *to; } renames[] = {{"src", "moved"}, {"plain", "plain2"}};
    for (const auto &c : renames) {
        const RunResult r = run(std::string("kest-storage share-rename ") + c.from + " " + c.to);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        must(std::string("test -d /volume1/") + c.to + " && test ! -e /volume1/" + c.from);
    }
    must("grep -qx data /volume1/moved/f");
    const std::string listed = must(kTarget + "/bin/kestsharereplica -l");
    EXPECT_TRUE(has(listed, "\"srcshare\" : \"moved\"")) << listed;
    EXPECT_TRUE(has(listed, "\"src_path\" : \"/volume1/@sharesnap/moved\"")) << listed;

    // Deleted: the replica's sending share with the validation's warning.
    RunResult r = run("kest-storage share-delete moved");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "kest-storage: warning: share moved is the sending share of a share replica, "
              "which loses it\n");

    // A plan database that cannot be read: the check allows, the rename is
    // done, and the hook that failed after it is named (exit 3).
    must(
        "mkdir -p /usr/kest/etc/kestdr && rm -f /usr/kest/etc/kestdr/plan.db && "
        "mkdir /usr/kest/etc/kestdr/plan.db");
    r = run("kest-storage share-rename plain2 plain3");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out, "kest-storage: done, but a hook after it failed; run it again: " + kTarget +
                         "/bin/kestdrtool plan_change_target kestdr share plain2 plain3 (exit "
                         "255)\n");
    must("rmdir /usr/kest/etc/kestdr/plan.db");
    r = run("kest-storage share-delete plain3");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    must("test ! -e /volume1/moved && test ! -e /volume1/plain3");

    // Without the package nothing is asked or run.
    must("mv " + kTarget + " " + kTarget + ".off");
    r = run("kest-storage share-rename copy again && kest-storage share-delete again");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    must("test ! -e /volume1/again && mv " + kTarget + ".off " + kTarget);
}

// Takes (take 1), drops every lock of (take 0) or counts (take -1) owner's
// locks on a share's or a volume's snapshot; -1 on a failure.
int snapshotLock(const std::string &kind, const std::string &name, const std::string &snap,
                 const std::string &owner, int take) {
    const char *s = snap.c_str(), *o = owner.c_str();
    if (kind == "volume") {
        const char *v = name.c_str();
        return take > 0    ? KESTVolumeSnapSysLockIncrement(v, s, o)
               : take == 0 ? KESTVolumeSnapSysLockRemove(v, s, o)
                           : KESTVolumeSnapSysLockCount(v, s, o);
    }
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name.c_str(), &share) < 0) return -1;
    const int rc = take > 0    ? KESTShareSnapSysLockIncrement(share, s, o)
                   : take == 0 ? KESTShareSnapSysLockRemove(share, s, o)
                               : KESTShareSnapSysLockCount(share, s, o);
    KESTShareFree(share);
    return rc;
}

TEST(OSRoad, ALockedSnapshotStaysAndItsDeletionNamesTheHolder) {
    TIDEWELL_IN_UNIT("512M");
    must("kest-storage share-create projects volume1");
    const std::string plan = "0f4e8a52-3c1d-4b7e-9a61-2d5f7c8b9e10";
    const std::string retention = "kestdr-retention-" + plan;
    const std::string byPlan = "DR plan " + plan + " (its retention lock)";
    const struct {
        std::string kind, name;
        std::vector<std::string> owners;
        std::string heldBy;
    } cases[] = {
        {"share", "projects", {retention}, byPlan},
        {"volume", "volume1", {retention}, byPlan},
        {"share",
         "projects",
         {"share_replica_send", retention},
         byPlan + ", \"share_replica_send\""},
        {"volume", "volume1", {"volume_replica"}, "\"volume_replica\""},
        // Not a plan's tag (no plan id after it), with a control character.
        {"share", "projects", {"kestdr-retention-\x1b[2J"}, "\"kestdr-retention-\\x1B[2J\""},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string snap = "s" + std::to_string(++n);
        const std::string where = c.kind + " " + c.name;
        const std::string path = c.kind == "share" ? "/volume1/@sharesnap/projects/" + snap
                                                   : "/volume1/@volumesnap/" + snap;
        must("kest-storage snap-take " + where + " " + snap);
        for (const std::string &owner : c.owners)
            ASSERT_EQ(snapshotLock(c.kind, c.name, snap, owner, 1), 0) << owner;

        RunResult r = run("kest-storage snap-delete " + where + " " + snap);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "kest-storage: refused: snapshot " + snap + " of " + where +
                             " is held by " + c.heldBy + "\n");
        must("test -d " + path);
        // The locks are as they were; once let go, the deletion goes on.
        for (const std::string &owner : c.owners) {
            EXPECT_EQ(snapshotLock(c.kind, c.name, snap, owner, -1), 1) << owner;
            ASSERT_EQ(snapshotLock(c.kind, c.name, snap, owner, 0), 0) << owner;
        }
        r = run("kest-storage snap-delete " + where + " " + snap);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        must("test ! -e " + path);
    }
}

TEST(OSRoad, AHardCheckWithoutAVerdictRefusesADeletionAndLetsARenameGoOn) {
    TIDEWELL_IN_UNIT("512M");
    // The package holds only a stand-in kestdrtool whose hard checks do as
    // /run/road-check says: hang, crash, answer what is no answer, or answer
    // (1 refuse, 0 allow) while a child of theirs keeps their output open;
    // everything else it answers at once with 0.
    must("mv " + kTarget + " " + kTarget + ".off && mkdir -p " + kTarget + "/bin && cat > " +
         kTarget +
         "/bin/kestdrtool <<'EOF'\n"
         "#!/bin/bash\n"
         "case \"$1\" in *_hard_check) ;; *) exit 0 ;; esac\n"
         "case \"$(cat /run/road-check)\" in\n"
         "hang) sleep 1000 & echo $! > /run/road-stray; exec sleep 1000 ;;\n"
         "crash) ulimit -c 0; kill -SEGV $$ ;;\n"
         "none) echo 'Arg format error.' >&2; exit 255 ;;\n"
         "refuse) sleep 1000 & echo $! > /run/road-stray; exit 1 ;;\n"
         "allow) sleep 1000 & echo $! > /run/road-stray; exit 0 ;;\n"
         "esac\n"
         "EOF\n"
         "chmod 755 " +
         kTarget + "/bin/kestdrtool");
    const std::string limited = "KEST_STORAGE_ROAD_TIMEOUT=3 ";
    enum Kind { NoVerdict, Refuses, Allows };
    const struct {
        std::string check;
        Kind kind;
        std::string ending;
    } checks[] = {{"hang", NoVerdict, "timed out after 3 s"},
                  {"crash", NoVerdict, "killed by SIGSEGV"},
                  {"none", NoVerdict, "exit 255"},
                  {"refuse", Refuses, ""},
                  {"allow", Allows, ""}};
    int n = 0;
    for (const auto &c : checks) {
        must("echo " + c.check + " > /run/road-check && rm -f /run/road-stray");
        const std::string id = std::to_string(++n), share = "share" + id;
        const std::string uuid = "6c0f7a0e-95d4-4c1e-8b1a-3f0c2d9e7a0" + id;
        must("kest-storage share-create " + share + " volume1");
        std::string lid = must("kest-iscsi lun-create lun" + id + " /volume1 --uuid " + uuid +
                               " | grep -o '\"lid\" *: *[0-9]*' | grep -o '[0-9]*$'");
        ASSERT_FALSE(lid.empty());
        lid.pop_back();
        // What the administrator is told: a check without a verdict refuses a
        // deletion and warns on a rename, naming the check; a check that
        // answers is taken at its word, whatever its child still does.
        auto told = [&c](const std::string &tool, const std::string &check,
                         const std::string &target, bool deletion) -> std::string {
            if (c.kind == Allows) return "";
            if (c.kind == Refuses)
                return tool + ": refused: a DR plan operation runs on " + target + " (kestdrtool " +
                       check + ")\n";
            return tool + (deletion ? ": refused: " : ": warning: ") + "kestdrtool " + check +
                   " gave no verdict (" + c.ending + ")\n";
        };
        // A hung check's child ended with it (it is killed with it, and gone
        // or a zombie within seconds, not the 1000 of its sleep); an
        // answering check's child is left alone (ended here by the test).
        auto afterCheck = [&c]() {
            if (c.kind == NoVerdict && c.check != "hang") return;
            must(std::string("p=$(cat /run/road-stray); rm /run/road-stray\n") +
                 (c.kind == NoVerdict
                      ? TidewellTest::shellWaitFor(
                            "the hung check's child to end", 10,
                            "test ! -e /proc/$p || grep -q '^[0-9]* ([a-z]*) Z' /proc/$p/stat",
                            "cat /proc/$p/stat")
                      : "kill $p"));
        };
        const int deleteStatus = c.kind == Allows ? 0 : 1;

        RunResult r = run(limited + "kest-storage share-rename " + share + " renamed" + id);
        EXPECT_EQ(r.status, c.kind == Refuses ? 1 : 0) << r.out;
        EXPECT_EQ(r.out, told("kest-storage", "share_rename_hard_check", "share " + share, false));
        afterCheck();
        const std::string now = c.kind == Refuses ? share : "renamed" + id;
        must("test -d /volume1/" + now);

        r = run(limited + "kest-storage share-delete " + now);
        EXPECT_EQ(r.status, deleteStatus) << r.out;
        EXPECT_EQ(r.out, told("kest-storage", "share_delete_hard_check", "share " + now, true));
        afterCheck();
        r = run(limited + "kest-iscsi lun-delete " + lid);
        EXPECT_EQ(r.status, deleteStatus) << r.out;
        EXPECT_EQ(r.out, told("kest-iscsi", "lun_delete_hard_check",
                              "LUN " + lid + " (" + uuid + ")", true));
        afterCheck();
        const std::string kept = c.kind == Allows ? "! " : "";
        must(kept + "test -d /volume1/" + now + " && " + kept + "kest-iscsi lun-show " + lid +
             " >/dev/null 2>&1");
    }
    must("rm -r " + kTarget + " && mv " + kTarget + ".off " + kTarget);
}

}  // namespace
