// kestdrsnapschedtool on one unit with three shares, two of them with
// snapshot schedules: backup, clear and restore of the share schedules, and
// what the tool does with a held lock, damaged backups, a backup write that
// fails midway and bad command lines.
#include <gtest/gtest.h>

#include <string>

#include "sched_tool_run.h"
#include "support/wait_for.h"

namespace {

using namespace SnapSchedTest;
using TidewellTest::Unit;

// The initializer reads kBackupDir, which the included header defines earlier in this same
// translation unit, so it is already constructed when this string is built.
const std::string kShareBak = kBackupDir + "share_sched_task.bak";
// Must be the very file the tool locks for the kind "share". The lock test holds it from outside,
// and with another path the tool would meet no contention and its backup would succeed.
const std::string kLock = "/run/lock/kestdrcore/share_sched_task.lock";

// Results are compared with this object by full equality, so a schedule that comes back with one
// more member, or one less, fails the test.
Json::Value sched(int repeatMin, int keep) {
    Json::Value s(Json::objectValue);
    s["repeat_min"] = repeatMin;
    s["keep"] = keep;
    return s;
}

// The schedule without its task id.
Json::Value members(Json::Value s) {
    // JsonCpp refuses removeMember on a value that is neither object nor null. Such a value passes
    // through unchanged, so the caller's comparison fails and prints it. The parameter is a copy,
    // and the caller's schedule keeps its task id.
    if (s.isObject()) s.removeMember("task_id");
    return s;
}

// Each test gets a fresh fixture and starts from the same state: projects runs every 60 minutes
// keeping 5, media every 15 keeping 2, and scratch has no schedule. The helpers go through the web
// API for live schedules and write the backup file directly, so the tool's work is checked from
// outside the tool.
class SnapSchedOneUnit : public ::testing::Test {
protected:
    SnapSchedOneUnit() : unit_("snapsched") {}

    void SetUp() override {
        // Checked here and not in the constructor, because ASSERT macros need a function returning
        // void, and a fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(unit_.ok());
        // With "set -e" the first share that cannot be created ends the script. Without it the
        // loop's status would be that of the last share alone.
        ASSERT_EQ(unit_
                      .sh("set -e; for s in projects media scratch; do "
                          "kest-storage share-create $s volume1; done")
                      .status,
                  0);
        // setSched gives -1 when no task came of it, so a test never starts with a share whose
        // schedule lacks a live task.
        ASSERT_GE(setSched("projects", sched(60, 5)), 1);
        ASSERT_GE(setSched("media", sched(15, 2)), 1);
    }

    // Sets a schedule with a new task; its task id, or -1.
    int setSched(const std::string &share, Json::Value s, int taskId = -1) {
        // Name and task id are overwritten whatever s held, so the target is always the share
        // argument. A taskId of -1 asks for a new task, while a live id keeps the schedule on that
        // task.
        s["name"] = share;
        s["task_id"] = taskId;
        const Json::Value v = call(unit_, "KEST.Core.Share.Snapshot", "set_schedule", s);
        EXPECT_EQ(v["success"], true) << share << ": " << v;
        // The id is read back from the stored schedule and not taken from the answer, which also
        // shows that the schedule was saved with it.
        return taskOf(share);
    }

    // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed
    // call the test goes on with whatever "data" holds, null if it is absent.
    Json::Value getSched(const std::string &share) {
        Json::Value p(Json::objectValue);
        p["name"] = share;
        const Json::Value v = call(unit_, "KEST.Core.Share.Snapshot", "get_schedule", p);
        EXPECT_EQ(v["success"], true) << share << ": " << v;
        return v["data"];
    }

    // A missing schedule, a missing id and an id that is no integer all give -1. The isObject test
    // comes first because looking up a member by name in, say, a string or an array makes JsonCpp
    // throw.
    int taskOf(const std::string &share) {
        const Json::Value s = getSched(share);
        return s.isObject() && s["task_id"].isInt() ? s["task_id"].asInt() : -1;
    }

    // Replaces the whole file without taking the backup lock, so call it only while no tool run is
    // in progress. The '%s' format keeps percent signs and backslashes in the text as they are. A
    // failed ASSERT here leaves only this helper; the calling test continues.
    void writeBackup(const std::string &text) {
        ASSERT_EQ(unit_
                      .sh("mkdir -p " + kBackupDir + " && printf '%s' " +
                          TidewellTest::shellQuote(text) + " > " + kShareBak)
                      .status,
                  0);
    }

    Unit unit_;
};

// Follows the schedules through backup, clear, restore and list. The restore meets both
// situations: projects has a live task again and keeps it, while media and the LUN have none and
// must be given new ones.
TEST_F(SnapSchedOneUnit, ShareAndLunSchedulesAreBackedUpClearedAndRestored) {
    // Read before the clear, because afterwards the schedules no longer carry these ids and there
    // would be nothing to look up in the scheduler.
    const int projectsTask = taskOf("projects"), mediaTask = taskOf("media");
    EXPECT_EQ(taskOf("scratch"), -1);
    // Two LUNs, the second with a schedule.
    Json::Value made;
    // The first LUN's output is discarded so that the text parsed is the second LUN's JSON alone.
    // vm0 stays without a schedule and must not appear in the backup.
    ASSERT_TRUE(JsonExt::fromString(unit_
                                        .sh("kest-iscsi lun-create vm0 /volume1 >/dev/null && "
                                            "kest-iscsi lun-create vm1 /volume1")
                                        .out,
                                    made));
    const std::string lunUuid = made["uuid"].asString();
    Json::Value lunSched(Json::objectValue);
    lunSched["lid"] = made["lid"];
    // As with a share's task_id, -1 asks for a new task; the check on lunBefore confirms that an
    // integer id was stored in its place.
    lunSched["general"]["tid"] = -1;
    lunSched["general"]["keep"] = 7;
    lunSched["hourly"] = true;
    ASSERT_EQ(call(unit_, "KEST.Core.Storage.iSCSILUN", "set_sched_snapshot", lunSched)["success"],
              true);
    Json::Value lid(Json::objectValue);
    lid["lid"] = made["lid"];
    // Asks the unit anew at each call, so the same expression shows the schedule before the
    // backup, after the clear and after the restore.
    const auto lunNow = [&] {
        return call(unit_, "KEST.Core.Storage.iSCSILUN", "load_sched_snapshot", lid)["data"];
    };
    const Json::Value lunBefore = lunNow();
    ASSERT_TRUE(lunBefore["general"]["tid"].isInt()) << lunBefore;

    ToolResult r = tool(unit_, "backup_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Json::Value saved = jsonFile(unit_, kShareBak);
    ASSERT_TRUE(saved.isArray()) << saved;
    ASSERT_EQ(saved.size(), 2u) << "no entry for the share without a schedule: " << saved;
    // The shares were created as projects, media, scratch, yet media is expected at index 0 and
    // projects at 1: the test relies on the entries being in name order, not creation order.
    EXPECT_EQ(saved[0]["snap_sched_target_id"], "media");
    EXPECT_EQ(saved[0]["snap_sched_policy"]["task_id"], mediaTask);
    EXPECT_EQ(members(saved[0]["snap_sched_policy"]), sched(15, 2));
    EXPECT_EQ(saved[1]["snap_sched_target_id"], "projects");
    EXPECT_EQ(members(saved[1]["snap_sched_policy"]), sched(60, 5));
    // With no plans on the unit the backup still writes a file for that kind, holding an empty
    // array.
    EXPECT_EQ(jsonFile(unit_, kBackupDir + "plan_sched_task.bak"), Json::Value(Json::arrayValue));
    const Json::Value luns = jsonFile(unit_, kBackupDir + "lun_sched_task.bak");
    ASSERT_EQ(luns.size(), 1u) << luns;
    EXPECT_EQ(luns[0]["snap_sched_target_id"], lunUuid);
    EXPECT_EQ(luns[0]["snap_sched_policy"], lunBefore);

    r = tool(unit_, "clear_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Removal is checked on both sides: the share's schedule no longer names a task, and the
    // scheduler's own store no longer holds the old ids.
    EXPECT_EQ(taskOf("projects"), -1);
    EXPECT_EQ(taskOf("media"), -1);
    EXPECT_FALSE(schedulerTasks(unit_).isMember(std::to_string(projectsTask)));
    EXPECT_FALSE(schedulerTasks(unit_).isMember(std::to_string(mediaTask)));
    EXPECT_EQ(jsonFile(unit_, kShareBak), saved) << "clearing keeps the backup";
    EXPECT_FALSE(lunNow()["general"].isMember("tid")) << lunNow();
    EXPECT_EQ(schedulerTasks(unit_), Json::Value(Json::objectValue)) << "every task removed";
    EXPECT_NE(unit_.syslog().find("(DeleteShareSnapSchedTask)[WARN]"), std::string::npos);

    // Meanwhile projects got a task of its own again: the restore keeps that one.
    const int currentTask = setSched("projects", sched(5, 1));
    ASSERT_GE(currentTask, 1);

    r = tool(unit_, "restore_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Json::Value projects = getSched("projects"), media = getSched("media");
    // The saved 60 and 5 must replace the interim 5 and 1 set after the clear, while the task id
    // stays the interim one. So the policy comes from the backup and the task from the live share.
    EXPECT_EQ(members(projects), sched(60, 5));
    EXPECT_EQ(projects["task_id"], currentTask);
    EXPECT_EQ(members(media), sched(15, 2));
    ASSERT_TRUE(media["task_id"].isInt()) << media;
    EXPECT_NE(media["task_id"].asInt(), mediaTask) << "a new task was made";
    EXPECT_TRUE(schedulerTasks(unit_).isMember(std::to_string(media["task_id"].asInt())));
    // A share without a schedule answers with an object, not null; once any task_id is taken out,
    // nothing is left in it.
    EXPECT_EQ(members(getSched("scratch")), Json::Value(Json::objectValue));
    EXPECT_FALSE(exists(unit_, kShareBak));
    const Json::Value lunAfter = lunNow();
    // Members are compared one by one because the LUN now has a new tid, so equality with
    // lunBefore cannot be expected.
    EXPECT_EQ(lunAfter["general"]["keep"], 7);
    EXPECT_EQ(lunAfter["hourly"], true);
    ASSERT_TRUE(lunAfter["general"]["tid"].isInt()) << lunAfter;
    EXPECT_TRUE(schedulerTasks(unit_).isMember(std::to_string(lunAfter["general"]["tid"].asInt())));
    EXPECT_FALSE(exists(unit_, kBackupDir + "lun_sched_task.bak"));

    r = tool(unit_, "list_sched_task");
    EXPECT_EQ(r.status, 0);
    Json::Value listed;
    ASSERT_TRUE(JsonExt::fromString(r.out, listed)) << r.out;
    // toStyledString already ends its text with a line end, so the output is expected to finish
    // with two.
    EXPECT_EQ(r.out, listed.toStyledString() + "\n") << "styled, then a line end";
    EXPECT_EQ(listed["replication_sched_tasks"], Json::Value(Json::arrayValue));
    ASSERT_EQ(listed["lun_sched_tasks"].size(), 1u) << listed;
    EXPECT_EQ(listed["lun_sched_tasks"][0]["snap_sched_target_id"], lunUuid);
    ASSERT_EQ(listed["share_sched_tasks"].size(), 2u) << listed;
    EXPECT_EQ(listed["share_sched_tasks"][1]["snap_sched_policy"], projects);
}

TEST_F(SnapSchedOneUnit, ABackupWhileAnotherProcessHoldsTheShareLockFailsOnlyThatKind) {
    ASSERT_EQ(tool(unit_, "backup_sched_task").status, 0);
    const Json::Value before = jsonFile(unit_, kShareBak);
    ASSERT_EQ(before.size(), 2u);
    // Makes the live state differ from the backup: a new one would hold three entries, so finding
    // the same two afterwards proves that nothing was written.
    ASSERT_GE(setSched("scratch", sched(30, 3)), 1);

    // The subshell locks descriptor 9 and then becomes the sleep through exec, so the recorded pid
    // is the lock's only holder and killing it frees the lock. The wait polls until a non-blocking
    // flock fails, so the tool cannot start before the lock is taken. The 300 seconds far exceed
    // LockGuard's kWaitSeconds of 5.
    ASSERT_TRUE(TidewellTest::succeedsIn(
        unit_, "( exec 9>>" + kLock +
                   " && flock -x 9 && exec sleep 300 ) "
                   ">/dev/null 2>&1 & echo $! > /tmp/holder.pid\n" +
                   TidewellTest::shellWaitFor("the share lock to be held", 60,
                                              "! flock -n " + kLock + " true")));
    const ToolResult r = tool(unit_, "backup_sched_task");
    unit_.sh("kill $(cat /tmp/holder.pid)");
    // A kind that fails does not change the exit status; it shows only on standard error. Exactly
    // one line there means that the plan and LUN backups went through.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Backup some sched tasks of share failed.\n");
    EXPECT_EQ(jsonFile(unit_, kShareBak), before) << "the earlier backup stays";

    // The lock being free again, a restore reads the earlier backup.
    const ToolResult restored = tool(unit_, "restore_sched_task");
    EXPECT_EQ(restored.err, "");
    EXPECT_FALSE(exists(unit_, kShareBak));
}

TEST_F(SnapSchedOneUnit, ABackupWriteThatFailsMidwayLeavesTheEarlierBackupWhole) {
    // The backups on a file system with room for little more than three small files.
    ASSERT_EQ(unit_
                  .sh("mkdir -p " + kBackupDir + " && mount -t tmpfs -o size=16k,mode=755 tmpfs " +
                      kBackupDir)
                  .status,
              0);
    ASSERT_EQ(tool(unit_, "backup_sched_task").err, "");
    // Kept as raw text, so the later comparison is byte for byte and not merely of equal JSON.
    const std::string before = unit_.sh("cat " + kShareBak).out;
    ASSERT_FALSE(before.empty());

    Json::Value big = sched(60, 5);
    // With 4 KiB pages the 16 KiB mount has four, and the three small backups take three. More
    // than 12000 bytes need three pages where one is free, so the write begins and then runs out
    // of space.
    big["comment"] = std::string(12000, 'x');
    // Passing the live id changes the schedule's size and leaves its task alone.
    ASSERT_GE(setSched("projects", big, taskOf("projects")), 1);
    const ToolResult r = tool(unit_, "backup_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Backup some sched tasks of share failed.\n");
    EXPECT_EQ(unit_.sh("cat " + kShareBak).out, before);
    EXPECT_EQ(unit_.sh("ls " + kBackupDir).out,
              "lun_sched_task.bak\nplan_sched_task.bak\nshare_sched_task.bak\n")
        << "no temporary file is left";
    EXPECT_NE(unit_.syslog().find("(BackupSchedTask)[WARN]"), std::string::npos);
    unit_.sh("umount " + kBackupDir);
}

// Separates two kinds of damage. A file that is not a JSON array fails the restore and stays in
// place, while a bad entry inside a proper array is passed over, the rest is applied and the file
// is removed.
TEST_F(SnapSchedOneUnit, DamagedBackupsAreRefusedAndBadEntriesSkipped) {
    // An object where the array belongs: the restore fails and the file stays.
    writeBackup("{\"snap_sched_target_id\": \"media\", \"snap_sched_policy\": {}}");
    // The text has both members of an entry, so only the missing array around it causes the
    // refusal.
    ToolResult r = tool(unit_, "restore_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Restore some sched tasks of share failed.\n");
    EXPECT_NE(unit_.syslog().find("(LoadSnapSchedTaskMap)[ERR]"), std::string::npos);
    EXPECT_NE(unit_.syslog().find("Invalid sched format [{"), std::string::npos);
    EXPECT_TRUE(exists(unit_, kShareBak));

    // Text that is no JSON at all.
    writeBackup("[{\"snap_sched_target_id\": ");
    r = tool(unit_, "restore_sched_task");
    EXPECT_EQ(r.err, "Restore some sched tasks of share failed.\n");
    EXPECT_NE(unit_.syslog().find("Failed to read [" + kShareBak + "]"), std::string::npos);

    // Bad entries are logged and skipped; a saved "name" cannot move a
    // schedule to another share.
    const int mediaTask = taskOf("media");
    // Of the seven entries only those for media and projects take effect. The first three do not
    // parse, and the last names a share that does not exist, which is not counted as a failure
    // either.
    writeBackup(
        "[{\"snap_sched_target_id\": 5, \"snap_sched_policy\": {}},"
        " {\"snap_sched_target_id\": \"projects\"},"
        " \"text\","
        " {\"snap_sched_target_id\": \"\", \"snap_sched_policy\": {\"repeat_min\": 1}},"
        " {\"snap_sched_target_id\": \"media\", \"snap_sched_policy\":"
        "   {\"repeat_min\": 30, \"keep\": 9, \"task_id\": 999}},"
        " {\"snap_sched_target_id\": \"projects\", \"snap_sched_policy\":"
        "   {\"repeat_min\": 45, \"keep\": 4, \"name\": \"scratch\"}},"
        " {\"snap_sched_target_id\": \"gone\", \"snap_sched_policy\": {\"repeat_min\": 2}}]");
    r = tool(unit_, "restore_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string log = unit_.syslog();
    // Each bad entry logged once, by FromJson, with its compact text.
    for (const std::string entry : {"{\"snap_sched_policy\":{},\"snap_sched_target_id\":5}",
                                    "{\"snap_sched_target_id\":\"projects\"}", "\"text\""}) {
        // The logged text has its members in sorted order, as JsonCpp stores them, so the first
        // entry appears with snap_sched_policy ahead of the id although it was written the other
        // way round.
        const size_t at = log.find("]: Failed to parse [" + entry + "]");
        // Fatal because the next line searches backwards from this position, and npos would make
        // it search the whole log.
        ASSERT_NE(at, std::string::npos) << entry << "\n" << log;
        EXPECT_NE(log.rfind("(FromJson)[ERR][", at), std::string::npos);
    }
    EXPECT_EQ(members(getSched("media")), sched(30, 9));
    EXPECT_EQ(taskOf("media"), mediaTask) << "the share's live task, not the saved 999";
    // Equality with just repeat_min and keep also shows that the saved "name" was not stored as
    // part of the schedule.
    EXPECT_EQ(members(getSched("projects")), sched(45, 4));
    EXPECT_EQ(taskOf("scratch"), -1) << "the saved name did not reach scratch";
    EXPECT_EQ(members(getSched("scratch")), Json::Value(Json::objectValue));
    EXPECT_NE(log.find("Restore sched task of share[projects] as ["), std::string::npos);
    EXPECT_FALSE(exists(unit_, kShareBak));
}

TEST_F(SnapSchedOneUnit, ARestoreWithAFailedEntryKeepsTheBackup) {
    // A schedule that is no object cannot be set: that entry fails, the
    // other is restored, and the file stays for another try.
    writeBackup(
        "[{\"snap_sched_target_id\": \"media\", \"snap_sched_policy\": \"every hour\"},"
        " {\"snap_sched_target_id\": \"scratch\", \"snap_sched_policy\": {\"repeat_min\": 20}}]");
    // Unlike the entries refused while parsing, this one has a usable id and fails only when its
    // schedule is set, which is why the restore reports a failure and keeps the file.
    const ToolResult r = tool(unit_, "restore_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Restore some sched tasks of share failed.\n");
    EXPECT_NE(
        unit_.syslog().find("Failed to restore sched task of share[media] as [\"every hour\"]"),
        std::string::npos);
    // Built by hand because sched() always adds a keep, which this saved schedule lacks.
    Json::Value twenty(Json::objectValue);
    twenty["repeat_min"] = 20;
    EXPECT_EQ(members(getSched("scratch")), twenty);
    EXPECT_TRUE(exists(unit_, kShareBak));
}

// A LUN whose record has no retention number (negative: the iSCSI layer
// never stores one, so the record is written by hand) has no schedule to
// list or restore: its entry fails and stays in the backup, and the LUN
// beside it is restored all the same.
TEST_F(SnapSchedOneUnit, ALunWithoutANumberKeepsItsBackupEntry) {
    Json::Value vm1;
    ASSERT_TRUE(JsonExt::fromString(unit_.sh("kest-iscsi lun-create vm1 /volume1").out, vm1));
    const std::string store = "/var/lib/kestiscsi/luns.json";
    Json::Value luns = jsonFile(unit_, store);
    ASSERT_EQ(luns["luns"].size(), 1u) << luns;
    // Copied from vm1 so that the record has every field a real one has; the identifying fields
    // are then changed so the two do not clash, and retention_id is what makes this LUN unusable.
    Json::Value ghost = luns["luns"][0];
    const std::string ghostUuid = "5e5e5e5e-0000-4000-8000-00000000abcd";
    ghost["lid"] = vm1["lid"].asInt() + 1;
    ghost["uuid"] = ghostUuid;
    ghost["name"] = "ghost";
    ghost["dir_name"] = ghostUuid;
    ghost["base_name"] = "ghost";
    ghost["retention_id"] = -1;
    luns["luns"].append(ghost);
    ASSERT_EQ(
        unit_.sh("printf '%s' " + TidewellTest::shellQuote(JsonExt::toString(luns)) + " > " + store)
            .status,
        0);

    const std::string lunBak = kBackupDir + "lun_sched_task.bak";
    Json::Value saved(Json::arrayValue);
    // The ghost's entry is put first in the file, ahead of the one that can be restored.
    for (const std::string &uuid : {ghostUuid, vm1["uuid"].asString()}) {
        Json::Value entry(Json::objectValue);
        entry["snap_sched_target_id"] = uuid;
        entry["snap_sched_policy"]["general"]["tid"] = 9;
        entry["snap_sched_policy"]["general"]["keep"] = 4;
        entry["snap_sched_policy"]["daily"] = true;
        saved.append(entry);
    }
    ASSERT_EQ(unit_
                  .sh("mkdir -p " + kBackupDir + " && printf '%s' " +
                      TidewellTest::shellQuote(JsonExt::toString(saved)) + " > " + lunBak)
                  .status,
              0);
    // The two share schedules of the fixture already have tasks, so the check is on growth by one,
    // not on a total.
    const Json::ArrayIndex tasksBefore = schedulerTasks(unit_).size();

    const ToolResult r = tool(unit_, "restore_sched_task");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Restore some sched tasks of lun failed.\n");
    EXPECT_NE(
        unit_.syslog().find("Failed to restore sched task of lun[ghost]/[" + ghostUuid + "] as ["),
        std::string::npos);
    // The whole file stays, including the entry for vm1 that was restored, so another restore
    // would set that one again.
    EXPECT_EQ(jsonFile(unit_, lunBak), saved) << "kept for another try";
    EXPECT_EQ(schedulerTasks(unit_).size(), tasksBefore + 1) << "a task for vm1 alone";

    Json::Value lid(Json::objectValue);
    lid["lid"] = vm1["lid"];
    const Json::Value restored =
        call(unit_, "KEST.Core.Storage.iSCSILUN", "load_sched_snapshot", lid)["data"];
    EXPECT_EQ(restored["general"]["keep"], 4) << restored;
    ASSERT_TRUE(restored["general"]["tid"].isInt()) << restored;
    EXPECT_NE(restored["general"]["tid"], 9) << "a task of its own, not the saved one";

    const ToolResult listed = tool(unit_, "list_sched_task");
    Json::Value list;
    ASSERT_TRUE(JsonExt::fromString(listed.out, list)) << listed.out;
    ASSERT_EQ(list["lun_sched_tasks"].size(), 1u) << list;
    EXPECT_EQ(list["lun_sched_tasks"][0]["snap_sched_target_id"], vm1["uuid"]);
}

}  // namespace

namespace {

// The args text goes unquoted into a shell command line, so the shell splits it at spaces and an
// empty string passes no argument at all.
struct CommandCase {
    std::string args;
    int status;
    std::string err;  // standard error, whole; "usage" for the usage text
};

TEST_F(SnapSchedOneUnit, CommandLineErrorsAndTheTooDenseNotification) {
    const std::string usage =
        "Usage: \n"
        "kestsnapschedtool replication_target_type <plan_id>\n"
        "kestsnapschedtool replication_target_id <plan_id>\n"
        "kestsnapschedtool notify_task_too_dense <task_type> <target_type> <target_id>\n"
        "                  task_type: local|replication|systemdr\n"
        "kestsnapschedtool backup_sched_task\n"
        "kestsnapschedtool restore_sched_task\n"
        "kestsnapschedtool clear_sched_task\n"
        "kestsnapschedtool list_sched_task\n";
    // Three outcomes share status 255: a missing or unknown command prints the usage, a known
    // command with the wrong number of arguments prints one line, and an unknown plan prints
    // nothing and is only logged.
    const CommandCase cases[] = {
        {"", 255, usage},
        {"restore", 255, usage},
        {"replication_target_id", 255, "Arg format error.\n"},
        {"replication_target_id p1 p2", 255, "Arg format error.\n"},
        {"replication_target_type", 255, "Arg format error.\n"},
        {"notify_task_too_dense local share", 255, "Arg format error.\n"},
        {"replication_target_id no-such-plan", 255, ""},
        {"replication_target_type no-such-plan", 255, ""},
    };
    for (const CommandCase &c : cases) {
        const ToolResult r = tool(unit_, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    const std::string log = unit_.syslog();
    EXPECT_NE(log.find("(ReplicationTargetId)[ERR]["), std::string::npos) << log;
    EXPECT_NE(log.find("(ReplicationTargetType)[ERR]["), std::string::npos) << log;
    EXPECT_NE(log.find("]: Not a valid plan with id [no-such-plan]"), std::string::npos);
    EXPECT_NE(log.find("kestdrsnapschedtool:"), std::string::npos);

    ToolResult r = tool(unit_, "notify_task_too_dense local share projects");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // No LUN is created in this test, so the id matches none and the notification has no name to
    // give.
    const std::string lun = "6a1f0c1e-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
    r = tool(unit_, "notify_task_too_dense replication lun " + lun);
    EXPECT_EQ(r.status, 0);
    const std::string drlog = unit_.sh("cat /var/log/kestdr.log").out;
    // The event number differs by target type: this one goes with share, and the lun check further
    // down expects another.
    EXPECT_NE(drlog.find("category=2 event=333447195 share "), std::string::npos) << drlog;
    EXPECT_NE(drlog.find("[NOTIFY] DRSnapshotScheduleTaskTooDenseFail %MAINSITE_TARGET_NAME%="),
              std::string::npos);
    EXPECT_NE(drlog.find("%TARGET_TYPE%=share"), std::string::npos);
    // A target without a target object: an empty name, notified all the same.
    EXPECT_NE(drlog.find("category=2 event=333447189 lun \n"), std::string::npos) << drlog;
    EXPECT_NE(drlog.find("DRSnapshotScheduleTaskTooDenseFail %MAINSITE_TARGET_NAME%= "
                         "%TARGET_TYPE%=lun\n"),
              std::string::npos)
        << drlog;
}

}  // namespace
