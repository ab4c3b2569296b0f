// One record type of the export file; every record class writes and reads
// records of its own type. Values travel between records through the run
// state's queues, never between the objects themselves.
#pragma once

#include <cstdint>
#include <cstdio>

#include "exportfile/def.h"
#include "exportfile/instance.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdBase {
public:
    SnapImportExportCmdBase(SnapImportExportInstance &instance, bool enabled);
    virtual ~SnapImportExportCmdBase();
    SnapImportExportCmdBase(const SnapImportExportCmdBase &) = delete;
    SnapImportExportCmdBase &operator=(const SnapImportExportCmdBase &) = delete;

    virtual int GetCmdType() const = 0;
    virtual int IsCmdIgnore();
    virtual int GetCmdMetaSize();
    // Writes the whole record at the stream's position; written = its total size.
    virtual int Export(uint64_t &written);
    // Reads a record whose header was read; the stream stands at its meta.
    virtual int Import(CMDExportHeader header);
    virtual int ImportWithoutDependency(CMDExportHeader header);
    virtual int doImport(uint64_t dataSize) = 0;
    virtual bool importCmdEndCheck(uint64_t dataSize);
    virtual bool exportCmdBeginHeader(CMDExportHeader *header, int headerSize);
    virtual int doExport(uint64_t &written) = 0;
    virtual int exportCmdEndHeader(CMDExportHeader *header, int headerSize, uint64_t &written);
    virtual int writeCmdMeta(CMDExportHeader header);
    virtual int readAndProcessCmdMeta(CMDExportHeader header);

    // Containers switch their nested records on and off and set how often
    // they are written.
    void SetEnabled(bool enabled) { _enabled = enabled; }
    bool IsEnabled() const { return _enabled; }
    void SetCount(uint64_t count) { _count = count; }
    uint64_t GetCount() const { return _count; }

protected:
    // The run's stream; null (logged, error recorded) when none is open.
    FILE *file();
    // Seeks forward over bytes that are known to lie inside the file.
    bool skipForward(uint64_t bytes);
    // The result of a record that claims more bytes than the file holds.
    virtual int truncatedResult() const;
    // The checks every import makes on a header before trusting its sizes.
    int checkImportHeader(const CMDExportHeader &header);
    // The meta of an enabled record, read and acted on; then its data area.
    int importMeta(const CMDExportHeader &header);
    int importData(uint64_t dataSize);

    SnapImportExportInstance &_instance;
    bool _enabled;
    uint64_t _count = 1;
    uint64_t _size = 0;
};

}  // namespace KestBtrfsReplica
