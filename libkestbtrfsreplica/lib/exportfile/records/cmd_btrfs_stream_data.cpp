#include "exportfile/records/cmd_btrfs_stream_data.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "exportfile/core.h"
#include "exportfile/log.h"
#include "kestbtrfsreplica/sync_status.h"
#include "send/signal_handler.h"

namespace KestBtrfsReplica {

const char *const SnapImportExportCmdBtrfsStreamData::kBtrfsTool = "/sbin/btrfs";

namespace {

// The send stream is binary: it is copied in fixed pieces, never by lines.
// Pieces are large so that the copies cost few system calls; progress and
// the stop and output-file checks still come between pieces.
constexpr size_t kExportPiece = 256 << 10;
constexpr size_t kImportPiece = 64 << 10;
// What a stopped copy returns; the run turns it into state 3 and exit 250.
constexpr int kStopped = 250;

time_t nowSeconds() { return time(nullptr); }

}  // namespace

bool SnapImportExportCmdBtrfsStreamData::popArg(CmdBtrfsStreamArg &arg, SyncStatus &status) {
    if (_instance._btrfsStreamDataQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    arg = _instance._btrfsStreamDataQueue.front();
    _instance._btrfsStreamDataQueue.pop_front();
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

    std::vector<const char *> argv = {kBtrfsTool, "send", "-e"};
    if (!arg.parentPath.empty()) {
        argv.push_back("-p");
        argv.push_back(arg.parentPath.c_str());
    }
    for (const std::string &clone : arg.cloneSrcPaths) {
        argv.push_back("-c");
        argv.push_back(clone.c_str());
    }
    argv.push_back(arg.snapPath.c_str());
    argv.push_back(nullptr);
    FILE *send = WLIBCPopenv(kBtrfsTool, "r", const_cast<char *const *>(argv.data()));
    if (send == nullptr) {
        SNAP_IE_LOG("Failed to open btrfs send with params.[0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 13;
    }
    int ret = copySendOutput(send, status, haveProgress, synced);
    int wait = WLIBCPclose(send);
    if (ret != 0) {
        return ret;
    }
    if (wait == -1) {
        SNAP_IE_LOG("Failed to WLIBCPclose");
        return 13;
    }
    if (wait != 0) {
        SNAP_IE_LOG("Failed to btrfs send");
        return 13;
    }
    written = _size;
    return 0;
}

int SnapImportExportCmdBtrfsStreamData::copySendOutput(FILE *send, SyncStatus &status,
                                                       bool haveProgress, uint64_t synced) {
    FILE *out = file();
    if (out == nullptr) {
        return 13;
    }
    std::vector<char> piece(kExportPiece);
    time_t last = nowSeconds();
    bool first = true;
    for (;;) {
        size_t n = fread(piece.data(), 1, piece.size(), send);
        if (SignalHandler::isStopRequested()) {
            return kStopped;
        }
        if (n == 0) {
            // A read interrupted by a signal other than a stop goes on.
            if (ferror(send) && errno == EINTR) {
                clearerr(send);
                continue;
            }
            return 0;
        }
        if (fwrite(piece.data(), 1, n, out) != n) {
            int err = errno;
            SNAP_IE_LOG("Failed to write snap data stream to pFile, errno: %d", err);
            return err == ENOSPC ? 21 : 13;
        }
        synced += n;
        _size += n;
        time_t now = nowSeconds();
        if (first || now > last) {
            first = false;
            if (haveProgress && !status.setSyncedSize(synced)) {
                SNAP_IE_LOG("Failed set synced size)");
            }
            if (WLIBCFileExist(_instance._filePath.c_str()) != 1) {
                return 34;
            }
            last = now;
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
    std::vector<char> piece(kImportPiece);
    time_t last = nowSeconds();
    bool first = true;
    while (_size < dataSize) {
        if (SignalHandler::isStopRequested()) {
            return kStopped;
        }
        size_t n =
            dataSize - _size < kImportPiece ? static_cast<size_t>(dataSize - _size) : kImportPiece;
        if (fread(piece.data(), 1, n, in) != n) {
            SNAP_IE_LOG("Failed to read data from input file, errno: %d, strerr: %s", errno,
                        strerror(errno));
            return 13;
        }
        if (fwrite(piece.data(), 1, n, receive) != n) {
            if (SignalHandler::isStopRequested()) {
                return kStopped;
            }
            SNAP_IE_LOG("Failed to write data to btrfs receive, errno: %d, strerr: %s", errno,
                        strerror(errno));
            return 13;
        }
        _size += n;
        time_t now = nowSeconds();
        if (first || _size == dataSize || now > last) {
            first = false;
            off64_t offset = ftello64(in);
            if (offset < 0 || !status.setSyncedSize(static_cast<uint64_t>(offset))) {
                SNAP_IE_LOG("Failed set synced size)");
            }
            last = now;
        }
    }
    return 0;
}

}  // namespace KestBtrfsReplica
