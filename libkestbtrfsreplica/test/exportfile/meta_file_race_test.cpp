// The metadata file of root's import and export (`-m META`) in a directory
// of nobody's inside a shared folder, as a share's user keeps one: nobody
// moved the administrator's earlier export (root's, 0600) under META's name
// and exchanges it with a file of its own, over and over, while the tool
// runs. In no round does a file nobody may read (or owned by nobody, or
// readable by others) hold root's data; each import ends done, its section
// written or refused naming why, and each export ends done or fails naming
// why.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/nobody_race.h"
#include "support/test_unit.h"

namespace {

using TidewellTest::NobodyRace;
using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kTool = "/var/packages/Tidewell/target/bin/kestbtrfsreplica";
// Root-only text of the share: in every export of its snapshot, and so in
// the administrator's earlier export that nobody moves around.
const std::string kRootOnly = "ROOT-ONLY-4f1c9a7e";
const std::string kNobodys = "/volume1/projects/nob";
const std::string kMeta = kNobodys + "/META";
const std::string kTheirs = kNobodys + "/theirs";
const std::string kSwaps = "/tmp/meta-race.swaps";

// A shared folder with a root-only file and a snapshot s1 of it; root's
// export of s1 carrying s1's metadata section (/root/imp/s1.exp) and an
// earlier one without (/root/imp/earlier.exp), both root's alone.
const std::string kSetup = R"(
set -e
kest-storage share-create projects volume1
chmod o+x /volume1/projects
mkdir -m 0700 /volume1/projects/private
printf '%s\n' )" + kRootOnly +
                           R"( > /volume1/projects/private/secret.txt
chmod 600 /volume1/projects/private/secret.txt
head -c 4M /dev/urandom > /volume1/projects/private/big
mkdir -p /volume1/snaps
/usr/bin/btrfs -q subvolume snapshot -r /volume1/projects /volume1/snaps/s1
mkdir -m 0700 /root/imp /root/out
printf '[s1]\ndesc=the administrator\n' > /root/imp/s1.meta
)" + kTool + R"( --snap_export /root/imp/s1.exp /volume1/snaps/s1 -m /root/imp/s1.meta
)" + kTool + R"( --snap_export /root/imp/earlier.exp /volume1/snaps/s1
chmod 600 /root/imp/s1.exp /root/imp/earlier.exp
mkdir )" + kNobodys + R"( && chown nobody:nogroup )" +
                           kNobodys + R"(
)";

// nobody's exchanger: META and its own file swapped with renameat2
// (RENAME_EXCHANGE) as fast as it goes, a line counted every 20 swaps.
const char kExchanger[] = R"(
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = sys.argv[1].encode(), sys.argv[2].encode()
n = 0
while True:
    if libc.renameat2(-100, a, -100, b, 2) == 0:
        n += 1
        if n % 20 == 0:
            with open(sys.argv[3], 'a') as f:
                f.write('20\n')
)";

std::string lastLine(const std::string &text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

size_t countOf(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class MetaFileRace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(unit_.ok());
        const RunResult r = unit_.sh(kSetup);
        ASSERT_EQ(r.status, 0) << r.out;
    }

    std::string sh(const std::string &script) {
        const RunResult r = unit_.sh("set -e\n" + script);
        EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
        return r.out;
    }

    // The round's start as the issue tells it: root's earlier export in
    // nobody's directory, which nobody moves under META's name beside a file
    // of its own (theirs: a section for s1 of nobody's making).
    void plant() {
        sh("rm -rf " + kNobodys + "/* " + kNobodys + "/.[!.]*\ncp -p /root/imp/earlier.exp " +
           kNobodys + "/earlier.exp\n" +
           "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
           shellQuote("mv " + kNobodys + "/earlier.exp " + kMeta +
                      " && printf '[s1]\\ndesc=nobody\\n' > " + kTheirs + " && chmod 644 " +
                      kTheirs));
    }

    // The exchanger, running: its first swaps counted before this returns.
    std::unique_ptr<NobodyRace> startSwaps() {
        auto race = std::make_unique<NobodyRace>(
            unit_,
            "python3 -c " + shellQuote(kExchanger) + " " + kMeta + " " + kTheirs + " " + kSwaps,
            false, kSwaps, "true");
        const RunResult first = unit_.sh("for i in $(seq 1 500); do [ -s " + kSwaps +
                                         " ] && exit 0; sleep 0.02; done; exit 1");
        EXPECT_EQ(first.status, 0) << "nobody's exchanger made no swap within 10 s";
        return race;
    }

    long swapsSoFar() { return std::stol("0" + trimmed(sh("cat " + kSwaps + " | wc -l"))) * 20; }

    // No file nobody may read, none of nobody's and none readable by
    // others holds root's data, in nobody's directory (where root wrote).
    void expectRootsDataOnlyWhereNobodyCannotReadIt() {
        EXPECT_EQ(sh("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
                     shellQuote("cd " + kNobodys +
                                " && for f in * .[!.]*; do [ -f \"$f\" ] && "
                                "grep -l " +
                                kRootOnly + " \"$f\" 2>/dev/null; done; true")),
                  "")
            << "nobody reads root's data";
        EXPECT_EQ(sh("find " + kNobodys + " -type f \\( -user nobody -o -perm /044 \\) " +
                     "-exec grep -l " + kRootOnly + " {} + || true"),
                  "")
            << sh("ls -la " + kNobodys);
    }

    Unit unit_{"meta-race"};
};

TEST_F(MetaFileRace, ImportsAndExportsNeverPutRootsDataWhereNobodyReadsIt) {
    int written = 0, refused = 0;
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("import round " + std::to_string(round));
        plant();
        const std::string dest = "/volume1/dest" + std::to_string(round);
        const std::string receive =
            sh("mkdir -m 0700 " + dest + " && " + kTool + " --snap_receive " + dest);
        ASSERT_EQ(receive.rfind("token : ", 0), 0u) << receive;
        const std::string token = trimmed(receive.substr(8));
        const size_t refusalsBefore = countOf(unit_.syslog(), kMeta + " changed while it was read");

        std::unique_ptr<NobodyRace> race = startSwaps();
        const long before = swapsSoFar();
        const RunResult r = unit_.sh(kTool + " --snap_import -t " + token +
                                     " -i /root/imp/s1.exp -d " + dest + " -m " + kMeta);
        const long during = swapsSoFar() - before;
        race->stop();

        EXPECT_GT(before, 0) << "nobody swapped nothing before the import";
        EXPECT_GT(during, 0) << "nobody swapped nothing while the import ran";
        EXPECT_EQ(lastLine(r.out), "done") << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(sh("ls " + dest), "s1\n");
        expectRootsDataOnlyWhereNobodyCannotReadIt();
        // The section is in the file the import read (at either name now),
        // or the log says why it was not written.
        const bool inFile =
            !sh("grep -l 'desc=the administrator' " + kMeta + " " + kTheirs + " || true").empty();
        const bool toldWhy =
            countOf(unit_.syslog(), kMeta + " changed while it was read") > refusalsBefore;
        EXPECT_TRUE(inFile || toldWhy) << "the section went nowhere, and no cause was logged";
        written += inFile ? 1 : 0;
        refused += toldWhy ? 1 : 0;
        std::cout << "import round " << round << ": " << during << " swaps while it ran, section "
                  << (inFile ? "written" : "") << (toldWhy ? " refused" : "") << "\n";
    }

    // An export reads META's section for s1: nobody's file gives one, root's
    // earlier export none. Its own file is root's alone either way.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("export round " + std::to_string(round));
        plant();
        const std::string output = "/root/out/e" + std::to_string(round) + ".exp";
        const size_t missingBefore =
            countOf(unit_.syslog(), "Failed to get snap mata section [s1] from path [" + kMeta);
        std::unique_ptr<NobodyRace> race = startSwaps();
        const long before = swapsSoFar();
        const RunResult r =
            unit_.sh(kTool + " --snap_export " + output + " /volume1/snaps/s1 -m " + kMeta);
        const long during = swapsSoFar() - before;
        race->stop();

        EXPECT_GT(during, 0) << "nobody swapped nothing while the export ran";
        if (lastLine(r.out) == "done") {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(sh("stat -c '%U %a' " + output), "root 600\n");
        } else {
            EXPECT_NE(r.out.find("failed, err: 1"), std::string::npos) << r.out;
            EXPECT_GT(
                countOf(unit_.syslog(), "Failed to get snap mata section [s1] from path [" + kMeta),
                missingBefore)
                << r.out;
            EXPECT_EQ(sh("ls -A /root/out | grep -e '^e" + std::to_string(round) +
                         "[.]exp$' -e export- || true"),
                      "")
                << "a failed export left a file";
        }
        expectRootsDataOnlyWhereNobodyCannotReadIt();
    }
    std::cout << "sections written " << written << ", refused " << refused << "\n";
}

}  // namespace
