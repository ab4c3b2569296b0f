// The wait for a receive session's child: how it ended (exit code, signal),
// a child still running when the wait runs out, its start where the program
// cannot run, and what it leaves: no zombie, no descriptor, no signal
// ignored or blocked on the session's behalf.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "receive/recv_child.h"

namespace {

using KestBtrfsReplica::RecvChild;

// Long enough for any loaded machine: the waits below end at the child's
// end, never by this bound.
constexpr int kPatientMs = 120000;

int openDescriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// No child of this process is left, running or as a zombie.
bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

class RecvChildWait : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(_dir), nullptr);
        _before = openDescriptors();
    }
    void TearDown() override {
        EXPECT_EQ(openDescriptors(), _before) << "a descriptor of the child was left open";
        EXPECT_TRUE(noChildLeft());
        ASSERT_EQ(system((std::string("rm -rf ") + _dir).c_str()), 0);
    }

    int startShell(RecvChild &child, const std::string &script) {
        return child.start("/bin/sh", {"sh", "-c", script}, workDir().c_str(), output());
    }
    std::string workDir() const { return std::string(_dir) + "/work"; }
    std::string output() const { return workDir() + "/output"; }
    std::string outputText() const {
        std::ifstream in(output());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    char _dir[32] = "/tmp/recv-child-wait.XXXXXX";
    int _before = 0;
};

TEST_F(RecvChildWait, AChildThatEndsAtOnceIsReapedWithHowItEnded) {
    const struct {
        const char *script;
        bool exited;
        int codeOrSignal;
    } table[] = {
        {"exit 0", true, 0},
        {"exit 28", true, 28},
        {"exit 3", true, 3},
        {"kill -KILL $$", false, SIGKILL},
        {"kill -TERM $$", false, SIGTERM},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.script);
        RecvChild child;
        ASSERT_EQ(startShell(child, row.script), 0);
        EXPECT_EQ(child.reap(kPatientMs), RecvChild::Reaped::Ended);
        EXPECT_TRUE(child.done());
        EXPECT_EQ(child.inputFd(), -1);
        const int status = child.waitStatus();
        ASSERT_EQ(WIFEXITED(status), row.exited);
        if (row.exited) {
            EXPECT_EQ(WEXITSTATUS(status), row.codeOrSignal);
            EXPECT_EQ(child.exitCode(), row.codeOrSignal);
        } else {
            EXPECT_EQ(WTERMSIG(status), row.codeOrSignal);
        }
        EXPECT_TRUE(noChildLeft());
    }
}

// The wait runs out while the child reads on; it ends when its input does,
// and the next wait sees that.
TEST_F(RecvChildWait, AChildThatOutlivesTheWaitIsStillRunningThenEndsWithItsInput) {
    RecvChild child;
    ASSERT_EQ(startShell(child, "cat >/dev/null; exit 5"), 0);
    EXPECT_EQ(child.reap(0), RecvChild::Reaped::Running);
    EXPECT_EQ(child.reap(100), RecvChild::Reaped::Running);
    EXPECT_FALSE(child.done());
    ASSERT_EQ(write(child.inputFd(), "stream", 6), 6);
    child.closeInput();
    EXPECT_EQ(child.reap(kPatientMs), RecvChild::Reaped::Ended);
    EXPECT_EQ(child.exitCode(), 5);
}

TEST_F(RecvChildWait, AStopEndsARunningChildAndLeavesNothing) {
    RecvChild child;
    ASSERT_EQ(startShell(child, "exec cat >/dev/null"), 0);
    EXPECT_EQ(child.reap(50), RecvChild::Reaped::Running);
    child.stop();
    EXPECT_TRUE(child.done());
    EXPECT_EQ(child.inputFd(), -1);
    // A second stop, as the session's clean-up may make, finds nothing to do.
    child.stop();
}

// Fed through the pipe, its output in the output file, whatever way it
// was started.
TEST_F(RecvChildWait, TheChildReadsThePipeAndWritesTheOutputFile) {
    RecvChild child;
    ASSERT_EQ(startShell(child, "read line; echo \"got $line\"; echo oops >&2"), 0);
    ASSERT_EQ(write(child.inputFd(), "block\n", 6), 6);
    ASSERT_EQ(child.reap(kPatientMs), RecvChild::Reaped::Ended);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(outputText(), "got block\noops\n");
}

// A program that cannot run is a child that fails (exit 1), as the session
// answers for any failed receive, not a start that fails.
TEST_F(RecvChildWait, AProgramThatCannotRunEndsItsChildWithOne) {
    RecvChild child;
    ASSERT_EQ(child.start((std::string(_dir) + "/missing").c_str(), {"missing"}, workDir().c_str(),
                          output()),
              0);
    ASSERT_EQ(child.reap(kPatientMs), RecvChild::Reaped::Ended);
    EXPECT_EQ(child.exitCode(), 1);
}

// Signals the session ignores for itself stay default in "btrfs receive": it
// must still end by a stop's SIGTERM or a broken pipe.
TEST_F(RecvChildWait, TheChildNeitherIgnoresNorBlocksTheSignalsThatEndIt) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousTerm = {}, previousPipe = {};
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &previousTerm), 0);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);

    RecvChild child;
    const int started =
        child.start("/bin/grep", {"grep", "^Sig\\(Ign\\|Blk\\)", "/proc/self/status"},
                    workDir().c_str(), output());
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    ASSERT_EQ(started, 0);
    ASSERT_EQ(child.reap(kPatientMs), RecvChild::Reaped::Ended);
    ASSERT_EQ(child.exitCode(), 0);

    // Bit n-1 of each mask is signal n.
    unsigned long long ignored = ~0ULL, blocked = ~0ULL;
    std::istringstream lines(outputText());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    for (int sig : {SIGTERM, SIGPIPE}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0u);
    }
    EXPECT_EQ(blocked & (1ULL << (SIGTERM - 1)), 0u);
}

}  // namespace
