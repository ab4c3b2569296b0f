/*
 * Runs one export from start to end and records its course in the status kept under the token.
 * exportSnap checks the arguments, beforeExportSnap records pid and sizes, and doExportSnap builds
 * the record tree, lets it write the file and commits or discards the output. Control from outside
 * goes through the same status: stopExport finds the worker's pid there and signals it, and the
 * worker notices the stop request once its copy has returned. Files handed over with setFiles must
 * arrive before exportSnap, which otherwise resolves the paths itself.
 */
#include "exportfile/snap_export.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "exportfile/core.h"
#include "exportfile/factory.h"
#include "exportfile/instance.h"
#include "exportfile/log.h"
#include "kestbtrfsreplica/utils.h"
#include "send/signal_handler.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "state/process_identity.h"
#include "state/transfer_failure.h"

#define SNAP_EXPORT_LOG(fmt, ...) SNAP_IE_LOG_AS("snap_export", fmt, ##__VA_ARGS__)

namespace KestBtrfsReplica {

namespace {

enum { kStateStandBy = 0, kStateProcess = 1, kStateFail = 2, kStateStop = 3, kStateFinish = 5 };

}  // namespace

SnapExport::SnapExport() = default;
SnapExport::~SnapExport() = default;

// The caller owns the factory; doExportSnap puts it into a unique_ptr. A subclass can override
// this to supply other record trees.
SnapImportExportFactory *SnapExport::getImportExoprtFactory() {
    return new SnapImportExportFactory();
}

int SnapExport::prepareToExport(std::string token) {
    if (!Utils::initSendStatus(token)) {
        SNAP_EXPORT_LOG("Failed to set init status");
        return 24;
    }
    return 0;
}

// Returns 0 on success, 16 when the subvolumes are not valid and 18 when the preparation fails.
// Empty arguments or a status that cannot be set up give 1, and otherwise the code of doExportSnap
// is passed on. The same code goes into the status, so a caller that sees the token alone learns
// it too.
int SnapExport::exportSnap(std::string token, std::vector<std::string> snapshots,
                           std::vector<std::string> cloneSources, std::string parent,
                           std::string metaFile, std::string outputPath) {
    // Why this run fails is told beside its code.
    noteFirstFailure();
    int result = 1;
    if (outputPath.empty() || snapshots.empty() || token.empty()) {
        // nothing is touched
    } else if (!Utils::isValidSubvols(snapshots, parent, cloneSources)) {
        result = 16;
    } else if (!SyncStatus::initSyncStatus(_status, token)) {
        // the status file stays as it is
    } else if (!_status.setStatus(kStateStandBy, 0)) {
        SNAP_EXPORT_LOG("Faild to set stanby");
    } else {
        // Comes before beforeExportSnap, which publishes the pid: once stopExport can find this
        // process, the handler for its signal is already in place.
        SignalHandler::installSnapExport(token);
        if (!beforeExportSnap(token, snapshots, parent, cloneSources)) {
            result = 18;
        } else {
            result = doExportSnap(token, snapshots, cloneSources, parent, metaFile, outputPath);
            if (result != 0) {
                SNAP_EXPORT_LOG("Failed to export snaps, token: %s, retval: %d",
                                tokenForLog(token).c_str(), result);
            }
        }
        // A stop that reached the worker ends it here, whatever the copy did.
        if (SignalHandler::isStopRequested()) {
            SignalHandler::endSnapExportStopped();
        }
        // The worker is done: a later stop must not signal whatever
        // process inherits its pid.
        _status.setPid(-1);
    }
    if (!(result == 0 ? _status.setFinished()
                      : _status.setFailed(result, TransferFailure::causeOf(result)))) {
        SNAP_EXPORT_LOG("Faild to set status");
    }
    return result;
}

bool SnapExport::beforeExportSnap(std::string, std::vector<std::string> snapshots,
                                  std::string parent, std::vector<std::string> cloneSources) {
    // The pid is stored before the size is estimated, so the worker can already be stopped during
    // the estimate. The state changes to processing as the last step, when the total is known.
    if (!_status.setPid(getpid())) {
        SNAP_EXPORT_LOG("Failed to setPid");
        return false;
    }
    if (!_status.setSyncedSize(0)) {
        SNAP_EXPORT_LOG("Failed to setSyncedSize");
        return false;
    }
    // Clears the total until the estimate is there. The cast selects the integer overload, because
    // a bare 0 is also a null pointer constant and the other overload takes a FILE pointer.
    if (!_status.setTotalSize(static_cast<uint64_t>(0))) {
        SNAP_EXPORT_LOG("Failed to setTotalSize");
        return false;
    }
    uint64_t total = 0;
    FILE *estimate = nullptr;
    bool ok = SyncStatus::getTotalSize(snapshots, parent, cloneSources, total, estimate);
    if (!ok) {
        SNAP_EXPORT_LOG("Failed to get total size");
    } else if (!_status.setTotalSize(estimate)) {
        SNAP_EXPORT_LOG("Failed to setTotalSize by file stream");
        ok = false;
    } else if (!_status.setStatus(kStateProcess, 0)) {
        SNAP_EXPORT_LOG("Failed to setStatus");
        ok = false;
    }
    // Reached after a failure as well, so a stream that was opened gets closed whichever step went
    // wrong.
    if (estimate != nullptr) {
        WLIBCPclose(estimate);
    }
    return ok;
}

int SnapExport::doExportSnap(std::string token, std::vector<std::string> snapshots,
                             std::vector<std::string> cloneSources, std::string parent,
                             std::string metaFile, std::string outputPath) {
    // Declared before the tree, which is built on it: locals are destroyed in reverse order, so
    // the tree goes first and does not outlive its instance.
    SnapImportExportInstance instance(outputPath, "wb+");
    std::unique_ptr<SnapImportExportFactory> factory(getImportExoprtFactory());
    std::unique_ptr<SnapImportExportCmdBase> tree(factory->GetDefaultSnapExport(instance));
    int result = 0;
    const bool resolved = resolveFiles(outputPath, metaFile);
    if (resolved) {
        // The instance has to know its resolved files before OpenFile is called.
        instance.SetOutput(_output, token);
        instance.SetMetaFile(_metaFile);
    }
    if (!resolved || !instance.OpenFile()) {
        SNAP_EXPORT_LOG("Failed to open file, path: %s", outputPath.c_str());
        result = 1;
    } else {
        CmdSnapshotArg top;
        top.token = token;
        top.snapPaths = snapshots;
        top.cloneSrcPaths = cloneSources;
        top.parentPath = parent;
        top.metaFilePath = metaFile;
        // The tree's Export takes no arguments that describe the job. What to export waits in this
        // queue, which therefore has to be filled before Export runs.
        instance._snapshotManageQueue.push_back(top);
        uint64_t written = 0;
        result = tree->Export(written);
        if (result != 0) {
            SNAP_EXPORT_LOG("Failed to export snaps, token: %s, retval: %d",
                            tokenForLog(token).c_str(), result);
        }
    }
    // The outermost header and the digest are the last bytes written: a
    // close whose flush fails leaves a broken file, which is no success.
    if (!instance.CloseFile() && result == 0) {
        // Kept at once, since the logging that follows may change errno.
        int err = errno;
        SNAP_EXPORT_LOG("Failed to close output file [%s], errno: %d", outputPath.c_str(), err);
        // A full disk or an exhausted quota may show up as late as the flush, and gets 21 so that
        // it can be told from other close errors, which get 13. An earlier failure keeps its own
        // code, because this branch is entered with result 0 alone.
        result = err == ENOSPC || err == EDQUOT ? 21 : 13;
    }
    // Only a whole export takes the output's name; whatever else was
    // written goes, and a file that stood at that name stays as it was.
    if (result == 0 && !instance.CommitOutput()) {
        SNAP_EXPORT_LOG("Failed to name output file [%s], errno: %d", outputPath.c_str(), errno);
        result = 13;
    }
    // Covers every failure above, including files that could not be resolved or opened.
    if (result != 0) instance.DiscardOutput();
    return result;
}

// Takes over both references. A null one is resolved from its path later, in resolveFiles.
void SnapExport::setFiles(TransferFileRef output, TransferFileRef metaFile) {
    _output = std::move(output);
    _metaFile = std::move(metaFile);
}

bool SnapExport::resolveFiles(const std::string &outputPath, const std::string &metaFile) {
    TransferRefusal why;
    // A file that was handed over is kept, and a path is resolved just for the one that is
    // missing. Both calls report into the same refusal, so the single check below catches either.
    // An empty metaFile is not resolved and the export then runs without a metadata file.
    if (!_output) _output = TransferFile::Resolve(outputPath, TransferAccess::Write, &why);
    if (_output && !metaFile.empty() && !_metaFile)
        _metaFile = TransferFile::Resolve(metaFile, TransferAccess::Read, &why);
    if (why.kind != TransferRefusal::None) {
        SNAP_EXPORT_LOG("Failed to open file, path: %s: %s", outputPath.c_str(),
                        why.words().c_str());
        return false;
    }
    // The files given are the ones named here, or the run is refused.
    if (_output->path() != outputPath || _output->access() != TransferAccess::Write ||
        (_metaFile &&
         (_metaFile->path() != metaFile || _metaFile->access() != TransferAccess::Read))) {
        SNAP_EXPORT_LOG("Failed to open file, path: %s: not the file resolved for this export",
                        outputPath.c_str());
        return false;
    }
    return true;
}

int SnapExport::stopExport(std::string token) {
    SyncStatus status;
    if (token.empty() || !SyncStatus::initSyncStatus(status, token)) {
        return 1;
    }
    int pid = -1;
    if (!status.getPid(pid)) {
        SNAP_EXPORT_LOG("Failed to get pid. token (%s).", tokenForLog(token).c_str());
        // Tells a status without a readable pid apart from the other failures, which return 1.
        return 3;
    }
    // Only a worker's own pid is signalled: never a process group (0 or a
    // negative value), never init, and never a later process that was given
    // the pid of a worker that died without recording its end.
    if (ProcessIdentity::isRecordedProcess(pid, EnginePaths::statusFileOf(token)) &&
        kill(pid, SIGTERM) != 0) {
        SNAP_EXPORT_LOG("failed to send signal to [%d], err=%s", pid, strerror(errno));
        return 1;
    }
    // Recorded also when no process was signalled, so a transfer whose worker has already died
    // still ends as stopped. If the signal could not be sent, the function has returned above and
    // the state is unchanged.
    if (!status.setStatus(kStateStop, 0)) {
        SNAP_EXPORT_LOG("Failed to setStatus");
        return 1;
    }
    return 0;
}

// Records a failure on behalf of a worker and sends no signal, so a worker that is still running
// is not ended by this call.
int SnapExport::stopExportWithErr(std::string token, int err) {
    SyncStatus status;
    if (token.empty() || !SyncStatus::initSyncStatus(status, token)) {
        return 1;
    }
    if (!status.setStatus(kStateFail, err)) {
        SNAP_EXPORT_LOG("Failed to setStatus");
        return 1;
    }
    return 0;
}

}  // namespace KestBtrfsReplica
