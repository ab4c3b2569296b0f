/*
 * Passes one queued stream argument down to the nested stream data record, which takes it from
 * _btrfsStreamDataQueue. An export moves the argument there at once, while an import keeps it in
 * _arg until a data record turns up. An empty _btrfsStreamQueue fails either direction.
 */
#include "exportfile/records/cmd_btrfs_stream.h"

#include "exportfile/log.h"
#include "exportfile/records/cmd_btrfs_stream_data.h"

namespace KestBtrfsReplica {

SnapImportExportCmdBtrfsStream::SnapImportExportCmdBtrfsStream(SnapImportExportInstance &instance,
                                                               bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {
    _validGroups = {{CMD_BTRFS_STREAM_DATA}};
}

SnapImportExportCmdBtrfsStream *SnapImportExportCmdBtrfsStream::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdBtrfsStream(instance, true);
    cmd->AddCommands(new SnapImportExportCmdBtrfsStreamData(instance, true));
    return cmd;
}

bool SnapImportExportCmdBtrfsStream::exportPreProcess(uint64_t &written) {
    written = 0;
    if (_instance._btrfsStreamQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    _instance._btrfsStreamDataQueue.push_back(_instance._btrfsStreamQueue.front());
    _instance._btrfsStreamQueue.pop_front();
    return true;
}

bool SnapImportExportCmdBtrfsStream::importPreProcess(uint64_t &consumed) {
    consumed = 0;
    if (_instance._btrfsStreamQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    // Kept back here, so a stream record that holds no data record adds nothing to the data queue.
    _arg = _instance._btrfsStreamQueue.front();
    _instance._btrfsStreamQueue.pop_front();
    return true;
}

int SnapImportExportCmdBtrfsStream::processCmd(CMDExportHeader header) {
    if (header.type != CMD_BTRFS_STREAM_DATA) {
        return skipUnknown(header, 13);
    }
    // Queued before the nested import runs, because the data record fails with 13 when it finds no
    // argument waiting.
    _instance._btrfsStreamDataQueue.push_back(_arg);
    return importNested(GetCmdByType(CMD_BTRFS_STREAM_DATA), header, 13);
}

}  // namespace KestBtrfsReplica
