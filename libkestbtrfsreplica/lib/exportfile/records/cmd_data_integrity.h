// The DataIntegrity record, the outermost of a written file: the MD5 of its
// data area as hex text in its meta, one Version record as its data.
#pragma once

#include <string>

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

class SnapImportExportCmdDataIntegrity : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdDataIntegrity(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdDataIntegrity *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_DATA_INTEGRITY; }
    int GetCmdMetaSize() override { return kDataIntegrityMetaSize; }
    int Import(CMDExportHeader header) override;
    int writeCmdMeta(CMDExportHeader header) override;
    int readAndProcessCmdMeta(CMDExportHeader header) override;
    int processCmd(CMDExportHeader header) override;
    int doImport(uint64_t dataSize) override;

protected:
    int truncatedResult() const override { return 31; }

private:
    // The MD5 of `size` bytes from the stream's position, as lower-case hex;
    // the stream is left after them.
    bool digest(uint64_t size, std::string &hex);
    // Whether hex is the digest read from the meta; a mismatch is logged.
    // Either way the run state learns the outcome.
    bool matches(const std::string &hex);

    // The meta as read: the digest's text and its NUL.
    char _stored[kDataIntegrityMetaSize] = {};
};

}  // namespace KestBtrfsReplica
