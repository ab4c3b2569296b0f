// The Parent record: the SnapshotHeader of the snapshot a stream is based on.
#pragma once

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdParent : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdParent(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdParent *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_PARENT; }
    int processCmd(CMDExportHeader header) override;
    bool importPostProcess(uint64_t &consumed) override;
    bool exportPreProcess(uint64_t &written) override;

private:
    CmdSnapshotHeaderArg _arg;
};

}  // namespace KestBtrfsReplica
