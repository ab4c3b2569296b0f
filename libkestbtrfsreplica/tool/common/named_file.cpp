/*
 * Turns the paths given to a command into held file references, printing the reason for each
 * refusal. All the entry points go through one helper and differ only in the access they ask for.
 */
#include "common/named_file.h"

#include <cstdio>

namespace KestBtrfsReplicaTool {

using KestBtrfsReplica::TransferAccess;
using KestBtrfsReplica::TransferFile;
using KestBtrfsReplica::TransferRefusal;

namespace {

bool resolveOne(const std::string &path, TransferAccess access,
                KestBtrfsReplica::TransferFileRef &out) {
    TransferRefusal why;
    out = TransferFile::Resolve(path, access, &why);
    if (!out) printf("%s\n", why.words().c_str());
    return out != nullptr;
}

}  // namespace

bool resolveNamedFiles(const std::string &file, TransferAccess access, const std::string &metaFile,
                       NamedFiles &out) {
    // Clears references left from an earlier use of out.
    out = NamedFiles();
    const TransferAccess metaAccess =
        access == TransferAccess::Write ? TransferAccess::Read : TransferAccess::Write;
    // The metadata file is not tried once the main file is refused.
    return resolveOne(file, access, out.file) &&
           (metaFile.empty() || resolveOne(metaFile, metaAccess, out.metaFile));
}

bool placeableDestination(const std::string &dir) {
    // Dropped on return: this only answers the question, while holdPlaceDir keeps the reference.
    KestBtrfsReplica::TransferFileRef held;
    return holdPlaceDir(dir, held);
}

bool holdPlaceDir(const std::string &dir, KestBtrfsReplica::TransferFileRef &held) {
    return resolveOne(dir, TransferAccess::Place, held);
}

}  // namespace KestBtrfsReplicaTool
