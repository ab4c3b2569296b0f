// The SnapshotManage record: the clone sources once, then every snapshot.
#pragma once

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

// Keeps one request in _arg for the whole record. Export copies it for each snapshot with that
// snapshot's own path and parent; import hands it unchanged to every nested snapshot record.
class SnapImportExportCmdSnapshotManage : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdSnapshotManage(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdSnapshotManage *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_SNAPSHOT_MANAGE; }
    bool importPreProcess(uint64_t &consumed) override;
    int processCmd(CMDExportHeader header) override;
    bool exportPreProcess(uint64_t &written) override;

private:
    CmdSnapshotArg _arg;
};

}  // namespace KestBtrfsReplica
