#include "exportfile/records/cmd_btrfs_stream_data.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "exportfile/concurrent_digest.h"
#include "exportfile/core.h"
#include "exportfile/file_output_child.h"
#include "exportfile/helpers.h"
#include "exportfile/log.h"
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
// Import pieces: the digest's own, as large as a pipe may be made without
// privileges beyond ours.
constexpr size_t kImportPiece = ConcurrentDigest::kPieceSize;
// What a stopped copy returns; the run turns it into state 3 and exit 250.
constexpr int kStopped = 250;

time_t nowSeconds() { return time(nullptr); }

bool readAt(int fd, unsigned char *data, size_t n, uint64_t offset) {
    while (n > 0) {
        ssize_t got = pread64(fd, data, n, static_cast<off64_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// A write interrupted by a stop gives up; other interruptions go on.
bool writeAll(int fd, const unsigned char *data, size_t n) {
    while (n > 0) {
        if (SignalHandler::isStopRequested()) return false;
        ssize_t put = write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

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
    FileOutputChild send;
    if (!send.start(kBtrfsTool, args.argv(), fd)) {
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

int SnapImportExportCmdBtrfsStreamData::watchSend(FileOutputChild &send, int fd, off64_t start,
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
            if (WLIBCFileExist(_instance._filePath.c_str()) != 1) {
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
    const char *argv[] = {kBtrfsTool, "receive", "-e", arg.recvDir.c_str(), nullptr};
    FILE *receive = WLIBCPopenv(kBtrfsTool, "w", const_cast<char *const *>(argv));
    if (receive == nullptr) {
        SNAP_IE_LOG("Failed to open btrfs receive with params.[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 13;
    }
    int ret = feedReceive(receive, status, dataSize);
    int wait = WLIBCPclose(receive);
    if (ret == kStopped) {
        return ret;
    }
    if (wait == -1) {
        SNAP_IE_LOG("Failed to WLIBCPclose");
        SNAP_IE_LOG("Failed to btrfs receive, ret: %d", -1);
        return 13;
    }
    // A receive killed by a signal did not finish its subvolume.
    if (!WIFEXITED(wait)) {
        SNAP_IE_LOG("Failed to btrfs receive, ret: %d", wait);
        return 13;
    }
    int code = WEXITSTATUS(wait);
    if (code == 0) {
        return ret;
    }
    if (code == 28) {
        return 21;
    }
    SNAP_IE_LOG("Failed to btrfs receive, ret: %d", code);
    return 13;
}

int SnapImportExportCmdBtrfsStreamData::feedReceive(FILE *receive, SyncStatus &status,
                                                    uint64_t dataSize) {
    FILE *in = file();
    if (in == nullptr) {
        return 13;
    }
    off64_t start = ftello64(in);
    if (start < 0) {
        SNAP_IE_LOG("Failed to read data from input file, errno: %d, strerr: %s", errno,
                    strerror(errno));
        return 13;
    }
    // The pieces go to the pipe unbuffered; a larger pipe lets the receive
    // run ahead while the digest works on what was written.
    int inFd = fileno(in);
    int outFd = fileno(receive);
    fcntl(outFd, F_SETPIPE_SZ, static_cast<int>(kImportPiece));
    ConcurrentDigest &digest = _instance._digest;
    time_t last = nowSeconds();
    bool first = true;
    int ret = 0;
    while (_size < dataSize) {
        if (SignalHandler::isStopRequested()) {
            ret = kStopped;
            break;
        }
        size_t n =
            dataSize - _size < kImportPiece ? static_cast<size_t>(dataSize - _size) : kImportPiece;
        uint64_t at = static_cast<uint64_t>(start) + _size;
        ConcurrentDigest::Piece piece = digest.take();
        if (!piece) {
            ret = SignalHandler::isStopRequested() ? kStopped : 13;
            break;
        }
        if (!readAt(inFd, piece.data(), n, at)) {
            SNAP_IE_LOG("Failed to read data from input file, errno: %d, strerr: %s", errno,
                        strerror(errno));
            ret = 13;
            break;
        }
        if (!writeAll(outFd, piece.data(), n)) {
            if (SignalHandler::isStopRequested()) {
                ret = kStopped;
                break;
            }
            SNAP_IE_LOG("Failed to write data to btrfs receive, errno: %d, strerr: %s", errno,
                        strerror(errno));
            ret = 13;
            break;
        }
        // Digested on the digest's thread: this one reads the next piece
        // meanwhile, and the receive works on this one.
        if (!digest.feed(std::move(piece), at, n)) {
            ret = SignalHandler::isStopRequested() ? kStopped : 13;
            break;
        }
        _size += n;
        time_t now = nowSeconds();
        if (first || _size == dataSize || now > last) {
            first = false;
            if (!status.setSyncedSize(static_cast<uint64_t>(start) + _size)) {
                SNAP_IE_LOG("Failed set synced size)");
            }
            last = now;
        }
    }
    // The records after this one are read through the stream again.
    if (fseeko64(in, start + static_cast<off64_t>(_size), SEEK_SET) != 0 && ret == 0) {
        ret = 13;
    }
    return ret;
}

}  // namespace KestBtrfsReplica
