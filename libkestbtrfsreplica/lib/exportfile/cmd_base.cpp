/*
 * Frames one record of an export file as header, meta and data, leaving the data itself to
 * doExport() and doImport() of the derived classes. Export() skips the room for header and meta,
 * lets doExport() write the data, then goes back to fill in the front, because the data size is
 * known only by then. Import() starts once the header has been read: it checks the sizes, handles
 * the meta and then the data. The stream is shared through _instance, so each step relies on the
 * position the previous one left; _size holds how much data an import accounted for.
 */
#include "exportfile/cmd_base.h"

#include <limits>

#include "exportfile/core.h"
#include "exportfile/log.h"

namespace KestBtrfsReplica {

SnapImportExportCmdBase::SnapImportExportCmdBase(SnapImportExportInstance &instance, bool enabled)
    : _instance(instance), _enabled(enabled) {}

SnapImportExportCmdBase::~SnapImportExportCmdBase() = default;

int SnapImportExportCmdBase::IsCmdIgnore() { return 0; }

// Has to agree with what writeCmdMeta() writes and readAndProcessCmdMeta() reads: export leaves a
// gap of this size, and import refuses a header that states another one. The defaults describe a
// record without meta, so a class with meta overrides the three together.
int SnapImportExportCmdBase::GetCmdMetaSize() { return 0; }

int SnapImportExportCmdBase::writeCmdMeta(CMDExportHeader) { return 0; }

int SnapImportExportCmdBase::readAndProcessCmdMeta(CMDExportHeader) { return 0; }

// Virtual so that a record class can report truncation with a code of its own. It is also the
// result when the number of bytes left cannot be determined.
int SnapImportExportCmdBase::truncatedResult() const { return 1; }

FILE *SnapImportExportCmdBase::file() {
    if (_instance._file == nullptr) {
        SNAP_IE_LOG("Invaild Argument (%s)=[%d]\n", "__null != pFile", 0);
        WLIBCErrSetEx(0x0D00, "snap_import_export_decorator", __LINE__);
    }
    return _instance._file;
}

// The bound is tested first because a count above the off64_t maximum would turn negative in the
// cast and seek backwards. Seeking past the end of a file succeeds, so callers compare the sizes
// with the file or the container beforehand.
bool SnapImportExportCmdBase::skipForward(uint64_t bytes) {
    FILE *f = file();
    if (f == nullptr || bytes > static_cast<uint64_t>(std::numeric_limits<off64_t>::max())) {
        return false;
    }
    return fseeko64(f, static_cast<off64_t>(bytes), SEEK_CUR) == 0;
}

int SnapImportExportCmdBase::checkImportHeader(const CMDExportHeader &header) {
    // A record of a handled type carries exactly its class's meta, so that
    // the meta read below and the skips over it agree.
    if (header.metaSize != static_cast<uint32_t>(GetCmdMetaSize())) {
        SNAP_IE_LOG("Failed to check cmd [%u] meta size [%u]", header.type, header.metaSize);
        return 1;
    }
    // Containers bound their nested records; this bounds the outermost one.
    uint64_t left = 0;
    // Compared in two steps, since metaSize + dataSize could wrap around before it is known to be
    // small enough. With 100 bytes left and a meta of 40, a dataSize of 60 passes and 61 is
    // refused.
    if (!_instance.BytesLeft(left) || header.metaSize > left ||
        header.dataSize > left - header.metaSize) {
        SNAP_IE_LOG("Failed to read data from file, cmd [%u] size [%llu] exceeds the file",
                    header.type, static_cast<unsigned long long>(header.dataSize));
        return truncatedResult();
    }
    return 0;
}

// A disabled record writes nothing and succeeds with written at 0, so a container can add the
// result without asking.
int SnapImportExportCmdBase::Export(uint64_t &written) {
    written = 0;
    if (!_enabled) {
        return 0;
    }
    CMDExportHeader header;
    if (!exportCmdBeginHeader(&header, kExportHeaderSize)) {
        SNAP_IE_LOG("Failed to exportBeginHeader");
        return 1;
    }
    int ret = doExport(written);
    if (ret != 0) {
        SNAP_IE_LOG("Failed to doExport");
        return ret;
    }
    ret = exportCmdEndHeader(&header, kExportHeaderSize, written);
    if (ret != 0) {
        SNAP_IE_LOG("Failed to exportCmdEndHeader");
        return ret;
    }
    return 0;
}

bool SnapImportExportCmdBase::exportCmdBeginHeader(CMDExportHeader *header, int headerSize) {
    FILE *f = file();
    if (f == nullptr || header == nullptr) {
        return false;
    }
    header->type = static_cast<uint32_t>(GetCmdType());
    header->ignorable = static_cast<uint32_t>(IsCmdIgnore());
    header->metaSize = static_cast<uint32_t>(GetCmdMetaSize());
    header->dataSize = 0;
    if (fseeko64(f, headerSize + static_cast<off64_t>(header->metaSize), SEEK_CUR) != 0) {
        SNAP_IE_LOG("Failed to seek output file with value [%d] from cur", headerSize);
        return false;
    }
    return true;
}

int SnapImportExportCmdBase::exportCmdEndHeader(CMDExportHeader *header, int headerSize,
                                                uint64_t &written) {
    FILE *f = file();
    if (f == nullptr || header == nullptr) {
        return 1;
    }
    header->dataSize = written;
    // The stream must stand right behind the data, so doExport() has to report exactly the bytes
    // it wrote. With a 20-byte header, 8 bytes of meta and 100 of data, this goes back 128 bytes
    // to the start of the record; a wrong count would put the header over other bytes.
    uint64_t back = headerSize + static_cast<uint64_t>(header->metaSize) + written;
    if (fseeko64(f, -static_cast<off64_t>(back), SEEK_CUR) != 0) {
        SNAP_IE_LOG("Failed to seek output file with value [%lu] from cur",
                    static_cast<unsigned long>(back));
        return 1;
    }
    if (!ExportHeaderWrite(f, *header)) {
        SNAP_IE_LOG("Failed to write cmd to pFile");
        return 1;
    }
    int ret = writeCmdMeta(*header);
    if (ret != 0) {
        SNAP_IE_LOG("Failed to write cmd meta to pFile");
        return ret;
    }
    written += headerSize + header->metaSize;
    // The next record begins at the end of the file, which relies on this record being the last
    // thing in it.
    if (fseeko64(f, 0, SEEK_END) != 0) {
        SNAP_IE_LOG("Failed to seek output file to end");
    }
    return 0;
}

int SnapImportExportCmdBase::importMeta(const CMDExportHeader &header) {
    int ret = readAndProcessCmdMeta(header);
    if (ret != 0) SNAP_IE_LOG("Failed to read and process cmd meta");
    return ret;
}

int SnapImportExportCmdBase::importData(uint64_t dataSize) {
    int ret = doImport(dataSize);
    if (ret != 0) SNAP_IE_LOG("Failed to doImport");
    return ret;
}

int SnapImportExportCmdBase::Import(CMDExportHeader header) {
    int ret = checkImportHeader(header);
    if (ret != 0) {
        return ret;
    }
    if (_enabled) {
        ret = importMeta(header);
        if (ret == 0) ret = importData(header.dataSize);
        if (ret != 0) return ret;
    } else {
        if (!skipForward(header.metaSize + header.dataSize)) {
            SNAP_IE_LOG("Failed to seek file with value [%lu] from cur",
                        static_cast<unsigned long>(header.metaSize + header.dataSize));
            return 1;
        }
        // doImport() did not run, so _size is set by hand to satisfy the end check below.
        _size = header.dataSize;
    }
    if (!importCmdEndCheck(header.dataSize)) {
        SNAP_IE_LOG("Failed to importEndCheck, Input file format crash expect:%lu, read:%llu.",
                    static_cast<unsigned long>(header.dataSize),
                    static_cast<unsigned long long>(_size));
    }
    return 0;
}

// Differs from Import() for a disabled record: the meta is passed over, but the data is still read
// through doImport().
int SnapImportExportCmdBase::ImportWithoutDependency(CMDExportHeader header) {
    int ret = checkImportHeader(header);
    if (ret != 0) {
        return ret;
    }
    if (_enabled) {
        ret = importMeta(header);
        if (ret != 0) return ret;
    } else if (!skipForward(header.metaSize)) {
        SNAP_IE_LOG("Failed to seek file with value [%u] from cur", header.metaSize);
        return 1;
    }
    ret = importData(header.dataSize);
    if (ret != 0) return ret;
    if (!importCmdEndCheck(header.dataSize)) {
        SNAP_IE_LOG("Failed to importEndCheck, Input file format crash expect:%lu, read:%llu",
                    static_cast<unsigned long>(header.dataSize),
                    static_cast<unsigned long long>(_size));
    }
    return 0;
}

// Relies on doImport() leaving in _size the number of data bytes it consumed.
bool SnapImportExportCmdBase::importCmdEndCheck(uint64_t dataSize) { return _size == dataSize; }

}  // namespace KestBtrfsReplica
