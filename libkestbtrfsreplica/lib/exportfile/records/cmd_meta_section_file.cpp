/*
 * Copies one section of a metadata file into nested key/value records and back. Export loads the
 * section into a hash table, queues one pair per key and sets the nested record's count to match.
 * Import collects the pairs in _pairs, one per processCmd call, and the post-step writes them as a
 * whole section or hands them to the instance to be held. File path and section name come from
 * _metaSectionFileQueue, so the enclosing record must queue an entry before either direction
 * starts.
 */
#include "exportfile/records/cmd_meta_section_file.h"

#include <utility>

#include "exportfile/helpers.h"
#include "exportfile/instance.h"
#include "exportfile/log.h"
#include "exportfile/records/cmd_key_value_pair.h"

namespace KestBtrfsReplica {

namespace {

// Lets unique_ptr free the C library's table on every early return of the export step.
struct SzHashFree {
    void operator()(WLIBSZHASH *hash) const { WLIBCSzHashFree(hash); }
};
struct SzListFree {
    void operator()(WLIBSZLIST *list) const { WLIBCSzListFree(list); }
};

}  // namespace

SnapImportExportCmdMetaSectionFile::SnapImportExportCmdMetaSectionFile(
    SnapImportExportInstance &instance, bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {
    _validGroups = {{CMD_KEY_VALUE_PAIR}};
}

// Frees the table of the last import, unless importPostProcess gave it away and left the pointer
// null.
SnapImportExportCmdMetaSectionFile::~SnapImportExportCmdMetaSectionFile() {
    WLIBCSzHashFree(_pairs);
}

SnapImportExportCmdMetaSectionFile *SnapImportExportCmdMetaSectionFile::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdMetaSectionFile(instance, true);
    cmd->AddCommands(SnapImportExportCmdKeyValuePair::Create(instance));
    return cmd;
}

bool SnapImportExportCmdMetaSectionFile::exportPreProcess(uint64_t &written) {
    written = 0;
    std::unique_ptr<WLIBSZHASH, SzHashFree> table(WLIBCSzHashAlloc(1024));
    if (!table) {
        SNAP_IE_LOG("WLIBCSzHashAlloc failed. [0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return false;
    }
    std::unique_ptr<WLIBSZLIST, SzListFree> keys(WLIBCSzListAlloc(1024));
    if (!keys) {
        SNAP_IE_LOG("WLIBCSzListAlloc failed. [0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return false;
    }
    CmdMetaSectionFileArg arg;
    if (!takeNextArg(_instance._metaSectionFileQueue, arg)) return false;

    // WLIBCFileGetSection gets the address of the pointer and so can replace the table. The
    // unique_ptr gives it up first and takes back whatever raw holds afterwards; otherwise it
    // could free a stale pointer. The reset comes before the check of got, so a failed read frees
    // the table too.
    WLIBSZHASH *raw = table.release();
    const std::string reached = _instance.MetaAccessPath(arg.filePath);
    bool got = WLIBCFileExist(reached.c_str()) != 0 &&
               WLIBCFileGetSection(reached.c_str(), arg.section.c_str(), &raw) >= 0;
    table.reset(raw);
    if (!got) {
        SNAP_IE_LOG("Failed to get snap mata section [%s] from path [%s]. [0x%04X %s:%d]",
                    arg.section.c_str(), arg.filePath.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return false;
    }
    // The key list changes hands the same way, and is owned again before count is looked at.
    WLIBSZLIST *rawKeys = keys.release();
    int count = WLIBCSzHashEnumKey(table.get(), &rawKeys);
    keys.reset(rawKeys);
    if (count < 0) {
        SNAP_IE_LOG("Failed to enum hash key");
        return false;
    }
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = WLIBCSzListGet(keys.get(), i);
        // A key without a value is exported with an empty one, since a std::string must not be
        // built from a null pointer.
        const char *value = WLIBCSzHashGetValue(table.get(), key);
        _instance._keyValuePairQueue.push_back(CmdKeyValuePairArg{key, value ? value : ""});
    }
    SnapImportExportCmdBase *pair = GetCmdByType(CMD_KEY_VALUE_PAIR);
    if (pair == nullptr) {
        SNAP_IE_LOG("Failed to find cmd");
        return false;
    }
    // The count has to equal the number of pairs just queued: a section with three keys queues
    // three pairs and sets 3, one without keys queues nothing and sets 0.
    pair->SetCount(static_cast<uint64_t>(keys->nItem));
    return true;
}

// A section without keys is written as an empty record; reading one back
// must not fail the snapshot it belongs to.
bool SnapImportExportCmdMetaSectionFile::checkImportHasVaildCmd(uint64_t dataSize) {
    return dataSize == 0 || SnapImportExportDecoratorBase::checkImportHasVaildCmd(dataSize);
}

bool SnapImportExportCmdMetaSectionFile::importPreProcess(uint64_t &consumed) {
    consumed = 0;
    if (!takeNextArg(_instance._metaSectionFileQueue, _arg)) return false;
    // The object is used again for later records, and a section written straight to its file
    // leaves its table here. Starting with a new table keeps those keys out of the next section.
    WLIBCSzHashFree(_pairs);
    _pairs = WLIBCSzHashAlloc(1024);
    if (_pairs == nullptr) {
        SNAP_IE_LOG("WLIBCSzHashAlloc failed. [0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return false;
    }
    WLIBCHashRemoveAll(_pairs);
    return true;
}

int SnapImportExportCmdMetaSectionFile::processCmd(CMDExportHeader header) {
    if (header.type != CMD_KEY_VALUE_PAIR) {
        return skipUnknown(header, 19);
    }
    int ret = importNested(GetCmdByType(CMD_KEY_VALUE_PAIR), header, 19);
    if (ret != 0) {
        return ret;
    }
    // The nested import leaves its pair on the shared queue. Taking it off at once means that the
    // next record finds its own pair at the front.
    CmdKeyValuePairArg pair = _instance._keyValuePairQueue.front();
    _instance._keyValuePairQueue.pop_front();
    // The address of the member is passed, so _pairs stays valid if the call puts another table in
    // its place.
    if (WLIBCSzHashSetValue(&_pairs, pair.key.c_str(), pair.value.c_str()) < 0) {
        SNAP_IE_LOG("Failed to set key [%s] value [%s] in hash[0x%04X %s:%d]", pair.key.c_str(),
                    pair.value.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
    }
    return 0;
}

bool SnapImportExportCmdMetaSectionFile::importPostProcess(uint64_t &consumed) {
    consumed = 0;
    // With no pairs read there is nothing to add, and the metadata file is left as it is.
    if (_pairs == nullptr || WLIBCSzHashPairNum(_pairs) <= 0) {
        return true;
    }
    // A snapshot that waits hidden gets its section once it is in place.
    if (_instance._verifyWhileReading) {
        HeldSection held{_arg.filePath, _arg.section, nullptr};
        // The held entry becomes the owner of the table. Clearing _pairs keeps the destructor and
        // the next importPreProcess from freeing it a second time.
        held.pairs.reset(_pairs);
        _pairs = nullptr;
        _instance._heldSections.push_back(std::move(held));
        return true;
    }
    if (WLIBCFileAddSection(_instance.MetaAccessPath(_arg.filePath).c_str(), _arg.section.c_str(),
                            _pairs, 0) <= 0) {
        SNAP_IE_LOG("Failed to add section [%s] in meta [%s][0x%04X %s:%d]", _arg.section.c_str(),
                    _arg.filePath.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return false;
    }
    return true;
}

}  // namespace KestBtrfsReplica
