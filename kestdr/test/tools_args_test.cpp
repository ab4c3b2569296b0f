// The DR checker, topology and connection test tools' answers to their
// command lines, run as the installed programs in one unit without peers:
// usage texts, exit statuses, the cached road's lines, the database load
// test's passes and counts, and a plan that does not exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kBin = "/var/packages/Tidewell/target/bin/";
// Has the form of a plan id, so the tools get past reading their arguments and fail, if at all, on
// looking the plan up.
const std::string kNoPlan = "0b0c0d0e-1111-2222-3333-444455556666";

// A closing line break adds no empty last line: "a\nb\n" gives two lines, while a blank line in
// the middle is kept and counted.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// One command line and its expected answer. Each part in shown is searched for after the end of
// the previous one; a part in absent may appear nowhere.
struct Case {
    std::vector<std::string> words;
    int status;
    std::vector<std::string> shown;   // parts of the standard output, in this order
    std::vector<std::string> absent;  // parts it must not hold
};

class DRToolArgs : public ::testing::Test {
protected:
    // One unit serves the whole suite, so what a test leaves in its files or database is there for
    // the next one. The tests therefore use a plan id that is never added.
    static void SetUpTestSuite() { unit_ = new Unit("drtool-args"); }
    static void TearDownTestSuite() {
        delete unit_;
        unit_ = nullptr;
    }
    // A fatal failure here keeps the test body from running against a unit that did not start.
    void SetUp() override { ASSERT_TRUE(unit_->ok()); }

    // The words go to the program as separate arguments without a shell, so an empty word or one
    // with a blank, such as "test existed", arrives as a single argument.
    static RunResult tool(const std::string &name, const std::vector<std::string> &words) {
        std::vector<std::string> argv = {kBin + name};
        argv.insert(argv.end(), words.begin(), words.end());
        return unit_->exec(argv);
    }

    // Standard output and standard error together.
    static RunResult toolBoth(const std::string &name, const std::vector<std::string> &words) {
        // Joining the two streams takes a shell, so each word is quoted to reach the program just
        // as it does through tool.
        std::string script = kBin + name;
        for (const std::string &w : words) script += " " + shellQuote(w);
        return unit_->sh(script + " 2>&1");
    }

    static void runTable(const std::string &name, const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            std::string what = name;
            // The brackets make an empty word visible in a failure message, as [].
            for (const std::string &w : c.words) what += " [" + w + "]";
            const RunResult r = tool(name, c.words);
            EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
            // The position moves past each part found, which enforces the order. A missing part
            // leaves it where it was, so the remaining parts are still checked and one run reports
            // all that is lacking.
            size_t at = 0;
            for (const std::string &part : c.shown) {
                const size_t found = r.out.find(part, at);
                EXPECT_NE(found, std::string::npos) << what << " lacks " << part << ":\n" << r.out;
                if (found != std::string::npos) at = found + part.size();
            }
            for (const std::string &part : c.absent)
                EXPECT_FALSE(contains(r.out, part)) << what << " holds " << part << ":\n" << r.out;
        }
    }

    static Unit *unit_;
};

Unit *DRToolArgs::unit_ = nullptr;

// The lines printed between the opening line of the cached road and the check's own result, kept
// whole so that a line slipped in between fails the match.
const std::string kCacheLines =
    "check conn is update required ...\n"
    "check local site is update required ...\n"
    "check remote site is update required ...\n"
    "cache update done\n";

// The numbered checks first, then the plan checkers, whose lines have no
// blank before the plan id.
TEST_F(DRToolArgs, CheckerUsageListsEveryCheck) {
    const RunResult r = tool("kestdrchecker", {});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 44u) << r.out;
    EXPECT_EQ(lines[0], "pkg_status <plan_id> [cached]");
    EXPECT_EQ(lines[5], "main_site_role <plan_id> [cached]");
    EXPECT_EQ(lines[14], "test existed <plan_id> [cached]");
    EXPECT_EQ(lines[32], "ds_reprotect <plan_id> [cached]");
    EXPECT_EQ(lines[33], "can_edit<plan_id> [cached]");
    EXPECT_EQ(lines[43], "can_cleanup_testfailover<plan_id> [cached]");
}

TEST_F(DRToolArgs, CheckerCommandLines) {
    const std::string usageStart = "pkg_status <plan_id> [cached]\n";
    // A missing or empty word or plan id gives the usage text with status 0, while an unknown word
    // with a plan id gives it with 255. The status does not tell whether a check passed: a failed
    // one also ends with 0 and says so in its JSON. "cost time:" is printed after a check has run,
    // so its absence shows that none did. Of the third words tried, "true" turns the cached road
    // on and "yes" is ignored.
    runTable(
        "kestdrchecker",
        {
            {{"healthy"}, 0, {usageStart}, {"cost time:"}},
            {{"healthy", ""}, 0, {usageStart}, {"cost time:"}},
            {{"", kNoPlan}, 0, {usageStart}, {"cost time:"}},
            {{"bogus", kNoPlan}, 255, {usageStart}, {"cost time:"}},
            {{"6", kNoPlan}, 255, {usageStart}, {"cost time:"}},
            // A check of the unit runs without a plan.
            {{"pkg_status", kNoPlan}, 0, {"\"success\" : true", "cost time:"}, {"[pkg"}},
            {{"plan_existed", kNoPlan},
             0,
             {"\"error\" : \n\t{", "\"err_code\" : 3", "\"success\" : false", "cost time:"},
             {"\"data\""}},
            {{"test existed", kNoPlan}, 0, {"\"success\" : false", "cost time:"}, {}},
            {{"can_edit", kNoPlan},
             0,
             {"[can_edit]:\n{", "\"success\" : false", "cost time:"},
             {usageStart}},
            {{"pkg_status", kNoPlan, "true"},
             0,
             {"enable cached checker :pkg_status\n" + kCacheLines, "\"success\"", "cost time:"},
             {}},
            {{"can_sync", kNoPlan, "true"},
             0,
             {"enable cached checker :can_sync\n" + kCacheLines + "[can_sync]:\n", "cost time:"},
             {}},
            {{"pkg_status", kNoPlan, "yes"},
             0,
             {"\"success\" : true", "cost time:"},
             {"enable cached checker", "cache update done"}},
            // The cached road's first line comes before the word is known.
            {{"bogus", kNoPlan, "true"},
             255,
             {"enable cached checker :bogus\n", usageStart},
             {"cache update done", "cost time:"}},
        });
}

TEST_F(DRToolArgs, TopologyCommandLines) {
    const std::string usage =
        "Operations:\n refresh[r] <plan_id>\n query[q] <plan_id>\n get[g] <plan_id>\n help\n";
    // A refresh may leave the plan id out, while query and get answer that with the usage text and
    // 255. A surplus word is refused for each of the three. Once the command line is accepted the
    // status is 0 even when the plan is unknown, so a caller has to read the output.
    runTable("kestdrtopology",
             {
                 {{}, 255, {usage}, {}},
                 {{""}, 255, {usage}, {"no this opt"}},
                 {{"help"}, 255, {"no this opt\n" + usage}, {}},
                 {{"list"}, 255, {"no this opt\n" + usage}, {}},
                 {{"refresh"}, 0, {}, {usage}},
                 {{"r", kNoPlan}, 0, {}, {usage}},
                 {{"refresh", kNoPlan, "x"}, 255, {usage}, {}},
                 {{"query"}, 255, {usage}, {}},
                 {{"q", kNoPlan, "x"}, 255, {usage}, {}},
                 // Nothing stored: the library's empty topology.
                 {{"q", kNoPlan}, 0, {"{\"links\":[],\"plans\":[],\"sites\":[]}\n"}, {usage}},
                 {{"get"}, 255, {usage}, {}},
                 {{"g", kNoPlan}, 0, {"Bad response [{", "\"success\":false", "]\n"}, {usage}},
             });
    // rfind from position 0 can match only at the very start, so this asks that the line comes
    // first; the table above would accept it further down.
    EXPECT_EQ(tool("kestdrtopology", {"help"}).out.rfind("no this opt\n", 0), 0u);
}

TEST_F(DRToolArgs, TestConnCommandLines) {
    const std::string usage = " db_busy [round(1000)]\n test_conn <plan_id>\n";
    // A line is printed for every tenth round from 0 up to and including the count: 20 gives
    // rounds 0, 10 and 20, 15 gives 0 and 10, and a count of 0 still gives round 0. Text without
    // leading digits and negative numbers count as 0, and without a number the count is 1000.
    runTable("kestdrtestconn",
             {
                 {{}, 255, {"Copyright", usage}, {}},
                 {{"bogus"}, 255, {usage}, {}},
                 {{"test_conn"}, 255, {usage}, {"local to remote"}},
                 {{"db_busy", "0"}, 0, {"round [0] finish (", "count: 0/ time: "}, {"round [1"}},
                 {{"db_busy", "20"},
                  0,
                  {"round [0] finish (", "round [10] finish (", "round [20] finish (",
                   "count: 20/ time: "},
                  {"round [30]"}},
                 // Read as atoi reads: the digits before the first other character.
                 {{"db_busy", "12abc"}, 0, {"round [10] finish (", "count: 12/"}, {"round [20]"}},
                 {{"db_busy", " +15"}, 0, {"round [10] finish (", "count: 15/"}, {}},
                 {{"db_busy", "x"}, 0, {"round [0] finish (", "count: 0/"}, {"round [10]"}},
                 {{"db_busy", "-7"}, 0, {"count: 0/"}, {"round [10]"}},
                 // Clamped, not wrapped: wrapped to 32 bits this would be 10.
                 {{"db_busy", "-4294967286"}, 0, {"count: 0/"}, {"round [10]"}},
                 {{"db_busy"},
                  0,
                  {"round [0] finish (", "round [1000] finish (", "count: 1000/"},
                  {"round [1010]"}},
             });
    // Looked for in both streams together, since the table above sees standard output alone.
    EXPECT_EQ(toolBoth("kestdrtestconn", {"bogus"}).out.rfind("no this opt\n", 0), 0u);
}

// Without a plan there is no credential: the sender's 516 on this side,
// which says the plan is missing, and the plan information cannot be asked,
// so the other direction is unknown.
TEST_F(DRToolArgs, TestConnWithoutPlan) {
    const RunResult out = tool("kestdrtestconn", {"test_conn", kNoPlan});
    // A connection that fails gives 1, which sets it apart from the 255 of a wrong command line.
    EXPECT_EQ(out.status, 1);
    // Compared whole, so the diagnostics must stay out of standard output; the second run below
    // joins the streams to find them.
    EXPECT_EQ(out.out, "local to remote: 0/ remote to local: unknown\n");
    const RunResult both = toolBoth("kestdrtestconn", {"test_conn", kNoPlan});
    EXPECT_TRUE(contains(both.out, "permission error : {\"err_code\":516")) << both.out;
    EXPECT_TRUE(contains(both.out, "\"err_msg\":\"no plan " + kNoPlan + " on this unit"))
        << both.out;
    EXPECT_TRUE(contains(both.out, "Bad resp to get plan info [")) << both.out;
}

// Another process holds a write transaction for three seconds once the
// passes have the database open: they wait for it and the test still
// finishes.
TEST_F(DRToolArgs, DbBusyWaitsForAWriterAndFinishes) {
    const std::string db = "/usr/kest/etc/kestdr/plan.db";
    // The first run comes before the writer because its INSERT needs the table dr_test to exist.
    // BEGIN IMMEDIATE takes the write lock at once, and /tmp/locked appears only after that, so
    // the tool starts against a held lock. Once /proc shows the tool with the database open,
    // /tmp/asking lets the writer begin its three seconds; counted from an earlier moment, they
    // could pass before the tool got there. The waiting script gives up after 120 seconds, so a
    // tool that never opens the database cannot hold the writer for good.
    const RunResult r = unit_->sh(
        "set -e\n" + kBin +
        "kestdrtestconn db_busy 0 >/dev/null\n"
        "rm -f /tmp/locked /tmp/asking\n"
        "cat > /tmp/await-asking.sh <<'EOS'\n"
        "end=$(($(date +%s) + 120))\n"
        "until [ -e /tmp/asking ] || [ $(date +%s) -ge $end ]; do sleep 0.05; done\n"
        "EOS\n"
        "printf 'BEGIN IMMEDIATE;\\nINSERT INTO dr_test VALUES (1);\\n.shell touch /tmp/locked\\n"
        ".shell sh /tmp/await-asking.sh\\n.shell sleep 3\\nCOMMIT;\\n' | sqlite3 " +
        db +
        " &\n"
        "holder=$!\n" +
        TidewellTest::shellWaitFor("the writer to hold its transaction", 60, "[ -e /tmp/locked ]") +
        kBin + "kestdrtestconn db_busy 2 > /tmp/busy.out &\ntool=$!\n" +
        TidewellTest::shellWaitFor("kestdrtestconn to open the plan database", 60,
                                   "ls -l /proc/$tool/fd 2>/dev/null | grep -q -F " + db,
                                   "ls -l /proc/$tool/fd; cat /tmp/busy.out") +
        "touch /tmp/asking\n"
        "wait $tool\ncat /tmp/busy.out\n"
        "wait $holder\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // The full count is asked for, so passes that gave up on the locked database instead of
    // waiting would fail here.
    const size_t at = r.out.find("count: 2/ time: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // 16 is the length of the text searched for, so atof starts at the number behind it. Half of
    // the three seconds is enough to prove the wait and leaves room for the tool's clock and the
    // writer's pause not starting together.
    EXPECT_GE(std::atof(r.out.c_str() + at + 16), 1.5) << r.out;
}

}  // namespace
