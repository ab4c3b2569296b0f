// The KeyValuePair record: one key of a snapshot's metadata section.
#pragma once

#include <string>

#include "exportfile/decorator.h"

namespace KestBtrfsReplica {

// Passes one key and its value through the instance's pair queue: a metadata section queues the
// pairs before they are exported and, on import, takes one off after each record has been read.
class SnapImportExportCmdKeyValuePair : public SnapImportExportDecoratorBase {
public:
    SnapImportExportCmdKeyValuePair(SnapImportExportInstance &instance, bool enabled);
    static SnapImportExportCmdKeyValuePair *Create(SnapImportExportInstance &instance);

    int GetCmdType() const override { return CMD_KEY_VALUE_PAIR; }
    int processCmd(CMDExportHeader header) override;
    bool importPostProcess(uint64_t &consumed) override;
    bool exportPreProcess(uint64_t &written) override;

private:
    std::string _key;
    std::string _value;
};

}  // namespace KestBtrfsReplica
