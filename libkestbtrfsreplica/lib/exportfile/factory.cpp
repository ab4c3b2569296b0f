/*
 * Supplies the tree of record commands with which a run goes through an export file. Full export
 * and import take theirs from the Create functions of the record classes, while the name listing
 * is assembled here by hand, from the innermost record outwards, stopping at the type of the
 * file's first record. The factory holds no state of its own and passes the run's instance to the
 * commands it makes.
 */
#include "exportfile/factory.h"

#include "exportfile/records/cmd_clone_source.h"
#include "exportfile/records/cmd_data_integrity.h"
#include "exportfile/records/cmd_snapshot_header.h"
#include "exportfile/records/cmd_snapshot_manage.h"
#include "exportfile/records/cmd_snapshot_only_get_name.h"
#include "exportfile/records/cmd_version.h"

namespace KestBtrfsReplica {

SnapImportExportFactory::~SnapImportExportFactory() = default;

SnapImportExportCmdBase *SnapImportExportFactory::GetDefaultSnapExport(
    SnapImportExportInstance &instance) {
    return SnapImportExportCmdDataIntegrity::Create(instance);
}

SnapImportExportCmdBase *SnapImportExportFactory::GetDefaultSnapImport(
    SnapImportExportInstance &instance, int type) {
    switch (type) {
        case CMD_SNAPSHOT_MANAGE:
            return SnapImportExportCmdSnapshotManage::Create(instance);
        case CMD_VERSION:
            return SnapImportExportCmdVersion::Create(instance);
        case CMD_DATA_INTEGRITY:
            return SnapImportExportCmdDataIntegrity::Create(instance);
        default:
            return nullptr;
    }
}

SnapImportExportCmdBase *SnapImportExportFactory::GetDefaultSnapImportGetSnapshotNames(
    SnapImportExportInstance &instance, int type) {
    // Tested before anything is allocated, so the null return leaves nothing to release.
    if (type != CMD_SNAPSHOT_MANAGE && type != CMD_VERSION && type != CMD_DATA_INTEGRITY) {
        return nullptr;
    }
    auto *manage = new SnapImportExportCmdSnapshotManage(instance, true);
    manage->AddCommands(new SnapImportExportCmdCloneSource(instance, false));
    manage->AddCommands(SnapImportExportCmdSnapshotOnlyGetName::Create(instance));
    // Type 13 returns manage alone, type 14 wraps it in version, and type 15 wraps that in
    // integrity, so the root matches the first record.
    if (type == CMD_SNAPSHOT_MANAGE) {
        return manage;
    }
    auto *version = new SnapImportExportCmdVersion(instance, false);
    version->AddCommands(manage);
    if (type == CMD_VERSION) {
        return version;
    }
    auto *integrity = new SnapImportExportCmdDataIntegrity(instance, false);
    integrity->AddCommands(version);
    return integrity;
}

}  // namespace KestBtrfsReplica
