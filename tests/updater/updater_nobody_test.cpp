// What the unprivileged user "nobody" can reach before root does (the boot
// lock's semaphore key, the mount point and the record names in /tmp) never
// holds an update away: every update ends whole and writes its progress.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "program_fixture.h"
#include "support/summed_lines.h"
#include "support/wait_for.h"

using namespace UpdaterTest;

namespace {

std::string asNobody(const std::string &line) {
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
           TidewellTest::shellQuote(line);
}

// Were a planted semaphore or a live holder waited for, the update would end
// refused after this many seconds instead of hanging.
const std::string kWait = "KEST_BOOT_LOCK_WAIT_SEC=20 ";

// A chain of depth directories below path, a link to a root-only file at the
// bottom, made by nobody.
std::string plantTree(const std::string &path, int depth) {
    std::string chain;
    for (int level = 0; level < depth; level++) chain += "/d";
    return asNobody("mkdir -p " + path + chain + " && ln -s /etc/shadow " + path + chain + "/l");
}

class NobodyFirst : public UpdaterProgram {
protected:
    // A whole update that keeps the patch's archive, so that it can run again.
    int update(const std::string &env = kWait) {
        return unit_->sh("cd / && " + env + kPatch + "/updater -x -s").status;
    }
    void expectWhole(const std::string &what) {
        EXPECT_EQ(progress().substr(0, 5), "S:0: ") << what;
        EXPECT_EQ(sh("stat -c '%F %u %a' /tmp/bootmnt /tmp/update.progress"),
                  "directory 0 755\nregular file 0 644\n")
            << what;
        EXPECT_TRUE(bootHoldsThePatchs("zImage")) << what;
        EXPECT_FALSE(ok("grep -q ' /tmp/bootmnt ' /proc/mounts")) << what;
    }
    // The semaphore at the boot lock's key: "creator-uid mode", or "".
    std::string semaphore() { return sh("ipcs -s -c | awk '$1 ~ /^[0-9]+$/ {print $3, $2}'"); }
};

const char kPlantSemaphore[] =
    "perl -e 'use IPC::SysV qw(IPC_CREAT IPC_EXCL); "
    "defined(semget(0x9335808, 1, IPC_CREAT | IPC_EXCL | 0600)) or exit 1'";

}  // namespace

// A semaphore nobody made at the key before root's first update (value 0,
// mode 0600) is removed and made again as root's: the hooks and the update
// go on, and the cause is logged.
TEST_F(NobodyFirst, SemaphorePlantedBeforeTheFirstUpdate) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-sem"));
    for (const char *run : {"-k pre", "-x -s"}) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(ok("ipcrm -S 0x9335808 2>/dev/null; true"));
        ASSERT_TRUE(ok(asNobody(kPlantSemaphore)));
        ASSERT_EQ(semaphore(), "nobody 600\n");
        size_t logged = log().size();
        EXPECT_EQ(0, unit_->sh("cd / && " + kWait + kPatch + "/updater " + run).status) << log();
        EXPECT_NE(log().find("boot lock semaphore 0x9335808 made by another user", logged),
                  std::string::npos)
            << log();
        EXPECT_EQ(semaphore(), "root 600\n");
    }
    expectWhole("after the planted semaphore");
}

// Users racing to make the semaphore at the key whenever root's set is gone
// never flood root's log: each update tells the sets it removed in one full
// line and one counted line, and the counts add up to what the racers made.
TEST_F(NobodyFirst, SemaphoreRacedDuringUpdatesAddsABoundedNumberOfLines) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-race"));
    ASSERT_TRUE(ok("ipcrm -S 0x9335808 2>/dev/null; true"));
    // Each racer counts the sets it made, and tells the count when stopped.
    ASSERT_TRUE(ok(asNobody(
        "for i in 1 2 3; do perl -e 'use IPC::SysV qw(IPC_CREAT IPC_EXCL); my $n = 0; "
        "$SIG{TERM} = sub { open(F, \">>/tmp/planted\"); print F \"$n\\n\"; close F; exit 0 }; "
        "while (1) { $n++ if defined(semget(0x9335808, 1, IPC_CREAT | IPC_EXCL | 0600)) }' "
        ">/dev/null 2>&1 & echo $! >> /tmp/racers; done")));
    size_t logged = log().size();
    constexpr int kUpdates = 3;
    for (int round = 0; round < kUpdates; round++) {
        SCOPED_TRACE(round);
        // Root's set goes, as after a restart: a racer's is there first.
        ASSERT_TRUE(
            ok("[ \"$(ipcs -s -c | awk '$1 ~ /^[0-9]+$/ {print $3}')\" != root ] || "
               "ipcrm -S 0x9335808"));
        ASSERT_TRUE(waited("a racer's set at the key", 20, "ipcs -s -c | grep -q ' nobody '",
                           "ipcs -s -c"));
        EXPECT_EQ(0, update()) << log();
    }
    ASSERT_TRUE(ok("kill $(cat /tmp/racers)"));
    ASSERT_TRUE(waited("the three racers' counts", 20,
                       "[ \"$(wc -l < /tmp/planted 2>/dev/null)\" = 3 ]", "cat /tmp/planted"));
    unsigned long planted = 0;
    for (const std::string &n :
         {sh("sed -n 1p /tmp/planted"), sh("sed -n 2p /tmp/planted"), sh("sed -n 3p /tmp/planted")})
        planted += std::stoul(n);
    EXPECT_EQ(semaphore(), "root 600\n");
    TidewellTest::Told told = TidewellTest::toldOf(
        log().substr(logged),
        "boot lock semaphore 0x9335808 made by another user (uid 65534, mode 600)",
        "boot lock semaphore 0x9335808 made by another user: removed and made again");
    printf("[ info ] %lu sets removed in %d updates, told in %lu lines\n", told.events, kUpdates,
           told.lines);
    EXPECT_EQ(told.events, planted) << log().substr(logged);
    EXPECT_GE(told.events, static_cast<unsigned long>(kUpdates));
    EXPECT_LE(told.lines, 2u * kUpdates) << log().substr(logged);
    expectWhole("semaphore raced");
}

// Trees of any depth at the mount point, the progress name and the
// pre-check's answer give way: each update ends whole and its progress and
// answer are written.
TEST_F(NobodyFirst, DeepTreesAtTheMountPointAndTheRecordNames) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-deep"));
    for (int depth : {70, 500}) {
        SCOPED_TRACE(depth);
        ASSERT_TRUE(ok("rm -rf /tmp/bootmnt /tmp/update.progress"));
        ASSERT_TRUE(ok(plantTree("/tmp/bootmnt", depth)));
        ASSERT_TRUE(ok(plantTree("/tmp/update.progress", depth)));
        EXPECT_EQ(0, update()) << log();
        expectWhole("planted trees");
        // The pre-check's answer is written at its name too.
        ASSERT_TRUE(ok("rm -rf /tmp/customized_reason"));
        ASSERT_TRUE(ok(plantTree("/tmp/customized_reason", depth)));
        EXPECT_EQ(0, unit_->sh("cd / && " + kPatch + "/updater -p -l enu").status) << log();
        EXPECT_EQ(sh("stat -c '%F %u' /tmp/customized_reason; cat /tmp/customized_reason"),
                  "regular file 0\ncan_continue=yes\nreason=\n");
        // Nothing planted is left under root's names either.
        EXPECT_EQ(sh("ls -A /tmp | grep -c "
                     "'^\\.\\(bootmnt\\|update\\.progress\\|customized_reason\\)\\.'"),
                  "0\n");
    }
}

// Nobody making the mount point (a directory, a link, a file in turn) in a
// loop while updates run never makes one fail.
TEST_F(NobodyFirst, MountPointMadeInALoopDuringUpdates) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-loop"));
    ASSERT_TRUE(
        ok(asNobody("n=0; while :; do mkdir -p /tmp/bootmnt/d; rm -rf /tmp/bootmnt; "
                    "ln -s /etc /tmp/bootmnt; rm -f /tmp/bootmnt; "
                    "touch /tmp/bootmnt; rm -f /tmp/bootmnt; "
                    "n=$((n + 1)); echo $n > /tmp/planter.passes; done "
                    ">/dev/null 2>&1 & echo $! > /tmp/planter")));
    // The race is on once the planter has gone round once.
    ASSERT_TRUE(waited("the planter's first pass", 20, "test -s /tmp/planter.passes",
                       "ps -o pid,stat,args -p $(cat /tmp/planter)"));
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        // Root lets go of the name between updates: the user races again.
        ASSERT_TRUE(ok("rmdir /tmp/bootmnt 2>/dev/null; kill -0 $(cat /tmp/planter)"));
        EXPECT_EQ(0, update()) << log();
        EXPECT_EQ(progress().substr(0, 5), "S:0: ");
        EXPECT_TRUE(bootHoldsThePatchs("zImage"));
    }
    ASSERT_TRUE(ok("kill $(cat /tmp/planter)"));
    printf("[ info ] the planter went round %s times\n",
           sh("tr -d '\\n' < /tmp/planter.passes").c_str());
}

// Nobody filling trees in a loop (deep chains and many files, by several
// processes working from inside them) at the mount point, beside it (as a
// killed run's leftover) and at the progress name holds an update only for
// the clearing's one bound, which all the names share: every clearing stops
// by then, logged, only the first name's at a bound of its own, and the
// update ends whole with the mount point and the progress root's.
TEST_F(NobodyFirst, TreesRefilledInALoopHoldTheUpdateOnlyForTheBound) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-refill"));
    const std::string refill =
        "for i in 0 1 2 3; do /run/tree-refill $i >/dev/null 2>&1 & "
        "echo $! >> /tmp/refillers; done";
    const std::string deep = "/d0.0/d/d/d/d/d/d/d/d/d/d/d/d";
    ASSERT_TRUE(ok("rm -rf /tmp/bootmnt /tmp/update.progress && install -m 0755 " + kBuild +
                   "/libkestcore/kestcore-tree-refill /run/tree-refill"));
    const char *const trees[] = {"/tmp/bootmnt", "/tmp/.bootmnt.Ab12Cd", "/tmp/update.progress"};
    for (const char *tree : trees) {
        ASSERT_TRUE(
            ok(asNobody("mkdir " + std::string(tree) + " && cd " + tree + " && " + refill)));
        ASSERT_TRUE(waited(std::string("the refillers' first chain in ") + tree, 30,
                           "test -d " + std::string(tree) + deep,
                           "ls " + std::string(tree) + " | head -5"));
    }
    const std::string stopped = "is filled by another user as fast as it is cleared";
    const std::string ownBound = "the clearing stops at its bound of 30 s";
    size_t before = TidewellTest::timesIn(log(), stopped),
           ownBefore = TidewellTest::timesIn(log(), ownBound);
    auto start = std::chrono::steady_clock::now();
    auto since = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ASSERT_TRUE(ok("(cd / && " + kWait + kPatch +
                   "/updater -x -s; echo $? > /tmp/update.rc) >/dev/null 2>&1 &"));
    // All three clearings stop at the one bound (30 s) after the update's
    // first steps; 90 s is a guard against a hang, not that bound.
    EXPECT_TRUE(TidewellTest::waitFor(
        "the three clearings to stop", std::chrono::seconds(90),
        [&](std::string &seen) {
            const size_t times = TidewellTest::timesIn(log(), stopped);
            seen = std::to_string(times - before) + " stopped";
            return times >= before + 3;
        },
        std::chrono::milliseconds(200)));
    const double held = since();
    EXPECT_EQ(TidewellTest::timesIn(log(), stopped), before + 3) << log();
    // Only the mount point's use (its leftover and the tree it set aside)
    // ran to a bound of its own; the progress name had none left.
    EXPECT_EQ(TidewellTest::timesIn(log(), ownBound), ownBefore + 2) << log();
    // The users' work goes on in the trees set aside; it stops here so that
    // it takes nothing from the rest of the update.
    ASSERT_TRUE(ok("kill $(cat /tmp/refillers)"));
    ASSERT_TRUE(
        waited("the update's end", 180, "test -e /tmp/update.rc", "tail -3 /tmp/update.progress"));
    printf("[ info ] the refilled trees held the update %.1f s; it ended after %.1f s\n", held,
           since());
    EXPECT_EQ(sh("cat /tmp/update.rc"), "0\n") << log();
    expectWhole("trees refilled in a loop");
    // What stayed under root's names is cleared by the next run: within the
    // clearing's bound, which a machine slow enough may spend first; a run
    // that leaves some says so, and the next clears on.
    const std::string leftovers =
        "ls -A /tmp | grep '^\\.\\(bootmnt\\|update\\.progress\\)\\.' || true";
    for (int run = 1;; run++) {
        SCOPED_TRACE("run " + std::to_string(run) + " after");
        const size_t at = log().size();
        EXPECT_EQ(0, update()) << log();
        const std::string left = sh(leftovers);
        if (left.empty()) break;
        // Told as staying, for the bound.
        const std::string told = log().substr(at);
        const bool stays = told.find(" stays: ") != std::string::npos ||
                           told.find(" stay from ") != std::string::npos;
        ASSERT_TRUE(stays && told.find("bound of 30 s") != std::string::npos)
            << "left without its cause: " << left << told;
        ASSERT_LT(run, 3) << "still left after 3 runs: " << left;
        printf("[ info ] run %d left %s", run, left.c_str());
    }
}

// A lock another live program of root's holds is waited for only as long
// as the bound: the update ends refused with the cause, the holder's mount
// stays, and once it lets go the next update ends whole.
TEST_F(NobodyFirst, HeldLockEndsTheWaitRefused) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-held"));
    ASSERT_TRUE(ok(kBuild + "/libkestcore/kestcore-boot-hold 3600 > /tmp/hold.out 2>&1 & "
                            "echo $! > /tmp/holder"));
    ASSERT_TRUE(
        waited("the holder's mount", 30, "grep -q mounted /tmp/hold.out", "cat /tmp/hold.out"));
    size_t logged = log().size();
    EXPECT_NE(0, update("KEST_BOOT_LOCK_WAIT_SEC=1 "));
    EXPECT_NE(
        log().find("boot lock file /run/lock/kest-boot/boot.lock not free within 1 s", logged),
        std::string::npos)
        << log();
    EXPECT_TRUE(ok("grep -q '^/dev/kestboot2 /tmp/bootmnt ' /proc/mounts"));
    EXPECT_EQ(sh("grep -c ' /tmp/bootmnt ' /proc/mounts"), "1\n");
    ASSERT_TRUE(ok("kill $(cat /tmp/holder)"));
    ASSERT_TRUE(waited("the killed holder's end", 20, "! kill -0 $(cat /tmp/holder) 2>/dev/null",
                       "ps -o pid,stat,args -p $(cat /tmp/holder)"));
    // The killed holder's mount is stale now, and is cleared under root's lock.
    EXPECT_EQ(0, update()) << log();
    expectWhole("after the holder");
}

// Nobody using up the system's semaphore ids before root's first update
// never makes updates fail: the boot lock goes on under root's lock file,
// and the cause is logged by its errno.
TEST_F(NobodyFirst, SemaphoreIdsUsedUpBeforeTheFirstUpdate) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-semids"));
    ASSERT_TRUE(ok("ipcrm -S 0x9335808 2>/dev/null; true"));
    ASSERT_TRUE(
        ok(asNobody("perl -e 'use IPC::SysV qw(IPC_PRIVATE); "
                    "1 while defined(semget(IPC_PRIVATE, 1, 0600)); exit 0'")));
    ASSERT_FALSE(
        ok("perl -e 'use IPC::SysV qw(IPC_PRIVATE); "
           "defined(semget(IPC_PRIVATE, 1, 0600)) or exit 1'"));
    size_t logged = log().size();
    EXPECT_EQ(0, update()) << log();
    EXPECT_NE(log().find("boot lock semaphore 0x9335808 cannot be made: ENOSPC", logged),
              std::string::npos)
        << log();
    expectWhole("with no semaphore id left");
}

// A record nobody planted at the progress name ("done") never survives an
// update that fails while nobody holds every inode of /tmp: root's record
// takes the inode the planted one frees.
TEST_F(NobodyFirst, PlantedProgressWithNoInodeLeft) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-inodes"));
    ASSERT_EQ(0, update()) << log();
    ASSERT_TRUE(
        ok("rm -f /tmp/update.progress && mount -o remount,nr_inodes=3000 /tmp && "
           "mkdir -m 1777 /tmp/fill"));
    ASSERT_TRUE(
        ok(asNobody("printf 'S:0:      ' > /tmp/update.progress; i=0; "
                    "while touch /tmp/fill/f$i 2>/dev/null; do i=$((i+1)); done")));
    ASSERT_FALSE(ok("touch /tmp/one-more 2>/dev/null"));
    // Without its kernel image the update cannot end whole.
    ASSERT_TRUE(ok("rm " + kPatch + "/zImage"));
    EXPECT_NE(0, update()) << log();
    EXPECT_EQ(sh("stat -c '%F %u' /tmp/update.progress"), "regular file 0\n");
    EXPECT_NE(progress().substr(0, 4), "S:0:") << log();
    ASSERT_TRUE(ok("rm -rf /tmp/fill"));
}

// With every data block of /tmp taken by nobody, no record the update could
// not write whole is left as an empty file of root's: the progress name
// holds a whole record or nothing, and the cause is logged.
TEST_F(NobodyFirst, NoEmptyProgressWhenTmpIsFull) {
    ASSERT_NO_FATAL_FAILURE(make("updt-nobody-full"));
    ASSERT_TRUE(
        ok("rm -f /tmp/update.progress && mount -o remount,size=32m /tmp && "
           "mkdir -m 1777 /tmp/fill"));
    ASSERT_TRUE(ok(asNobody("dd if=/dev/zero of=/tmp/fill/big bs=1M 2>/dev/null; true")));
    ASSERT_FALSE(ok("dd if=/dev/zero of=/tmp/more bs=4k count=1 2>/dev/null"));
    size_t logged = log().size();
    update();
    EXPECT_TRUE(ok("test ! -e /tmp/update.progress || test -s /tmp/update.progress"))
        << sh("stat -c '%F %u %s' /tmp/update.progress");
    EXPECT_NE(log().find("/tmp/update.progress: record not written whole: No space left on device",
                         logged),
              std::string::npos)
        << log();
    ASSERT_TRUE(ok("rm -rf /tmp/fill"));
}
