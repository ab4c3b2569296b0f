#include "exportfile/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "exportfile/log.h"

namespace KestBtrfsReplica {

SnapImportExportInstance::SnapImportExportInstance(std::string filePath, std::string openMode)
    : _filePath(std::move(filePath)), _openMode(std::move(openMode)) {}

// The stream is the run's to close (CloseFile), not the destructor's.
SnapImportExportInstance::~SnapImportExportInstance() = default;

void SnapImportExportInstance::SetOutput(TransferFileRef file, const std::string &token) {
    _output.reset(new ExportOutputFile(std::move(file), token));
}

void SnapImportExportInstance::SetInput(TransferFileRef file) { _input = std::move(file); }

std::string SnapImportExportInstance::MetaAccessPath(const std::string &named) const {
    return _metaFile && !named.empty() && named == _metaFile->path() ? _metaFile->descriptorPath()
                                                                     : named;
}

namespace {

// A stream of its own over the held file, from offset 0: a dup shares the
// offset with every other reader of the file, which runs one at a time.
FILE *streamOver(const TransferFile &file, const std::string &mode) {
    if (file.access() != TransferAccess::Read) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, mode.c_str());
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

bool SnapImportExportInstance::OpenFile() {
    if (_file == nullptr) {
        const bool writing = _openMode.compare(0, 1, "w") == 0;
        TransferRefusal why;
        // A run that was handed no resolved file resolves its path now.
        if (writing && !_output) {
            SetOutput(TransferFile::Resolve(_filePath, TransferAccess::Write, &why), "");
        } else if (!writing && !_input) {
            _input = TransferFile::Resolve(_filePath, TransferAccess::Read, &why);
        }
        if (why.kind != TransferRefusal::None) {
            SNAP_IE_LOG("Failed to open output file [%s]: %s", _filePath.c_str(),
                        why.words().c_str());
            return false;
        }
        _file = writing ? _output->open(_openMode.c_str()) : streamOver(*_input, _openMode);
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
