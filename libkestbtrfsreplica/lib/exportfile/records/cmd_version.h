// The Version record: the format tag and version in its meta, one
// SnapshotManage record as its data.
#pragma once

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdVersion : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdVersion(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdVersion *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_VERSION; }
    int GetCmdMetaSize() override { return kVersionMetaSize; }
    int Import(CMDExportHeader header) override;
    int writeCmdMeta(CMDExportHeader header) override;
    int readAndProcessCmdMeta(CMDExportHeader header) override;
    int processCmd(CMDExportHeader header) override;
};

}  // namespace KestBtrfsReplica
