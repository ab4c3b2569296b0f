#include "exportfile/records/cmd_btrfs_stream.h"

#include "exportfile/helpers.h"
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
    return passNextArg(_instance._btrfsStreamQueue, _instance._btrfsStreamDataQueue);
}

bool SnapImportExportCmdBtrfsStream::importPreProcess(uint64_t &consumed) {
    consumed = 0;
    return takeNextArg(_instance._btrfsStreamQueue, _arg);
}

int SnapImportExportCmdBtrfsStream::processCmd(CMDExportHeader header) {
    if (header.type != CMD_BTRFS_STREAM_DATA) {
        return skipUnknown(header, 13);
    }
    _instance._btrfsStreamDataQueue.push_back(_arg);
    return importNested(GetCmdByType(CMD_BTRFS_STREAM_DATA), header, 13);
}

}  // namespace KestBtrfsReplica
