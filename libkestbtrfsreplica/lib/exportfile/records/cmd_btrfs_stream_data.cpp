#include "exportfile/records/cmd_btrfs_stream_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "exportfile/core.h"
#include "exportfile/file_stream_child.h"
#include "exportfile/helpers.h"
#include "exportfile/log.h"
#include "exportfile/running_digest.h"
#include "kestbtrfsreplica/sync_status.h"
#include "send/signal_handler.h"
#include "state/arg_vector.h"
#include "state/engine_paths.h"

namespace KestBtrfsReplica {

const char *const SnapImportExportCmdBtrfsStreamData::kBtrfsTool = EnginePaths::kBtrfs;

namespace {

// How often a running send is looked at: progress, a stop and the output
// file's presence are checked between looks.
constexpr int kWatchMs = 200;
// How much of the stream is digested between looks at the receive.
constexpr uint64_t kDigestStep = 4 << 20;
// What a stopped copy returns; the run turns it into state 3 and exit 250.
constexpr int kStopped = 250;

time_t nowSeconds() { return time(nullptr); }

// A descriptor of this process's own, closed with its scope.
struct Description {
    explicit Description(int f) : fd(f) {}
    ~Description() {
        if (fd >= 0) close(fd);
    }
    Description(const Description &) = delete;
    Description &operator=(const Description &) = delete;
    int fd;
};

bool isFullVolume(int err) { return err == ENOSPC || err == EDQUOT; }

// Whether the send's complaint names a full file system (its error number
// or its text).
bool sendFoundFullVolume(const std::string &errorText) {
    for (int err : {ENOSPC, EDQUOT}) {
        if (errorText.find(strerror(err)) != std::string::npos ||
            errorText.find("-" + std::to_string(err) + ":") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool SnapImportExportCmdBtrfsStreamData::popArg(CmdBtrfsStreamArg &arg, SyncStatus &status) {
    if (!takeNextArg(_instance._btrfsStreamDataQueue, arg)) return false;
    return SyncStatus::initSyncStatus(status, arg.token);
}

int SnapImportExportCmdBtrfsStreamData::doExport(uint64_t &written) {
    CmdBtrfsStreamArg arg;
    SyncStatus status;
    if (!popArg(arg, status)) {
        return 13;
    }
    _size = 0;
    uint64_t synced = 0;
    uint64_t total = 0;
    bool haveProgress = status.getProgress(synced, total);

    // The send writes straight into the file at the stream's place, as into
    // a file of its own: the stream is copied once, by the kernel.
    FILE *out = file();
    if (out == nullptr) {
        return 13;
    }
    int fd = fileno(out);
    off64_t start = ftello64(out);
    if (fflush(out) != 0 || start < 0 || lseek64(fd, start, SEEK_SET) != start) {
        int err = errno;
        SNAP_IE_LOG("Failed to write snap data stream to pFile, errno: %d", err);
        return isFullVolume(err) ? 21 : 13;
    }
    ArgVector args = {kBtrfsTool, "send", "-e"};
    args.addParentAndClones(arg.parentPath, arg.cloneSrcPaths);
    args.add(arg.snapPath);
    FileStreamChild send;
    if (!send.start(kBtrfsTool, args.argv(), -1, fd)) {
        WLIBCErrSetEx(0x0B00, "snap_import_export_decorator", __LINE__);
        SNAP_IE_LOG("Failed to open btrfs send with params.[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 13;
    }
    int ret = watchSend(send, fd, start, status, haveProgress, synced);
    if (ret != 0) {
        send.stop();
        return ret;
    }
    off64_t end = lseek64(fd, 0, SEEK_CUR);
    if (end < start || fseeko64(out, end, SEEK_SET) != 0) {
        SNAP_IE_LOG("Failed to write snap data stream to pFile, errno: %d", errno);
        return 13;
    }
    int wait = send.status();
    if (wait != 0) {
        // The send reports a full file system only on its standard error.
        if (sendFoundFullVolume(send.errorText())) {
            SNAP_IE_LOG("Failed to write snap data stream to pFile, errno: %d", ENOSPC);
            return 21;
        }
        SNAP_IE_LOG("Failed to btrfs send");
        return 13;
    }
    _size = static_cast<uint64_t>(end - start);
    written = _size;
    return 0;
}

int SnapImportExportCmdBtrfsStreamData::watchSend(FileStreamChild &send, int fd, off64_t start,
                                                  SyncStatus &status, bool haveProgress,
                                                  uint64_t synced) {
    time_t last = nowSeconds();
    bool first = true;
    for (;;) {
        bool ended = send.wait(kWatchMs);
        if (SignalHandler::isStopRequested()) {
            return kStopped;
        }
        off64_t at = lseek64(fd, 0, SEEK_CUR);
        uint64_t sent = at > start ? static_cast<uint64_t>(at - start) : 0;
        time_t now = nowSeconds();
        if (sent > 0 && (first || now > last)) {
            first = false;
            if (haveProgress && !status.setSyncedSize(synced + sent)) {
                SNAP_IE_LOG("Failed set synced size)");
            }
            // The file being written was deleted (no name holds it now);
            // asked of the descriptor, never of a path another user may
            // have changed meanwhile.
            struct stat64 st;
            if (fstat64(fd, &st) == 0 && st.st_nlink == 0) {
                return 34;
            }
            last = now;
        }
        if (ended) {
            return 0;
        }
    }
}

int SnapImportExportCmdBtrfsStreamData::doImport(uint64_t dataSize) {
    CmdBtrfsStreamArg arg;
    SyncStatus status;
    if (!popArg(arg, status)) {
        return 13;
    }
    _size = 0;
    FILE *in = file();
    if (in == nullptr) {
        return 13;
    }
    // The receive reads the stream straight from the file through a
    // description of its own (the same file, whatever its name points to
    // now), whose offset shows how far it got; no byte of the stream passes
    // through this process, which digests the same range meanwhile.
    off64_t start = ftello64(in);
    Description own(
        open(("/proc/self/fd/" + std::to_string(fileno(in))).c_str(), O_RDONLY | O_CLOEXEC));
    if (start < 0 || own.fd < 0 || lseek64(own.fd, start, SEEK_SET) != start) {
        SNAP_IE_LOG("Failed to read data from input file, errno: %d, strerr: %s", errno,
                    strerror(errno));
        return 13;
    }
    const char *argv[] = {kBtrfsTool, "receive", "-e", arg.recvDir.c_str(), nullptr};
    FileStreamChild receive;
    if (!receive.start(kBtrfsTool, const_cast<char *const *>(argv), own.fd, -1)) {
        WLIBCErrSetEx(0x0B00, "snap_import_export_decorator", __LINE__);
        SNAP_IE_LOG("Failed to open btrfs receive with params.[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 13;
    }
    uint64_t from = static_cast<uint64_t>(start);
    int ret = watchReceive(receive, own.fd, from, from + dataSize, status);
    if (ret != 0) {
        receive.stop();
        return ret;
    }
    // The records after this one are read through the stream again.
    if (fseeko64(in, start + static_cast<off64_t>(dataSize), SEEK_SET) != 0) {
        return 13;
    }
    _size = dataSize;
    int wait = receive.status();
    // A receive killed by a signal did not finish its subvolume.
    if (!WIFEXITED(wait)) {
        SNAP_IE_LOG("Failed to btrfs receive, ret: %d", wait);
        return 13;
    }
    int code = WEXITSTATUS(wait);
    if (code == 0) {
        return 0;
    }
    if (code == 28) {
        return 21;
    }
    SNAP_IE_LOG("Failed to btrfs receive, ret: %d", code);
    return 13;
}

int SnapImportExportCmdBtrfsStreamData::watchReceive(FileStreamChild &receive, int fd,
                                                     uint64_t from, uint64_t to,
                                                     SyncStatus &status) {
    RunningDigest &digest = _instance._digest;
    auto digesting = [&] { return digest.active() && digest.next() < std::min(to, digest.end()); };
    time_t last = nowSeconds();
    bool first = true;
    bool ended = false;
    for (;;) {
        if (SignalHandler::isStopRequested()) {
            return kStopped;
        }
        // The digest goes on after a failed receive: the file is still told
        // apart from a damaged one.
        if (digesting()) {
            if (!digest.advance(std::min(to, digest.next() + kDigestStep))) {
                return SignalHandler::isStopRequested() ? kStopped : 13;
            }
            ended = ended || receive.wait(0);
        } else {
            ended = ended || receive.wait(kWatchMs);
        }
        bool done = ended && !digesting();
        // Progress: what both the receive and the digest are past.
        off64_t at = lseek64(fd, 0, SEEK_CUR);
        uint64_t past = done     ? to
                        : at > 0 ? std::min<uint64_t>(static_cast<uint64_t>(at), to)
                                 : from;
        if (digest.active()) {
            past = std::min(past, std::max(digest.next(), from));
        }
        time_t now = nowSeconds();
        if (past > from && (first || done || now > last)) {
            first = false;
            if (!status.setSyncedSize(past)) {
                SNAP_IE_LOG("Failed set synced size)");
            }
            last = now;
        }
        if (done) {
            return 0;
        }
    }
}

}  // namespace KestBtrfsReplica
