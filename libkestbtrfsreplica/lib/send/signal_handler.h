// Signals of the transfer processes. The handlers raise a flag that the
// worker's own loop looks at, doing the work with the visible result of a
// stop or pause; one exception below, SIGSEGV and SIGSYS in an import.
// - A send process is stopped by SIGUSR1 and paused by SIGTERM. A connection
//   broken under it is no pause: SIGPIPE is ignored, the failed write ends
//   the send with its network code (the lost link), and the receiver keeps
//   its checkpoint for the next send all the same. SIGSEGV keeps its default
//   action: returning from its handler would only fault again.
// - The export and import workers are stopped by SIGTERM: their copy loops see
//   the flag between pieces (blocking reads and writes return early, as the
//   handlers are installed without SA_RESTART), undo the snapshot they were
//   receiving, and the worker then records state 3 and exits with 250.
// - SIGSEGV and SIGSYS in an import worker cannot be returned from (the
//   fault would come again), so that handler does the end itself: under a
//   5-second alarm, in case the fault left a lock or the allocator held, it
//   writes state 3 and the finished pid into the status file, removes the
//   token's entry from the receive token file and exits with 250.
#pragma once

#include <csignal>
#include <string>

namespace KestBtrfsReplica {

class SignalHandler {
public:
    // The token of the transfer this process works on.
    static std::string _token;

    static void handleSnapSend(int sig);
    static void handleSnapExport(int sig);
    static void handleSnapImport(int sig);
    static void handleSnapDiffCalulate(int sig);

    // Sets the token and installs the send process's handler (SIGUSR1,
    // SIGTERM); SIGPIPE is ignored.
    static void installSnapSend(const std::string &token);
    // Sets the token and installs the export worker's handler (SIGTERM).
    static void installSnapExport(const std::string &token);
    // Sets the token and installs the import worker's handlers (SIGTERM,
    // SIGSEGV, SIGSYS, SIGXFSZ); SIGPIPE is ignored, since btrfs receive may
    // stop reading before the end of its stream.
    static void installSnapImport(const std::string &token);

    // Sets the token (the task id) and installs the size estimate's handler
    // (SIGTERM).
    static void installSnapDiffCalculate(const std::string &taskId);

    // Whether a stop reached this process.
    static bool isStopRequested();
    // The end of a stopped export: state 3, exit status 250.
    [[noreturn]] static void endSnapExportStopped();
    // The end of a stopped import: state 3, the receive token's entry
    // removed, exit status 250.
    [[noreturn]] static void endSnapImportStopped();
    // The end of a stopped size estimate: errcode 1050, not in process, exit
    // status 250.
    [[noreturn]] static void endSnapDiffCalculateStopped();

private:
    static volatile sig_atomic_t _stopRequested;
};

}  // namespace KestBtrfsReplica
