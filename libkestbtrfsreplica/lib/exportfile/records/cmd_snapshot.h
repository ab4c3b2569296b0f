// The Snapshot record: magic, header, parent, metadata and stream of one
// snapshot. On import it decides whether the snapshot is received, skipped
// (already there) or refused, and undoes a failed receive.
#pragma once

#include <string>

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdSnapshot : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdSnapshot(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdSnapshot *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_SNAPSHOT; }
    int doImport(uint64_t dataSize) override;
    bool importPreProcess(uint64_t &consumed) override;
    int processCmd(CMDExportHeader header) override;
    bool importPostProcess(uint64_t &consumed) override;
    bool exportPreProcess(uint64_t &written) override;
    bool cleanWhenError() override;

    virtual int doMagic(SnapImportExportCmdBase *cmd, CMDExportHeader header);
    virtual int doSnapshotHeader(SnapImportExportCmdBase *cmd, CMDExportHeader header);
    virtual int doParent(SnapImportExportCmdBase *cmd, CMDExportHeader header);
    virtual int doMetaFile(SnapImportExportCmdBase *cmd, CMDExportHeader header);
    virtual int doBtrfsStream(SnapImportExportCmdBase *cmd, CMDExportHeader header);
    virtual int doDefault(SnapImportExportCmdBase *cmd, CMDExportHeader header);

protected:
    // Takes the SnapshotHeader just imported off its queue.
    CmdSnapshotHeaderArg popSnapshotHeader();
    // Forgets the held-back metadata section of a snapshot that failed.
    void dropHeldSection(const std::string &filePath, const std::string &section);

    CmdSnapshotArg _arg;
    std::string _snapName;
    bool _isReceived = false;
    bool _isSkipped = false;
    bool _isMetaWritten = false;
};

}  // namespace KestBtrfsReplica
