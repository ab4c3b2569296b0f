/*
 * Estimates the size of a btrfs send in a forked child and shares the result through a row of the
 * size calculate database. CreateTask makes the row, Start checks the arguments and forks, the
 * child parses the estimate's output into the row, and callers poll it with Get. Get also renews
 * the row's time, and the sweep that CreateTask runs stops and deletes tasks whose time has grown
 * old. A write lock on a file per task, held by the child, ties the pid in the row to the process
 * that wrote it.
 */
#include "kestbtrfsreplica/snap_diff_calculator.h"

#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/platform_proc.h"
#include "send/signal_handler.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "state/state_dir.h"
#include "state/worker_exit.h"
#include "store/size_calculate_db.h"

namespace KestBtrfsReplica {

namespace {

// Age of a row's time at which the sweep drops the task: at 59 seconds it stays, at 60 it goes,
// even if its estimate is still running. A caller that wants to keep a task has to poll with Get
// more often than this.
constexpr double kStaleSeconds = 60.0;

// While a task's child runs it holds a write lock on this file, so that the
// sweep signals a pid only while it still names that child: the kernel
// drops the lock when the child ends, whoever gets its pid later.
std::string taskLockDir() { return std::string(EnginePaths::kLockRoot) + "/size_calculate"; }
// The id becomes part of a path, so isUUIDText has to pass before the path is used.
// ProcessCalculate relies on holdTaskLock for that: it holds a descriptor only if the check
// passed.
std::string taskLockPath(const std::string &taskId) {
    return taskLockDir() + "/" + taskId + ".lock";
}

// Held for the life of the child; -1 when it could not be had.
int holdTaskLock(const std::string &taskId) {
    if (!Utils::isUUIDText(taskId) || !makeStateDirectory(taskLockDir())) return -1;
    const int fd = open(taskLockPath(taskId).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // The zeroed l_start and l_len make the lock cover the whole file, however long it is.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK does not wait, so a lock held elsewhere gives -1 at once. Record locks belong to a
    // process and are not inherited over fork, so the child must take this one itself. Closing any
    // other descriptor of the same file in the child would drop it.
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether pid is the live child of the task.
bool isTaskChild(const std::string &taskId, pid_t pid) {
    // kill would take 0 or a negative number as a process group and 1 is init, so none of them may
    // pass as a child.
    if (pid <= 1 || !Utils::isUUIDText(taskId)) return false;
    const int fd = open(taskLockPath(taskId).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_GETLK sets l_type to F_UNLCK when nothing conflicts, else it describes the conflicting
    // lock, with its holder in l_pid. A process's own locks never conflict, so the question only
    // works from outside the child.
    const bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held && lock.l_pid == pid;
}

// A missing field reads as empty text, like one that is no string, so a row without a pid counts
// as having none.
std::string textOf(const Json::Value &row, const char *key) {
    const Json::Value &value = row[key];
    return value.isString() ? value.asString() : std::string();
}

}  // namespace

SnapDiffCalculator::SnapDiffCalculator() = default;

SnapDiffCalculator::SnapDiffCalculator(const std::string &taskId) : _taskId(taskId) {}

void SnapDiffCalculator::SetTaskID(const std::string &taskId) { _taskId = taskId; }

bool SnapDiffCalculator::SetSize(unsigned long long size) {
    SizeCalculateDB db;
    if (!db.UpdateSize(_taskId, size)) {
        ENGINE_PLOG(LOG_ERR, "Failed to update size, task id [%s][0x%04X %s:%d]", _taskId.c_str(),
                    ENGINE_CORE_ERR);
        return false;
    }
    return true;
}

bool SnapDiffCalculator::SetProcess(bool inProcess) {
    SizeCalculateDB db;
    if (!db.UpdateProcess(_taskId, inProcess)) {
        ENGINE_PLOG(LOG_ERR, "Failed to update is_process, task id [%s][0x%04X %s:%d]",
                    _taskId.c_str(), ENGINE_CORE_ERR);
        return false;
    }
    return true;
}

bool SnapDiffCalculator::SetPid(int pid) {
    SizeCalculateDB db;
    if (!db.UpdatePID(_taskId, pid)) {
        ENGINE_PLOG(LOG_ERR, "Failed to update pid, task id [%s][0x%04X %s:%d]", _taskId.c_str(),
                    ENGINE_CORE_ERR);
        return false;
    }
    return true;
}

bool SnapDiffCalculator::SetErr(int errcode) {
    SizeCalculateDB db;
    if (!db.UpdateErrCode(_taskId, errcode)) {
        ENGINE_PLOG(LOG_ERR, "Failed to update err, task id [%s][0x%04X %s:%d]", _taskId.c_str(),
                    ENGINE_CORE_ERR);
        return false;
    }
    return true;
}

bool SnapDiffCalculator::CreateTask(SnapDiffCalculator &calculator) {
    SizeCalculateDB db;
    std::string id;
    if (!db.Create(id)) {
        ENGINE_PLOG(LOG_ERR, "Failed to create size calculate task id[0x%04X %s:%d]",
                    ENGINE_CORE_ERR);
        return false;
    }
    calculator.SetTaskID(id);
    // A failed sweep does not fail the creation: the calculator already has its id, and the old
    // rows wait for the next CreateTask.
    if (!RemoveNotUesd()) {
        ENGINE_PLOG(LOG_ERR, "Failed to delete not used task id[0x%04X %s:%d]", ENGINE_CORE_ERR);
    }
    return true;
}

// Returns as soon as the child is forked, so 0 says only that the estimate was started; its
// outcome comes through Get. The size and is_process are written before the fork, so a poller does
// not take the task for finished before the child has begun.
int SnapDiffCalculator::Start(std::vector<std::string> snapshots, std::string parent,
                              std::vector<std::string> clones) {
    SizeCalculateDB db;
    if (!db.HasRecord(_taskId)) return ERR::ERR_SNAP_DIFF_TASK_NOT_INIT;
    if (!Utils::isValidSubvols(snapshots, parent, clones)) return ERR::ERR_SNAPSHOT_INVALID;
    if (!SetSize(0)) {
        ENGINE_PLOG(LOG_ERR, "Failed to update calculate size, task id [%s]", _taskId.c_str());
        return ERR::ERR_UNKNOWN;
    }
    if (!SetProcess(true)) {
        ENGINE_PLOG(LOG_ERR, "Failed to update is_process, task id [%s]", _taskId.c_str());
        return ERR::ERR_UNKNOWN;
    }
    const pid_t pid = WLIBCProcForkChildNoWait();
    if (pid < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to fork() [0x%04X %s:%d]", ENGINE_CORE_ERR);
        // No child exists that could clear the flag, so it is taken back here; otherwise pollers
        // would wait for an end that never comes.
        if (!SetProcess(false)) {
            ENGINE_PLOG(LOG_ERR, "Failed to update calculate process, id [%s]", _taskId.c_str());
        }
        return ERR::ERR_REPLICA_CANT_FORK;
    }
    if (pid == 0) exitWorker(ProcessCalculate(snapshots, parent, clones));
    return 0;
}

// Runs in the child. An error sets result and falls through instead of returning, so the stream is
// still closed, the errcode and is_process are still written and the lock file is still removed. A
// requested stop leaves through endSnapDiffCalculateStopped instead.
int SnapDiffCalculator::ProcessCalculate(std::vector<std::string> snapshots, std::string parent,
                                         std::vector<std::string> clones) {
    // First of all: a stop must find the handler, and the sweep the lock,
    // before anyone can learn this pid from the row.
    SignalHandler::installSnapDiffCalculate(_taskId);
    const int lockFd = holdTaskLock(_taskId);
    int result = 0;
    FILE *stream = nullptr;
    uint64_t total = 0;
    if (!SetPid(getpid())) {
        ENGINE_PLOG(LOG_ERR, "Failed to update pid, task id [%s]", _taskId.c_str());
        result = ERR::ERR_SNAP_DIFF_DB_OP;
    } else if (!SyncStatus::getTotalSize(snapshots, parent, clones, total, stream)) {
        result = ERR::ERR_SNAP_DIFF_GET_TOTAL_SIZE_STREAM;
    } else if (stream != nullptr) {
        char line[1024];
        for (;;) {
            if (SignalHandler::isStopRequested()) SignalHandler::endSnapDiffCalculateStopped();
            memset(line, 0, sizeof line);
            if (fgets(line, sizeof line, stream) == nullptr) {
                // A signal interrupts the read; the stop is looked at above.
                if (ferror(stream) && errno == EINTR) {
                    // The error flag would otherwise stay set, and a later plain end of the stream
                    // could pass for another interrupted read.
                    clearerr(stream);
                    continue;
                }
                break;
            }
            unsigned long long bytes = 0;
            // Only lines of the form "About:4096" count, which gives 4096; others are skipped.
            // Each match replaces the size in the row, so the last one stands as the result.
            if (sscanf(line, "About:%llu\n", &bytes) != 1) continue;
            if (!SetSize(bytes)) {
                ENGINE_PLOG(LOG_ERR, "Failed to SetSize . taskId (%s)", _taskId.c_str());
                result = ERR::ERR_SNAP_DIFF_DB_OP;
                break;
            }
        }
    }
    if (stream != nullptr) {
        // An estimate whose program failed is no estimate: its last line
        // would read as the whole size.
        const int status = WLIBCPclose(stream);
        // An error found earlier keeps its own code, since closing the stream early may itself
        // make the program fail.
        if (result == 0 && status != 0) {
            ENGINE_PLOG(LOG_ERR, "The size estimate failed, status %d, task id [%s]", status,
                        _taskId.c_str());
            result = ERR::ERR_SNAP_DIFF_GET_TOTAL_SIZE_STREAM;
        }
    }
    // A stop may also arrive during the last read or the close, and must then be recorded as a
    // stop, not as a result.
    if (SignalHandler::isStopRequested()) SignalHandler::endSnapDiffCalculateStopped();
    // The errcode before is_process, so that a poller that sees the end finds
    // the result.
    if (!SetErr(result)) ENGINE_PLOG(LOG_ERR, "Failed to update err, id [%s]", _taskId.c_str());
    if (!SetProcess(false)) {
        ENGINE_PLOG(LOG_ERR, "Failed to update calculate process, id [%s]", _taskId.c_str());
    }
    if (lockFd >= 0) {
        // Removed while the lock is still held: after the close another process could lock the
        // same path, and its file would be the one to go.
        unlink(taskLockPath(_taskId).c_str());
        close(lockFd);
    }
    return result;
}

int SnapDiffCalculator::Get(uint64_t &size, bool &inProcess, int &errcode) {
    SizeCalculateDB db;
    if (!db.HasRecord(_taskId)) {
        ENGINE_PLOG(LOG_ERR, "Do not have record %s", _taskId.c_str());
        return ERR::ERR_SNAP_DIFF_TASK_NOT_INIT;
    }
    if (!db.Get(_taskId, size, inProcess, errcode)) {
        ENGINE_PLOG(LOG_ERR, "Failed to query task id [%s][0x%04X %s:%d]", _taskId.c_str(),
                    ENGINE_CORE_ERR);
        return ERR::ERR_SNAP_DIFF_DB_OP;
    }
    // This keeps a polled task out of the sweep. A failure is only logged, as the values asked for
    // have already been read.
    if (!db.UpdateTimeToNowTime(_taskId)) {
        ENGINE_PLOG(LOG_ERR, "Failed to update time with task id [%s][0x%04X %s:%d]",
                    _taskId.c_str(), ENGINE_CORE_ERR);
    }
    return 0;
}

// Walks all rows and ends at the first time that cannot be converted; rows handled before that
// stay deleted.
bool SnapDiffCalculator::RemoveNotUesd() {
    SizeCalculateDB db;
    Json::Value rows;
    if (!db.List(rows)) {
        ENGINE_PLOG(LOG_ERR, "Failed to list all records form size calculate_db[0x%04X %s:%d]",
                    ENGINE_CORE_ERR);
        return false;
    }
    for (const Json::Value &row : rows) {
        const std::string id = textOf(row, "id");
        const std::string timeText = textOf(row, "time");
        long polled = 0;
        if (!SizeCalculateDB::TimeStringToTime_T(timeText, polled)) {
            ENGINE_PLOG(LOG_ERR, "Failed to convert cstring time [%s] to time_t, err=%s",
                        timeText.c_str(), strerror(errno));
            return false;
        }
        const time_t now = time(nullptr);
        if (now == static_cast<time_t>(-1)) {
            ENGINE_SET_ERR(kCoreErrClock);
            return false;
        }
        // A time in the future, as after the clock was set back, gives a negative age, so the row
        // stays.
        if (difftime(now, static_cast<time_t>(polled)) < kStaleSeconds) continue;
        // Only a task still in process has a child, and only while the pid
        // still names it: a finished task's pid may belong to anyone by now.
        const std::string pidText = textOf(row, "pid");
        if (textOf(row, "is_process") == "true" && !pidText.empty()) {
            const pid_t pid = static_cast<pid_t>(strtol(pidText.c_str(), nullptr, 10));
            // SIGTERM only raises the flag that the child's loop looks at, so the child may still
            // be running when its row is deleted below.
            if (pid != -1 && isTaskChild(id, pid) && kill(pid, SIGTERM) != 0) {
                ENGINE_PLOG(LOG_ERR, "failed to send signal to [%d], err=%s", static_cast<int>(pid),
                            strerror(errno));
            }
        }
        if (!db.Delete(id)) {
            ENGINE_PLOG(LOG_ERR, "Failed to delete task id [%s] from size calculate db ",
                        id.c_str());
        } else if (Utils::isUUIDText(id)) {
            // Only the name goes: a child that is still ending keeps its open descriptor and its
            // lock.
            unlink(taskLockPath(id).c_str());
        }
    }
    return true;
}

}  // namespace KestBtrfsReplica
