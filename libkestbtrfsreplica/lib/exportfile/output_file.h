// The file an export writes. Its bytes go to a part file beside the output
// path, which takes the output's name only once the export is whole: a
// failed, stopped or killed export never leaves a half-written file at that
// name, nor in place of a file that was there. An output that is neither a
// regular file nor absent (a device) is written where it is.
#pragma once

#include <cstdio>
#include <string>

#include "kestbtrfsreplica/transfer_file.h"

namespace KestBtrfsReplica {

class ExportOutputFile {
public:
    // token: the export's transfer token, which names its part file.
    ExportOutputFile(std::string path, std::string token, TransferFileScope scope);
    ~ExportOutputFile();
    ExportOutputFile(const ExportOutputFile &) = delete;
    ExportOutputFile &operator=(const ExportOutputFile &) = delete;

    // The stream the export writes (fopen mode `mode`), or null with errno
    // set: a link at the output's name, a directory there, or (NoLinks) any
    // file there at all is refused.
    FILE *open(const char *mode);
    // Where the bytes go while the export runs.
    const std::string &writingPath() const { return writing_; }
    // Gives the whole export the output's name; false with errno set.
    bool commit();
    // Removes what a failed or stopped export wrote in its part file.
    void discard();

    // Removes the part file that an export of token to path left, for the
    // process that waited for a worker that died.
    static void removePart(const std::string &path, const std::string &token,
                           TransferFileScope scope);

private:
    static std::string partName(const std::string &token);

    std::string path_;
    std::string token_;
    TransferFileScope scope_;
    std::string name_;     // the output's name in its directory
    std::string writing_;  // the path written
    int dir_ = -1;
    bool inPlace_ = false;
    bool partMade_ = false;
};

}  // namespace KestBtrfsReplica
