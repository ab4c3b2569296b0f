// The file an export writes, in the directory its resolution holds open.
// Its bytes go to a part file made new in that directory, which takes the
// output's name only once the export is whole: a failed, stopped or killed
// export never leaves a half-written file at that name, nor in place of a
// file that was there. A DR plan's export never takes a name that anything
// holds; root's tools replace a regular file there. An output that is
// neither a regular file nor absent (a device) is written where it is, for
// root's tools only.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <utility>

#include "kestbtrfsreplica/transfer_file.h"

namespace KestBtrfsReplica {

class ExportOutputFile {
public:
    // file: the resolved output (TransferAccess::Write); token: the export's
    // transfer token, which names its part file.
    ExportOutputFile(TransferFileRef file, std::string token);
    ExportOutputFile(const ExportOutputFile &) = delete;
    ExportOutputFile &operator=(const ExportOutputFile &) = delete;

    // The stream the export writes (fopen mode `mode`), or null with errno
    // set: a link or a directory at the output's name, or (a DR plan's
    // export) anything there at all, is refused.
    FILE *open(const char *mode);
    // Gives the whole export the output's name; false with errno set
    // (ESTALE: the part file's name, or the output's once renamed, holds
    // another file than the one written, which another user put there).
    bool commit();
    // Removes what a failed or stopped export wrote in its part file.
    void discard();

    // Removes the part file that an export of token into file left, for the
    // process that waited for a worker that died.
    static void removePart(const TransferFile &file, const std::string &token);

private:
    static bool validToken(const std::string &token);
    static std::string partName(const std::string &token);
    // Whether name in the held directory holds the part file written.
    bool holdsWritten(const std::string &name) const;

    TransferFileRef file_;
    std::string token_;
    bool inPlace_ = false;
    bool partMade_ = false;
    std::pair<dev_t, ino_t> written_{0, 0};  // the part file made
};

}  // namespace KestBtrfsReplica
