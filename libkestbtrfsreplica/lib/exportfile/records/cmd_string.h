// A record whose data is one string: u32 length, then the text, no NUL.
#pragma once

#include <deque>
#include <string>

#include "exportfile/cmd_base.h"

namespace KestBtrfsReplica {

// Leaves the record type and the queue its strings pass through to the subclass. The queues below
// are members of the instance, so records built on the same instance work on the same queues.
class SnapImportExportCmdString : public SnapImportExportCmdBase {
public:
    using SnapImportExportCmdBase::SnapImportExportCmdBase;
    int doImport(uint64_t dataSize) override;
    int doExport(uint64_t &written) override;
    // Handed out by reference because doExport pops from it and doImport appends to it.
    virtual std::deque<std::string> &GetDataQueue() = 0;

protected:
    // The longest text that export accepts, the limit itself included. Import does not ask it and
    // checks against kMaxStringLen.
    virtual uint32_t maxWrittenLength() const { return kMaxStringLen; }
};

class SnapImportExportCmdName : public SnapImportExportCmdString {
public:
    using SnapImportExportCmdString::SnapImportExportCmdString;
    int GetCmdType() const override { return CMD_NAME; }
    std::deque<std::string> &GetDataQueue() override { return _instance._nameQueue; }

protected:
    // Applies to names going out; a name being read may still be up to kMaxStringLen bytes long.
    uint32_t maxWrittenLength() const override { return kMaxWrittenNameLen; }
};

class SnapImportExportCmdRUUID : public SnapImportExportCmdString {
public:
    using SnapImportExportCmdString::SnapImportExportCmdString;
    int GetCmdType() const override { return CMD_RUUID; }
    std::deque<std::string> &GetDataQueue() override { return _instance._ruuidQueue; }
};

// Keys and values wait in separate queues, so nothing in these two classes ties a key to its
// value.
class SnapImportExportCmdKey : public SnapImportExportCmdString {
public:
    using SnapImportExportCmdString::SnapImportExportCmdString;
    int GetCmdType() const override { return CMD_KEY; }
    std::deque<std::string> &GetDataQueue() override { return _instance._keyQueue; }
};

class SnapImportExportCmdValue : public SnapImportExportCmdString {
public:
    using SnapImportExportCmdString::SnapImportExportCmdString;
    int GetCmdType() const override { return CMD_VALUE; }
    std::deque<std::string> &GetDataQueue() override { return _instance._valueQueue; }
};

class SnapImportExportCmdMagic : public SnapImportExportCmdString {
public:
    using SnapImportExportCmdString::SnapImportExportCmdString;
    int GetCmdType() const override { return CMD_MAGIC; }
    std::deque<std::string> &GetDataQueue() override { return _instance._magicQueue; }
};

}  // namespace KestBtrfsReplica
