/*
 * Converts between one entry of _snapshotHeaderQueue and two nested string records, the name and
 * the received UUID. Export takes the entry, looks up the UUID from its path and queues both
 * strings. Import gathers them in _name and _ruuid and queues a single entry at the end, which the
 * enclosing snapshot or parent record must take off.
 */
#include "exportfile/records/cmd_snapshot_header.h"

#include "exportfile/helpers.h"
#include "exportfile/log.h"
#include "exportfile/records/cmd_string.h"

namespace KestBtrfsReplica {

SnapImportExportCmdSnapshotHeader::SnapImportExportCmdSnapshotHeader(
    SnapImportExportInstance &instance, bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {
    _validGroups = {{CMD_NAME, CMD_RUUID}};
}

SnapImportExportCmdSnapshotHeader *SnapImportExportCmdSnapshotHeader::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdSnapshotHeader(instance, true);
    cmd->AddCommands(new SnapImportExportCmdName(instance, true));
    cmd->AddCommands(new SnapImportExportCmdRUUID(instance, true));
    return cmd;
}

bool SnapImportExportCmdSnapshotHeader::exportPreProcess(uint64_t &written) {
    written = 0;
    if (_instance._snapshotHeaderQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    CmdSnapshotHeaderArg arg = _instance._snapshotHeaderQueue.front();
    _instance._snapshotHeaderQueue.pop_front();
    std::string ruuid;
    // The lookup comes before either string is queued, so a failure leaves no name behind without
    // its UUID.
    if (!getSnapshotRuuid(arg.path, ruuid)) {
        return false;
    }
    _instance._nameQueue.push_back(arg.name);
    _instance._ruuidQueue.push_back(ruuid);
    return true;
}

bool SnapImportExportCmdSnapshotHeader::importPreProcess(uint64_t &consumed) {
    consumed = 0;
    // The object can read several headers in turn; clearing keeps the values of the previous one
    // out of this entry.
    _name.clear();
    _ruuid.clear();
    return true;
}

int SnapImportExportCmdSnapshotHeader::processCmd(CMDExportHeader header) {
    int ret;
    switch (header.type) {
        case CMD_NAME:
            ret = importString(GetCmdByType(CMD_NAME), header, _instance._nameQueue, _name);
            if (ret != 0) {
                return ret;
            }
            // The name becomes a path below the import's directories and a
            // section of the metadata file: it must be one path component.
            if (!isValidSnapName(_name)) {
                SNAP_IE_LOG("Failed to check snapshot name [%s]", _name.c_str());
                return 14;
            }
            return 0;
        case CMD_RUUID:
            return importString(GetCmdByType(CMD_RUUID), header, _instance._ruuidQueue, _ruuid);
        default:
            return skipUnknown(header, 1);
    }
}

bool SnapImportExportCmdSnapshotHeader::importPostProcess(uint64_t &consumed) {
    consumed = 0;
    // The path stays empty, since the stream carries only name and UUID and the receiving side
    // builds its own paths.
    _instance._snapshotHeaderQueue.push_back(CmdSnapshotHeaderArg{_name, "", _ruuid});
    return true;
}

}  // namespace KestBtrfsReplica
