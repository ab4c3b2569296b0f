// Test only, never installed: linked into a test build of the updater
// program in place of its writer and its clock, so that a test acts at an
// exact point of an update instead of guessing a moment.
//
// Writer: given /run/updater-kill-point with "PATH OFFSET", the process
// kills itself with SIGKILL when a write to the file PATH (the name of the
// descriptor written to) would pass OFFSET bytes, after writing up to there:
// as if it were killed from outside at that very byte. The point file is
// removed first, so one file makes one kill.
//
// Clock: waits take no time. Given an executable /run/updater-wait-hook,
// each wait runs it first.
//
// Staging: given /run/updater-kill-step with the name of a staging step,
// the process kills itself with SIGKILL right after that step (the point
// file removed first).
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "updater_files.h"

namespace {

const char kKillPoint[] = "/run/updater-kill-point";
const char kWaitHook[] = "/run/updater-wait-hook";
const char kKillStep[] = "/run/updater-kill-step";

bool writeSome(int fd, const char *p, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The bytes of this write that may go before the kill, or size when the
// kill point is not in it.
size_t bytesBeforeKill(int fd, size_t size) {
    FILE *f = fopen(kKillPoint, "re");
    if (!f) return size;
    char path[PATH_MAX] = "";
    long long offset = -1;
    int parsed = fscanf(f, "%4095s %lld", path, &offset);
    fclose(f);
    char self[64], name[PATH_MAX];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(self, name, sizeof name - 1);
    if (parsed != 2 || len < 0) return size;
    name[len] = '\0';
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (strcmp(name, path) != 0 || at < 0 || at + static_cast<off_t>(size) <= offset) return size;
    return offset > at ? static_cast<size_t>(offset - at) : 0;
}

}  // namespace

namespace updt {

bool writeAll(int fd, const void *data, size_t size) {
    size_t first = bytesBeforeKill(fd, size);
    if (!writeSome(fd, static_cast<const char *>(data), first)) return false;
    if (first < size) {
        fsync(fd);
        if (unlink(kKillPoint) == 0) raise(SIGKILL);
        return writeSome(fd, static_cast<const char *>(data) + first, size - first);
    }
    return true;
}

void sleepSeconds(unsigned) {
    if (access(kWaitHook, X_OK) == 0) system(kWaitHook);
}

void stagingStepDone(const char *step) {
    FILE *f = fopen(kKillStep, "re");
    if (!f) return;
    char name[256] = "";
    int parsed = fscanf(f, "%255s", name);
    fclose(f);
    if (parsed == 1 && strcmp(name, step) == 0 && unlink(kKillStep) == 0) raise(SIGKILL);
}

}  // namespace updt
