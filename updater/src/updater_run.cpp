/*
 * Starts programs from an argument vector, answers two file questions, and manages a scratch
 * directory that is made on first use and shared through one static state. An flock held on that
 * directory marks its run as alive: the exit handler removes the directory on a normal end, and a
 * later sweep removes those whose lock went with a killed process. Patch files to be executed are
 * first copied into it.
 */
#include "updater_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "updater_checked.h"
#include "updater_files.h"

static const char kSource[] = "updater.c";

namespace updt {

namespace {

// Must stay the start of the mkdtemp template in runDir(), or the sweep would miss leftovers.
const char kRunDirPrefix[] = "updater.";

struct RunDirState {
    std::string path;
    int lockFd = -1;
    pid_t owner = 0;
};

RunDirState &runDirState() {
    static RunDirState state;
    return state;
}

// Only the process that made the directory removes it: a forked child that
// ends does not take it from its parent.
void removeRunDirAtExit() {
    RunDirState &s = runDirState();
    if (s.path.empty() || getpid() != s.owner) return;
    // Cleared before the lock is closed, so that a sweep in another process does not take the
    // directory for a leftover meanwhile.
    WLIBCRootNameClear(s.path.c_str());
    close(s.lockFd);
    s.path.clear();
}

}  // namespace

int run(const char *path, const std::vector<const char *> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path));
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return WLIBCProcForkExec(path, argv.data(), 1);
}

// Uses lstat, so a dangling symlink counts as existing; isRegular() follows links.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool isRegular(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const std::string &runDir() {
    RunDirState &s = runDirState();
    if (!s.path.empty()) return s.path;
    char templ[] = "/tmp/updater.XXXXXX";
    if (!mkdtemp(templ)) {
        syslog(LOG_ERR, "%s:%d fail to make a directory in /tmp: %m", kSource, __LINE__);
        return s.path;
    }
    // Close-on-exec keeps a started program that outlives the run from holding the lock.
    int fd = open(templ, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) close(fd);
        rmdir(templ);
        return s.path;
    }
    // Static, so the handler is registered once; failed attempts return earlier and leave the path
    // empty, so the next call tries again.
    static bool registered = atexit(removeRunDirAtExit) == 0;
    (void)registered;
    s.path = templ;
    s.lockFd = fd;
    s.owner = getpid();
    return s.path;
}

// The run's own directory is skipped too: flock conflicts between separate opens even within one
// process.
void removeLeftoverRunDirs() {
    DIR *tmp = opendir("/tmp");
    if (!tmp) return;
    while (struct dirent *e = readdir(tmp)) {
        if (strncmp(e->d_name, kRunDirPrefix, strlen(kRunDirPrefix)) != 0) continue;
        std::string path = std::string("/tmp/") + e->d_name;
        // Opened once; what was opened is what is judged.
        Fd lock(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (lock.get() < 0 || fstat(lock.get(), &st) != 0 || st.st_uid != 0) continue;
        // A live run holds its directory's lock.
        if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (WLIBCRootNameClear(path.c_str()) == 0)
            syslog(LOG_ERR, "%s:%d %s left by a run that was killed is removed", kSource, __LINE__,
                   path.c_str());
    }
    closedir(tmp);
}

std::string runnableCopy(const char *name) {
    const CheckedDir *patch = checkedPatch();
    // The patch is tested first, so no directory is made without a checked one.
    if (!patch || runDir().empty()) return "";
    Fd src(patch->open(name));
    Fd dir(openDir(runDir()));
    if (src.get() < 0 || dir.get() < 0 || !copyInto(src.get(), dir.get(), name, 0700)) return "";
    return runDir() + "/" + name;
}

}  // namespace updt
