// The Snapshot record as the names-only reading sees it: only the
// SnapshotHeader is read, everything else is passed over.
#pragma once

#include "exportfile/records/cmd_snapshot.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdSnapshotOnlyGetName : public SnapImportExportCmdSnapshot {
public:
    SnapImportExportCmdSnapshotOnlyGetName(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdSnapshotOnlyGetName *Create(SnapImportExportInstance &instance);

    bool exportPreProcess(uint64_t &written) override;
    bool cleanWhenError() override;
    int doSnapshotHeader(SnapImportExportCmdBase *cmd, CMDExportHeader header) override;
    int doDefault(SnapImportExportCmdBase *cmd, CMDExportHeader header) override;
    int processCmd(CMDExportHeader header) override;
};

}  // namespace KestBtrfsReplica
