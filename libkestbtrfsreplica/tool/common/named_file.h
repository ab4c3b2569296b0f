// The files an export or import command names (the export or import file
// and its metadata file), resolved as root's own tools name files, before
// anything starts: the transfer then reaches them through the descriptors
// held, never by their paths again.
#pragma once

#include <string>

#include "kestbtrfsreplica/transfer_file.h"

namespace KestBtrfsReplicaTool {

struct NamedFiles {
    KestBtrfsReplica::TransferFileRef file;
    KestBtrfsReplica::TransferFileRef metaFile;  // null when none was named
};

// file accessed as access, metaFile (when not empty) the other way: an
// export reads its metadata file, an import writes into its own. false when
// either is refused, which is printed in words naming the path and why.
bool resolveNamedFiles(const std::string &file, KestBtrfsReplica::TransferAccess access,
                       const std::string &metaFile, NamedFiles &out);

// Whether dir may take an import's snapshots, which are placed there by its
// path: only a directory that no user but root can change the way to
// (TransferAccess::Place). false when refused, printed as above.
bool placeableDestination(const std::string &dir);

// dir taken on the same rule and held, for a directory an import reads
// through the descriptor (its -s snapshot directory). false when refused,
// printed as above.
bool holdPlaceDir(const std::string &dir, KestBtrfsReplica::TransferFileRef &held);

}  // namespace KestBtrfsReplicaTool
