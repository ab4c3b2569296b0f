// kestdrtool as the operating system runs it: inside a unit, on the plans,
// operation states and LUNs that the DR library and the iSCSI layer keep
// there (set up by a driver the way their operations would leave them).
#include "kestdrtool_fixture.h"

namespace {

using namespace KestdrToolTest;
using TidewellTest::shellQuote;

// Covers the dispatch and argument errors first, then a unit with an empty plan table, where the
// checks must not block the system.
TEST_F(KestdrTool, CommandLineAndAUnitWithoutPlans) {
    std::string out;
    // The tool's -1 reaches the shell as 255.
    EXPECT_EQ(tool({}, &out), 255);
    EXPECT_EQ(out.find("No subcommand provided.\nSupported operations:\n"), 0u) << out;
    // One error line on top of the 19 lines that help prints below, so a change to the usage text
    // moves both counts.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20);
    EXPECT_EQ(tool({"bogus"}, &out), 255);
    EXPECT_EQ(out.find("Subcommand not found.\n"), 0u) << out;
    EXPECT_EQ(tool({"help", "x", "y"}, &out), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 19);
    EXPECT_EQ(tool({"stop_or_wait", "x"}, &out), 255);
    EXPECT_EQ(out, "Arg format error.\n");
    // The word count is right here, so no format error is printed: the empty old id alone makes
    // the hook return -1, silently.
    EXPECT_EQ(tool({"plan_change_target", "kestdr", "share", "", "b"}, &out), 255);
    EXPECT_EQ(out, "");
    // Equal names end with 0 before any lookup, which is why this passes without a plan.
    EXPECT_EQ(tool({"plan_change_target", "kestdr", "share", "a", "a"}, &out), 0);

    // No plans at all: every check allows, missing words included.
    const std::vector<std::vector<std::string>> checks = {
        {"poweroff_soft_check"},
        {"poweroff_hard_check"},
        {"share_delete_hard_check", "projects", "share"},
        {"share_move_hard_check", "projects", "share", "/volume1", "/volume2"},
        {"share_rename_soft_check", "projects", "new", "share"},
        {"share_rename_hard_check", "projects", "new", "share"},
        {"share_transform_check", "projects"},
        {"lun_delete_hard_check", "1", "lun"},
        {"lun_subvol_convert_hard_check", "/volume1"},
        {"stop_or_wait"},
        {"share_delete_hard_check"},
        {"share_rename_hard_check", "projects", "new"},
        {"share_transform_check"},
        {"lun_delete_hard_check", "1"},
    };
    // Unlike the hooks, the checks at the end of the list answer 0 rather than 255 when words are
    // missing.
    for (const auto &c : checks) EXPECT_EQ(tool(c, &out), 0) << c[0] << ": " << out;
    EXPECT_NE(unit_->syslog().find("kestdrtool:"), std::string::npos);
    EXPECT_NE(unit_->syslog().find("[WARN]"), std::string::npos);
}

// Walks one share plan through idle, sync and switchover. A sync trips the soft checks and a
// switchover the hard ones, so a caller has to ask both to learn of either.
TEST_F(KestdrTool, ShareChecksFollowPlansAndTheirOperations) {
    on("kest-storage share-create projects volume1 && kest-storage share-create exports volume1 "
       "&& kest-storage share-create other volume1");
    // Target type 2 is the one that the word "share" looks up.
    const std::string plan = driver("add-plan 2 projects main");
    // These depend on the plan's existence, not on its state: the plan is idle here. The move
    // check refuses with or without the volume words.
    const std::vector<std::string> protectedShare[] = {
        {"share_delete_hard_check", "projects", "share"},
        {"share_move_hard_check", "projects", "share", "/volume1", "/volume9"},
        {"share_move_hard_check", "projects", "share"},
        {"share_transform_check", "projects"},
    };
    for (const auto &c : protectedShare) EXPECT_EQ(tool(c), 1) << c[0];
    EXPECT_EQ(tool({"share_delete_hard_check", "other", "share"}), 0);
    // The type is part of the lookup, so the same name under another type is not protected.
    EXPECT_EQ(tool({"share_delete_hard_check", "projects", "volume"}), 0);
    // Outside words are values, never SQL.
    EXPECT_EQ(tool({"share_delete_hard_check", "x' OR '1'='1", "share"}), 0);
    EXPECT_EQ(tool({"share_transform_check", "projects' --"}), 0);
    // The quoted id is no target's name, so the lookup finds no plan and the hook succeeds with
    // nothing to do. The row read next proves that no plan was renamed to "evil".
    EXPECT_EQ(tool({"plan_change_target", "kestdr", "share", "x' OR '1'='1", "evil"}), 0);
    EXPECT_EQ(rows("plans")[0][1].asString(), "projects");

    // Idle: nothing busy.
    EXPECT_EQ(tool({"share_rename_soft_check", "projects", "anything", "share"}), 0);
    EXPECT_EQ(tool({"poweroff_soft_check"}), 0);
    // A sync: soft-busy, not hard-busy.
    claim(plan, kSync);
    EXPECT_EQ(tool({"share_rename_soft_check", "projects", "anything", "share"}), 1);
    // The share being renamed is what counts: "projects" is busy, but here it is just the new name
    // of an idle share.
    EXPECT_EQ(tool({"share_rename_soft_check", "other", "projects", "share"}), 0);
    EXPECT_EQ(tool({"share_rename_hard_check", "projects", "new", "share"}), 0);
    EXPECT_EQ(tool({"poweroff_soft_check"}), 1);
    EXPECT_EQ(tool({"poweroff_hard_check"}), 0);
    // stop_or_wait stops it and finds every plan ready.
    std::string out;
    // The claimed worker would sleep for an hour, so the quick 0 comes from the stop and not from
    // the sync ending by itself.
    EXPECT_EQ(tool({"stop_or_wait"}, &out), 0);
    EXPECT_NE(out.find("success"), std::string::npos) << out;
    EXPECT_EQ(tool({"share_rename_soft_check", "projects", "anything", "share"}), 0);
    EXPECT_NE(unit_->syslog().find("(StopOrWait)[INFO]"), std::string::npos);

    // A switchover: the opposite.
    claim(plan, kSwitchover);
    // The hard rename check let the sync pass above and refuses now.
    EXPECT_EQ(tool({"share_rename_hard_check", "projects", "new", "share"}), 1);
    EXPECT_EQ(tool({"poweroff_soft_check"}), 0);
    EXPECT_EQ(tool({"poweroff_hard_check"}), 1);
}

// The plan's target is "projects" while its export writes into "exports". The checks have to guard
// the share that receives the file, which no plan names.
TEST_F(KestdrTool, ExportKeepsTheShareOfItsFile) {
    on("kest-storage share-create projects volume1 && kest-storage share-create exports volume1");
    const std::string plan = driver("add-plan 2 projects main");
    claim(plan, kExport);
    // An export that has not said what it works on yet blocks nothing.
    EXPECT_EQ(tool({"share_rename_hard_check", "exports", "new", "share"}), 0);
    // The operation is claimed but its extra data is still empty, so the parse fails and is
    // logged, and the check allows.
    EXPECT_NE(unit_->syslog().find("Failed to parse response from jsExtra"), std::string::npos);
    driver("set-extra " + plan + " " +
           shellQuote(R"({"path":"/volume1/exports/p.kest","snapshot":"","time":1})"));
    // The path /volume1/exports/p.kest now leads to the share "exports".
    EXPECT_EQ(tool({"share_rename_hard_check", "exports", "new", "share"}), 1);
    // No plan protects "exports", so this refusal comes from the running export alone.
    EXPECT_EQ(tool({"share_delete_hard_check", "exports", "share"}), 1);
    // The plan's own target may be renamed, since the export holds the share of its file.
    EXPECT_EQ(tool({"share_rename_hard_check", "projects", "new", "share"}), 0);
    // A file outside any share names none.
    driver("set-extra " + plan + " " +
           shellQuote(R"({"path":"/tmp/p.kest","snapshot":"","time":1})"));
    // The export is still claimed; only the path changed, and /tmp lies in no share. The log line
    // shows that the path was looked at.
    EXPECT_EQ(tool({"share_delete_hard_check", "exports", "share"}), 0);
    EXPECT_NE(unit_->syslog().find("Failed to get share name path by [/tmp/p.kest]."),
              std::string::npos);
}

// Plans name a LUN by uuid while the delete check is given a lun id, so the check has to get from
// one to the other through the LUN's file. The cases below break that path at different points,
// and each break ends in an allow.
TEST_F(KestdrTool, LunChecksFindLunsThroughTheirFiles) {
    auto make = [this](const std::string &name, const std::string &opts) {
        Json::Value lun;
        EXPECT_TRUE(
            JsonExt::fromString(on("kest-iscsi lun-create " + name + " /volume1 " + opts), lun));
        return lun;
    };
    // The LUNs differ in type and flags to show that the lookup does not depend on one kind.
    // "free" gets no plan and serves as the counterexample.
    const Json::Value thin = make("thin", "");
    const Json::Value both = make("both", "--flags 0x21");
    const Json::Value tmp = make("tmp", "--flags 0x20");
    const Json::Value odd = make("odd", "--type 300");
    const Json::Value free = make("free", "");
    const Json::Value block = make("block", "--type 1");
    for (const Json::Value *lun : {&thin, &both, &tmp, &odd, &block})
        driver("add-plan 1 " + (*lun)["uuid"].asString() + " main");
    auto lid = [](const Json::Value &lun) { return std::to_string(lun["lid"].asInt()); };

    for (const Json::Value *lun : {&thin, &both, &tmp, &odd})
        EXPECT_EQ(tool({"lun_delete_hard_check", lid(*lun), "lun"}), 1) << (*lun)["name"];
    EXPECT_EQ(tool({"lun_delete_hard_check", lid(free), "lun"}), 0);
    // A block LUN has no file to read its uuid from: allowed, logged.
    EXPECT_EQ(tool({"lun_delete_hard_check", lid(block), "lun"}), 0);
    EXPECT_NE(unit_->syslog().find("Can't get Lun uuid by lun id [" + lid(block) + "]"),
              std::string::npos);
    // The id is read as stoi reads it: leading blanks and a sign are accepted and trailing letters
    // ignored, so " +5abc" would mean LUN 5.
    EXPECT_EQ(tool({"lun_delete_hard_check", " +" + lid(thin) + "abc", "lun"}), 1);
    EXPECT_EQ(tool({"lun_delete_hard_check", "abc", "lun"}), 0);
    EXPECT_NE(unit_->syslog().find("Failed to parse lun id [abc]: stoi"), std::string::npos);
    // This number is beyond the int maximum of 2147483647, so it fails to parse, while 77 below
    // parses but belongs to no LUN.
    EXPECT_EQ(tool({"lun_delete_hard_check", "99999999999", "lun"}), 0);
    EXPECT_EQ(tool({"lun_delete_hard_check", "77", "lun"}), 0);
    EXPECT_NE(unit_->syslog().find("Can't get Lun by lun id [77]"), std::string::npos);

    // A record whose path would pass the 4094 characters of its buffer: no
    // path is built and the check allows.
    std::string deep = "/volume1";
    while (deep.size() < 3950) deep += "/" + std::string(200, 'd');
    // The loop adds 201 characters a turn to the 8 of "/volume1" and stops after 20 turns at 4028,
    // short enough for mkdir. The slash and the 200 characters of dir_name then bring the LUN's
    // path to 4229, past 4094. The record is edited in place because the test needs a location
    // that lun-create was not asked for.
    on("mkdir -p " + shellQuote(deep) +
       " && python3 - <<'PY'\n"
       "import json\n"
       "p = '/var/lib/kestiscsi/luns.json'\n"
       "d = json.load(open(p))\n"
       "for l in d['luns']:\n"
       "    if l['name'] == 'thin':\n"
       "        l['location'] = '" +
       deep +
       "'\n"
       "        l['dir_name'] = 'x' * 200\n"
       "json.dump(d, open(p, 'w'))\n"
       "PY");
    // The same LUN was refused earlier in this test and its plan is still there; the overlong path
    // alone turns the answer.
    EXPECT_EQ(tool({"lun_delete_hard_check", lid(thin), "lun"}), 0);
    EXPECT_NE(unit_->syslog().find("Can't get Lun uuid by lun id [" + lid(thin) + "]"),
              std::string::npos);

    // Other LUNs with plans remain on the volume, so the changed record of "thin" does not matter
    // here.
    EXPECT_EQ(tool({"lun_subvol_convert_hard_check", "/volume1"}), 1);
    // The same volume spelt another way must give the same answer, so the check cannot compare the
    // word as plain text.
    EXPECT_EQ(tool({"lun_subvol_convert_hard_check", "/volume1/../volume1/"}), 1);
    EXPECT_EQ(tool({"lun_subvol_convert_hard_check", "/nowhere"}), 0);

    // Settings.
    const std::string uuid = free["uuid"].asString();
    std::string out;
    // Status 1 is the answer "false" of a new LUN, not an error; a failed read gives 255.
    EXPECT_EQ(tool({"lun_get_app_aware", uuid}, &out), 1);
    EXPECT_EQ(out, "false\n");
    EXPECT_EQ(tool({"lun_set_app_aware", uuid, "true"}), 0);
    EXPECT_EQ(tool({"lun_get_app_aware", uuid}, &out), 0);
    EXPECT_EQ(out, "true\n");
    // The command succeeds, yet "TRUE" is not the exact word "true", so it switches the setting
    // off again, as the next line shows.
    EXPECT_EQ(tool({"lun_set_app_aware", uuid, "TRUE"}), 0);
    EXPECT_EQ(tool({"lun_get_app_aware", uuid}, &out), 1);
    // A LUN without a task prints -1 with status 0.
    EXPECT_EQ(tool({"lun_get_local_sched_task_id", uuid}, &out), 0);
    EXPECT_EQ(out, "-1\n");
    // A well-formed uuid that belongs to no LUN, so the existence check is what fails.
    const std::string gone = "11111111-2222-4333-8444-555555555555";
    for (const std::vector<std::string> &c :
         {std::vector<std::string>{"lun_get_local_sched_task_id", gone},
          std::vector<std::string>{"lun_set_app_aware", gone, "true"}}) {
        // The hook's -2, cut to 8 bits.
        EXPECT_EQ(tool(c, &out), 254);
        EXPECT_EQ(out, "LUN " + gone + " is not existed.\n");
    }
    // Reading the setting has no existence check of its own, so a missing LUN is a plain read
    // error, 255 instead of 254.
    EXPECT_EQ(tool({"lun_get_app_aware", gone}, &out), 255);
    EXPECT_EQ(out, "error\n");

    // stop_or_wait unloads every LUN's snapshots.
    driver("load-snapshots " + lid(free));
    // "free" has no plan, so the unloading is not limited to protected LUNs.
    EXPECT_EQ(tool({"stop_or_wait"}), 0);
    Json::Value shown;
    ASSERT_TRUE(JsonExt::fromString(on("kest-iscsi lun-show " + lid(free)), shown));
    EXPECT_FALSE(shown["snapshots_loaded"].asBool());
}

// Follows three plans and one test record through the hooks. The steps build on each other: later
// ones use the names that earlier renames left behind.
TEST_F(KestdrTool, TargetHooksMoveAndDeleteTheRows) {
    const std::string a = driver("add-plan 2 projects main");
    // Same target as the first plan, so the solution word is all that tells the two apart in the
    // rename and the deletion below.
    const std::string b = driver("add-plan 2 projects main 2");  // another solution
    const std::string c = driver("add-plan 2 archive dr");
    std::string out;
    EXPECT_EQ(tool({"is_origin_target", "share", "projects"}, &out), 0);
    EXPECT_EQ(out, "true\n");
    EXPECT_EQ(tool({"is_recovery_target", "share", "projects"}, &out), 1);
    EXPECT_EQ(out, "false\n");
    // This unit is the DR side of the "archive" plan, so both answers are reversed.
    EXPECT_EQ(tool({"is_origin_target", "share", "archive"}), 1);
    EXPECT_EQ(tool({"is_recovery_target", "share", "archive"}), 0);
    // No plan of that type has this name, which gives the plain answer false and no error.
    EXPECT_EQ(tool({"is_origin_target", "disk", "projects"}), 1);

    // Renamed: only the kestdr plan follows the new name.
    EXPECT_EQ(tool({"plan_change_target", "kestdr", "share", "projects", "proj'ects"}), 0);
    Json::Value all = rows("plans");
    // Keyed by plan id, so the check does not rest on the order of the rows.
    std::map<std::string, std::string> target;
    for (const auto &r : all) target[r[0].asString()] = r[1].asString();
    EXPECT_EQ(target[a], "proj'ects");
    EXPECT_EQ(target[b], "projects");
    EXPECT_EQ(target[c], "archive");

    // A test failover's copy, renamed then deleted.
    driver("add-test " + c + " archive_test");
    // No plan has "archive_test" as its target; the test record alone makes it a recovery target.
    EXPECT_EQ(tool({"is_recovery_target", "share", "archive_test"}), 0);
    EXPECT_EQ(tool({"test_change_target", "share", "archive_test", "archive_t2"}), 0);
    EXPECT_EQ(rows("tests")[0][1].asString(), "archive_t2");
    // The name is right but the type is not, so no test plan is found and nothing is renamed. The
    // row is read again below to confirm it for this and the quoted words.
    EXPECT_EQ(tool({"test_change_target", "volume", "archive_t2", "x"}), 0);
    EXPECT_EQ(tool({"test_change_target", "share", "x' OR '1'='1", "y"}), 0);
    EXPECT_EQ(tool({"test_delete_by_target", "share", "') OR 1=1 --"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(rows("tests")[0][1].asString(), "archive_t2");
    EXPECT_EQ(tool({"test_delete_by_target", "share", "nothing"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(tool({"test_delete_by_target", "share", "archive_t2"}, &out), 0);
    // The hook returns 0 however the cleanup ends, so the output is the sign that it ran. The peer
    // test checks a real copy's removal.
    EXPECT_FALSE(out.empty());  // the cleanup ran and printed its outcome

    // Deleted during a sync: stopped, waited for, force-deleted.
    claim(a, kSync);
    // The plan is found under the name it was given above, which also shows that the rename
    // reached the lookup.
    EXPECT_EQ(tool({"plan_delete_by_target", "kestdr", "share", "proj'ects"}, &out), 0);
    EXPECT_NE(out.find("success"), std::string::npos) << out;
    all = rows("plans");
    // Three plans less one: the other solution's plan and "archive" remain.
    ASSERT_EQ(all.size(), 2u);
    for (const auto &r : all) EXPECT_NE(r[0].asString(), a);
    EXPECT_NE(unit_->syslog().find("Stopping plan operation before delete"), std::string::npos);
    // An empty id fails the lookup before any plan is found, so nothing is deleted and the status
    // is 255.
    EXPECT_EQ(tool({"plan_delete_by_target", "kestdr", "share", ""}), 255);

    // A row that is no valid plan: reported, and still force-deleted.
    const std::string invalid = driver("add-plan 0 projects main");
    // The lookup answers -1 for the invalid plan but still hands it over, so the status is 255
    // although the deletion succeeds.
    EXPECT_EQ(tool({"plan_delete_by_target", "kestdr", "disk", "projects"}, &out), 255);
    // "success\n" is 8 characters. The plan is idle, so no stop prints before it and this first
    // line belongs to the deletion.
    EXPECT_EQ(out.compare(0, 8, "success\n"), 0) << out;
    EXPECT_NE(unit_->syslog().find("(GetPlansByTarget)[WARN]"), std::string::npos);
    for (const auto &r : rows("plans")) EXPECT_NE(r[0].asString(), invalid) << "deleted";
}

}  // namespace
