// Signals as events of a process's own loop: a handler only marks its signal
// and writes one byte into a pipe that the loop polls; the loop then does the
// work, outside signal context.
#pragma once

namespace KestBtrfsReplica {

class SignalPipe {
public:
    SignalPipe() = delete;

    // A fresh pipe for this process (an inherited one is closed first); its
    // ends are close-on-exec and non-blocking.
    static bool open();
    static void close();
    // The end to poll for readability; -1 when none is open.
    static int readFd();
    // Async-signal-safe: marks the signal and wakes the loop.
    static void notify(int signum);
    // Whether the signal was marked since the last take; clears the mark.
    static bool take(int signum);
    // Whether the signal is marked, leaving the mark.
    static bool marked(int signum);
    // Empties the pipe (the marks stay).
    static void drain();
    // Installs handler for the signal. Without restart, a blocking call that
    // the signal interrupts fails with EINTR, so the loop sees it at once.
    static bool install(int signum, void (*handler)(int), bool restart);
};

}  // namespace KestBtrfsReplica
