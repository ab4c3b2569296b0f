/*
 * Collects snapshot names from a stream without receiving anything. Only the header record is
 * parsed; processCmd sends every other type to doDefault, which moves the input past it. The names
 * reach the caller through the inherited post-step.
 */
#include "exportfile/records/cmd_snapshot_only_get_name.h"

#include "exportfile/log.h"
#include "exportfile/records/cmd_snapshot_header.h"

namespace KestBtrfsReplica {

SnapImportExportCmdSnapshotOnlyGetName::SnapImportExportCmdSnapshotOnlyGetName(
    SnapImportExportInstance &instance, bool enabled)
    : SnapImportExportCmdSnapshot(instance, enabled) {
    // The second group is the header alone, which is the only nested record that Create adds here.
    _validGroups = {{CMD_MAGIC, CMD_SNAPSHOT_HEADER, CMD_BTRFS_STREAM}, {CMD_SNAPSHOT_HEADER}};
}

SnapImportExportCmdSnapshotOnlyGetName *SnapImportExportCmdSnapshotOnlyGetName::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdSnapshotOnlyGetName(instance, true);
    cmd->AddCommands(SnapImportExportCmdSnapshotHeader::Create(instance));
    return cmd;
}

bool SnapImportExportCmdSnapshotOnlyGetName::exportPreProcess(uint64_t &written) {
    written = 0;
    // This variant is for reading only, so an export fails at once.
    return false;
}

// Reading names touches nothing, so there is nothing to undo.
bool SnapImportExportCmdSnapshotOnlyGetName::cleanWhenError() { return true; }

int SnapImportExportCmdSnapshotOnlyGetName::processCmd(CMDExportHeader header) {
    SnapImportExportCmdBase *cmd = GetCmdByType(static_cast<int>(header.type));
    if (header.type == CMD_SNAPSHOT_HEADER) {
        return doSnapshotHeader(cmd, header);
    }
    return doDefault(cmd, header);
}

int SnapImportExportCmdSnapshotOnlyGetName::doSnapshotHeader(SnapImportExportCmdBase *cmd,
                                                             CMDExportHeader header) {
    int ret = importNested(cmd, header, 1);
    if (ret != 0) {
        return ret;
    }
    _snapName = popSnapshotHeader().name;
    // Nothing is received, but the inherited importPostProcess adds _snapName to
    // _importedSnapNames only when this flag is set.
    _isReceived = true;
    return 0;
}

int SnapImportExportCmdSnapshotOnlyGetName::doDefault(SnapImportExportCmdBase *,
                                                      CMDExportHeader header) {
    // The nested record is not needed here, so types without one are passed over as well.
    if (!skipForward(header.metaSize + header.dataSize)) {
        SNAP_IE_LOG("Failed to seek input file with value [%lu] from cur",
                    static_cast<unsigned long>(header.metaSize + header.dataSize));
        return 25;
    }
    return 0;
}

}  // namespace KestBtrfsReplica
