// Reads an export file: lists the snapshot names it holds, or receives its
// snapshots into a destination under a receive token, with state and
// progress in the token's status file.
#pragma once

#include <string>
#include <vector>

#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/transfer_file.h"

namespace KestBtrfsReplica {

class SnapImportExportFactory;

class SnapImport {
public:
    SnapImport();
    virtual ~SnapImport();

    // What the input path may reach (AnyPath unless set).
    void setFileScope(TransferFileScope scope) { _fileScope = scope; }
    int prepareToImport(std::string token, std::string inputFile, std::string destination);
    int getImportFileSnapshotNames(std::vector<std::string> &names, std::string inputFile);
    int importSnap(std::string token, std::string destination, std::string snapshotDir,
                   std::string inputFile, std::string metaFile, std::vector<std::string> &names);
    virtual SnapImportExportFactory *getImportExoprtFactory();

protected:
    bool beforeImportSnap(std::string token);
    int doImportSnap(std::string token, std::string destination, std::string snapshotDir,
                     std::string inputFile, std::string metaFile, std::vector<std::string> &names);

    SyncStatus _status;
    TransferFileScope _fileScope = TransferFileScope::AnyPath;
};

}  // namespace KestBtrfsReplica
