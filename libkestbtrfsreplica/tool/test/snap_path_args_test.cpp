// The snapshot lists, ports and exit statuses of the tools, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/exit_status.h"
#include "common/snap_path_args.h"

using KestBtrfsReplicaTool::parsePort;
using KestBtrfsReplicaTool::parseSnapPathArgs;
using KestBtrfsReplicaTool::shellExitStatus;
using KestBtrfsReplicaTool::SnapPathArgs;

namespace {

using Words = std::vector<std::string>;

// One row: the words given to the parser and the four results expected of it. An empty string or
// list means that part was not found.
struct ListCase {
    const char *label;
    Words words;  // from the first snapshot path on
    // Decides whether "-m" is a marker: "/a -m" with false gives two snapshots, "/a" and "-m".
    bool withMetaFile;
    Words snapshots;
    // Empty without "-p", and also when "-p" is the last word and no path follows it.
    std::string parent;
    Words clones;
    std::string metaFile;
};

// After the parent path only another marker is taken up: in "/a -p /p /x /c" the words "/x" and
// "/c" end up in no field.
TEST(SnapPathArgs, MarkersSplitTheList) {
    const ListCase cases[] = {
        {"paths only", {"/a", "/b"}, false, {"/a", "/b"}, "", {}, ""},
        {"parent", {"/a", "/b", "-p", "/p"}, false, {"/a", "/b"}, "/p", {}, ""},
        {"parent then clones", {"/a", "-p", "/p", "-c", "/c1", "/c2"}, false, {"/a"}, "/p",
         {"/c1", "/c2"}, ""},
        {"clones without parent", {"/a", "-c", "/c1"}, false, {"/a"}, "", {"/c1"}, ""},
        // A marker is known by its first two characters.
        {"marker prefix", {"/a", "-parent", "/p", "-clones", "/c"}, false, {"/a"}, "/p", {"/c"},
         ""},
        // Everything after "-c" is a clone source, markers included.
        {"clones swallow -m", {"/a", "-c", "/c", "-m", "/meta"}, true, {"/a"}, "", {"/c", "-m",
         "/meta"}, ""},
        {"metadata file", {"/a", "-p", "/p", "-m", "/meta"}, true, {"/a"}, "/p", {}, "/meta"},
        {"-m is a path for a send", {"/a", "-m"}, false, {"/a", "-m"}, "", {}, ""},
        {"word after parent not a marker", {"/a", "-p", "/p", "/x", "/c"}, false, {"/a"}, "/p",
         {}, ""},
        {"parent marker at the end", {"/a", "-p"}, false, {"/a"}, "", {}, ""},
        {"no snapshot", {"-p", "/p"}, false, {}, "/p", {}, ""},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Two words stand before the list, so parsing starts at index 2; neither may turn up among
        // the snapshots.
        Words words = {"prog", "--cmd"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const SnapPathArgs got = parseSnapPathArgs(words, 2, c.withMetaFile);
        EXPECT_EQ(got.snapshots, c.snapshots);
        EXPECT_EQ(got.parent, c.parent);
        EXPECT_EQ(got.clones, c.clones);
        EXPECT_EQ(got.metaFile, c.metaFile);
    }
}

TEST(SnapPathArgs, PortIsADecimalInRange) {
    const struct {
        const char *text;
        // 0 stands for every refused text, so port 0 itself cannot be told from a bad one.
        int port;
    } cases[] = {{"5566", 5566}, {"1", 1},     {"65535", 65535}, {"0", 0},  {"65536", 0},
                 {"-1", 0},      {"55x", 0},   {"", 0},          {" 80", 0}, {"0x50", 0},
                 {"99999999999999999999", 0}};
    for (const auto &c : cases) EXPECT_EQ(parsePort(c.text), c.port) << c.text;
    // A null pointer is refused like the empty text, so it must be checked before any character is
    // read.
    EXPECT_EQ(parsePort(nullptr), 0);
}

// A shell sees only the low eight bits of a status. 1024 is 4 * 256 and would show as 0, so it
// becomes 255; 1025 shows as 1 and can stay.
TEST(ExitStatus, NoFailureReachesTheShellAsZero) {
    const struct {
        int result, status;
    } cases[] = {{0, 0}, {5, 5}, {-1, -1}, {-255, -255}, {1025, 1025}, {1024, 255}, {3328, 255},
                 {-256, 255}};
    for (const auto &c : cases) {
        EXPECT_EQ(shellExitStatus(c.result), c.status) << c.result;
        // Holds in both directions: success must not turn into a failure either.
        EXPECT_EQ(shellExitStatus(c.result) == 0, c.result == 0) << c.result;
    }
}

}  // namespace
