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

void SnapImportExportInstance::SetFileScope(TransferFileScope scope, const std::string &token) {
    _fileScope = scope;
    if (_openMode.compare(0, 1, "w") == 0)
        _output.reset(new ExportOutputFile(_filePath, token, scope));
}

const std::string &SnapImportExportInstance::WritingPath() const {
    return _output ? _output->writingPath() : _filePath;
}

namespace {

FILE *openForReading(const std::string &path, TransferFileScope scope, const std::string &mode) {
    const int fd = OpenTransferInput(path, scope);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, mode.c_str());
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace

bool SnapImportExportInstance::OpenFile() {
    if (_file == nullptr) {
        const bool writing = _openMode.compare(0, 1, "w") == 0;
        // An export without a token has no part file to write: it fails.
        if (writing && !_output) SetFileScope(_fileScope);
        _file = writing ? _output->open(_openMode.c_str())
                        : openForReading(_filePath, _fileScope, _openMode);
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
    // An export's bytes are on the disk before its file takes its name.
    bool synced = !_output || (fflush(_file) == 0 && fsync(fileno(_file)) == 0);
    const int err = errno;
    int rc = fclose(_file);
    _file = nullptr;
    if (!synced) errno = err;
    return synced && rc == 0;
}

bool SnapImportExportInstance::CommitOutput() {
    if (!_output) {
        errno = EINVAL;
        return false;
    }
    return _output->commit();
}

void SnapImportExportInstance::DiscardOutput() {
    if (_output) _output->discard();
}

bool SnapImportExportInstance::ReadTopHeader(CMDExportHeader &header, const char *source) {
    if (_file == nullptr || !ExportHeaderRead(_file, header)) {
        SNAP_IE_LOG_AS(source, "Failed to read cmd from input file");
        return false;
    }
    if (header.ignorable != 0) {
        // Nothing of a file that is no export file reaches the log.
        SNAP_IE_LOG_AS(source, "Failed to Unknown cmd");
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
