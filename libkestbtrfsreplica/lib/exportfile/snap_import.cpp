/*
 * Imports an export file into a destination directory, or lists the snapshot names in it, by
 * building a record tree that fits the file's first header. prepareToImport checks the space and
 * sets up the status, and importSnap then runs the import in the worker. doImportSnap receives
 * into a hidden holding directory and moves the snapshots to the destination when the digest
 * allows it. The resolved input is kept in the object, so preparation and import on the same
 * object use the same file.
 */
#include "exportfile/snap_import.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "exportfile/factory.h"
#include "exportfile/import_hold.h"
#include "exportfile/instance.h"
#include "exportfile/log.h"
#include "kestbtrfsreplica/receive_token.h"
#include "send/signal_handler.h"
#include "state/engine_log.h"
#include "state/transfer_failure.h"

#define SNAP_IMPORT_LOG(fmt, ...) SNAP_IE_LOG_AS("snap_import", fmt, ##__VA_ARGS__)

namespace KestBtrfsReplica {

namespace {

enum { kStateStandBy = 0, kStateProcess = 1, kStateFail = 2, kStateFinish = 5 };

// Selects the tree that openTree asks the factory for: one that receives the snapshots, or one
// that just collects their names.
enum class TreeKind { kImport, kNamesOnly };

// Opens the run's file, reads its first header and builds the tree for it.
// 0 with the tree and header, or 1 (logged).
int openTree(SnapImportExportInstance &instance, SnapImportExportFactory &factory, TreeKind kind,
             const CmdSnapshotArg &top, std::unique_ptr<SnapImportExportCmdBase> &tree,
             CMDExportHeader &header) {
    if (!instance.OpenFile()) {
        SNAP_IMPORT_LOG("Failed to open file, path: %s", instance._filePath.c_str());
        return 1;
    }
    instance._snapshotManageQueue.push_back(top);
    // This consumes the header from the file, so it is handed back to the caller, who passes it to
    // the tree's Import instead of reading it again.
    if (!instance.ReadTopHeader(header, "snap_import")) {
        return 1;
    }
    // The type of the first record decides which tree is built, so files with different outermost
    // records can be read by the same code.
    tree.reset(kind == TreeKind::kImport
                   ? factory.GetDefaultSnapImport(instance, static_cast<int>(header.type))
                   : factory.GetDefaultSnapImportGetSnapshotNames(instance,
                                                                  static_cast<int>(header.type)));
    if (!tree) {
        // Nothing of a file that is no export file reaches the log.
        SNAP_IMPORT_LOG("Failed to Unknown cmd");
        return 1;
    }
    return 0;
}

// Appends to what names already holds. The clear is needed because moved-from strings would
// otherwise stay behind as entries of unspecified content.
void moveNames(SnapImportExportInstance &instance, std::vector<std::string> &names) {
    for (std::string &name : instance._importedSnapNames) {
        names.push_back(std::move(name));
    }
    instance._importedSnapNames.clear();
}

}  // namespace

SnapImport::SnapImport() = default;
SnapImport::~SnapImport() = default;

// Has to be called before the methods that read the file; a null reference means that the path is
// resolved on first use.
void SnapImport::setFiles(TransferFileRef input, TransferFileRef metaFile) {
    _input = std::move(input);
    _metaFile = std::move(metaFile);
}

TransferFileRef SnapImport::inputFor(const std::string &inputFile) {
    TransferRefusal why;
    // Resolved once and kept: later calls with the same path get the same file, while a call with
    // another path is refused by the comparison below.
    if (!_input) _input = TransferFile::Resolve(inputFile, TransferAccess::Read, &why);
    if (!_input) {
        SNAP_IMPORT_LOG("Failed to open file, path: %s: %s", inputFile.c_str(),
                        why.words().c_str());
        return nullptr;
    }
    // The file given is the one named here, or the run is refused.
    if (_input->path() != inputFile || _input->access() != TransferAccess::Read) {
        SNAP_IMPORT_LOG("Failed to open file, path: %s: not the file resolved for this import",
                        inputFile.c_str());
        return nullptr;
    }
    return _input;
}

// Having no metadata file is a valid outcome, so success is the return value and the file comes
// back separately. An empty path with no file given yields true and a null file.
bool SnapImport::metaFileFor(const std::string &metaFile, TransferFileRef &file) {
    TransferRefusal why;
    if (!_metaFile && !metaFile.empty())
        _metaFile = TransferFile::Resolve(metaFile, TransferAccess::Write, &why);
    if (!metaFile.empty() && !_metaFile) {
        SNAP_IMPORT_LOG("Failed to open metadata file, path: %s: %s", metaFile.c_str(),
                        why.words().c_str());
        return false;
    }
    if (_metaFile &&
        (_metaFile->path() != metaFile || _metaFile->access() != TransferAccess::Write)) {
        SNAP_IMPORT_LOG(
            "Failed to open metadata file, path: %s: not the file resolved for this "
            "import",
            metaFile.c_str());
        return false;
    }
    file = _metaFile;
    return true;
}

// The caller takes ownership; both users here hold the factory in a unique_ptr.
SnapImportExportFactory *SnapImport::getImportExoprtFactory() {
    return new SnapImportExportFactory();
}

// Returns 14 for an empty argument, 21 when the destination has too little space and 1 for other
// failures. The checks come before the status is touched, so a refused import leaves it alone.
int SnapImport::prepareToImport(std::string token, std::string inputFile, std::string destination) {
    if (token.empty() || inputFile.empty() || destination.empty()) {
        return 14;
    }
    const TransferFileRef input = inputFor(inputFile);
    struct stat64 st;
    // The size is taken from the resolved descriptor and not by path, so it belongs to the very
    // file that will be read.
    if (!input || fstat64(input->fd(), &st) != 0 || st.st_size < 0) {
        SNAP_IMPORT_LOG("Failed to get input file [%s] size, err: %s ", inputFile.c_str(),
                        strerror(errno));
        return 1;
    }
    struct statfs64 fs;
    if (statfs64(destination.c_str(), &fs) != 0) {
        SNAP_IMPORT_LOG("Failed to statfs %s, errno=%s", destination.c_str(), strerror(errno));
        return 1;
    }
    // f_bavail counts the blocks open to unprivileged users, without the reserved ones. With
    // blocks of 4096 bytes and 1000 of them available, 4096000 bytes are free: a file of exactly
    // that size passes and one byte more gives 21.
    int64_t freeBytes = static_cast<int64_t>(fs.f_bsize) * static_cast<int64_t>(fs.f_bavail);
    if (freeBytes < st.st_size) {
        SNAP_IMPORT_LOG("Failed to import to  [%s], volume space not enough ", destination.c_str());
        return 21;
    }
    if (!SyncStatus::initSyncStatus(_status, token)) {
        return 1;
    }
    if (!_status.setStatus(kStateStandBy, 0)) {
        SNAP_IMPORT_LOG("Failed to setStatus for token(%s)", tokenForLog(token).c_str());
        return 1;
    }
    if (!_status.setSyncedSize(0)) {
        SNAP_IMPORT_LOG("Failed to setSynced and setSyncedSize for token(%s)",
                        tokenForLog(token).c_str());
        return 1;
    }
    // Progress is measured against the size of the whole export file. The cast cannot wrap, since
    // a negative size was refused above.
    if (!_status.setTotalSize(static_cast<uint64_t>(st.st_size))) {
        SNAP_IMPORT_LOG("Failed to setSynced and setTotalSize for token(%s)",
                        tokenForLog(token).c_str());
        return 1;
    }
    return 0;
}

// Works without a token and leaves the status alone. Names are added on success only, so after a
// failure the caller's list is as it was.
int SnapImport::getImportFileSnapshotNames(std::vector<std::string> &names, std::string inputFile) {
    SnapImportExportInstance instance(inputFile, "rb");
    std::unique_ptr<SnapImportExportFactory> factory(getImportExoprtFactory());
    std::unique_ptr<SnapImportExportCmdBase> tree;
    CMDExportHeader header;
    const TransferFileRef input = inputFor(inputFile);
    if (!input) return 1;
    instance.SetInput(input);
    // The argument is empty because nothing is received here, so the tree needs no token or
    // directory.
    int result = openTree(instance, *factory, TreeKind::kNamesOnly, CmdSnapshotArg{}, tree, header);
    if (result == 0) {
        result = tree->Import(header);
        if (result != 0) {
            SNAP_IMPORT_LOG("Failed to get snapshot names from input file : %s", inputFile.c_str());
        } else {
            moveNames(instance, names);
        }
    }
    instance.CloseFile();
    return result;
}

// Returns 0 on success, 1 for empty arguments or a status that cannot be set up, 18 when
// beforeImportSnap fails, and otherwise the code of doImportSnap. names may be filled even when
// the result is not 0.
int SnapImport::importSnap(std::string token, std::string destination, std::string snapshotDir,
                           std::string inputFile, std::string metaFile,
                           std::vector<std::string> &names) {
    // Why this run fails is told beside its code.
    noteFirstFailure();
    int result = 1;
    if (inputFile.empty() || destination.empty() || token.empty()) {
        SNAP_IMPORT_LOG("Bad parameters");
    } else if (SyncStatus::initSyncStatus(_status, token)) {
        // Installed before beforeImportSnap stores the pid, so that the handler is in place by the
        // time others can find this process.
        SignalHandler::installSnapImport(token);
        if (!beforeImportSnap(token)) {
            SNAP_IMPORT_LOG("Failed to do before importSnap. token: %s",
                            tokenForLog(token).c_str());
            result = 18;
        } else {
            result = doImportSnap(token, destination, snapshotDir, inputFile, metaFile, names);
            if (result != 0) {
                SNAP_IMPORT_LOG("Failed to import snaps, token: %s", tokenForLog(token).c_str());
            }
        }
        if (SignalHandler::isStopRequested()) {
            SignalHandler::endSnapImportStopped();
        }
        // The work is over, and the stored pid may later belong to an unrelated process.
        _status.setPid(-1);
    }
    if (!(result == 0 ? _status.setFinished()
                      : _status.setFailed(result, TransferFailure::causeOf(result)))) {
        SNAP_IMPORT_LOG("Faild to set status");
    }
    // Done after success and failure alike. If it fails, that is logged and the result of the
    // import stands.
    if (!RecvToken::removeRecvTokenAttr(token)) {
        SNAP_IMPORT_LOG("Failed to remove recv token (%s)", tokenForLog(token).c_str());
    }
    return result;
}

// The total size is not set here, as prepareToImport has already stored it from the file's size.
bool SnapImport::beforeImportSnap(std::string token) {
    if (!_status.setPid(getpid())) {
        SNAP_IMPORT_LOG("Failed to setPid");
        return false;
    }
    if (!_status.setSyncedSize(0)) {
        SNAP_IMPORT_LOG("Failed to setSyncedSize");
        return false;
    }
    if (!_status.setStatus(kStateProcess, 0)) {
        SNAP_IMPORT_LOG("Failed to setStatus");
        return false;
    }
    // Locked as the last step, so a failure above leaves the token unlocked.
    if (!RecvToken::setTokenLocked(token, true)) {
        SNAP_IMPORT_LOG("Failed to lock recv token (%s)", tokenForLog(token).c_str());
        return false;
    }
    return true;
}

int SnapImport::doImportSnap(std::string token, std::string destination, std::string snapshotDir,
                             std::string inputFile, std::string metaFile,
                             std::vector<std::string> &names) {
    // Outlives the tree that is built on it, because locals are destroyed in reverse order.
    SnapImportExportInstance instance(inputFile, "rb");
    std::unique_ptr<SnapImportExportFactory> factory(getImportExoprtFactory());
    std::unique_ptr<SnapImportExportCmdBase> tree;
    // The snapshots wait hidden until the whole file has been read.
    ImportHold hold;
    // Stands when the input, the metadata file or the holding directory cannot be had.
    int result = 1;
    const TransferFileRef input = inputFor(inputFile);
    TransferFileRef meta;
    if (input && metaFileFor(metaFile, meta) && hold.open(token, destination)) {
        instance.SetInput(input);
        instance.SetMetaFile(meta);
        CmdSnapshotArg top;
        top.token = token;
        top.metaFilePath = metaFile;
        top.snapDir = snapshotDir;
        // The tree receives into the holding directory, while the instance is told the real
        // destination separately through _finalDir.
        top.recvDir = hold.dir();
        // Set before the tree runs, since the result in _digestCheck is what decides below whether
        // the snapshots are placed.
        instance._verifyWhileReading = true;
        instance._finalDir = destination;
        CMDExportHeader header;
        result = openTree(instance, *factory, TreeKind::kImport, top, tree, header);
        if (result == 0) {
            result = tree->Import(header);
            if (result != 0) {
                SNAP_IMPORT_LOG("Failed to import snaps, token: %s", tokenForLog(token).c_str());
            }
        }
        // A file with a digest is known good only once all of it matched
        // (a stop leaves that unknown); one without a digest never is.
        bool digested = header.type == CMD_DATA_INTEGRITY;
        // Does not look at result: without a digest, snapshots that arrived before a failure are
        // still placed. With a digest, a mismatch or an unfinished check sends them to discard,
        // even if they were received completely.
        if (!digested || instance._digestCheck == DigestCheck::Matched) {
            int placed = hold.place(instance, instance._importedSnapNames);
            if (result == 0 && placed != 0) {
                SNAP_IMPORT_LOG("Failed to place snaps in [%s], token: %s", destination.c_str(),
                                tokenForLog(token).c_str());
                // An error from the import itself came first and keeps its code; a placing error
                // counts only after an import that succeeded.
                result = placed;
            }
        } else {
            hold.discard(instance._importedSnapNames);
        }
    }
    // Also after a failure: the parent learns which snapshots did arrive.
    moveNames(instance, names);
    // The list also holds names that were in the caller's vector before this call. Failing to
    // store it is logged but does not turn the import into a failure.
    if (!_status.setSuccessSnapshots(names)) {
        SNAP_IMPORT_LOG("Failed to set success snapshots, token: %s", tokenForLog(token).c_str());
    }
    // The file was opened for reading, so there is no unwritten data whose loss could change the
    // result.
    instance.CloseFile();
    return result;
}

}  // namespace KestBtrfsReplica
