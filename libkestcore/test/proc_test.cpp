// Running programs: exec with exit statuses, the library's popen and pclose,
// fork flags, pid files and the retrying I/O helpers.
#include "kestcore/proc.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <string>

#include "kestcore/error.h"
#include "support/wait_for.h"
#include "test_support.h"

using kestcoretest::readFile;
using kestcoretest::TempDir;
using kestcoretest::writeFile;

namespace {

// A zero from fread on a pipe means that every copy of the write end is closed, so this returns
// only once the child, and whatever inherited its output, has let go of it.
std::string readAll(FILE *f) {
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    return out;
}

// Runs a shell script through WLIBCPopenv and answers its output and status.
struct ChildRun {
    std::string out;
    int status;
};
// The status -2 marks a stream that never opened, apart from the -1 of WLIBCPclose. Output is
// drained before the close, so a child that writes more than the pipe holds can finish instead of
// blocking or dying of SIGPIPE.
ChildRun popenShell(const char *mode, const char *script) {
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                    const_cast<char *>(script), nullptr};
    FILE *f = WLIBCPopenv("/bin/sh", mode, argv);
    if (!f) return {"", -2};
    ChildRun r;
    r.out = readAll(f);
    r.status = WLIBCPclose(f);
    return r;
}

// A pid that no process holds any more.
pid_t deadPid() {
    // Reaping the child frees its number. The kernel may hand it out again later, so callers use
    // it at once.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(Popen, ReadModesAndExitStatuses) {
    // The expected status is the raw wait status, not the exit code: exit 3 gives 3 << 8 = 768,
    // exit 1 gives 256, and death by signal 9 leaves 9 in the low bits. In the mode, r alone
    // carries standard output, E standard error instead, and B both in the order written.
    struct Case {
        const char *mode, *script, *out;
        int status;
    } cases[] = {
        {"r", "echo out; echo err >&2; exit 3", "out\n", 3 << 8},
        {"rE", "echo out; echo err >&2", "err\n", 0},
        {"rB", "echo out; echo err >&2", "out\nerr\n", 0},
        {"re", "exit 1", "", 256},
        {"r", "read x; echo \"[$x]\"", "[]\n", 0},  // standard input is /dev/null
        {"r", "kill -9 $$", "", SIGKILL},
    };
    for (const Case &c : cases) {
        ChildRun r = popenShell(c.mode, c.script);
        EXPECT_EQ(r.out, c.out) << c.mode << " " << c.script;
        EXPECT_EQ(r.status, c.status) << c.mode << " " << c.script;
    }
}

TEST(Popen, ProgramThatCannotStartExitsWith127) {
    // The stream opens even though the program does not exist; the failure shows only in the
    // status at the close. The cast matters because a variadic list must end in a null of pointer
    // type.
    FILE *f = WLIBCPopen("/nonexistent/program", "r", "arg", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "");
    int status = WLIBCPclose(f);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(Popen, PopenPassesItsArgumentsWithoutAShell) {
    // The list starts at the program's first real argument, not at its own name. A shell would
    // expand $HOME and take the semicolon as a separator; here both arrive as typed.
    FILE *f = WLIBCPopen("/bin/echo", "r", "a b", "$HOME;", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "a b $HOME;\n");
    EXPECT_EQ(WLIBCPclose(f), 0);
}

TEST(Popen, WriteModeFeedsTheChild) {
    TempDir dir;
    std::string out = dir.file("out");
    std::string script = "cat > " + out;
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), &script[0], nullptr};
    FILE *f = WLIBCPopenv("/bin/sh", "w", argv);
    ASSERT_NE(f, nullptr);
    fputs("fed through the pipe\n", f);
    // Closing the pipe gives cat its end of input, and the wait for its exit makes the file
    // complete, so the file is read only after this.
    EXPECT_EQ(WLIBCPclose(f), 0);
    EXPECT_EQ(readFile(out), "fed through the pipe\n");
}

TEST(Popen, BadModesAndArguments) {
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    // These fail in different ways: two directions, no direction at all, an unknown letter, a flag
    // without a direction, and unknown flags after a valid direction.
    for (const char *mode : {"rw", "", "x", "B", "rX", "wq"}) {
        // Clearing in each round makes sure the code checked below comes from this mode and not
        // from the one before.
        kestcoretest::clearError();
        EXPECT_EQ(WLIBCPopenv("/bin/true", mode, argv), nullptr) << mode;
        EXPECT_EQ(WLIBCErrGet(), 0x0D00) << mode;
        EXPECT_STREQ(WLIBCErrorGetFile(), "proc_popen");
    }
    EXPECT_EQ(WLIBCPopenv(nullptr, "r", argv), nullptr);
    EXPECT_EQ(WLIBCPopenv("/bin/true", nullptr, argv), nullptr);
    EXPECT_EQ(WLIBCPopenv("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(WLIBCPclose(nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}

TEST(Popen, PcloseRefusesAForeignStreamAndLeavesItOpen) {
    TempDir dir;
    std::string path = dir.file("plain");
    FILE *plain = fopen(path.c_str(), "w");
    ASSERT_NE(plain, nullptr);
    // A stream the library did not open has no child to wait for. The refusal leaves ownership
    // with the caller, who must still fclose it.
    EXPECT_EQ(WLIBCPclose(plain), -1);
    EXPECT_EQ(WLIBCErrGet(), 0xE300);
    EXPECT_GT(fputs("still open\n", plain), 0);
    EXPECT_EQ(fclose(plain), 0);
    EXPECT_EQ(readFile(path), "still open\n");
}

TEST(Popen, LaterChildrenDoNotHoldEarlierPipesOpen) {
    // Without e the first stream's end is inherited by later children; the
    // library closes it in them, so the first child sees end of input.
    char *catArgv[] = {const_cast<char *>("/bin/cat"), nullptr};
    FILE *first = WLIBCPopenv("/bin/cat", "w", catArgv);
    ASSERT_NE(first, nullptr);
    ChildRun second = popenShell("r", "sleep 0.2; echo second");
    EXPECT_EQ(second.out, "second\n");
    // cat exits only when the last copy of the write end is closed; a copy held elsewhere would
    // keep this call waiting.
    EXPECT_EQ(WLIBCPclose(first), 0);
}

TEST(Exec, ExitStatuses) {
    // Unlike WLIBCPclose, these calls answer the plain exit code, 3 and not 768. A program that
    // cannot start gives 255 here, where popen's child gives 127.
    EXPECT_EQ(WLIBCExecl("/bin/sh", 0, "-c", "exit 3", static_cast<char *>(nullptr)), 3);
    EXPECT_EQ(WLIBCExec("/bin/sh", "-c", "exit 0", nullptr, nullptr), 0);
    EXPECT_EQ(WLIBCExec("/nonexistent/program", nullptr, nullptr, nullptr, nullptr), 255);
    kestcoretest::clearError();
    // Death by a signal has no exit code to answer, so it becomes -1 with an error set.
    EXPECT_EQ(WLIBCExecl("/bin/sh", 0, "-c", "kill -9 $$", static_cast<char *>(nullptr)), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x2A00);
    EXPECT_STREQ(WLIBCErrorGetFile(), "proc_execl");
}

TEST(Exec, RealStatusUnderTheNoZombieFlagWhichIsRestored) {
    struct sigaction noZombie = {}, saved = {}, after = {};
    noZombie.sa_handler = SIG_DFL;
    // With this flag the kernel discards the statuses of ended children and waitpid finds none.
    // Getting 7 and 5 below therefore needs the flag lifted during each run.
    noZombie.sa_flags = SA_NOCLDWAIT;
    ASSERT_EQ(sigaction(SIGCHLD, &noZombie, &saved), 0);
    int rc = WLIBCExecl("/bin/sh", 0, "-c", "exit 7", static_cast<char *>(nullptr));
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                    const_cast<char *>("exit 5"), nullptr};
    int forkExec = WLIBCProcForkExec("/bin/sh", argv, 1);
    // One call puts the saved action back and fetches the one in force, which shows whether the
    // library restored the flag.
    sigaction(SIGCHLD, &saved, &after);
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(forkExec, 5);
    EXPECT_TRUE(after.sa_flags & SA_NOCLDWAIT);
}

TEST(Exec, ExecClearsTheEnvironmentButPathAndRunsInRoot) {
    TempDir dir;
    std::string out = dir.file("env");
    std::string script = "env > " + out + "; pwd >> " + out;
    setenv("KESTCORE_TEST_SECRET", "x", 1);
    EXPECT_EQ(WLIBCExec("/bin/sh", "-c", script.c_str(), nullptr, nullptr), 0);
    unsetenv("KESTCORE_TEST_SECRET");
    std::string env = readFile(out);
    EXPECT_EQ(env.find("KESTCORE_TEST_SECRET"), std::string::npos);
    EXPECT_NE(env.find("PATH="), std::string::npos);
    // Lines of env have the form NAME=value, so a line holding only a slash comes from pwd.
    EXPECT_NE(env.find("\n/\n"), std::string::npos);
}

TEST(ProcForkEx, DetachedGrandchildIsNoLongerOurs) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t self = getpid();
    pid_t rc = WLIBCProcForkEx(WLIBC_FORK_DETACH);
    // The detached process gets 0, while the caller gets 1 and not a pid. It leaves through _exit
    // so that it does not run on into the remaining tests.
    if (rc == 0) {
        pid_t parent = getppid();
        (void)!write(fds[1], &parent, sizeof(parent));
        _exit(0);
    }
    // With the caller's own write end closed, the read below meets end of file instead of hanging
    // if the grandchild dies before writing.
    close(fds[1]);
    EXPECT_EQ(rc, 1);
    pid_t parent = 0;
    ASSERT_EQ(read(fds[0], &parent, sizeof(parent)), static_cast<ssize_t>(sizeof(parent)));
    close(fds[0]);
    EXPECT_NE(parent, self);
}

TEST(ProcForkExec, WithoutWaitAnswersOnceStarted) {
    TempDir dir;
    std::string mark = dir.file("mark");
    std::string script = "echo started > " + mark;
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), &script[0], nullptr};
    // The 0 says only that the program started, so the mark may not be there yet and has to be
    // waited for.
    EXPECT_EQ(WLIBCProcForkExec("/bin/sh", argv, 0), 0);
    EXPECT_TRUE(TidewellTest::waitFor("the started program's mark", std::chrono::seconds(20),
                                      [&](std::string &seen) {
                                          seen = readFile(mark);
                                          // The whole text is compared because the shell creates
                                          // the file empty before echo fills it.
                                          return seen == "started\n";
                                      }));
}

TEST(PidFile, LivingDeadAndMalformed) {
    TempDir dir;
    std::string living = dir.file("living.pid"), dead = dir.file("dead.pid"),
                text = dir.file("text.pid");
    writeFile(living, std::to_string(getpid()) + "\n");
    writeFile(dead, std::to_string(deadPid()) + "\n");
    writeFile(text, "not a number\n");
    EXPECT_EQ(WLIBCProcPidFileRead(living.c_str()), getpid());
    EXPECT_EQ(WLIBCProcAliveByPidFile(living.c_str()), 1);
    EXPECT_EQ(WLIBCProcAliveByPidFile(dead.c_str()), 0);
    // A file without a number reads as 0, while a missing file or a null path reads as -1.
    EXPECT_EQ(WLIBCProcPidFileRead(text.c_str()), 0);
    EXPECT_EQ(WLIBCProcAliveByPidFile(text.c_str()), 0);
    EXPECT_EQ(WLIBCProcPidFileRead(dir.file("missing").c_str()), -1);
    EXPECT_EQ(WLIBCProcPidFileRead(nullptr), -1);
    EXPECT_EQ(WLIBCProcAliveByPidFile(nullptr), 0);
    EXPECT_EQ(WLIBCProcSignalByPidFile(text.c_str(), 0), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
    EXPECT_EQ(WLIBCProcSignalByPidFile(living.c_str(), -1), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    // Signal 0 delivers nothing and only checks that the process can be signalled, so the test can
    // aim it at itself.
    EXPECT_EQ(WLIBCProcSignalByPidFile(living.c_str(), 0), 0);
    EXPECT_EQ(WLIBCProcAlive(getpid()), 1);
    EXPECT_EQ(WLIBCProcAlive(deadPid()), 0);
    // To kill(), pid 0 means the caller's own process group, so it must not count as a living
    // process.
    EXPECT_EQ(WLIBCProcAlive(0), 0);
}

TEST(PidFile, PidOfAProcessYoungerThanTheFileIsNotTrusted) {
    TempDir dir;
    std::string stale = dir.file("stale.pid");
    writeFile(stale, std::to_string(getpid()) + "\n");
    // This sets the file back 400 days, 34,560,000 seconds. The pid in it is alive, so only the
    // file's age against the process's start can turn the answers below to 0 and -1.
    struct utimbuf old = {time(nullptr) - 86400 * 400, time(nullptr) - 86400 * 400};
    ASSERT_EQ(utime(stale.c_str(), &old), 0);
    EXPECT_EQ(WLIBCProcAliveByPidFile(stale.c_str()), 0);
    EXPECT_EQ(WLIBCProcSignalByPidFile(stale.c_str(), 0), -1);
}

TEST(PidFile, SignalReachesTheProcess) {
    TempDir dir;
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    std::string path = dir.file("child.pid");
    // Written after the fork, the file is not older than the child, so the age rule tested above
    // lets the signal through.
    writeFile(path, std::to_string(child) + "\n");
    EXPECT_EQ(WLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    int status = 0;
    kestcoretest::waitChild(child, "the signalled child", 20, &status);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(RetryingIo, BadArgumentsAndErrnoKept) {
    char buf[8];
    errno = 1234;
    EXPECT_EQ(WLIBCProcFgets(nullptr, 8, stdin), nullptr);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCProcFgets(buf, 0, stdin), nullptr);
    EXPECT_EQ(WLIBCProcWrite(-1, "x", 1), -1);
    // A length of zero is refused, although plain write() accepts it.
    EXPECT_EQ(WLIBCProcWrite(1, "x", 0), -1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which would end the test program before
    // the call could answer -1.
    signal(SIGPIPE, SIG_IGN);
    errno = 77;
    EXPECT_EQ(WLIBCProcWrite(fds[1], "x", 1), -1);  // EPIPE inside
    EXPECT_EQ(errno, 77);
    close(fds[1]);
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "line\nrest", 9), 9);
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    errno = 55;
    // The buffer has room for seven characters and the line takes five, so the line feed ends the
    // read, not the size; "rest" stays in the stream.
    EXPECT_STREQ(WLIBCProcFgets(buf, sizeof(buf), in), "line\n");
    EXPECT_EQ(errno, 55);
    fclose(in);
}
