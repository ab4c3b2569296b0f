// The BtrfsStreamData record: the raw bytes of one btrfs send stream. On
// export "btrfs send" writes into the file itself, on import the bytes are
// fed to "btrfs receive"; both keep the run's progress in the token's status
// file.
#pragma once

#include <sys/types.h>

#include "exportfile/cmd_base.h"

namespace KestBtrfsReplica {

class FileOutputChild;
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
    int watchSend(FileOutputChild &send, int fd, off64_t start, SyncStatus &status,
                  bool haveProgress, uint64_t synced);
    // Feeds dataSize bytes of the file to receive; 0, or the result that ended it.
    int feedReceive(FILE *receive, SyncStatus &status, uint64_t dataSize);
};

}  // namespace KestBtrfsReplica
