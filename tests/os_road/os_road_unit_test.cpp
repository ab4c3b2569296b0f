// Shares that no DR plan protects change through kest-storage as before, on
// the road of the operating system's share management: a replicated share's
// rename is followed by its replica record (the share-set hook runs after
// it), the deletion of a replicated share warns and goes ahead, a check that
// fails inside lets the change go on and a hook that fails is named, and a
// unit without the package changes its shares unasked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/in_unit.h"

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

}  // namespace
