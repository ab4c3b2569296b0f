/*
 * Judges whether a pid may still belong to the process that wrote a given file. isRecordedProcess
 * checks that the pid is alive, then hands the start time from startTime and the file's
 * modification time to mayHaveWritten; a failure at any step gives false.
 */
#include "state/process_identity.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace KestBtrfsReplica {
namespace ProcessIdentity {

time_t startTime(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (f == nullptr) return -1;
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: fields follow the last ")".
    const char *p = strrchr(buf, ')');
    unsigned long long startTicks = 0;
    // Field 22 (starttime) is the 20th after the command name.
    if (p == nullptr ||
        sscanf(p + 2,
               "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
               &startTicks) != 1)
        return -1;
    struct timespec now, sinceBoot;
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0 || clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return -1;
    // The kernel counts start time in clock ticks since boot, so boot time is worked out first:
    // now 10000, up for 4000 seconds, 250000 ticks at 100 per second give 6000 + 2500 = 8500.
    return now.tv_sec - sinceBoot.tv_sec + static_cast<time_t>(startTicks / hz);
}

bool mayHaveWritten(time_t processStart, time_t fileChange) {
    return processStart >= 0 && processStart <= fileChange + 2;
}

bool isRecordedProcess(pid_t pid, const std::string &path) {
    if (pid <= 1 || kill(pid, 0) != 0) return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    return mayHaveWritten(startTime(pid), st.st_mtime);
}

}  // namespace ProcessIdentity
}  // namespace KestBtrfsReplica
