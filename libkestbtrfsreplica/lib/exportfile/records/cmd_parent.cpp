/*
 * Wraps a snapshot header so that it describes the parent. Export moves the entry from
 * _parentQueue to _snapshotHeaderQueue, where the nested header record picks it up; import goes
 * the other way, through _arg, and the enclosing snapshot record then takes it from _parentQueue.
 */
#include "exportfile/records/cmd_parent.h"

#include "exportfile/log.h"
#include "exportfile/records/cmd_snapshot_header.h"

namespace KestBtrfsReplica {

SnapImportExportCmdParent::SnapImportExportCmdParent(SnapImportExportInstance &instance,
                                                     bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {
    _validGroups = {{CMD_SNAPSHOT_HEADER}};
}

SnapImportExportCmdParent *SnapImportExportCmdParent::Create(SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdParent(instance, true);
    cmd->AddCommands(SnapImportExportCmdSnapshotHeader::Create(instance));
    return cmd;
}

bool SnapImportExportCmdParent::exportPreProcess(uint64_t &written) {
    written = 0;
    if (_instance._parentQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    // The header queue is shared with the snapshot's own header. That entry must be off the queue
    // by now, or the nested record would take it for the parent's.
    _instance._snapshotHeaderQueue.push_back(_instance._parentQueue.front());
    _instance._parentQueue.pop_front();
    return true;
}

int SnapImportExportCmdParent::processCmd(CMDExportHeader header) {
    if (header.type != CMD_SNAPSHOT_HEADER) {
        return skipUnknown(header, 1);
    }
    int ret = importNested(GetCmdByType(CMD_SNAPSHOT_HEADER), header, 1);
    if (ret != 0) {
        return ret;
    }
    _arg = _instance._snapshotHeaderQueue.front();
    _instance._snapshotHeaderQueue.pop_front();
    return 0;
}

bool SnapImportExportCmdParent::importPostProcess(uint64_t &consumed) {
    consumed = 0;
    _instance._parentQueue.push_back(_arg);
    return true;
}

}  // namespace KestBtrfsReplica
