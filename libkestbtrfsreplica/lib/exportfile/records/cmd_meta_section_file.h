// The MetaSectionFile record (ignorable): the snapshot's section of a
// snapshot metadata file, one KeyValuePair record per key.
#pragma once

#include "exportfile/core.h"
#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdMetaSectionFile : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdMetaSectionFile(SnapImportExportInstance &instance, bool enabled);
    ~SnapImportExportCmdMetaSectionFile() override;
    static SnapImportExportCmdMetaSectionFile *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_META_SECTION_FILE; }
    int IsCmdIgnore() override { return 1; }
    bool importPreProcess(uint64_t &consumed) override;
    int processCmd(CMDExportHeader header) override;
    bool importPostProcess(uint64_t &consumed) override;
    bool exportPreProcess(uint64_t &written) override;
    bool checkImportHasVaildCmd(uint64_t dataSize) override;

private:
    CmdMetaSectionFileArg _arg;
    WLIBSZHASH *_pairs = nullptr;
};

}  // namespace KestBtrfsReplica
