// Removes a unit as soon as its owner ends: a test that ctest kills for its
// time (SIGKILL, to the test and its children) cannot remove its units
// itself, and what runs inside them would go on beside the tests after it.
//
//   tidewell-unit-owner-watch OWNER_PID OWNER_START STATE_DIR -- CMD [ARG]...
//
// Waits for the process OWNER_PID whose start time (field 22 of its stat) is
// OWNER_START to end, then runs CMD (the unit's removal). Ends without
// running it once STATE_DIR is gone: the unit was removed while its owner
// lived on. `unit create --owner` starts it detached, so that nothing of the
// owner's process tree takes it along.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// How often the state directory is looked at while the owner lives.
constexpr int kLookMs = 2000;

// The start time of process pid (field 22 of its stat), or "".
std::string startTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name (field 2) may hold spaces: count the fields after its ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; n++)
        if (n == 22) return field;
    return "";
}

bool gone(const char *path) {
    struct stat st;
    return stat(path, &st) != 0 && errno == ENOENT;
}

// Waits for the owner's end: true once it ended, false when the unit went first.
bool ownerEnded(pid_t owner, const std::string &start, const char *stateDir) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, owner, 0));
    // Gone already, or the pid is another process's now.
    if (pidfd < 0 || startTimeOf(owner) != start) return true;
    for (;;) {
        pollfd p = {pidfd, POLLIN, 0};
        const int ready = poll(&p, 1, kLookMs);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;
        if (gone(stateDir)) return false;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6 || std::string(argv[4]) != "--") {
        fprintf(
            stderr,
            "usage: tidewell-unit-owner-watch OWNER_PID OWNER_START STATE_DIR -- CMD [ARG]...\n");
        return 2;
    }
    const pid_t owner = static_cast<pid_t>(atol(argv[1]));
    if (owner <= 0) return 2;
    // Nothing of the test's (a pipe ctest reads to its end) is held.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    if (!ownerEnded(owner, argv[2], argv[3])) return 0;
    execvp(argv[5], argv + 5);
    perror("tidewell-unit-owner-watch");
    return 127;
}
