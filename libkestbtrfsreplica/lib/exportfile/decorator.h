// A record whose data is a run of nested records. It owns one object per
// nested record type and hands each nested record to the object of its type.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "exportfile/cmd_base.h"

namespace KestBtrfsReplica {

class SnapImportExportDecoratorBase : public SnapImportExportCmdBase {
public:
    using SnapImportExportCmdBase::SnapImportExportCmdBase;
    ~SnapImportExportDecoratorBase() override;

    int doImport(uint64_t dataSize) override;
    int doExport(uint64_t &written) override;
    virtual bool importPreProcess(uint64_t &consumed);
    virtual int processCmd(CMDExportHeader header);
    virtual bool importPostProcess(uint64_t &consumed);
    virtual bool exportPreProcess(uint64_t &written);
    virtual bool exportPostProcess(uint64_t &written);
    virtual bool checkExportHasVaildCmd();
    virtual bool checkImportHasVaildCmd(uint64_t dataSize);
    virtual bool cleanWhenError();
    virtual SnapImportExportCmdBase *GetCmdByType(int type);

    // The container owns the object from now on.
    void AddCommands(SnapImportExportCmdBase *cmd);

protected:
    // Imports a nested record through its object; `missingResult` when the
    // container has no object of that type.
    int importNested(SnapImportExportCmdBase *cmd, const CMDExportHeader &header,
                     int missingResult);
    // Imports a nested string record through cmd (1 when there is none) and
    // moves the text it read from queue into text.
    int importString(SnapImportExportCmdBase *cmd, const CMDExportHeader &header,
                     std::deque<std::string> &queue, std::string &text);
    // Skips a nested record that no object handles: ignorable ones are passed
    // over (`seekFailResult` when that fails), the others fail with 25.
    int skipUnknown(const CMDExportHeader &header, int seekFailResult);
    // The usual handling: the object of the record's type, else skipUnknown.
    int dispatch(const CMDExportHeader &header, int failResult);

    std::vector<std::vector<int>> _validGroups;
    std::vector<std::unique_ptr<SnapImportExportCmdBase>> _commands;
};

}  // namespace KestBtrfsReplica
