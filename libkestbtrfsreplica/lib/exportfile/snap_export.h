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
    // The output file and the metadata file (may be null) as resolved when
    // the export was asked for; exportSnap then reaches them through these
    // only. An export given none resolves its paths itself, as root's tools
    // name them.
    void setFiles(TransferFileRef output, TransferFileRef metaFile);
    static int stopExport(std::string token);
    static int stopExportWithErr(std::string token, int err);
    virtual SnapImportExportFactory *getImportExoprtFactory();

protected:
    bool beforeExportSnap(std::string token, std::vector<std::string> snapshots, std::string parent,
                          std::vector<std::string> cloneSources);
    int doExportSnap(std::string token, std::vector<std::string> snapshots,
                     std::vector<std::string> cloneSources, std::string parent,
                     std::string metaFile, std::string outputPath);
    // The files of this export: those given, or the paths resolved now;
    // false (logged) when a path is refused or a given file is another's.
    bool resolveFiles(const std::string &outputPath, const std::string &metaFile);

    SyncStatus _status;
    TransferFileRef _output;
    TransferFileRef _metaFile;
};

}  // namespace KestBtrfsReplica
