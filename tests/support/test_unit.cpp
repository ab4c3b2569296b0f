/*
 * Drives the unit script as a child process: Unit's methods build an argument list and pass it to
 * runCommand(), which collects standard output and the exit status. The constructor keeps the
 * outcome of the creation in ok_, and destroy() clears it, so that an explicit call followed by
 * the destructor tears the unit down once.
 */
#include "test_unit.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace TidewellTest {

std::string unitScript() { return std::string(TIDEWELL_SOURCE_DIR) + "/scripts/unit"; }

// Within single quotes the shell takes all but the single quote literally, so that one closes the
// quoting, stands escaped and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string &word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

RunResult runCommand(const std::vector<std::string> &argv) {
    RunResult result;
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        // The copy on standard output loses close-on-exec, while both pipe ends close at the exec.
        // Standard error stays the test's own.
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp() fails; _exit() skips the exit handlers and stdio buffers
        // copied from the parent.
        _exit(127);
    }
    // With its own write end open, the parent would never read end of file. The output is drained
    // before waitpid(), as a child blocked on a full pipe could not exit.
    close(fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {

std::string uniqueName(const std::string &tag) {
    static std::atomic<int> counter{0};
    std::string clean;
    for (char c : tag) clean += (isalnum(static_cast<unsigned char>(c)) ? c : '-');
    // The pid separates test processes running at once, the counter the units of one process: tag
    // "a.b" in process 812 first gives a-b-812-0.
    return clean.substr(0, 40) + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

Unit::Unit(const std::string &tag, const std::vector<std::string> &volumes)
    : name_(uniqueName(tag)) {
    std::vector<std::string> argv = {unitScript(),
                                     "create",
                                     name_,
                                     "--build",
                                     TIDEWELL_BUILD_DIR,
                                     "--owner",
                                     std::to_string(getpid())};
    for (const std::string &size : volumes) {
        argv.push_back("--volume");
        argv.push_back(size);
    }
    ok_ = runCommand(argv).status == 0;
}

Unit::~Unit() { destroy(); }

bool Unit::destroy() {
    if (!ok_) return true;
    ok_ = false;
    return runCommand({unitScript(), "destroy", name_}).status == 0;
}

std::string Unit::statePath() const { return runCommand({unitScript(), "path", name_}).out; }

RunResult Unit::sh(const std::string &script) const {
    return runCommand({unitScript(), "sh", name_, script});
}

RunResult Unit::exec(const std::vector<std::string> &argv) const {
    std::vector<std::string> full = {unitScript(), "run", name_, "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return runCommand(full);
}

std::string Unit::syslog() const { return runCommand({unitScript(), "log", name_}).out; }

bool Unit::addBlockDevice(const std::string &node, const std::string &fsType,
                          const std::string &size) const {
    return runCommand({unitScript(), "blockdev", name_, node, fsType, size}).status == 0;
}

bool Unit::join(const Unit &a, const Unit &b, const std::string &addrA, const std::string &addrB) {
    return runCommand({unitScript(), "join", a.name(), b.name(), addrA, addrB}).status == 0;
}

}  // namespace TidewellTest
