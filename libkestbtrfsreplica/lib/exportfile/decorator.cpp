/*
 * Writes and reads a record whose data is a sequence of nested records. doExport() checks that the
 * needed objects are present, then runs the pre-step, the objects in the order they were added,
 * and the post-step. doImport() first scans the nested headers for a complete group of types,
 * rewinds, and then gives each record to processCmd(), which by default finds the object by its
 * type and calls its Import(). A nested object may itself be a container, so this can recurse.
 * _size adds up the bytes of the steps, and the base class compares it with the record's dataSize
 * at the end.
 */
#include "exportfile/decorator.h"

#include <set>
#include <utility>

#include "exportfile/log.h"

namespace KestBtrfsReplica {

SnapImportExportDecoratorBase::~SnapImportExportDecoratorBase() = default;

// The order of these calls is the order of export. The pointer goes into a unique_ptr, so cmd must
// come from new and have no other owner.
void SnapImportExportDecoratorBase::AddCommands(SnapImportExportCmdBase *cmd) {
    _commands.emplace_back(cmd);
}

// The first match wins, so a second object of the same type would be exported but not found by
// this lookup on import.
SnapImportExportCmdBase *SnapImportExportDecoratorBase::GetCmdByType(int type) {
    for (auto &cmd : _commands) {
        if (cmd->GetCmdType() == type) {
            return cmd.get();
        }
    }
    return nullptr;
}

// Resetting the count matters: the callers reuse one variable and add it to _size after the step,
// so an old value would be counted again. An override that moves through bytes of the data reports
// them here. The same holds for the three hooks below.
bool SnapImportExportDecoratorBase::importPreProcess(uint64_t &consumed) {
    consumed = 0;
    return true;
}

bool SnapImportExportDecoratorBase::importPostProcess(uint64_t &consumed) {
    consumed = 0;
    return true;
}

bool SnapImportExportDecoratorBase::exportPreProcess(uint64_t &written) {
    written = 0;
    return true;
}

bool SnapImportExportDecoratorBase::exportPostProcess(uint64_t &written) {
    written = 0;
    return true;
}

bool SnapImportExportDecoratorBase::cleanWhenError() { return true; }

// One complete group is enough: with groups {1, 2} and {3}, objects of types 1 and 3 pass through
// the second group. Presence is what counts, not whether an object is enabled.
bool SnapImportExportDecoratorBase::checkExportHasVaildCmd() {
    if (_validGroups.empty()) {
        return true;
    }
    for (const auto &group : _validGroups) {
        bool complete = true;
        for (int type : group) {
            if (GetCmdByType(type) == nullptr) {
                complete = false;
                break;
            }
        }
        if (complete) {
            return true;
        }
    }
    return false;
}

// Looks at headers only, so a container that lacks a needed type fails before a nested record is
// acted on. Types without an object count as seen too. The walk starts at the first data byte,
// ahead of importPreProcess(), so a container with groups has to begin with a record.
bool SnapImportExportDecoratorBase::checkImportHasVaildCmd(uint64_t dataSize) {
    if (_validGroups.empty()) {
        return true;
    }
    FILE *f = file();
    if (f == nullptr) {
        return false;
    }
    off64_t start = ftello64(f);
    if (start < 0) {
        return false;
    }
    std::set<int> seen;
    uint64_t walked = 0;
    bool ok = true;
    // Every nested record is at least a header long and must fit in what is
    // left of the container, so the walk ends within dataSize / 20 steps.
    while (walked < dataSize) {
        CMDExportHeader header;
        if (!ExportHeaderRead(f, header)) {
            SNAP_IE_LOG("Failed to read cmd from input file");
            ok = false;
            break;
        }
        // The remainder passed in still includes the header just read, since walked is advanced
        // further down.
        if (!ExportRecordFits(header, dataSize - walked)) {
            SNAP_IE_LOG("Failed to read cmd from input file, cmd [%u] exceeds its container",
                        header.type);
            ok = false;
            break;
        }
        seen.insert(static_cast<int>(header.type));
        if (!skipForward(header.metaSize + header.dataSize)) {
            SNAP_IE_LOG("Failed to seek input file with value [%lu] from cur",
                        static_cast<unsigned long>(header.metaSize + header.dataSize));
            ok = false;
            break;
        }
        // With a dataSize of 130, records of 20 + 10 + 40 and 20 + 0 + 40 bytes bring walked to 70
        // and then to 130, which ends the loop.
        walked += kExportHeaderSize + header.metaSize + header.dataSize;
    }
    // Done after a failed walk as well, so the stream returns to the start of the container's data
    // either way.
    if (fseeko64(f, start, SEEK_SET) != 0) {
        SNAP_IE_LOG("Failed to seek input file with value [%llu] from set",
                    static_cast<unsigned long long>(start));
        return false;
    }
    if (!ok) {
        return false;
    }
    for (const auto &group : _validGroups) {
        bool complete = true;
        for (int type : group) {
            if (seen.count(type) == 0) {
                complete = false;
                break;
            }
        }
        if (complete) {
            return true;
        }
    }
    return false;
}

int SnapImportExportDecoratorBase::doExport(uint64_t &written) {
    if (!checkExportHasVaildCmd()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return 1;
    }
    _size = 0;
    uint64_t n = 0;
    if (!exportPreProcess(n)) {
        SNAP_IE_LOG("Failed to export pre process");
        return 1;
    }
    _size += n;
    for (auto &cmd : _commands) {
        // A nested object may be repeated; its count is set by this
        // container's pre-step.
        for (uint64_t i = 0; i < cmd->GetCount(); ++i) {
            // Export() sets n on each call, to 0 for a disabled object, and leaves the stream
            // where the next record begins.
            int ret = cmd->Export(n);
            if (ret != 0) {
                SNAP_IE_LOG("Failed to do cmd [%d] export in cmd [%d]", cmd->GetCmdType(),
                            GetCmdType());
                return ret;
            }
            _size += n;
        }
    }
    exportPostProcess(n);
    _size += n;
    // Counts the data area alone; Export() of the base class adds this container's own header and
    // meta.
    written = _size;
    return 0;
}

// Failures do not return early but fall through to cleanWhenError() at the end, whose own result
// is logged and does not change ret.
int SnapImportExportDecoratorBase::doImport(uint64_t dataSize) {
    int ret = 0;
    uint64_t n = 0;
    int processed = 0;
    FILE *f = file();
    if (f == nullptr) {
        ret = 1;
    } else if (!checkImportHasVaildCmd(dataSize)) {
        SNAP_IE_LOG("Failed to check vaild cmd");
        ret = 1;
    } else {
        _size = 0;
        if (!importPreProcess(n)) {
            SNAP_IE_LOG("Failed to import pre process");
            ret = 1;
        } else {
            _size += n;
            while (_size < dataSize) {
                CMDExportHeader header;
                if (!ExportHeaderRead(f, header)) {
                    SNAP_IE_LOG("Failed to read cmd from input file");
                    ret = 1;
                    break;
                }
                if (!ExportRecordFits(header, dataSize - _size)) {
                    SNAP_IE_LOG(
                        "Failed to read cmd from input file, cmd [%u] exceeds its container",
                        header.type);
                    ret = 1;
                    break;
                }
                // Has to be computed before processCmd() moves the stream, which at this point
                // stands at the record's meta.
                off64_t end = ftello64(f) + static_cast<off64_t>(header.metaSize + header.dataSize);
                _size += kExportHeaderSize;
                ret = processCmd(header);
                if (ret != 0) {
                    SNAP_IE_LOG("Failed to process Cmd in Decorator pattern");
                    break;
                }
                ++processed;
                // Taken from the header rather than from what the object read, to stay in step
                // with the seek below.
                _size += header.metaSize + header.dataSize;
                // Whatever the nested record consumed, the next one starts
                // where this one's header says it ends.
                if (ftello64(f) != end && fseeko64(f, end, SEEK_SET) != 0) {
                    SNAP_IE_LOG("Failed to seek input file with value [%llu] from set",
                                static_cast<unsigned long long>(end));
                    ret = 1;
                    break;
                }
            }
            if (ret == 0) {
                if (importPostProcess(n)) {
                    _size += n;
                    return 0;
                }
                SNAP_IE_LOG("Failed to import post process");
                if (processed > 0) {
                    return 0;
                }
                ret = 1;
            }
        }
    }
    if (!cleanWhenError()) {
        SNAP_IE_LOG("Failed to clean when import error");
    }
    return ret;
}

int SnapImportExportDecoratorBase::importNested(SnapImportExportCmdBase *cmd,
                                                const CMDExportHeader &header, int missingResult) {
    if (cmd == nullptr) {
        SNAP_IE_LOG("Failed to NULL cmd [%u]", header.type);
        return missingResult;
    }
    int ret = cmd->Import(header);
    if (ret != 0) {
        SNAP_IE_LOG("Failed to import cmd [%u]", header.type);
    }
    return ret;
}

// Relies on cmd putting its text into the same queue that is passed here. A disabled cmd skips its
// record successfully without reading a text, so an empty queue after a successful import is still
// a failure. When several texts wait, the one at the front is taken.
int SnapImportExportDecoratorBase::importString(SnapImportExportCmdBase *cmd,
                                                const CMDExportHeader &header,
                                                std::deque<std::string> &queue, std::string &text) {
    const int ret = importNested(cmd, header, 1);
    if (ret != 0) return ret;
    if (queue.empty()) {
        SNAP_IE_LOG("Failed to import cmd [%u]", header.type);
        return 1;
    }
    text = std::move(queue.front());
    queue.pop_front();
    return 0;
}

// The stream must stand at the record's meta. The sum of the two sizes cannot run past the
// container, because doImport() has checked the header against what is left of it.
int SnapImportExportDecoratorBase::skipUnknown(const CMDExportHeader &header, int seekFailResult) {
    if (header.ignorable == 0) {
        SNAP_IE_LOG("Unknown cmd [%u], is needed", header.type);
        return 25;
    }
    if (!skipForward(header.metaSize + header.dataSize)) {
        SNAP_IE_LOG("Failed to seek input file with value [%lu] from cur",
                    static_cast<unsigned long>(header.metaSize + header.dataSize));
        return seekFailResult;
    }
    return 0;
}

// failResult matters only when an unknown record cannot be skipped; the result of a nested import
// is passed on unchanged, and an unknown record that is needed still gives 25.
int SnapImportExportDecoratorBase::dispatch(const CMDExportHeader &header, int failResult) {
    SnapImportExportCmdBase *cmd = GetCmdByType(static_cast<int>(header.type));
    if (cmd == nullptr) {
        return skipUnknown(header, failResult);
    }
    return importNested(cmd, header, failResult);
}

// The point where a container can treat some types differently, for example through
// importString(), and leave the rest to dispatch(). A result other than 0 stops the import of the
// whole container.
int SnapImportExportDecoratorBase::processCmd(CMDExportHeader header) {
    return dispatch(header, 1);
}

}  // namespace KestBtrfsReplica
