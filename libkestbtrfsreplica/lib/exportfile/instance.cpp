#include "exportfile/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "exportfile/log.h"

namespace KestBtrfsReplica {

SnapImportExportInstance::SnapImportExportInstance(std::string filePath, std::string openMode)
    : _filePath(std::move(filePath)), _openMode(std::move(openMode)) {}

// The stream is the run's to close (CloseFile), not the destructor's.
SnapImportExportInstance::~SnapImportExportInstance() = default;

namespace {

// An export file holds a whole snapshot's data: only its owner may read it,
// also when an earlier file of another mode stood at that name (a device or
// a pipe keeps its own mode).
FILE *openPrivateForWriting(const std::string &path, const std::string &mode) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_LARGEFILE, 0600);
    if (fd < 0) return nullptr;
    struct stat64 st;
    if (fstat64(fd, &st) != 0 || (S_ISREG(st.st_mode) && fchmod(fd, 0600) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, mode.c_str());
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace

bool SnapImportExportInstance::OpenFile() {
    if (_file == nullptr) {
        _file = _openMode.compare(0, 1, "w") == 0 ? openPrivateForWriting(_filePath, _openMode)
                                                  : fopen64(_filePath.c_str(), _openMode.c_str());
        if (_file == nullptr) {
            SNAP_IE_LOG("Failed to open output file [%s]", _filePath.c_str());
            return false;
        }
    }
    if (fseeko64(_file, 0, SEEK_SET) != 0) {
        SNAP_IE_LOG("Failed to seek file to head");
        return false;
    }
    return true;
}

bool SnapImportExportInstance::CloseFile() {
    if (_file == nullptr) {
        return true;
    }
    int rc = fclose(_file);
    _file = nullptr;
    return rc == 0;
}

bool SnapImportExportInstance::ReadTopHeader(CMDExportHeader &header, const char *source) {
    if (_file == nullptr || !ExportHeaderRead(_file, header)) {
        SNAP_IE_LOG_AS(source, "Failed to read cmd from input file");
        return false;
    }
    if (header.ignorable != 0) {
        SNAP_IE_LOG_AS(source, "Failed to Unknown cmd: %u", header.type);
        return false;
    }
    return true;
}

bool SnapImportExportInstance::BytesLeft(uint64_t &left) {
    if (_file == nullptr) {
        return false;
    }
    struct stat64 st;
    off64_t pos = ftello64(_file);
    if (pos < 0 || fstat64(fileno(_file), &st) != 0) {
        return false;
    }
    left = st.st_size > pos ? static_cast<uint64_t>(st.st_size - pos) : 0;
    return true;
}

}  // namespace KestBtrfsReplica
