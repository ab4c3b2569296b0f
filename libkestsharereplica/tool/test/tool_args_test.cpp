// kestsharereplica's answers to the command line itself, run as the
// installed program in a unit: the usage, the refusals of the tool and of its
// commands' sub-options, and the exit status a shell sees.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_unit.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kTool = "/var/packages/Tidewell/target/bin/kestsharereplica";
// An id no record has.
const std::string kNoId = "3f0d8c1e-7a2b-4c5d-9e6f-0a1b2c3d4e5f";

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The banner line, then the option list of 42 lines.
void expectUsage(const std::string &out) {
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), 43u) << out;
    EXPECT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[1], "Usage: [OPTIONS]");
    EXPECT_EQ(lines[2], "Options are:");
    EXPECT_EQ(lines[3], "-c --create : create share replication");
    EXPECT_EQ(lines[8], "\t-l local replication : creating remote replica if -l is not given");
    EXPECT_EQ(lines[13], "-G --get <REPLICA_ID> : update and get replication config");
    EXPECT_EQ(lines[19],
              "-F --find_unsynced <REPLICA_ID> : find parent & clonesrc and unsynced snaps");
    EXPECT_EQ(lines[25], "\t-p destination port number");
    EXPECT_EQ(lines[27], "-Z --send_local <REPLICA_ID> : send local snapshots via Port 5566");
    EXPECT_EQ(lines[33], "\t-s List snapshots of source share (Default value if not given)");
    EXPECT_EQ(lines[37],
              "\t-s <SHARE_NAME> share name to be demoted in the local replica if -s is given");
    EXPECT_EQ(lines[41], "-U --unsynced_size <REPLICA_ID> : get unsynced size of certain snapshot");
    const std::string end = "\t-s snapshot name to calculate\n";
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
}

class ShareToolArgs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { unit_ = new Unit("share-tool-args"); }
    static void TearDownTestSuite() {
        delete unit_;
        unit_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(unit_->ok()); }

    // The tool with exactly these words, standard output only.
    static RunResult tool(const std::vector<std::string> &words) {
        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), words.begin(), words.end());
        return unit_->exec(argv);
    }

    static Unit *unit_;
};

Unit *ShareToolArgs::unit_ = nullptr;

// Every way of asking for, or earning, the usage: exit 1 (-255).
TEST_F(ShareToolArgs, UsageEndsWithMinus255) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-h"},
        {"--help"},
        {"-q"},
        {"--bogus"},
        {"stray-word"},
        {"-p"},  // its id is missing
        {"--send"},
        {"-c", "-q"},
        {"-C", "-s", "a", "-l"},  // -l is only for -c
        {"-D", kNoId, "-x"},
        {"-P", kNoId, "-d", "x"},
        {"-L", kNoId, "-p", "x"},
        {"-S", kNoId, "-s", "S1"},        // no address
        {"-S", kNoId, "-i", "10.0.0.1"},  // no snapshot
        {"-S", kNoId, "-s", "S1", "-i", "10.0.0.1", "-q"},
        {"-Z", kNoId},
        {"-Z", kNoId, "-s", "S1", "-i", "x"},
        {"-U", kNoId},
        {"-U", kNoId, "-s"},
    };
    for (const std::vector<std::string> &words : cases) {
        std::string shown;
        for (const std::string &w : words) shown += w + " ";
        SCOPED_TRACE(shown);
        const RunResult r = tool(words);
        EXPECT_EQ(r.status, 1);
        expectUsage(r.out);
    }
}

// A send port is a decimal 1..65535; anything else is refused before any
// replica is read.
TEST_F(ShareToolArgs, SendPortMustBeADecimalPort) {
    for (const char *port : {"0", "65536", "99999999999", "-5", "+80", "12x", "0x10", "", " 80"}) {
        SCOPED_TRACE(port);
        const RunResult r = tool({"-S", kNoId, "-s", "S1", "-i", "10.0.0.1", "-p", port});
        EXPECT_EQ(r.status, 1);
        expectUsage(r.out);
    }
    // A good port passes the parse: the unknown replica answers.
    for (const char *port : {"1", "65535", "05566"}) {
        SCOPED_TRACE(port);
        const RunResult r = tool({"-S", kNoId, "-s", "S1", "-i", "10.0.0.1", "-p", port});
        EXPECT_EQ(r.out.rfind("Failed to send snap S1, errno = ", 0), 0u) << r.out;
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, 1);
    }
}

// The export and the import refuse their sub-options each in its own way.
TEST_F(ShareToolArgs, ExportAndImportRefusals) {
    // An unknown export sub-option: -1 and not a word, not even getopt's.
    RunResult r = unit_->sh(kTool + " -E " + kNoId + " -s S1 -q 2>&1");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // Missing values: the usage, but -1.
    for (const std::string &rest :
         {std::string("-s S1"), std::string("-o /tmp/x"), std::string("")}) {
        SCOPED_TRACE(rest);
        r = unit_->sh(kTool + " -E " + kNoId + " " + rest);
        EXPECT_EQ(r.status, 255);
        expectUsage(r.out);
    }
    r = tool({"-I", kNoId, "-s", "x"});
    EXPECT_EQ(r.status, 255);
    expectUsage(r.out);
    r = tool({"-I", kNoId});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Bad parameters\n");
}

TEST_F(ShareToolArgs, ShareSetHookArguments) {
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"--shareset_hook", "a"},
          std::vector<std::string>{"--shareset_hook", "a", "b", "c"},
          // The value in the option's own word takes one of the six places.
          std::vector<std::string>{"--shareset_hook=a", "b", "c", "d"}}) {
        const RunResult r = tool(words);
        EXPECT_EQ(r.status, 255) << words.size();
        EXPECT_EQ(r.out, "Too few arguments\n");
    }
    const RunResult r = tool({"--shareset_hook", "a", "b", "same", "same"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// Commands on an id without a record print the operation's failure and end
// with its code modulo 256; a file that cannot be used is named first, with
// why.
TEST_F(ShareToolArgs, UnknownReplicaFailuresAndTheirStatus) {
    struct Case {
        std::vector<std::string> words;
        std::string prefix;
        std::string cause = "";
    };
    const std::vector<Case> cases = {
        {{"-p", kNoId}, "Failed to get progress, errno = "},
        {{"-P", kNoId, "-s", "share"}, "Filed to promote, errno = "},
        {{"-D", kNoId, "-s", "share"}, "Failed to demote share(share) msg=, errno = "},
        {{"-s", kNoId}, "Failed to stop sync, errno "},
        {{"-x", kNoId}, "Failed to pause sync, errno "},
        {{"-u", kNoId}, "Failed to start calculate. err: "},
        {{"-U", kNoId, "-s", "S1"}, "Failed to start calculate. err: "},
        {{"-F", kNoId}, "Failed to find parent and clonesrc. err: "},
        {{"-G", kNoId}, "Failed to get replica status and update, errno = "},
        {{"-I", kNoId, "-i", "/volume1/none.bin"},
         "Failed to import. ret: ",
         "/volume1/none.bin does not exist\n"},
        // Creation without a destination share is refused before any peer.
        {{"-c", "-s", "src", "-v", "/volume1", "-i", kNoId}, "Create Failed with error("},
        {{"-C", "-s", "src", "-v", "/volume1"}, "Create Failed with error("},
        // No word after the id: deleted without data, nothing read past it.
        {{"-d", kNoId}, "Failed to delete replication(" + kNoId + "), errno("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        const RunResult r = tool(c.words);
        ASSERT_EQ(r.out.compare(0, c.cause.size(), c.cause), 0) << r.out;
        const std::string failure = r.out.substr(c.cause.size());
        ASSERT_EQ(failure.rfind(c.prefix, 0), 0u) << r.out;
        const int code = std::stoi(failure.substr(c.prefix.size()));
        EXPECT_NE(code, 0);
        EXPECT_EQ(r.status, (code & 0xff) == 0 ? 255 : code & 0xff) << r.out;
        EXPECT_EQ(linesOf(failure).size(), 1u) << r.out;
    }
    const RunResult r = tool({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "There are 0 replication configure:\n");
}

}  // namespace
