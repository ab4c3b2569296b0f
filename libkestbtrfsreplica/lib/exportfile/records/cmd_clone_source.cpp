/*
 * Writes and reads the list of clone sources as nested snapshot header records. An export checks
 * the paths in order, stops at the first bad one, queues a header argument for each good one and
 * sets the nested record's count to match. An import takes one queued argument, then handles each
 * nested header as it comes: the header's result passes through _snapshotHeaderQueue and is looked
 * up under the argument's snapDir. A source that is not found there is only logged.
 */
#include "exportfile/records/cmd_clone_source.h"

#include "exportfile/core.h"
#include "exportfile/helpers.h"
#include "exportfile/log.h"
#include "exportfile/records/cmd_snapshot_header.h"

namespace KestBtrfsReplica {

SnapImportExportCmdCloneSource::SnapImportExportCmdCloneSource(SnapImportExportInstance &instance,
                                                               bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {
    _validGroups = {{CMD_SNAPSHOT_HEADER}};
}

SnapImportExportCmdCloneSource *SnapImportExportCmdCloneSource::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdCloneSource(instance, true);
    cmd->AddCommands(SnapImportExportCmdSnapshotHeader::Create(instance));
    return cmd;
}

bool SnapImportExportCmdCloneSource::exportPreProcess(uint64_t &written) {
    written = 0;
    if (_instance._cloneSourceQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    _arg = _instance._cloneSourceQueue.front();
    _instance._cloneSourceQueue.pop_front();
    for (const std::string &path : _arg.cloneSrcPaths) {
        if (path.empty() || path[0] != '/') {
            SNAP_IE_LOG("[%s] is not a absolute path[0x%04X %s:%d]", path.c_str(), WLIBCErrGet(),
                        WLIBCErrorGetFile(), WLIBCErrorGetLine());
            return false;
        }
        // Only a result of 1 passes; any other value, an error included, ends the export of this
        // record.
        if (KESTBtrfsIsSubVol(path.c_str()) != 1) {
            SNAP_IE_LOG("[%s] is not a subvolume or not exist[0x%04X %s:%d]", path.c_str(),
                        WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
            return false;
        }
        std::string name;
        if (!getSnapNameFromPath(path, name)) {
            SNAP_IE_LOG("Failed to snap name");
            return false;
        }
        _instance._snapshotHeaderQueue.push_back(CmdSnapshotHeaderArg{name, path, ""});
    }
    SnapImportExportCmdBase *header = GetCmdByType(CMD_SNAPSHOT_HEADER);
    if (header == nullptr) {
        SNAP_IE_LOG("Failed to find cmd");
        return false;
    }
    // Must equal the number of arguments queued above: two paths queue two and set 2, a path
    // listed twice counts twice, and an empty list sets 0.
    header->SetCount(_arg.cloneSrcPaths.size());
    return true;
}

bool SnapImportExportCmdCloneSource::importPreProcess(uint64_t &consumed) {
    consumed = 0;
    if (_instance._cloneSourceQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    _arg = _instance._cloneSourceQueue.front();
    _instance._cloneSourceQueue.pop_front();
    return true;
}

int SnapImportExportCmdCloneSource::processCmd(CMDExportHeader header) {
    if (header.type != CMD_SNAPSHOT_HEADER) {
        return skipUnknown(header, 12);
    }
    int ret = importNested(GetCmdByType(CMD_SNAPSHOT_HEADER), header, 12);
    if (ret != 0) {
        return ret;
    }
    // The nested import has to leave its result in this queue, and front() on an empty one is
    // undefined, so this comes only after a zero return. Removing the entry keeps it from being
    // taken for the next header's result.
    CmdSnapshotHeaderArg source = _instance._snapshotHeaderQueue.front();
    _instance._snapshotHeaderQueue.pop_front();
    // Only a hint: btrfs receive itself refuses a stream whose clone source
    // it cannot find.
    if (!_arg.snapDir.empty() &&
        checkSnapshotExistWithRuuid(_arg.snapDir, source.name, source.ruuid) != 1) {
        SNAP_IE_LOG("[%s] is not a subvolume or not exist[0x%04X %s:%d]", source.name.c_str(),
                    WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
    }
    return 0;
}

}  // namespace KestBtrfsReplica
