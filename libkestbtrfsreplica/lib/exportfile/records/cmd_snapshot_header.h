// The SnapshotHeader record: a snapshot's name and received UUID.
#pragma once

#include <string>

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

// Import gathers both values in the members and hands them on as one queue entry in the post-step.
// Export leaves the members alone and passes the values straight from the entry it takes to the
// queues of the nested records.
class SnapImportExportCmdSnapshotHeader : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdSnapshotHeader(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdSnapshotHeader *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_SNAPSHOT_HEADER; }
    bool importPreProcess(uint64_t &consumed) override;
    int processCmd(CMDExportHeader header) override;
    bool importPostProcess(uint64_t &consumed) override;
    bool exportPreProcess(uint64_t &written) override;

private:
    std::string _name;
    std::string _ruuid;
};

}  // namespace KestBtrfsReplica
