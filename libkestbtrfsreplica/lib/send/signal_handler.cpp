#include "send/signal_handler.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_diff_calculator.h"
#include "kestbtrfsreplica/sync_status.h"
#include "send/snap_send.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

std::string SignalHandler::_token;
volatile sig_atomic_t SignalHandler::_stopRequested = 0;

namespace {

constexpr int kStoppedExit = 250;
// A fatal signal may land inside the allocator; the clean-up it runs must
// not be able to hang the worker for good.
constexpr unsigned kFatalCleanupSeconds = 5;

// Without SA_RESTART in flags a blocked read or write returns.
void install(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

void recordStopped(bool removeToken) {
    if (SignalHandler::_token.empty()) {
        return;
    }
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, SignalHandler::_token)) {
        return;
    }
    if (!status.setStatus(3, 0)) {
        syslog(LOG_DEBUG, "%s:%d Failed to set sync status as stopped", "signal_handler", __LINE__);
    }
    // The worker ends here: a later stop must not signal whatever process
    // the kernel gives its pid next.
    status.setPid(-1);
    if (removeToken && !RecvToken::removeRecvTokenAttr(SignalHandler::_token)) {
        syslog(LOG_DEBUG, "%s:%d Failed to remove token:(%s), err:(%d)", "signal_handler", __LINE__,
               tokenForLog(SignalHandler::_token).c_str(), errno);
    }
}

}  // namespace

void SignalHandler::handleSnapSend(int sig) {
    switch (sig) {
        case SIGUSR1:
            SnapSender::gblStopped = 1;
            break;
        case SIGTERM:
            SnapSender::gblPaused = 1;
            break;
        default:
            break;
    }
}

void SignalHandler::handleSnapExport(int sig) {
    if (sig == SIGTERM) {
        _stopRequested = 1;
    }
}

void SignalHandler::handleSnapImport(int sig) {
    switch (sig) {
        case SIGTERM:
        case SIGXFSZ:
            _stopRequested = 1;
            break;
        case SIGSEGV:
        case SIGSYS:
            // Returning would only fault again: record the stop here.
            alarm(kFatalCleanupSeconds);
            endSnapImportStopped();
        default:
            break;
    }
}

void SignalHandler::handleSnapDiffCalulate(int sig) {
    if (sig == SIGTERM) {
        _stopRequested = 1;
    }
}

void SignalHandler::installSnapSend(const std::string &token) {
    _token = token;
    // A send writes whole blocks: an interrupted write or read simply goes
    // on, and the flags are looked at between blocks.
    for (int sig : {SIGUSR1, SIGTERM}) install(sig, handleSnapSend, SA_RESTART);
    // A connection that broke fails its write (EPIPE): the send ends naming
    // the lost link, not as a pause nobody asked for.
    signal(SIGPIPE, SIG_IGN);
}

void SignalHandler::installSnapExport(const std::string &token) {
    _token = token;
    install(SIGTERM, handleSnapExport);
}

void SignalHandler::installSnapImport(const std::string &token) {
    _token = token;
    install(SIGTERM, handleSnapImport);
    install(SIGSEGV, handleSnapImport);
    install(SIGSYS, handleSnapImport);
    install(SIGXFSZ, handleSnapImport);
    signal(SIGPIPE, SIG_IGN);
}

void SignalHandler::installSnapDiffCalculate(const std::string &taskId) {
    _token = taskId;
    install(SIGTERM, handleSnapDiffCalulate);
}

bool SignalHandler::isStopRequested() { return _stopRequested != 0; }

void SignalHandler::endSnapExportStopped() {
    recordStopped(false);
    _exit(kStoppedExit);
}

void SignalHandler::endSnapImportStopped() {
    recordStopped(true);
    _exit(kStoppedExit);
}

void SignalHandler::endSnapDiffCalculateStopped() {
    ENGINE_PLOG_AS(LOG_DEBUG, "handleSnapDiffCalulate", "SnapDiffCalculator got signal %d",
                   SIGTERM);
    SnapDiffCalculator task(_token);
    task.SetErr(ERR::ERR_SNAP_DIFF_STOPPED);
    task.SetProcess(false);
    _exit(kStoppedExit);
}

}  // namespace KestBtrfsReplica
