// The BtrfsStreamData record: the raw bytes of one btrfs send stream. On
// export "btrfs send" writes into the file itself, on import "btrfs receive"
// reads them from it while they are digested; both keep the run's progress in the token's status
// file.
#pragma once

#include <sys/types.h>

#include "exportfile/cmd_base.h"

namespace KestBtrfsReplica {

class FileStreamChild;
class SyncStatus;

class SnapImportExportCmdBtrfsStreamData : public SnapImportExportCmdBase {
public:
    using SnapImportExportCmdBase::SnapImportExportCmdBase;

    int GetCmdType() const override { return CMD_BTRFS_STREAM_DATA; }
    int doImport(uint64_t dataSize) override;
    int doExport(uint64_t &written) override;

    // The btrfs tool the streams run through.
    static const char *const kBtrfsTool;

private:
    bool popArg(CmdBtrfsStreamArg &arg, SyncStatus &status);
    // Watches the send that writes into fd from start until it ends, keeping
    // progress; 0, or the result that ended the watch (a stop, a deleted file).
    int watchSend(FileStreamChild &send, int fd, off64_t start, SyncStatus &status,
                  bool haveProgress, uint64_t synced);
    // Digests the stream's bytes [from, to) of the file while the receive
    // reads them through fd, keeping progress, until both are done; 0, or
    // the result that ended the watch (a stop, an unreadable file).
    int watchReceive(FileStreamChild &receive, int fd, uint64_t from, uint64_t to,
                     SyncStatus &status);
};

}  // namespace KestBtrfsReplica
