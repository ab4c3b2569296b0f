// Writes snapshots into an export file under a transfer token, with state
// and progress in the token's status file. Runs in a worker process of its
// own; other processes stop it or record its failure by the token.
#pragma once

#include <string>
#include <vector>

#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/transfer_file.h"

namespace KestBtrfsReplica {

class SnapImportExportFactory;

class SnapExport {
public:
    SnapExport();
    virtual ~SnapExport();

    int prepareToExport(std::string token);
    int exportSnap(std::string token, std::vector<std::string> snapshots,
                   std::vector<std::string> cloneSources, std::string parent, std::string metaFile,
                   std::string outputPath);
    // What the output path may reach (AnyPath unless set).
    void setFileScope(TransferFileScope scope);
    static int stopExport(std::string token);
    static int stopExportWithErr(std::string token, int err);
    virtual SnapImportExportFactory *getImportExoprtFactory();

protected:
    bool beforeExportSnap(std::string token, std::vector<std::string> snapshots, std::string parent,
                          std::vector<std::string> cloneSources);
    int doExportSnap(std::string token, std::vector<std::string> snapshots,
                     std::vector<std::string> cloneSources, std::string parent,
                     std::string metaFile, std::string outputPath);

    SyncStatus _status;
    TransferFileScope _fileScope = TransferFileScope::AnyPath;
};

}  // namespace KestBtrfsReplica
