// The unit sandbox itself: isolation, networking, syslog capture and a
// teardown that leaves nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::runCommand;
using TidewellTest::RunResult;
using TidewellTest::Unit;

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// "pid starttime" of every process living in the PID namespace whose
// namespace file is given, one per line.
std::string processesIn(const std::string &pidNsFile) {
    return runCommand({"bash", "-c",
                       "for p in /proc/[0-9]*; do [ $p/ns/pid -ef " + pidNsFile +
                           " ] && read -r -a f < $p/stat && echo ${p#/proc/} ${f[21]}; done; true"})
        .out;
}

// Everything the host still holds of a unit, as text; empty when nothing.
std::string leftoversOf(const std::string &state, const std::string &loopDevices,
                        const std::string &processes) {
    std::string left;
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line))
        if (line.find(state) != std::string::npos) left += "mount: " + line + "\n";
    std::istringstream devs(loopDevices);
    std::string dev;
    while (devs >> dev) {
        RunResult r = runCommand({"losetup", "-n", "-O", "BACK-FILE", dev});
        if (r.out.find(state) != std::string::npos) left += "loop: " + dev + "\n";
    }
    // A process counts as left only when its pid still names the same start.
    std::istringstream procs(processes);
    std::string pid, start;
    while (procs >> pid >> start) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string fields, now;
        std::getline(stat, fields);
        // The fields after the command's name, which may hold spaces; the
        // start time is the 22nd field of all.
        std::istringstream after(fields.substr(fields.rfind(')') + 1));
        for (int field = 3; field <= 22 && after >> now; ++field) {
        }
        if (!fields.empty() && now == start) left += "process: " + pid + "\n";
    }
    if (access(state.c_str(), F_OK) == 0) left += "state directory: " + state + "\n";
    return left;
}

TEST(UnitSandbox, TwoUnitsAreIsolatedJoinedAndLeaveNothingBehind) {
    Unit a("sandbox-a", {"256M"});
    Unit b("sandbox-b", {"256M", "256M"});
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());

    for (const Unit *u : {&a, &b}) {
        EXPECT_EQ(trim(u->sh("stat -f -c %T /volume1").out), "btrfs");
        EXPECT_EQ(u->sh("mkdir -p /var/packages/Tidewell/etc").status, 0);
    }
    EXPECT_EQ(trim(b.sh("stat -f -c %T /volume2").out), "btrfs");
    EXPECT_NE(trim(a.sh("stat -f -c %i /volume1").out + a.sh("findmnt -n -o SOURCE /volume1").out),
              trim(b.sh("stat -f -c %i /volume1").out + b.sh("findmnt -n -o SOURCE /volume1").out));

    // A file written in one unit is seen neither in the other nor on the host.
    ASSERT_EQ(a.sh("echo a > /var/packages/Tidewell/etc/only-a && echo a > /volume1/only-a").status,
              0);
    EXPECT_EQ(a.sh("cat /var/packages/Tidewell/etc/only-a").out, "a\n");
    EXPECT_NE(b.sh("test -e /var/packages/Tidewell/etc/only-a").status, 0);
    EXPECT_NE(b.sh("test -e /volume1/only-a").status, 0);
    EXPECT_NE(access("/var/packages/Tidewell/etc/only-a", F_OK), 0);

    // The two reach each other over TCP through the veth pair, and only there.
    ASSERT_TRUE(Unit::join(a, b, "10.88.1.1", "10.88.1.2"));
    ASSERT_EQ(b.sh("ip -br addr show | grep -q 10.88.1.2").status, 0);
    ASSERT_EQ(runCommand({"bash", "-c", "ip -br addr show | grep -q 10.88.1.2"}).status, 1);
    // A listener in a, a client in b.
    RunResult listen = a.sh(
        "perl -MIO::Socket::INET -e '"
        "my $s = IO::Socket::INET->new(LocalAddr => \"10.88.1.1:5566\", Listen => 1, ReuseAddr => "
        "1)"
        " or die; alarm 20; my $c = $s->accept; print $c \"hello-from-a\\n\"; close $c' "
        "</dev/null >/dev/null 2>&1 &\n" +
        TidewellTest::shellWaitFor("a listener on 10.88.1.1:5566", 30,
                                   "ss -ltn | grep -q 10.88.1.1:5566", "ss -ltn"));
    ASSERT_EQ(listen.status, 0) << listen.out;
    RunResult got = b.sh("exec 3<>/dev/tcp/10.88.1.1/5566 && head -n1 <&3");
    EXPECT_EQ(got.out, "hello-from-a\n");

    // syslog(3) inside a unit reaches the unit's own capture, not the other's.
    ASSERT_EQ(a.sh("logger -t sandbox-test line-from-a-$$").status, 0);
    EXPECT_TRUE(TidewellTest::waitFor("the line in the unit's capture", std::chrono::seconds(20),
                                      [&](std::string &saw) {
                                          const std::string logA = a.syslog();
                                          saw = logA;
                                          return logA.find("line-from-a") != std::string::npos &&
                                                 logA.find("sandbox-test") != std::string::npos;
                                      }));
    EXPECT_EQ(b.syslog().find("line-from-a"), std::string::npos);

    // A process left running inside must not survive the teardown.
    ASSERT_EQ(a.sh("setsid sleep 1000 </dev/null >/dev/null 2>&1 &").status, 0);

    for (Unit *u : {&a, &b}) {
        std::string state = trim(u->statePath());
        std::string loops = runCommand({"bash", "-c", "cut -d' ' -f2 " + state + "/loops"}).out;
        std::string procs = processesIn(state + "/ns/pid");
        ASSERT_FALSE(loops.empty());
        ASSERT_NE(procs.find('\n'), std::string::npos);  // at least the unit's init
        ASSERT_TRUE(u->destroy());
        EXPECT_EQ(leftoversOf(state, loops, procs), "");
    }
}

TEST(UnitSandbox, RunKeepsTheCallersDirectoryAndExitStatus) {
    Unit u("sandbox-run");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u.sh("exit 7").status, 7);
    RunResult pwd =
        TidewellTest::runCommand({"bash", "-c",
                                  "cd " + std::string(TIDEWELL_BUILD_DIR) + " && " +
                                      TidewellTest::unitScript() + " run " + u.name() + " pwd"});
    EXPECT_EQ(trim(pwd.out), TIDEWELL_BUILD_DIR);
    // The unit sees its own processes only: its init and scheduler service
    // beside the command's.
    EXPECT_EQ(trim(u.sh("cat /proc/1/comm").out), "tidewell-unit-i");
    EXPECT_EQ(trim(u.sh("ps -e -o comm= | sort").out),
              "bash\nkestschedulerd\nps\nsort\ntidewell-unit-i");
}

}  // namespace

// Block devices at fixed names survive every unmount (no autoclear) and are
// detached with the unit; System V IPC objects stay inside their unit.
TEST(UnitSandbox, BlockDevicesAndIpcAreTheUnitsOwn) {
    Unit a("sandbox-dev-a", {"256M"});
    Unit b("sandbox-dev-b", {"256M"});
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(a.addBlockDevice("/dev/kestboot2", "ext2", "8M"));
    ASSERT_TRUE(a.addBlockDevice("/dev/sda1", "ext4", "16M"));
    EXPECT_FALSE(a.addBlockDevice("/dev/kestboot2", "ext2", "8M"));
    EXPECT_FALSE(a.addBlockDevice("/dev/../etc/x", "ext2", "8M"));
    EXPECT_NE(b.sh("test -e /dev/kestboot2").status, 0);
    for (int round = 0; round < 2; round++)
        EXPECT_EQ(a.sh("mkdir -p /tmp/m && mount /dev/kestboot2 /tmp/m && touch /tmp/m/f" +
                       std::to_string(round) + " && umount /tmp/m")
                      .status,
                  0);
    EXPECT_EQ(a.sh("mount /dev/kestboot2 /tmp/m && ls /tmp/m | grep -c '^f'").out, "2\n");
    EXPECT_EQ(trim(a.sh("mkdir -p /tmp/s && mount /dev/sda1 /tmp/s && stat -f -c %T /tmp/s").out),
              "ext2/ext3");

    ASSERT_EQ(a.sh("ipcmk -S 1 >/dev/null").status, 0);
    EXPECT_EQ(a.sh("ipcs -s | grep -c '^0x'").out, "1\n");
    EXPECT_EQ(b.sh("ipcs -s | grep -c '^0x'").out, "0\n");

    std::string state = trim(a.statePath());
    std::string loops = runCommand({"bash", "-c", "cut -d' ' -f2 " + state + "/blockdevs"}).out;
    std::string procs = processesIn(state + "/ns/pid");
    ASSERT_NE(loops.find('\n'), loops.rfind('\n'));  // two devices
    ASSERT_TRUE(a.destroy());
    EXPECT_EQ(leftoversOf(state, loops, procs), "");
}

// An operator's mistakes give one line naming the error and a failure status.
TEST(UnitSandbox, MistakesGiveOneLineAndAFailure) {
    const std::string script = TidewellTest::unitScript();
    struct Case {
        std::string words, line;
    } cases[] = {
        {"frobnicate", "unit: unknown command 'frobnicate' (scripts/unit --help lists them)"},
        {"path no-such-unit", "unit: no unit no-such-unit"},
        {"log no-such-unit", "unit: no unit no-such-unit"},
        {"run no-such-unit true", "unit: no unit no-such-unit"},
        {"create some-unit --volume", "unit: create: --volume needs a value"},
        {"create some-unit --build", "unit: create: --build needs a value"},
    };
    for (const Case &c : cases) {
        RunResult r = runCommand({"bash", "-c", script + " " + c.words + " 2>&1"});
        EXPECT_NE(r.status, 0) << c.words;
        EXPECT_EQ(r.out, c.line + "\n") << c.words;
    }
    // The help ends where the usage ends.
    RunResult help = runCommand({script, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(trim(help.out).substr(trim(help.out).rfind('\n') + 1),
              "  unit path NAME | unit list");

    Unit a("sandbox-join-a"), b("sandbox-join-b");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(runCommand({script, "join", a.name(), b.name(), "10.78.0.1", "10.78.0.2"}).status, 0);
    RunResult again =
        runCommand({"bash", "-c",
                    script + " join " + b.name() + " " + a.name() + " 10.78.1.1 10.78.1.2 2>&1"});
    EXPECT_NE(again.status, 0);
    EXPECT_EQ(again.out,
              "unit: join: units " + b.name() + " and " + a.name() + " are already joined\n");

    // create names the unit it made.
    const std::string name = "sandbox-named-" + std::to_string(getpid());
    RunResult made = runCommand({script, "create", name, "--build", TIDEWELL_BUILD_DIR, "--owner",
                                 std::to_string(getpid())});
    EXPECT_EQ(made.out, name + "\n");
    EXPECT_EQ(runCommand({script, "destroy", name}).status, 0);
}
