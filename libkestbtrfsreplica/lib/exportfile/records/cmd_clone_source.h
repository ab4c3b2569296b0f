// The CloneSource record: the SnapshotHeader of every clone source that the
// file's streams may refer to.
#pragma once

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdCloneSource : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdCloneSource(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdCloneSource *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_CLONE_SOURCE; }
    bool importPreProcess(uint64_t &consumed) override;
    int processCmd(CMDExportHeader header) override;
    bool exportPreProcess(uint64_t &written) override;

private:
    CmdCloneSourceArg _arg;
};

}  // namespace KestBtrfsReplica
