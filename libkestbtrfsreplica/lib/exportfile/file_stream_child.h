// A program whose standard output or input is a descriptor of the caller's
// own file: "btrfs send" writes its stream straight into the export file, and
// "btrfs receive" reads its stream straight from the import file, at the
// descriptor's offset, so the stream never passes through this process (the
// shared offset shows how far the program got). Its standard error is kept
// (the last few KiB) to tell why it failed.
#pragma once

#include <sys/types.h>

#include <string>

namespace KestBtrfsReplica {

class FileStreamChild {
public:
    FileStreamChild() = default;
    // A child still running is stopped and reaped.
    ~FileStreamChild();
    FileStreamChild(const FileStreamChild &) = delete;
    FileStreamChild &operator=(const FileStreamChild &) = delete;

    // Runs path with argv (ending with a null entry), standard input from
    // inFd and standard output on outFd (which the child shares, offsets
    // included; /dev/null for -1), in a process group of its own. false when
    // it cannot start.
    bool start(const char *path, char *const argv[], int inFd, int outFd);
    // Waits up to waitMs for the child to end; true once it has ended. A
    // signal to this process ends the wait early (false).
    bool wait(int waitMs);
    // SIGTERM to the child's process group, SIGKILL after a grace period,
    // then reaped: nothing of it writes to the file afterwards.
    void stop();

    // Wait status of the ended child.
    int status() const { return _status; }
    // The end of what the child wrote to its standard error.
    const std::string &errorText() const { return _error; }

private:
    void readError();
    bool reap(int flags);
    void closeError();

    pid_t _pid = -1;
    int _errorFd = -1;
    int _status = 0;
    std::string _error;
};

}  // namespace KestBtrfsReplica
