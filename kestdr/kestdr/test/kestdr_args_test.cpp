// kestdr's answers to its command line, run as the installed program in one
// unit: the usage and its exit status, refused words, the texts and exit
// statuses of the commands that run without a peer, the requests the tool
// builds, and the plan list's filters over a plan table filled by hand.
#include <gtest/gtest.h>
#include <json_ext.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_unit.h"
#include "support/text_lines.h"

namespace {

using TidewellTest::linesOf;
using TidewellTest::RunResult;
using TidewellTest::Unit;

// The path of the installed program, run inside the unit.
const std::string kTool = "/var/packages/Tidewell/target/bin/kestdr";
// The tool's own plan table; PlanListFiltersRows writes rows into this file with the sqlite3
// program.
const std::string kDB = "/usr/kest/etc/kestdr/plan.db";
// An id no plan has.
const std::string kNoPlan = "3f0d8c1e-7a2b-4c5d-9e6f-0a1b2c3d4e5f";

// Compares whole lines, so a usage line that gained or lost a word is not found, as it might be
// with a substring search.
bool hasLine(const std::string &text, const std::string &line) {
    for (const std::string &l : linesOf(text))
        if (l == line) return true;
    return false;
}

// The seconds a request took are the wall clock's.
std::string maskCostTime(const std::string &text) {
    // Masks the line of SendRequest, which has a blank after the colon. PrintCache writes "cost
    // time:" without one, and that text stays as it is. The class takes in an exponent too, as a
    // stream may print a large double that way.
    return std::regex_replace(text, std::regex("cost time: [0-9.e+-]+"), "cost time: X");
}

// The banner, the five blocks, the last tool line.
void expectUsage(const std::string &out) {
    // Expects the banner on the very first line, so callers must cut off any message printed
    // before the usage. A failed ASSERT leaves this function but not the test that called it.
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_GT(lines.size(), 2u) << out;
    EXPECT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[1], "Plan Operations:");
    for (const char *head : {"MainSite Operations:", "DRSite Operations:", "Site Operations:",
                             "KestDRTool Operations:"})
        EXPECT_TRUE(hasLine(out, head)) << head;
    EXPECT_TRUE(hasLine(out,
                        " plan get_op_profile "
                        "<create|delete|sync|switchover|failover|reprotect|testfailover|"
                        "cleanup_testfailover>"));
    EXPECT_TRUE(hasLine(out, " ms edit <plan_id> <repeated_min> <is_send_encrypted>"));
    EXPECT_TRUE(hasLine(out, " ds edit <plan_id> <hourly> <daily> <weekly> <monthly> <yearly>"));
    EXPECT_TRUE(hasLine(out, " site repair [plan_id]"));
    // Checking the last line as well shows that the usage was printed to its end and that nothing
    // follows it.
    EXPECT_EQ(lines.back(), " error msg [error_code]...");
}

// All tests share one unit, made once for the suite, so what one test leaves in the plan database
// or the log is there for the next. A test that needs tables or an empty list has to see to it
// itself.
class KestdrArgs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { unit_ = new Unit("kestdr-args"); }
    static void TearDownTestSuite() {
        delete unit_;
        unit_ = nullptr;
    }
    // A fatal failure here keeps the test body from running against a unit that did not come up.
    void SetUp() override { ASSERT_TRUE(unit_->ok()); }

    // The tool with exactly these words, standard output only.
    static RunResult tool(const std::vector<std::string> &words) {
        // The words go to exec as a list, without a shell to quote for, so an empty word reaches
        // the tool as an empty argument.
        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), words.begin(), words.end());
        return unit_->exec(argv);
    }

    // Standard error only.
    static RunResult toolErr(const std::vector<std::string> &words) {
        std::string cmd = kTool;
        for (const std::string &w : words) cmd += " " + TidewellTest::shellQuote(w);
        // The order of the redirections matters: standard error first takes over the captured
        // output, then standard output alone is thrown away. The other way round both would be
        // lost.
        return unit_->sh(cmd + " 2>&1 >/dev/null");
    }

    // Cuts the 8 characters of "node_id:" from the first line. Any other first line gives an empty
    // string, which the callers' checks then catch.
    static std::string nodeId() {
        const std::string out = tool({"node", "info"}).out;
        const std::vector<std::string> lines = linesOf(out);
        return lines.empty() || lines[0].compare(0, 8, "node_id:") != 0 ? "" : lines[0].substr(8);
    }

    static Unit *unit_;
};

Unit *KestdrArgs::unit_ = nullptr;

// A status of 255 is the low byte of the tool's -1. Each case must end in the full usage, preceded
// by at most the one line given for it.
TEST_F(KestdrArgs, BadCommandLinesPrintTheUsageAndExit255) {
    struct Case {
        std::vector<std::string> words;
        std::string firstLine;  // before the usage ("" for none)
    };
    // The cases cover missing and empty words, unknown groups and actions, counts that are one too
    // low or too high, and values outside the accepted set. Type and bool words are
    // case-sensitive, so "LUN" and "TRUE" are refused.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"plan"}, ""},
        {{"", "list"}, ""},
        {{"plan", ""}, ""},
        {{"foo", "bar"}, "no this opt"},
        {{"plan", "foo"}, "no this plan action"},
        {{"ms", "foo"}, "no this plan action"},
        {{"ds", "foo"}, "no this plan action"},
        {{"site", "foo"}, "no this plan action"},
        {{"node", "foo"}, ""},
        {{"pkg", "foo"}, ""},
        // Word counts are tested before any word is read.
        {{"ms", "create", "kestdr", "share", "n", "projects", "/volume1", "p", "c"}, ""},
        {{"plan", "create", "kestdr", "share", "projects", "n", "/volume1", "c"}, ""},
        {{"plan", "stop"}, ""},
        {{"plan", "export", kNoPlan}, ""},
        {{"plan", "reprotect", kNoPlan}, ""},
        {{"plan", "test", kNoPlan, "v"}, ""},
        {{"plan", "clean_test", kNoPlan, "true", "t", "x"}, ""},
        {{"ds", "so", kNoPlan}, ""},
        {{"ds", "so", kNoPlan, "-1"}, ""},
        {{"ds", "edit", kNoPlan, "1", "2", "3", "4"}, ""},
        {{"site", "delete", kNoPlan}, ""},
        {{"site", "delete", kNoPlan, "maybe"}, "not bool"},
        {{"snapshot", "clear_all", "disk"}, ""},
        {{"snapshot", "clear_all"}, ""},
        {{"retention_lock", "update_all", "x"}, ""},
        {{"lun", "get"}, ""},
        {{"plan", "delete", kNoPlan, "yes"}, "yes is not bool"},
        {{"plan", "force_delete", kNoPlan, "true", "TRUE"}, "TRUE is not bool"},
        {{"plan", "delete"}, "argc: 0"},
        {{"plan", "delete", kNoPlan, "true", "true", "x"}, "argc: 4"},
        {{"plan", "list", "disk"}, ""},
        {{"plan", "list", "LUN"}, ""},
        {{"plan", "list", "all", "both"}, ""},
    };
    for (const Case &c : cases) {
        std::string words;
        // The brackets make an empty word visible in the trace: {"", "list"} shows as [][list].
        for (const std::string &w : c.words) words += "[" + w + "]";
        SCOPED_TRACE(words);
        const RunResult r = tool(c.words);
        EXPECT_EQ(r.status, 255) << r.out;
        std::string out = r.out;
        if (!c.firstLine.empty()) {
            const std::vector<std::string> lines = linesOf(out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], c.firstLine);
            // Drops the message line just checked, since expectUsage looks for the banner and the
            // first heading at fixed positions.
            out = out.substr(out.find('\n') + 1);
        }
        // Finding no "req:" proves that the words were refused before SendRequest printed or sent
        // anything.
        EXPECT_EQ(out.find("req:"), std::string::npos) << "no request for a bad command line";
        expectUsage(out);
    }
}

// Here the field out holds what the tool wrote to standard error. A refused filter word ends with
// 255, while "plan get" with an empty or unknown id writes its message and still ends with 0.
TEST_F(KestdrArgs, FilterWordsAreRefusedOnStandardError) {
    const RunResult type = toolErr({"plan", "list", "disk"});
    EXPECT_EQ(type.status, 255);
    EXPECT_EQ(type.out, "Invalid target type: disk\n");
    const RunResult role = toolErr({"plan", "list", "share", "both"});
    EXPECT_EQ(role.out, "Invalid role: both\n");
    const RunResult name = toolErr({"plan", "gn", "disk", "projects"});
    EXPECT_EQ(name.status, 255);
    EXPECT_EQ(name.out, "Invalid target type: disk\n");
    // shellQuote keeps the empty word alive through the shell; unquoted it would vanish and the
    // tool would see one word fewer.
    const RunResult empty = toolErr({"plan", "get", ""});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "empty planId\n");
    const RunResult none = toolErr({"plan", "get", kNoPlan});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "[" + kNoPlan + "] is invalid\n");
}

// "plan help" starts with its heading, whereas "ms help" and "ds help" print one line before
// theirs, hence front() for the first and at(1) for the others. The last line shows where each
// group ends.
TEST_F(KestdrArgs, HelpActionsPrintOnlyTheirGroup) {
    const RunResult plan = tool({"plan", "help"});
    EXPECT_EQ(plan.status, 0);
    const std::vector<std::string> lines = linesOf(plan.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Plan Operations:");
    EXPECT_EQ(lines.back(), " plan help");
    EXPECT_FALSE(hasLine(plan.out, "MainSite Operations:"));

    // The extra word changes nothing: help does not count its words.
    const RunResult ms = tool({"ms", "help", "extra"});
    EXPECT_EQ(ms.status, 0);
    EXPECT_EQ(linesOf(ms.out).at(1), "MainSite Operations:");
    EXPECT_EQ(linesOf(ms.out).back(), " ms help");
    const RunResult ds = tool({"ds", "help"});
    EXPECT_EQ(ds.status, 0);
    EXPECT_EQ(linesOf(ds.out).at(1), "DRSite Operations:");
    EXPECT_EQ(linesOf(ds.out).back(), " ds help");
}

TEST_F(KestdrArgs, CommandsThatEndQuietlyOrWithTheirOwnLine) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out;
    };
    // Each output is given in full. "TRUE" and "1" are not true for "ms sync", so it finds nothing
    // to do. "abc" as an error code gives the same name as 0. "site repair" with two words takes
    // the branch without a plan id, which prints nothing.
    const std::vector<Case> cases = {
        {{"ms", "sync", kNoPlan, "false", "false"},
         0,
         "nothing to sync of plan [" + kNoPlan + "]\n"},
        {{"ms", "sync", kNoPlan, "TRUE", "1"}, 0, "nothing to sync of plan [" + kNoPlan + "]\n"},
        {{"error", "msg"}, 0, ""},
        {{"error", "msg", "0", "1", "abc", "99999999999", "3"},
         0,
         "ERR_SUCCESS\nERR_UNKNOWN\nERR_SUCCESS\nERR_UNKNOWN_CODE\nERR_PLAN_NOT_FOUND\n"},
        {{"volume", "get", "/volume1", "/volume2"}, 0, ""},
        {{"volume", "get"}, 0, ""},
        {{"plan", "add_pending_snap_by_name", kNoPlan}, 0, "some failure occured\n"},
        {{"plan", "add_pending_snap_by_time", kNoPlan}, 0, "some failure occured\n"},
        {{"plan", "add_pending_snap_by_name", kNoPlan, "snap"}, 0, "some failure occured\n"},
        {{"ds", "list_test", kNoPlan}, 0, "[]\n"},
        {{"plan", "list_test", kNoPlan}, 0, ""},
        {{"plan", "sync_info", kNoPlan}, 0, "Failed to read report of plan " + kNoPlan + "\n"},
        {{"site", "repair", kNoPlan, "extra"}, 0, ""},
        {{"retention_lock", "update", kNoPlan},
         0,
         "Failed to update retention lock for plan " + kNoPlan + ".\n"},
    };
    for (const Case &c : cases) {
        std::string words;
        for (const std::string &w : c.words) words += "[" + w + "]";
        SCOPED_TRACE(words);
        const RunResult r = tool(c.words);
        EXPECT_EQ(r.status, c.status);
        // The whole text is compared, so one additional line, a usage for instance, fails the
        // case.
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(KestdrArgs, PendingSnapshotByTimeTruncatesTo32BitsAndListsIt) {
    const RunResult add = tool({"plan", "add_pending_snap_by_time", kNoPlan, "-1"});
    EXPECT_EQ(add.status, 0);
    // -1 kept to 32 bits is 2^32 - 1 = 4294967295. The line comes first, so the converted time is
    // shown even though the snapshot is then refused.
    EXPECT_EQ(linesOf(add.out).at(0), "create time 4294967295") << add.out;
    // No plan, so no snapshot of that time: refused, nothing listed.
    EXPECT_EQ(linesOf(add.out).at(1), "Failed to add snapshot") << add.out;
    const RunResult list = tool({"plan", "list_pending_snaps", kNoPlan});
    // The empty list ends with 1, unlike the refused addition above, which ends with 0.
    EXPECT_EQ(list.status, 1) << list.out;
    EXPECT_EQ(linesOf(list.out).at(0), "Number of snapshots to send: 0") << list.out;
}

// A refused request prints what was sent and the answer, and exits 254.
TEST_F(KestdrArgs, RefusedRequestsExit254WithRequestAndAnswer) {
    // The plan does not exist, so the words are accepted and the request itself fails: SendRequest
    // returns -2, whose low byte is 254.
    const RunResult stop = tool({"plan", "stop", kNoPlan});
    EXPECT_EQ(stop.status, 254) << stop.out;
    const std::string out = maskCostTime(stop.out);
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_GT(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0], "req:");
    EXPECT_TRUE(hasLine(out, "resp:")) << out;
    EXPECT_EQ(lines.back(), "cost time: X");
    // Marks where the request ends and the answer begins. "req:\n" is 5 characters and "resp:\n"
    // is 6, which is where the offsets in the slices below come from.
    const size_t resp = out.find("resp:\n");
    Json::Value request, answer;
    ASSERT_TRUE(JsonExt::fromString(out.substr(5, resp - 5), request)) << out;
    EXPECT_EQ(request["method"], "stop") << request;
    EXPECT_EQ(request["params"]["plan_id"], kNoPlan) << request;
    ASSERT_TRUE(
        JsonExt::fromString(out.substr(resp + 6, out.rfind("cost time") - resp - 6), answer))
        << out;
    EXPECT_EQ(answer["success"], false) << answer;
}

// Refused minutes print their messages but do not end the command: the request still goes out with
// a null policy. The 254 thus comes from the refused request for a plan that does not exist, and
// the accepted "15" gives the same status.
TEST_F(KestdrArgs, EditRefusesMinutesThenSendsANullPolicy) {
    struct Case {
        std::string minutes;
        std::vector<std::string> lines;  // before "req:"
        int policyMinutes;               // the policy's repeat minutes; 0: no policy sent
    };
    // Minutes must divide 60: 60 / 15 = 4 passes, while 60 / 7 leaves 4 over. "0" and "90" get the
    // "Invalid min" line, and "1a" and "-5" only the last message.
    const std::vector<Case> cases = {
        {"7", {"7 is not divided by 60.", "no repeated in min"}, 0},
        {"0", {"Invalid min: 0", "no repeated in min"}, 0},
        {"1a", {"no repeated in min"}, 0},
        {"-5", {"no repeated in min"}, 0},
        {"90", {"Invalid min: 90", "no repeated in min"}, 0},
        // Accepted minutes: the same request carries the policy.
        {"15", {}, 15},
    };
    // "plan edit" and "ms edit" must answer alike, so both run through the same cases.
    for (const char *group : {"plan", "ms"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(group) + " " + c.minutes);
            const RunResult r = tool({group, "edit", kNoPlan, c.minutes, "true"});
            EXPECT_EQ(r.status, 254) << r.out;
            const std::vector<std::string> lines = linesOf(r.out);
            ASSERT_GT(lines.size(), c.lines.size());
            for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]);
            EXPECT_EQ(lines[c.lines.size()], "req:");
            const size_t req = r.out.find("req:\n") + 5;
            Json::Value request;
            ASSERT_TRUE(JsonExt::fromString(r.out.substr(req, r.out.find("resp:") - req), request));
            ASSERT_TRUE(request["params"].isMember("plan_id")) << request;
            // Json's operator[] gives null for a missing key as well, so the null test below
            // accepts both a null policy and none at all.
            const Json::Value &policy = request["params"]["sync_policy"];
            if (c.policyMinutes == 0) {
                EXPECT_TRUE(policy.isNull()) << request;
            } else {
                EXPECT_EQ(policy["schedule"]["repeat_min"], c.policyMinutes) << request;
                EXPECT_EQ(policy["is_enabled"], true) << request;
                // The word "true" after the minutes ends up here; the policy carries it beside the
                // schedule.
                EXPECT_EQ(policy["is_send_encrypted"], true) << request;
            }
        }
    }
}

// What the tool puts into the requests it builds from its words.
TEST_F(KestdrArgs, RequestsCarryTheWordsAsRead) {
    // Runs the tool and returns the request it printed. Text before "req:" is skipped, and without
    // a request the value stays null, so the lookups that follow fail their checks.
    auto request = [](const std::vector<std::string> &words) {
        const RunResult r = tool(words);
        const size_t req = r.out.find("req:\n");
        Json::Value v;
        if (req != std::string::npos) {
            const size_t from = req + 5;
            JsonExt::fromString(r.out.substr(from, r.out.find("resp:") - from), v);
        }
        return v;
    };
    // The five counts land in the order of the words: 24 hourly, 7 daily, 4 weekly, 12 monthly, 0
    // yearly. The comparison takes the whole object, so the two fixed members are checked too.
    Json::Value edit = request({"ds", "edit", kNoPlan, "24", "7", "4", "12", "0"});
    Json::Value expected;
    ASSERT_TRUE(JsonExt::fromString(
        R"({"isEnabled": true, "policyType": 1, "hourly": 24, "daily": 7, "weekly": 4,
            "monthly": 12, "yearly": 0})",
        expected));
    EXPECT_EQ(edit["params"]["retention_policy"], expected) << edit;
    // ToInt32 reads "abc" as 0, and the command sends that instead of refusing the word.
    edit = request({"ds", "edit", kNoPlan, "abc", "7", "4", "12", "0"});
    EXPECT_EQ(edit["params"]["retention_policy"]["hourly"], 0) << edit;

    EXPECT_EQ(request({"plan", "get_op_profile", "stop"})["params"]["op_status"], 65536);
    // An unknown operation word is not refused either: its status is 0 and the request is still
    // sent.
    EXPECT_EQ(request({"plan", "get_op_profile", "foo"})["params"]["op_status"], 0);
    // Zero is the lowest status that "ds so" accepts; "-1" is among the bad command lines above.
    EXPECT_EQ(request({"ds", "so", kNoPlan, "0"})["params"]["op_status"], 0);

    // An eighth word of "plan create" is ignored.
    const std::vector<std::string> create = {"plan",  "create",   "kestdr", "share", "projects",
                                             kNoPlan, "/volume1", "c1",     "c2"};
    std::vector<std::string> eight = create;
    eight.push_back("ignored");
    // Equal outputs mean equal requests and equal answers. The time is masked because the two runs
    // may differ in it.
    EXPECT_EQ(maskCostTime(tool(create).out), maskCostTime(tool(eight).out));
    EXPECT_EQ(request(create)["params"]["plan"]["schedule_mode"], 2);
}

// RunOperation returns 0 whether or not the operation succeeded, so a script has to read the "err
// [" prefix and not the exit status.
TEST_F(KestdrArgs, FailingOperationsPrintTheirErrorAndExit0) {
    const RunResult del = tool({"plan", "delete", kNoPlan});
    EXPECT_EQ(del.status, 0);
    EXPECT_EQ(del.out.compare(0, 5, "err ["), 0) << del.out;
    const RunResult check =
        tool({"ms", "can_create", "share", "a", "b", "/volume1", "projects", "x"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out.compare(0, 5, "err ["), 0) << check.out;
    // The failover snapshot is read only on the plan's DR site.
    const RunResult failover = tool({"ds", "failover", kNoPlan});
    // The line is the first one because the snapshot is looked up and printed before the request.
    EXPECT_EQ(linesOf(failover.out).at(0), "Restore version: []") << failover.out;
}

TEST_F(KestdrArgs, NodeAndPackageQueries) {
    // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(nodeId().size(), 36u);
    const std::vector<std::string> info = linesOf(tool({"node", "info"}).out);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[1].compare(0, 12, "node_serial:"), 0);

    // For a single path the tool prints two lines, first the web API's answer and then the unit's
    // own view, and the two must agree on path and file system. With two paths it prints nothing,
    // as the quiet commands above show.
    const RunResult get = tool({"volume", "get", "/volume1"});
    EXPECT_EQ(get.status, 0);
    const std::vector<std::string> lines = linesOf(get.out);
    ASSERT_EQ(lines.size(), 2u) << get.out;
    Json::Value answer, local;
    ASSERT_TRUE(JsonExt::fromString(lines[0], answer));
    ASSERT_TRUE(JsonExt::fromString(lines[1], local));
    EXPECT_EQ(answer["data"]["volume"]["volume_path"], "/volume1") << answer;
    EXPECT_EQ(answer["data"]["volume"]["fs_type"], "btrfs") << answer;
    EXPECT_EQ(local["path"], "/volume1") << local;
    EXPECT_EQ(local["fs_type"], "btrfs") << local;

    Json::Value list;
    // The listing is one JSON document, so the output is parsed whole and not line by line.
    ASSERT_TRUE(JsonExt::fromString(tool({"volume", "list"}).out, list));
    ASSERT_TRUE(list["data"]["volumes"].isArray()) << list;
    EXPECT_EQ(list["data"]["volumes"][0]["volume_path"], "/volume1") << list;

    Json::Value none;
    // /etc is no volume, so the first line holds an answer that says it failed; at(0) leaves open
    // what follows.
    ASSERT_TRUE(JsonExt::fromString(linesOf(tool({"volume", "get", "/etc"}).out).at(0), none));
    EXPECT_EQ(none["success"], false) << none;
}

// The LUN of a uuid as the iSCSI layer keeps it, its retention id apart from
// its number; a uuid without a LUN is only said not to exist.
TEST_F(KestdrArgs, LunGetPrintsTheLunOfAUuid) {
    Json::Value made;
    // The id 41 is given by hand so that the expected value below is known beforehand and does not
    // have to be read back from the program that made the LUN.
    const RunResult create = unit_->sh("kest-iscsi lun-create vm-get /volume1 --retention-id 41");
    ASSERT_EQ(create.status, 0) << create.out;
    ASSERT_TRUE(JsonExt::fromString(create.out, made)) << create.out;
    const std::string uuid = made["uuid"].asString();
    // Without this check an empty uuid would be carried into the lookups below and they would fail
    // for a misleading reason.
    ASSERT_EQ(uuid.size(), 36u) << made;

    const RunResult got = tool({"lun", "get", uuid});
    EXPECT_EQ(got.status, 0);
    ASSERT_EQ(linesOf(got.out).size(), 1u) << "compact, one line: " << got.out;
    Json::Value lun;
    ASSERT_TRUE(JsonExt::fromString(got.out, lun)) << got.out;
    Json::Value expected(Json::objectValue);
    expected["uuid"] = uuid;
    expected["is_existed"] = true;
    // Number and location are chosen when the LUN is made, so they are taken from its answer. The
    // retention id is expected as the string "41", not as a number.
    expected["lid"] = made["lid"];
    expected["name"] = "vm-get";
    expected["location"] = made["location"];
    expected["retention_id"] = "41";
    // Objects are compared whole, so a member the tool adds or leaves out fails the test.
    EXPECT_EQ(lun, expected);

    const std::string unknown = "0f0e0d0c-0b0a-4908-8706-050403020100";
    const RunResult none = tool({"lun", "get", unknown});
    EXPECT_EQ(none.status, 0);
    ASSERT_TRUE(JsonExt::fromString(none.out, lun)) << none.out;
    // Starts from a fresh object: a LUN that does not exist is described by these two members
    // alone, with no empty name or location.
    expected = Json::Value(Json::objectValue);
    expected["uuid"] = unknown;
    expected["is_existed"] = false;
    EXPECT_EQ(lun, expected);

    // The command takes exactly one uuid; a second word makes it a bad command line.
    EXPECT_EQ(tool({"lun", "get", uuid, "extra"}).status, 255);
}

TEST_F(KestdrArgs, PackageStatusFollowsTheServiceAndResetStartsIt) {
    // A reset removes the plan database with SQLite's side files, and the
    // package script starts the package service.
    ASSERT_EQ(unit_
                  ->sh("mkdir -p /usr/kest/etc/kestdr && cd /usr/kest/etc/kestdr && "
                       "touch plan.db-journal plan.db-wal plan.db-shm")
                  .status,
              0);
    // Works without a word after "reset", since SiteCommand reads the data flag without counting
    // the words first.
    const RunResult reset = tool({"site", "reset"});
    EXPECT_EQ(reset.status, 0) << reset.out;
    // grep -c prints 0 but ends with status 1 when nothing matches; "|| true" keeps that from
    // counting as a failure. The pattern covers the database and its side files.
    EXPECT_EQ(unit_->sh("ls /usr/kest/etc/kestdr | grep -c '^plan.db' || true").out, "0\n");
    // Finding the script's name in the log shows that the reset got as far as starting it, which
    // happens after the database has been removed.
    EXPECT_NE(unit_->syslog().find("kestdr_replica.sh"), std::string::npos);

    // Asked after the reset on purpose: "running" is the state that the script's start must have
    // brought about.
    const RunResult status = tool({"pkg", "status"});
    EXPECT_EQ(status.status, 0);
    const std::vector<std::string> lines = linesOf(status.out);
    ASSERT_EQ(lines.size(), 2u) << status.out;
    Json::Value answer;
    ASSERT_TRUE(JsonExt::fromString(lines[0], answer));
    EXPECT_EQ(answer["data"]["additional"]["status"], "running") << answer;
    EXPECT_EQ(lines[1], "ver:1.0.0-0001");
}

// The plan list's filters over rows written by hand: a target type, a role
// (this unit's id in the role's column, or the role's column equal to the
// row's own plan id), and a target name that holds a quote.
TEST_F(KestdrArgs, PlanListFiltersRows) {
    // The role filters compare with this unit's own id, so the rows have to be written with the
    // real one.
    const std::string me = nodeId();
    ASSERT_FALSE(me.empty());
    // Must come before the INSERT: an earlier test may have removed the database file, and listing
    // makes it anew with its tables.
    ASSERT_EQ(tool({"plan", "list"}).status, 0);  // makes the tables
    const std::string other = "aaaaaaaa-0000-4000-8000-000000000001";
    struct Row {
        std::string id, type, target, main, dr;
    };
    // Each id starts with its own digit, by which listed() names the row. Row 1 has this unit as
    // DR site, row 2 as main site, and row 3 has its own plan id in the DR column. Row 4 is like
    // row 1 but with target type 1, the one "lun" must find.
    const std::vector<Row> rows = {
        {"11111111-1111-4111-8111-111111111111", "2", "projects", other, me},
        {"22222222-2222-4222-8222-222222222222", "2", "media", me, other},
        {"33333333-3333-4333-8333-333333333333", "2", "loop", other,
         "33333333-3333-4333-8333-333333333333"},
        {"44444444-4444-4444-8444-444444444444", "1", "lun-a", other, me},
    };
    std::string sql;
    for (const Row &r : rows)
        sql +=
            "INSERT INTO plan (plan_id, solution_type, target_type, target_id, schedule_mode, "
            "main_site, dr_site, status) VALUES ('" +
            r.id + "', 1, " + r.type + ", '" + r.target + "', 2, '" + r.main + "', '" + r.dr +
            "', 1);";
    // The statements contain quotes and blanks, so they are quoted to reach sqlite3 as a single
    // argument.
    ASSERT_EQ(unit_->sh("sqlite3 " + kDB + " " + TidewellTest::shellQuote(sql)).status, 0);

    // Boils a listing down to the first digits of its plan ids in the order printed: rows 1 and 3
    // give "13".
    auto listed = [](const std::vector<std::string> &words) {
        std::vector<std::string> w = {"plan", "list"};
        w.insert(w.end(), words.begin(), words.end());
        const RunResult r = tool(w);
        EXPECT_EQ(r.status, 0) << r.out;
        std::string ids;
        for (const std::string &line : linesOf(r.out)) {
            Json::Value plan;
            // Each plan is printed with other lines around its JSON; those are skipped, and so is
            // a line that starts with a brace but does not parse.
            if (line.size() > 2 && line[0] == '{' && JsonExt::fromString(line, plan))
                ids += plan["plan_id"].asString().substr(0, 1);
        }
        return ids;
    };
    EXPECT_EQ(listed({}), "1234");
    EXPECT_EQ(listed({"all"}), "1234");
    EXPECT_EQ(listed({"share"}), "123");
    EXPECT_EQ(listed({"lun"}), "4");
    // Row 1 matches by this unit's id and row 3 by its own plan id; row 2 has another unit as DR
    // site, and row 4 is a LUN.
    EXPECT_EQ(listed({"share", "drsite"}), "13");
    // "all" lifts the type filter but not the role: row 2 is the one whose main site is this unit.
    EXPECT_EQ(listed({"all", "mainsite"}), "2");
    // A third filter word changes nothing, whereas an unknown type or role ends with 255.
    EXPECT_EQ(listed({"share", "drsite", "ignored"}), "13");

    const RunResult list = tool({"plan", "list", "lun"});
    const std::vector<std::string> lines = linesOf(list.out);
    ASSERT_GT(lines.size(), 3u);
    // Numbering starts at 0 within the filtered list, not within the table: row 4 is printed as
    // plan 0.
    EXPECT_EQ(lines[0], "plan 0: ");
    EXPECT_EQ(lines[1], " [remote] [drsite] ");
    // 25 is the length of the prefix compared; what stands between the brackets is left open.
    EXPECT_EQ(lines[3].compare(0, 25, "RAW plan opstatus str : ["), 0) << list.out;

    // A name holding a quote is a value, never SQL: nothing is found.
    const RunResult quoted = tool({"plan", "gn", "share", "x' OR '1'='1"});
    // Finding nothing is no error here, so the status is 0. Had the quote ended the value, the OR
    // part would have matched every row and their ids would be in the output.
    EXPECT_EQ(quoted.status, 0);
    EXPECT_EQ(quoted.out.find("plan_id"), std::string::npos) << quoted.out;

    // Every plan force-deleted, the database file gone.
    const RunResult reset = tool({"plan", "reset", "ignored"});
    EXPECT_EQ(reset.status, 0);
    // ForceDeleteAllPlans logs a warning for each plan whether its deletion worked or not, so this
    // shows that the rows were gone through, not that each deletion succeeded.
    EXPECT_NE(unit_->syslog().find("(ForceDeleteAllPlans)[WARN]"), std::string::npos);
    // The listing runs after the file was removed and must still end with 0, which listed()
    // checks, so an absent database reads as an empty list.
    EXPECT_EQ(listed({}), "");
}

}  // namespace
