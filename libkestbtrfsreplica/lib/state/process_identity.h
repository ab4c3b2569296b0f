// Whether a pid read from a file still names the process that recorded it.
// A process that died leaves its pid behind, and the kernel may give that
// pid to any later process: before a pid from a file is signalled, its
// process must be alive and must have started no later than the file's last
// change (a later process cannot have written it).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace KestBtrfsReplica {
namespace ProcessIdentity {

// Start of process pid in seconds since the epoch; -1 when it is gone.
time_t startTime(pid_t pid);

// The pure rule: a process that started at processStart may have written a
// file last changed at fileChange. -1 (no such process) never did. Start
// times and file times are whole seconds apart: 2 seconds of slack.
bool mayHaveWritten(time_t processStart, time_t fileChange);

// Whether pid (> 1) is alive and may have written the file at path.
bool isRecordedProcess(pid_t pid, const std::string &path);

}  // namespace ProcessIdentity
}  // namespace KestBtrfsReplica
