/*
 * Spreads one request over a clone source record and a run of snapshot records. Export expands the
 * list of paths into one queue entry per snapshot and sets the count to match. Import keeps the
 * request in _arg and queues a fresh argument just before each nested record, whose own pre-step
 * takes it off.
 */
#include "exportfile/records/cmd_snapshot_manage.h"

#include "exportfile/log.h"
#include "exportfile/records/cmd_clone_source.h"
#include "exportfile/records/cmd_snapshot.h"

namespace KestBtrfsReplica {

SnapImportExportCmdSnapshotManage::SnapImportExportCmdSnapshotManage(
    SnapImportExportInstance &instance, bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {
    _validGroups = {{CMD_SNAPSHOT}};
}

SnapImportExportCmdSnapshotManage *SnapImportExportCmdSnapshotManage::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdSnapshotManage(instance, true);
    cmd->AddCommands(SnapImportExportCmdCloneSource::Create(instance));
    cmd->AddCommands(SnapImportExportCmdSnapshot::Create(instance));
    return cmd;
}

bool SnapImportExportCmdSnapshotManage::exportPreProcess(uint64_t &written) {
    written = 0;
    if (_instance._snapshotManageQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    _arg = _instance._snapshotManageQueue.front();
    _instance._snapshotManageQueue.pop_front();

    SnapImportExportCmdBase *cloneSource = GetCmdByType(CMD_CLONE_SOURCE);
    SnapImportExportCmdBase *snapshot = GetCmdByType(CMD_SNAPSHOT);
    if (cloneSource == nullptr || snapshot == nullptr) {
        SNAP_IE_LOG("Failed find cmd");
        return false;
    }
    if (!_arg.cloneSrcPaths.empty()) {
        _instance._cloneSourceQueue.push_back(CmdCloneSourceArg{"", _arg.cloneSrcPaths});
        cloneSource->SetEnabled(true);
    } else {
        cloneSource->SetEnabled(false);
    }
    // Without snapshots the nested record is turned off, and the step still succeeds.
    if (_arg.snapPaths.empty()) {
        snapshot->SetEnabled(false);
        return true;
    }
    // The snapshots form a chain: each one's parent is the one before it.
    std::string previous = _arg.parentPath;
    // With parent P and paths A, B and C, the queue gets A based on P, B on A and C on B, and the
    // count is 3. If P is empty, A is sent without a parent. The order of snapPaths therefore
    // matters.
    for (const std::string &path : _arg.snapPaths) {
        CmdSnapshotArg one = _arg;
        one.snapPath = path;
        one.parentPath = previous;
        _instance._snapshotQueue.push_back(one);
        previous = path;
    }
    snapshot->SetCount(_arg.snapPaths.size());
    snapshot->SetEnabled(true);
    return true;
}

bool SnapImportExportCmdSnapshotManage::importPreProcess(uint64_t &consumed) {
    consumed = 0;
    if (_instance._snapshotManageQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    _arg = _instance._snapshotManageQueue.front();
    _instance._snapshotManageQueue.pop_front();
    return true;
}

int SnapImportExportCmdSnapshotManage::processCmd(CMDExportHeader header) {
    switch (header.type) {
        case CMD_CLONE_SOURCE:
            _instance._cloneSourceQueue.push_back(CmdCloneSourceArg{_arg.snapDir, {}});
            return importNested(GetCmdByType(CMD_CLONE_SOURCE), header, 1);
        case CMD_SNAPSHOT:
            // Each snapshot record uses up one entry, so a copy of the same request is queued
            // every time one arrives.
            _instance._snapshotQueue.push_back(_arg);
            return importNested(GetCmdByType(CMD_SNAPSHOT), header, 1);
        default:
            return skipUnknown(header, 1);
    }
}

}  // namespace KestBtrfsReplica
