// The BtrfsStream record: hands the stream's arguments to the one
// BtrfsStreamData record inside it.
#pragma once

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdBtrfsStream : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdBtrfsStream(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdBtrfsStream *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_BTRFS_STREAM; }
    bool importPreProcess(uint64_t &consumed) override;
    int processCmd(CMDExportHeader header) override;
    bool exportPreProcess(uint64_t &written) override;

private:
    CmdBtrfsStreamArg _arg;
};

}  // namespace KestBtrfsReplica
