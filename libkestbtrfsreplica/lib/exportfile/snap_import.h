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

    // The input file and the metadata file (may be null) as resolved when
    // the import was asked for; every run of this object then reaches them
    // through these only. Without them the first run resolves its paths
    // itself, as root's tools name them, and later runs keep what it got.
    void setFiles(TransferFileRef input, TransferFileRef metaFile);
    int prepareToImport(std::string token, std::string inputFile, std::string destination);
    int getImportFileSnapshotNames(std::vector<std::string> &names, std::string inputFile);
    int importSnap(std::string token, std::string destination, std::string snapshotDir,
                   std::string inputFile, std::string metaFile, std::vector<std::string> &names);
    virtual SnapImportExportFactory *getImportExoprtFactory();

protected:
    bool beforeImportSnap(std::string token);
    int doImportSnap(std::string token, std::string destination, std::string snapshotDir,
                     std::string inputFile, std::string metaFile, std::vector<std::string> &names);

    // The input file resolved for inputFile (logged and null when refused).
    TransferFileRef inputFor(const std::string &inputFile);
    // The metadata file for metaFile: null for none; false when refused.
    bool metaFileFor(const std::string &metaFile, TransferFileRef &file);

    SyncStatus _status;
    TransferFileRef _input;
    TransferFileRef _metaFile;
};

}  // namespace KestBtrfsReplica
