// The "btrfs receive" child of a connection process: started for each
// snapshot with a pipe as its standard input, fed through that pipe, reaped
// when it ends and stopped when the session ends first.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KestBtrfsReplica {

// The answer a receive session gives for a child's wait status: 0 when it
// exited with 0, 35 when it ran out of space (exit 28), 7 for any other exit
// and for a child ended by a signal.
uint32_t recvChildAnswer(int waitStatus);

class RecvChild {
public:
    enum class Reaped { Running, Ended, Lost };

    RecvChild() = default;
    ~RecvChild();
    RecvChild(const RecvChild &) = delete;
    RecvChild &operator=(const RecvChild &) = delete;

    // Starts program with args (args[0] is its name), its output (standard
    // output and error) appended to outputFile, made in workDir. 0, or -1
    // when the pipe or the child cannot be made.
    int start(const char *program, const std::vector<std::string> &args, const char *workDir,
              const std::string &outputFile);
    // The pipe's write end; -1 when none is open.
    int inputFd() const { return _inputFd; }
    // Ends the child's input: a cut stream ends its wait for more.
    void closeInput();
    // Moves len bytes, still unread in the socket, into the pipe: 0, 5 when
    // the peer shut down, 37 when the connection failed, 7 when the child
    // stopped reading or a signal that ends the process came.
    int forwardFrom(int sockFd, uint32_t len);
    // Looks, waiting up to waitMs, whether the child ended. Ended records
    // its wait status and closes the pipe; Lost means waitpid failed.
    Reaped reap(int waitMs);
    // A running child is stopped (SIGTERM, SIGKILL after a grace period) and
    // waited for, so nothing writes into the receive directory afterwards.
    void stop();

    // Whether the current child has ended (or none was started).
    bool done() const { return _pid <= 0; }
    int waitStatus() const { return _waitStatus; }
    // The exit status of the last child that exited; 0 before.
    int exitCode() const { return _exitCode; }

    // Async-signal-safe: SIGTERM to the running child of this process, for a
    // fault handler that cannot return.
    static void terminateFromSignal();

private:
    void forget();
    void closePidFd();

    pid_t _pid = -1;
    // Readable once the child has ended: the waits sleep on it.
    int _pidFd = -1;
    int _inputFd = -1;
    int _waitStatus = 0;
    int _exitCode = 0;
};

// Writes the whole buffer into fd: 0, or 1 when a write fails or a signal
// that ends the process interrupts it.
int _Write(int fd, const char *buf, size_t len);

}  // namespace KestBtrfsReplica
